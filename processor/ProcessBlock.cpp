// The audio thread's block road: processBlock runs the stages of one block in order (parameter
// snapshot, tempo, input, targets, input gain, tube tilt, delay engines with tube and dry/wet mix,
// analog stage, output chain, limiter, bypass crossfade, meters), each stage a function below.

#include "processor/BlockRoad.h"

#include "dsp/primitives/Blend.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/GainRamp.h"
#include "dsp/stages/AnalogDrift.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kMaxWorkChannels = 2;
constexpr float kMaxAnalogAmount = 5.0f;
constexpr float kBypassSettledLevel = 1.0e-6f;
constexpr float kMeterSilentPeak = 1.0e-12f;

constexpr float kSilenceDb = -100.0f;

using vyrDsp::blend;

/** Replaces infinities and NaNs by silence, so nothing non-finite enters or leaves the plug-in. */
void replaceNonFinite (juce::AudioBuffer<float>& buffer, int channels, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = vyrDsp::finiteOrZero (x[i]);
    }
}

} // namespace

void BlockRoad::processBlock (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int workChannels = std::min ({ totalOutputChannels, kMaxWorkChannels, bufferChannels });
    // A host that processes before preparing hears its input unchanged.
    if (maxBlockSize <= 0 || n <= 0 || bufferChannels <= 0 || workChannels <= 0)
        return;

    // Host blocks longer than the prepared buffers run as consecutive parts over the same memory.
    if (n > maxBlockSize)
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        for (int start = 0; start < n; start += maxBlockSize)
        {
            juce::AudioBuffer<float> part (channels, bufferChannels, start, std::min (maxBlockSize, n - start));
            processBlock (part);
        }
        return;
    }

    enginePair.loadParameterSnapshot();
    updateTempoSnapshot (n, currentSampleRate);
    if (!prepareInput (buffer, workChannels, n))
    {
        updateOutputMeters (buffer, workChannels, n);
        return;
    }
    const bool bypass = setBlockTargets();
    const bool processed = !bypass || bypassRamp.getCurrentValue() > 0.0f || bypassRamp.getTargetValue() > 0.0f;
    const float inputGainStart = inputGainRamp.getCurrentValue();
    const float inputGainEnd = inputGainRamp.skip (n);
    if (!processed)
    {
        advanceWhileBypassed (n);
        updateOutputMeters (buffer, workChannels, n);
        return;
    }

    const float fs = static_cast<float> (currentSampleRate);
    const bool curveRational = analogCurveRational.load (std::memory_order_relaxed);
    applyGainRamp (buffer.getArrayOfWritePointers(), workChannels, n, inputGainStart, inputGainEnd);
    tubeMix.updateTilt (fs, tubeMix.amountAfter (n));
    processDelayEngines (buffer, workChannels, n, fs, bypass, curveRational, totalInputChannels >= 2);
    applyAnalogStage (buffer, workChannels, n, curveRational);
    outputStage.process (buffer.getArrayOfWritePointers(), workChannels, n);
    applyBypassCrossfade (buffer, workChannels, n);
    dropTailsOnceBypassed (bypass);
    updateOutputMeters (buffer, workChannels, n);
}

//==============================================================================
bool BlockRoad::prepareInput (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    // Mono to stereo, unused channels silent, nothing non-finite, and the dry copy.
    const int bufferChannels = buffer.getNumChannels();
    if (totalInputChannels == 1 && totalOutputChannels >= 2 && bufferChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    for (int c = workChannels; c < bufferChannels; ++c)
        buffer.clear (c, 0, n);
    replaceNonFinite (buffer, workChannels, n);
    if (dryBuffer.getNumSamples() < n)
        return false;
    for (int c = 0; c < workChannels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    return true;
}

bool BlockRoad::setBlockTargets()
{
    const float fs = static_cast<float> (currentSampleRate);
    const bool bypass = getRaw (rawBypassOn) > 0.5f;
    const int clipMode = static_cast<int> (getRaw (rawClipMode));
    inputGainRamp.setTargetValue (decibelsToGainAboveFloor (getRaw (rawInputGain), kSilenceDb));
    tubeMix.setTarget (getRaw (rawTubeMix) / 100.0f);
    enginePair.setTargets();
    bypassRamp.setTargetValue (bypass ? 0.0f : 1.0f);
    outputStage.setTargets (decibelsToGainAboveFloor (getRaw (rawOutputGain), kSilenceDb), clipMode, fs);
    return bypass;
}

void BlockRoad::advanceWhileBypassed (int n)
{
    // Bypassed and settled: the input passes untouched while the ramps move on silently.
    tubeMix.skip (n);
    duckAmount.setTargetValue (getRaw (rawDelayDuck));
    duckAmount.skip (n);
    enginePair.advanceWhileBypassed (n);
    bypassRamp.skip (n);
    outputStage.skip (n);
    if (!enginePair.isReset())
        resetEngines();
    outputStage.releaseLimiter();
}

void BlockRoad::resetEngines()
{
    ducker.reset();
    enginePair.reset();
}

void BlockRoad::processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float sampleRate,
                                     bool bypass, bool curveRational, bool stereoInput)
{
    if (n < 1 || n > maxBlockSize || workChannels < 1)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (workChannels > 1 ? 1 : 0);
    duckAmount.setTargetValue (getRaw (rawDelayDuck));
    float* duckLane = mixLanes.getWritePointer (3);
    if (duckAmount.isSmoothing())
        for (int i = 0; i < n; ++i)
            duckLane[i] = ducker.computeGain (left[i], right[i], duckAmount.getNextValue());
    else
        ducker.computeGains (left, right, duckAmount.getTargetValue(), duckLane, n);

    enginePair.render (buffer, workChannels, n, { sampleRate, bypass, curveRational, stereoInput },
                       { { mixLanes.getWritePointer (0), mixLanes.getWritePointer (1) }, mixLanes.getWritePointer (2) });
    tubeMix.process (buffer.getArrayOfWritePointers(), workChannels, n, curveRational);
    mixDryAndWet (buffer, workChannels, n);
    enginePair.keepParameterSnapshot();
}

void BlockRoad::applyAnalogStage (juce::AudioBuffer<float>& buffer, int workChannels, int n,
                                  bool curveRational) noexcept
{
    if (!analogStageOn.load (std::memory_order_relaxed))
        return;
    const float setting = analogStageAmount.load (std::memory_order_relaxed);
    const float amount = std::isfinite (setting) ? std::clamp (setting, 0.0f, kMaxAnalogAmount) : 0.0f;
    processAnalogDrift (buffer.getArrayOfWritePointers(), workChannels, n, analogPhase, amount, curveRational);
}

void BlockRoad::dropTailsOnceBypassed (bool bypass)
{
    // Once a bypass has faded out completely, the engines drop their tails once.
    if (bypass && bypassRamp.getCurrentValue() <= kBypassSettledLevel &&
        bypassRamp.getTargetValue() <= kBypassSettledLevel && !bypassRamp.isSmoothing() && !enginePair.isReset())
    {
        resetEngines();
        outputStage.releaseLimiter();
    }
}

//==============================================================================
void BlockRoad::mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    const float* wetGain = mixLanes.getReadPointer (2);
    const float* duckGain = mixLanes.getReadPointer (3);
    for (int c = 0; c < std::min (workChannels, kMaxWorkChannels); ++c)
    {
        const float* dry = mixLanes.getReadPointer (c);
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = wetGain[i] * duckGain[i] * x[i] + dry[i];
    }
}

void BlockRoad::applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    if (dryBuffer.getNumSamples() < n)
        return;

    if (bypassRamp.isSmoothing())
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        const auto* const* dry = dryBuffer.getArrayOfReadPointers();
        for (int i = 0; i < n; ++i)
        {
            const float processedAmount = std::clamp (bypassRamp.getNextValue(), 0.0f, 1.0f);
            for (int c = 0; c < workChannels; ++c)
                channels[c][i] = blend (dry[c][i], channels[c][i], processedAmount);
        }
        return;
    }

    const float processedAmount = std::clamp (bypassRamp.getCurrentValue(), 0.0f, 1.0f);
    if (processedAmount >= 1.0f)
        return;
    for (int c = 0; c < workChannels; ++c)
    {
        const float* dry = dryBuffer.getReadPointer (c);
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = blend (dry[i], x[i], processedAmount);
    }
}

void BlockRoad::updateOutputMeters (const juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    for (int c = 0; c < std::min (workChannels, kMaxWorkChannels); ++c)
    {
        const float peak = buffer.getMagnitude (c, 0, n);
        outputLevelDb[static_cast<size_t> (c)].store (peak > kMeterSilentPeak ? 20.0f * std::log10 (peak) : kSilenceDb,
                                                      std::memory_order_relaxed);
    }
    meterUpdateCount.fetch_add (1);
}
