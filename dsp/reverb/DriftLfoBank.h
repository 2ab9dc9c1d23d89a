#pragma once

// N drift oscillators of a reverb's lines kept side by side (one array per field), so that one
// step of all of them runs as one loop over the lanes. Each lane behaves exactly as a DriftLfo
// stored with its seed (SeededDriftLfo): the same preparation, reset and steps, and the same
// numbers, since both use DriftLfo's own step functions.

#include "dsp/DspPrimitives.h"

#include <cstddef>
#include <cstdint>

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
        for (std::size_t k = 0; k < N; ++k)
        {
            const float r = DriftLfo::angularRate (ratesHz[k]);
            phasesB[k] = DriftLfo::advancePhase (phasesB[k], r, rateFactorsB[k], fs);
            phasesA[k] = DriftLfo::advancePhase (phasesA[k], r, rateFactorsA[k], fs);
        }
        int outOfRange = 0;
        for (std::size_t k = 0; k < N; ++k)
            outOfRange += (DriftLfo::phaseInRange (phasesA[k]) ? 0 : 1) + (DriftLfo::phaseInRange (phasesB[k]) ? 0 : 1);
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
        for (std::size_t k = 0; k < N; ++k)
            randomSmoothed[k] = DriftLfo::smoothRandom (randomSmoothed[k], randomTarget[k], coefficient);
        for (std::size_t k = 0; k < N; ++k)
            out[k] = DriftLfo::output (phasesA[k], phasesB[k], randomSmoothed[k]);
    }

private:
    void restartWalk (std::size_t k) noexcept
    {
        randomSmoothed[k] = 0.0f;
        randomTarget[k] = 0.0f;
        randomCountdown[k] = 1;
    }

    float phasesA[N] = {};
    float phasesB[N] = {};
    float rateFactorsA[N] = {};
    float rateFactorsB[N] = {};
    float randomSmoothed[N] = {};
    float randomTarget[N] = {};
    std::int32_t randomCountdown[N] = {};
    std::uint32_t randomSeed[N] = {};
    std::uint32_t initialSeed[N] = {};
    bool reseedOnReset = false;
    double cachedSampleRate = 0.0;
    float smoothCoef = 0.0f;
};
