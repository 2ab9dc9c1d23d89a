#pragma once

// The part every reverb family begins with: twelve three-band decay filters, one per feedback
// line (a family runs as many as it has lines; the others are never run and keep a gain of 0),
// and the steps the families share to size, retune and clear their lines and allpasses. It holds
// no operation of its own: each family has its own prepare, setModel, setSize, reset and process.

#include "dsp/DelayLinePrimitives.h"
#include "dsp/DspPrimitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

    // Runs the decay filter of each line k < N on in[k], for a line of delaySamples[k] samples,
    // and gives the line's injection weight: the same as filter k then injectionWeight (k), line
    // after line. While the delays, the decay, the band settings and the rate stay as they were,
    // the filters run without checking their coefficients and the weights are those of the
    // previous sample. // audio thread
    template <std::size_t N>
    void processDecayFilters (const float (&in)[N], const double (&delaySamples)[N], float decaySeconds,
                              const ReverbModelParams& p, double sampleRate, float (&out)[N],
                              float (&weights)[N]) noexcept
    {
        static_assert (N <= kDecayFilterCount, "one filter per line");
        bool unchanged =
            filtersKnown && decaySeconds == knownDecay && p.lowDecayMultiplier == knownBands.lowDecayMultiplier &&
            p.highDecayMultiplier == knownBands.highDecayMultiplier && p.lowCrossover == knownBands.lowCrossover &&
            p.highCrossover == knownBands.highCrossover && sampleRate == knownRate;
        for (std::size_t k = 0; k < N; ++k)
            unchanged = unchanged & (delaySamples[k] == knownDelaySamples[k]);
        if (unchanged)
        {
            for (std::size_t k = 0; k < N; ++k)
            {
                out[k] = decayFilters[k].filter (in[k]);
                weights[k] = knownWeights[k];
            }
            return;
        }

        // A filter whose gains change changes the weights of its own line and the lines after it.
        bool gainsChanged = !filtersKnown;
        for (std::size_t k = 0; k < N; ++k)
        {
            if (!(delaySamples[k] == knownDelaySamples[k] && sampleRate == knownRate))
            {
                knownDelaySamples[k] = delaySamples[k];
                delaySeconds[k] = static_cast<float> (delaySamples[k] / sampleRate);
            }
            ThreeBandDecayFilter& filter = decayFilters[k];
            const float gainBefore = filter.midGain;
            out[k] = filter.process (in[k], delaySeconds[k], decaySeconds, p, sampleRate);
            gainsChanged = gainsChanged || !(filter.midGain == gainBefore);
            weights[k] = gainsChanged ? injectionWeight (k) : knownWeights[k];
        }
        if (gainsChanged)
            for (std::size_t k = 0; k < N; ++k)
                knownWeights[k] = injectionWeight (k);
        filtersKnown = true;
        knownDecay = decaySeconds;
        knownBands = p;
        knownRate = sampleRate;
    }

    // The four-point reads of lines 0..N-1 (`lineAt(k)` returns line k) at their delays plus
    // offsets[k]: the same as lineAt(k).read (offsets[k], true) for each, worked out side by side
    // while no line glides. // audio thread
    template <std::size_t N, typename LineAt>
    static void readLines (LineAt&& lineAt, const float (&offsets)[N], float (&out)[N]) noexcept
    {
        bool plain = true;
        for (std::size_t k = 0; k < N; ++k)
        {
            const CrossfadeDelayLine& line = lineAt (k);
            plain = plain & !line.crossfading & (line.line.size() >= kShortestPlainReadLine);
        }
        if (!plain)
        {
            for (std::size_t k = 0; k < N; ++k)
                out[k] = lineAt (k).read (offsets[k], true);
            return;
        }

        // CrossfadeDelayLine::readCubic at delay + offset: limited to 2..N-4 samples.
        float position[N];
        float longest[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            const CrossfadeDelayLine& line = lineAt (k);
            position[k] = offsets[k] + line.delay;
            longest[k] = static_cast<float> (line.line.size() - 4);
        }
        std::int32_t whole[N];
        float fraction[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            float d = std::fabs (position[k]) <= FLT_MAX ? position[k] : 2.0f;
            d = d > longest[k] ? longest[k] : (d < 2.0f ? 2.0f : d);
            whole[k] = static_cast<std::int32_t> (d); // d >= 2: truncation is the floor
            fraction[k] = d - static_cast<float> (whole[k]);
        }
        const float* oldestFirst[N];
        float scratch[N][4];
        for (std::size_t k = 0; k < N; ++k)
            oldestFirst[k] = lineAt (k).line.fourBack (whole[k], scratch[k]);
        float taps[4][N];
        regroupFourTaps (oldestFirst, taps);
        for (std::size_t k = 0; k < N; ++k)
        {
            const float y = catmullRom (taps[0][k], taps[1][k], taps[2][k], taps[3][k], fraction[k]);
            out[k] = std::fabs (y) <= FLT_MAX ? y : 0.0f;
        }
    }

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

private:
    static constexpr int kShortestPlainReadLine = 8; // shorter lines are left to their own read

    // What processDecayFilters ran with last (`filtersKnown` false: nothing since the last reset)
    // and worked out from it: each line's delay in seconds and the injection weights.
    bool filtersKnown = false;
    float knownDecay = 0.0f;
    ReverbModelParams knownBands;
    double knownRate = 0.0;
    double knownDelaySamples[kDecayFilterCount] = {};
    float delaySeconds[kDecayFilterCount] = {};
    float knownWeights[kDecayFilterCount] = {};
};
