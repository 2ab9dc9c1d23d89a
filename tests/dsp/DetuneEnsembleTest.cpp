#include "dsp/DetuneEnsemble.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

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
