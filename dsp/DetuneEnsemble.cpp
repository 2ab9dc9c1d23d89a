/*
 * Renders the ensemble one stereo sample at a time. prepare sizes all 44 delay lines, seeds each
 * voice's phases and rates and caches the per-sample phase steps. process then smooths the detune
 * amount and shapes it into three curves. It reads main, side, chorus and wobble voices from
 * modulated lines that the input feeds, sums the main, side and wobble parts, DC-blocks, diffuses
 * and saturates them, and adds them and the chorus to the dry input. Until prepare has run,
 * process passes the input through unchanged.
 */
#include "dsp/DetuneEnsemble.h"

#include "dsp/CharacterStage.h"
#include "dsp/DspPrimitives.h"
#include "dsp/StageMath.h"

#include <cmath>

namespace
{
constexpr double lineSeconds = 0.15;
constexpr double maxReadSeconds = 0.149;
constexpr double wetRampSeconds = 0.025;
constexpr double detuneRampSeconds = 0.08;
constexpr double dcBlockerRadiansPerSecond = 502.6548; // 2 pi x 80 Hz
constexpr int pitchUpdateIntervalSamples = 32;
constexpr float maxDetuneCents = 24.0f;

struct MainVoiceRow
{
    float fadeInThreshold;
    float panOffset;
    float shortDelayMs;
    float longDelayMs;
};
// Row 0, for example, fades in over m 0.02..0.12, sits at pan -0.86 and has a base delay between
// 1.7 and 7 ms.
constexpr MainVoiceRow mainVoiceRows[10] = {
    { 0.02f, -0.86f, 1.7f, 7.0f },   { 0.05f, 0.74f, 2.4f, 10.5f },  { 0.1f, -0.57f, 3.2f, 14.0f },
    { 0.16f, 0.48f, 4.1f, 19.0f },   { 0.23f, -0.31f, 5.3f, 25.0f }, { 0.31f, 0.24f, 6.7f, 32.0f },
    { 0.42f, -0.12f, 8.2f, 39.0f },  { 0.55f, 0.08f, 10.5f, 46.0f }, { 0.7f, 0.62f, 12.8f, 52.0f },
    { 0.84f, -0.71f, 15.4f, 56.0f },
};

// weight scales the voice's contribution to the side sum. The delay glides from delayAtZeroMs to
// delayAtOneMs as B rises.
struct SideVoiceRow
{
    float panOffset;
    float delayAtZeroMs; // at shaped detune B = 0
    float delayAtOneMs;  // at B = 1
    float weight;
};
constexpr SideVoiceRow sideVoiceRows[6] = {
    { -0.72f, 32.0f, 8.0f, 0.24f }, { 0.66f, 46.0f, 11.5f, 0.19f },    { -0.38f, 62.0f, 15.5f, 0.15f },
    { 0.32f, 82.0f, 20.0f, 0.12f }, { -0.15f, 104.0f, 25.5f, 0.095f }, { 0.12f, 126.0f, 31.0f, 0.075f },
};

// The left read sits at centreMs + depthMs x sin. The voice writes feedback x its own output back
// into its line along with the input. startPhase seeds phase1 in prepare.
struct ChorusVoiceRow
{
    float rateHz;
    float depthMs;
    float centreMs;
    float feedback;
    float startPhase;
};
// Voice 0 sweeps 14.5 ± 2.8 ms, that is 11.7..17.3 ms, at 0.14 Hz.
constexpr ChorusVoiceRow chorusVoiceRows[2] = {
    { 0.14f, 2.8f, 14.5f, 0.22f, 0.0f },
    { 0.22f, 4.2f, 23.0f, 0.31f, 0.37f },
};

// The left delay is leftCentreMs + F x sin and the right delay is rightCentreMs - Gw x sin, so the
// two channels move in opposite directions.
struct WobbleVoiceRow
{
    float rateHz;
    float leftCentreMs;
    float rightCentreMs;
    float startPhase;
};
constexpr WobbleVoiceRow wobbleVoiceRows[2] = {
    { 0.17f, 8.5f, 10.0f, 0.17f },
    { 0.29f, 15.0f, 17.5f, 0.63f },
};

struct DiffuserRow
{
    float delayMs;
    float gainPerV; // gain = gainPerV x v + baseGain
    float baseGain;
};
// At v = 0 diffuser 0 has gain 0.31; at v = 1 it has 0.37. processDiffuser caps every gain at 0.7.
constexpr DiffuserRow diffuserRows[4] = {
    { 6.0f, 0.06f, 0.31f },
    { 8.0f, 0.07f, 0.29f },
    { 11.5f, 0.07f, 0.24f },
    { 15.0f, 0.08f, 0.22f },
};

// Gives the fractional part in [0, 1), also for negative input: frac(-0.25) = 0.75.
float frac (float x) noexcept
{
    return x - std::floor (x);
}

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
float wrapOnce (float phase) noexcept
{
    return phase >= 1.0f ? phase - 1.0f : phase;
}
} // namespace

//==============================================================================
template <typename Function> void DetuneEnsemble::forEachLine (Function&& function)
{
    // Visits the main, side, chorus and wobble voices in that order, left line then right line for
    // each, and then the four diffusers: 44 lines in all.
    const auto linesOf = [&function] (DetuneVoice* voices, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            function (voices[i].leftLine);
            function (voices[i].rightLine);
        }
    };
    linesOf (mainVoices, 10);
    linesOf (sideVoices, 6);
    linesOf (chorusVoices, 2);
    linesOf (wobbleVoices, 2);
    for (auto& line : diffusers)
        function (line);
}

void DetuneEnsemble::prepare (double newSampleRate)
{
    // The stored rate is floored at 1 Hz, which keeps samplePeriod and dcCoef finite. The line
    // size uses the raw rate but has a floor of 8 samples.
    sampleRate = std::max (newSampleRate, 1.0);
    const int maxDelay = std::max (static_cast<int> (std::ceil (lineSeconds * newSampleRate)), 8);
    forEachLine ([maxDelay] (Line& line) { line.setMaximumDelayInSamples (maxDelay); });

    for (int i = 0; i < 10; ++i)
    {
        auto& voice = mainVoices[i];
        const auto fi = static_cast<float> (i);
        // Fixed offsets spread the starting phases across the voices. For i = 1, phase1 =
        // frac(0.208) = 0.208.
        voice.phase1 = frac (0.137f * fi + 0.071f);
        voice.phase2 = frac (0.091f * fi + 0.613f);
        // Positions run evenly from -1 (i = 0) to 1 (i = 9). The weight grows with distance from
        // the centre: 1.45 at the edges and 0.428 for i = 4 (position -1/9).
        voice.position = 2.0f * fi / 9.0f - 1.0f;
        voice.weight = juce::jlimit (0.3f, 1.45f, 1.15f * std::abs (voice.position) + 0.3f);
        // The group selects the rate formulas below and the voice's entry in groupGains in
        // process. The second rate of group 1 is also bent by the pan every sample.
        voice.group = i % 3;
        if (voice.group == 0)
        {
            voice.rateHz = 0.006f * fi + 0.02f;
            voice.rate2Hz = 0.004f * (10.0f - fi) + 0.03f;
        }
        else if (voice.group == 1)
        {
            voice.rateHz = 0.031f * fi + 0.09f;
            voice.rate2Hz = 0.07f;
        }
        else
        {
            voice.rateHz = 0.08f * fi + 0.43f;
            voice.rate2Hz = 0.046f * fi + 0.32f;
        }
    }
    for (int k = 0; k < 6; ++k)
    {
        const auto fk = static_cast<float> (k);
        sideVoices[k].phase1 = frac (0.109f * fk + 0.193f);
        sideVoices[k].phase2 = frac (0.073f * fk + 0.731f);
    }
    for (int i = 0; i < 2; ++i)
    {
        chorusVoices[i].phase1 = chorusVoiceRows[i].startPhase;
        wobbleVoices[i].phase1 = wobbleVoiceRows[i].startPhase;
    }

    wetAmount.reset (static_cast<int> (std::floor (wetRampSeconds * newSampleRate)));
    detuneAmount.reset (static_cast<int> (std::floor (detuneRampSeconds * newSampleRate)));
    // Both amounts start at 0, so the detune curves and the wet level start from zero.
    wetAmount.setCurrentAndTargetValue (0.0f);
    detuneAmount.setCurrentAndTargetValue (0.0f);

    samplePeriod = 1.0 / sampleRate;
    for (int i = 0; i < 2; ++i)
    {
        chorusSteps[i] = stepFor (chorusVoiceRows[i].rateHz);
        wobbleSteps[i] = stepFor (wobbleVoiceRows[i].rateHz);
    }
    for (int k = 0; k < 6; ++k)
        sideSteps2[k] = stepFor (0.008f * static_cast<float> (k) + 0.038f);
    // wetGainCacheM = -1 can never equal the clamped m, so the first process always computes the
    // wet level.
    stepCacheV = -1.0f;
    samplesPerMs = 0.001 * sampleRate;
    maxReadSamples = maxReadSeconds * sampleRate;
    dcCoef = std::exp (-dcBlockerRadiansPerSecond / sampleRate);
    // This is about 1.4125 x 0.38 ≈ 0.537. It is applied to the chorus sum, which skips the DC
    // blocker, diffusers and saturation.
    chorusGain = std::pow (10.0f, 0.15f) * 0.38f;
    wetGainCacheM = -1.0f;
    // enabled is set only here, so process passes the input through until the first prepare.
    enabled = true;
    // Runs after the lines are resized, so every line starts out silent at its new size.
    reset();
}

void DetuneEnsemble::reset()
{
    forEachLine ([] (Line& line) { line.reset(); });

    sideSmoothed[0] = sideSmoothed[1] = 0.0f;
    outputFeedback[0] = outputFeedback[1] = 0.0f;
    for (auto& word : dcState)
        word = 0.0f;
    // A countdown of 0 drops to -1 in the first process, which recomputes the pitch ratios at
    // once.
    controlCountdown = 0;
    driftPhaseA = 0.19f;
    driftPhaseB = 0.61f;
}

void DetuneEnsemble::setWetAmount (float amount) noexcept
{
    wetAmount.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, vyrDsp::flushNonFinite (amount)));
}

void DetuneEnsemble::setDetuneAmount (float amount) noexcept
{
    detuneAmount.setTargetValue (juce::jlimit (0.0f, 1.0f, vyrDsp::flushNonFinite (amount)));
}

//==============================================================================
float DetuneEnsemble::stepFor (float rateHz) const noexcept
{
    // Converts a rate into cycles per sample. 0.14 Hz at 48 kHz gives about 2.9e-6.
    return static_cast<float> (rateHz * samplePeriod);
}

float DetuneEnsemble::readLine (Line& line, float delayMs) noexcept
{
    // Milliseconds become samples, clamped to [1, maxReadSamples]. 14.5 ms at 48 kHz is 696
    // samples; modulation that drives a delay to or below zero reads 1 sample.
    const double samples = juce::jlimit (1.0, maxReadSamples, samplesPerMs * delayMs);
    return line.popSample (static_cast<float> (samples));
}

float DetuneEnsemble::processDiffuser (Line& line, float x, float delayMs, float gain) noexcept
{
    const float d = juce::jlimit (0.0f, 0.7f, gain);
    const float y = readLine (line, delayMs) - d * x;
    line.pushSample (clampSample (y * d + x, 0.0f));
    return clampSample (y, 0.0f);
}

void DetuneEnsemble::process (float a, float b, float& outL, float& outR) noexcept
{
    // Even unprepared, non-finite input leaves as 0.
    if (!enabled)
    {
        outL = vyrDsp::flushNonFinite (a);
        outR = vyrDsp::flushNonFinite (b);
        return;
    }

    // One wrap is enough here, because every cached step comes from a rate of well under a cycle
    // per sample.
    const auto advance = [] (float& phase, float step) { phase = wrapOnce (phase + step); };
    const auto push = [] (Line& line, float x) { line.pushSample (clampSample (x, 0.0f)); };

    // 1. Amounts and the shaped detune curves.
    const float wet = juce::jlimit (0.0f, 1.0f, wetAmount.getNextValue());
    const float m = juce::jlimit (0.0f, 1.0f, detuneAmount.getNextValue());
    // The three curves rise over m ranges of 0.1..0.45 (low), 0.4..0.75 (high) and 0.72..1 (top).
    // At m = 0.5, low is 1, high is about 0.29 and top is 0, so v stays at its value for 0.
    const float low = juce::jlimit (0.0f, 1.0f, (m - 0.1f) / 0.35f);
    const float high = juce::jlimit (0.0f, 1.0f, (m - 0.4f) / 0.35f);
    const float top = juce::jlimit (0.0f, 1.0f, (m - 0.72f) / 0.28f);
    const float v = smoothstep (top);
    const float B = smoothstep (high);
    const float C = smoothstep (low);

    // 2. Pitch ratios of the main voices, every 32 samples.
    if (--controlCountdown < 1)
    {
        controlCountdown = pitchUpdateIntervalSamples;
        const float cents = maxDetuneCents * smoothstep (m);
        for (int j = 0; j < 10; ++j)
        {
            auto& voice = mainVoices[j];
            voice.pitchRatio = std::exp2 (voice.position * cents / 1200.0f);
            mainSteps1[j] = stepFor (voice.pitchRatio * voice.rateHz);
            mainSteps2[j] = stepFor (voice.rate2Hz / voice.pitchRatio);
        }
    }

    // Phase steps that follow the shaped detune v.
    if (v != stepCacheV)
    {
        stepCacheV = v;
        driftStepA = stepFor (0.01f * v + 0.019f);
        driftStepB = stepFor (0.012f * v + 0.03f);
        for (int k = 0; k < 6; ++k)
            sideSteps1[k] = stepFor (0.006f * static_cast<float> (k) + 0.02f + 0.01f * v);
    }

    // 3. Chorus voices.
    float chorusL = 0.0f, chorusR = 0.0f;
    // Each chorus voice reads its left line at phase1 and its right line at phase1 offset by 0.25
    // (voice 0) or 0.47 (voice 1). It feeds its own output back with the input.
    for (int i = 0; i < 2; ++i)
    {
        auto& voice = chorusVoices[i];
        const auto& row = chorusVoiceRows[i];
        advance (voice.phase1, chorusSteps[i]);
        const float s1 = sinCycles (voice.phase1);
        const float s2 = sinCycles (wrapOnce (voice.phase1 + 0.25f + 0.22f * static_cast<float> (i)));
        const float yl = readLine (voice.leftLine, row.depthMs * s1 + row.centreMs);
        const float yr = readLine (voice.rightLine, row.depthMs * s2 + row.centreMs);
        push (voice.leftLine, row.feedback * yl + a);
        push (voice.rightLine, row.feedback * yr + b);
        chorusL += 0.5f * yl;
        chorusR += 0.5f * yr;
    }

    // 4. Drift of the pans.
    advance (driftPhaseA, driftStepA);
    advance (driftPhaseB, driftStepB);
    const float sa = sinCycles (driftPhaseA);
    const float sb = sinCycles (driftPhaseB);
    // The pan drift depth runs from 0.045 at v = 0 to 0.15 at v = 1.
    const float panDepth = 0.105f * v + 0.045f;
    // ak blends each main voice between its short and long delay. It is 0 when B and C are 0 and 1
    // when both are 1.
    const float ak = 0.65f * B + 0.35f * C;

    // 5. Main voices.
    const float groupGains[3] = { 0.7f * B + 0.1f, 1.35f * C + 0.3f + 0.95f * v, 0.7f * v + 0.35f * C + 0.05f };
    const float modDrive = 0.4f * v + 1.0f;
    float sumW = 0.0f, mainL = 0.0f, mainR = 0.0f;
    for (int j = 0; j < 10; ++j)
    {
        auto& voice = mainVoices[j];
        const auto& row = mainVoiceRows[j];
        // For row 3, e goes from 0 at m = 0.16 to 1 at m = 0.26.
        const float e = juce::jlimit (0.0f, 1.0f, (m - row.fadeInThreshold) / 0.1f);
        // Even voices drift with sa and odd voices with -sb, around their row's pan offset. The
        // clamp keeps both pan-law square roots above zero.
        const float D = juce::jlimit (-0.94f, 0.94f, panDepth * ((j & 1) != 0 ? -sb : sa) + row.panOffset);

        advance (voice.phase1, mainSteps1[j]);
        if (voice.group == 1)
            advance (voice.phase2, stepFor ((0.13f * std::abs (D) + voice.rate2Hz) / voice.pitchRatio));
        else
            advance (voice.phase2, mainSteps2[j]);

        // A voice that has not faded in adds exactly nothing, so its reads are skipped; its lines
        // and phases run on regardless.
        const float f = smoothstep (e);
        if (f > 0.0f)
        {
            // mod is in milliseconds. The left delay adds it and the right delay subtracts 0.82 x
            // it, so the two channels move apart.
            const float mod =
                tanhApprox ((0.28f * sinCycles (voice.phase2) + 0.72f * sinCycles (voice.phase1)) * modDrive) *
                groupGains[voice.group];
            const float G = row.shortDelayMs + (row.longDelayMs - row.shortDelayMs) * ak;
            const float yl = readLine (voice.leftLine, mod + G + 0.12f * D);
            const float yr = readLine (voice.rightLine, G - 0.82f * mod - 0.1f * D);

            const float w = voice.weight;
            // norm is the root of the summed squared weights x fades, never below 1. With all ten
            // voices fully in, the sum is about 10.1, so norm ≈ 3.18; a single faint voice is
            // never boosted.
            sumW += w * w * f * f;
            // This is an equal-power pan law. D = 0 gives sqrt(0.5) to each side, and D = 0.94
            // gives sqrt(0.03) to the left.
            mainL += std::sqrt ((1.0f - D) / 2.0f) * yl * w * f;
            mainR += std::sqrt ((1.0f + D) / 2.0f) * yr * w * f;
        }
        else
        {
            voice.leftLine.skipRead();
            voice.rightLine.skipRead();
        }

        // The crossfeed H runs from 0.08 up to about 0.225. Each line is fed mostly its own
        // channel plus that share of the other channel.
        const float H = 0.08f * std::abs (D) + 0.08f + 0.07f * B;
        push (voice.leftLine, (1.0f - H) * a + H * b);
        push (voice.rightLine, (1.0f - H) * b + H * a);
    }
    const float norm = std::sqrt (std::max (sumW, 1.0f));

    // 6. Side voices.
    const float sideDepthA = 0.095f * v + 0.035f;
    const float depthR = 2.2f * B + 0.4f + 1.4f * v;
    const float depthL = 2.0f * B + 0.35f + 1.25f * v;
    float sideL = 0.0f, sideR = 0.0f;
    for (int k = 0; k < 6; ++k)
    {
        auto& voice = sideVoices[k];
        const auto& row = sideVoiceRows[k];
        const auto fk = static_cast<float> (k);
        // Side voice k fades in over a range of 0.16 that starts at 0.26 + 0.095k. So k = 0 is
        // full at m = 0.42 and k = 5 only at m = 0.895.
        const float e = juce::jlimit (0.0f, 1.0f, (m - (0.095f * fk + 0.26f)) / 0.16f);
        const float J = juce::jlimit (-0.94f, 0.94f, ((k & 1) != 0 ? sa : -sb) * sideDepthA + row.panOffset);

        advance (voice.phase1, sideSteps1[k]);
        advance (voice.phase2, sideSteps2[k]);

        const float f = smoothstep (e);
        if (f > 0.0f)
        {
            // 2 x phase2 is below 2, so a single wrap keeps it within one cycle.
            const float K = 0.75f * sinCycles (voice.phase1) - 0.25f * sinCycles (wrapOnce (2.0f * voice.phase2));
            const float G = row.delayAtZeroMs + (row.delayAtOneMs - row.delayAtZeroMs) * B;
            const float yl = readLine (voice.leftLine, K * depthR + G);
            const float yr = readLine (voice.rightLine, G - K * depthL);
            sideL += std::sqrt ((1.0f - J) / 2.0f) * yl * row.weight * f;
            sideR += std::sqrt ((1.0f + J) / 2.0f) * yr * row.weight * f;
        }
        else
        {
            voice.leftLine.skipRead();
            voice.rightLine.skipRead();
        }

        const float D = 0.02f * fk + 0.1f + 0.045f * B;
        // The output feedback enters only through 0.115 v, so it is absent until m passes 0.72.
        push (voice.leftLine, (1.0f - D) * a + D * b + 0.115f * v * outputFeedback[0]);
        push (voice.rightLine, (1.0f - D) * b + D * a + 0.115f * v * outputFeedback[1]);
    }
    const float sideCoef = 0.02f * B + 0.025f;
    // One-pole smoothing of the side sums, with a coefficient of 0.025..0.045 per sample.
    sideSmoothed[0] += sideCoef * (sideL - sideSmoothed[0]);
    sideSmoothed[1] += sideCoef * (sideR - sideSmoothed[1]);

    // 7. Wobble voices.
    const float F = 2.4f * m + 0.8f;
    const float Gw = 2.1f * m + 0.7f;
    const float J2 = (0.34f * C + 0.24f + 0.42f * v) * m; // their share in the sum
    float wobbleL = 0.0f, wobbleR = 0.0f;
    for (int i = 0; i < 2; ++i)
    {
        auto& voice = wobbleVoices[i];
        const auto& row = wobbleVoiceRows[i];
        advance (voice.phase1, wobbleSteps[i]);
        // J2 is 0 whenever m is 0. In that case the reads would add nothing and are skipped.
        if (J2 != 0.0f)
        {
            const float s = sinCycles (voice.phase1);
            wobbleL += readLine (voice.leftLine, F * s + row.leftCentreMs);
            wobbleR += readLine (voice.rightLine, row.rightCentreMs - Gw * s);
        }
        else
        {
            voice.leftLine.skipRead();
            voice.rightLine.skipRead();
        }
        push (voice.leftLine, a);
        push (voice.rightLine, b);
    }
    wobbleL *= 0.5f;
    wobbleR *= 0.5f;

    // 8. Sum.
    const float k2 = 0.4f * B + 0.35f;
    const float xL = wobbleL * J2 + k2 * sideSmoothed[0] + mainL / norm;
    const float xR = wobbleR * J2 + k2 * sideSmoothed[1] + mainR / norm;

    // 9. DC blockers.
    const auto yL = static_cast<float> ((xL + dcState[2] - dcState[0]) * dcCoef);
    const auto yR = static_cast<float> ((xR + dcState[3] - dcState[1]) * dcCoef);
    dcState[0] = xL;
    dcState[1] = xR;
    dcState[2] = yL;
    dcState[3] = yR;

    // 10. Diffusion.
    const auto gainOf = [v] (const DiffuserRow& row) { return row.gainPerV * v + row.baseGain; };
    // Two allpasses in series per channel: diffusers 0 and 2 on the left, 1 and 3 on the right.
    const float pL = processDiffuser (diffusers[0], yL, diffuserRows[0].delayMs, gainOf (diffuserRows[0]));
    const float pR = processDiffuser (diffusers[1], yR, diffuserRows[1].delayMs, gainOf (diffuserRows[1]));
    const float qL = processDiffuser (diffusers[2], pL, diffuserRows[2].delayMs, gainOf (diffuserRows[2]));
    const float qR = processDiffuser (diffusers[3], pR, diffuserRows[3].delayMs, gainOf (diffuserRows[3]));

    // 11. Diffusion blend and saturation.
    const float Bd = (0.28f * v + 0.46f) * B;
    const float zL = yL + (qL - yL) * Bd;
    const float zR = yR + (qR - yR) * Bd;
    const float S = 0.26f * C + 1.0f + 0.72f * v;
    // n scales down the tanh branch once the drive S passes about 1.04. At S ≈ 1.98 (C = v = 1), n
    // ≈ 0.526.
    const float n = 1.0f / std::max (0.96f * S, 1.0f);
    const float c2 = 0.12f * C + 0.26f * v;
    // c2 = 0 skips the tanh and leaves the signal unsaturated.
    const float ML = c2 != 0.0f ? zL + (tanhApprox (S * zL) * n - zL) * c2 : zL;
    const float MR = c2 != 0.0f ? zR + (tanhApprox (S * zR) * n - zR) * c2 : zR;

    // 12. Output feedback into the side voices.
    for (int ch = 0; ch < 2; ++ch)
    {
        // A leaky state: 0.74 x its last value plus the scaled output, through tanh. With v = 0 it
        // decays towards 0 and stays at exactly 0 once it gets there.
        const float x = 0.115f * v * (ch == 0 ? ML : MR) + 0.74f * outputFeedback[ch];
        outputFeedback[ch] = x != 0.0f ? tanhApprox (x) : 0.0f;
    }

    // 13. Level and mix onto the input.
    if (m != wetGainCacheM)
    {
        wetGainCacheM = m;
        // At m = 0 the wet level is 3.107. At m = 1 the level falls 3.6 dB to about 2.053.
        wetGainCache = -3.6f * m <= -100.0f ? 0.0f : std::pow (10.0f, -3.6f * m / 20.0f) * 3.107361f;
    }
    // The dry input is always added at unity; wet only scales the ensemble and chorus on top.
    outL = clampSample ((wetGainCache * ML + chorusGain * chorusL) * wet + a, 0.0f);
    outR = clampSample ((wetGainCache * MR + chorusGain * chorusR) * wet + b, 0.0f);
}
