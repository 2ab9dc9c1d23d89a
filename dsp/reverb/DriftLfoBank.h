#pragma once

// N drift oscillators of a reverb's lines kept side by side (one array per field), so that one
// step of all of them runs as one loop over the lanes. Each lane behaves exactly as a DriftLfo
// stored with its seed (SeededDriftLfo): the same preparation, reset and steps, and the same
// numbers, since both use DriftLfo's own step functions; whole groups of four lanes run those
// functions' operations in vector lanes, in the same order, so they round alike.

#include "dsp/DspPrimitives.h"
#include "dsp/Float4.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
        const Float4 twoPi = Float4::filled (vyrDsp::kTwoPi), fs4 = Float4::filled (fs);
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
            for (std::size_t k = 0; k < N; ++k)
            {
                if (!DriftLfo::phaseInRange (phasesB[k]))
                    phasesB[k] = DriftLfo::wrapPhaseFully (phasesB[k]);
                if (!DriftLfo::phaseInRange (phasesA[k]))
                    phasesA[k] = DriftLfo::wrapPhaseFully (phasesA[k]);
            }

        // DriftLfo::stepRandomWalk on every lane: count down, and draw where due.
        int due = 0;
        for (std::size_t k = 0; k < N; ++k)
        {
            randomCountdown[k] -= 1;
            due += randomCountdown[k] < 1 ? 1 : 0;
        }
        if (due != 0)
            for (std::size_t k = 0; k < N; ++k)
                if (randomCountdown[k] < 1)
                    DriftLfo::drawRandomTarget (randomCountdown[k], randomSeed[k], randomTarget[k], sampleRate);

        if (sampleRate != cachedSampleRate)
        {
            cachedSampleRate = sampleRate;
            smoothCoef = DriftLfo::smoothingCoefficient (sampleRate);
        }

        const float coefficient = smoothCoef;
        const Float4 c4 = Float4::filled (coefficient), largest = Float4::filled (FLT_MAX);
        alignas (16) float values[N];
        for (std::size_t k = 0; k + 4 <= N; k += 4)
        {
            // DriftLfo::smoothRandom and DriftLfo::output.
            const Float4 smoothed = Float4::load (randomSmoothed + k);
            Float4 s = smoothed + (Float4::load (randomTarget + k) - smoothed) * c4;
            s = select (abs (s) <= largest, s, zero);
            s.store (randomSmoothed + k);
            const Float4 y = Float4::filled (0.72f) * sinRadians4 (Float4::load (phasesA + k)) +
                             Float4::filled (0.2f) * sinRadians4 (Float4::load (phasesB + k)) +
                             Float4::filled (0.08f) * s;
            select (abs (y) <= largest, y, zero).store (values + k);
        }
        for (std::size_t k = N - N % 4; k < N; ++k)
        {
            randomSmoothed[k] = DriftLfo::smoothRandom (randomSmoothed[k], randomTarget[k], coefficient);
            values[k] = DriftLfo::output (phasesA[k], phasesB[k], randomSmoothed[k]);
        }
        std::memcpy (out, values, sizeof (values));
    }

private:
    // sinRadians of each lane: the same operations in the same order.
    static Float4 sinRadians4 (Float4 x) noexcept
    {
        constexpr float kPiHigh = 3.14159274101257324f;
        constexpr float kPiLow = -8.74227766e-8f;
        const Float4 upper = (x - Float4::filled (2.0f * kPiHigh)) - Float4::filled (2.0f * kPiLow);
        const Float4 middle = (Float4::filled (kPiHigh) - x) + Float4::filled (kPiLow);
        const Float4 r = select (x > Float4::filled (4.71238898038468986f), upper,
                                 select (x > Float4::filled (1.57079632679489662f), middle, x));
        const Float4 r2 = r * r;
        const auto c = [] (float v) { return Float4::filled (v); };
        const Float4 p = c (-1.0f / 6.0f) +
                         r2 * (c (1.0f / 120.0f) +
                               r2 * (c (-1.0f / 5040.0f) + r2 * (c (1.0f / 362880.0f) + r2 * c (-1.0f / 39916800.0f))));
        return r + (r * r2) * p;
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
};
