#pragma once

#include "dsp/DspPrimitives.h"

#include <cstdint>
#include <utility>

// The 18 words one reverb voice receives: the meanings of the model reverb's parameter fields 0-14,
// then drive, the voice model id (0-750) and the voicing variant (0-2).
struct VoiceSetup
{
    float mix = 1.0f;
    float decay = 3.5f;
    float predelayMs = 18.0f;
    float dampingHz = 6000.0f;
    float highDecayDb = -14.0f;
    float crossoverHz = 500.0f;
    float bassMultiplier = 1.25f;
    float sizePercent = 100.0f;
    float diffusion = 50.0f;
    float earlyLevel = 100.0f;
    float lateLevel = 100.0f;
    float modRateHz = 1.2f;
    float modDepth = 35.0f;
    float highCutHz = 16000.0f;
    float lowCutHz = 10.0f;
    float drive = 50.0f;
    std::int32_t modelId = 0;
    std::int32_t variant = 1;
};

// The model path of the model reverb: plays one reverb model and crossfades to a new one when the
// model changes. This build carries the voice's interface and setup handling; its output is
// silent until the reverb families render here.
class ModelVoice
{
public:
    ModelVoice();

    // Sizes the voice for the rate and block (allocates) and resets it. // audio thread (prepare)
    void prepare (double sampleRate, int maximumBlock);

    // Sanitises, stores and publishes `newSetup`. // audio thread
    void applySetup (const VoiceSetup& newSetup) noexcept;

    // Returns the voice to silence on its current model. // audio thread
    void reset() noexcept;

    // One stereo sample of the voice's output. // audio thread
    std::pair<float, float> processSample (float inL, float inR) noexcept;

    // Substitutes for non-finite fields, the clamps, and a model of a family outside
    // `allowedFamilyMask` replaced by the first allowed model. // any thread
    VoiceSetup sanitiseSetup (const VoiceSetup& candidate) const noexcept;

    // Bit f set: reverb family f may be played. Set by the owner before prepare.
    std::int32_t allowedFamilyMask = -1;
    // The front ends' character stages may run on the late output. Set by the owner before prepare.
    bool characterEnabled = true;

    VoiceSetup setup;
    SeqlockSnapshot<VoiceSetup> publishedSetup;

    double sampleRate = 44100.0;
    int maxBlock = 512;
    bool prepared = false;
    int currentModelId = 0;
};
