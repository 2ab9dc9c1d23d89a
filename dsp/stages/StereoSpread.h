#pragma once

#include "dsp/primitives/GuardedDelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Offsets the two channels of the wet signal against each other by a slowly modulated delay of
// up to 3 ms each way (6 ms between them). The two delays always sum to twice the base offset, so
// the modulation moves the image without a pitch wobble on the sum.
class StereoSpread
{
public:
    // Sizes the line for `sampleRate` (allocates) and clears the stage. Audio thread, from
    // prepareToPlay only.
    void prepare (double sampleRate);

    // Clears the line, the phases and both ramps. Audio thread.
    void reset();

    // One sample pair in place. `amount` (0..1) scales the offset with its square, `spreadMs` sets
    // it (a quarter of it, at most 3 ms); `enabled` false ramps the spread to 0. Audio thread.
    void process (float& left, float& right, float amount, float spreadMs, bool enabled) noexcept;

    // `n` sample pairs in place (`left` and `right` separate arrays), each with its own amount and
    // spread: the same samples and state as n calls of process. While both ramps rest where the run
    // asks them to be, the run skips the ramps, and at an inaudible offset only feeds the lines and
    // steps the phases. Audio thread.
    void processBlock (float* left, float* right, const float* amount, const float* spreadMs, int n,
                       bool enabled) noexcept;

private:
    // True when n calls of process would leave both ramps resting where they are.
    bool restsFor (const float* amount, const float* spreadMs, int n, bool enabled) const noexcept;
    // Runs of process with both ramps at rest, the offset audible and inaudible.
    void processAudibleRun (float* left, float* right, int n, float spreadMs, float offsetMs) noexcept;
    void processSilentRun (float* __restrict left, float* __restrict right, int n) noexcept;

    LinearDelayLine spreadLines[2];
    juce::SmoothedValue<float> spreadAmount;
    juce::SmoothedValue<float> spreadMsSmoothed;
    double sampleRate = 44100.0;
    double fastPhase = 0.0;
    double slowPhase = 0.0;
    double fastStep = 0.11 / 44100.0; // phase steps per sample of the two modulation sines
    double slowStep = 0.037 / 44100.0;
};
