#pragma once

#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/EngineParameterSnapshot.h"
#include "processor/TempoSnapshot.h"
#include "state/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

/** The default of each engine parameter in `EngineParam` order: the table's defaults of the last
    22 raw values. */
inline constexpr EngineParameterSnapshot kEngineParameterDefaults = []
{
    EngineParameterSnapshot defaults{};
    for (int i = 0; i < kNumEngineParams; ++i)
        defaults[static_cast<std::size_t> (i)] =
            parameterRow (static_cast<RawParam> (rawDelayTimeMs + i)).defaultValue;
    return defaults;
}();

/** The two delay engines of one instance. One is active; when the reverb style changes, the input
    moves to the spare while the old engine rings out and fades; a released engine is cleared a
    little per block; and the two take turns with one FDN reverb memory. The pair reads the engine
    parameters from the raw values once per block and the tempo from the road's tempo record.
    Everything here runs on the audio thread. */
class EnginePair
{
public:
    using RawValues = std::array<std::atomic<float>*, numRawParams>;

    EnginePair (const RawValues& rawValues, const TempoSnapshot& tempo); // message thread

    /** The lanes the active engine writes for the road's dry/wet mix. */
    struct MixLanes
    {
        float* dry[2];
        float* wetGain;
    };
    /** The road's state of the block that the engines render with. */
    struct BlockContext
    {
        float sampleRate;
        bool bypassed;
        bool curveRational;
        bool stereoInput;
    };

    /** The engines for `sampleRate` and blocks of up to `maxBlockSize`, running `width`'s lanes. */
    void prepare (double sampleRate, int maxBlockSize, VectorWidth width);
    /** Both engines cleared, any switch ended; the active engine configured for the parameters. */
    void reset();

    /** Reads the engine parameters of this block. */
    void loadParameterSnapshot() noexcept;
    const EngineParameterSnapshot& getParameterSnapshot() const noexcept { return parameterSnapshot; }
    /** The active engine's delay time in ms for this block's parameters at `hostBpm`; the engine
        takes a valid tempo as its own, as it does when it renders. */
    double resolveActiveDelayTimeMs (double hostBpm) noexcept;
    /** Ramp targets of the active engine for this block. */
    void setTargets();
    /** Whether the active engine sits cleared. */
    bool isReset() const noexcept { return activeEngine->isCleared(); }

    /** While the road is settled in bypass: the controls, deferred resets and clearing move on. */
    void advanceWhileBypassed (int numSamples);
    /** The wet signal of the active engine, and of the old one while it rings out, into `buffer`,
        which holds the input; switches engines on a change of reverb style. */
    void render (juce::AudioBuffer<float>& buffer, int workChannels, int n, const BlockContext& context,
                 const MixLanes& lanes);
    /** The block's parameters become the active engine's own, its reverb style apart. */
    void keepParameterSnapshot() noexcept;

private:
    friend struct VYRTestAccess;

    float engineRawValue (int index) const noexcept;
    void snapshotEngineParameters() noexcept;
    /** The settings record `engine` renders with this block: a fading engine keeps its own settings
        except feedback, mix and style; every engine keeps its own reverb style. */
    EngineBlockSettings settingsFor (DelayEngine& engine, bool fading) const noexcept;
    void clearSpareEngineStep (int n);
    /** Hands `engine` the one FDN reverb memory the engines take turns with when its style runs
        the FDN reverb; it renders next. */
    void lendFdnMemoryTo (DelayEngine& engine) noexcept;
    void advanceDeferredResets() noexcept;
    /** Moves the input to the spare engine when the reverb style changed; true when it did. */
    bool switchEngineOnStyleChange (bool bypass, float sampleRate);
    void fillFadeLanes (int n);
    void renderFadingEngine (juce::AudioBuffer<float>& buffer, int workChannels, int n,
                             const EngineBlockSettings& settings);

    const RawValues& rawValues;
    const TempoSnapshot& tempo;

    std::array<std::unique_ptr<DelayEngine>, 2> engines;
    EngineParameterSnapshot parameterSnapshot{};
    DelayEngine* activeEngine = nullptr;
    DelayEngine* fadingEngine = nullptr;
    // The engine holding the FDN reverb memory the two take turns with; null: none is lent.
    DelayEngine* fdnMemoryHolder = nullptr;
    EngineBlockSettings activeSettings; // the active engine's settings of this block (setTargets)
    juce::AudioBuffer<float> engineFadeLanes;
    juce::AudioBuffer<float> fadingEngineInput;
    juce::SmoothedValue<float> engineSwitchFade;
    juce::SmoothedValue<float> fadingEngineGain;

    JUCE_DECLARE_NON_COPYABLE (EnginePair)
};
