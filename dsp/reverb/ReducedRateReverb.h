#pragma once

// ReducedRateReverb, reverb family 6: a six-line network that runs at a reduced rate and word
// length. This build carries the family's interface; it renders silence until the family is built.

#include "dsp/ReverbModelParams.h"
#include "dsp/reverb/ReverbOutputFrame.h"

class ReducedRateReverb
{
public:
    // Sizes every buffer for the sample rate. // audio thread (prepare)
    void prepare (double newSampleRate);

    // Loads the base model's settings and applies `size` at once. // audio thread
    void setModel (int modelId, float size) noexcept;

    // Recomputes the delays for `size`; with `immediate` false they glide. // audio thread
    void setSize (float size, bool immediate) noexcept;

    // Silences the family without freeing memory. // audio thread
    void reset() noexcept;

    // One stereo sample. // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbModelParams& p) noexcept;

private:
    double sampleRate = 44100.0;
};
