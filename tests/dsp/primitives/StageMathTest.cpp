/*
 * Tests whether the stage approximations `sinCycles`, `tanhApprox` and `sinRadians`, in scalar
 * form and in `Float4` form, match `std::sin` and `std::tanh` computed in double. Each test sweeps
 * a dense grid, keeps a running worst absolute error and compares it once with a bound, so a
 * failure reports the largest miss rather than the first one. The tests then pin a few exact or
 * edge values. `sinCycles` takes its phase in cycles, so the exact value is sin of 2π times the
 * phase.
 */
#include "dsp/simd/Float4.h"
#include "dsp/primitives/StageMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The stages' sine and tanh must stay as close to the exact functions as the float library
// functions do, over the whole range the stages feed them.
TEST (StageMath, SineMatchesOverTheCycle)
{
    double worst = 0.0;
    for (int i = 0; i < 1000000; ++i)
    {
        // The phase steps by 1e-6 over [0, 1), so 1.0 itself is never sampled. The exact value
        // uses this float phase, so rounding of the phase is not counted as error.
        const float phase = static_cast<float> (i) / 1000000.0f;
        const double exact = std::sin (2.0 * 3.14159265358979323846 * static_cast<double> (phase));
        worst = std::max (worst, std::abs (static_cast<double> (sinCycles (phase)) - exact));
    }
    EXPECT_LT (worst, 3.0e-7);

    struct Case
    {
        float phase;
        float expected;
    };
    // 0.125 of a cycle is 45 degrees, whose sine is the square root of one half, about 0.70710678.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.25f, 1.0f }, { 0.5f, 0.0f }, { 0.75f, -1.0f }, { 0.125f, 0.70710678f } };
    for (const auto& c : cases)
        EXPECT_NEAR (sinCycles (c.phase), c.expected, 2.0e-7f) << c.phase;
}

TEST (StageMath, TanhMatchesEverywhere)
{
    double worst = 0.0;
    for (int i = -2000000; i <= 2000000; ++i)
    {
        // With i from -2,000,000 to 2,000,000, x covers -20 to 20 in 4,000,001 points.
        const float x = static_cast<float> (i) * 1.0e-5f;
        worst = std::max (worst, std::abs (static_cast<double> (tanhApprox (x)) - std::tanh (static_cast<double> (x))));
    }
    EXPECT_LT (worst, 2.0e-7);

    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float x;
        float expected;
    };
    // These checks demand exact values, not a tolerance. Large, infinite and near-maximum inputs
    // must give exactly ±1, and a tiny input must come back unchanged.
    const Case cases[] = {
        { "zero", 0.0f, 0.0f },         { "tiny", 1.0e-20f, 1.0e-20f }, { "large", 50.0f, 1.0f },
        { "-large", -50.0f, -1.0f },    { "+inf", inf, 1.0f },          { "-inf", -inf, -1.0f },
        { "max float", 3.4e38f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tanhApprox (c.x), c.expected) << c.name;
    EXPECT_TRUE (std::isnan (tanhApprox (std::numeric_limits<float>::quiet_NaN())));
}

// The vector forms (four lanes here; eight lanes run the same arithmetic) must be as close to the
// exact functions as the scalar ones, over the ranges the stages use, and keep their edge values.
TEST (StageMath, VectorFormsMatchTheExactFunctions)
{
    double worstSine = 0.0;
    // i steps by 4 and each lane takes i + lane, so the four lanes cover the same million phases
    // as the scalar sweep.
    for (int i = 0; i < 1000000; i += 4)
    {
        alignas (16) float phases[4], out[4];
        for (int lane = 0; lane < 4; ++lane)
            phases[lane] = static_cast<float> (i + lane) / 1000000.0f;
        sinCycles (Float4::load (phases)).store (out);
        for (int lane = 0; lane < 4; ++lane)
        {
            const double exact = std::sin (2.0 * 3.14159265358979323846 * static_cast<double> (phases[lane]));
            worstSine = std::max (worstSine, std::abs (static_cast<double> (out[lane]) - exact));
        }
    }
    EXPECT_LT (worstSine, 3.0e-7);

    struct Range
    {
        const char* name;
        float from, to;
        double tolerance;
    };
    const Range ranges[] = { { "modulation range", -1.5f, 1.5f, 2.5e-7 }, { "everywhere", -20.0f, 20.0f, 4.0e-7 } };
    for (const auto& range : ranges)
    {
        double worst = 0.0;
        constexpr int steps = 400000;
        // For the modulation range, one step is 3 / 400000 = 7.5e-6. The last point is one step
        // short of `to`.
        for (int i = 0; i < steps; i += 4)
        {
            alignas (16) float x[4], out[4];
            for (int lane = 0; lane < 4; ++lane)
                x[lane] =
                    range.from + (range.to - range.from) * static_cast<float> (i + lane) / static_cast<float> (steps);
            tanhApprox (Float4::load (x)).store (out);
            for (int lane = 0; lane < 4; ++lane)
            {
                worst = std::max (
                    worst, std::abs (static_cast<double> (out[lane]) - std::tanh (static_cast<double> (x[lane]))));
                // tanh never exceeds 1 in magnitude, but the tolerance alone would let a lane
                // overshoot 1 by up to 2.5e-7, so the bound is checked lane by lane.
                ASSERT_LE (std::abs (out[lane]), 1.0f) << x[lane];
            }
        }
        EXPECT_LT (worst, range.tolerance) << range.name;
    }

    const float inf = std::numeric_limits<float>::infinity();
    alignas (16) float edges[4];
    // One edge input goes in each lane, so a single call covers all four. Unlike the scalar case,
    // infinities only need to land within 4e-7 of ±1.
    tanhApprox (Float4::of (1.0e-20f, inf, -inf, std::numeric_limits<float>::quiet_NaN())).store (edges);
    EXPECT_EQ (edges[0], 1.0e-20f);
    EXPECT_NEAR (edges[1], 1.0f, 4.0e-7f);
    EXPECT_NEAR (edges[2], -1.0f, 4.0e-7f);
    EXPECT_TRUE (std::isnan (edges[3]));
}

// The drift oscillators' sine of a phase in radians, over the phases they keep (0..2 pi).
TEST (StageMath, SineOfRadiansMatchesOverTheCycle)
{
    double worst = 0.0;
    for (int i = 0; i <= 2000000; ++i)
    {
        // i reaches 2,000,000, so the sweep includes the float value of 2π itself.
        const float x = 6.28318530717958647692f * static_cast<float> (i) / 2000000.0f;
        worst = std::max (worst, std::abs (static_cast<double> (sinRadians (x)) - std::sin (static_cast<double> (x))));
    }
    EXPECT_LT (worst, 2.5e-7);
    EXPECT_EQ (sinRadians (0.0f), 0.0f);
    EXPECT_NEAR (sinRadians (1.57079632679f), 1.0f, 2e-7f);
    EXPECT_NEAR (sinRadians (4.71238898038f), -1.0f, 2e-7f);
}
