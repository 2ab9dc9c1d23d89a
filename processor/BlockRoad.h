#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/stages/Ducker.h"
#include "dsp/primitives/InlineFilters.h"
#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/EngineParameterSnapshot.h"
#include "processor/TempoSnapshot.h"
#include "state/ParameterTable.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The default of each engine parameter in `EngineParam` order: the table's defaults of the last
    22 raw values. */
inline constexpr EngineParameterSnapshot kEngineParameterDefaults = []
{
    EngineParameterSnapshot defaults{};
    for (int i = 0; i < kNumEngineParams; ++i)
        defaults[static_cast<std::size_t> (i)] = parameterRow (static_cast<RawParam> (rawDelayTimeMs + i)).defaultValue;
    return defaults;
}();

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
    void setHost (int inputChannels, int outputChannels, juce::AudioPlayHead* head) noexcept // audio thread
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
    const TempoSnapshot& getTempoSnapshot() const noexcept { return tempoSnapshot; }                       // any thread
    /** Delay time in ms that the spread display shows; published with every tempo record. */
    float getDisplayDelayMs() const noexcept { return displayDelayMs.load(); } // any thread

    /** The hidden analog stage: written by the editor, read once per block by the audio thread. */
    void setAnalogStage (bool on, float amount, bool curveRational) noexcept;                        // any thread
    bool isAnalogStageOn() const noexcept { return analogStageOn.load (std::memory_order_relaxed); } // any thread
    float getAnalogStageAmount() const noexcept
    {
        return analogStageAmount.load (std::memory_order_relaxed);
    } // any thread
    bool isAnalogCurveRational() const noexcept
    {
        return analogCurveRational.load (std::memory_order_relaxed);
    } // any thread

private:
    friend struct VYRTestAccess;

    /** Reads the play head and publishes `tempoSnapshot` and `displayDelayMs` for one block. */
    void updateTempoSnapshot (int numSamples, double sampleRate); // audio thread
    float getRaw (RawParam which) const noexcept;
    void publishNeutralTempo() noexcept;

    // The engine section (audio thread).
    float engineRawValue (int index) const noexcept;
    void loadParameterSnapshot() noexcept;
    void snapshotEngineParameters() noexcept;
    /** The settings record `engine` renders with this block: a fading engine keeps its own settings
        except feedback, mix and style; every engine keeps its own reverb style. */
    EngineBlockSettings settingsFor (DelayEngine& engine, bool fading) const noexcept;
    void prepareEngines (double sampleRate);
    void resetEngines();
    void clearSpareEngineStep (int n);
    /** Hands `engine` the one FDN reverb memory the engines take turns with when its style runs
        the FDN reverb; it renders next. */
    void lendFdnMemoryTo (DelayEngine& engine) noexcept;
    void advanceDeferredResets() noexcept;
    void advanceEngineControls (int numSamples);
    /** Moves the input to the spare engine when the reverb style changed; true when it did. */
    bool switchEngineOnStyleChange (bool bypass, float sampleRate);
    void renderFadingEngine (juce::AudioBuffer<float>& buffer, int workChannels, int n,
                             const EngineBlockSettings& settings);
    void processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float sampleRate, bool bypass,
                              bool curveRational, bool stereoInput);

    // Stages of the block road (audio thread), in processBlock's order.
    /** Mono to stereo, unused channels cleared, the dry copy; false when the block cannot run. */
    bool prepareInput (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    /** Ramp targets of the gains, tube, engine, bypass and limiter; returns whether bypass is on. */
    bool setBlockTargets();
    void advanceWhileBypassed (int n);
    void updateTubeTilt (float sampleRate, float amount);
    /** The road's own tube saturation on the wet signal, driven by "tubeMix" (the delay types'
        `TubeStage` is a different stage). */
    void applyTubeMix (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational);
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyAnalogStage (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational) noexcept;
    void applyOutputChain (juce::AudioBuffer<float>& buffer, int workChannels, int n);
    void applyLimiter (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    /** applyOutputChain, applyLimiter and the guard against non-finite samples of a stereo block
        in one pass, both channels side by side: the same arithmetic per sample in the same order.
        SSE2 builds only; others run the three stages. */
    void applyOutputStagesStereo (float* left, float* right, int n) noexcept;
    void outputStagesStereo (float* left, float* right, int n) noexcept;
    void outputStagesStereoThreeOperand (float* left, float* right, int n) noexcept; // AVX2 processors
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void dropTailsOnceBypassed (bool bypass);
    void updateOutputMeters (const juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;

    TempoSnapshot tempoSnapshot;
    std::atomic<float> displayDelayMs{ 0.0f };

    std::array<std::atomic<float>*, numRawParams> rawValues{};
    int totalInputChannels = 2;
    int totalOutputChannels = 2;
    juce::AudioPlayHead* playHead = nullptr;

    juce::AudioBuffer<float> dryBuffer;
    std::array<std::unique_ptr<DelayEngine>, 2> engines;
    EngineParameterSnapshot parameterSnapshot{};
    DelayEngine* activeEngine = nullptr;
    DelayEngine* fadingEngine = nullptr;
    // The engine holding the FDN reverb memory the two take turns with; null while each keeps its own.
    DelayEngine* fdnMemoryHolder = nullptr;
    bool fdnMemoryShared = true;        // tests: false (before prepareToPlay) keeps one per engine
    EngineBlockSettings activeSettings; // the active engine's settings of this block (setBlockTargets)
    juce::AudioBuffer<float> engineFadeLanes;
    juce::AudioBuffer<float> fadingEngineInput;
    juce::AudioBuffer<float> mixLanes; // dry left, dry right, wet gain, duck gain
    Ducker ducker;
    juce::SmoothedValue<float> duckAmount;
    juce::SmoothedValue<float> engineSwitchFade;
    juce::SmoothedValue<float> fadingEngineGain;
    std::array<BiquadState<float>, 2> tubePreFilters;
    std::array<BiquadState<float>, 2> tubePostFilters;
    BiquadCoeffs<float> tubePreCoefficients, tubePostCoefficients; // shared by both channels
    std::array<BiquadState<float>, 2> outputLowPassStates;         // the 20 kHz low-pass of each channel
    BiquadCoeffs<float> outputLowPassBiquad;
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
    juce::SmoothedValue<float> limiterMixRamp;
    juce::SmoothedValue<float> limiterReleaseRamp;

    std::atomic<bool> analogStageOn{ false };
    std::atomic<float> analogStageAmount{ 1.0f };
    std::atomic<bool> analogCurveRational{ true };
    std::array<uint32_t, 2> analogPhase{ 0x10203040u, 0x55667788u };

    double currentSampleRate = 44100.0;
    bool plainStages = false; // tests: run the stage-by-stage forms and the engines' plain rendering
    // applyOutputStagesStereo in its AVX2 build; tests: false runs the SSE2 build on any processor.
    bool threeOperandOutputStages = false;

    JUCE_DECLARE_NON_COPYABLE (BlockRoad)
};
