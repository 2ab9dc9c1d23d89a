#pragma once

// N drift oscillators of a reverb's lines kept side by side (one array per field), so that one
// step of all of them runs as one loop over the lanes. Each lane behaves exactly as a DriftLfo
// stored with its seed (SeededDriftLfo): the same preparation, reset and steps, and the same
// numbers, since both use DriftLfo's own step functions; whole groups of four lanes run those
// functions' operations in vector lanes, in the same order, so they round alike. The lanes run in
// groups of four (Float4), or of eight (Float8) in code compiled for AVX2.

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/simd/CountdownLanes.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <std::size_t N> class DriftLfoBank
{
public:
    DriftLfoBank() noexcept
    {
        // As a default-constructed DriftLfo in SeededDriftLfo.
        for (std::size_t k = 0; k < N; ++k)
        {
            rateFactorsA[k] = 1.0f;
            rateFactorsB[k] = 0.37f;
            randomCountdown[k] = 1;
            randomSeed[k] = DriftLfo::kDefaultSeed;
            initialSeed[k] = 1;
        }
    }

    // Lane k: XORs its current seed with `seedXor` and keeps the result as its initial seed, sets
    // phase A, phase B at the golden ratio of it and the two rate factors, and restarts its
    // random walk (as SeededDriftLfo::prepare). // audio thread (prepare)
    void prepare (int lane, std::uint32_t seedXor, float phaseA, float rateFactorA, float rateFactorB) noexcept
    {
        const auto k = static_cast<std::size_t> (lane);
        randomSeed[k] ^= seedXor;
        initialSeed[k] = randomSeed[k];
        phasesA[k] = phaseA;
        phasesB[k] = 0.618034f * phaseA;
        rateFactorsA[k] = rateFactorA;
        rateFactorsB[k] = rateFactorB;
        restartWalk (k);
        stepsKnown = false;
        phasesInRange = false;
    }

    // Every lane: both phases to 0 and a new random target on the next step; the seeds go back to
    // the initial seeds when reseeding is on. The rate factors stay. // audio thread
    void reset() noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            if (reseedOnReset)
                randomSeed[k] = initialSeed[k];
            phasesA[k] = 0.0f;
            phasesB[k] = 0.0f;
            restartWalk (k);
        }
        phasesInRange = true;
    }

    // Whether a reset replays the random walks from their initial seeds. // audio thread
    void setReseedOnReset (bool reseed) noexcept { reseedOnReset = reseed; }

    // One step of every lane, lane k at ratesHz[k]: out[k] is what DriftLfo::next would give. A
    // sample rate that is not a positive finite number gives 0 and leaves every lane where it is.
    // // audio thread
    void next (const float (&ratesHz)[N], double sampleRate, float (&out)[N]) noexcept
    {
        if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        {
            for (float& y : out)
                y = 0.0f;
            return;
        }

        const auto fs = static_cast<float> (sampleRate);
        alignas (16) float rates[N];
        std::memcpy (rates, ratesHz, sizeof (rates));
        const Float4 zero = Float4::filled (0.0f), one = Float4::filled (1.0f);
        const Float4 twoPi = Float4::filled (vyrMath::twoPi<float>), fs4 = Float4::filled (fs);
        Float4 outside = zero; // 1 in a lane where a phase left 0..2 pi
        for (std::size_t k = 0; k + 4 <= N; k += 4)
        {
            // DriftLfo::angularRate, then advancePhase of B and of A.
            const Float4 rate = Float4::load (rates + k);
            const Float4 belowTop = select (rate < Float4::filled (20.0f), rate, Float4::filled (20.0f));
            const Float4 r = select (rate > zero, belowTop, zero) * twoPi;
            const auto advance = [&] (float* phases, const float* factors)
            {
                const Float4 p = Float4::load (phases + k) + r * Float4::load (factors + k) / fs4;
                const Float4 q = (p - select (p >= twoPi, twoPi, zero)) + select (p < zero, twoPi, zero);
                q.store (phases + k);
                outside = outside + select (q >= zero, select (q <= twoPi, zero, one), one);
            };
            advance (phasesB, rateFactorsB);
            advance (phasesA, rateFactorsA);
        }
        int outOfRange = anyLane (outside > zero) ? 1 : 0;
        for (std::size_t k = N - N % 4; k < N; ++k)
        {
            const float r = DriftLfo::angularRate (rates[k]);
            phasesB[k] = DriftLfo::advancePhase (phasesB[k], r, rateFactorsB[k], fs);
            phasesA[k] = DriftLfo::advancePhase (phasesA[k], r, rateFactorsA[k], fs);
            outOfRange += (DriftLfo::phaseInRange (phasesA[k]) ? 0 : 1) + (DriftLfo::phaseInRange (phasesB[k]) ? 0 : 1);
        }
        if (outOfRange != 0)
            wrapPhasesFully();

        stepRandomWalks (sampleRate);
        smoothAndOutput<Float4> (sampleRate, out);
    }

    // Works out the phase steps of two steps, the first at firstRatesHz and the second at
    // secondRatesHz, unless they are the steps already kept. Returns false, and keeps nothing, for
    // a sample rate that is not a positive finite number. // audio thread
    bool keepSteps (const float (&firstRatesHz)[N], const float (&secondRatesHz)[N], double sampleRate) noexcept
    {
        if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
            return false;
        const auto fs = static_cast<float> (sampleRate);
        if (!(stepsKnown && fs == stepsRate && std::memcmp (firstRatesHz, stepRates[0], sizeof (firstRatesHz)) == 0 &&
              std::memcmp (secondRatesHz, stepRates[1], sizeof (secondRatesHz)) == 0))
        {
            workOutSteps (0, firstRatesHz, fs);
            workOutSteps (1, secondRatesHz, fs);
            stepsInRange = stepsWithinTurn();
            stepsKnown = true;
            stepsRate = fs;
        }
        return true;
    }

    // One step of every lane, as next gives it, at the rates of the last keepSteps that returned
    // true, given the same rates for both of its steps, at the same sample rate. Vec is Float4, or
    // Float8 in code compiled for AVX2 (see Float8.h). // audio thread
    template <typename Vec = Float4>
    VYR_ALWAYS_INLINE inline void nextAtKeptSteps (double sampleRate, float (&out)[N]) noexcept
    {
        advancePhases<Vec> (0);
        stepRandomWalks (sampleRate);
        smoothAndOutput<Vec> (sampleRate, out);
    }

    // Two steps of every lane, as next at the first and then at the second rates of the last
    // keepSteps that returned true gives them, in first and second, at the same sample rate
    // (nothing in between but these steps): a run with unchanged rates checks them once. Vec is
    // Float4, or Float8 in code compiled for AVX2 (see Float8.h). // audio thread
    template <typename Vec = Float4>
    VYR_ALWAYS_INLINE inline void nextTwiceAtKeptSteps (double sampleRate, float (&first)[N],
                                                        float (&second)[N]) noexcept
    {
        advancePhases<Vec> (0);
        alignas (16) float firstPhasesA[N];
        alignas (16) float firstPhasesB[N];
        std::memcpy (firstPhasesA, phasesA, sizeof (firstPhasesA));
        std::memcpy (firstPhasesB, phasesB, sizeof (firstPhasesB));
        advancePhases<Vec> (1);

        stepRandomWalks (sampleRate);
        alignas (16) float firstSmoothed[N];
        smoothRandomWalks<Vec> (sampleRate);
        std::memcpy (firstSmoothed, randomSmoothed, sizeof (firstSmoothed));
        stepRandomWalks (sampleRate);
        smoothRandomWalks<Vec> (sampleRate);

        outputs<Vec> (firstPhasesA, firstPhasesB, firstSmoothed, first);
        outputs<Vec> (phasesA, phasesB, randomSmoothed, second);
    }

#if VYR_HAS_FLOAT8
    // nextTwiceAtKeptSteps for `count` samples in turn, eight lanes: emit (j, first, second) takes
    // sample j's two steps. The phases and walks stay in AVX2 registers from sample to sample.
    // Only from AVX2 code that takes emit in (a flattened caller).
    template <typename Emit>
    VYR_AVX2_FLATTEN void nextTwiceRunAtKeptSteps (double sampleRate, int count, Emit&& emit) noexcept
    {
        static_assert (N == 8, "one register of lanes");
        if (!(phasesInRange && stepsInRange))
        {
            for (int j = 0; j < count; ++j)
            {
                alignas (32) float first[N], second[N];
                nextTwiceAtKeptSteps<Float8> (sampleRate, first, second);
                emit (j, Float8::load (first), Float8::load (second));
            }
            return;
        }
        // As advancePhases where no phase can leave its range, smoothRandomWalks and outputs.
        const float c = smoothingCoefficientAt (sampleRate);
        const Float8 coefficient = Float8::filled (c);
        Float8 phaseA = Float8::load (phasesA), phaseB = Float8::load (phasesB);
        Float8 walk = Float8::load (randomSmoothed), target = Float8::load (randomTarget);
        const auto run = [&] (auto checked) VYR_AVX2
        {
            constexpr bool kChecked = decltype (checked)::value;
            const auto advance = [] (Float8 phase, const float* steps) VYR_AVX2
            { return advancedWithinTurn<kChecked> (phase, Float8::load (steps)); };
            for (int j = 0; j < count; ++j)
            {
                phaseB = advance (phaseB, stepsB[0]);
                phaseA = advance (phaseA, stepsA[0]);
                const Float8 firstA = phaseA, firstB = phaseB;
                phaseB = advance (phaseB, stepsB[1]);
                phaseA = advance (phaseA, stepsA[1]);
                if (stepRandomWalks (sampleRate))
                    target = Float8::load (randomTarget);
                walk = smoothedWalk<kChecked> (walk, target, coefficient);
                const Float8 firstWalk = walk;
                if (stepRandomWalks (sampleRate))
                    target = Float8::load (randomTarget);
                walk = smoothedWalk<kChecked> (walk, target, coefficient);
                emit (j, outputLanes<kChecked> (firstA, firstB, firstWalk),
                      outputLanes<kChecked> (phaseA, phaseB, walk));
            }
        };
        withChecks (!runNeedsNoChecks (c), run);
        phaseA.store (phasesA);
        phaseB.store (phasesB);
        walk.store (randomSmoothed);
    }

    // nextAtKeptSteps for `count` (1 to Run) samples in turn, out[j] for sample j: the phases and
    // walks step sample by sample, kept in registers, and then the outputs of all the samples are
    // worked out side by side, eight lanes to an AVX2 register. Four or eight lanes; only from
    // AVX2 code.
    template <std::size_t Run>
    VYR_AVX2_FLATTEN void nextRunAtKeptSteps (double sampleRate, int count, float (&out)[Run][N]) noexcept
    {
        static_assert ((N == 4 || N == 8) && Run * N % 8 == 0, "one register of lanes, whole registers");
        alignas (32) float a[Run][N];
        alignas (32) float b[Run][N];
        alignas (32) float smoothed[Run][N];
        bool checked = true;
        if constexpr (N == 8)
            checked = stepRun<Float8> (sampleRate, count, a, b, smoothed);
        else
            checked = stepRun<Float4> (sampleRate, count, a, b, smoothed);
        if (count * static_cast<int> (N) % 8 != 0) // the lanes the last register takes past the run
        {
            std::fill (std::begin (a[count]), std::end (a[count]), 0.0f);
            std::fill (std::begin (b[count]), std::end (b[count]), 0.0f);
            std::fill (std::begin (smoothed[count]), std::end (smoothed[count]), 0.0f);
        }
        const auto outputs = [&] (auto checkedOutputs) VYR_AVX2
        {
            for (int i = 0; i < count * static_cast<int> (N); i += 8)
                outputLanes<decltype (checkedOutputs)::value> (Float8::load (&a[0][0] + i), Float8::load (&b[0][0] + i),
                                                               Float8::load (&smoothed[0][0] + i))
                    .store (&out[0][0] + i);
        };
        withChecks (checked, outputs);
    }
#endif

private:
#if VYR_HAS_FLOAT8
    // The steps of nextRunAtKeptSteps (Vec holds the N lanes): after sample j, phases A and B and
    // the smoothed walk in a[j], b[j] and smoothed[j]. Returns false where the run needed no
    // checks (runNeedsNoChecks), so that the outputs need none either.
    template <typename Vec, std::size_t Run>
    VYR_AVX2_FLATTEN bool stepRun (double sampleRate, int count, float (&a)[Run][N], float (&b)[Run][N],
                                   float (&smoothed)[Run][N]) noexcept
    {
        if (!(phasesInRange && stepsInRange))
        {
            // Some phase may leave its range: each step as nextAtKeptSteps takes it.
            for (int j = 0; j < count; ++j)
            {
                advancePhases<Vec> (0);
                stepRandomWalks (sampleRate);
                smoothRandomWalks<Vec> (sampleRate);
                std::memcpy (a[j], phasesA, sizeof (phasesA));
                std::memcpy (b[j], phasesB, sizeof (phasesB));
                std::memcpy (smoothed[j], randomSmoothed, sizeof (randomSmoothed));
            }
            return true;
        }
        // As advancePhases where no phase can leave its range, and smoothRandomWalks.
        const float c = smoothingCoefficientAt (sampleRate);
        const Vec coefficient = Vec::filled (c);
        const Vec stepA = Vec::load (stepsA[0]), stepB = Vec::load (stepsB[0]);
        Vec phaseA = Vec::load (phasesA), phaseB = Vec::load (phasesB);
        Vec walk = Vec::load (randomSmoothed), target = Vec::load (randomTarget);
        const auto run = [&] (auto checked) VYR_AVX2
        {
            constexpr bool kChecked = decltype (checked)::value;
            for (int j = 0; j < count; ++j)
            {
                phaseB = advancedWithinTurn<kChecked> (phaseB, stepB);
                phaseA = advancedWithinTurn<kChecked> (phaseA, stepA);
                if (stepRandomWalks (sampleRate))
                    target = Vec::load (randomTarget);
                walk = smoothedWalk<kChecked> (walk, target, coefficient);
                phaseA.store (a[j]);
                phaseB.store (b[j]);
                walk.store (smoothed[j]);
            }
        };
        const bool checked = !runNeedsNoChecks (c);
        withChecks (checked, run);
        phaseA.store (phasesA);
        phaseB.store (phasesB);
        walk.store (randomSmoothed);
        return checked;
    }

    // run (std::true_type) where `checked`, else run (std::false_type): a run with its checks or
    // without them.
    template <typename Run> VYR_AVX2_FLATTEN static void withChecks (bool checked, Run& run) noexcept
    {
        if (checked)
            run (std::true_type{});
        else
            run (std::false_type{});
    }

    // The oscillator outputs of eight lanes, as DriftLfo::output gives them; Checked false leaves
    // out the finiteness check, for runs that need none (runNeedsNoChecks).
    template <bool Checked> VYR_AVX2_FLATTEN static Float8 outputLanes (Float8 a, Float8 b, Float8 smoothed) noexcept
    {
        const Float8 y = Float8::filled (0.72f) * sinRadians (a) + Float8::filled (0.2f) * sinRadians (b) +
                         Float8::filled (0.08f) * smoothed;
        if constexpr (Checked)
            return vyrTimeLanes::finiteOrZero (y);
        else
            return y;
    }
#endif

    // A phase in 0..2 pi advanced by a step in 0..2 pi and brought back by one subtraction of
    // 2 pi (or addition), lane by lane, as advancePhases does it. Checked false leaves out the
    // addition, which adds +0 where runNeedsNoChecks holds.
    template <bool Checked = true, typename Vec>
    VYR_ALWAYS_INLINE static Vec advancedWithinTurn (Vec phase, Vec step) noexcept
    {
        const Vec zero = Vec::filled (0.0f), twoPi = Vec::filled (vyrMath::twoPi<float>);
        const Vec p = phase + step;
        const Vec within = p - select (p >= twoPi, twoPi, zero);
        if constexpr (Checked)
            return within + select (p < zero, twoPi, zero);
        else
            return within;
    }

    // DriftLfo::smoothRandom of each lane; Checked false leaves out the finiteness check, which
    // passes where runNeedsNoChecks holds.
    template <bool Checked = true, typename Vec>
    VYR_ALWAYS_INLINE static Vec smoothedWalk (Vec smoothed, Vec target, Vec coefficient) noexcept
    {
        const Vec s = smoothed + (target - smoothed) * coefficient;
        if constexpr (Checked)
            return vyrTimeLanes::finiteOrZero (s);
        else
            return s;
    }

    // Whether a run of kept steps from here may leave out its checks, which then change nothing:
    // with the phases and steps in 0..2 pi and none of them -0, a phase plus a step is never
    // below 0 nor -0, so bringing a negative phase back adds +0 to a value that is not -0; with
    // every walk and target at most 1e30 in size (a target drawn meanwhile lies in -1..1) and the
    // smoothing coefficient in 0..1, each walk is a weighted mean of such values, and an output
    // at most 0.92 plus 0.08 times one, so no finiteness check would flush anything.
    bool runNeedsNoChecks (float coefficient) const noexcept
    {
        if (!(phasesInRange && stepsInRange && coefficient >= 0.0f && coefficient <= 1.0f))
            return false;
        bool needsNone = true;
        for (std::size_t k = 0; k < N; ++k)
            needsNone = needsNone & !std::signbit (phasesA[k]) & !std::signbit (phasesB[k]) &
                        !std::signbit (stepsA[0][k]) & !std::signbit (stepsA[1][k]) & !std::signbit (stepsB[0][k]) &
                        !std::signbit (stepsB[1][k]) & (std::fabs (randomSmoothed[k]) <= 1.0e30f) &
                        (std::fabs (randomTarget[k]) <= 1.0e30f);
        return needsNone;
    }

    // The walks' smoothing coefficient at this rate, worked out again only when the rate changes.
    float smoothingCoefficientAt (double sampleRate) noexcept
    {
        if (sampleRate != cachedSampleRate)
        {
            cachedSampleRate = sampleRate;
            smoothCoef = DriftLfo::smoothingCoefficient (sampleRate);
        }
        return smoothCoef;
    }

    // The phase steps of every lane at these rates (step = 0 or 1 of keepSteps): the angular rate
    // times the rate factor over the sample rate, as DriftLfo::advancePhase works it out.
    void workOutSteps (int step, const float (&ratesHz)[N], float fs) noexcept
    {
        std::memcpy (stepRates[step], ratesHz, sizeof (ratesHz));
        for (std::size_t k = 0; k < N; ++k)
        {
            const float r = DriftLfo::angularRate (ratesHz[k]);
            stepsA[step][k] = r * rateFactorsA[k] / fs;
            stepsB[step][k] = r * rateFactorsB[k] / fs;
        }
    }

    // Whether every phase step of both steps lies in 0..2 pi.
    bool stepsWithinTurn() const noexcept
    {
        bool within = true;
        for (const auto& row : { stepsA[0], stepsA[1], stepsB[0], stepsB[1] })
            for (std::size_t k = 0; k < N; ++k)
                within = within && DriftLfo::phaseInRange (row[k]);
        return within;
    }

    // Both phases of every lane by the steps of keepSteps' step `step` (DriftLfo::advancePhase of
    // B, then of A), and a phase that left 0..2 pi wrapped fully.
    template <typename Vec> VYR_ALWAYS_INLINE inline void advancePhases (int step) noexcept
    {
        const Vec zero = Vec::filled (0.0f), one = Vec::filled (1.0f), twoPi = Vec::filled (vyrMath::twoPi<float>);
        if (phasesInRange && stepsInRange)
        {
            // A phase in 0..2 pi plus a step in 0..2 pi lies in 0..4 pi, and one subtraction of 2 pi
            // brings it back into 0..2 pi: no phase can leave the range, so none is looked at.
            for (std::size_t k = 0; k + Vec::size <= N; k += Vec::size)
            {
                const auto advance = [&] (float* phases, const float* steps) VYR_ALWAYS_INLINE_LAMBDA
                { advancedWithinTurn (Vec::load (phases + k), Vec::load (steps + k)).store (phases + k); };
                advance (phasesB, stepsB[step]);
                advance (phasesA, stepsA[step]);
            }
            for (std::size_t k = N - N % Vec::size; k < N; ++k)
            {
                phasesB[k] = wrapOnce (phasesB[k] + stepsB[step][k]);
                phasesA[k] = wrapOnce (phasesA[k] + stepsA[step][k]);
            }
            return;
        }
        Vec outside = zero; // 1 in a lane where a phase left 0..2 pi
        for (std::size_t k = 0; k + Vec::size <= N; k += Vec::size)
        {
            const auto advance = [&] (float* phases, const float* steps) VYR_ALWAYS_INLINE_LAMBDA
            {
                const Vec q = advancedWithinTurn (Vec::load (phases + k), Vec::load (steps + k));
                q.store (phases + k);
                outside = outside + select (q >= zero, select (q <= twoPi, zero, one), one);
            };
            advance (phasesB, stepsB[step]);
            advance (phasesA, stepsA[step]);
        }
        int outOfRange = anyLane (outside > zero) ? 1 : 0;
        for (std::size_t k = N - N % Vec::size; k < N; ++k)
        {
            phasesB[k] = wrapOnce (phasesB[k] + stepsB[step][k]);
            phasesA[k] = wrapOnce (phasesA[k] + stepsA[step][k]);
            outOfRange += (DriftLfo::phaseInRange (phasesA[k]) ? 0 : 1) + (DriftLfo::phaseInRange (phasesB[k]) ? 0 : 1);
        }
        if (outOfRange != 0)
            wrapPhasesFully();
        phasesInRange = true;
    }

    // An advanced phase p brought back by one subtraction or addition of 2 pi, as
    // DriftLfo::advancePhase does.
    static float wrapOnce (float p) noexcept
    {
        return (p - (p >= vyrMath::twoPi<float> ? vyrMath::twoPi<float> : 0.0f)) +
               (p < 0.0f ? vyrMath::twoPi<float> : 0.0f);
    }

    void wrapPhasesFully() noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            if (!DriftLfo::phaseInRange (phasesB[k]))
                phasesB[k] = DriftLfo::wrapPhaseFully (phasesB[k]);
            if (!DriftLfo::phaseInRange (phasesA[k]))
                phasesA[k] = DriftLfo::wrapPhaseFully (phasesA[k]);
        }
    }

    // DriftLfo::stepRandomWalk on every lane: count down, and draw where due. Returns whether any
    // lane drew a new target.
    bool stepRandomWalks (double sampleRate) noexcept
    {
        if (!vyrCountdownLanes::countDown (randomCountdown, N))
            return false;
        for (std::size_t k = 0; k < N; ++k)
            if (randomCountdown[k] < 1)
                DriftLfo::drawRandomTarget (randomCountdown[k], randomSeed[k], randomTarget[k], sampleRate);
        return true;
    }

    // DriftLfo::smoothRandom on every lane.
    template <typename Vec> VYR_ALWAYS_INLINE inline void smoothRandomWalks (double sampleRate) noexcept
    {
        const float coefficient = smoothingCoefficientAt (sampleRate);
        const Vec c = Vec::filled (coefficient);
        for (std::size_t k = 0; k + Vec::size <= N; k += Vec::size)
            smoothedWalk (Vec::load (randomSmoothed + k), Vec::load (randomTarget + k), c).store (randomSmoothed + k);
        for (std::size_t k = N - N % Vec::size; k < N; ++k)
            randomSmoothed[k] = DriftLfo::smoothRandom (randomSmoothed[k], randomTarget[k], coefficient);
    }

    // DriftLfo::output of every lane for these phases and smoothed walks.
    template <typename Vec>
    VYR_ALWAYS_INLINE static void outputs (const float* lanePhasesA, const float* lanePhasesB, const float* smoothed,
                                           float (&out)[N]) noexcept
    {
        alignas (16) float values[N];
        for (std::size_t k = 0; k + Vec::size <= N; k += Vec::size)
        {
            const Vec y = Vec::filled (0.72f) * sinRadians (Vec::load (lanePhasesA + k)) +
                          Vec::filled (0.2f) * sinRadians (Vec::load (lanePhasesB + k)) +
                          Vec::filled (0.08f) * Vec::load (smoothed + k);
            vyrTimeLanes::finiteOrZero (y).store (values + k);
        }
        for (std::size_t k = N - N % Vec::size; k < N; ++k)
            values[k] = DriftLfo::output (lanePhasesA[k], lanePhasesB[k], smoothed[k]);
        std::memcpy (out, values, sizeof (values));
    }

    // The smoothed walks after this step and every lane's output (the end of next).
    template <typename Vec> VYR_ALWAYS_INLINE inline void smoothAndOutput (double sampleRate, float (&out)[N]) noexcept
    {
        smoothRandomWalks<Vec> (sampleRate);
        outputs<Vec> (phasesA, phasesB, randomSmoothed, out);
    }

    void restartWalk (std::size_t k) noexcept
    {
        randomSmoothed[k] = 0.0f;
        randomTarget[k] = 0.0f;
        randomCountdown[k] = 1;
    }

    alignas (16) float phasesA[N] = {};
    alignas (16) float phasesB[N] = {};
    alignas (16) float rateFactorsA[N] = {};
    alignas (16) float rateFactorsB[N] = {};
    alignas (16) float randomSmoothed[N] = {};
    alignas (16) float randomTarget[N] = {};
    std::int32_t randomCountdown[N] = {};
    std::uint32_t randomSeed[N] = {};
    std::uint32_t initialSeed[N] = {};
    bool reseedOnReset = false;
    double cachedSampleRate = 0.0;
    float smoothCoef = 0.0f;
    // keepSteps' phase steps of its two steps, and the rates and sample rate they were worked
    // out for (stepsKnown false: not since the rate factors were last set).
    // (Each row padded to whole groups of eight, so that every row starts aligned.)
    static constexpr std::size_t kStepRow = (N + 7) / 8 * 8;
    alignas (16) float stepsA[2][kStepRow] = {};
    alignas (16) float stepsB[2][kStepRow] = {};
    float stepRates[2][N] = {};
    float stepsRate = 0.0f;
    bool stepsKnown = false;
    bool stepsInRange = false;  // every step of both lies in 0..2 pi
    bool phasesInRange = false; // every phase lies in 0..2 pi (known after any step or a reset)
};
