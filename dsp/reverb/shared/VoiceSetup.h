#pragma once

#include <cstdint>

// The 18 words that one reverb voice receives: the model reverb's settings 0-14, its drive, the
// voice model id (0-750) and the voicing variant (0-2). The defaults are those a model voice
// starts with; the multi-type voice reads the same words as its own parameter record.
struct VoiceSetup
{
    float mix = 1.0f;             // 0..1
    float decay = 3.5f;           // seconds, 0.1..40
    float predelayMs = 18.0f;     // 0..450
    float dampingHz = 6000.0f;    // 500..22000
    float highDecayDb = -14.0f;   // -48..12
    float crossoverHz = 500.0f;   // 40..3000
    float bassMultiplier = 1.25f; // 0.1..3
    float sizePercent = 100.0f;   // 10..200
    float diffusion = 50.0f;      // percent
    float earlyLevel = 100.0f;    // percent, 0..150
    float lateLevel = 100.0f;     // percent, 0..150
    float modRateHz = 1.2f;       // 0.01..12
    float modDepth = 35.0f;       // percent
    float highCutHz = 16000.0f;   // 300..22000
    float lowCutHz = 10.0f;       // 5..1800
    float drive = 50.0f;          // percent
    std::int32_t modelId = 0;     // voice model id, 0..750
    std::int32_t variant = 1;     // 0..2
};
static_assert (sizeof (VoiceSetup) == 18 * sizeof (std::uint32_t), "a voice setup is 18 words");
