#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/DelayEngine.h"
#include "dsp/InlineFilters.h"
#include "dsp/Ducker.h"
#include "processor/EngineFrame.h"
#include "processor/EngineParameterSnapshot.h"
#include "processor/MessageThreadPoller.h"
#include "processor/TempoSnapshot.h"
#include "state/PresetStore.h"
#include "state/StateSlot.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The root object of one effect instance: the 27 host parameters, the two delay engines, the
    per-block audio road, the A/B slot data and the preset store. */
class VYRAudioProcessor : public juce::AudioProcessor,
                          public juce::ChangeBroadcaster,
                          public juce::AsyncUpdater,
                          public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Identifiers of the raw values the audio road reads, in `rawValues` order. */
    enum RawParam
    {
        rawBypassOn = 0,
        rawInputGain,
        rawOutputGain,
        rawClipMode,
        rawTubeMix,
        rawDelayTimeMs,
        rawDelaySyncOn,
        rawDelayNote,
        rawDelayFeedback,
        rawDelayMix,
        rawDelayType,
        rawDelayStyle,
        rawDelayTone,
        rawDelayWidth,
        rawDelayDrive,
        rawDelayMod,
        rawDelayDetune,
        rawDelayModMode,
        rawDelayDuck,
        rawDelayWetHpf,
        rawDelayWetLpf,
        rawDelaySpreadMs,
        rawDelayRateHz,
        rawDelayReverbMode,
        rawDelayReverbSend,
        rawDelayReverbDecay,
        rawDelayReverbDamp,
        numRawParams
    };
    static const std::array<const char*, numRawParams> rawParameterIds;

    VYRAudioProcessor(); // message thread
    ~VYRAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(); // any thread

    //==============================================================================
    const juce::String getName() const override { return "VYR"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override; // audio thread
    void releaseResources() override;                                                    // audio thread
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;           // audio thread
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override; // message thread
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Both state calls hold slotLock and never wait for the audio thread, so a host may also make
    // them from a worker thread while audio runs.
    void getStateInformation (juce::MemoryBlock& destData) override;         // message thread
    void setStateInformation (const void* data, int sizeInBytes) override;   // message thread
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override; // any thread

    /** Our own bypass parameter is the one hosts see, so host bypass fades like the button does. */
    juce::AudioProcessorParameter* getBypassParameter() const override; // any thread

    //==============================================================================
    void handleAsyncUpdate() override;                                                // message thread
    void parameterChanged (const juce::String& parameterId, float newValue) override; // any thread

    /** Draws a fresh delay sound from `random` and writes it as host gestures. */
    void randomiseParameters (juce::Random& random);                                // message thread
    void randomiseParameter (const juce::String& identifier, juce::Random& random); // message thread
    void setParameterWithGesture (const juce::String& identifier, float realValue); // message thread

    //==============================================================================
    // A/B slots, modified tracking and host state (defined in state/ModifiedTracking.cpp,
    // state/SlotOperations.cpp and state/HostState.cpp). Slot arguments below 0 mean A, above 1
    // mean B; baseline indexes are clamped to the slot parameter order. Every operation that moves
    // slot data holds slotLock; lock order: slotLock, then presetKeyLock, blobLock or the state's lock.

    juce::String getSlotPresetKey (int slot) const;                  // message thread
    void setSlotPresetKey (int slot, const juce::String& key);       // message thread
    bool isSlotDirty (int slot) const noexcept;                      // any thread
    bool slotHasBaseline (int slot) const noexcept;                  // any thread
    float getSlotBaselineValue (int slot, int index) const noexcept; // any thread

    /** Takes the live parameters as the slot's new baseline; the slot becomes unmodified. */
    void captureSlotBaseline (int slot);          // message thread
    void captureSlotBaselineIfMissing (int slot); // message thread
    /** A value the instance sets for itself (a default it applies late) becomes part of the baseline
        of every slot that is not modified. */
    void adoptValueIntoUnmodifiedBaselines (const juce::String& parameterId, float normalised); // message thread
    /** Rebuilds the slot's modified mask and flag from all slot parameters; caller holds slotLock. */
    void recomputeSlotDirty (int slot); // message thread
    /** Keeps the parameter listener from marking anything modified for `milliseconds` (never shortens). */
    void suppressDirtyTracking (int milliseconds) noexcept; // any thread
    /** Asks for a change message at the next poller tick. */
    void markStateChanged() noexcept; // any thread

    /** Fills `destination` with the live parameter state as a slot blob. */
    void captureLiveStateBlob (juce::MemoryBlock& destination); // message thread or prepare
    /** The slot that is not current starts as a copy of the live state when it holds none. */
    void primeOtherSlot();                                       // message thread or prepare
    bool getSlotBlob (int slot, juce::MemoryBlock& out);         // message thread
    bool isValidStateBlob (const juce::MemoryBlock& blob) const; // message thread
    /** Stores a blob into a slot; for the current slot the live parameters take it too. */
    bool loadSlotFromBlob (int slot, const juce::MemoryBlock& blob); // message thread
    /** Applies a blob to the live parameters, keeping the live bypass; slots are not touched. */
    bool applyStateBlob (const juce::MemoryBlock& blob); // message thread
    bool resetSlotToDefaults (int slot);                 // message thread
    bool copySlot (int fromSlot, int toSlot);            // message thread
    void setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                          const std::vector<float>& baselineValues); // message thread
    void getSlotBaseline (int slot, std::vector<float>& out) const;  // message thread
    void selectSlotA();                                              // message thread
    void selectSlotB();                                              // message thread

    /** The slot's baseline as the host state stores it: 26 values with nine decimals, joined by ",". */
    juce::String formatSlotBaseline (int slot) const; // message thread

    bool isStateA() const noexcept { return currentSlot.load() == 0; } // any thread
    float getOutputLevelDb (int channel) const noexcept;               // any thread
    int getMeterUpdateCount() const noexcept { return meterUpdateCount.load (std::memory_order_relaxed); }
    PresetStore* getPresetStore() const noexcept { return presetStore.get(); }

    //==============================================================================
    TempoSnapshot tempoSnapshot;
    /** Delay time in ms that the spread display shows; published with every tempo record. */
    std::atomic<float> displayDelayMs{ 0.0f };

    juce::AudioProcessorValueTreeState parameterState;
    qorSIG::rt::MessageThreadPoller poller;

    // Modified tracking and A/B slots.
    std::atomic<bool> parametersChangedPending{ false };
    std::array<StateSlot, 2> slots;
    juce::SpinLock blobLock;
    juce::CriticalSection slotLock;
    std::atomic<int> currentSlot{ 0 };
    std::atomic<bool> uiShortcutsEnabled{ true };
    bool otherSlotPrimed = false;
    bool hostStateRestored = false;
    bool defaultSpreadScheduled = false;
    std::atomic<bool> deferredSpreadPending{ false };
    float deferredSpreadMs = 0.0f;

    std::array<std::atomic<float>*, numRawParams> rawValues{};

    std::unique_ptr<PresetStore> presetStore;
    std::array<juce::String, kNumSlotParams> slotParamIds;
    std::array<juce::RangedAudioParameter*, kNumSlotParams> slotParams{};
    std::atomic<uint32_t> dirtySuppressUntilMs{ 0 };
    std::atomic<bool> stateChangedPending{ false };
    std::atomic<bool> lowerPanelOpen{ false };
    juce::CriticalSection presetKeyLock;

    // Audio road.
    /** Delay time in ms of the engine being rendered: free, or the note value at the host tempo
        cached from the play head of the current block. */
    float computeDelayTimeMs(); // audio thread (and prepare)
    /** Reads the play head and publishes `tempoSnapshot` and `displayDelayMs` for one block. */
    void updateTempoSnapshot (int numSamples, double sampleRate); // audio thread
    /** Value of engine parameter `index` for the engine being rendered: a fading engine keeps its own
        settings except feedback, mix and style; every engine keeps its own reverb style. */
    float getEngineParameter (int index) const noexcept; // audio thread

    juce::AudioBuffer<float> dryBuffer;
    std::array<std::unique_ptr<DelayEngine>, 2> engines;
    EngineParameterSnapshot parameterSnapshot{};
    bool snapshotValid = false;
    DelayEngine* activeEngine = nullptr;
    DelayEngine* fadingEngine = nullptr;
    bool renderingFadingEngine = false;
    bool engineCrossfadeActive = false;
    juce::AudioBuffer<float> engineFadeLanes;
    juce::AudioBuffer<float> fadingEngineInput;
    juce::AudioBuffer<float> mixLanes;
    Ducker ducker;
    juce::SmoothedValue<float> duckAmount;
    juce::SmoothedValue<float> engineSwitchFade;
    juce::SmoothedValue<float> fadingEngineGain;
    std::array<BiquadState<float>, 2> tubePreFilters;
    std::array<BiquadState<float>, 2> tubePostFilters;
    BiquadCoeffs<float> tubePreCoefficients, tubePostCoefficients; // shared by both channels
    std::array<juce::dsp::IIR::Filter<float>, 2> outputLowPass;
    juce::dsp::IIR::Coefficients<float>::Ptr outputLowPassCoefficients;
    std::array<BiquadState<double>, 2> outputHighPass;
    BiquadCoeffs<double> outputHighPassCoefficients;
    float limiterRate = 0.0f;
    float lastTubeAmount = std::numeric_limits<float>::quiet_NaN();
    float lastTiltRate = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 2> limiterGain{ 1.0f, 1.0f };
    float limiterRelease = 0.0f;
    int lastClipMode = -1;
    std::array<std::atomic<float>, 2> outputLevelDb{ { -100.0f, -100.0f } };
    std::atomic<int> meterUpdateCount{ 0 };
    int maxBlockSize = 0;
    juce::SmoothedValue<float> bypassRamp;
    juce::SmoothedValue<float> tubeRamp;
    juce::SmoothedValue<float> inputGainRamp;
    juce::SmoothedValue<float> outputGainRamp;

    // Hidden analog stage: written by the editor, read once per block by the audio thread.
    std::atomic<bool> analogStageOn{ false };
    std::atomic<float> analogStageAmount{ 1.0f };
    std::atomic<bool> analogCurveRational{ true };
    std::array<uint32_t, 2> analogPhase{ 0x10203040u, 0x55667788u };
    juce::SmoothedValue<float> limiterMixRamp;
    juce::SmoothedValue<float> limiterReleaseRamp;

    double currentSampleRate = 44100.0;

private:
    float getRaw (RawParam which, float fallback) const noexcept;
    void publishNeutralTempo() noexcept;
    void prepareEngines (double sampleRate);

    // Steps of the audio road (audio thread).
    std::atomic<float>* engineRawValue (int index) const noexcept;
    void loadParameterSnapshot() noexcept;
    void snapshotEngineParameters() noexcept;
    void setEngineTargets (float sampleRate, bool bypass);
    void advanceEngineControls (int numSamples);
    void resetEngines();
    void configureEngine();
    void resetEngine (bool partial);
    void clearSpareEngineStep (int n);
    void prepareEngineFilters (double sampleRate);
    void applyEngineValues();
    /** Calls apply (smoothedControl, value) for each smoothed control of the active engine that follows
        a parameter, with the value the current parameters give it: the one mapping that configuring
        an engine and the per-block targets share. */
    template <typename Apply> void forEachEngineControl (Apply&& apply);
    void resetEngineState (bool partial, bool deferHeavyResets);
    void runDeferredResets (DelayEngine& engine, std::uint32_t bits) noexcept;
    void advanceDeferredResets() noexcept;
    void processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float sampleRate, bool bypass,
                              bool curveRational, bool stereoInput);
    // Delay engine rendering (audio thread), on the engine `activeEngine` designates.
    void renderEngineBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float sampleRate,
                            bool bypassed, bool analogCurveRational, bool stereoInput);
    void setDelayTimeWithGlide (float samples, float seconds) noexcept;
    float readDelayLinear (int channel, float delay) const noexcept;
    float readDelayTap (int channel, float offset, int type) const noexcept;
    std::pair<float, float> readDelayPair (int type) const noexcept;
    void beginDelayTypeChange (int type) noexcept;
    /** Tells the active engine's loop gate about this block's input, feedback and delay. */
    void beginLoopGateBlock (const float* inputLeft, const float* inputRight, int numSamples) noexcept;
    void processEngineSubBlock() noexcept;
    void updateReverbDamping (float sampleRate) noexcept;
    void selectCharacterStage() noexcept;
    void updateWetStageSettings (float duck, float depth, float richWeight, float rate, float decay,
                                 float damp) noexcept;
    float engineParameterOr (int index, float absentValue) const noexcept;
    void updateTubeTilt (float sampleRate, float amount);
    void applyTubeStage (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational);
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyOutputChain (juce::AudioBuffer<float>& buffer, int workChannels, int n);
    void applyLimiter (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void updateOutputMeters (const juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;

    EngineBlockContext renderContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VYRAudioProcessor)
};
