#pragma once

// The part every reverb family begins with: twelve three-band decay filters, one per feedback
// line (a family runs as many as it has lines; the others are never run and keep a gain of 0),
// and the steps the families share to size, retune and clear their lines and allpasses. It holds
// no operation of its own: each family has its own prepare, setModel, setSize, reset and process.

#include "dsp/DelayLinePrimitives.h"
#include "dsp/DspPrimitives.h"

#include <cstddef>
#include <iterator>

struct ReverbFamilyBase
{
    static constexpr int kDecayFilterCount = 12;

    ThreeBandDecayFilter decayFilters[kDecayFilterCount];

protected:
    // The rate a family is prepared for: a rate that is not a positive finite number counts as
    // 44.1 kHz, and rates above 768 kHz as 768 kHz, so that no buffer size is undefined or
    // absurd. // any thread
    static double usableSampleRate (double sampleRate) noexcept;

    // Filter states to 0 and every coefficient recomputed on the next sample. // audio thread
    void resetDecayFilters() noexcept;

    // Share of a line's input that enters it: its decay filter's mid-band gain relative to the
    // largest mid-band gain of all twelve filters (filters run later this sample still hold their
    // previous gain), at most 1; 1 when every gain is 0. // audio thread
    float injectionWeight (int line) const noexcept;

    // A line for delays up to `longestSeconds`: with a = ceil(longestSeconds x fs), max(a + 24, 16)
    // samples, zero-filled, delay 1. // audio thread (prepare)
    static void prepareLine (CrossfadeDelayLine& line, double longestSeconds, double sampleRate);

    // Forgets the line's contents and finishes any glide at the current delay. // audio thread
    static void restartLine (CrossfadeDelayLine& line) noexcept;

    // An allpass for delays up to `longestSeconds`: with b = ceil(longestSeconds x fs), both lines
    // max(b + 24, 16) samples, zero-filled; delay limit max(b + 12, 1); every delay 1. // audio thread (prepare)
    static void prepareAllpass (RetunableAllpass& allpass, double longestSeconds, double sampleRate);

    // New nominal delay (at least 1 sample; a non-finite value keeps the current one). Immediate:
    // the allpass restarts at it; otherwise it retunes itself while processing. // audio thread
    static void setAllpassDelay (RetunableAllpass& allpass, float delaySamples, bool immediate) noexcept;

    // Empties the allpass and sets it at once to its nominal delay. // audio thread
    static void restartAllpass (RetunableAllpass& allpass) noexcept;

    // The row of `modelId` in a family's model table; an id without a row of its own gets the
    // first row. // any thread
    template <typename Row, typename Rows> static const Row& rowOrFirst (const Rows& rows, int modelId) noexcept
    {
        for (const Row& row : rows)
            if (row.modelId == modelId)
                return row;
        return *std::begin (rows);
    }

    // Bytes held by the buffers of a line or an allpass. // any thread
    static std::size_t bufferBytes (const CrossfadeDelayLine& line) noexcept;
    static std::size_t bufferBytes (const RetunableAllpass& allpass) noexcept;
};
