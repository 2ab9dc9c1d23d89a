// The run forms of a delay line's write and four-point read give the bits of the one-sample
// forms and of the plain line (fixtures/reference/DelayLineReference.h): writes across the ring's end, while the line fills and of values that are not finite;
// reads at whole and fractional delays, at the limits of the line and beyond them, across the
// ring's end (from the line or from a copy of their samples), and the runs they must refuse.

#include "dsp/primitives/DelayLineRuns.h"

#include "fixtures/reference/DelayLineReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
float input (int n)
{
    if (n % 211 == 5)
        return std::numeric_limits<float>::quiet_NaN();
    if (n % 307 == 9)
        return n % 2 == 0 ? std::numeric_limits<float>::infinity() : 3.0e38f;
    const auto h = static_cast<std::uint32_t> (n) * 2654435761u;
    return static_cast<float> ((h >> 8) & 0xffffu) / 32768.0f - 1.0f;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Whether the ring holds the plain line's words: as many written, the next write at the same
// place, and every written sample the same number of samples back.
bool holdsTheWordsOf (const CircularDelayLine& line, const DelayLineReference& reference)
{
    if (line.filled != reference.filled() || line.writePosition != reference.writePosition())
        return false;
    for (int back = 1; back <= line.filled; ++back)
    {
        const int at = (line.writePosition - back + line.size()) % line.size();
        if (!sameBits (line.storage[static_cast<std::size_t> (at)], reference.sampleBack (back)))
            return false;
    }
    return true;
}
} // namespace

TEST (DelayLineRuns, WritesGiveTheLineOfSingleWrites)
{
    for (const int runLength : { 1, 3, 16, 37, 64 })
    {
        SCOPED_TRACE (runLength);
        CircularDelayLine single, runs;
        single.storage.assign (50, 0.0f);
        runs.storage.assign (50, 0.0f);
        DelayLineReference reference (50);
        std::vector<float> x (static_cast<std::size_t> (runLength));
        for (int start = 0; start < 400; start += runLength)
        {
            for (int i = 0; i < runLength; ++i)
            {
                x[static_cast<std::size_t> (i)] = input (start + i);
                single.write (input (start + i));
                reference.write (input (start + i));
            }
            vyrDelayRuns::writeRun (runs, x.data(), runLength);
            ASSERT_TRUE (holdsTheWordsOf (runs, reference)) << "after sample " << start;
            ASSERT_TRUE (holdsTheWordsOf (single, reference)) << "after sample " << start;
            ASSERT_EQ (runs.writePosition, single.writePosition) << "after sample " << start;
            ASSERT_EQ (runs.filled, single.filled) << "after sample " << start;
            ASSERT_EQ (runs.storage, single.storage) << "after sample " << start;
        }
    }
}

TEST (DelayLineRuns, CubicReadsGiveTheBitsOfSingleReads)
{
    struct Case
    {
        const char* name;
        float delay;
        int runLength;
        bool runsOnceFilled; // a run of this delay and length may be read at once
    };
    constexpr int kLineSize = 120;
    const Case cases[] = {
        { "whole delay", 40.0f, 16, true },
        { "fractional delay", 40.37f, 16, true },
        { "delay just longer than the run", 17.5f, 16, true },
        { "delay as long as the run", 16.9f, 16, false },
        { "shorter than the shortest read", 0.5f, 1, true },
        { "shortest read, as long as the run", 0.5f, 2, false },
        { "longest read", static_cast<float> (kLineSize - 4), 7, true },
        { "beyond the longest read", 1000.0f, 7, true },
        { "not finite", std::numeric_limits<float>::quiet_NaN(), 1, true },
        { "long run", 80.25f, 64, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CrossfadeDelayLine single;
        single.prepare (kLineSize - 8); // the line keeps 8 samples more than asked
        CircularDelayLine runs = single.line;
        ASSERT_EQ (single.line.size(), kLineSize);
        DelayLineReference reference (kLineSize);

        int runsRead = 0;
        std::vector<float> reads (static_cast<std::size_t> (c.runLength));
        std::vector<float> scratch (static_cast<std::size_t> (c.runLength + 3));
        for (int start = 0; start < 20 * kLineSize; start += c.runLength)
        {
            const bool read = vyrDelayRuns::readCubicRun (runs, c.delay, c.runLength, reads.data());
            runsRead += read ? 1 : 0;
            // With room for a copy, a run over the ring's end is read as well.
            float fraction = 0.0f;
            const float* p = vyrDelayRuns::cubicRunSamples (runs, c.delay, c.runLength, fraction, scratch.data());
            if (c.runsOnceFilled && start >= kLineSize)
            {
                ASSERT_NE (p, nullptr) << "run at sample " << start;
            }
            if (!c.runsOnceFilled)
            {
                ASSERT_EQ (p, nullptr) << "run at sample " << start;
            }
            for (int i = 0; i < c.runLength; ++i)
            {
                const float expected = reference.readCubic (c.delay);
                const float singleRead = single.readCubic (c.delay);
                ASSERT_TRUE (sameBits (expected, singleRead))
                    << "sample " << start + i << ": " << expected << " against the single read " << singleRead;
                if (read)
                {
                    ASSERT_TRUE (sameBits (expected, reads[static_cast<std::size_t> (i)]))
                        << "sample " << start + i << ": " << expected << " against "
                        << reads[static_cast<std::size_t> (i)];
                }
                if (p != nullptr)
                {
                    const float copied =
                        vyrDsp::finiteOrZero (catmullRom (p[i + 3], p[i + 2], p[i + 1], p[i], fraction));
                    ASSERT_TRUE (sameBits (expected, copied))
                        << "sample " << start + i << " from the copy: " << expected << " against " << copied;
                }
                single.line.write (input (start + i));
                runs.write (input (start + i));
                reference.write (input (start + i));
            }
        }
        if (c.runsOnceFilled)
            EXPECT_GT (runsRead, 10);
        else
            EXPECT_EQ (runsRead, 0);
    }
}
