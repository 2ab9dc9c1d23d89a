/*
 * Builds the model-reverb parameter record of a reverb style: engine id, decay and size come from
 * the caller, and every other field is the delay reverb's fixed voicing.
 */
#include "dsp/engine/ReverbStyles.h"

ReverbModelParameters makeStyleReverbParameters (int engineId, float decaySeconds, float sizePercent) noexcept
{
    ReverbModelParameters p;
    p.mix = 1.0f;
    p.decay = decaySeconds;
    p.predelayMs = 20.0f;
    p.dampingHz = 6000.0f;
    p.highDecayDb = -18.0f;
    p.crossoverHz = 700.0f;
    p.bassMultiplier = 1.5f;
    p.sizePercent = sizePercent;
    p.diffusion = 50.0f;
    p.earlyLevel = 35.0f;
    p.lateLevel = 100.0f;
    p.modRateHz = 2.53f;
    p.modDepth = 38.0f;
    p.highCutHz = 20000.0f;
    p.lowCutHz = 5.0f;
    p.stereoInput = true;
    p.wetLevelDb = 0.0f;
    p.width = 100.0f;
    p.tilt = 50.0f;
    p.drive = 50.0f;
    // The model reverb is addressed by the engine id as given; the variant always stays 0.
    p.modelId = engineId;
    p.variant = 0;
    return p;
}
