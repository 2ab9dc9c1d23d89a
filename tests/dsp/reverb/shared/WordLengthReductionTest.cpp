#include "dsp/reverb/shared/WordLengthReduction.h"

#include "fixtures/reference/WordLengthReductionReference.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Edge values, then a sweep through the unreduced, fading and rounded ranges of every word length,
// padded to whole groups of eight.
std::vector<float> wordLengthCases()
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> values = { 0.0f,
                                  -0.0f,
                                  0.5f / 16383.0f, // exact halves of a step at 15 bits
                                  -2.5f / 16383.0f,
                                  0.5f / 8388607.0f, // ... at 24 bits
                                  8.0f / 16384.0f,   // the fade's ends at 15 bits
                                  -64.0f / 16384.0f,
                                  1.0f,
                                  -1.0f,
                                  1.5f,
                                  -1e30f,
                                  FLT_MAX,
                                  -FLT_MAX,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  FLT_MIN,
                                  kInf,
                                  -kInf,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN(),
                                  8388608.0f,
                                  -0.49999997f,
                                  0.99999994f };
    for (float w = 1e-8f; w < 2.0f; w *= 1.0173f)
    {
        values.push_back (w);
        values.push_back (-w * 1.37f);
    }
    while (values.size() % 8 != 0)
        values.push_back (0.25f);
    return values;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

std::string written (float x)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", static_cast<double> (x));
    return text;
}

#if VYR_HAS_FLOAT8
VYR_AVX2 void reduceEightLanes (const float* values, int bits, float* lanes)
{
    reduceToWordLength (Float8::load (values), bits).store (lanes);
}

VYR_AVX2 void quantiseEightLanes (const float* values, int bits, float* lanes)
{
    vyrWordLength::quantiseLanes (Float8::load (values), bits).store (lanes);
}
#endif
} // namespace

// The reduction of one value, of four lanes and of eight lanes (and the rounding they share, in
// its one-value and lane forms) give every value exactly the plain reduction's bits, the sign of
// zero included: edge values and a sweep at every word length, and at bit counts outside 6..24,
// which count as the nearest end.
TEST (WordLengthReduction, EveryFormMatchesThePlainReduction)
{
    const std::vector<float> values = wordLengthCases();
    std::vector<int> bitCounts = { -3, 2, 5, 25, 31 };
    for (int bits = 6; bits <= 24; ++bits)
        bitCounts.push_back (bits);

    for (const int bits : bitCounts)
    {
        const auto expectTheReference = [&] (const char* form, bool rounding, const std::vector<float>& got)
        {
            std::string differing;
            for (std::size_t i = 0; i < values.size() && differing.size() < 200; ++i)
            {
                const float expected = rounding ? wordLengthReference::quantise (values[i], bits)
                                                : reduceToWordLengthReference (values[i], bits);
                if (!sameBits (got[i], expected))
                    differing +=
                        written (values[i]) + " gives " + written (got[i]) + " for " + written (expected) + "; ";
            }
            EXPECT_EQ (differing, "") << form << ", " << bits << " bits";
        };
        std::vector<float> got (values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            got[i] = reduceToWordLength (values[i], bits);
        expectTheReference ("one value", false, got);
        for (std::size_t i = 0; i < values.size(); i += 4)
            reduceToWordLength (Float4::load (values.data() + i), bits).storeUnaligned (got.data() + i);
        expectTheReference ("four lanes", false, got);
        for (std::size_t i = 0; i < values.size(); ++i)
            got[i] = quantise (values[i], bits);
        expectTheReference ("rounding, one value", true, got);
#if VYR_FLOAT4_SSE2
        for (std::size_t i = 0; i < values.size(); i += 4)
            vyrWordLength::quantiseLanes (Float4::load (values.data() + i), bits).storeUnaligned (got.data() + i);
        expectTheReference ("rounding, four lanes", true, got);
#endif
#if VYR_HAS_FLOAT8
        if (!processorHasAvx2())
            continue;
        for (std::size_t i = 0; i < values.size(); i += 8)
            reduceEightLanes (values.data() + i, bits, got.data() + i);
        expectTheReference ("eight lanes", false, got);
        for (std::size_t i = 0; i < values.size(); i += 8)
            quantiseEightLanes (values.data() + i, bits, got.data() + i);
        expectTheReference ("rounding, eight lanes", true, got);
#endif
    }
}
