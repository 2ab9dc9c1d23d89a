/*
 * Turns a voice setup into reverb parameters and forces every parameter into its range, taking
 * defaults for non-finite values. Both setParameters and prepare sanitise before publishing the
 * snapshot. Parameters reach applyParameters only once prepare has run. process writes a silent
 * stereo sample and frame.
 */
#include "dsp/reverb/MultiTypeReverbVoice.h"

#include <algorithm>
#include <cmath>

namespace
{
float finiteOr (float value, float substitute) noexcept
{
    return std::isfinite (value) ? value : substitute;
}
} // namespace

MultiTypeReverbParams multiTypeParamsFromSetup (const VoiceSetup& s) noexcept
{
    // Aggregate initialisation is positional: each setup field lands in the parameter field at the
    // same position.
    return { s.mix,         s.decay,     s.predelayMs, s.dampingHz, s.highDecayDb, s.crossoverHz, s.bassMultiplier,
             s.sizePercent, s.diffusion, s.earlyLevel, s.lateLevel, s.modRateHz,   s.modDepth,    s.highCutHz,
             s.lowCutHz,    s.drive,     s.modelId,    s.variant };
}

MultiTypeReverbParams sanitizeMultiTypeReverbParams (const MultiTypeReverbParams& p) noexcept
{
    const MultiTypeReverbParams d;
    MultiTypeReverbParams s = p;
    // A type outside 0..18 or a variant outside 0..2 falls back to 0.
    if (s.type < 0 || s.type > 18)
        s.type = 0;
    if (s.variant < 0 || s.variant > 2)
        s.variant = 0;

    // A non-finite value takes the default, which is then clamped as well.
    const auto take = [] (float value, float fallback, float low, float high)
    { return std::clamp (finiteOr (value, fallback), low, high); };

    s.mix = take (p.mix, d.mix, 0.0f, 1.0f);
    s.decaySeconds = take (p.decaySeconds, d.decaySeconds, 0.2f, 30.0f);
    s.predelayMs = take (p.predelayMs, d.predelayMs, 0.0f, 250.0f);
    s.crossoverHz = take (p.crossoverHz, d.crossoverHz, 80.0f, 2000.0f);
    // Crossover is sanitised first because damping is kept at 1.25 times it or more: crossover
    // 2000 lifts damping to 2500.
    s.dampingHz = std::max (take (p.dampingHz, d.dampingHz, 1000.0f, 20000.0f), 1.25f * s.crossoverHz);
    s.highDecayDb = take (p.highDecayDb, d.highDecayDb, -36.0f, 0.0f);
    s.bassMultiplier = take (p.bassMultiplier, d.bassMultiplier, 0.1f, 3.0f);
    s.sizePercent = take (p.sizePercent, d.sizePercent, 10.0f, 200.0f);
    s.diffusionPercent = take (p.diffusionPercent, d.diffusionPercent, 0.0f, 100.0f);
    s.earlyLevelPercent = take (p.earlyLevelPercent, d.earlyLevelPercent, 0.0f, 100.0f);
    s.lateLevelPercent = take (p.lateLevelPercent, d.lateLevelPercent, 0.0f, 100.0f);
    s.modRateHz = take (p.modRateHz, d.modRateHz, 0.03f, 10.0f);
    s.modDepthPercent = take (p.modDepthPercent, d.modDepthPercent, 0.0f, 100.0f);
    s.lowCutHz = take (p.lowCutHz, d.lowCutHz, 10.0f, 1000.0f);
    // High cut stays at least twice low cut: a low cut of 1000 forces high cut to 2000 or more.
    s.highCutHz = std::max (take (p.highCutHz, d.highCutHz, 1000.0f, 22000.0f), 2.0f * s.lowCutHz);
    s.drivePercent = take (p.drivePercent, d.drivePercent, 0.0f, 100.0f);
    return s;
}

MultiTypeReverbVoice::MultiTypeReverbVoice()
{
    // Readers of the snapshot see the defaults before any setParameters.
    paramsSnapshot.publish (params);
}

void MultiTypeReverbVoice::prepare (double newSampleRate, int newMaxBlockSize)
{
    // A non-finite rate becomes 44100; any other rate is clamped to 1..768000.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 1.0, 768000.0) : 44100.0;
    maxBlockSize = std::clamp (newMaxBlockSize, 1, 1048576);
    prepared = true;
    params = sanitizeMultiTypeReverbParams (params);
    paramsSnapshot.publish (params);
    applyParameters (true);
    reset();
}

void MultiTypeReverbVoice::reset() noexcept {}

void MultiTypeReverbVoice::setParameters (const MultiTypeReverbParams& p) noexcept
{
    params = sanitizeMultiTypeReverbParams (p);
    paramsSnapshot.publish (params);
    if (prepared)
        applyParameters (false);
}

void MultiTypeReverbVoice::applyParameters (bool) noexcept {}

void MultiTypeReverbVoice::process (float* out, float, float, ReverbOutputFrame* frame) noexcept
{
    // out must hold two floats; frame may be null.
    out[0] = out[1] = 0.0f;
    if (frame != nullptr)
        *frame = ReverbOutputFrame{};
}
