#pragma once

#include "dsp/reverb/model/ReverbModelEngine.h"

/** The one way tests (and the engine's plain reference form) reach a model reverb engine's private
    state: the input stage's tilt filters and ramps, the reflection cluster, the output ramps, and
    the start of audio after preparation. */
struct ReverbModelEngineProbe
{
    static float* tiltState (ReverbModelEngine& engine) noexcept { return engine.tiltState; }
    static juce::SmoothedValue<float>& tiltRamp (ReverbModelEngine& engine) noexcept { return engine.tiltSmoother; }
    static juce::SmoothedValue<float>& sideGainRamp (ReverbModelEngine& engine) noexcept
    {
        return engine.sideGainSmoother;
    }
    static ReflectionCluster& reflections (ReverbModelEngine& engine) noexcept { return engine.reflections; }
    static juce::SmoothedValue<float>& widthRamp (ReverbModelEngine& engine) noexcept { return engine.widthSmoother; }
    static juce::SmoothedValue<float>& mixRamp (ReverbModelEngine& engine) noexcept { return engine.mixSmoother; }
    static juce::SmoothedValue<float>& wetGainRamp (ReverbModelEngine& engine) noexcept
    {
        return engine.wetGainSmoother;
    }
    /** What the engine notes as audio reaches it: new settings ramp from now on. */
    static void beginAudio (ReverbModelEngine& engine) noexcept { engine.settleOnNextParameters = false; }
};
