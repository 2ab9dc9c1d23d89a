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
    for (int i = 0; i < kNumEngineParams; ++i)
        if (i != kReverbMode)
            parameters[static_cast<size_t> (i)] = values[static_cast<size_t> (i)];
}

double DelayEngine::delayTimeMsFor (const EngineParameterSnapshot& values, double hostBpm) noexcept
{
    return resolveDelayTimeMs (values, hostBpm, tempoBpm);
}

void DelayEngine::beginRingOut (float fs, float marginSeconds, float minSeconds) noexcept
{
    const float longest = std::max ({ delaySamples, delayTargetSamples, glideFromSamples, glideToSamples });
    const float tailSeconds = std::max (delayTimeSmoothed.getCurrentValue() * 0.001f, longest / fs) + marginSeconds;
    quietLimit = std::max (1, static_cast<int> (std::ceil (std::max (tailSeconds, minSeconds) * fs)));
}
