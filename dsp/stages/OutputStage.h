#pragma once

// The end of the audio road: a hair of bleed between the channels, the 20 kHz low-pass, the
// 10 Hz high-pass, the output gain, the limiter blended in by its mode, and the guard that turns
// infinite or NaN samples into silence.

#include "dsp/primitives/InlineFilters.h"
#include "dsp/simd/VectorWidth.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class OutputStage
{
public:
    /** Designs the filters for the rate and clears them and the limiter. The gain (linear) and the
        limiter mode (0 off, 1 soft, 2 aggressive) start at rest on the values given. A stereo block
        runs in one pass over both channels with `width`'s lanes; scalar runs the stages one after
        the other. */
    void prepare (double sampleRate, VectorWidth width, float outputGain, int clipMode); // audio thread

    /** The gain and limiter mode the block glides to. */
    void setTargets (float outputGain, int clipMode, float sampleRate) noexcept; // audio thread

    /** The stage over n samples of each of the (one or two) channels, in place. */
    void process (float* const* channels, int numChannels, int n) noexcept; // audio thread

    /** While the road is bypassed and silent: the gain and the limiter's blend move on unheard. */
    void skip (int n) noexcept; // audio thread
    /** The limiter lets go of any gain reduction it holds. */
    void releaseLimiter() noexcept { limiterGain = { 1.0f, 1.0f }; } // audio thread

private:
    friend struct VYRTestAccess;

    // The stages one after the other, each over every channel.
    void applyFiltersAndGain (float* const* channels, int numChannels, int n) noexcept;
    void applyLimiter (float* const* channels, int numChannels, int n) noexcept;
#if VYR_FLOAT4_SSE2
    // The same arithmetic per sample in the same order, both channels side by side in one pass.
    void processStereo (float* left, float* right, int n) noexcept;
    void processStereoThreeOperand (float* left, float* right, int n) noexcept; // AVX2 processors
#endif

    VectorWidth width = VectorWidth::scalar;
    std::array<BiquadState<float>, 2> lowPassStates; // the 20 kHz low-pass of each channel
    BiquadCoeffs<float> lowPass;
    std::array<BiquadState<double>, 2> highPassStates;
    BiquadCoeffs<double> highPass;

    std::array<float, 2> limiterGain{ 1.0f, 1.0f };
    float limiterRelease = 0.0f; // release coefficient of the current mode
    float limiterRate = 0.0f;    // sample rate limiterRelease was worked out for
    int lastClipMode = -1;
    juce::SmoothedValue<float> outputGainRamp;
    juce::SmoothedValue<float> limiterMixRamp;
    juce::SmoothedValue<float> limiterReleaseRamp;
};
