/*
 * Builds the engine, copies parameters while keeping its own reverb style, resolves delay time
 * against its stored tempo, and sets how long a ring-out must stay quiet.
 */
#include "dsp/engine/DelayEngine.h"

#include "dsp/engine/DelayTime.h"

#include <algorithm>
#include <cmath>

DelayEngine::DelayEngine()
{
    // Seeded with 1 at construction, then from the clock so that instances differ.
    random.setSeedRandomly();
}

void DelayEngine::setParametersExceptReverbStyle (const EngineParameterSnapshot& values) noexcept
{
    // Skipping kReverbMode keeps the engine's own reverb style.
    for (int i = 0; i < kNumEngineParams; ++i)
        if (i != kReverbMode)
            controlState.parameters[static_cast<size_t> (i)] = values[static_cast<size_t> (i)];
}

double DelayEngine::delayTimeMsFor (const EngineParameterSnapshot& values, double hostBpm) noexcept
{
    return resolveDelayTimeMs (values, hostBpm, readGlide.tempoBpm);
}

void DelayEngine::beginRingOut (float fs, float marginSeconds, float minSeconds) noexcept
{
    // Example: at fs 48000, a smoothed delay of 500 ms and a longest of 24000 samples both give
    // 0.5 s. With a margin of 0.2 that makes 0.7 s, and a minimum of 1 s raises it to 48000
    // samples. The limit is never below 1.
    const float longest = std::max (
        { readGlide.delaySamples, readGlide.delayTargetSamples, readGlide.glideFromSamples, readGlide.glideToSamples });
    const float tailSeconds =
        std::max (controlState.delayTimeSmoothed.getCurrentValue() * 0.001f, longest / fs) + marginSeconds;
    wetOutput.quietLimit = std::max (1, static_cast<int> (std::ceil (std::max (tailSeconds, minSeconds) * fs)));
}
