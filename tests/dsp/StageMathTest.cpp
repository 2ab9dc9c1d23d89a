#include "dsp/StageMath.h"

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
        const float phase = (float)i / 1000000.0f;
        const double exact = std::sin (2.0 * 3.14159265358979323846 * (double)phase);
        worst = std::max (worst, std::abs ((double)sinCycles (phase) - exact));
    }
    EXPECT_LT (worst, 3.0e-7);

    struct Case
    {
        float phase;
        float expected;
    };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.25f, 1.0f }, { 0.5f, 0.0f }, { 0.75f, -1.0f }, { 0.125f, 0.70710678f } };
    for (const auto& c : cases)
        EXPECT_NEAR (sinCycles (c.phase), c.expected, 2.0e-7f) << c.phase;
}

TEST (StageMath, TanhMatchesEverywhere)
{
    double worst = 0.0;
    for (int i = -2000000; i <= 2000000; ++i)
    {
        const float x = (float)i * 1.0e-5f;
        worst = std::max (worst, std::abs ((double)tanhApprox (x) - std::tanh ((double)x)));
    }
    EXPECT_LT (worst, 2.0e-7);

    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float x;
        float expected;
    };
    const Case cases[] = {
        { "zero", 0.0f, 0.0f },         { "tiny", 1.0e-20f, 1.0e-20f }, { "large", 50.0f, 1.0f },
        { "-large", -50.0f, -1.0f },    { "+inf", inf, 1.0f },          { "-inf", -inf, -1.0f },
        { "max float", 3.4e38f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tanhApprox (c.x), c.expected) << c.name;
    EXPECT_TRUE (std::isnan (tanhApprox (std::numeric_limits<float>::quiet_NaN())));
}

// The drift oscillators' sine of a phase in radians, over the phases they keep (0..2 pi).
TEST (StageMath, SineOfRadiansMatchesOverTheCycle)
{
    double worst = 0.0;
    for (int i = 0; i <= 2000000; ++i)
    {
        const float x = 6.28318530717958647692f * (float)i / 2000000.0f;
        worst = std::max (worst, std::abs ((double)sinRadians (x) - std::sin ((double)x)));
    }
    EXPECT_LT (worst, 2.5e-7);
    EXPECT_EQ (sinRadians (0.0f), 0.0f);
    EXPECT_NEAR (sinRadians (1.57079632679f), 1.0f, 2e-7f);
    EXPECT_NEAR (sinRadians (4.71238898038f), -1.0f, 2e-7f);
}
