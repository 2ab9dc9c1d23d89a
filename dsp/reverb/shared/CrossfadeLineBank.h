#pragma once

// The N feedback lines of a reverb, each read once per sample at its delay plus a modulation
// offset (four-point) and written once. Almost always no line glides; then the bank keeps the
// lines' delays and positions itself and works out all reads and writes side by side. Otherwise
// (after a reset or a new size, during a glide) it calls each line's own read and write. Both
// give the same numbers. The lines stay with the owner and hold all the state; the bank copies
// each position back to its line, or with LanePositions::keptInLanes keeps the positions while
// settled and hands them back when unsettled.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/simd/EightLanes.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/TimeLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

template <std::size_t N, LanePositions Positions = LanePositions::copiedToLines> class CrossfadeLineBank
{
public:
    CrossfadeLineBank() = default;
    // A copy starts unsettled: what the original worked out points at the original's lines.
    CrossfadeLineBank (const CrossfadeLineBank&) noexcept {}
    CrossfadeLineBank& operator= (const CrossfadeLineBank&) noexcept
    {
        settled = false;
        return *this;
    }

    // Makes the next read go through each line's own read. The owner calls it when it changes a
    // line other than through this bank (prepare, setDelay, reset): after the change, or with
    // LanePositions::keptInLanes before it and before anything else reads the lines' positions,
    // since it hands the positions back to the lines then. // audio thread
    void unsettle() noexcept
    {
        if constexpr (Positions == LanePositions::keptInLanes)
            if (settled)
                lanes.giveBack();
        settled = false;
    }

    // Whether the next call runs the settled path (unless the inputs it compares have changed):
    // then nothing of the lines has changed since the bank settled. // audio thread
    bool isSettled() const noexcept { return settled; }

    // out[k] = lineAt(k).read (offsets[k], true) for k = 0..N-1; `lineAt(k)` returns line k by
    // reference. Wide (only from AVX2 code, see Float8.h) gathers eight reads in AVX2
    // registers. // audio thread
    template <bool Wide = false, typename LineAt>
    void read (LineAt&& lineAt, const float (&offsets)[N], float (&out)[N]) noexcept
    {
        if (!settled)
        {
            for (std::size_t k = 0; k < N; ++k)
                out[k] = lineAt (k).read (offsets[k], true);
            settle (lineAt);
            return;
        }

        // CrossfadeDelayLine::readCubic at delay + offset: limited to 2..N-4 samples.
        std::int32_t oldestBack[N];
        float fraction[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            const float position = offsets[k] + delays[k];
            float d = std::fabs (position) <= FLT_MAX ? position : 2.0f;
            d = d > longest[k] ? longest[k] : (d < 2.0f ? 2.0f : d);
            const auto whole = static_cast<std::int32_t> (d); // d >= 2: truncation is the floor
            fraction[k] = d - static_cast<float> (whole);
            oldestBack[k] = whole + 2;
        }
        float taps[4][N];
        lanes.template readFourBack<Wide> (oldestBack, taps);
        for (std::size_t k = 0; k < N; ++k)
        {
            const float y = catmullRom (taps[0][k], taps[1][k], taps[2][k], taps[3][k], fraction[k]);
            out[k] = std::fabs (y) <= FLT_MAX ? y : 0.0f;
        }
    }

    // lineAt(k).line.write (values[k]) for k = 0..N-1. // audio thread
    template <typename LineAt> void write (LineAt&& lineAt, const float (&values)[N]) noexcept
    {
        if (!settled)
        {
            for (std::size_t k = 0; k < N; ++k)
                lineAt (k).line.write (values[k]);
            return;
        }
        lanes.write (values);
    }

#if VYR_HAS_FLOAT8
    // What read gives line k in sample j of the next `count` (1 to Run) samples, for offsets[k][j],
    // in out[k][j], with eight samples of a line side by side; the samples of the run are not
    // written meanwhile. Only for a settled bank, and only where every read lies further back
    // than the run is long, so that none would need a sample the run writes: otherwise returns
    // false (out then holds nothing of use). Only from AVX2 code.
    template <std::size_t Run>
    VYR_AVX2_FLATTEN bool readAcrossTime (const float (&offsets)[N][Run], int count,
                                          float (&out)[N][Run]) const noexcept
    {
        static_assert (Run % 8 == 0, "whole groups of eight samples");
        constexpr int run = static_cast<int> (Run);
        if (!settled)
            return false;
        const Int8 sampleSteps = Int8::laneNumbers();
        // A read in sample j needs a whole delay of at least j + 2 to reach no sample of the run.
        const Int8 runLength = Int8::filled (count);
        for (std::size_t k = 0; k < N; ++k)
        {
            // The write position of a run's last lane must need at most one wrap.
            if (lanes.sizes[k] < run)
                return false;
            const Float8 delay = Float8::filled (delays[k]), longestRead = Float8::filled (longest[k]);
            const Float8 two = Float8::filled (2.0f);
            const Int8 size = Int8::filled (lanes.sizes[k]);
            const Int8 filled = Int8::filled (lanes.filled[k]);
            const float* const data = lanes.data[k];
            for (int j = 0; j < run; j += 8)
            {
                // read's position, lane by lane.
                const Float8 position = Float8::load (offsets[k] + j) + delay;
                Float8 d = select (abs (position) <= Float8::filled (FLT_MAX), position, two);
                d = select (d > longestRead, longestRead, select (d < two, two, d));
                const Int8 whole = truncatedToInt (d);
                const Float8 fraction = d - toFloat (whole);
                const Int8 sample = sampleSteps + Int8::filled (j);
                const Int8 inRun = runLength > sample;
                const Int8 tooNear = inRun & ((sample + Int8::filled (2)) > whole);
                const Int8 oldestBack = whole + Int8::filled (2);
                if (anyBitSet (tooNear))
                    return false;
                // The oldest of the four samples, as readFourBack finds it j samples later.
                const Int8 writeAt = wrapRingIndices (Int8::filled (lanes.writeAt[k]) + sample, size);
                Int8 oldest = writeAt - oldestBack;
                oldest = oldest + ((Int8::filled (0) > oldest) & size);
                Float8 taps[4];
                const Int8 lastFirst = Int8::filled (lanes.sizes[k] - 4);
                if (!anyBitSet (oldest > lastFirst))
                    gatherLagrangeTaps (data, oldest, taps);
                else
                {
                    // Some read wraps around the line's end.
                    alignas (32) std::int32_t at[8];
                    alignas (32) float wrapped[4][8];
                    oldest.storeAligned (at);
                    for (int lane = 0; lane < 8; ++lane)
                        for (int t = 0; t < 4; ++t)
                        {
                            const std::int32_t i = at[lane] + t;
                            wrapped[t][lane] = data[i < lanes.sizes[k] ? i : i - lanes.sizes[k]];
                        }
                    for (int t = 0; t < 4; ++t)
                        taps[t] = Float8::load (wrapped[t]);
                }
                if (lanes.someFilling)
                {
                    // A line still filling reads 0 for a sample not yet written: tap t lies
                    // oldestBack - t back, and j samples into the run the line holds filled + j.
                    const Int8 holds = filled + sample;
                    for (int t = 0; t < 4; ++t)
                        taps[t] = zeroWhere ((oldestBack - Int8::filled (t)) > holds, taps[t]);
                }
                // catmullRom (newest, ..., oldest, fraction), as read works it out.
                const Float8 y = vyrTimeLanes::catmullRomOf (taps[3], taps[2], taps[1], taps[0], fraction);
                select (abs (y) <= Float8::filled (FLT_MAX), y, Float8::filled (0.0f)).store (out[k] + j);
            }
        }
        return true;
    }

    // write for `count` samples in turn, values[k][j] to line k in sample j. Only for a settled
    // bank, from AVX2 code.
    template <std::size_t Run> VYR_AVX2_FLATTEN void writeAcrossTime (const float (&values)[N][Run], int count) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            float* const data = lanes.data[k];
            const std::int32_t size = lanes.sizes[k];
            std::int32_t at = lanes.writeAt[k];
            int j = 0;
            if (at <= size - count) // eight at a time while no write wraps around the end
                for (; j + 8 <= count; j += 8, at += 8)
                {
                    const Float8 v = Float8::load (values[k] + j);
                    select (abs (v) <= Float8::filled (FLT_MAX), v, Float8::filled (0.0f)).store (data + at);
                }
            if (at == size)
                at = 0;
            for (; j < count; ++j)
            {
                const float v = values[k][j];
                data[at] = std::fabs (v) <= FLT_MAX ? v : 0.0f;
                at = at + 1 < size ? at + 1 : 0;
            }
            lanes.writeAt[k] = at;
        }
        if (lanes.someFilling)
        {
            bool filling = false;
            for (std::size_t k = 0; k < N; ++k)
            {
                lanes.filled[k] = std::min (lanes.filled[k] + count, lanes.sizes[k]);
                filling = filling || lanes.filled[k] < lanes.sizes[k];
            }
            lanes.someFilling = filling;
        }
        if constexpr (Positions == LanePositions::copiedToLines)
            lanes.giveBack();
    }
#endif

private:
    // Whether no line glides, and if so what the plain read and write need.
    template <typename LineAt> void settle (LineAt&& lineAt) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            const CrossfadeDelayLine& l = lineAt (k);
            if (l.crossfading || l.line.size() < kShortestLine)
                return;
        }
        for (std::size_t k = 0; k < N; ++k)
        {
            CrossfadeDelayLine& l = lineAt (k);
            lanes.take (k, l.line);
            longest[k] = static_cast<float> (l.line.size() - 4);
            delays[k] = l.delay;
        }
        settled = true;
    }

    static constexpr int kShortestLine = 8; // lines this short are left to their own read

    bool settled = false;
    // Per line while settled: its circular line, the longest four-point read and the delay.
    CircularLineLanes<N, Positions> lanes;
    float longest[N] = {};
    float delays[N] = {};
};
