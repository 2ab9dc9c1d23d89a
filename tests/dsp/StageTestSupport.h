#pragma once

// Signals and checks shared by the tests of the wet-path stages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace stagetest
{
// Uniform noise in -level..level, the same for the same seed.
inline std::vector<float> noise (int numSamples, unsigned seed, float level = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> out (static_cast<size_t> (numSamples));
    for (auto& x : out)
        x = dist (random);
    return out;
}

// Input pairs that must never come out of a stage as they went in.
struct BadSamplePair
{
    const char* name;
    float left;
    float right;
};
inline constexpr float inf = std::numeric_limits<float>::infinity();
inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr BadSamplePair badSamplePairs[] = {
    { "NaN left", nan, 0.1f },      { "NaN both", nan, nan },      { "+inf", inf, 0.2f },
    { "-inf and +inf", -inf, inf }, { "huge", 1.0e30f, -1.0e30f }, { "max float", 3.4e38f, -3.4e38f },
};

// A peak output level of a working stage: finite, audible and within `limit`.
inline void expectLiveAndBounded (float peak, float limit)
{
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_GT (peak, 1.0e-3f);
    EXPECT_LE (peak, limit);
}
} // namespace stagetest
