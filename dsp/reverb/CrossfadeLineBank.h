#pragma once

// The N feedback lines of a reverb, each read once per sample at its delay plus a modulation
// offset (four-point) and written once. Almost always no line glides; then the bank keeps the
// lines' delays and positions itself and works out all reads and writes side by side. Otherwise
// (after a reset or a new size, during a glide) it calls each line's own read and write. Both
// give the same numbers. The lines stay with the owner and hold all the state; the bank copies
// each position back to its line, or with LanePositions::keptInLanes keeps the positions while
// settled and hands them back when unsettled.

#include "dsp/DelayLinePrimitives.h"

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
