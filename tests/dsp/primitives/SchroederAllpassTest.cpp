// A Schroeder allpass one sample at a time, run over a stretch of samples, or over groups of
// samples in four or eight vector lanes, gives the bits of the plain reference: rings from a single
// sample of delay to longer than the run, about as long as a group of lanes, runs shorter and
// longer than the ring, across the ring's end, and with input that is not finite.

#include "dsp/primitives/SchroederAllpass.h"
#include "fixtures/reference/SchroederAllpassReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
struct Case
{
    const char* name;
    double lengthMs;
    double sampleRate;
    float gain;
    int runLength;
};

constexpr Case kCases[] = {
    { "one sample of delay, runs of 1", 0.001, 48000.0, 0.5f, 1 },
    { "one sample of delay, runs of 16", 0.001, 48000.0, -0.5f, 16 },
    { "ring shorter than the run", 0.71, 22050.0, 0.5f, 64 },
    { "ring as long as the run", 0.725, 22050.0, -0.55f, 16 },
    { "ring longer than the run, odd runs", 2.39, 48000.0, 0.55f, 13 },
    { "long ring, runs of 3", 12.7, 192000.0, -0.55f, 3 },
    // Rings about as long as a group of lanes: a group across the end of a ring one place
    // longer than it gathers its reads, one no longer goes sample by sample.
    { "ring of five places", 0.0833, 48000.0, 0.5f, 64 },
    { "ring of eight places", 0.146, 48000.0, -0.5f, 64 },
    { "ring of nine places", 0.17, 48000.0, 0.55f, 64 },
    { "ring of ten places, odd runs", 0.19, 48000.0, -0.55f, 27 },
};

float input (int n)
{
    if (n % 997 == 11)
        return std::numeric_limits<float>::quiet_NaN();
    if (n % 1499 == 7)
        return n % 2 == 0 ? std::numeric_limits<float>::infinity() : -3.0e38f;
    const auto h = static_cast<std::uint32_t> (n) * 2654435761u;
    return static_cast<float> ((h >> 8) & 0xffffu) / 32768.0f - 1.0f;
}

// The words the allpass's next outputs read, the next one first.
std::vector<float> wordsAhead (const SchroederAllpass& allpass)
{
    const std::size_t size = allpass.storage.size();
    std::vector<float> words;
    for (std::size_t k = 1; k < size; ++k)
        words.push_back (allpass.storage[(static_cast<std::size_t> (allpass.index) + k) % size]);
    return words;
}

std::vector<float> wordsAhead (const SchroederAllpassReference& reference)
{
    return { reference.wordsAhead().begin(), reference.wordsAhead().end() };
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// `groups` groups of V::size samples of x through the allpass's lane form, in place.
template <class V> VYR_ALWAYS_INLINE inline void runLanes (SchroederAllpass& allpass, float* x, int groups)
{
    allpass.processLanes<V> (x, groups);
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void runEightLanes (SchroederAllpass& allpass, float* x, int groups)
{
    runLanes<Float8> (allpass, x, groups);
}
#endif
} // namespace

TEST (SchroederAllpass, SamplesAndRunsGiveTheBitsOfThePlainReference)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        SchroederAllpassReference reference;
        SchroederAllpass single, runs;
        reference.prepare (c.lengthMs, c.sampleRate, c.gain);
        single.prepare (c.lengthMs, c.sampleRate, c.gain);
        runs.prepare (c.lengthMs, c.sampleRate, c.gain);
        std::vector<float> x (static_cast<std::size_t> (c.runLength));
        for (int start = 0; start < 6000; start += c.runLength)
        {
            for (int i = 0; i < c.runLength; ++i)
                x[static_cast<std::size_t> (i)] = input (start + i);
            runs.processRun (x.data(), c.runLength);
            for (int i = 0; i < c.runLength; ++i)
            {
                const float expected = reference.process (input (start + i));
                ASSERT_TRUE (sameBits (single.process (input (start + i)), expected))
                    << "one sample, sample " << start + i;
                ASSERT_TRUE (sameBits (x[static_cast<std::size_t> (i)], expected)) << "runs, sample " << start + i;
            }
        }
        EXPECT_EQ (wordsAhead (single), wordsAhead (reference));
        EXPECT_EQ (wordsAhead (runs), wordsAhead (reference));
        EXPECT_EQ (runs.index, single.index);
        EXPECT_EQ (runs.storage, single.storage);
    }
}

TEST (SchroederAllpass, LanesGiveTheBitsOfThePlainReference)
{
    for (const int lanes : { 4, 8 })
    {
#if VYR_HAS_FLOAT8
        if (lanes == 8 && !processorHasAvx2())
            continue;
#else
        if (lanes == 8)
            continue;
#endif
        for (const auto& c : kCases)
        {
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (lanes);
            SchroederAllpassReference reference;
            SchroederAllpass single, grouped;
            reference.prepare (c.lengthMs, c.sampleRate, c.gain);
            single.prepare (c.lengthMs, c.sampleRate, c.gain);
            grouped.prepare (c.lengthMs, c.sampleRate, c.gain);
            const int groups = std::max (1, std::min (c.runLength / lanes, 16));
            const int length = groups * lanes;
            std::vector<float> x (static_cast<std::size_t> (length));
            for (int start = 0; start < 6000; start += length)
            {
                for (int i = 0; i < length; ++i)
                    x[static_cast<std::size_t> (i)] = input (start + i);
#if VYR_HAS_FLOAT8
                if (lanes == 8)
                    runEightLanes (grouped, x.data(), groups);
                else
#endif
                    runLanes<Float4> (grouped, x.data(), groups);
                for (int i = 0; i < length; ++i)
                {
                    single.process (input (start + i));
                    ASSERT_TRUE (sameBits (x[static_cast<std::size_t> (i)], reference.process (input (start + i))))
                        << "sample " << start + i;
                }
            }
            EXPECT_EQ (wordsAhead (grouped), wordsAhead (reference));
            // The lanes leave the ring as the one-sample form leaves it, cell for cell.
            EXPECT_EQ (grouped.index, single.index);
            EXPECT_EQ (grouped.storage, single.storage);
        }
    }
}
