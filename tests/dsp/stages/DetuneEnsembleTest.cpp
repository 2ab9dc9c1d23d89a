#include "dsp/stages/DetuneEnsemble.h"

#include "dsp/StageTestSupport.h"
#include "fixtures/reference/DetuneEnsembleProbe.h"
#include "fixtures/reference/DetuneEnsembleReference.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;

// Lets the 80 ms detune ramp arrive on silence.
void settle (DetuneEnsemble& ensemble, float wet, float detune)
{
    ensemble.setWetAmount (wet);
    ensemble.setDetuneAmount (detune);
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ensemble.process (0.0f, 0.0f, l, r);
    }
}

// Largest wet output magnitude over `numSamples` of noise.
float runNoise (DetuneEnsemble& ensemble, int numSamples, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = dist (random), b = dist (random);
        float l = 0.0f, r = 0.0f;
        ensemble.process (a, b, l, r);
        peak = std::max ({ peak, std::abs (l - a), std::abs (r - b) });
    }
    return peak;
}
} // namespace

TEST (DetuneEnsemble, PassesInputBeforePrepare)
{
    DetuneEnsemble ensemble;
    const float inputs[][2] = { { 0.3f, -0.7f }, { 12.0f, -12.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.5f } };
    const float expected[][2] = { { 0.3f, -0.7f }, { 12.0f, -12.0f }, { 0.0f, 0.5f } };
    for (int i = 0; i < 3; ++i)
    {
        float l = 1.0f, r = 1.0f;
        ensemble.process (inputs[i][0], inputs[i][1], l, r);
        EXPECT_EQ (l, expected[i][0]) << i;
        EXPECT_EQ (r, expected[i][1]) << i;
    }
}

// With no wet amount the input comes back exactly, limited to -8..8, whatever the detune.
TEST (DetuneEnsemble, ZeroWetReturnsTheInput)
{
    for (float detune : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (detune);
        DetuneEnsemble ensemble;
        ensemble.prepare (testRate);
        ensemble.setWetAmount (0.0f);
        ensemble.setDetuneAmount (detune);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> dist (-10.0f, 10.0f);
        for (int i = 0; i < 20000; ++i)
        {
            const float a = dist (random), b = dist (random);
            float l = 0.0f, r = 0.0f;
            ensemble.process (a, b, l, r);
            ASSERT_EQ (l, juce::jlimit (-8.0f, 8.0f, a)) << i;
            ASSERT_EQ (r, juce::jlimit (-8.0f, 8.0f, b)) << i;
        }
    }
}

// At detune 0 only the chorus voices (14.5 ms and 23 ms centres, at most 4.2 ms sweep) sound, so
// nothing of an impulse comes back before about 11 ms; at detune 1 the main and wobble voices
// answer earlier.
TEST (DetuneEnsemble, VoicesThatSoundFollowTheDetuneAmount)
{
    struct Case
    {
        const char* name;
        float detune;
        double earliestMs;
        double latestMs;
    };
    const Case cases[] = {
        { "detune 0: chorus voices only", 0.0f, 11.0, 16.0 },
        { "detune 1: every voice", 1.0f, 0.0, 10.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DetuneEnsemble ensemble;
        ensemble.prepare (testRate);
        settle (ensemble, 1.0f, c.detune);
        int first = -1;
        for (int i = 0; i < 2400 && first < 0; ++i)
        {
            const float a = i == 0 ? 1.0f : 0.0f;
            float l = 0.0f, r = 0.0f;
            ensemble.process (a, a, l, r);
            if (std::abs (l - a) > 1.0e-6f || std::abs (r - a) > 1.0e-6f)
                first = i;
        }
        ASSERT_GE (first, 0);
        const double firstMs = first * 1000.0 / testRate;
        EXPECT_GE (firstMs, c.earliestMs);
        EXPECT_LE (firstMs, c.latestMs);
    }
}

// The wet layer stays bounded and finite at every detune amount and sample rate.
TEST (DetuneEnsemble, WetLayerStaysBounded)
{
    for (double rate : { 22050.0, 48000.0, 192000.0 })
    {
        for (float detune : { 0.0f, 0.3f, 0.6f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, detune " << detune);
            DetuneEnsemble ensemble;
            ensemble.prepare (rate);
            settle (ensemble, 1.0f, detune);
            stagetest::expectLiveAndBounded (runNoise (ensemble, 20000, 12), 8.0f);
        }
    }
}

TEST (DetuneEnsemble, FlushesAndClampsBadInput)
{
    for (const auto& c : stagetest::badSamplePairs)
    {
        SCOPED_TRACE (c.name);
        DetuneEnsemble ensemble;
        ensemble.prepare (testRate);
        settle (ensemble, 1.0f, 1.0f);
        for (int i = 0; i < 500; ++i)
        {
            float l = 0.0f, r = 0.0f;
            ensemble.process (c.left, c.right, l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            ASSERT_LE (std::abs (l), 8.0f);
            ASSERT_LE (std::abs (r), 8.0f);
        }
        // The lines still hold the limited input for up to 150 ms: the wet part of an output
        // limited to 8 around a 0.5 input stays below 8.5.
        stagetest::expectLiveAndBounded (runNoise (ensemble, 20000, 5), 8.5f);
    }
}

TEST (DetuneEnsemble, NonFiniteAmountsCountAsZero)
{
    DetuneEnsemble ensemble;
    ensemble.prepare (testRate);
    ensemble.setDetuneAmount (std::numeric_limits<float>::quiet_NaN());
    ensemble.setWetAmount (std::numeric_limits<float>::infinity());
    float l = 0.0f, r = 0.0f;
    ensemble.process (0.25f, -0.25f, l, r);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.25f);

    ensemble.setWetAmount (1.0f);
    EXPECT_TRUE (std::isfinite (runNoise (ensemble, 10000, 6)));
}

TEST (DetuneEnsemble, ResetClearsEveryLine)
{
    DetuneEnsemble ensemble;
    ensemble.prepare (testRate);
    settle (ensemble, 1.0f, 1.0f);
    runNoise (ensemble, 10000, 7);
    ensemble.reset();
    for (int i = 0; i < 10000; ++i)
    {
        float l = 1.0f, r = 1.0f;
        ensemble.process (0.0f, 0.0f, l, r);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}

namespace
{
// The ensemble written out plainly from its formulas, to hold the optimised stage to: JUCE's
// third-order Lagrange delay lines, std::sin and std::tanh in double, every voice run and read,
// nothing cached. Slow, and meant to be.
class ReferenceEnsemble
{
public:
    explicit ReferenceEnsemble (double rate) : fs (rate)
    {
        const int maxDelay = std::max (static_cast<int> (std::ceil (0.15 * fs)), 8);
        for (auto& line : lines)
        {
            line.setMaximumDelayInSamples (maxDelay);
            line.prepare ({ fs, 1, 1 });
            line.reset();
        }
        for (int i = 0; i < 10; ++i)
        {
            auto& voice = main[i];
            const float fi = static_cast<float> (i);
            voice.phase1 = frac (0.137f * fi + 0.071f);
            voice.phase2 = frac (0.091f * fi + 0.613f);
            voice.position = 2.0f * fi / 9.0f - 1.0f;
            voice.weight = std::clamp (1.15f * std::abs (voice.position) + 0.3f, 0.3f, 1.45f);
            voice.group = i % 3;
            const float rates[3][2] = { { 0.006f * fi + 0.02f, 0.004f * (10.0f - fi) + 0.03f },
                                        { 0.031f * fi + 0.09f, 0.07f },
                                        { 0.08f * fi + 0.43f, 0.046f * fi + 0.32f } };
            voice.rateHz = rates[voice.group][0];
            voice.rate2Hz = rates[voice.group][1];
        }
        for (int k = 0; k < 6; ++k)
        {
            side[k].phase1 = frac (0.109f * static_cast<float> (k) + 0.193f);
            side[k].phase2 = frac (0.073f * static_cast<float> (k) + 0.731f);
        }
        chorus[0].phase1 = 0.0f;
        chorus[1].phase1 = 0.37f;
        wobble[0].phase1 = 0.17f;
        wobble[1].phase1 = 0.63f;
        wetAmount.reset (static_cast<int> (std::floor (0.025 * fs)));
        detuneAmount.reset (static_cast<int> (std::floor (0.08 * fs)));
        dcCoef = std::exp (-502.6548 / fs);
    }

    void setWetAmount (float x) { wetAmount.setCurrentAndTargetValue (std::clamp (x, 0.0f, 1.0f)); }
    void setDetuneAmount (float x) { detuneAmount.setTargetValue (std::clamp (x, 0.0f, 1.0f)); }

    void process (float a, float b, float& outL, float& outR)
    {
        const float X = std::clamp (wetAmount.getNextValue(), 0.0f, 1.0f);
        const float m = std::clamp (detuneAmount.getNextValue(), 0.0f, 1.0f);
        const float v = smooth ((m - 0.72f) / 0.28f), B = smooth ((m - 0.4f) / 0.35f), C = smooth ((m - 0.1f) / 0.35f);

        if (--controlCountdown < 1)
        {
            controlCountdown = 32;
            for (auto& voice : main)
                voice.pitchRatio = std::exp2 (voice.position * 24.0f * smooth (m) / 1200.0f);
        }

        const float chorusRate[2] = { 0.14f, 0.22f }, chorusDepth[2] = { 2.8f, 4.2f },
                    chorusCentre[2] = { 14.5f, 23.0f }, chorusFeedback[2] = { 0.22f, 0.31f };
        float chorusL = 0.0f, chorusR = 0.0f;
        for (int i = 0; i < 2; ++i)
        {
            advance (chorus[i].phase1, chorusRate[i]);
            const float s1 = sine (chorus[i].phase1);
            const float s2 = sine (frac (chorus[i].phase1 + 0.25f + 0.22f * static_cast<float> (i)));
            const float yl = read (chorusLine (i, 0), chorusDepth[i] * s1 + chorusCentre[i]);
            const float yr = read (chorusLine (i, 1), chorusDepth[i] * s2 + chorusCentre[i]);
            push (chorusLine (i, 0), chorusFeedback[i] * yl + a);
            push (chorusLine (i, 1), chorusFeedback[i] * yr + b);
            chorusL += 0.5f * yl;
            chorusR += 0.5f * yr;
        }

        advance (driftA, 0.01f * v + 0.019f);
        advance (driftB, 0.012f * v + 0.03f);
        const float sa = sine (driftA), sb = sine (driftB);
        const float panDepth = 0.105f * v + 0.045f;
        const float ak = 0.65f * B + 0.35f * C;

        const float threshold[10] = { 0.02f, 0.05f, 0.1f, 0.16f, 0.23f, 0.31f, 0.42f, 0.55f, 0.7f, 0.84f };
        const float panOffset[10] = { -0.86f, 0.74f, -0.57f, 0.48f, -0.31f, 0.24f, -0.12f, 0.08f, 0.62f, -0.71f };
        const float shortMs[10] = { 1.7f, 2.4f, 3.2f, 4.1f, 5.3f, 6.7f, 8.2f, 10.5f, 12.8f, 15.4f };
        const float longMs[10] = { 7.0f, 10.5f, 14.0f, 19.0f, 25.0f, 32.0f, 39.0f, 46.0f, 52.0f, 56.0f };
        const float groupGain[3] = { 0.7f * B + 0.1f, 1.35f * C + 0.3f + 0.95f * v, 0.7f * v + 0.35f * C + 0.05f };
        float sumW = 0.0f, mainL = 0.0f, mainR = 0.0f;
        for (int j = 0; j < 10; ++j)
        {
            auto& voice = main[j];
            const float e = std::clamp ((m - threshold[j]) / 0.1f, 0.0f, 1.0f);
            const float D = std::clamp (panDepth * (j % 2 == 1 ? -sb : sa) + panOffset[j], -0.94f, 0.94f);
            advance (voice.phase1, voice.pitchRatio * voice.rateHz);
            advance (voice.phase2,
                     ((voice.group == 1 ? 0.13f * std::abs (D) : 0.0f) + voice.rate2Hz) / voice.pitchRatio);
            const float mod = static_cast<float> (std::tanh (
                                  (0.28f * sine (voice.phase2) + 0.72f * sine (voice.phase1)) * (0.4f * v + 1.0f))) *
                              groupGain[voice.group];
            const float G = shortMs[j] + (longMs[j] - shortMs[j]) * ak;
            const float yl = read (mainLine (j, 0), mod + G + 0.12f * D);
            const float yr = read (mainLine (j, 1), G - 0.82f * mod - 0.1f * D);
            const float H = 0.08f * std::abs (D) + 0.08f + 0.07f * B;
            push (mainLine (j, 0), (1.0f - H) * a + H * b);
            push (mainLine (j, 1), (1.0f - H) * b + H * a);
            const float w = voice.weight, f = smooth (e);
            sumW += w * w * f * f;
            mainL += std::sqrt ((1.0f - D) / 2.0f) * yl * w * f;
            mainR += std::sqrt ((1.0f + D) / 2.0f) * yr * w * f;
        }
        const float norm = std::sqrt (std::max (sumW, 1.0f));

        const float sidePan[6] = { -0.72f, 0.66f, -0.38f, 0.32f, -0.15f, 0.12f };
        const float sideAtZero[6] = { 32.0f, 46.0f, 62.0f, 82.0f, 104.0f, 126.0f };
        const float sideAtOne[6] = { 8.0f, 11.5f, 15.5f, 20.0f, 25.5f, 31.0f };
        const float sideWeight[6] = { 0.24f, 0.19f, 0.15f, 0.12f, 0.095f, 0.075f };
        const float sideDepthA = 0.095f * v + 0.035f, depthR = 2.2f * B + 0.4f + 1.4f * v,
                    depthL = 2.0f * B + 0.35f + 1.25f * v;
        float sideL = 0.0f, sideR = 0.0f;
        for (int k = 0; k < 6; ++k)
        {
            const float fk = static_cast<float> (k);
            const float e = std::clamp ((m - (0.095f * fk + 0.26f)) / 0.16f, 0.0f, 1.0f);
            const float J = std::clamp ((k % 2 == 1 ? sa : -sb) * sideDepthA + sidePan[k], -0.94f, 0.94f);
            advance (side[k].phase1, 0.006f * fk + 0.02f + 0.01f * v);
            advance (side[k].phase2, 0.008f * fk + 0.038f);
            const float K =
                0.75f * sine (side[k].phase1) - 0.25f * static_cast<float> (std::sin (4.0 * pi * side[k].phase2));
            const float G = sideAtZero[k] + (sideAtOne[k] - sideAtZero[k]) * B;
            const float yl = read (sideLine (k, 0), K * depthR + G);
            const float yr = read (sideLine (k, 1), G - K * depthL);
            const float D = 0.02f * fk + 0.1f + 0.045f * B;
            push (sideLine (k, 0), (1.0f - D) * a + D * b + 0.115f * v * outputFeedback[0]);
            push (sideLine (k, 1), (1.0f - D) * b + D * a + 0.115f * v * outputFeedback[1]);
            sideL += std::sqrt ((1.0f - J) / 2.0f) * yl * sideWeight[k] * smooth (e);
            sideR += std::sqrt ((1.0f + J) / 2.0f) * yr * sideWeight[k] * smooth (e);
        }
        const float c = 0.02f * B + 0.025f;
        sideSmoothed[0] += c * (sideL - sideSmoothed[0]);
        sideSmoothed[1] += c * (sideR - sideSmoothed[1]);

        const float wobbleRate[2] = { 0.17f, 0.29f }, wobbleLeftMs[2] = { 8.5f, 15.0f },
                    wobbleRightMs[2] = { 10.0f, 17.5f };
        const float F = 2.4f * m + 0.8f, Gw = 2.1f * m + 0.7f;
        float wobbleL = 0.0f, wobbleR = 0.0f;
        for (int i = 0; i < 2; ++i)
        {
            advance (wobble[i].phase1, wobbleRate[i]);
            const float s = sine (wobble[i].phase1);
            wobbleL += read (wobbleLine (i, 0), F * s + wobbleLeftMs[i]);
            wobbleR += read (wobbleLine (i, 1), wobbleRightMs[i] - Gw * s);
            push (wobbleLine (i, 0), a);
            push (wobbleLine (i, 1), b);
        }
        wobbleL *= 0.5f;
        wobbleR *= 0.5f;

        const float J2 = (0.34f * C + 0.24f + 0.42f * v) * m, k2 = 0.4f * B + 0.35f;
        const float x[2] = { wobbleL * J2 + k2 * sideSmoothed[0] + mainL / norm,
                             wobbleR * J2 + k2 * sideSmoothed[1] + mainR / norm };
        float y[2], M[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            y[ch] = static_cast<float> ((x[ch] + dcOut[ch] - dcIn[ch]) * dcCoef);
            dcIn[ch] = x[ch];
            dcOut[ch] = y[ch];
        }
        const float p0 = diffuse (diffuserLine (0), y[0], 6.0f, 0.06f * v + 0.31f);
        const float p1 = diffuse (diffuserLine (1), y[1], 8.0f, 0.07f * v + 0.29f);
        const float q[2] = { diffuse (diffuserLine (2), p0, 11.5f, 0.07f * v + 0.24f),
                             diffuse (diffuserLine (3), p1, 15.0f, 0.08f * v + 0.22f) };
        const float Bd = (0.28f * v + 0.46f) * B, S = 0.26f * C + 1.0f + 0.72f * v;
        const float n = 1.0f / std::max (0.96f * S, 1.0f), c2 = 0.12f * C + 0.26f * v;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float z = y[ch] + (q[ch] - y[ch]) * Bd;
            M[ch] = z + (static_cast<float> (std::tanh (S * z)) * n - z) * c2;
        }
        for (int ch = 0; ch < 2; ++ch)
            outputFeedback[ch] = static_cast<float> (std::tanh (0.115f * v * M[ch] + 0.74f * outputFeedback[ch]));

        const float gWet = -3.6f * m <= -100.0f ? 0.0f : std::pow (10.0f, -3.6f * m / 20.0f) * 3.107361f;
        const float gChorus = std::pow (10.0f, 0.15f) * 0.38f;
        outL = limit ((gWet * M[0] + gChorus * chorusL) * X + a);
        outR = limit ((gWet * M[1] + gChorus * chorusR) * X + b);
    }

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;
    struct Voice
    {
        float phase1 = 0.0f, phase2 = 0.5f, position = 0.0f, weight = 1.0f, rateHz = 0.0f, rate2Hz = 0.0f;
        float pitchRatio = 1.0f;
        int group = 0;
    };
    static constexpr double pi = 3.14159265358979323846;

    static float frac (float x) { return x - std::floor (x); }
    static float smooth (float x)
    {
        const float a = std::clamp (x, 0.0f, 1.0f);
        return 3.0f * a * a - 2.0f * a * a * a;
    }
    static float sine (float phase) { return static_cast<float> (std::sin (2.0 * pi * phase)); }
    static float limit (float x) { return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f; }
    void advance (float& phase, float rateHz) { phase = frac (phase + static_cast<float> (rateHz / fs)); }

    float read (Line& line, float ms)
    {
        return line.popSample (0, static_cast<float> (std::clamp (fs * ms * 0.001, 1.0, 0.149 * fs)));
    }
    static void push (Line& line, float x) { line.pushSample (0, limit (x)); }
    float diffuse (Line& line, float x, float ms, float gain)
    {
        const float d = std::clamp (gain, 0.0f, 0.7f);
        const float y = read (line, ms) - d * x;
        push (line, y * d + x);
        return limit (y);
    }

    Line& mainLine (int j, int channel) { return lines[static_cast<size_t> (2 * j + channel)]; }
    Line& sideLine (int k, int channel) { return lines[static_cast<size_t> (20 + 2 * k + channel)]; }
    Line& chorusLine (int i, int channel) { return lines[static_cast<size_t> (32 + 2 * i + channel)]; }
    Line& wobbleLine (int i, int channel) { return lines[static_cast<size_t> (36 + 2 * i + channel)]; }
    Line& diffuserLine (int i) { return lines[static_cast<size_t> (40 + i)]; }

    double fs;
    std::vector<Line> lines = std::vector<Line> (44);
    Voice main[10], side[6], chorus[2], wobble[2];
    juce::SmoothedValue<float> wetAmount, detuneAmount;
    double dcCoef = 0.99;
    int controlCountdown = 0;
    float driftA = 0.19f, driftB = 0.61f;
    float sideSmoothed[2]{}, outputFeedback[2]{}, dcIn[2]{}, dcOut[2]{};
};
} // namespace

namespace
{
// A stereo mix of tones, as a musical input: its slope between samples is small, so a delay that
// differs by a float step changes the output by far less than with white noise.
void tones (double rate, int i, float& left, float& right)
{
    const double t = i / rate, twoPi = 6.283185307179586;
    left = static_cast<float> (0.3 * std::sin (twoPi * 220.0 * t) + 0.2 * std::sin (twoPi * 1375.0 * t) +
                               0.1 * std::sin (twoPi * 4410.0 * t));
    right = static_cast<float> (0.3 * std::sin (twoPi * 330.0 * t) + 0.2 * std::sin (twoPi * 977.0 * t) +
                                0.1 * std::sin (twoPi * 3100.0 * t));
}
} // namespace

// The controls that follow the detune amount, worked out four voices at a time, must be what the
// plain reference gives voice by voice: over a fine sweep of amounts, at every voice's fade-in threshold
// and the floats either side of it, in an order that moves both ways, at rates whose steps differ,
// with the vector form prepared again for each rate.
TEST (DetuneEnsemble, VectorControlsMatchThePlainReference)
{
    // It starts where it ends, so a preparation at a new rate must not keep the last settings.
    std::vector<float> detunes{ 1.0f };
    for (int i = 0; i <= 20000; ++i)
        detunes.push_back (static_cast<float> (i) / 20000.0f);
    for (int i = 20000; i >= 0; i -= 7)
        detunes.push_back (static_cast<float> (i) / 20000.0f);
    // The main voices' fade-in thresholds, where v, B and C start to move, and where the side
    // voices' fades start and end.
    std::vector<float> thresholds = { 0.02f, 0.05f, 0.1f,  0.16f, 0.23f, 0.31f, 0.42f,
                                      0.55f, 0.7f,  0.84f, 0.4f,  0.72f, 0.45f, 1.0f };
    for (int k = 0; k < 6; ++k)
        for (const float span : { 0.0f, 0.16f })
            thresholds.push_back (0.095f * static_cast<float> (k) + 0.26f + span);
    for (const float t : thresholds)
        for (const float d : { std::nextafter (t, 0.0f), t, std::nextafter (t, 1.0f) })
            detunes.push_back (d);
    detunes.push_back (1.0f);

    DetuneEnsemble fast;
    for (const double rate : { 22050.0, 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DetuneEnsemble plain;
        fast.prepare (rate);
        plain.prepare (rate);
        for (const float d : detunes)
        {
            DetuneEnsembleProbe::workOutControls (fast, std::min (d, 1.0f));
            DetuneEnsembleReference::workOutControls (plain, std::min (d, 1.0f));
            ASSERT_TRUE (DetuneEnsembleProbe::sameControls (fast, plain)) << d;
        }
    }
}

// The stage must compute what its formulas say, to within float rounding, whichever vector width
// runs its voices: held against the plain rendering above over three seconds of tones with every
// oscillator running, at three detune amounts, through a detune sweep, and at a sample rate whose
// samples per millisecond are not a float.
TEST (DetuneEnsemble, MatchesThePlainRendering)
{
    struct Case
    {
        const char* name;
        double rate;
        float startDetune;
        float endDetune; // reached at the end of the run, moved every sample
    };
    const Case cases[] = {
        { "detune 0", 48000.0, 0.0f, 0.0f },
        { "detune 0.5", 48000.0, 0.5f, 0.5f },
        { "detune 1", 48000.0, 1.0f, 1.0f },
        { "detune swept 0 to 1", 48000.0, 0.0f, 1.0f },
        { "detune 1 at 44.1 kHz", 44100.0, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int numSamples = static_cast<int> (3.0 * c.rate);
        DetuneEnsemble wide, narrow;
        wide.prepare (c.rate);
        narrow.prepare (c.rate, VectorWidth::sse2);
        ReferenceEnsemble reference (c.rate);
        wide.setWetAmount (1.0f);
        narrow.setWetAmount (1.0f);
        reference.setWetAmount (1.0f);

        double worst = 0.0, wetPeak = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float detune = c.startDetune + (c.endDetune - c.startDetune) * static_cast<float> (i) /
                                                     static_cast<float> (numSamples);
            wide.setDetuneAmount (detune);
            narrow.setDetuneAmount (detune);
            reference.setDetuneAmount (detune);
            float a, b;
            tones (c.rate, i, a, b);
            float l, r, narrowL, narrowR, expectedL, expectedR;
            wide.process (a, b, l, r);
            narrow.process (a, b, narrowL, narrowR);
            reference.process (a, b, expectedL, expectedR);
            ASSERT_EQ (l, narrowL) << i;
            ASSERT_EQ (r, narrowR) << i;
            worst = std::max ({ worst, static_cast<double> (std::abs (l - expectedL)),
                                static_cast<double> (std::abs (r - expectedR)) });
            wetPeak = std::max ({ wetPeak, static_cast<double> (std::abs (expectedL - a)),
                                  static_cast<double> (std::abs (expectedR - b)) });
        }
        // The reference's float delays round to steps of up to 5e-4 samples; a step of difference
        // moves a read of these tones by up to about 5e-5, and the wet layer peaks near 1.5.
        EXPECT_GT (wetPeak, 0.2);
        EXPECT_LT (worst, 5.0e-5) << "wet peak " << wetPeak;
    }
}

// The block form must give every sample bit for bit what the per-sample form gives with the same
// amounts set before each sample, and the eight-lane form (voices eight at a time, the channels side
// by side) and the four-lane form (the channels one at a time) what the plain reference gives voice
// by voice, in blocks and sample by sample: over runs of every length from 1 to 16 and longer, while the detune amount
// ramps and while it rests (with the side voices' output feedback on above 0.72), as the wet amount moves, across
// resets, with input that is huge or not finite, and whether a run writes its lines sample by sample
// or at its end (runs of 8 samples and more then read their voices eight samples at a time, and
// where the diffusers reach back far enough, read them ahead and write them at the end as well).
TEST (DetuneEnsemble, BlockFormMatchesThePerSampleForm)
{
    struct Amounts
    {
        float wet, detune;
    };
    // Each entry holds for 150 ms, so the detune amount both ramps and rests.
    const Amounts amounts[] = { { 1.0f, 0.0f },  { 1.0f, 0.5f }, { 0.35f, 0.5f }, { 1.0f, 0.9f }, { 0.8f, 1.0f },
                                { 0.0f, 0.75f }, { 1.0f, 0.3f }, { 0.6f, 0.72f }, { 1.0f, 1.0f } };
    const int blockSizes[] = { 1, 2, 3, 5, 7, 11, 13, 15, 16, 16, 17, 31, 64, 1, 16, 512, 4 };
    const float badInputs[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 3.0e38f, -1.0e31f };

    // At 8 kHz the nearest reads come within a run of the newest sample, so runs write their lines
    // sample by sample; at the other rates a run writes them at its end.
    for (const double rate : { 8000.0, 22050.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DetuneEnsemble blocks, narrowBlocks, samples, narrowSamples;
        DetuneEnsembleReference reference;
        reference.prepare (rate);
        blocks.prepare (rate);
        narrowBlocks.prepare (rate, VectorWidth::sse2);
        samples.prepare (rate);
        narrowSamples.prepare (rate, VectorWidth::sse2);
        const int totalSamples = static_cast<int> (1.5 * rate);
        const int holdSamples = static_cast<int> (0.15 * rate); // longer than the 80 ms detune ramp
        std::vector<float> left (static_cast<size_t> (totalSamples) + 512), right (left.size());
        std::mt19937 random (7);
        std::uniform_real_distribution<float> dist (-0.7f, 0.7f);

        bool sawWritesAtEnd = false, sawWritesBySample = false;
        int start = 0;
        for (int block = 0; start < totalSamples; ++block)
        {
            const int n = blockSizes[static_cast<size_t> (block) % std::size (blockSizes)];
            const auto& amount = amounts[static_cast<size_t> (start / holdSamples) % std::size (amounts)];
            if (block % 211 == 210)
            {
                blocks.reset();
                narrowBlocks.reset();
                samples.reset();
                narrowSamples.reset();
                reference.reset();
            }
            for (int i = 0; i < n; ++i)
            {
                const int at = start + i;
                tones (rate, at, left[static_cast<size_t> (at)], right[static_cast<size_t> (at)]);
                left[static_cast<size_t> (at)] += 0.2f * dist (random);
                if (at % 4099 == 4098)
                    left[static_cast<size_t> (at)] = badInputs[static_cast<size_t> (at / 4099) % std::size (badInputs)];
                if (at % 5003 == 5002)
                    right[static_cast<size_t> (at)] =
                        badInputs[static_cast<size_t> (at / 5003) % std::size (badInputs)];
            }

            std::vector<float> expectedL (left.begin() + start, left.begin() + start + n);
            std::vector<float> expectedR (right.begin() + start, right.begin() + start + n);
            std::vector<float> narrowL (expectedL), narrowR (expectedR), plainL (expectedL), plainR (expectedR);
            std::vector<float> narrowBlockL (expectedL), narrowBlockR (expectedR);
            for (int i = 0; i < n; ++i)
            {
                const auto at = static_cast<size_t> (i);
                samples.setWetAmount (amount.wet);
                samples.setDetuneAmount (amount.detune);
                samples.process (expectedL[at], expectedR[at], expectedL[at], expectedR[at]);
                narrowSamples.setWetAmount (amount.wet);
                narrowSamples.setDetuneAmount (amount.detune);
                narrowSamples.process (narrowL[at], narrowR[at], narrowL[at], narrowR[at]);
                reference.setWetAmount (amount.wet);
                reference.setDetuneAmount (amount.detune);
                reference.process (plainL[at], plainR[at], plainL[at], plainR[at]);
            }
            blocks.setWetAmount (amount.wet);
            blocks.setDetuneAmount (amount.detune);
            blocks.process (left.data() + start, right.data() + start, n);
            narrowBlocks.setWetAmount (amount.wet);
            narrowBlocks.setDetuneAmount (amount.detune);
            narrowBlocks.process (narrowBlockL.data(), narrowBlockR.data(), n);
            (DetuneEnsembleProbe::runsWriteLinesAtTheirEnd (blocks) ? sawWritesAtEnd : sawWritesBySample) = true;

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (std::memcmp (&left[static_cast<size_t> (start + i)], &expectedL[static_cast<size_t> (i)],
                                        sizeof (float)),
                           0)
                    << "sample " << start + i << ", block of " << n;
                ASSERT_EQ (std::memcmp (&right[static_cast<size_t> (start + i)], &expectedR[static_cast<size_t> (i)],
                                        sizeof (float)),
                           0)
                    << "sample " << start + i << ", block of " << n;
                ASSERT_EQ (
                    std::memcmp (&expectedL[static_cast<size_t> (i)], &plainL[static_cast<size_t> (i)], sizeof (float)),
                    0)
                    << "sample " << start + i << " against the reference";
                ASSERT_EQ (
                    std::memcmp (&expectedR[static_cast<size_t> (i)], &plainR[static_cast<size_t> (i)], sizeof (float)),
                    0)
                    << "sample " << start + i << " against the reference";
                ASSERT_EQ (
                    std::memcmp (&narrowL[static_cast<size_t> (i)], &plainL[static_cast<size_t> (i)], sizeof (float)),
                    0)
                    << "four lanes, sample " << start + i << " against the reference";
                ASSERT_EQ (
                    std::memcmp (&narrowR[static_cast<size_t> (i)], &plainR[static_cast<size_t> (i)], sizeof (float)),
                    0)
                    << "four lanes, sample " << start + i << " against the reference";
                ASSERT_EQ (std::memcmp (&narrowBlockL[static_cast<size_t> (i)], &expectedL[static_cast<size_t> (i)],
                                        sizeof (float)),
                           0)
                    << "four lanes, blocks, sample " << start + i << ", block of " << n;
                ASSERT_EQ (std::memcmp (&narrowBlockR[static_cast<size_t> (i)], &expectedR[static_cast<size_t> (i)],
                                        sizeof (float)),
                           0)
                    << "four lanes, blocks, sample " << start + i << ", block of " << n;
            }
            start += n;
        }
        EXPECT_TRUE (sawWritesAtEnd);
        EXPECT_EQ (sawWritesBySample, rate < 10000.0);
    }
}

// Lines sized for what the voices reach (each group of voices' lines as long as its furthest read,
// in rings of eight lengths) must sound bit for bit like lines of the general length: in blocks of 1
// to 512 samples, in the eight-lane and the four-lane forms, at the detune amounts that reach
// furthest (0 for the side voices, 1 for the main voices and the wobbles) and while the amount ramps
// between them, as the wet amount moves, across
// resets, with input that is huge or not finite, from 22.05 to 192 kHz (and at 8 kHz, where runs
// write their lines sample by sample), and keep the runs writing their lines at their end.
TEST (DetuneEnsemble, FittedLinesSoundAsTheGeneralLines)
{
    struct Amounts
    {
        float wet, detune;
    };
    // Each entry holds for 200 ms, so the detune amount both ramps and rests.
    const Amounts amounts[] = { { 1.0f, 1.0f }, { 1.0f, 0.0f },  { 0.5f, 1.0f }, { 1.0f, 0.72f },
                                { 0.0f, 0.4f }, { 1.0f, 0.95f }, { 0.8f, 0.1f } };
    const int blockSizes[] = { 1, 7, 16, 64, 512, 3, 129, 15, 17 };
    const float badInputs[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 3.0e38f, -1.0e31f };
    struct Case
    {
        double rate;
        bool fourLanes;
    };
    const Case cases[] = { { 22050.0, false },  { 44100.0, true }, { 44100.0, false }, { 48000.0, false },
                           { 88200.0, false },  { 96000.0, true }, { 96000.0, false }, { 176400.0, true },
                           { 192000.0, false }, { 8000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz" << (c.fourLanes ? ", four lanes" : ""));
        DetuneEnsemble fitted, general;
        const VectorWidth width = c.fourLanes ? VectorWidth::sse2 : widestVectorWidth();
        fitted.prepare (c.rate, width);
        general.prepare (c.rate, width);
        DetuneEnsembleProbe::useGeneralLines (general, c.rate);
        const int totalSamples = static_cast<int> (2.8 * c.rate);
        const int holdSamples = static_cast<int> (0.2 * c.rate);
        std::vector<float> left (static_cast<size_t> (totalSamples)), right (left.size());
        std::mt19937 random (11);
        std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
        for (int i = 0; i < totalSamples; ++i)
        {
            tones (c.rate, i, left[static_cast<size_t> (i)], right[static_cast<size_t> (i)]);
            right[static_cast<size_t> (i)] += 0.3f * dist (random);
            if (i % 7919 == 7918)
                left[static_cast<size_t> (i)] = badInputs[static_cast<size_t> (i / 7919) % std::size (badInputs)];
        }
        std::vector<float> generalL (left), generalR (right);

        int start = 0;
        for (int block = 0; start < totalSamples; ++block)
        {
            const int n =
                std::min (blockSizes[static_cast<size_t> (block) % std::size (blockSizes)], totalSamples - start);
            const auto& amount = amounts[static_cast<size_t> (start / holdSamples) % std::size (amounts)];
            if (block % 307 == 306)
            {
                fitted.reset();
                general.reset();
            }
            for (auto* ensemble : { &fitted, &general })
            {
                ensemble->setWetAmount (amount.wet);
                ensemble->setDetuneAmount (amount.detune);
            }
            fitted.process (left.data() + start, right.data() + start, n);
            general.process (generalL.data() + start, generalR.data() + start, n);
            // The fitted lines keep room for runs to write their lines at their end.
            ASSERT_EQ (DetuneEnsembleProbe::runsWriteLinesAtTheirEnd (fitted),
                       DetuneEnsembleProbe::runsWriteLinesAtTheirEnd (general))
                << "sample " << start;
            start += n;
        }
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (std::memcmp (&left[i], &generalL[i], sizeof (float)), 0) << "left, sample " << i;
            ASSERT_EQ (std::memcmp (&right[i], &generalR[i], sizeof (float)), 0) << "right, sample " << i;
        }
    }
}

// Each fitted line must hold the furthest any of its reads can reach, at every detune amount, with
// room for runs to write their lines at their end: where the reads may stray to at the largest
// modulation and pan (the check that lets runs write at their end) must fit the fitted lines
// wherever it fits the general ones, over a fine sweep of amounts and at every voice's fade-in
// threshold, at every sample rate.
TEST (DetuneEnsemble, FittedLinesHoldTheFurthestReads)
{
    std::vector<float> detunes;
    for (int i = 0; i <= 4000; ++i)
        detunes.push_back (static_cast<float> (i) / 4000.0f);
    for (const float t : { 0.02f, 0.05f, 0.1f, 0.16f, 0.23f, 0.31f, 0.4f, 0.42f, 0.55f, 0.7f, 0.72f, 0.75f, 0.84f })
        for (const float d : { std::nextafter (t, 0.0f), t, std::nextafter (t, 1.0f) })
            detunes.push_back (d);
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DetuneEnsemble fitted, general;
        fitted.prepare (rate);
        general.prepare (rate);
        DetuneEnsembleProbe::useGeneralLines (general, rate);
        for (const float d : detunes)
        {
            DetuneEnsembleProbe::workOutControls (fitted, d);
            DetuneEnsembleProbe::workOutControls (general, d);
            ASSERT_TRUE (DetuneEnsembleProbe::runsWriteLinesAtTheirEnd (general)) << d;
            ASSERT_TRUE (DetuneEnsembleProbe::runsWriteLinesAtTheirEnd (fitted)) << d;
        }
    }
}
