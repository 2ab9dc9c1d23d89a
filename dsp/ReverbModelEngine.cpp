/*
 * Sanitises the model reverb's parameter record, keeps it and publishes it through a seqlock
 * snapshot, and passes it to the model voice as a VoiceSetup. prepare clamps the rate and block,
 * prepares the voice, sanitises and publishes the record again, then resets the engine. The reset
 * runs stages 0 to 3: stage 0 applies the setup to the voice again, stage 2 resets the voice and
 * stage 3 clears the path-switch flag. process clears channels 0 and 1 of a non-empty buffer once
 * the engine is prepared.
 */
#include "dsp/ReverbModelEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
float finiteOr (float value, float substitute, float low, float high) noexcept
{
    return std::clamp (std::isfinite (value) ? value : substitute, low, high);
}

// Mix is forced to 1 and diffusion to 0. The voice model id is the engine id minus 19, kept within
// 0..750: id 19 gives model 0, id 25 gives model 6 and id 800 gives model 750.
VoiceSetup makeModelVoiceSetup (const ReverbModelParameters& p, int engineId) noexcept
{
    VoiceSetup s;
    s.mix = 1.0f;
    s.decay = p.decay;
    s.predelayMs = p.predelayMs;
    s.dampingHz = p.dampingHz;
    s.highDecayDb = p.highDecayDb;
    s.crossoverHz = p.crossoverHz;
    s.bassMultiplier = p.bassMultiplier;
    s.sizePercent = p.sizePercent;
    s.diffusion = 0.0f;
    s.earlyLevel = p.earlyLevel;
    s.lateLevel = p.lateLevel;
    s.modRateHz = p.modRateHz;
    s.modDepth = p.modDepth;
    s.highCutHz = p.highCutHz;
    s.lowCutHz = p.lowCutHz;
    s.drive = p.drive;
    s.modelId = std::clamp (engineId - 19, 0, 750);
    s.variant = std::clamp (p.variant, 0, 2);
    return s;
}
} // namespace

ReverbModelEngine::ReverbModelEngine()
{
    publishedParameters.publish (parameters);
}

void ReverbModelEngine::prepare (double newSampleRate, int maximumBlock)
{
    // A NaN or infinite rate becomes 44100, and a rate of 1e6 is held at 768000.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 44100.0;
    maxBlock = std::clamp (maximumBlock, 1, 1048576);
    modelVoice.prepare (sampleRate, maxBlock);
    prepared = true;
    // The record is sanitised again here because directVoiceEnabled, set by the owner before
    // prepare, may now move a low id up to 19.
    parameters = sanitiseParameters (parameters);
    publishedParameters.publish (parameters);
    reset();
}

void ReverbModelEngine::reset() noexcept
{
    for (int stage = 0; stage < 4; ++stage)
        resetStage (stage);
}

void ReverbModelEngine::resetStage (int stage) noexcept
{
    switch (stage)
    {
    case 0:
        // Raising the id to 19 means a record holding a direct-voice id (0-18) still hands the
        // voice model 0 when the engine resets.
        modelVoice.applySetup (makeModelVoiceSetup (parameters, std::max (parameters.modelId, 19)));
        break;
    case 2:
        modelVoice.reset();
        break;
    case 3:
        pathSwitchActive = false;
        break;
    default:
        break;
    }
}

void ReverbModelEngine::setParameters (const ReverbModelParameters& newParameters) noexcept
{
    parameters = sanitiseParameters (newParameters);
    publishedParameters.publish (parameters);
    // Ids below 19 leave the voice on its last setup.
    if (prepared && parameters.modelId >= 19)
        modelVoice.applySetup (makeModelVoiceSetup (parameters, parameters.modelId));
}

ReverbModelParameters ReverbModelEngine::sanitiseParameters (const ReverbModelParameters& c) const noexcept
{
    ReverbModelParameters p;
    p.mix = finiteOr (c.mix, 1.0f, 0.0f, 1.0f);
    p.decay = finiteOr (c.decay, 4.0f, 0.1f, 40.0f);
    p.predelayMs = finiteOr (c.predelayMs, 20.0f, 0.0f, 450.0f);
    p.dampingHz = finiteOr (c.dampingHz, 6000.0f, 500.0f, 22000.0f);
    p.highDecayDb = finiteOr (c.highDecayDb, -18.0f, -48.0f, 12.0f);
    p.crossoverHz = finiteOr (c.crossoverHz, 700.0f, 40.0f, 3000.0f);
    p.bassMultiplier = finiteOr (c.bassMultiplier, 1.5f, 0.1f, 3.0f);
    p.sizePercent = finiteOr (c.sizePercent, 100.0f, 10.0f, 200.0f);
    p.diffusion = finiteOr (c.diffusion, 50.0f, 0.0f, 100.0f);
    p.earlyLevel = finiteOr (c.earlyLevel, 100.0f, 0.0f, 150.0f);
    p.lateLevel = finiteOr (c.lateLevel, 100.0f, 0.0f, 150.0f);
    p.modRateHz = finiteOr (c.modRateHz, 2.53f, 0.01f, 12.0f);
    p.modDepth = finiteOr (c.modDepth, 38.0f, 0.0f, 100.0f);
    p.highCutHz = finiteOr (c.highCutHz, 8000.0f, 300.0f, 22000.0f);
    p.lowCutHz = finiteOr (c.lowCutHz, 10.0f, 5.0f, 1800.0f);
    p.stereoInput = c.stereoInput;
    p.wetLevelDb = finiteOr (c.wetLevelDb, 0.0f, -24.0f, 12.0f);
    p.width = finiteOr (c.width, 100.0f, 0.0f, 200.0f);
    p.tilt = finiteOr (c.tilt, 50.0f, 0.0f, 100.0f);
    p.drive = finiteOr (c.drive, 50.0f, 0.0f, 100.0f);
    // Example: -3 clamps to 0, which becomes 19 when the direct voice is disabled.
    p.modelId = std::clamp (c.modelId, 0, 769);
    if (!directVoiceEnabled && p.modelId < 19)
        p.modelId = 19;
    p.variant = std::clamp (c.variant, 0, 2);
    return p;
}

void ReverbModelEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // An unprepared engine, or an empty buffer, leaves the buffer untouched.
    if (!prepared || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;
    // A mono buffer has only channel 0 cleared, and channels above 1 are never touched.
    for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}
