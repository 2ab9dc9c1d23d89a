#pragma once

// The road's own tube saturation on the wet signal, driven by the "tubeMix" amount: a low-mid
// peak before a soft saturator and a presence cut after it, both tilting with the amount, the
// saturated signal blended in and its level made up. The delay types' `TubeStage` is a
// different stage.

#include "dsp/primitives/InlineFilters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <limits>

class TubeMix
{
public:
    /** Clears the filters and sets the amount (0..1) at rest; the tilt follows with the first
        block. */
    void prepare (double sampleRate, float amount); // audio thread

    /** The amount (0..1) the next blocks glide to, over 20 ms. */
    void setTarget (float amount) noexcept { ramp.setTargetValue (amount); } // audio thread
    /** The amount the glide will have reached after n more samples. */
    float amountAfter (int n) const noexcept; // audio thread
    /** Tilts the filters for `amount` at `sampleRate`, unless they already stand there. */
    void updateTilt (float sampleRate, float amount); // audio thread

    /** The saturation over n samples of each channel, in place; nothing while the amount rests at 0. */
    void process (float* const* channels, int numChannels, int n, bool curveRational) noexcept; // audio thread
    /** The glide moves on by n samples without sound. */
    void skip (int n) noexcept { ramp.skip (n); } // audio thread

private:
    std::array<BiquadState<float>, 2> preFilters;
    std::array<BiquadState<float>, 2> postFilters;
    BiquadCoeffs<float> preCoefficients, postCoefficients; // shared by both channels
    float lastAmount = std::numeric_limits<float>::quiet_NaN();
    float lastTiltRate = std::numeric_limits<float>::quiet_NaN();
    juce::SmoothedValue<float> ramp;
};
