#pragma once

#include "processor/BlockRoad.h"
#include "processor/VYRAudioProcessor.h"

/** The one way tests reach the private caches of a processor and of its slot bank, for checks that
    behaviour alone cannot show (a modified mask, a stored slot blob, a pending flag). */
struct VYRTestAccess
{
    static BlockRoad& road (VYRAudioProcessor& p) { return *p.road; }

    // The audio road's engines and caches.
    static DelayEngine* activeEngine (VYRAudioProcessor& p) { return p.road->enginePair.activeEngine; }
    static DelayEngine* fadingEngine (VYRAudioProcessor& p) { return p.road->enginePair.fadingEngine; }
    static DelayEngine* engine (VYRAudioProcessor& p, int index)
    {
        return p.road->enginePair.engines[static_cast<size_t> (index)].get();
    }
    static EngineParameterSnapshot& parameterSnapshot (VYRAudioProcessor& p) { return p.road->enginePair.parameterSnapshot; }
    /** The settings record the road would hand `engine` now. */
    static EngineBlockSettings engineSettings (VYRAudioProcessor& p, DelayEngine& engine, bool fading)
    {
        return p.road->enginePair.settingsFor (engine, fading);
    }
    /** Delay time in ms of the active engine for the current parameters and tempo. */
    static float activeDelayTimeMs (VYRAudioProcessor& p)
    {
        auto& pair = p.road->enginePair;
        return static_cast<float> (pair.settingsFor (*pair.activeEngine, false).delayTimeMs);
    }
    static std::atomic<float>* rawValue (VYRAudioProcessor& p, RawParam which)
    {
        return p.road->rawValues[static_cast<size_t> (which)];
    }
    static void updateTempoSnapshot (VYRAudioProcessor& p, int numSamples, double sampleRate)
    {
        p.road->updateTempoSnapshot (numSamples, sampleRate);
    }
    static void setHost (VYRAudioProcessor& p, int ins, int outs, juce::AudioPlayHead* head)
    {
        p.road->setHost (ins, outs, head);
    }
    /** Publishes output meter levels as a block would. */
    static void publishMeters (VYRAudioProcessor& p, float leftDb, float rightDb)
    {
        p.road->outputLevelDb[0].store (leftDb);
        p.road->outputLevelDb[1].store (rightDb);
        p.road->meterUpdateCount.fetch_add (1);
    }
    /** The tempo record and display time the audio thread publishes, for tests that publish their own. */
    static TempoSnapshot& tempoSnapshot (VYRAudioProcessor& p) { return p.road->tempoSnapshot; }
    static std::atomic<float>& displayDelayMs (VYRAudioProcessor& p) { return p.road->displayDelayMs; }
    static int maxBlockSize (VYRAudioProcessor& p) { return p.road->maxBlockSize; }
    static int dryBufferSamples (VYRAudioProcessor& p) { return p.road->dryBuffer.getNumSamples(); }
    static int mixLaneCount (VYRAudioProcessor& p) { return p.road->mixLanes.getNumChannels(); }
    static int lastClipMode (VYRAudioProcessor& p) { return p.road->outputStage.lastClipMode; }
    static float limiterRelease (VYRAudioProcessor& p) { return p.road->outputStage.limiterRelease; }
    static juce::SmoothedValue<float>& limiterReleaseRamp (VYRAudioProcessor& p) { return p.road->outputStage.limiterReleaseRamp; }
    static juce::SmoothedValue<float>& limiterMixRamp (VYRAudioProcessor& p) { return p.road->outputStage.limiterMixRamp; }
    static juce::SmoothedValue<float>& inputGainRamp (VYRAudioProcessor& p) { return p.road->inputGainRamp; }
    static juce::SmoothedValue<float>& outputGainRamp (VYRAudioProcessor& p) { return p.road->outputStage.outputGainRamp; }
    static juce::SmoothedValue<float>& fadingEngineGain (VYRAudioProcessor& p) { return p.road->enginePair.fadingEngineGain; }
    /** Before prepareToPlay: the road's stages one after the other (no lanes), which the one-pass
        forms must match bit for bit. */
    static void usePlainStages (VYRAudioProcessor& p) { p.road->vectorWidth = VectorWidth::scalar; }
    /** Before prepareToPlay: the lanes the road hands its stages, in place of the processor's widest. */
    static void useVectorWidth (VYRAudioProcessor& p, VectorWidth width) { p.road->vectorWidth = width; }
    /** After prepareToPlay: the pair's engines replaced by two prepared on their own with the settings
        the pair prepares its engines with, each keeping its own FDN reverb memory, none lent between
        them: the form the engines taking turns with one memory must match bit for bit. */
    static void useEnginesWithTheirOwnFdnMemory (VYRAudioProcessor& p)
    {
        auto& road = *p.road;
        auto& pair = road.enginePair;
        for (auto& engine : pair.engines)
        {
            engine = std::make_unique<DelayEngine>();
            engine->setParameters (pair.parameterSnapshot);
            engine->prepare (road.currentSampleRate, road.maxBlockSize, pair.settingsFor (*engine, false),
                             road.vectorWidth);
        }
        pair.activeEngine = pair.engines[0].get();
        pair.fadingEngine = nullptr;
        pair.fdnMemoryHolder = nullptr;
    }
    static DelayEngine* fdnMemoryHolder (VYRAudioProcessor& p) { return p.road->enginePair.fdnMemoryHolder; }
    static qorSIG::rt::MessageThreadPoller& poller (VYRAudioProcessor& p) { return p.poller; }

    static StateSlot& slot (VYRAudioProcessor& p, int index)
    {
        return p.getSlotBank().slots[static_cast<size_t> (index)];
    }
    /** Guards every slot's `stateBlob`. */
    static juce::SpinLock& blobLock (VYRAudioProcessor& p) { return p.getSlotBank().blobLock; }
    static juce::RangedAudioParameter* slotParameter (VYRAudioProcessor& p, int index)
    {
        return p.getSlotBank().slotParams[static_cast<size_t> (index)];
    }
    static std::atomic<uint32_t>& dirtySuppressUntilMs (VYRAudioProcessor& p)
    {
        return p.getSlotBank().dirtySuppressUntilMs;
    }
    static std::atomic<bool>& parametersChangedPending (VYRAudioProcessor& p)
    {
        return p.getSlotBank().parametersChangedPending;
    }
    static bool hostStateRestored (VYRAudioProcessor& p) { return p.getSlotBank().hostStateRestored; }
};
