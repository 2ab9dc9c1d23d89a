#pragma once

#include "dsp/simd/EightLanes.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Lane i of x to base[laneOffsets[i]], for each lane (Float8 has its own).
template <typename Vec>
VYR_ALWAYS_INLINE inline void storeLanes (float* base, const std::int32_t* laneOffsets, const Vec& x) noexcept
{
    alignas (32) float values[Vec::size];
    x.store (values);
    for (int i = 0; i < Vec::size; ++i)
        base[laneOffsets[i]] = values[i];
}

// Many one-channel delay lines, each read once (before its write) and written once per step.
// Lines of one length step together as a ring and share its position, so several lines read at as
// many delays cost one vector computation of positions and interpolation weights; a bank may hold
// lines of up to maxRings lengths, so that each line holds only what its reads reach. A read at
// delay d (1 up to the line's maximum) gives what juce::dsp::DelayLine<float, Lagrange3rd> gives
// when popSample at d comes before that step's pushSample: the same ring length, positions and
// third-order Lagrange arithmetic, except that two weights are multiplied by a sixth rather than
// divided by 6 (a difference of a float step). Three mirrored guard cells after each line's ring,
// refreshed when the step ends, let every read run without wrapping. The forms without rings read
// and write lines of the first ring (ring 0: the ring of line 0).
class LagrangeLineBank
{
public:
    static constexpr int maxRings = 8;
    // The most steps writePastStepsWide writes at once.
    static constexpr int maxStepsWrittenPast = 16;

    // A fixed delay, worked out once for reads that never move.
    struct Tap
    {
        int offset;
        float frac, c1, c2, c3, c4;
    };

    // numLines lines that hold delays up to maxDelaySamples; clears them. Allocates: prepare only.
    void prepare (int numLines, int maxDelaySamples)
    {
        prepare (std::vector<int> (static_cast<size_t> (std::max (numLines, 1)), maxDelaySamples));
    }

    // One line per entry, holding delays up to it; lines of one length form a ring. Given more
    // than maxRings lengths, a line may hold more than it asks for, never less. Clears them.
    // Allocates: prepare only.
    void prepare (const std::vector<int>& maxDelaySamples)
    {
        // The ring lengths: every length asked for, or, given more lengths than rings, the
        // longest maxRings of them; each line steps in the shortest ring that holds it.
        std::vector<int> sizes;
        for (const int maxDelay : maxDelaySamples)
            sizes.push_back (std::max (4, maxDelay + 1));
        std::vector<int> lengths (sizes);
        std::sort (lengths.begin(), lengths.end());
        lengths.erase (std::unique (lengths.begin(), lengths.end()), lengths.end());
        if (static_cast<int> (lengths.size()) > maxRings)
            lengths.erase (lengths.begin(), lengths.end() - maxRings);
        numRings = 0;
        lineStarts.assign (maxDelaySamples.size(), 0);
        lineRings.assign (maxDelaySamples.size(), 0);
        std::int32_t start = 0;
        for (size_t line = 0; line < sizes.size(); ++line)
        {
            const int size = *std::lower_bound (lengths.begin(), lengths.end(), sizes[line]);
            int ring = 0;
            while (ring < numRings && ringSizes[ring] != size)
                ++ring;
            if (ring == numRings)
            {
                ringSizes[ring] = size;
                readLimits[ring] = static_cast<float> (size - 1);
                numRings = ring + 1;
            }
            lineRings[line] = ring;
            lineStarts[line] = start;
            start += ringSizes[ring] + tailCells;
        }
        // Rings no line steps in keep a length, so that stepping them all at once is harmless.
        for (int ring = numRings; ring < maxRings; ++ring)
            ringSizes[ring] = ringSizes[0];
        cells.assign (static_cast<size_t> (start), 0.0f);
        reset();
    }

    // The longest delay the lines of `ring` hold. Any thread.
    int getMaximumDelayInSamples (int ring = 0) const noexcept { return ringSizes[ring] - 1; }

    // The ring line `line` steps in. Any thread.
    int ringOf (int line) const noexcept { return lineRings[static_cast<size_t> (line)]; }

    // Reads at delays above maxReadSamples (at most each line's maximum delay) read at it. Audio
    // thread.
    void limitReads (float maxReadSamples) noexcept
    {
        for (int ring = 0; ring < numRings; ++ring)
            readLimits[ring] = std::clamp (maxReadSamples, 1.0f, static_cast<float> (ringSizes[ring] - 1));
    }

    // Clears every line and the positions. Audio thread.
    void reset() noexcept
    {
        std::fill (cells.begin(), cells.end(), 0.0f);
        std::fill (std::begin (positions), std::end (positions), 0);
    }

    // Where line `line` starts, for the reads and writes of several lines at once. Any thread.
    std::int32_t offsetOf (int line) const noexcept { return lineStarts[static_cast<size_t> (line)]; }

    // The weights of a read at delaySamples (limited to 1..the read limit of `ring`). Any thread.
    Tap tapAt (float delaySamples, int ring = 0) const noexcept
    {
        const float delay = std::clamp (delaySamples, 1.0f, readLimits[ring]);
        const int whole = static_cast<int> (delay);
        Tap tap{};
        tap.offset = whole - 1;
        tap.frac = delay - static_cast<float> (whole) + 1.0f;
        const float d1 = tap.frac - 1.0f, d2 = tap.frac - 2.0f, d3 = tap.frac - 3.0f;
        tap.c1 = -d1 * d2 * d3 * sixth;
        tap.c2 = d2 * d3 * 0.5f;
        tap.c3 = -d1 * d3 * 0.5f;
        tap.c4 = d1 * d2 * sixth;
        return tap;
    }

    // Line `line` at a fixed tap, this step. Audio thread.
    float read (int line, const Tap& tap) const noexcept
    {
        const float* s = tapCells (line, tap);
        return s[0] * tap.c1 + tap.frac * (s[1] * tap.c2 + s[2] * tap.c3 + s[3] * tap.c4);
    }

    // The four samples a read of line `line` at a fixed tap weighs, this step. Audio thread.
    const float* tapCells (int line, const Tap& tap) const noexcept
    {
        const int ring = lineRings[static_cast<size_t> (line)];
        return cells.data() + lineStarts[static_cast<size_t> (line)] + wrap (positions[ring] + tap.offset, ring);
    }

    // The lines at laneOffsets (one per lane, from offsetOf, all in ring 0) at one delay per lane,
    // each limited to 1..the read limit, this step or, for steps whose writes wait (see
    // writePastStepsWide) and that have not been ended yet, stepsAhead steps on; every read must then
    // reach further back than stepsAhead. Vec is Float4 or Float8. Audio thread.
    template <typename Vec>
    VYR_ALWAYS_INLINE Vec read (const std::int32_t* laneOffsets, const Vec& delaySamples,
                                int stepsAhead = 0) const noexcept
    {
        const Vec one = Vec::filled (1.0f);
        const Vec delay = clamp (delaySamples, one, Vec::filled (readLimits[0]));
        Vec whole, x[4];
        loadLagrangeTaps (cells.data(), laneOffsets, positions[0] - 1 - stepsAhead, ringSizes[0], delay, whole, x);
        return interpolate (delay, whole, x);
    }

    // The same of lines in any rings, lane i's in ring laneRings[i]. Audio thread.
    Float4 read (const std::int32_t* laneOffsets, const std::int32_t* laneRings, Float4 delaySamples) const noexcept
    {
        alignas (16) float limits[4];
        alignas (16) std::int32_t firsts[4], sizes[4];
        for (int i = 0; i < 4; ++i)
        {
            limits[i] = readLimits[laneRings[i]];
            firsts[i] = positions[laneRings[i]] - 1;
            sizes[i] = ringSizes[laneRings[i]];
        }
        const Float4 delay = clamp (delaySamples, Float4::filled (1.0f), Float4::load (limits));
        Float4 whole, x[4];
        loadLagrangeTaps (cells.data(), laneOffsets, firsts, sizes, delay, whole, x);
        return interpolate (delay, whole, x);
    }

#if VYR_HAS_FLOAT8
    // The same, eight lanes, with the rings' positions and sizes taken by lane. Needs AVX2.
    VYR_AVX2 Float8 read (const std::int32_t* laneOffsets, const std::int32_t* laneRings,
                          Float8 delaySamples) const noexcept
    {
        const Int8 rings = Int8::load (laneRings);
        const Float8 delay = clamp (delaySamples, Float8::filled (1.0f), lookUp (readLimits, rings));
        const Int8 first = lookUp (positions, rings) - Int8::filled (1);
        Float8 whole, x[4];
        loadLagrangeTaps (cells.data(), laneOffsets, first, lookUp (ringSizes, rings), delay, whole, x);
        return interpolate (delay, whole, x);
    }
#endif

#if VYR_HAS_FLOAT8
    // Where eight steps of one ring read, for readAcrossSteps.
    struct RingSteps
    {
        Int8 index;
        int ringSize;
        float readLimit;
    };

    // Indices for readAcrossSteps of lines in `ring`: lane j belongs to the step firstStep + 7 - j
    // steps ahead, so the cells a steady read weighs rise from lane to lane (firstStep + 7 less
    // than the ring's maximum delay). Needs AVX2. Audio thread.
    VYR_AVX2 RingSteps stepIndices (int firstStep, int ring = 0) const noexcept
    {
        const int size = ringSizes[ring];
        const Int8 ahead = Int8::filled (firstStep + 7) - Int8::laneNumbers();
        Int8 at = Int8::filled (positions[ring]) - ahead;
        at = at + ((Int8::filled (0) > at) & Int8::filled (size));
        return { at - Int8::filled (1), size, readLimits[ring] };
    }

    // Line `line` (its offsetOf) in eight steps at once, lane j at delaySamples[j] in the step that
    // lane j of `steps` (from stepIndices for the line's ring) stands for: what read gives in each
    // of those steps, provided none of them writes a cell these reads weigh. Where each lane's read
    // starts one cell after the previous lane's (the common case: a delay that moves by less than
    // a sample), the four neighbouring samples are four loads. Needs AVX2. Audio thread.
    VYR_AVX2 Float8 readAcrossSteps (std::int32_t lineOffset, Float8 delaySamples,
                                     const RingSteps& steps) const noexcept
    {
        const Float8 one = Float8::filled (1.0f);
        const Float8 delay = clamp (delaySamples, one, Float8::filled (steps.readLimit));
        const Int8 wholeInt = truncatedToInt (delay);
        const Float8 whole = toFloat (wholeInt);
        Float8 x[4];
        loadAcrossSteps (lineOffset, wrapRingIndices (wholeInt + steps.index, steps.ringSize), x);
        return interpolate (delay, whole, x);
    }

    // The same at a fixed tap: what read (line, tap) gives in each of the eight steps.
    VYR_AVX2 Float8 readAcrossSteps (std::int32_t lineOffset, const Tap& tap, const RingSteps& steps) const noexcept
    {
        Float8 x[4];
        loadAcrossSteps (lineOffset, wrapRingIndices (steps.index + Int8::filled (tap.offset + 1), steps.ringSize), x);
        return x[0] * Float8::filled (tap.c1) +
               Float8::filled (tap.frac) *
                   (x[1] * Float8::filled (tap.c2) + x[2] * Float8::filled (tap.c3) + x[3] * Float8::filled (tap.c4));
    }
#endif

    // Writes this step's sample of line `line`. Audio thread.
    void write (int line, float sample) noexcept
    {
        cells[static_cast<size_t> (lineStarts[static_cast<size_t> (line)] +
                                   positions[lineRings[static_cast<size_t> (line)]])] = sample;
    }

    // Writes this step's samples of the lines at laneOffsets, one per lane, all in ring 0. Audio
    // thread.
    template <typename Vec> VYR_ALWAYS_INLINE void write (const std::int32_t* laneOffsets, const Vec& samples) noexcept
    {
        storeLanes (cells.data() + positions[0], laneOffsets, samples);
    }

    // The same of lines in any rings, lane i's in ring laneRings[i]. Audio thread.
    template <typename Vec>
    VYR_ALWAYS_INLINE void write (const std::int32_t* laneOffsets, const std::int32_t* laneRings,
                                  const Vec& samples) noexcept
    {
        alignas (32) std::int32_t at[Vec::size];
        for (int i = 0; i < Vec::size; ++i)
            at[i] = laneOffsets[i] + positions[laneRings[i]];
        storeLanes (cells.data(), at, samples);
    }

#if VYR_HAS_FLOAT8
    // The same, eight lanes. Needs AVX2.
    VYR_AVX2 void write (const std::int32_t* laneOffsets, const std::int32_t* laneRings, Float8 samples) noexcept
    {
        alignas (32) std::int32_t at[8];
        (Int8::load (laneOffsets) + lookUp (positions, Int8::load (laneRings))).storeAligned (at);
        storeLanes (cells.data(), at, samples);
    }
#endif

#if VYR_HAS_FLOAT8
    // Writes of the last numSteps steps, made after those steps ended (advance was called for each)
    // to the numLanes lines at laneOffsets, all in ring 0: rows[k * rowStride + lane] is lane's
    // sample of the step k + 1 steps back, which a read at delay k + 1 now gives. The lines end as
    // the writes in their steps would have left them, provided no read in between reached back to
    // these cells. Eight lanes and up to eight steps at a time by transposing; numLanes a multiple
    // of 8, numSteps at most maxStepsWrittenPast, and rows readable up to the next multiple of 8
    // steps. Needs AVX2. Audio thread.
    VYR_AVX2 void writePastStepsWide (const std::int32_t* laneOffsets, int numLanes, const float* rows, int rowStride,
                                      int numSteps) noexcept
    {
        const int first = positions[0] + 1;
        for (int lane0 = 0; lane0 < numLanes; lane0 += 8)
        {
            alignas (32) std::int32_t at[8];
            (Int8::load (laneOffsets + lane0) + Int8::filled (first)).storeAligned (at);
            writeTransposed (at, rows + lane0, rowStride, numSteps);
        }
        if (first < guardCells || first + numSteps > ringSizes[0])
            for (int lane = 0; lane < numLanes; ++lane)
                settleWrites (laneOffsets[lane], 0, first, numSteps);
    }

    // The same of lines in any rings, lane i's in ring laneRings[i].
    VYR_AVX2 void writePastStepsWide (const std::int32_t* laneOffsets, const std::int32_t* laneRings, int numLanes,
                                      const float* rows, int rowStride, int numSteps) noexcept
    {
        for (int lane0 = 0; lane0 < numLanes; lane0 += 8)
        {
            const Int8 rings = Int8::load (laneRings + lane0);
            const Int8 first = lookUp (positions, rings) + Int8::filled (1);
            alignas (32) std::int32_t at[8];
            (Int8::load (laneOffsets + lane0) + first).storeAligned (at);
            writeTransposed (at, rows + lane0, rowStride, numSteps);
            const Int8 settle =
                (Int8::filled (guardCells) > first) | (first + Int8::filled (numSteps) > lookUp (ringSizes, rings));
            for (unsigned lanes = laneBits (settle); lanes != 0; lanes &= lanes - 1)
            {
                const int lane = lane0 + lowestSetBit (lanes);
                settleWrites (laneOffsets[lane], laneRings[lane], positions[laneRings[lane]] + 1, numSteps);
            }
        }
    }
#endif

    // Ends the step: every line has been read and written. Audio thread.
    void advance() noexcept
    {
        int ring = 0;
        do
        {
            const int position = positions[ring];
            if (position < guardCells)
                mirrorGuardCell (ring);
            positions[ring] = position == 0 ? ringSizes[ring] - 1 : position - 1;
        } while (++ring < numRings);
    }

#if VYR_HAS_FLOAT8
    // The same, all rings stepped in one vector operation. Needs AVX2. Audio thread.
    VYR_AVX2 void advanceWide() noexcept
    {
        const Int8 position = Int8::loadAligned (positions);
        const Int8 used = Int8::filled (numRings) > Int8::laneNumbers();
        const Int8 mirror = (Int8::filled (guardCells) > position) & used;
        for (unsigned rings = laneBits (mirror); rings != 0; rings &= rings - 1)
            mirrorGuardCell (lowestSetBit (rings));
        const Int8 one = Int8::filled (1);
        const Int8 wrapped = Int8::loadAligned (ringSizes) - one;
        select (position == Int8::filled (0), wrapped, position - one).storeAligned (positions);
    }
#endif

    // Ends numSteps steps at once, for steps none of whose writes was made in them: their writes
    // come afterwards through writePastStepsWide, which mirrors whatever guard cells it writes, so
    // there is nothing to mirror here. numSteps at most every line's maximum delay. Audio thread.
    void advanceWithWritesPast (int numSteps) noexcept
    {
        // The first ring on its own: a bank of one length has no loop to run.
        stepBack (0, numSteps);
        for (int ring = 1; ring < numRings; ++ring)
            stepBack (ring, numSteps);
    }

private:
    friend struct LagrangeLineBankProbe; // lets tests write past steps one cell at a time

    static constexpr int guardCells = 3;
    // Each line's cells past its ring: the guard cells, and room for the wide past-step writes
    // that cross the ring's end to land in one go (settleWrites moves them to its start).
    static constexpr int tailCells = std::max (guardCells, maxStepsWrittenPast);
    static constexpr float sixth = 1.0f / 6.0f;

    // Copies the cell this step wrote of every line in `ring` to its guard cell.
    void mirrorGuardCell (int ring) noexcept
    {
        for (size_t line = 0; line < lineStarts.size(); ++line)
            if (lineRings[line] == ring)
            {
                float* const cell = cells.data() + lineStarts[line] + positions[ring];
                cell[ringSizes[ring]] = *cell;
            }
    }

    void stepBack (int ring, int numSteps) noexcept
    {
        const int position = positions[ring] - numSteps;
        positions[ring] = position < 0 ? position + ringSizes[ring] : position;
    }

    // After numSteps past-step writes from cell `first` of a line in `ring` on, without wrapping:
    // those that went past the ring's end to its start, and those to its first cells to the guard
    // cells.
    void settleWrites (std::int32_t lineOffset, int ring, int first, int numSteps) noexcept
    {
        float* const line = cells.data() + lineOffset;
        const int size = ringSizes[ring];
        for (int cell = std::max (first, size); cell < first + numSteps; ++cell)
            line[cell - size] = line[cell];
        for (int cell = first; cell < std::min (first + numSteps, guardCells); ++cell)
            line[cell + size] = line[cell];
    }

#if VYR_HAS_FLOAT8
    // rows[k * rowStride + i] for steps k = 0..numSteps - 1 to cells from at[i] + k on, for the
    // eight lanes i, eight steps at a time by transposing.
    VYR_AVX2 void writeTransposed (std::int32_t (&at)[8], const float* rows, int rowStride, int numSteps) noexcept
    {
        // The indices stay in memory, where one load takes each (see gatherLagrangeTaps).
        VYR_KEEP_IN_MEMORY (at);
        for (int k0 = 0; k0 < numSteps; k0 += 8)
        {
            const int stepsLeft = numSteps - k0;
            const Int8 keep = Int8::filled (stepsLeft) > Int8::laneNumbers();
            Float8 r[8];
            for (int i = 0; i < 8; ++i)
                r[i] = Float8::load (rows + (k0 + i) * rowStride);
            transpose8 (r);
            float* const newest = cells.data() + k0;
            if (stepsLeft >= 8)
                for (int i = 0; i < 8; ++i)
                    r[i].store (newest + at[i]);
            else
                for (int i = 0; i < 8; ++i)
                    storeWhere (newest + at[i], keep, r[i]);
        }
    }

    // The four samples each lane's read weighs, lane j's from cell index[j] of the line on: four
    // loads where each lane's cell follows the previous lane's.
    VYR_AVX2 void loadAcrossSteps (std::int32_t lineOffset, Int8 index, Float8 (&x)[4]) const noexcept
    {
        const float* const line = cells.data() + lineOffset;
        const int first = firstLane (index);
        if (allEqual (index, Int8::filled (first) + Int8::laneNumbers()))
            for (int k = 0; k < 4; ++k)
                x[k] = Float8::load (line + first + k);
        else
            gatherLagrangeTaps (line, index, x);
    }
#endif

    // Third-order Lagrange interpolation of the four samples x at `delay`, whose whole part is `whole`.
    template <typename Vec>
    VYR_ALWAYS_INLINE static Vec interpolate (const Vec& delay, const Vec& whole, const Vec (&x)[4]) noexcept
    {
        const Vec one = Vec::filled (1.0f);
        const Vec frac = delay - whole + one;
        const Vec d1 = frac - one, d2 = frac - Vec::filled (2.0f), d3 = frac - Vec::filled (3.0f);
        const Vec oneSixth = Vec::filled (sixth), half = Vec::filled (0.5f);
        const Vec c1 = -d1 * d2 * d3 * oneSixth;
        const Vec c2 = d2 * d3 * half;
        const Vec c3 = -d1 * d3 * half;
        const Vec c4 = d1 * d2 * oneSixth;
        return x[0] * c1 + frac * (x[1] * c2 + x[2] * c3 + x[3] * c4);
    }

    // An index of a line in `ring` that may have run one ring length past its end, back in it.
    int wrap (int index, int ring) const noexcept
    {
        return index >= ringSizes[ring] ? index - ringSizes[ring] : index;
    }

    std::vector<float> cells;
    std::vector<std::int32_t> lineStarts; // where each line starts in cells
    std::vector<std::int32_t> lineRings;  // the ring each line steps in
    int numRings = 1;
    // By ring: where this step writes, the ring's length in cells and the longest delay read.
    alignas (32) std::int32_t positions[maxRings]{};
    alignas (32) std::int32_t ringSizes[maxRings]{ 4, 4, 4, 4, 4, 4, 4, 4 };
    alignas (32) float readLimits[maxRings]{ 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f };
};
