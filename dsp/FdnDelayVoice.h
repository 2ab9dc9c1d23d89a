#pragma once

// The FDN delay voice: reverb families 8 (mode 0, eight Householder-mixed lines) and 9 (mode 1,
// two rotated lines with nested allpasses) of the family engine, shaped by one extended-model
// row. This build carries the voice's interface; it renders silence until the voice is built.

#include "dsp/ReverbModelParams.h"
#include "dsp/ReverbModelTables.h"
#include "dsp/reverb/ReverbOutputFrame.h"

#include <cstdint>

class FdnDelayVoice
{
public:
    explicit FdnDelayVoice (int voiceMode) noexcept;

    // Sizes the voice's lines for the sample rate. // audio thread (prepare)
    void prepare (double newSampleRate);

    // Applies a time (size) factor to every length; with `immediate` false they glide. // audio thread
    void setTime (float timeFactor, bool immediate) noexcept;

    // Silences the voice without freeing memory. // audio thread
    void reset() noexcept;

    // One stereo sample in, the early and late pairs out. // audio thread
    ReverbOutputFrame process (float inL, float inR, const ReverbModelParams& p) noexcept;

    std::uint8_t mode = 0;
    double sampleRate = 48000.0;
    float lastTime = -1.0f;
    // The extended-model row that shapes the voice (not owned; the family engine sets it).
    const ExtendedModelRow* modelRow = &extendedModelRows[0];
};
