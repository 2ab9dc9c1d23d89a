#include "processor/DelayTypeShaping.h"
#include "processor/VYRAudioProcessor.h"

namespace
{
// The 22 engine parameters are the last 22 raw values, in the same order.
constexpr int kFirstEngineRawValue = VYRAudioProcessor::rawDelayTimeMs;
static_assert (VYRAudioProcessor::numRawParams - kFirstEngineRawValue == kNumEngineParams);
static_assert (VYRAudioProcessor::rawDelayReverbMode - kFirstEngineRawValue == kReverbMode);
static_assert (VYRAudioProcessor::rawDelayDuck - kFirstEngineRawValue == kDuck);
} // namespace

std::atomic<float>* VYRAudioProcessor::engineRawValue (int index) const noexcept
{
    return rawValues[(size_t)(kFirstEngineRawValue + index)];
}

void VYRAudioProcessor::loadParameterSnapshot() noexcept
{
    for (int i = 0; i < kNumEngineParams; ++i)
        if (const auto* raw = engineRawValue (i))
            parameterSnapshot[(size_t)i] = raw->load (std::memory_order_relaxed);
    snapshotValid = true;
}

void VYRAudioProcessor::snapshotEngineParameters() noexcept
{
    for (int i = 0; i < kNumEngineParams; ++i)
        if (const auto* raw = engineRawValue (i))
            activeEngine->parameters[(size_t)i] = parameterSnapshot[(size_t)i] = raw->load (std::memory_order_relaxed);
    snapshotValid = true;
}

float VYRAudioProcessor::getEngineParameter (int index) const noexcept
{
    const float own = activeEngine->parameters[(size_t)index];
    // A fading engine keeps the settings it was rendered with, except the shared feedback, mix and
    // stereo style; every engine keeps the reverb style it was configured for.
    const bool sharedWhileFading = index == kFeedback || index == kMix || index == kStyle;
    if ((renderingFadingEngine && !sharedWhileFading) || index == kReverbMode)
        return own;
    if (snapshotValid)
        return parameterSnapshot[(size_t)index];
    if (const auto* raw = engineRawValue (index))
        return raw->load (std::memory_order_relaxed);
    return own;
}

//==============================================================================
// Engine section stand-in. Until the delay engines render, the wet path is silent: the section
// runs the ducking lane, fills the dry/wet lanes with the equal-power mix of the input, leaves a
// silent wet signal and closes with the tube stage and the dry/wet sum. Everything from here to
// the end of the file stands in for the rendering of the delay engines.
//==============================================================================

void VYRAudioProcessor::setEngineTargets (float, bool)
{
    activeEngine->delayTimeMs = computeDelayTimeMs();
}

void VYRAudioProcessor::advanceEngineControls (int)
{
    // The stand-in engine has no smoothed controls to move on.
}

void VYRAudioProcessor::resetEngines()
{
    ducker.reset();
    for (auto& engine : engines)
    {
        engine->clearStep = -1;
        engine->isReset = true;
    }
    snapshotEngineParameters();
    fadingEngine = nullptr;
    engineSwitchFade.setCurrentAndTargetValue (1.0f);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);
}

void VYRAudioProcessor::processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float,
                                             bool bypass, bool curveRational, bool)
{
    if (n < 1 || n > maxBlockSize || workChannels < 1)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (workChannels > 1 ? 1 : 0);

    duckAmount.setTargetValue (getRaw (rawDelayDuck, 0.0f));
    float* duckLane = mixLanes.getWritePointer (3);
    for (int i = 0; i < n; ++i)
        duckLane[i] = ducker.computeGain (left[i], right[i], duckAmount.getNextValue());

    const auto [dryGain, wetGain] = equalPowerPair (parameterSnapshot[kMix] / 100.0f);
    float* dryLeft = mixLanes.getWritePointer (0);
    float* dryRight = mixLanes.getWritePointer (1);
    float* wetLane = mixLanes.getWritePointer (2);
    for (int i = 0; i < n; ++i)
    {
        dryLeft[i] = dryGain * left[i];
        dryRight[i] = dryGain * right[i];
        wetLane[i] = wetGain;
    }

    for (int c = 0; c < workChannels; ++c)
        buffer.clear (c, 0, n);
    if (!bypass)
        activeEngine->isReset = false;

    applyTubeStage (buffer, workChannels, n, curveRational);
    mixDryAndWet (buffer, workChannels, n);

    engineCrossfadeActive = false;
    for (int i = 0; i < kNumEngineParams; ++i)
        if (i != kReverbMode)
            activeEngine->parameters[(size_t)i] = parameterSnapshot[(size_t)i];
}
