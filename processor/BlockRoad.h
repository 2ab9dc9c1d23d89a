#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/stages/Ducker.h"
#include "dsp/stages/OutputStage.h"
#include "dsp/stages/TubeMix.h"
#include "dsp/simd/VectorWidth.h"
#include "processor/EnginePair.h"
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
    void resetEngines();
    void processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float sampleRate, bool bypass,
                              bool curveRational, bool stereoInput);

    // Stages of the block road (audio thread), in processBlock's order.
    /** Mono to stereo, unused channels cleared, the dry copy; false when the block cannot run. */
    bool prepareInput (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    /** Targets of the gains, tube, engine, bypass and limiter; returns whether bypass is on. */
    bool setBlockTargets();
    void advanceWhileBypassed (int n);
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept;
    void applyAnalogStage (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational) noexcept;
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
    EnginePair enginePair{ rawValues, tempoSnapshot };
    juce::AudioBuffer<float> mixLanes; // dry left, dry right, wet gain, duck gain
    Ducker ducker;
    juce::SmoothedValue<float> duckAmount;
    TubeMix tubeMix;
    OutputStage outputStage;
    std::array<std::atomic<float>, 2> outputLevelDb{ { -100.0f, -100.0f } };
    std::atomic<int> meterUpdateCount{ 0 };
    int maxBlockSize = 0;
    juce::SmoothedValue<float> bypassRamp;
    juce::SmoothedValue<float> inputGainRamp;

    std::atomic<bool> analogStageOn{ false };
    std::atomic<float> analogStageAmount{ 1.0f };
    std::atomic<bool> analogCurveRational{ true };
    std::array<uint32_t, 2> analogPhase{ 0x10203040u, 0x55667788u };

    double currentSampleRate = 44100.0;
    // The widest lanes of this processor, handed to the stages at prepare.
    VectorWidth vectorWidth = widestVectorWidth();

    JUCE_DECLARE_NON_COPYABLE (BlockRoad)
};
