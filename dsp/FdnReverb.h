#pragma once

// The reverb of the style "VYR": a predelay, input diffusion and an eight-line feedback delay
// network. This build carries the reverb's settings interface; its output is silent until the
// network renders here.
class FdnReverb
{
public:
    // Sizes the reverb for the rate (allocates) and resets it. // audio thread (prepare)
    void prepare (double sampleRate);
    // Clears every line and finishes a running retune. // audio thread
    void reset() noexcept;

    // Immediate settings. // audio thread
    void setMode (int newMode) noexcept;
    void setDecay (float seconds) noexcept;
    void setSize (float newSize) noexcept;
    void setDamping (float newDamping) noexcept;
    void setPredelay (float milliseconds) noexcept;
    // Mode, size, predelay and input gain together, with a retune crossfade. // audio thread
    void configure (int newMode, float newSize, float newPredelayMs, float newInputGain) noexcept;

    // Recomputes the predelay lengths and the feedback gains from the settings. // audio thread
    void updateDelayLengths() noexcept;
    void updateFeedbackGains() noexcept;

    // One stereo sample. // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;

    double sampleRate = 0.0;
    int mode = 0;
    float decaySeconds = 2.25f;
    float size = 0.62f;
    float damping = 0.42f;
    float predelayMs = 14.0f;
    float width = 1.0f;
    float inputGain = 1.0f;
};
