// The audio road's construction and preparation; processBlock and its stages are in
// ProcessBlock.cpp, the two engines in EnginePair.cpp.

#include "processor/BlockRoad.h"

#include "dsp/primitives/DspPrimitives.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kMinBufferSamples = 32768;

/** The same conversion the block road uses for its gain targets, so that a prepared ramp already
    sits on the first block's target instead of gliding one rounding step towards it. */
float decibelsToGain (float db) noexcept
{
    return decibelsToGainAboveFloor (db, -100.0f);
}

/** Ramp length for a time given as a 32-bit float widened to double, as the ramps are specified. */
double floatSeconds (float seconds) noexcept
{
    return static_cast<double> (seconds);
}
} // namespace

BlockRoad::BlockRoad (juce::AudioProcessorValueTreeState& parameters)
{
    for (int i = 0; i < numRawParams; ++i)
        rawValues[static_cast<size_t> (i)] = parameters.getRawParameterValue (rawParameterIds[static_cast<size_t> (i)]);
}

//==============================================================================
float BlockRoad::getRaw (RawParam which) const noexcept
{
    return rawValues[static_cast<size_t> (which)]->load (std::memory_order_relaxed);
}

void BlockRoad::publishNeutralTempo() noexcept
{
    tempoSnapshot.sequence.fetch_add (1);
    tempoSnapshot.isPlaying.store (false);
    tempoSnapshot.delayMs.store (500.0);
    tempoSnapshot.phase.store (0.0);
    tempoSnapshot.stampMs.store (juce::Time::getMillisecondCounter());
    tempoSnapshot.holdMs.store (250.0);
    tempoSnapshot.sequence.fetch_add (1);
}

void BlockRoad::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;

    tempoSnapshot.positionSeconds = 0.0;
    publishNeutralTempo();

    maxBlockSize = std::max (maximumExpectedSamplesPerBlock, kMinBufferSamples);
    dryBuffer.setSize (2, maxBlockSize, false, false, true);
    mixLanes.setSize (4, maxBlockSize, false, false, true);

    ducker.prepare (sampleRate);
    duckAmount.reset (sampleRate, 0.02);
    duckAmount.setCurrentAndTargetValue (getRaw (rawDelayDuck));

    enginePair.prepare (sampleRate, maxBlockSize, vectorWidth);

    inputGainRamp.reset (sampleRate, floatSeconds (0.02f));
    bypassRamp.reset (sampleRate, floatSeconds (0.025f));
    inputGainRamp.setCurrentAndTargetValue (decibelsToGain (getRaw (rawInputGain)));
    bypassRamp.setCurrentAndTargetValue (getRaw (rawBypassOn) > 0.5f ? 0.0f : 1.0f);

    tubeMix.prepare (sampleRate, getRaw (rawTubeMix) / 100.0f);
    outputStage.prepare (sampleRate, vectorWidth,
                         decibelsToGain (getRaw (rawOutputGain)), static_cast<int> (getRaw (rawClipMode)));
}

void BlockRoad::releaseResources()
{
    publishNeutralTempo();
}

void BlockRoad::setAnalogStage (bool on, float amount, bool curveRational) noexcept
{
    analogStageOn.store (on);
    analogStageAmount.store (amount);
    analogCurveRational.store (curveRational);
}

float BlockRoad::getOutputLevelDb (int channel) const noexcept
{
    return outputLevelDb[static_cast<size_t> (juce::jlimit (0, 1, channel))].load (std::memory_order_relaxed);
}
