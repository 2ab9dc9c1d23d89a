/*
 * Unit tests for the scalar shaping helpers: the piecewise feedback curve, rational and tanh
 * saturation, biased saturation, the tube blend curve, the limiter release coefficient, the
 * equal-power dry/wet pair and word-length quantisation. Each test checks values at chosen points,
 * and some also check properties such as continuity, oddness or preserved power.
 */
#include "processor/DelayTypeShaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (DelayTypeShaping, FeedbackCurveIsContinuousAndLimited)
{
    struct Case
    {
        const char* name;
        float percent;
        float gain;
    };
    // The gain equals percent/100 from 0 up to 150. Negative input gives 0, and anything above 150
    // is held at 1.5.
    const Case cases[] = {
        { "negative is off", -5.0f, 0.0f }, { "linear part", 25.0f, 0.25f }, { "end of linear part", 50.0f, 0.5f },
        { "end of curve", 95.0f, 0.95f },   { "unity", 100.0f, 1.0f },       { "maximum", 150.0f, 1.5f },
        { "above maximum", 400.0f, 1.5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (feedbackPercentToGain (c.percent), c.gain, 1.0e-6f) << c.name;

    // No step where the pieces meet.
    for (float edge : { 50.0f, 95.0f })
        EXPECT_NEAR (feedbackPercentToGain (edge - 1.0e-3f), feedbackPercentToGain (edge + 1.0e-3f), 1.0e-4f) << edge;
}

TEST (DelayTypeShaping, RationalTanhSaturatesAtThreeAndIsOdd)
{
    // Exact equality at ±3 and beyond shows that the rational curve clamps to ±1 rather than only
    // approaching it.
    EXPECT_EQ (rationalTanh (3.0f), 1.0f);
    EXPECT_EQ (rationalTanh (-3.0f), -1.0f);
    EXPECT_EQ (rationalTanh (50.0f), 1.0f);
    EXPECT_EQ (rationalTanh (-50.0f), -1.0f);
    EXPECT_EQ (rationalTanh (0.0f), 0.0f);
    for (float v : { 0.01f, 0.3f, 1.0f, 2.0f })
    {
        EXPECT_EQ (rationalTanh (-v), -rationalTanh (v)) << v;
        EXPECT_NEAR (rationalTanh (v), std::tanh (v), 0.03f) << v;
    }
    EXPECT_EQ (softSaturate (10.0f, true), 1.0f);
    EXPECT_FLOAT_EQ (softSaturate (0.5f, false), std::tanh (0.5f));
}

TEST (DelayTypeShaping, BiasedSaturateHasUnitSlopeAtZeroAndBlendsByMix)
{
    for (bool rational : { false, true })
    {
        // Mix 0 must return the input exactly, and zero input must give zero even though the bias
        // is non-zero, so the bias is compensated at the origin.
        EXPECT_EQ (biasedSaturate (0.7f, 2.0f, 0.1f, 0.0f, rational), 0.7f);
        EXPECT_NEAR (biasedSaturate (0.0f, 2.0f, 0.1f, 1.0f, rational), 0.0f, 1.0e-7f);
    }
    // With tanh the slope at the origin is 1 whatever the drive and bias.
    const float h = 1.0e-3f;
    // A finite-difference slope over h = 0.001 must lie within 1% of 1.
    EXPECT_NEAR (biasedSaturate (h, 3.0f, 0.2f, 1.0f, false) / h, 1.0f, 0.01f);
    // The bias makes the curve asymmetric.
    EXPECT_GT (
        std::abs (biasedSaturate (0.8f, 3.0f, 0.2f, 1.0f, false) + biasedSaturate (-0.8f, 3.0f, 0.2f, 1.0f, false)),
        0.01f);
}

TEST (DelayTypeShaping, TubeBlendCurvePoints)
{
    EXPECT_EQ (tubeBlendCurve (0.0f), 0.0f);
    // Worked points: 0.25 gives 0.1625, 0.5 gives 0.325 and 0.75 gives 0.8125; inputs from 1
    // upwards hold at 1.
    EXPECT_FLOAT_EQ (tubeBlendCurve (0.25f), 1.3f * 0.125f);
    EXPECT_FLOAT_EQ (tubeBlendCurve (0.5f), 1.3f * 0.25f);
    EXPECT_FLOAT_EQ (tubeBlendCurve (0.75f), 1.3f * 0.625f);
    EXPECT_EQ (tubeBlendCurve (1.0f), 1.0f);
    EXPECT_EQ (tubeBlendCurve (2.0f), 1.0f);
}

TEST (DelayTypeShaping, LimiterReleaseIsTenMsForAggroAndOneFiftyOtherwise)
{
    struct Case
    {
        const char* name;
        int mode;
        float sampleRate;
        float seconds;
    };
    const Case cases[] = {
        { "SAFE 48k", 1, 48000.0f, 0.15f },    { "AGGRO 48k", 2, 48000.0f, 0.01f },   { "OFF 48k", 0, 48000.0f, 0.15f },
        { "AGGRO 192k", 2, 192000.0f, 0.01f }, { "SAFE 22.05k", 1, 22050.0f, 0.15f }, { "no rate", 1, 0.0f, 0.15f },
    };
    for (const auto& c : cases)
    {
        // The expected coefficient is exp(-1 / (rate × seconds)). Rate 0 is raised to 1 so the
        // division stays finite, which gives exp(-1/0.15).
        const float expected = std::exp (-1.0f / (std::max (1.0f, c.sampleRate) * c.seconds));
        EXPECT_FLOAT_EQ (limiterReleaseCoefficient (c.mode, c.sampleRate), expected) << c.name;
    }
    // After one time constant the gain has recovered to 1 - 1/e of the way.
    const float aggro = limiterReleaseCoefficient (2, 48000.0f);
    // AGGRO at 48 kHz has a time constant of 0.01 × 48000 = 480 samples, so coefficient^480 must
    // be e^-1.
    EXPECT_NEAR (std::pow (aggro, 480.0f), std::exp (-1.0f), 1.0e-4f);
}

TEST (DelayTypeShaping, EqualPowerPairKeepsPower)
{
    for (float v : { -1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 3.0f })
    {
        const auto [dry, wet] = equalPowerPair (v);
        // dry² + wet² stays at 1 even for positions outside 0..1, such as -1 and 3.
        EXPECT_NEAR (dry * dry + wet * wet, 1.0f, 1.0e-6f) << v;
    }
    EXPECT_EQ (equalPowerPair (0.0f).first, 1.0f);
    EXPECT_EQ (equalPowerPair (0.0f).second, 0.0f);
    EXPECT_NEAR (equalPowerPair (1.0f).first, 0.0f, 1.0e-7f);
}

TEST (DelayTypeShaping, QuantiseToBitsRoundsTheWordLength)
{
    struct Case
    {
        const char* name;
        float value, bits, result;
    };
    const float v = 0.123456789f;
    const Case cases[] = {
        { "23 bits", v, 23.0f, std::round (v * 8388608.0f) / 8388608.0f },
        { "7 bits", 0.3f, 7.0f, std::round (0.3f * 128.0f) / 128.0f },
        { "7 bits negative", -0.3f, 7.0f, std::round (-0.3f * 128.0f) / 128.0f },
        { "23.5 bits is none", v, 23.5f, v },
        { "24 bits is none", v, 24.0f, v },
        { "NaN bits is none", v, std::numeric_limits<float>::quiet_NaN(), v },
        { "3.4 bits act as 4", 0.3f, 3.4f, 5.0f / 16.0f },
        { "2.5 rounds to even, then 4", 0.3f, 2.5f, 5.0f / 16.0f },
        { "6.5 rounds to even 6", 0.3f, 6.5f, std::round (0.3f * 64.0f) / 64.0f },
        { "7.5 rounds to even 8", 0.3f, 7.5f, std::round (0.3f * 256.0f) / 256.0f },
        { "half a step rounds away from zero", 1.5f / 16.0f, 4.0f, 2.0f / 16.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantiseToBits (c.value, c.bits), c.result) << c.name;
}
