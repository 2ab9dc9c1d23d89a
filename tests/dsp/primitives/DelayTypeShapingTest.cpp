/*
 * Checks the delay-type shaping helpers against closed forms and library functions: the feedback
 * percent-to-gain curve, the rational tanh and its two saturators, the tube blend curve, the
 * limiter release coefficient, the equal-power dry/wet pair and the word-length quantiser. Most
 * tests run a table of named cases through one loop, comparing exactly or within a stated
 * tolerance. The last test compares the branch-free rounding, clamp and select forms bit for bit
 * with std::round, std::nearbyint and std::clamp over fixed edge values and 400000 seeded random
 * ones. The tests share no state.
 */
#include "dsp/primitives/DelayTypeShaping.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

TEST (DelayTypeShaping, FeedbackCurveIsContinuousAndLimited)
{
    struct Case
    {
        const char* name;
        float percent;
        float gain;
    };
    // The curve is held at 0 below zero and is gain = percent / 100 up to 50. It reaches 0.95 at
    // 95 and 1.0 at 100, and stops at 1.5 from 150 upward, so 400 gives 1.5.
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

// The rational form reaches exactly ±1 at |x| = 3 and stays there beyond. It is exactly 0 at 0,
// odd to the bit, and within 0.03 of std::tanh at the sampled points.
TEST (DelayTypeShaping, RationalTanhSaturatesAtThreeAndIsOdd)
{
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
    // With the flag set, 10 gives exactly 1, as the rational form does past 3. Without it, the
    // result matches std::tanh to within a few ulps.
    EXPECT_EQ (softSaturate (10.0f, true), 1.0f);
    EXPECT_FLOAT_EQ (softSaturate (0.5f, false), std::tanh (0.5f));
}

TEST (DelayTypeShaping, BiasedSaturateHasUnitSlopeAtZeroAndBlendsByMix)
{
    for (bool rational : { false, true })
    {
        // With the fourth argument at 0 the input returns unchanged, and at 1 a zero input still
        // maps to zero within 1e-7, so the bias cancels at the origin.
        EXPECT_EQ (biasedSaturate (0.7f, 2.0f, 0.1f, 0.0f, rational), 0.7f);
        EXPECT_NEAR (biasedSaturate (0.0f, 2.0f, 0.1f, 1.0f, rational), 0.0f, 1.0e-7f);
    }
    // With tanh the slope at the origin is 1 whatever the drive and bias.
    const float h = 1.0e-3f;
    // f(h) / h with h = 1e-3 approximates the slope at zero; the 0.01 tolerance leaves room for
    // the curvature over that small step.
    EXPECT_NEAR (biasedSaturate (h, 3.0f, 0.2f, 1.0f, false) / h, 1.0f, 0.01f);
    // The bias makes the curve asymmetric.
    EXPECT_GT (
        std::abs (biasedSaturate (0.8f, 3.0f, 0.2f, 1.0f, false) + biasedSaturate (-0.8f, 3.0f, 0.2f, 1.0f, false)),
        0.01f);
}

TEST (DelayTypeShaping, TubeBlendCurvePoints)
{
    // The points are 0, 1.3 × 0.125, 1.3 × 0.25 and 1.3 × 0.625 at 0, 0.25, 0.5 and 0.75. Since
    // 1.3 × 0.625 = 0.8125, the curve first reaches 1 at 1 and is held there, so 2 also gives 1.
    EXPECT_EQ (tubeBlendCurve (0.0f), 0.0f);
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
        // The coefficient is exp(-1 / (rate × seconds)), with the rate held at least 1. At 48 kHz
        // AGGRO has a 480-sample time constant, giving exp(-1/480) ≈ 0.99792. OFF uses the same
        // 150 ms as SAFE. A rate of 0 becomes 1, giving exp(-1/0.15).
        const float expected = std::exp (-1.0f / (std::max (1.0f, c.sampleRate) * c.seconds));
        EXPECT_FLOAT_EQ (limiterReleaseCoefficient (c.mode, c.sampleRate), expected) << c.name;
    }
    // After one time constant the gain has recovered to 1 - 1/e of the way.
    const float aggro = limiterReleaseCoefficient (2, 48000.0f);
    // 480 samples are 10 ms at 48 kHz, so 480 steps of the coefficient decay by exactly e.
    EXPECT_NEAR (std::pow (aggro, 480.0f), std::exp (-1.0f), 1.0e-4f);
}

TEST (DelayTypeShaping, EqualPowerPairKeepsPower)
{
    // The sum of squares is 1 even for -1 and 3, outside 0..1. At 0 the pair is (1, 0), all dry,
    // and at 1 the dry gain is 0.
    for (float v : { -1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 3.0f })
    {
        const auto [dry, wet] = equalPowerPair (v);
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
    // Fractional bits round half to even and are then held at 4 or more: 3.4 → 3 → 4 and 2.5 → 2 →
    // 4, so 0.3 × 16 = 4.8 rounds to 5/16. Likewise 6.5 → 6 and 7.5 → 8. A word of 24 bits, or
    // 23.5, which rounds to 24, or NaN leaves the value as it is. A value exactly half a step from
    // two levels goes away from zero: 1.5/16 × 16 = 1.5 → 2/16.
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

// The word-length reduction, the saturator's clamp and the followers' selects are written without
// library calls or branches; they must give exactly what the library forms give, for every kind of
// input: whole numbers, halves either side of them, signed zeros, tiny and huge values, NaN.
TEST (DelayTypeShaping, BranchFreeFormsMatchTheLibraryExactly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The fixed values cover signed zeros and halves. 0.49999997 is the float just below one half.
    // 8388607.5 is the last float with a fractional half, and from 8388608 (2^23) every float is
    // whole. 1.0e-40 is subnormal, and 3.00001 sits just past the clamp limit.
    std::vector<float> values = { 0.0f,  -0.0f,       0.5f,       -0.5f,      1.5f,     -1.5f,    2.5f,
                                  -2.5f, 0.49999997f, 8388607.5f, 8388608.0f, 1.0e30f,  -1.0e30f, 1.0e-40f,
                                  inf,   -inf,        3.0f,       -3.0f,      3.00001f, nan };
    // A fixed seed keeps the random values, and any failure they expose, the same from run to run.
    juce::Random random (17);
    for (int i = 0; i < 200000; ++i)
    {
        // nextInt (40) - 10 spans -10..29, so the magnitudes range from 2^-10 to just under 2^29.
        const float scale = std::pow (2.0f, static_cast<float> (random.nextInt (40) - 10));
        values.push_back ((random.nextFloat() * 2.0f - 1.0f) * scale);
        // These are the whole numbers and halves from -500 to 499.5.
        values.push_back (static_cast<float> (random.nextInt (2000) - 1000) * 0.5f); // whole numbers and halves
    }

    // Plain == counts -0 and +0 as equal and NaN as unequal. Here two NaNs match, and zeros match
    // only with the same sign bit.
    const auto same = [] (float a, float b)
    { return (std::isnan (a) && std::isnan (b)) || (a == b && std::signbit (a) == std::signbit (b)); };
    for (const float v : values)
    {
        ASSERT_TRUE (same (roundHalfAway (v), std::round (v))) << v;
        // In the default rounding mode std::nearbyint sends halves to the even neighbour, so 2.5
        // gives 2 and -1.5 gives -2.
        ASSERT_TRUE (same (vyrShaping::roundHalfEven (v), std::nearbyint (v))) << v;
        ASSERT_TRUE (same (vyrShaping::clampSelect (v, -3.0f, 3.0f), std::clamp (v, -3.0f, 3.0f))) << v;
        // For NaN the comparison v > 0.25 is false, so both forms pick -v.
        ASSERT_TRUE (same (vyrShaping::selectWithoutBranch (v > 0.25f, v, -v), v > 0.25f ? v : -v)) << v;
        for (const float bits : { 4.0f, 7.0f, 12.5f, 13.0f, 18.0f, 23.0f, 23.49f })
        {
            // This rebuilds the quantiser's word length: 12.5 rounds to 12 and 23.49 to 23, so n
            // stays within 4..23 here and 1 << n fits an int.
            const int n = static_cast<int> (std::clamp (std::nearbyint (bits), 4.0f, 24.0f));
            const float steps = static_cast<float> (1 << n);
            ASSERT_TRUE (same (quantiseToBits (v, bits), std::round (steps * v) / steps)) << v << " at " << bits;
        }
    }
}
