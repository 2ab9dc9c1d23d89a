#pragma once

#include "dsp/Float4.h"
#include "dsp/Float8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Lane i of x to base[laneOffsets[i]], for each lane (Float8 has its own).
template <typename Vec> inline void storeLanes (float* base, const std::int32_t* laneOffsets, const Vec& x) noexcept
{
    alignas (32) float values[Vec::size];
    x.store (values);
    for (int i = 0; i < Vec::size; ++i)
        base[laneOffsets[i]] = values[i];
}

// Many one-channel delay lines of one length, each read once (before its write) and written once
// per step. Because they step together they share one position, so several lines read at as many
// delays cost one vector computation of positions and interpolation weights. A read at delay d
// (1 up to the maximum) gives what juce::dsp::DelayLine<float, Lagrange3rd> gives when popSample
// at d comes before that step's pushSample: the same ring length, positions and third-order
// Lagrange arithmetic, except that two weights are multiplied by a sixth rather than divided by 6
// (a difference of a float step). Three mirrored guard cells after each ring, refreshed when the
// step ends, let every read run without wrapping.
class LagrangeLineBank
{
public:
    // A fixed delay, worked out once for reads that never move.
    struct Tap
    {
        int offset;
        float frac, c1, c2, c3, c4;
    };

    // numLines lines that hold delays up to maxDelaySamples; clears them. Allocates: prepare only.
    void prepare (int numLines, int maxDelaySamples)
    {
        totalSize = std::max (4, maxDelaySamples + 1);
        stride = totalSize + guardCells;
        cells.assign ((size_t)std::max (numLines, 1) * (size_t)stride, 0.0f);
        readLimit = (float)(totalSize - 1);
        reset();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    // Reads at delays above maxReadSamples (at most the maximum delay) read at it. Audio thread.
    void limitReads (float maxReadSamples) noexcept
    {
        readLimit = std::clamp (maxReadSamples, 1.0f, (float)(totalSize - 1));
    }

    // Clears every line and the position. Audio thread.
    void reset() noexcept
    {
        std::fill (cells.begin(), cells.end(), 0.0f);
        position = 0;
    }

    // Where line `line` starts, for the reads and writes of several lines at once. Any thread.
    std::int32_t offsetOf (int line) const noexcept { return line * stride; }

    // The weights of a read at delaySamples (limited to 1..the read limit). Any thread.
    Tap tapAt (float delaySamples) const noexcept
    {
        const float delay = std::clamp (delaySamples, 1.0f, readLimit);
        const int whole = static_cast<int> (delay);
        Tap tap{};
        tap.offset = whole - 1;
        tap.frac = delay - (float)whole + 1.0f;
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
        return cells.data() + line * stride + wrap (position + tap.offset);
    }

    // The lines at laneOffsets (one per lane, from offsetOf) at one delay per lane, each
    // limited to 1..the read limit, this step. Vec is Float4 or Float8. Audio thread.
    template <typename Vec> Vec read (const std::int32_t* laneOffsets, const Vec& delaySamples) const noexcept
    {
        const Vec one = Vec::filled (1.0f);
        const Vec delay = clamp (delaySamples, one, Vec::filled (readLimit));
        Vec whole, x[4];
        loadLagrangeTaps (cells.data(), laneOffsets, position - 1, totalSize, delay, whole, x);
        return interpolate (delay, whole, x);
    }

#if VYR_HAS_FLOAT8
    // Indices for readAcrossSteps: lane j belongs to the step firstStep + 7 - j steps ahead, so
    // the cells a steady read weighs rise from lane to lane (firstStep + 7 less than the maximum
    // delay). Needs AVX2. Audio thread.
    VYR_AVX2 __m256i stepIndices (int firstStep) const noexcept
    {
        const __m256i ahead =
            _mm256_sub_epi32 (_mm256_set1_epi32 (firstStep + 7), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        __m256i at = _mm256_sub_epi32 (_mm256_set1_epi32 (position), ahead);
        at = _mm256_add_epi32 (
            at, _mm256_and_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), at), _mm256_set1_epi32 (totalSize)));
        return _mm256_sub_epi32 (at, _mm256_set1_epi32 (1));
    }

    // Line `line` (its offsetOf) in eight steps at once, lane j at delaySamples[j] in the step that
    // lane j of `steps` (from stepIndices) stands for: what read gives in each of those steps,
    // provided none of them writes a cell these reads weigh. Where each lane's read starts one cell
    // after the previous lane's (the common case: a delay that moves by less than a sample), the
    // four neighbouring samples are four loads. Needs AVX2. Audio thread.
    VYR_AVX2 Float8 readAcrossSteps (std::int32_t lineOffset, Float8 delaySamples, __m256i steps) const noexcept
    {
        const Float8 one = Float8::filled (1.0f);
        const Float8 delay = clamp (delaySamples, one, Float8::filled (readLimit));
        const __m256i wholeInt = _mm256_cvttps_epi32 (delay.v);
        const Float8 whole{ _mm256_cvtepi32_ps (wholeInt) };
        Float8 x[4];
        loadAcrossSteps (lineOffset, wrapRingIndices (_mm256_add_epi32 (wholeInt, steps), totalSize), x);
        return interpolate (delay, whole, x);
    }

    // The same at a fixed tap: what read (line, tap) gives in each of the eight steps.
    VYR_AVX2 Float8 readAcrossSteps (std::int32_t lineOffset, const Tap& tap, __m256i steps) const noexcept
    {
        Float8 x[4];
        loadAcrossSteps (lineOffset,
                         wrapRingIndices (_mm256_add_epi32 (steps, _mm256_set1_epi32 (tap.offset + 1)), totalSize), x);
        return x[0] * Float8::filled (tap.c1) +
               Float8::filled (tap.frac) *
                   (x[1] * Float8::filled (tap.c2) + x[2] * Float8::filled (tap.c3) + x[3] * Float8::filled (tap.c4));
    }
#endif

    // Writes this step's sample of line `line`. Audio thread.
    void write (int line, float sample) noexcept
    {
        cells[(size_t)(line * stride + position)] = sample;
    }

    // Writes this step's samples of the lines at laneOffsets, one per lane. Audio thread.
    template <typename Vec> void write (const std::int32_t* laneOffsets, const Vec& samples) noexcept
    {
        storeLanes (cells.data() + position, laneOffsets, samples);
    }

    // Writes of the last numSteps steps, made after those steps ended (advance was called for each)
    // to the numLanes lines at laneOffsets: rows[k * rowStride + lane] is lane's sample of the step
    // k + 1 steps back, which a read at delay k + 1 now gives. The lines end as the writes in their
    // steps would have left them, provided no read in between reached back to these cells. Audio
    // thread.
    void writePastSteps (const std::int32_t* laneOffsets, int numLanes, const float* rows, int rowStride,
                         int numSteps) noexcept
    {
        for (int k = 0; k < numSteps; ++k)
        {
            const int cell = wrap (position + 1 + k);
            for (int lane = 0; lane < numLanes; ++lane)
            {
                float* line = cells.data() + laneOffsets[lane];
                line[cell] = rows[k * rowStride + lane];
                if (cell < guardCells)
                    line[cell + totalSize] = line[cell];
            }
        }
    }

#if VYR_HAS_FLOAT8
    // The same, eight lanes and up to eight steps at a time by transposing; numLanes a multiple of
    // 8, and rows readable up to the next multiple of 8 steps. Needs AVX2.
    VYR_AVX2 void writePastStepsWide (const std::int32_t* laneOffsets, int numLanes, const float* rows, int rowStride,
                                      int numSteps) noexcept
    {
        const int first = position + 1;
        if (first < guardCells || first + numSteps > totalSize)
        {
            writePastSteps (laneOffsets, numLanes, rows, rowStride, numSteps);
            return;
        }
        float* const newest = cells.data() + first;
        for (int k0 = 0; k0 < numSteps; k0 += 8)
        {
            float* const at = newest + k0;
            const int stepsLeft = numSteps - k0;
            const __m256i keep =
                _mm256_cmpgt_epi32 (_mm256_set1_epi32 (stepsLeft), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
            for (int lane0 = 0; lane0 < numLanes; lane0 += 8)
            {
                __m256 r[8];
                for (int i = 0; i < 8; ++i)
                    r[i] = _mm256_loadu_ps (rows + (k0 + i) * rowStride + lane0);
                transpose8 (r);
                if (stepsLeft >= 8)
                    for (int i = 0; i < 8; ++i)
                        _mm256_storeu_ps (at + laneOffsets[lane0 + i], r[i]);
                else
                    for (int i = 0; i < 8; ++i)
                        _mm256_maskstore_ps (at + laneOffsets[lane0 + i], keep, r[i]);
            }
        }
    }
#endif

    // Ends the step: every line has been read and written. Audio thread.
    void advance() noexcept
    {
        if (position < guardCells)
            for (size_t cell = (size_t)position; cell < cells.size(); cell += (size_t)stride)
                cells[cell + (size_t)totalSize] = cells[cell];
        position = position == 0 ? totalSize - 1 : position - 1;
    }

    // Ends numSteps steps at once, for steps none of whose writes was made in them: their writes
    // come afterwards through writePastSteps or writePastStepsWide, which mirror whatever guard
    // cells they write, so there is nothing to mirror here. numSteps at most the maximum delay.
    // Audio thread.
    void advanceWithWritesPast (int numSteps) noexcept
    {
        position -= numSteps;
        if (position < 0)
            position += totalSize;
    }

private:
    static constexpr int guardCells = 3;
    static constexpr float sixth = 1.0f / 6.0f;

#if VYR_HAS_FLOAT8
    // The four samples each lane's read weighs, lane j's from cell index[j] of the line on: four
    // loads where each lane's cell follows the previous lane's.
    VYR_AVX2 void loadAcrossSteps (std::int32_t lineOffset, __m256i index, Float8 (&x)[4]) const noexcept
    {
        const float* const line = cells.data() + lineOffset;
        const int first = _mm256_cvtsi256_si32 (index);
        const __m256i runOn = _mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (index, runOn)) == -1)
            for (int k = 0; k < 4; ++k)
                x[k] = Float8::load (line + first + k);
        else
            gatherLagrangeTaps (line, index, x);
    }
#endif

    // Third-order Lagrange interpolation of the four samples x at `delay`, whose whole part is `whole`.
    template <typename Vec> static Vec interpolate (const Vec& delay, const Vec& whole, const Vec (&x)[4]) noexcept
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

    int wrap (int index) const noexcept
    {
        return index >= totalSize ? index - totalSize : index;
    }

    std::vector<float> cells;
    int totalSize = 4;
    int stride = 4 + guardCells;
    int position = 0;
    float readLimit = 3.0f;
};
