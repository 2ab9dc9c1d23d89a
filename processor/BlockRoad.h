#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/DelayEngine.h"
#include "dsp/Ducker.h"
#include "dsp/InlineFilters.h"
#include "dsp/engine/EngineFrame.h"
#include "dsp/engine/EngineParameterSnapshot.h"
#include "processor/TempoSnapshot.h"
#include "state/ParameterTable.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The audio road of one instance, run on the audio thread: input gain, tube, the two delay
    engines, dry/wet mix, analog stage, output chain, limiter, bypass crossfade and meters. The
    processor owns one and hands it the host's bus layout and play head with every block. It
    publishes the tempo record and the output meters that the editor reads. */
class BlockRoad
{
public:
    /** Identifiers of the raw values the audio road reads, in `rawValues` order. */
    static constexpr const auto& rawParameterIds = kRawParameterIds;

    explicit BlockRoad (juce::AudioProcessorValueTreeState& parameters); // message thread

    /** Channel counts of the host's buses and its play head (may be null) for the next calls. */
    void setHost (int inputChannels, int outputChannels, juce::AudioPlayHead* head) noexcept
    {
        totalInputChannels = inputChannels;
        totalOutputChannels = outputChannels;
        playHead = head;
    }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock); // audio thread
    void releaseResources();                                                    // audio thread
    void processBlock (juce::AudioBuffer<float>& buffer);                       // audio thread

    float getOutputLevelDb (int channel) const noexcept;                                                   // any thread
    int getMeterUpdateCount() const noexcept { return meterUpdateCount.load (std::memory_order_relaxed); } // any thread

    TempoSnapshot tempoSnapshot;
    /** Delay time in ms that the spread display shows; published with every tempo record. */
    std::atomic<float> displayDelayMs{ 0.0f };

    std::array<std::atomic<float>*, numRawParams> rawValues{};
    int totalInputChannels = 2;
    int totalOutputChannels = 2;
    juce::AudioPlayHead* playHead = nullptr;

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
    /** The road's own tube saturation on the wet signal, driven by "tubeMix" (the delay types'
        `TubeStage` is a different stage). */
    void applyTubeMix (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational);
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyOutputChain (juce::AudioBuffer<float>& buffer, int workChannels, int n);
    void applyLimiter (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void updateOutputMeters (const juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;

    EngineBlockContext renderContext;

    JUCE_DECLARE_NON_COPYABLE (BlockRoad)
};
