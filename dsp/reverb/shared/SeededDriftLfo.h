#pragma once

// A DriftLfo together with the seed it was given at preparation, so that a reset can replay the
// same random walk (extended models ask for that) or carry on from where it is.

#include "dsp/primitives/DspPrimitives.h"

#include <cstdint>

struct SeededDriftLfo
{
    DriftLfo lfo;
    bool reseedOnReset = false;
    std::uint32_t initialSeed = 1;

    // XORs the current seed with `seedXor` and keeps the result as the initial seed (so a second
    // preparation gives other seeds than the first); sets phase A, phase B at the golden ratio of
    // it, the two rate factors, and restarts the random walk. // audio thread (prepare)
    void prepare (std::uint32_t seedXor, float phaseA, float rateFactorA, float rateFactorB) noexcept
    {
        lfo.randomSeed ^= seedXor;
        initialSeed = lfo.randomSeed;
        lfo.phaseA = phaseA;
        lfo.phaseB = 0.618034f * phaseA;
        lfo.rateFactorA = rateFactorA;
        lfo.rateFactorB = rateFactorB;
        restartWalk();
    }

    // Both phases to 0 and a new random target on the next step; the seed goes back to the
    // initial seed when `reseedOnReset` is set. The rate factors stay. // audio thread
    void reset() noexcept
    {
        if (reseedOnReset)
            lfo.randomSeed = initialSeed;
        lfo.phaseA = 0.0f;
        lfo.phaseB = 0.0f;
        restartWalk();
    }

    // One step at `rateHz`. // audio thread
    float next (float rateHz, double sampleRate) noexcept { return lfo.next (rateHz, sampleRate); }

private:
    void restartWalk() noexcept
    {
        lfo.randomSmoothed = 0.0f;
        lfo.randomTarget = 0.0f;
        lfo.randomCountdown = 1;
    }
};
