#pragma once

// The part every reverb family begins with: twelve three-band decay filters, one per feedback
// line (a family runs as many as it has lines; the others are never run and keep a gain of 0),
// and the steps the families share to size, retune and clear their lines and allpasses. It holds
// no operation of its own: each family has its own prepare, setModel, setSize, reset and process.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/reverb/shared/ThreeBandDecayFilter.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

struct ReverbFamilyBase
{
    static constexpr int kDecayFilterCount = 12;

    ThreeBandDecayFilter decayFilters[kDecayFilterCount];

protected:
    // Samples that a family's input stages (which hear nothing of the loop) run ahead of the loop
    // at a time, and the fewest for which that pays.
    static constexpr int kStagedRun = 16;
    static constexpr int kShortestStagedRun = 4;

    // A run of `count` samples in stretches of up to kStagedRun: stage (first, length, rows) is
    // asked for each stretch of at least kShortestStagedRun samples and, when it returns true,
    // has left in rows[j] what its input stages give sample first + j; then stretch (first,
    // length, rows) either runs the whole stretch and returns true, or leaves it to step (j, row),
    // which runs sample j with that row, or with nullptr where the stretch was not staged. // audio thread
    template <std::size_t Width, typename Stage, typename Step, typename Stretch>
    static void runInStagedStretches (int count, Stage&& stage, Step&& step, Stretch&& stretch) noexcept
    {
        for (int first = 0; first < count; first += kStagedRun)
        {
            const int length = std::min (kStagedRun, count - first);
            alignas (32) float rows[kStagedRun][Width];
            if (length >= kShortestStagedRun && stage (first, length, rows))
            {
                if (stretch (first, length, rows))
                    continue;
                for (int k = 0; k < length; ++k)
                    step (first + k, rows[static_cast<std::size_t> (k)]);
                continue;
            }
            for (int j = first; j < first + length; ++j)
                step (j, nullptr);
        }
    }

    // Filter states to 0 and every coefficient recomputed on the next sample. // audio thread
    void resetDecayFilters() noexcept;

    // Share of a line's input that enters it: its decay filter's mid-band gain relative to the
    // largest mid-band gain of all twelve filters (filters run later this sample still hold their
    // previous gain), at most 1; 1 when every gain is 0. // audio thread
    float injectionWeight (int line) const noexcept;

    // Runs the decay filter of each line k < N on in[k], for a line of delaySamples[k] samples,
    // and gives the line's injection weight: the same as filter k then injectionWeight (k), line
    // after line. While the delays, the decay, the band settings and the rate stay as they were,
    // the filters run without checking their coefficients, four to a vector, and the weights are
    // those of the previous sample; the filters' states then wait outside decayFilters until the
    // filters next run any other way or are reset. // audio thread
    template <std::size_t N>
    void processDecayFilters (const float (&in)[N], const double (&delaySamples)[N], float decaySeconds,
                              const ReverbFamilyParams& p, double sampleRate, float (&out)[N],
                              float (&weights)[N]) noexcept
    {
        processDecayFilters (
            in, [&delaySamples] (std::size_t k) { return delaySamples[k]; }, false, decaySeconds, p, sampleRate, out,
            weights);
    }

    // The same with the delay of line k given by delayAt(k) (a double), which is looked at only
    // when `delaysAsBefore` is false: the owner passes true when it knows that no delay has
    // changed since the previous call. // audio thread
    template <std::size_t N, typename DelayAt>
    void processDecayFilters (const float (&in)[N], DelayAt&& delayAt, bool delaysAsBefore, float decaySeconds,
                              const ReverbFamilyParams& p, double sampleRate, float (&out)[N],
                              float (&weights)[N]) noexcept
    {
        static_assert (N <= kDecayFilterCount, "one filter per line");
        bool unchanged = decayFiltersKnownFor (decaySeconds, p, sampleRate);
        if (unchanged && !delaysAsBefore)
        {
            // The delays compared bit for bit, all at once: the same bits are the same delay
            // unless a known delay is NaN (knownDelaysOrdered false), and a delay compared equal
            // in other bits (0 and -0) only costs a run of the path below.
            std::uint64_t movedDelayBits = 0;
            for (std::size_t k = 0; k < N; ++k)
            {
                const double delay = delayAt (k);
                std::uint64_t now, known;
                std::memcpy (&now, &delay, sizeof (now));
                std::memcpy (&known, knownDelaySamples + k, sizeof (known));
                movedDelayBits |= now ^ known;
            }
            unchanged = movedDelayBits == 0;
        }
        if (unchanged)
        {
            runKnownDecayFilters (in, out, weights);
            return;
        }

        double delaySamples[N];
        for (std::size_t k = 0; k < N; ++k)
            delaySamples[k] = delayAt (k);
        returnLaneStates();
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
            weights[k] = gainsChanged ? injectionWeight (static_cast<int> (k)) : knownWeights[k];
        }
        if (gainsChanged)
            for (std::size_t k = 0; k < N; ++k)
                knownWeights[k] = injectionWeight (static_cast<int> (k));
        for (std::size_t k = 0; k < N; ++k)
        {
            const ThreeBandDecayFilter& filter = decayFilters[k];
            knownCoefficients.low[k] = filter.lowCoef;
            knownCoefficients.high[k] = filter.highCoef;
            knownCoefficients.lowGain[k] = filter.lowGain;
            knownCoefficients.midGain[k] = filter.midGain;
            knownCoefficients.highGain[k] = filter.highGain;
        }
        knownDelaysOrdered = true;
        for (std::size_t k = 0; k < N; ++k)
            knownDelaysOrdered = knownDelaysOrdered && knownDelaySamples[k] == knownDelaySamples[k];
        filtersKnown = true;
        knownDecay = decaySeconds;
        knownBands = p;
        knownRate = sampleRate;
    }

    // Whether processDecayFilters, given delays as before, runs the known filters for these
    // settings: then, until anything else runs or resets the filters, runKnownDecayFilters gives
    // what it gives. // audio thread
    bool decayFiltersKnownFor (float decaySeconds, const ReverbFamilyParams& p, double sampleRate) const noexcept
    {
        return knownDelaysOrdered && filtersKnown && decaySeconds == knownDecay &&
               p.lowDecayMultiplier == knownBands.lowDecayMultiplier &&
               p.highDecayMultiplier == knownBands.highDecayMultiplier && p.lowCrossover == knownBands.lowCrossover &&
               p.highCrossover == knownBands.highCrossover && sampleRate == knownRate;
    }

    // processDecayFilters where decayFiltersKnownFor holds and the delays are as before. // audio thread
    template <std::size_t N>
    void runKnownDecayFilters (const float (&in)[N], float (&out)[N], float (&weights)[N]) noexcept
    {
        runKnownFilters (in, out);
        for (std::size_t k = 0; k < N; ++k)
            weights[k] = knownWeights[k];
    }

#if VYR_HAS_FLOAT8
    // runKnownDecayFilters on rows[j] in place, for j < count in turn: eight lines, their states
    // kept in AVX2 registers from one sample to the next. Only from AVX2 code. // audio thread
    template <std::size_t Run>
    VYR_AVX2_FLATTEN void runKnownDecayFilterRows (float (&rows)[Run][8], int count, float (&weights)[8]) noexcept
    {
        takeLaneStates();
        const Coefficients& c = knownCoefficients;
        const Float8 lowCoef = Float8::load (c.low), highCoef = Float8::load (c.high);
        const Float8 lowGain = Float8::load (c.lowGain), midGain = Float8::load (c.midGain);
        const Float8 highGain = Float8::load (c.highGain);
        Float8 lowState = Float8::load (laneStates.low), highState = Float8::load (laneStates.high);
        if (stepsStayFinite (rows, count, lowState, highState))
        {
            // The same steps without the finiteness checks, which every value here passes: each
            // sample's states then wait on two products and a sum instead of the whole output.
            const Float8 one = Float8::filled (1.0f);
            for (int j = 0; j < count; ++j)
            {
                const Float8 x = Float8::load (rows[j]);
                const Float8 low = (one - lowCoef) * x + lowCoef * lowState;
                const Float8 lp = (one - highCoef) * x + highCoef * highState;
                ((lp - low) * midGain + low * lowGain + (x - lp) * highGain).store (rows[j]);
                lowState = low;
                highState = lp;
            }
        }
        else
        {
            for (int j = 0; j < count; ++j)
                decayStepLanes (Float8::load (rows[j]), lowState, highState, lowCoef, highCoef, lowGain, midGain,
                                highGain)
                    .store (rows[j]);
        }
        lowState.store (laneStates.low);
        highState.store (laneStates.high);
        for (std::size_t k = 0; k < 8; ++k)
            weights[k] = knownWeights[k];
    }

    // The two inputs of a stretch's lines: m plus and m minus `spread` times the side share, m
    // and the side share being half the sum and half the difference of the channels, for
    // j < count in plus[j] and minus[j], eight samples at a time where they fill a register.
    // Only from AVX2 code.
    VYR_AVX2 static void sideSpreadInputs (const float* inL, const float* inR, int count, float spread, float* plus,
                                           float* minus) noexcept
    {
        const float down = spread * -1.0f;
        const Float8 half = Float8::filled (0.5f), upLanes = Float8::filled (spread), downLanes = Float8::filled (down);
        int j = 0;
        for (; j + 8 <= count; j += 8)
        {
            const Float8 l = Float8::load (inL + j), r = Float8::load (inR + j);
            const Float8 m = (l + r) * half, side = (l - r) * half;
            (m + upLanes * side).store (plus + j);
            (m + downLanes * side).store (minus + j);
        }
        for (; j < count; ++j)
        {
            const float m = (inL[j] + inR[j]) * 0.5f;
            const float side = (inL[j] - inR[j]) * 0.5f;
            plus[j] = m + spread * side;
            minus[j] = m + down * side;
        }
    }

    // Whether no value the known filters give rows[j] (j < count, at most 16) can leave the finite
    // range: every input and state is at most 1e30 in size (NaN is not), each coefficient lies in
    // [0, 1] and each gain is at most 1e6 in size. A low part is then a weighted mean of values of
    // that size (rounding adds a few parts in 1e6 over 16 samples) and an output at most five
    // such values times a gain, far below FLT_MAX, so every check of decayStepLanes passes.
    template <std::size_t Run>
    VYR_AVX2 bool stepsStayFinite (const float (&rows)[Run][8], int count, Float8 lowState,
                                   Float8 highState) const noexcept
    {
        static_assert (Run <= 16, "the bound holds for stretches of up to 16 samples");
        const Coefficients& c = knownCoefficients;
        const Float8 values = Float8::filled (1.0e30f), gains = Float8::filled (1.0e6f);
        Mask8 bad = exceedsOrNaN (lowState, values) | exceedsOrNaN (highState, values);
        bad = bad | (outsideUnitOrNaN (Float8::load (c.low)) | outsideUnitOrNaN (Float8::load (c.high)));
        bad = bad | exceedsOrNaN (Float8::load (c.lowGain), gains);
        bad = bad | exceedsOrNaN (Float8::load (c.midGain), gains);
        bad = bad | exceedsOrNaN (Float8::load (c.highGain), gains);
        for (int j = 0; j < count; ++j)
            bad = bad | exceedsOrNaN (Float8::load (rows[j]), values);
        return !anyLane (bad);
    }
#endif

    // Deepest modulation depth (ReverbFamilyParams::modDepth) the family engine passes on: the
    // voiced path limits it to 4, the plain path stays below.
    static constexpr float kDeepestModulationDepth = 4.0f;

    // Seconds a buffer needs for delays up to `reachedMs` plus 1 ms, and never more than
    // `fixedSeconds`; `fixedSeconds` when `largestSize` (the largest size the owner will give) is
    // not a positive finite number. // any thread
    static double reachedSeconds (double fixedSeconds, double reachedMs, float largestSize) noexcept
    {
        if (!(largestSize > 0.0f) || !std::isfinite (largestSize) || !std::isfinite (reachedMs))
            return fixedSeconds;
        return std::min (fixedSeconds, (reachedMs + 1.0) * 0.001);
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

    // Calls fn on the row of each model in `modelIds` (as rowOrFirst finds it), or on every row
    // when `modelIds` is null. // any thread
    template <typename Row, typename Rows, typename Fn>
    static void forEachReachedRow (const Rows& rows, const std::vector<int>* modelIds, Fn&& fn)
    {
        if (modelIds == nullptr)
            for (const Row& row : rows)
                fn (row);
        else
            for (const int id : *modelIds)
                fn (rowOrFirst<Row> (rows, id));
    }

    // The longest line and allpass times (ms at size 1) and the widest modulation excursion of
    // the rows forEachReachedRow visits.
    struct RowReach
    {
        double longestLineMs = 0.0, longestAllpassMs = 0.0, widestExcursion = 0.0;
    };
    template <typename Row, typename Rows>
    static RowReach reachOfRows (const Rows& rows, const std::vector<int>* modelIds)
    {
        RowReach reach;
        forEachReachedRow<Row> (
            rows, modelIds,
            [&reach] (const Row& row)
            {
                for (std::size_t i = 0; i < std::size (row.lineTimesMs); ++i)
                {
                    reach.longestLineMs = std::max (reach.longestLineMs, static_cast<double> (row.lineTimesMs[i]));
                    reach.longestAllpassMs =
                        std::max (reach.longestAllpassMs, static_cast<double> (row.allpassTimesMs[i]));
                }
                reach.widestExcursion =
                    std::max (reach.widestExcursion, std::fabs (static_cast<double> (row.modExcursion)));
            });
        return reach;
    }

    // Calls fn on each buffer of a line or an allpass. // audio thread
    template <typename Fn> static void visitBuffers (CrossfadeDelayLine& line, Fn& fn) noexcept
    {
        fn (line.line.storage);
    }
    template <typename Fn> static void visitBuffers (RetunableAllpass& allpass, Fn& fn) noexcept
    {
        fn (allpass.lineA.storage);
        fn (allpass.lineB.storage);
    }
    // Calls fn on the buffers of every line, then of every allpass of a family's rows of
    // allpasses. // audio thread
    template <typename Lines, typename AllpassRows, typename Fn>
    static void visitBuffers (Lines& lines, AllpassRows& allpassRows, Fn& fn) noexcept
    {
        for (auto& line : lines)
            visitBuffers (line, fn);
        for (auto& row : allpassRows)
            for (auto& allpass : row)
                visitBuffers (allpass, fn);
    }

    // Bytes held by the buffers of a line or an allpass. // any thread
    static std::size_t bufferBytes (const CrossfadeDelayLine& line) noexcept;
    static std::size_t bufferBytes (const RetunableAllpass& allpass) noexcept;

private:
    // ThreeBandDecayFilter::step of each lane (Float4, or Float8 inside an AVX2 caller): the same
    // operations in the same order. A state is kept when the output or the state itself is finite.
    template <typename Vec>
    VYR_ALWAYS_INLINE static Vec decayStepLanes (Vec x, Vec& lowState, Vec& highState, Vec lowCoef, Vec highCoef,
                                                 Vec lowGain, Vec midGain, Vec highGain) noexcept
    {
        const Vec one = Vec::filled (1.0f), zero = Vec::filled (0.0f);
        const Vec low = (one - lowCoef) * x + lowCoef * lowState;
        const Vec lp = (one - highCoef) * x + highCoef * highState;
        const Vec y = (lp - low) * midGain + low * lowGain + (x - lp) * highGain;
        const auto finite = isFinite (y);
        lowState = select (finite, low, select (isFinite (low), low, zero));
        highState = select (finite, lp, select (isFinite (lp), lp, zero));
        return select (finite, y, zero);
    }

    // Filter k < N of each line on in[k] with the known coefficients: ThreeBandDecayFilter::step,
    // four lines to a vector. The states stay in laneStates from one such sample to the next.
    template <std::size_t N> void runKnownFilters (const float (&in)[N], float (&out)[N]) noexcept
    {
        takeLaneStates();
        const Coefficients& c = knownCoefficients;
        std::size_t k = 0;
        for (; k + 4 <= N; k += 4)
        {
            const auto at = [k] (const float* lanes) { return Float4::load (lanes + k); };
            alignas (16) float group[4];
            std::memcpy (group, in + k, sizeof (group));
            Float4 lowState = at (laneStates.low), highState = at (laneStates.high);
            decayStepLanes (Float4::load (group), lowState, highState, at (c.low), at (c.high), at (c.lowGain),
                            at (c.midGain), at (c.highGain))
                .store (group);
            lowState.store (laneStates.low + k);
            highState.store (laneStates.high + k);
            std::memcpy (out + k, group, sizeof (group));
        }
        for (; k < N; ++k)
            out[k] = ThreeBandDecayFilter::step (in[k], laneStates.low[k], laneStates.high[k], c.low[k], c.high[k],
                                                 c.lowGain[k], c.midGain[k], c.highGain[k]);
    }

    // Moves the filters' states into laneStates, where runKnownFilters keeps them. // audio thread
    void takeLaneStates() noexcept
    {
        if (statesInLanes)
            return;
        for (int k = 0; k < kDecayFilterCount; ++k)
        {
            laneStates.low[k] = decayFilters[k].lowState;
            laneStates.high[k] = decayFilters[k].highLowpassState;
        }
        statesInLanes = true;
    }

    // Hands the states that runKnownFilters kept back to the filters. // audio thread
    void returnLaneStates() noexcept
    {
        if (!statesInLanes)
            return;
        for (int k = 0; k < kDecayFilterCount; ++k)
        {
            decayFilters[k].lowState = laneStates.low[k];
            decayFilters[k].highLowpassState = laneStates.high[k];
        }
        statesInLanes = false;
    }

    // What processDecayFilters ran with last (`filtersKnown` false: nothing since the last reset)
    // and worked out from it: each line's delay in seconds and the injection weights.
    bool filtersKnown = false;
    float knownDecay = 0.0f;
    ReverbFamilyParams knownBands;
    double knownRate = 0.0;
    double knownDelaySamples[kDecayFilterCount] = {};
    bool knownDelaysOrdered = false; // no known delay of the lines run is NaN
    float delaySeconds[kDecayFilterCount] = {};
    float knownWeights[kDecayFilterCount] = {};
    struct Coefficients // of each filter, side by side
    {
        alignas (16) float low[kDecayFilterCount] = {};
        alignas (16) float high[kDecayFilterCount] = {};
        alignas (16) float lowGain[kDecayFilterCount] = {};
        alignas (16) float midGain[kDecayFilterCount] = {};
        alignas (16) float highGain[kDecayFilterCount] = {};
    } knownCoefficients;
    // The filters' states while runKnownFilters keeps them (statesInLanes); the filters' own
    // states are then out of date until returnLaneStates.
    struct
    {
        alignas (16) float low[kDecayFilterCount] = {};
        alignas (16) float high[kDecayFilterCount] = {};
    } laneStates;
    bool statesInLanes = false;
};
