#pragma once

// The multi-type reverb voice: reverb family 10 of the family engine (models 749 and 750) and the
// direct voice of the model reverb engine (engine model ids 0-18). This build carries its
// parameter record, the sanitiser and the voice's interface; the voice renders silence until its
// stages are built.

#include "dsp/DspPrimitives.h"
#include "dsp/VoiceSetup.h"
#include "dsp/reverb/ReverbOutputFrame.h"

#include <cstdint>

// The voice's parameters, 18 words in the field order of VoiceSetup.
struct MultiTypeReverbParams
{
    float mix = 1.0f;                 // 0..1, equal-power dry/wet of the mixed output
    float decaySeconds = 4.0f;        // 0.2..30
    float predelayMs = 20.0f;         // 0..250
    float dampingHz = 6000.0f;        // 1000..20000, at least 1.25 x crossoverHz
    float highDecayDb = -18.0f;       // -36..0
    float crossoverHz = 700.0f;       // 80..2000
    float bassMultiplier = 1.5f;      // 0.1..3
    float sizePercent = 100.0f;       // 10..200
    float diffusionPercent = 50.0f;   // 0..100
    float earlyLevelPercent = 100.0f; // 0..100
    float lateLevelPercent = 100.0f;  // 0..100
    float modRateHz = 2.53f;          // 0.03..10
    float modDepthPercent = 38.0f;    // 0..100
    float highCutHz = 8000.0f;        // 1000..22000, at least 2 x lowCutHz
    float lowCutHz = 10.0f;           // 10..1000
    float drivePercent = 50.0f;       // 0..100
    std::int32_t type = 0;            // 0..18
    std::int32_t variant = 0;         // 0..2
};
static_assert (sizeof (MultiTypeReverbParams) == 18 * sizeof (std::uint32_t), "the record is 18 words");

// The voice's record read from the 18 words of a voice setup, field by field (type = the setup's
// model id). // any thread
MultiTypeReverbParams multiTypeParamsFromSetup (const VoiceSetup& setup) noexcept;

// Non-finite fields take their defaults, then every field is clamped; a type or variant out of
// range becomes 0. // any thread
MultiTypeReverbParams sanitizeMultiTypeReverbParams (const MultiTypeReverbParams& p) noexcept;

class MultiTypeReverbVoice
{
public:
    MultiTypeReverbVoice();

    // Takes the sample rate and block size; the only operation that may allocate. // audio thread (prepare)
    void prepare (double newSampleRate, int newMaxBlockSize);

    // Silences the voice without freeing memory. // audio thread
    void reset() noexcept;

    // Sanitises, stores and publishes `p`; applies it when prepared. // audio thread
    void setParameters (const MultiTypeReverbParams& p) noexcept;

    // Derives the control values from `params`. // audio thread
    void applyParameters (bool immediate) noexcept;

    // One stereo sample: `out` gets two samples; with `frame` given it also receives the early and
    // late pairs. // audio thread
    void process (float* out, float inL, float inR, ReverbOutputFrame* frame) noexcept;

    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 512;
    bool prepared = false;
    MultiTypeReverbParams params;
    SeqlockSnapshot<MultiTypeReverbParams> paramsSnapshot;
};
