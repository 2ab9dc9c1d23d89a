#include "dsp/simd/Float8.h"
#include "dsp/primitives/LagrangeLineBank.h"
#include "fixtures/reference/LagrangeLineReference.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The past-step writes one cell at a time in the bank's own cells, beside writePastStepsWide: the
// writes of the last numSteps steps, made after those steps ended, to the numLanes lines at
// laneOffsets (lane i's in ring laneRings[i], all in ring 0 without laneRings), rows[k * rowStride
// + lane] being lane's sample of the step k + 1 steps back; each write to a ring's first cells
// also goes to its guard cell.
struct LagrangeLineBankProbe
{
    static void writePastSteps (LagrangeLineBank& bank, const std::int32_t* laneOffsets, int numLanes,
                                const float* rows, int rowStride, int numSteps, const std::int32_t* laneRings)
    {
        for (int k = 0; k < numSteps; ++k)
            for (int lane = 0; lane < numLanes; ++lane)
            {
                const int ring = laneRings != nullptr ? laneRings[lane] : 0;
                const int cell = bank.wrap (bank.positions[ring] + 1 + k, ring);
                float* line = bank.cells.data() + laneOffsets[lane];
                line[cell] = rows[k * rowStride + lane];
                if (cell < LagrangeLineBank::guardCells)
                    line[cell + bank.ringSizes[ring]] = line[cell];
            }
    }
};

namespace
{
// One plain reference line per bank line, each holding delays up to maxDelays[line].
std::vector<LagrangeLineReference> referenceLines (const std::vector<int>& maxDelays)
{
    std::vector<LagrangeLineReference> lines (maxDelays.size());
    for (size_t line = 0; line < maxDelays.size(); ++line)
        lines[line].prepare (maxDelays[line]);
    return lines;
}

void advanceAll (std::vector<LagrangeLineReference>& lines)
{
    for (auto& line : lines)
        line.advance();
}

testing::AssertionResult sameBits (float a, float b)
{
    if (std::memcmp (&a, &b, sizeof (float)) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << " against the reference's " << b;
}

// Whether every cell a read of bank line `line` weighs, at each whole delay from 1 to the line's
// longest (its whole ring, guard cells included), holds the bits of the reference line's.
testing::AssertionResult holdsAsReference (const LagrangeLineBank& bank, int line,
                                           const LagrangeLineReference& reference)
{
    const int ring = bank.ringOf (line);
    for (int delay = 1; delay <= bank.getMaximumDelayInSamples (ring); ++delay)
    {
        const float* cells = bank.tapCells (line, bank.tapAt (static_cast<float> (delay), ring));
        for (int k = 0; k < 4; ++k)
            if (auto same = sameBits (cells[k], reference.cellOn (delay - 1 + k)); !same)
                return same << " (line " << line << ", delay " << delay << ", cell " << k << ")";
    }
    return testing::AssertionSuccess();
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void readEightLanes (const LagrangeLineBank& bank, const std::int32_t* offsets, const float* delays,
                                      float* out)
{
    bank.read (offsets, Float8::load (delays)).store (out);
}

VYR_AVX2_FLATTEN void writePastStepsEightLanes (LagrangeLineBank& bank, const std::int32_t* offsets,
                                                const std::int32_t* rings, int numLanes, const float* rows,
                                                int numSteps)
{
    if (rings != nullptr)
        bank.writePastStepsWide (offsets, rings, numLanes, rows, numLanes, numSteps);
    else
        bank.writePastStepsWide (offsets, numLanes, rows, numLanes, numSteps);
}

VYR_AVX2_FLATTEN void writeEightLanes (LagrangeLineBank& bank, const std::int32_t* offsets, const std::int32_t* rings,
                                       const float* samples)
{
    if (rings != nullptr)
        bank.write (offsets, rings, Float8::load (samples));
    else
        bank.write (offsets, Float8::load (samples));
}

VYR_AVX2_FLATTEN void readEightLanesInRings (const LagrangeLineBank& bank, const std::int32_t* offsets,
                                             const std::int32_t* rings, const float* delays, float* out)
{
    bank.read (offsets, rings, Float8::load (delays)).store (out);
}

VYR_AVX2_FLATTEN void advanceRingsAtOnce (LagrangeLineBank& bank)
{
    bank.advanceWide();
}

VYR_AVX2_FLATTEN void readEightSteps (const LagrangeLineBank& bank, int line, const float* delays, int firstStep,
                                      float* out)
{
    bank.readAcrossSteps (bank.offsetOf (line), Float8::load (delays), bank.stepIndices (firstStep, bank.ringOf (line)))
        .store (out);
}

VYR_AVX2_FLATTEN void readEightStepsAtTap (const LagrangeLineBank& bank, int line, const LagrangeLineBank::Tap& tap,
                                           int firstStep, float* out)
{
    bank.readAcrossSteps (bank.offsetOf (line), tap, bank.stepIndices (firstStep, bank.ringOf (line))).store (out);
}
#endif
} // namespace

// Writes made after their steps, a run at a time, both ways of making them (eight lanes at once
// and cell by cell), must leave every line bit for bit (guard cells included) as the plain
// reference lines written in their steps hold it, and as the bank's own single writes in their
// steps leave it (which must match the reference lines too), whether the run's steps end one
// by one as usual, one by one with nothing mirrored, or all at once: for runs of 1 to 16 steps, on
// rings short enough that runs cross the wrap and the guard cells often, with negative zero and NaN,
// and on a bank of lines of several lengths, each lane in its own line's ring (there, the steps
// that end one by one as usual also end all rings at once).
TEST (LagrangeLineBank, PastStepWritesMatchWritesInTheirSteps)
{
    constexpr int numLanes = 16, numLines = numLanes + 2, maxSteps = 16;
#if VYR_HAS_FLOAT8
    const bool eightLanes = processorHasAvx2();
#else
    const bool eightLanes = false;
#endif
    enum class Ending
    {
        advance,
        eachStepWithWritesPast,
        runWithWritesPast
    };
    struct Lengths
    {
        const char* name;
        std::vector<int> maxDelays; // by line
    };
    std::vector<int> mixed;
    for (int line = 0; line < numLines; ++line)
        mixed.push_back (std::vector<int>{ 16, 37, 300, 23, 17, 61, 19, 44 }[static_cast<size_t> (line) % 8]);
    const Lengths cases[] = { { "ring 16", std::vector<int> (numLines, 16) },
                              { "ring 37", std::vector<int> (numLines, 37) },
                              { "ring 300", std::vector<int> (numLines, 300) },
                              { "eight rings from 16 to 300", mixed } };
    for (const auto& lengths : cases)
        for (const bool wide : { false, true })
            for (const Ending ending : { Ending::advance, Ending::eachStepWithWritesPast, Ending::runWithWritesPast })
            {
                if (wide && !eightLanes)
                    continue;
                SCOPED_TRACE (testing::Message() << lengths.name << (wide ? ", eight lanes" : ", plain") << ", ending "
                                                 << static_cast<int> (ending));
                LagrangeLineBank inSteps, afterwards;
                inSteps.prepare (lengths.maxDelays);
                afterwards.prepare (lengths.maxDelays);
                auto reference = referenceLines (lengths.maxDelays);
                const bool rings = lengths.maxDelays != std::vector<int> (numLines, lengths.maxDelays[0]);
                const int shortest = *std::min_element (lengths.maxDelays.begin(), lengths.maxDelays.end());
                alignas (32) std::int32_t offsets[numLanes], laneRings[numLanes];
                for (int lane = 0; lane < numLanes; ++lane)
                {
                    const int line = (lane * 7 + 3) % numLines; // not in line order
                    offsets[lane] = afterwards.offsetOf (line);
                    laneRings[lane] = afterwards.ringOf (line);
                }

                std::mt19937 random (5);
                std::uniform_int_distribution<int> runLength (1, maxSteps);
                std::uniform_real_distribution<float> signal (-8.0f, 8.0f);
                for (int run = 0; run < 200; ++run)
                {
                    const int n = std::min (runLength (random), shortest);
                    alignas (32) float rows[maxSteps * numLanes];
                    for (int step = 0; step < n; ++step)
                    {
                        for (int lane = 0; lane < numLanes; ++lane)
                        {
                            float x = signal (random);
                            if ((run + step + lane) % 29 == 0)
                                x = -0.0f;
                            if ((run + step + lane) % 31 == 0)
                                x = std::numeric_limits<float>::quiet_NaN();
                            inSteps.write ((lane * 7 + 3) % numLines, x);
                            reference[static_cast<size_t> ((lane * 7 + 3) % numLines)].write (x);
                            rows[(n - 1 - step) * numLanes + lane] = x;
                        }
                        inSteps.advance();
                        advanceAll (reference);
                        if (ending == Ending::advance)
                        {
#if VYR_HAS_FLOAT8
                            if (wide && rings)
                                advanceRingsAtOnce (afterwards);
                            else
#endif
                                afterwards.advance();
                        }
                        else if (ending == Ending::eachStepWithWritesPast)
                        {
                            afterwards.advanceWithWritesPast (1);
                        }
                    }
                    if (ending == Ending::runWithWritesPast)
                        afterwards.advanceWithWritesPast (n);
#if VYR_HAS_FLOAT8
                    if (wide)
                        writePastStepsEightLanes (afterwards, offsets, rings ? laneRings : nullptr, numLanes, rows, n);
                    else
#endif
                        LagrangeLineBankProbe::writePastSteps (afterwards, offsets, numLanes, rows, numLanes, n,
                                                               rings ? laneRings : nullptr);

                    for (int line = 0; line < numLines; ++line)
                    {
                        ASSERT_TRUE (holdsAsReference (afterwards, line, reference[static_cast<size_t> (line)]))
                            << "run " << run;
                        ASSERT_TRUE (holdsAsReference (inSteps, line, reference[static_cast<size_t> (line)]))
                            << "in their steps, run " << run;
                    }
                    for (int line = 0; line < numLines; ++line)
                        for (int delay = 1; delay <= lengths.maxDelays[static_cast<size_t> (line)]; ++delay)
                        {
                            const int ring = inSteps.ringOf (line);
                            const float* a = inSteps.tapCells (line, inSteps.tapAt (static_cast<float> (delay), ring));
                            const float* b =
                                afterwards.tapCells (line, afterwards.tapAt (static_cast<float> (delay), ring));
                            ASSERT_EQ (std::memcmp (a, b, 4 * sizeof (float)), 0)
                                << "run " << run << ", line " << line << ", delay " << delay;
                        }
                }
            }
}

// Every way of reading the bank (four lanes, eight lanes, a fixed tap) must give bit for bit what
// the plain reference lines give, and what JUCE's third-order Lagrange delay line gives when read
// before the step's write to within the rounding of the interpolation weights (it divides by 6
// where the bank multiplies by a sixth, so a few reads in a hundred differ by a float step): at any
// delay from 1 to the maximum, across the ring's wrap, with each line holding its own signal,
// whether the lines are of one length or of eight (read by ring). Delays outside 1..the read limit
// (or the line's maximum) read at the nearer end.
TEST (LagrangeLineBank, ReadsAsJuceDelayLineDoes)
{
    struct Case
    {
        const char* name;
        int maxDelay;
        float readLimit;
        float minDelay;
        float maxDelayRead;
        int shorterByLine; // line i holds maxDelay - i x this
    };
    const Case cases[] = {
        { "short ring, wrapping often", 40, 40.0f, 1.0f, 40.0f, 0 },
        { "delays near 1", 300, 300.0f, 1.0f, 3.0f, 0 },
        { "long ring", 7200, 7152.0f, 1.0f, 7152.0f, 0 },
        { "delays beyond both limits", 300, 250.0f, -20.0f, 400.0f, 0 },
        { "eight rings, wrapping often", 61, 61.0f, 1.0f, 61.0f, 3 },
        { "eight rings, delays beyond both limits", 300, 250.0f, -20.0f, 400.0f, 29 },
    };
    constexpr int numLines = 8;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LagrangeLineBank bank;
        std::vector<int> maxDelays;
        for (int line = 0; line < numLines; ++line)
            maxDelays.push_back (c.maxDelay - line * c.shorterByLine);
        bank.prepare (maxDelays);
        bank.limitReads (c.readLimit);
        const bool rings = c.shorterByLine != 0;
        auto lines = referenceLines (maxDelays);
        for (auto& line : lines)
            line.limitReads (c.readLimit);
        std::vector<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>> reference (
            numLines);
        alignas (32) std::int32_t offsets[numLines], lineRings[numLines];
        for (int line = 0; line < numLines; ++line)
        {
            reference[static_cast<size_t> (line)].setMaximumDelayInSamples (maxDelays[static_cast<size_t> (line)]);
            reference[static_cast<size_t> (line)].prepare ({ 48000.0, 16, 1 });
            offsets[line] = bank.offsetOf (line);
            lineRings[line] = bank.ringOf (line);
        }
#if VYR_HAS_FLOAT8
        const bool eightLanes = processorHasAvx2();
#else
        const bool eightLanes = false;
#endif

        std::mt19937 random (23);
        std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
        std::uniform_real_distribution<float> delay (c.minDelay, c.maxDelayRead);
        for (int step = 0; step < 3 * c.maxDelay + 500; ++step)
        {
            alignas (32) float delays[numLines], expected[numLines], plain[numLines], four[numLines], eight[numLines];
            for (int line = 0; line < numLines; ++line)
            {
                delays[line] = delay (random);
                plain[line] = lines[static_cast<size_t> (line)].read (delays[line]);
                const float limit = std::min (c.readLimit, static_cast<float> (maxDelays[static_cast<size_t> (line)]));
                expected[line] =
                    reference[static_cast<size_t> (line)].popSample (0, juce::jlimit (1.0f, limit, delays[line]));
            }
            if (rings)
            {
                bank.read (offsets, lineRings, Float4::load (delays)).store (four);
                bank.read (offsets + 4, lineRings + 4, Float4::load (delays + 4)).store (four + 4);
            }
            else
            {
                bank.read (offsets, Float4::load (delays)).store (four);
                bank.read (offsets + 4, Float4::load (delays + 4)).store (four + 4);
            }
#if VYR_HAS_FLOAT8
            if (eightLanes && rings)
                readEightLanesInRings (bank, offsets, lineRings, delays, eight);
            else if (eightLanes)
                readEightLanes (bank, offsets, delays, eight);
#endif
            for (int line = 0; line < numLines; ++line)
            {
                ASSERT_TRUE (sameBits (four[line], plain[line])) << "four lanes, step " << step << ", line " << line;
                ASSERT_TRUE (sameBits (bank.read (line, bank.tapAt (delays[line], lineRings[line])), plain[line]))
                    << "at a tap, step " << step << ", line " << line;
                if (eightLanes)
                {
                    ASSERT_TRUE (sameBits (eight[line], plain[line]))
                        << "eight lanes, step " << step << ", line " << line;
                }
                ASSERT_NEAR (four[line], expected[line], 2.0e-6f) << "step " << step << ", line " << line;
                ASSERT_EQ (bank.read (line, bank.tapAt (delays[line], lineRings[line])), four[line]) << "step " << step;
                if (eightLanes)
                {
                    ASSERT_EQ (eight[line], four[line]) << "step " << step << ", line " << line;
                }
            }

            for (int line = 0; line < numLines; ++line)
            {
                const float x = signal (random);
                reference[static_cast<size_t> (line)].pushSample (0, x);
                bank.write (line, x);
                lines[static_cast<size_t> (line)].write (x);
            }
            bank.advance();
            advanceAll (lines);
        }
    }
}

// Writing lanes at once stores each lane in its own line; reset clears every line.
TEST (LagrangeLineBank, LaneWritesAndReset)
{
    LagrangeLineBank bank;
    bank.prepare (4, 16);
    alignas (16) std::int32_t offsets[4];
    for (int line = 0; line < 4; ++line)
        offsets[line] = bank.offsetOf (3 - line);
    for (int step = 0; step < 40; ++step)
    {
        bank.write (offsets, Float4::of (1.0f, 2.0f, 3.0f, static_cast<float> (step)));
        bank.advance();
    }
    // Delay 1 is the newest sample.
    alignas (16) float newest[4];
    bank.read (offsets, Float4::filled (1.0f)).store (newest);
    EXPECT_EQ (newest[0], 1.0f);
    EXPECT_EQ (newest[1], 2.0f);
    EXPECT_EQ (newest[2], 3.0f);
    EXPECT_EQ (newest[3], 39.0f);
    EXPECT_EQ (bank.read (0, bank.tapAt (5.0f)), 35.0f);

    bank.reset();
    for (int line = 0; line < 4; ++line)
        for (float d : { 1.0f, 7.5f, 16.0f })
            EXPECT_EQ (bank.read (line, bank.tapAt (d)), 0.0f);
}

// Given more lengths than it has rings, a bank still gives every line at least the delays it
// asked for, and lines that asked alike share a ring.
TEST (LagrangeLineBank, MoreLengthsThanRingsHoldWhatEachLineAsks)
{
    std::vector<int> asks;
    for (int n = 0; n < 2 * LagrangeLineBank::maxRings + 3; ++n)
        asks.push_back (5 + (n * 37) % 101);
    asks.push_back (asks.front());
    LagrangeLineBank bank;
    bank.prepare (asks);
    for (std::size_t line = 0; line < asks.size(); ++line)
    {
        SCOPED_TRACE (line);
        const int ring = bank.ringOf (static_cast<int> (line));
        ASSERT_GE (ring, 0);
        ASSERT_LT (ring, LagrangeLineBank::maxRings);
        EXPECT_GE (bank.getMaximumDelayInSamples (ring), asks[line]);
    }
    EXPECT_EQ (bank.ringOf (0), bank.ringOf (static_cast<int> (asks.size()) - 1));
}

#if VYR_HAS_FLOAT8
// Eight lanes written at once land each in its own line, bits and all (negative zero and NaN
// included), as the plain reference lines and eight single writes would leave them; and so do
// four lanes written at once.
TEST (LagrangeLineBank, EightLaneWritesMatchSingleWrites)
{
    if (!processorHasAvx2())
        GTEST_SKIP() << "no AVX2";
    const std::vector<int> lengths[] = { std::vector<int> (8, 16), { 16, 21, 16, 30, 9, 21, 44, 12 } };
    for (const auto& maxDelays : lengths)
    {
        const bool rings = maxDelays[1] != maxDelays[0];
        SCOPED_TRACE (rings ? "lines of several lengths" : "lines of one length");
        LagrangeLineBank wide, four, single;
        wide.prepare (maxDelays);
        four.prepare (maxDelays);
        single.prepare (maxDelays);
        auto reference = referenceLines (maxDelays);
        alignas (32) std::int32_t offsets[8], laneRings[8];
        const int lineOfLane[8] = { 5, 0, 7, 2, 6, 1, 4, 3 };
        for (int lane = 0; lane < 8; ++lane)
        {
            offsets[lane] = wide.offsetOf (lineOfLane[lane]);
            laneRings[lane] = wide.ringOf (lineOfLane[lane]);
        }
        for (int step = 0; step < 100; ++step)
        {
            alignas (32) float samples[8];
            for (int lane = 0; lane < 8; ++lane)
                samples[lane] = 0.25f * static_cast<float> (step * 8 + lane) - 30.0f;
            samples[step % 8] = -0.0f;
            samples[(step + 3) % 8] = std::numeric_limits<float>::quiet_NaN();
            writeEightLanes (wide, offsets, rings ? laneRings : nullptr, samples);
            for (int half = 0; half < 8; half += 4)
                if (rings)
                    four.write (offsets + half, laneRings + half, Float4::load (samples + half));
                else
                    four.write (offsets + half, Float4::load (samples + half));
            for (int lane = 0; lane < 8; ++lane)
            {
                single.write (lineOfLane[lane], samples[lane]);
                reference[static_cast<size_t> (lineOfLane[lane])].write (samples[lane]);
            }
            wide.advance();
            four.advance();
            single.advance();
            advanceAll (reference);
            for (int line = 0; line < 8; ++line)
            {
                ASSERT_TRUE (holdsAsReference (wide, line, reference[static_cast<size_t> (line)])) << "step " << step;
                ASSERT_TRUE (holdsAsReference (four, line, reference[static_cast<size_t> (line)]))
                    << "four lanes, step " << step;
                ASSERT_TRUE (holdsAsReference (single, line, reference[static_cast<size_t> (line)]))
                    << "single writes, step " << step;
            }
            // Each line's newest sample, read through a tap at delay 1 that weighs only it.
            for (int line = 0; line < 8; ++line)
            {
                const float* a = wide.tapCells (line, wide.tapAt (1.0f, wide.ringOf (line)));
                const float* b = single.tapCells (line, single.tapAt (1.0f, single.ringOf (line)));
                ASSERT_EQ (std::memcmp (a, b, 4 * sizeof (float)), 0) << "step " << step << ", line " << line;
            }
        }
    }
}
#endif

#if VYR_HAS_FLOAT8
// Reads of eight steps at once, one step per lane, must give bit for bit what the plain reference
// line and the bank's own read give in each of those steps, whether the lanes' cells follow on from
// each other (one load per tap) or not (a delay crossing a whole sample, jumping, or a ring that
// wraps inside the eight steps): for delays of each shape, from every position of a short ring,
// eight and sixteen steps ahead, in a bank of one length and in one of three; and so must reads at
// a fixed tap (the first lane's delay, where finite).
TEST (LagrangeLineBank, ReadsAcrossStepsMatchReadsInTheirSteps)
{
    if (!processorHasAvx2())
        GTEST_SKIP() << "no AVX2";
    struct Case
    {
        const char* name;
        float (*delayAt) (int step, float random); // the delay of the step `step` (0..7) of a group
    };
    const Case cases[] = {
        { "steady, between whole samples", [] (int step, float) { return 10.3f + 0.01f * static_cast<float> (step); } },
        { "crossing a whole sample", [] (int step, float) { return 10.95f + 0.01f * static_cast<float> (step); } },
        { "whole samples", [] (int, float) { return 12.0f; } },
        { "falling across several", [] (int step, float) { return 20.5f - 0.37f * static_cast<float> (step); } },
        { "jumping", [] (int, float random) { return 1.0f + 38.0f * random; } },
        { "below 1", [] (int step, float) { return 0.25f + 0.1f * static_cast<float> (step); } },
        { "beyond the read limit", [] (int step, float) { return 1.0e6f * static_cast<float> (step + 1); } },
        { "at the read limit", [] (int step, float) { return 35.0f - 0.001f * static_cast<float> (step); } },
        { "not finite",
          [] (int step, float) {
              return step % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
          } },
    };
    constexpr int numLines = 3, longest = 47;
    const std::vector<int> lengths[] = { { 40, 40, 40 }, { 40, 33, longest } };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f), unit (0.0f, 1.0f);
    for (const auto& maxDelays : lengths)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", lines up to " << maxDelays[1]);
            LagrangeLineBank bank;
            bank.prepare (maxDelays);
            bank.limitReads (35.0f);
            auto lines = referenceLines (maxDelays);
            for (auto& line : lines)
                line.limitReads (35.0f);
            // Every position of each ring, with every cell written.
            for (int start = 0; start < 3 * (longest + 1); ++start)
            {
                for (int line = 0; line < numLines; ++line)
                {
                    const float x = signal (random);
                    bank.write (line, x);
                    lines[static_cast<size_t> (line)].write (x);
                }
                bank.advance();
                advanceAll (lines);
                if (start < longest + 1)
                    continue;
                for (const int firstStep : { 0, 8 })
                {
                    const int line = start % numLines;
                    alignas (32) float delays[8], across[8];
                    for (int lane = 0; lane < 8; ++lane)
                        delays[lane] = c.delayAt (7 - lane, unit (random));
                    readEightSteps (bank, line, delays, firstStep, across);
                    const int ring = bank.ringOf (line);
                    const bool fixedTap = std::isfinite (delays[0]);
                    const auto tap = bank.tapAt (fixedTap ? delays[0] : 1.0f, ring);
                    alignas (32) float acrossAtTap[8];
                    readEightStepsAtTap (bank, line, tap, firstStep, acrossAtTap);

                    LagrangeLineBank stepped = bank;
                    LagrangeLineReference plain = lines[static_cast<size_t> (line)];
                    for (int step = 0; step < firstStep + 8; ++step)
                    {
                        const int lane = firstStep + 7 - step;
                        if (lane < 8)
                        {
                            ASSERT_TRUE (sameBits (across[lane], plain.read (delays[lane])))
                                << "from position " << start << ", " << firstStep << " steps ahead, lane " << lane;
                            if (fixedTap)
                            {
                                ASSERT_TRUE (sameBits (acrossAtTap[lane], plain.read (delays[0])))
                                    << "at a tap, from position " << start << ", " << firstStep << " steps ahead, lane "
                                    << lane;
                            }
                            const std::int32_t offsets[4] = { bank.offsetOf (line), 0, 0, 0 };
                            const std::int32_t rings[4] = { ring, 0, 0, 0 };
                            alignas (16) float expected[4];
                            stepped.read (offsets, rings, Float4::filled (delays[lane])).store (expected);
                            ASSERT_EQ (std::memcmp (&across[lane], &expected[0], sizeof (float)), 0)
                                << "from position " << start << ", " << firstStep << " steps ahead, lane " << lane
                                << ": " << across[lane] << " against " << expected[0];
                            const float expectedAtTap = stepped.read (line, tap);
                            if (fixedTap)
                            {
                                ASSERT_EQ (std::memcmp (&acrossAtTap[lane], &expectedAtTap, sizeof (float)), 0)
                                    << "at a tap, from position " << start << ", " << firstStep << " steps ahead, lane "
                                    << lane;
                            }
                        }
                        stepped.advance();
                        plain.advance();
                    }
                }
            }
        }
}
#endif
