#pragma once

#include "dsp/DspPrimitives.h"
#include "dsp/ModelVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The parameter record of the model reverb, 22 fields in this order.
struct ReverbModelParameters
{
    float mix = 1.0f;
    float decay = 4.0f;
    float predelayMs = 20.0f;
    float dampingHz = 6000.0f;
    float highDecayDb = -18.0f;
    float crossoverHz = 700.0f;
    float bassMultiplier = 1.5f;
    float sizePercent = 100.0f;
    float diffusion = 50.0f;
    float earlyLevel = 100.0f;
    float lateLevel = 100.0f;
    float modRateHz = 2.53f;
    float modDepth = 38.0f;
    float highCutHz = 8000.0f;
    float lowCutHz = 10.0f;
    bool stereoInput = true;
    float wetLevelDb = 0.0f;
    float width = 100.0f;
    float tilt = 50.0f;
    float drive = 50.0f;
    std::int32_t modelId = 0;
    std::int32_t variant = 0;
};

// The reverb of the model styles: a block of the reverb send in, the reverb signal out. This build
// carries the engine's interface, parameter handling and staged reset around its model voice;
// its output is silent until the reverb models render here.
class ReverbModelEngine
{
public:
    ReverbModelEngine();

    // Sizes the engine for the rate and block (allocates) and resets it. // audio thread (prepare)
    void prepare (double sampleRate, int maximumBlock);

    // Reset stages 0 to 3 in order. // audio thread
    void reset() noexcept;
    // One reset stage (0-3; other numbers do nothing). Stages 0..3 run in order equal reset().
    // // audio thread
    void resetStage (int stage) noexcept;

    // Sanitises, stores and publishes the record. // audio thread
    void setParameters (const ReverbModelParameters& newParameters) noexcept;

    // Substitutes for non-finite fields, then the clamps; an id below 19 becomes 19 while the
    // direct voice is disabled. // any thread
    ReverbModelParameters sanitiseParameters (const ReverbModelParameters& candidate) const noexcept;

    // Replaces channels 0 and 1 of the buffer by the reverb signal. // audio thread
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Ids 0-18 may select the direct voice. Set by the owner before prepare.
    bool directVoiceEnabled = true;

    double sampleRate = 44100.0;
    int maxBlock = 512;
    bool prepared = false;
    ReverbModelParameters parameters;
    SeqlockSnapshot<ReverbModelParameters> publishedParameters;
    // A switch between the direct and the model path runs; the owner then feeds the engine
    // sample by sample.
    bool pathSwitchActive = false;
    ModelVoice modelVoice;
};
