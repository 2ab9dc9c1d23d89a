/*
 * Keeps a voice's settings in a sanitised VoiceSetup and publishes each sanitised copy through
 * publishedSetup, from prepare and applySetup as well as from construction. prepare clamps the
 * rate and block size, sanitises and publishes, then calls reset, which adopts the setup's model
 * as the current one. Processing returns silence.
 */
#include "dsp/ModelVoice.h"

#include "dsp/ReverbModelTables.h"

#include <algorithm>
#include <cmath>

namespace
{
float finiteOr (float value, float substitute, float low, float high) noexcept
{
    // A non-finite value takes the substitute before clamping: a NaN mix becomes 1.0, and a mix of
    // 1.5 clamps to 1.0.
    return std::clamp (std::isfinite (value) ? value : substitute, low, high);
}
} // namespace

ModelVoice::ModelVoice()
{
    publishedSetup.publish (setup);
}

void ModelVoice::prepare (double newSampleRate, int maximumBlock)
{
    // NaN or infinite rates fall back to 44100 Hz, and 1,000,000 clamps to 768000.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 44100.0;
    maxBlock = std::clamp (maximumBlock, 1, 1048576);
    prepared = true;
    setup = sanitiseSetup (setup);
    publishedSetup.publish (setup);
    reset();
}

void ModelVoice::applySetup (const VoiceSetup& newSetup) noexcept
{
    setup = sanitiseSetup (newSetup);
    publishedSetup.publish (setup);
}

void ModelVoice::reset() noexcept
{
    // The model from applySetup only becomes current here, so a new setup's model waits for the
    // next reset.
    currentModelId = setup.modelId;
}

// Both inputs are ignored and the output is silent.
std::pair<float, float> ModelVoice::processSample (float, float) noexcept
{
    return { 0.0f, 0.0f };
}

VoiceSetup ModelVoice::sanitiseSetup (const VoiceSetup& c) const noexcept
{
    VoiceSetup s;
    s.mix = finiteOr (c.mix, 1.0f, 0.0f, 1.0f);
    s.decay = finiteOr (c.decay, 3.5f, 0.1f, 40.0f);
    s.predelayMs = finiteOr (c.predelayMs, 18.0f, 0.0f, 450.0f);
    s.dampingHz = finiteOr (c.dampingHz, 6000.0f, 500.0f, 22000.0f);
    s.highDecayDb = finiteOr (c.highDecayDb, -14.0f, -48.0f, 12.0f);
    s.crossoverHz = finiteOr (c.crossoverHz, 500.0f, 40.0f, 3000.0f);
    s.bassMultiplier = finiteOr (c.bassMultiplier, 1.25f, 0.1f, 3.0f);
    s.sizePercent = finiteOr (c.sizePercent, 100.0f, 10.0f, 200.0f);
    s.diffusion = finiteOr (c.diffusion, 50.0f, 0.0f, 100.0f);
    s.earlyLevel = finiteOr (c.earlyLevel, 100.0f, 0.0f, 150.0f);
    s.lateLevel = finiteOr (c.lateLevel, 100.0f, 0.0f, 150.0f);
    s.modRateHz = finiteOr (c.modRateHz, 1.2f, 0.01f, 12.0f);
    s.modDepth = finiteOr (c.modDepth, 35.0f, 0.0f, 100.0f);
    s.highCutHz = finiteOr (c.highCutHz, 16000.0f, 300.0f, 22000.0f);
    s.lowCutHz = finiteOr (c.lowCutHz, 10.0f, 5.0f, 1800.0f);
    s.drive = finiteOr (c.drive, 50.0f, 0.0f, 100.0f);
    s.modelId = std::clamp (c.modelId, 0, 750);
    s.variant = std::clamp (c.variant, 0, 2);

    const auto allowed = [this] (int model)
    {
        // Model m is allowed when bit (family of m) of allowedFamilyMask is set; for a model of
        // family 3, a mask of 0b1000 allows it.
        return ((static_cast<std::uint32_t> (allowedFamilyMask) >>
                 static_cast<unsigned> (getModelInfo (model).family)) &
                1u) != 0;
    };
    // A disallowed model moves to the lowest allowed id in 0..750; if none is allowed, it keeps
    // its clamped id.
    if (!allowed (s.modelId))
        for (int model = 0; model <= 750; ++model)
            if (allowed (model))
            {
                s.modelId = model;
                break;
            }
    return s;
}
