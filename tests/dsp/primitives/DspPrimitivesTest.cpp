/*
 * Checks the scalar DSP helpers, the drift LFO and the seqlock snapshot. The helpers are the
 * curves, shapers, quantiser, one-pole filter, decibel conversion, NaN guard, eight-point Hadamard
 * transform and rate-compensation table. Most tests list named cases, each a lambda paired with an
 * expected value and a tolerance, and run them through one loop. One test requires the tanh
 * drive's single-value, whole-array, four-lane and, on AVX2 processors, eight-lane forms to equal
 * a reference bit for bit. Others feed NaN, infinities and huge values and require every result,
 * and any state kept, to stay finite.
 */
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "fixtures/reference/TanhDriveReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// compute runs only inside the checking loop, so a lambda holding state by reference changes it
// each time it is called. A tolerance of 0 makes EXPECT_NEAR an exact comparison.
struct ScalarCase
{
    const char* name;
    std::function<float()> compute;
    float expected;
    float tolerance;
};

} // namespace

TEST (DspPrimitives, CurvesAndShapersMatchTheirDefinitions)
{
    // smoothstep(0.25) = 0.25² × (3 − 2 × 0.25) = 0.15625, and NaN and +inf both give 0, while 2
    // gives 1. The 3-4-0 vector has length 5, giving a scale of 0.2, and a vector shorter than 1
    // keeps a scale of 1. quantise(0.3, 4) works with 6 bits, so 31 steps give round(9.3) / 31 =
    // 9/31. At 40 bits it is held at 24, so 0.5 × 8388607 = 4194303.5 rounds away to 4194304. A
    // drive of 4 with amount 3 gives the same value as 1 and 1. 20 dB above a floor of −100 gives
    // 10.
    const ScalarCase cases[] = {
        { "smoothstep NaN", [] { return smoothstep (kNaN); }, 0.0f, 0.0f },
        { "smoothstep +inf", [] { return smoothstep (kInf); }, 0.0f, 0.0f },
        { "smoothstep 2", [] { return smoothstep (2.0f); }, 1.0f, 0.0f },
        { "smoothstep -1", [] { return smoothstep (-1.0f); }, 0.0f, 0.0f },
        { "smoothstep 0.5", [] { return smoothstep (0.5f); }, 0.5f, 1e-7f },
        { "smoothstep 0.25", [] { return smoothstep (0.25f); }, 0.15625f, 1e-7f },
        { "cubicSoftClip drive 0 is identity", [] { return cubicSoftClip (1.7f, 0.0f); }, 1.7f, 0.0f },
        { "cubicSoftClip negative drive", [] { return cubicSoftClip (0.4f, -1.0f); }, 0.4f, 0.0f },
        { "cubicSoftClip drive 0.25 full clip", [] { return cubicSoftClip (0.5f, 0.25f); }, 0.38997396f, 1e-6f },
        { "cubicSoftClip drive 0.1 blends 40 %", [] { return cubicSoftClip (0.5f, 0.1f); }, 0.47395833f, 1e-6f },
        { "cubicSoftClip saturated positive", [] { return cubicSoftClip (2.0f, 0.5f); }, 0.29629630f, 1e-6f },
        { "cubicSoftClip saturated negative", [] { return cubicSoftClip (-2.0f, 0.5f); }, -0.29629630f, 1e-6f },
        { "unitVectorScale long vector", [] { return unitVectorScale (1.0f, 1.0f, 1.0f); }, 0.57735027f, 1e-6f },
        { "unitVectorScale never scales up", [] { return unitVectorScale (0.5f, 0.5f, 0.0f); }, 1.0f, 0.0f },
        { "unitVectorScale 3-4-0", [] { return unitVectorScale (3.0f, 4.0f, 0.0f); }, 0.2f, 1e-7f },
        { "quantise 0.3 at 4 bits uses 6", [] { return quantise (0.3f, 4); }, 9.0f / 31.0f, 1e-7f },
        { "quantise 0.3 at 8 bits", [] { return quantise (0.3f, 8); }, 38.0f / 127.0f, 1e-7f },
        { "quantise above 24 bits uses 24", [] { return quantise (0.5f, 40); }, 4194304.0f / 8388607.0f, 1e-7f },
        { "quantise clamps to 1", [] { return quantise (3.0f, 8); }, 1.0f, 0.0f },
        { "quantise clamps to -1", [] { return quantise (-3.0f, 8); }, -1.0f, 0.0f },
        { "tanhDrive no drive passes", [] { return tanhDrive (0.7f, 0.0f, 1.0f); }, 0.7f, 0.0f },
        { "tanhDrive tiny drive passes", [] { return tanhDrive (0.7f, 1e-7f, 1.0f); }, 0.7f, 0.0f },
        { "tanhDrive full", [] { return tanhDrive (0.5f, 1.0f, 1.0f); }, 0.16584246f, 1e-6f },
        { "tanhDrive k clamped to 1", [] { return tanhDrive (0.5f, 4.0f, 3.0f); }, 0.16584246f, 1e-6f },
        { "depthCurve 0", [] { return depthCurve (0.0f); }, 0.0f, 0.0f },
        { "depthCurve 25", [] { return depthCurve (25.0f); }, 0.5f, 1e-7f },
        { "depthCurve 50", [] { return depthCurve (50.0f); }, 1.0f, 1e-7f },
        { "depthCurve 100", [] { return depthCurve (100.0f); }, 2.25f, 1e-6f },
        { "depthCurve above 100", [] { return depthCurve (180.0f); }, 2.25f, 1e-6f },
        { "depthCurve negative", [] { return depthCurve (-10.0f); }, 0.0f, 0.0f },
        { "decibels at floor", [] { return decibelsToGainAboveFloor (-100.0f, -100.0f); }, 0.0f, 0.0f },
        { "decibels below floor", [] { return decibelsToGainAboveFloor (-120.0f, -100.0f); }, 0.0f, 0.0f },
        { "decibels 0", [] { return decibelsToGainAboveFloor (0.0f, -100.0f); }, 1.0f, 1e-7f },
        { "decibels +20", [] { return decibelsToGainAboveFloor (20.0f, -100.0f); }, 10.0f, 1e-5f },
        { "decibels -6.0206", [] { return decibelsToGainAboveFloor (-6.0206f, -100.0f); }, 0.5f, 1e-5f },
        { "nanGuard keeps finite", [] { return static_cast<float> (nanGuard (0.25, 3.0)); }, 0.25f, 0.0f },
        { "nanGuard NaN", [] { return static_cast<float> (nanGuard (std::nan (""), 3.0)); }, 3.0f, 0.0f },
        { "nanGuard inf", [] { return static_cast<float> (nanGuard (HUGE_VAL, -2.0)); }, -2.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.compute(), c.expected, c.tolerance) << c.name;
}

// roundHalfAway is std::round: halves away from zero, the sign of zero kept, whole floats as
// they are.
TEST (DspPrimitives, RoundHalfAwayIsStdRound)
{
    // 0.49999997 must go to 0, not 1. 8388607.5 is the largest float with a half, and 16777217
    // converts to the whole float 16777216. 1.4e-45 is the smallest subnormal and must round to a
    // zero of the same sign.
    const float cases[] = { 0.0f,  -0.0f,       0.3f,         -0.3f,      0.5f,        -0.5f,      1.5f,
                            -2.5f, 0.49999997f, -0.49999997f, 8388607.5f, -8388607.5f, 8388608.0f, 16777217.0f,
                            1e30f, -1e30f,      kInf,         -kInf,      1.4e-45f,    -1.4e-45f };
    for (const float v : cases)
    {
        const float expected = std::round (v);
        EXPECT_EQ (roundHalfAway (v), expected) << v;
        // EXPECT_EQ counts -0 equal to +0, so the sign bit is compared on its own.
        EXPECT_EQ (std::signbit (roundHalfAway (v)), std::signbit (expected)) << v;
    }
    EXPECT_TRUE (std::isnan (roundHalfAway (kNaN)));

    // Every quarter-step and many values in between, over the range the word-length steps use.
    bool same = true;
    // The loop ends at the first mismatch, so same holds the whole result. For i = 2, v = 0.5 +
    // 0.002; for i = 7, v = 1.75 exactly. Since % keeps the sign of i, negative i gets a negative
    // offset. The values times 4099 reach about ±2e9.
    for (int i = -2000000; i <= 2000000 && same; ++i)
    {
        const float v = static_cast<float> (i) * 0.25f + static_cast<float> (i % 7) * 1e-3f;
        same = roundHalfAway (v) == std::round (v) && roundHalfAway (v * 4099.0f) == std::round (v * 4099.0f);
    }
    EXPECT_TRUE (same);
}

#if VYR_HAS_FLOAT8
namespace
{
// This loads eight floats, shapes them as one eight-lane vector and stores them back in place. It
// is called only after processorHasAvx2 returns true.
VYR_AVX2_FLATTEN void tanhDriveEightLanes (float (&x)[8], float drive, float amount)
{
    tanhDriveLanes (Float8::load (x), drive, amount).store (x);
}
} // namespace
#endif

// tanhDrive, tanhDriveAll, and tanhDriveLanes four and eight to a vector, give every value exactly
// what the plain reference gives it, small or large, finite or not.
TEST (DspPrimitives, TanhDriveAllMatchesTanhDrive)
{
    struct Case
    {
        const char* name;
        float scale; // of the values
        float drive;
        float amount;
    };
    // Only the scale 3 case, through the check below, also puts NaN and infinity among the values.
    const Case cases[] = {
        { "small values, product drive", 0.05f, 0.06f, 1.0f },
        { "large values", 3.0f, 0.06f, 1.0f },
        { "full drive", 1.0f, 1.0f, 4.0f },
        { "drive bypassed", 1.0f, 1e-7f, 1.0f },
        { "NaN drive", 1.0f, kNaN, 1.0f },
    };
    for (const auto& c : cases)
    {
        // -0.0 is included so the sign of a zero result is compared too.
        float x[8] = { 0.1f, -0.7f, 0.02f, 1.3f, -0.0f, 0.9f, -2.0f, 0.3f };
        for (auto& v : x)
            v *= c.scale;
        if (c.scale > 2.0f)
        {
            x[2] = kNaN;
            x[5] = kInf;
        }
        // EXPECT_EQ fails on NaN, so for the NaN and infinite values every form must give the same
        // number that is not NaN.
        float expected[8], oneByOne[8];
        for (int i = 0; i < 8; ++i)
        {
            expected[i] = tanhDriveReference (x[i], c.drive, c.amount);
            oneByOne[i] = tanhDrive (x[i], c.drive, c.amount);
        }
        // Row 0 goes through two four-lane calls and row 1 through one eight-lane call. alignas
        // (16) keeps each four-float start, at byte offsets 0, 16 and 32, on a 16-byte boundary.
        alignas (16) float lanes[2][8];
        std::copy (std::begin (x), std::end (x), lanes[0]);
        std::copy (std::begin (x), std::end (x), lanes[1]);
        tanhDriveAll (x, c.drive, c.amount);
        for (int i = 0; i < 8; i += 4)
            tanhDriveLanes (Float4::load (lanes[0] + i), c.drive, c.amount).store (lanes[0] + i);
#if VYR_HAS_FLOAT8
        // Without the eight-lane form, row 1 takes the four-lane results, so the eight-lane check
        // repeats the four-lane one.
        if (processorHasAvx2())
            tanhDriveEightLanes (lanes[1], c.drive, c.amount);
        else
#endif
            std::copy (std::begin (lanes[0]), std::end (lanes[0]), lanes[1]);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (oneByOne[i], expected[i]) << c.name << ", value " << i << ", one value";
            EXPECT_EQ (x[i], expected[i]) << c.name << ", value " << i;
            EXPECT_EQ (lanes[0][i], expected[i]) << c.name << ", value " << i << ", four lanes";
            EXPECT_EQ (lanes[1][i], expected[i]) << c.name << ", value " << i << ", eight lanes";
        }
    }
}

TEST (DspPrimitives, FreeFunctionsGiveFiniteResultsForBadInput)
{
    const float bad[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, std::numeric_limits<float>::max() };
    for (const float v : bad)
    {
        // One state is shared by both onePole cases and is reset for each bad value. It is checked
        // after every case, so any bad input left in it is caught.
        float state = 0.0f;
        const ScalarCase cases[] = {
            { "cubicSoftClip x", [v] { return cubicSoftClip (v, 0.3f); }, 0, 0 },
            { "cubicSoftClip drive", [v] { return cubicSoftClip (0.5f, v); }, 0, 0 },
            { "cubicSoftClip no drive", [v] { return cubicSoftClip (v, 0.0f); }, 0, 0 },
            { "smoothstep", [v] { return smoothstep (v); }, 0, 0 },
            { "unitVectorScale", [v] { return unitVectorScale (v, 1.0f, 1.0f); }, 0, 0 },
            { "onePole x", [v, &state] { return onePole (state, v, 0.5f); }, 0, 0 },
            { "onePole pole", [v, &state] { return onePole (state, 0.5f, v); }, 0, 0 },
            { "quantise", [v] { return quantise (v, 12); }, 0, 0 },
            { "tanhDrive x", [v] { return tanhDrive (v, 0.5f, 1.0f); }, 0, 0 },
            { "tanhDrive x no drive", [v] { return tanhDrive (v, 0.0f, 1.0f); }, 0, 0 },
            { "tanhDrive drive", [v] { return tanhDrive (0.5f, v, 1.0f); }, 0, 0 },
            { "depthCurve", [v] { return depthCurve (v); }, 0, 0 },
            { "decibelsToGainAboveFloor", [v] { return decibelsToGainAboveFloor (v, -100.0f); }, 0, 0 },
            { "interpolateRateCompensation", [v] { return interpolateRateCompensation (6, 1, v); }, 0, 0 },
        };
        for (const auto& c : cases)
        {
            EXPECT_TRUE (std::isfinite (c.compute())) << c.name << " with " << v;
            EXPECT_TRUE (std::isfinite (state)) << c.name << " state with " << v;
        }
    }
}

TEST (DspPrimitives, OnePoleFiltersAndRecoversFromBadInput)
{
    float state = 0.0f;
    // Each step computes state = (1 − pole) × x + pole × state. 0.25 × 1 gives 0.25, then 0.25 +
    // 0.75 × 0.25 gives 0.4375.
    EXPECT_FLOAT_EQ (onePole (state, 1.0f, 0.75f), 0.25f);
    EXPECT_FLOAT_EQ (state, 0.25f);
    EXPECT_FLOAT_EQ (onePole (state, 1.0f, 0.75f), 0.4375f);

    // A NaN input gives 0 and resets the state to 0, so the next step again gives 0.25, as from a
    // fresh start.
    EXPECT_EQ (onePole (state, kNaN, 0.75f), 0.0f);
    EXPECT_EQ (state, 0.0f) << "a non-finite result must not stay in the state";
    EXPECT_FLOAT_EQ (onePole (state, 1.0f, 0.75f), 0.25f);
}

TEST (DspPrimitives, Hadamard8IsTheOrthonormalSylvesterTransform)
{
    // s is 1/√8, and element i of the transform of unit vector k has the sign (−1)^(number of set
    // bits in i & k). For e7 this gives +, −, −, +, −, +, +, −.
    constexpr float s = 0.35355338f;
    struct Case
    {
        const char* name;
        int hotIndex;
        float expected[8];
    };
    const Case cases[] = {
        { "e0", 0, { s, s, s, s, s, s, s, s } },     { "e1", 1, { s, -s, s, -s, s, -s, s, -s } },
        { "e2", 2, { s, s, -s, -s, s, s, -s, -s } }, { "e4", 4, { s, s, s, s, -s, -s, -s, -s } },
        { "e7", 7, { s, -s, -s, s, -s, s, s, -s } },
    };
    for (const auto& c : cases)
    {
        float v[8] = {};
        v[c.hotIndex] = 1.0f;
        hadamard8 (v);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ (v[i], c.expected[i]) << c.name << " element " << i;
    }

    float v[8] = { 0.3f, -1.2f, 0.7f, 2.0f, -0.1f, 0.0f, 0.9f, -0.4f };
    const float original[8] = { 0.3f, -1.2f, 0.7f, 2.0f, -0.1f, 0.0f, 0.9f, -0.4f };
    // The orthonormal Sylvester matrix is its own inverse, so a second pass restores the input
    // within rounding.
    hadamard8 (v);
    hadamard8 (v);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (v[i], original[i], 1e-5f) << "applying it twice restores element " << i;
}

TEST (DspPrimitives, RateCompensationInterpolatesAndHolds)
{
    // Between table rates the value is interpolated linearly: 46050 is halfway between 44100 and
    // 48000, giving (1.203809 + 1.206591) / 2 = 1.2052. Below 44100 and above 192000 the end
    // values hold. A model with no row gives 1.
    const ScalarCase cases[] = {
        { "model 6 at 44100", [] { return interpolateRateCompensation (6, 0, 44100.0); }, 1.203809f, 1e-6f },
        { "model 6 halfway to 48000", [] { return interpolateRateCompensation (6, 0, 46050.0); }, 1.2052f, 1e-6f },
        { "model 6 at 48000", [] { return interpolateRateCompensation (6, 2, 48000.0); }, 1.206591f, 1e-6f },
        { "model 6 held below 44100", [] { return interpolateRateCompensation (6, 0, 22050.0); }, 1.203809f, 1e-6f },
        { "model 6 held above 192000", [] { return interpolateRateCompensation (6, 0, 384000.0); }, 1.214816f, 1e-6f },
        { "model 18 at 96000", [] { return interpolateRateCompensation (18, 1, 96000.0); }, 1.200222f, 1e-6f },
        { "model 34 at 88200", [] { return interpolateRateCompensation (34, 0, 88200.0); }, 1.422116f, 1e-6f },
        { "model 35 at 176400", [] { return interpolateRateCompensation (35, 0, 176400.0); }, 1.824908f, 1e-6f },
        { "model 35 at 192000", [] { return interpolateRateCompensation (35, 0, 192000.0); }, 1.827231f, 1e-6f },
        { "model 35 between 96000 and 176400", [] { return interpolateRateCompensation (35, 0, 136200.0); },
          (1.821101f + 1.824908f) / 2.0f, 1e-6f },
        { "column outside 0..2", [] { return interpolateRateCompensation (18, 7, 44100.0); }, 1.190755f, 1e-6f },
        { "model without a row", [] { return interpolateRateCompensation (7, 0, 48000.0); }, 1.0f, 0.0f },
        { "negative model", [] { return interpolateRateCompensation (-1, 0, 48000.0); }, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.compute(), c.expected, c.tolerance) << c.name;
}

TEST (DspPrimitives, DriftLfoRatesAndRandomWalk)
{
    constexpr double fs = 48000.0;
    constexpr float twoPi = 6.2831853f;
    struct Case
    {
        const char* name;
        float rateHz;
        float expectedStepA; // radians per sample of phase A (rate factor A = 1)
    };
    const Case cases[] = {
        { "1 Hz", 1.0f, twoPi / 48000.0f },
        { "20 Hz", 20.0f, 20.0f * twoPi / 48000.0f },
        { "50 Hz runs at 20 Hz", 50.0f, 20.0f * twoPi / 48000.0f },
        { "negative rate stands still", -3.0f, 0.0f },
        { "NaN rate stands still", kNaN, 0.0f },
    };
    // One step moves phase A by 2π × rate / fs, with the rate held at 20 Hz at most, and negative
    // or NaN rates give 0. Phase B moves 0.37 of that.
    for (const auto& c : cases)
    {
        DriftLfo lfo;
        lfo.next (c.rateHz, fs);
        EXPECT_NEAR (lfo.phaseA, c.expectedStepA, 1e-7f) << c.name;
        EXPECT_NEAR (lfo.phaseB, c.expectedStepA * 0.37f, 1e-7f) << c.name;
    }

    DriftLfo lfo;
    lfo.next (1.0f, fs);
    // The target smoother has a 0.45 s time constant, 21600 samples at 48 kHz. The first redraw is
    // between 0.35 and 1.45 s away, and its target lies in −1..1.
    EXPECT_FLOAT_EQ (lfo.smoothCoef, static_cast<float> (1.0 - std::exp (-1.0 / (0.45 * fs))));
    EXPECT_EQ (lfo.cachedSampleRate, fs);
    EXPECT_GE (lfo.randomCountdown, static_cast<int> (0.35 * fs));
    EXPECT_LE (lfo.randomCountdown, static_cast<int> (1.45 * fs));
    EXPECT_GE (lfo.randomTarget, -1.0f);
    EXPECT_LE (lfo.randomTarget, 1.0f);

    // Ten seconds at 20 Hz: phases stay in range and the output within the summed amplitudes.
    float largest = 0.0f;
    // 480000 samples are ten seconds at 48 kHz. Phase A stays within 0..2π, and the output must
    // exceed 0.7 at some point without passing 1.
    for (int i = 0; i < 480000; ++i)
    {
        largest = std::max (largest, std::fabs (lfo.next (20.0f, fs)));
        ASSERT_TRUE (lfo.phaseA >= 0.0f && lfo.phaseA <= twoPi) << i;
    }
    EXPECT_LE (largest, 1.0f);
    EXPECT_GT (largest, 0.7f);
}

TEST (DspPrimitives, DriftLfoNeverKeepsAZeroSeed)
{
    DriftLfo lfo;
    lfo.randomSeed = 0;
    // A countdown of 1 makes this very call draw a new target, so the zero seed is used and must
    // be replaced.
    lfo.randomCountdown = 1;
    lfo.next (1.0f, 48000.0);
    EXPECT_NE (lfo.randomSeed, 0u);

    // Redraw many targets: they must move, which a stuck zero seed would not do.
    float minTarget = 1.0f, maxTarget = -1.0f;
    for (int draw = 0; draw < 64; ++draw)
    {
        lfo.randomCountdown = 1;
        lfo.next (1.0f, 48000.0);
        minTarget = std::min (minTarget, lfo.randomTarget);
        maxTarget = std::max (maxTarget, lfo.randomTarget);
    }
    EXPECT_LT (minTarget, -0.5f);
    EXPECT_GT (maxTarget, 0.5f);
}

TEST (DspPrimitives, DriftLfoStaysFiniteWithBadInput)
{
    const double rates[] = { 0.0, -48000.0, std::nan (""), HUGE_VAL };
    // For a sample rate that is zero, negative, NaN or infinite, the step gives 0 and phase A
    // stays at 0.
    for (const double fs : rates)
    {
        DriftLfo lfo;
        EXPECT_EQ (lfo.next (1.0f, fs), 0.0f) << fs;
        EXPECT_EQ (lfo.phaseA, 0.0f) << fs;
    }

    DriftLfo lfo;
    // With a NaN and a huge rate factor and an infinite rate, 100 steps must still leave the
    // output and both phases finite.
    lfo.rateFactorA = kNaN;
    lfo.rateFactorB = 1e30f;
    for (int i = 0; i < 100; ++i)
    {
        const float y = lfo.next (kInf, 48000.0);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_TRUE (std::isfinite (lfo.phaseA) && std::isfinite (lfo.phaseB));
    }
}

TEST (DspPrimitives, SeqlockSnapshotPublishesWholeRecords)
{
    struct Record
    {
        float a;
        std::int32_t b;
        std::uint32_t flag;
    };
    // The sequence starts at 0, and each completed publish advances it by 2, ending even, with the
    // whole record in the payload.
    SeqlockSnapshot<Record> snapshot;
    EXPECT_EQ (snapshot.sequence.load(), 0);
    snapshot.publish ({ 1.5f, -7, 1u });
    EXPECT_EQ (snapshot.sequence.load(), 2) << "even after a completed copy";
    EXPECT_EQ (snapshot.payload.a, 1.5f);
    EXPECT_EQ (snapshot.payload.b, -7);
    EXPECT_EQ (snapshot.payload.flag, 1u);
    snapshot.publish ({ 2.0f, 3, 0u });
    EXPECT_EQ (snapshot.sequence.load(), 4);
    EXPECT_EQ (snapshot.payload.b, 3);
}
