#pragma once

#include "dsp/stages/CharacterStage.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/stages/DetuneEnsemble.h"
#include "dsp/reverb/fdn/FdnReverb.h"
#include "dsp/primitives/InlineFilters.h"
#include "dsp/engine/LoopSilenceGate.h"
#include "dsp/engine/ReadPositionSmoother.h"
#include "dsp/reverb/model/ReverbModelEngine.h"
#include "dsp/stages/StereoSpread.h"
#include "dsp/engine/EngineFrame.h"
#include "dsp/engine/EngineParameterSnapshot.h"
#include "dsp/engine/TypeFilterSet.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdint>

// A linear ramp driven by the block rendering, advancing with the rule of a linear
// juce::SmoothedValue: while the countdown runs the value moves by `step`, and it lands exactly on
// the target when the countdown ends.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int length = 0;

    bool isMoving() const noexcept { return countdown > 0; }

    void setCurrentAndTarget (float value) noexcept
    {
        current = target = value;
        countdown = 0;
    }

    void setTarget (float value) noexcept
    {
        if (value == target)
            return;
        if (length <= 0)
        {
            setCurrentAndTarget (value);
            return;
        }
        target = value;
        countdown = length;
        step = (target - current) / static_cast<float> (countdown);
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }
};

// The delay time in ms that the spread is heard at: a value, and while it changes a crossfade
// from `start` to `end`.
struct SpreadCrossfade
{
    float value = 0.0f;
    float target = 0.0f;
    float start = 0.0f;
    float end = 0.0f;
    int countdown = 0;
    int length = 1;

    void setAll (float ms) noexcept { value = target = start = end = ms; }
};

// Heavy members of an engine whose reset a full reset on the audio thread leaves to later blocks
// (one per block), so that no single block carries the cost. A member is reset at the latest
// right before it runs again.
enum DeferredReset : std::uint32_t
{
    kDeferFdn = 1u << 0,
    kDeferModelStage0 = 1u << 1,
    kDeferModelStage1 = 1u << 2,
    kDeferModelStage2 = 1u << 3,
    kDeferModelStage3 = 1u << 4,
    kDeferSpreadAndStageA = 1u << 5,
    kDeferStageB = 1u << 6,
    kDeferDetune = 1u << 7,
    kDeferModelAll = kDeferModelStage0 | kDeferModelStage1 | kDeferModelStage2 | kDeferModelStage3
};

// What the block road hands an engine for one block: the parameter values it renders with and the
// conditions of the block. The road fills one per engine and block.
struct EngineBlockSettings
{
    EngineParameterSnapshot values{};
    // Delay time in ms, resolved once for the block by the delay-time rule (resolveDelayTimeMs).
    double delayTimeMs = 250.0;
    bool bypassed = false;
    bool analogCurveRational = true;
    bool stereoInput = true;
    const float* fadeLane = nullptr; // this engine's gain while two engines crossfade, else null
    // Lanes the engine writes its equal-power dry input (left, right) and wet gain into; null for
    // an engine whose dry path is not heard.
    float* dryLanes[2] = { nullptr, nullptr };
    float* wetLane = nullptr;
};

// One complete wet path: delay memory, both reverbs, the two character stages and their blend,
// spread, detune, the two delay-type filter sets, the wet filters, the block-rate smoothed
// controls, the setter caches and the counters of the block rendering. The block road owns two
// and renders each with its settings record once per block. Every member starts at its
// construction value here; nothing relies on zero-filled memory.
class DelayEngine
{
public:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    DelayEngine(); // message thread

    /** Allocates the delay memory and the wet path for `sampleRate` and blocks of up to
        `maxBlockSize` samples, each sized for what the engine's own settings can reach, then
        configures the engine from `settings`. The wet filters run their settled stretches with
        `width`'s lanes (scalar: sample by sample). */
    void prepare (double sampleRate, int maxBlockSize, const EngineBlockSettings& settings,
                  VectorWidth width = widestVectorWidth()); // audio thread (prepareToPlay)
    /** Puts every control on its value for `settings`, without ramps. */
    void configure (const EngineBlockSettings& settings); // audio thread
    /** Clears the state; a full reset leaves the heavy members to later blocks (one per block). */
    void reset (bool partial, const EngineBlockSettings& settings); // audio thread
    /** Renders `numSamples` of the wet path into `buffer`, which holds the input. */
    void renderBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                      const EngineBlockSettings& settings); // audio thread
    /** The parameter values the engine renders with (its own reverb style among them). */
    const EngineParameterSnapshot& getParameters() const noexcept { return controlState.parameters; } // audio thread
    /** Takes every value of `values` as its own, or every value but the reverb style. */
    void setParameters (const EngineParameterSnapshot& values) noexcept
    {
        controlState.parameters = values;
    }                                                                                     // audio thread
    void setParametersExceptReverbStyle (const EngineParameterSnapshot& values) noexcept; // audio thread
    /** Delay time in ms for `values` at `hostBpm` by the delay-time rule; the engine takes a valid
        tempo as its own and keeps its own while the host gives none. */
    double delayTimeMsFor (const EngineParameterSnapshot& values, double hostBpm) noexcept; // audio thread
    /** Whether the engine sits cleared (nothing rings in it). */
    bool isCleared() const noexcept { return delayMemory.isReset; } // audio thread
    /** Whether its wet output is still heard. */
    bool isWetAudible() const noexcept { return wetOutput.audible; } // audio thread
    /** The engine stops taking input and rings out: it counts as silent once quiet for its longest
        delay or glide plus `marginSeconds`, and at least `minSeconds`. */
    void beginRingOut (float sampleRate, float marginSeconds, float minSeconds) noexcept; // audio thread
    /** A released engine's memory is cleared over the next blocks (advanceClearing); whether that
        is under way. */
    void beginClearing() noexcept // audio thread
    {
        delayMemory.clearStep = 0;
        delayMemory.clearPosition = 0;
    }
    bool isClearing() const noexcept { return delayMemory.clearStep != -1; } // audio thread
    /** Runs every deferred reset the engine still owes, at once. */
    void runPendingResets() noexcept { runDeferredResets (delayMemory.pendingResets); } // audio thread
    /** The dry/wet balance carries on from where `other`'s ramp stands, without a ramp. */
    void continueMixFrom (const DelayEngine& other) noexcept // audio thread
    {
        controlState.mixAmount.setCurrentAndTargetValue (other.controlState.mixAmount.getCurrentValue());
    }
    /** Ramp targets of the smoothed controls and the wet filters for `settings`. */
    void setTargets (const EngineBlockSettings& settings); // audio thread
    /** Moves the controls on by `numSamples` without rendering, as while the road sits in bypass. */
    void advanceControls (int numSamples, const EngineBlockSettings& settings); // audio thread
    /** Runs the DeferredReset members in `bits` that still owe a reset. */
    void runDeferredResets (std::uint32_t bits) noexcept; // audio thread
    /** Runs the lowest deferred reset still owed, if any. */
    void runNextDeferredReset() noexcept; // audio thread
    /** One step of clearing a released engine: a part of the delay memory, then one heavy member. */
    void advanceClearing (int numSamples, const EngineBlockSettings& settings); // audio thread
    /** Whether the engine's reverb style runs the FDN reverb (else the model reverb). */
    bool runsFdnReverb() const noexcept; // audio thread
    /** The reverb style the engine's parameters hold, as an index into the styles. */
    int reverbStyleIndex() const noexcept; // audio thread
    /** Moves the FDN reverb's sample memory (its lines and diffusers, whose lengths follow the rate
        alone; those it borrows from its model voice stay) to `to`, an engine prepared alike that
        holds none, silent, as the memory of its own would be when it next runs the FDN reverb;
        this engine is left holding none. No allocation.
        Only for an engine whose FDN reverb will not run again before a reset. */
    void passFdnMemoryTo (DelayEngine& to) noexcept; // audio thread
    /** Frees the FDN reverb's sample memory: the engine must be handed another engine's (passFdnMemoryTo)
        before it runs the FDN reverb. */
    void dropFdnMemory(); // audio thread (prepareToPlay)
    /** While the engine runs the FDN reverb its model reverb is idle: each FDN ring lives in a
        buffer of the model voice's pool or in a reflection line then, and its own is freed. A
        ring no buffer covers takes a buffer left over, grown to its size; rings that find no
        buffer stay the engine's own (and pass as passFdnMemoryTo says). */
    void borrowFdnMemoryFromModelVoice(); // audio thread (prepareToPlay)
    /** Moves the borrowed rings to the FDN reverb, silent, when the engine's style runs it, and
        back to the model reverb's buffers when it does not. No allocation. */
    void followFdnMemory() noexcept; // audio thread

    // The longest delay setting the character stages are given; their detune stays within 0..1
    // and their spread at 0, which their fitted lines count on.
    static constexpr float kCharacterDelayMaxMs = 60.0f;

    // The engine's state, in the records below; each is a private member, which the member
    // functions work on and tests reach through DelayEngineProbe.

    /** The delay memory, where its writes stand, its clearing, and the resets the engine still owes. */
    struct DelayMemory
    {
        juce::AudioBuffer<float> buffer;
        int length = 0;
        int writePosition = 0;
        // Samples written to the delay memory since it was last cleared, at most its length. Reads
        // further back than this return silence, so a reset clears the memory without touching it.
        int writtenSamples = 0;
        int clearStep = -1;    // -1 idle, 0 zeroing the delay memory, 1..9 the later clear stages
        int clearPosition = 0; // samples of the clearing span walked so far
        // Samples the zeroing walks before the later clear stages: the general memory's length (8.5 s
        // and one block), whatever the memory holds, which sets when a released engine is free again.
        int clearSpan = 0;
        bool isReset = true;
        // DeferredReset bits still to run, and the heavy members that ran since their last reset.
        std::uint32_t pendingResets = 0;
        std::uint32_t usedSinceReset = 0;
    };

    /** Where the reads stand and how they move: the delay in samples, its glide and settling, the
        spread's crossfade, the modulation and the tempo the delay time follows. */
    struct ReadGlide
    {
        float delaySamples = 0.0f;
        float delayTargetSamples = 0.0f;
        float glideFromSamples = 0.0f;
        float glideToSamples = 0.0f;
        int glideCountdown = 0;
        int glideLength = 1;
        int settleCountdown = 0;
        int settleLength = 1;
        bool glidePending = false;
        float pendingGlideTarget = 0.0f;
        float pendingGlideTime = 0.05f;
        float lastDelayTimeMs = 250.0f; // delay time of the previous block
        SpreadCrossfade spreadMs;
        DelayReadMotion readMotion;
        float modPhase = 0.0f;
        double tempoBpm = 120.0; // the last valid host tempo this engine was given (resolveDelayTimeMs)
        bool syncOnCache = false;
        int noteCache = -1;
    };

    /** The delay type and the switch between two: the two filter sets, the BBD colour filters. */
    struct TypeSwitch
    {
        int delayType = 4;
        int targetDelayType = 4;
        int requestedDelayType = -1;
        TypeFilterSet filterSets[2];
        int activeFilterSet = 0;
        int countdown = 0;
        bool active = false;
        BiquadState<float> bbdFilters[2];
        BiquadCoeffs<float> bbdCoefficients;
    };

    /** The reverb send: both reverbs, their setting caches, the return's damping and tail, and
        the FDN rings borrowed from the model reverb. */
    struct ReverbSend
    {
        FdnReverb fdnReverb;
        ReverbModelEngine reverbModel;
        juce::AudioBuffer<float> buffer;
        float dampCacheDb = 999.0f;
        // The settings last given to `fdnReverb` are cached inside it (reset by its prepare).
        int modelStyleCache = -1;
        float modelDecayCache = -1.0f;
        float modelOutputGain = 1.0f;
        bool returnLive = false;
        bool active = false;
        int tailSamples = 0;
        int tailLimit = 1;
        BiquadState<float> dampFilters[2];
        BiquadCoeffs<float> dampCoefficients;
        bool dampReady = false; // the damping coefficients have been designed (prepare)
        // Per FDN ring, in one fixed order: the model reverb buffer it borrows (family engine x
        // kFdnSlotsPerFamilyEngine + slot, or kFdnReflectionSlots + side), or -1 for a ring of its
        // own; empty: none borrows.
        std::vector<std::int32_t> fdnRingSlots;
        std::vector<std::size_t> fdnRingSizes;
        bool fdnMemoryBorrowed = false; // the FDN reverb holds the borrowed buffers
    };

    /** The character stages and their blend, the spread and the detune ensemble. */
    struct WetStages
    {
        StereoSpread stereoSpread;
        CharacterStage characterStageA; // "Chorus"
        CharacterStage characterStageB; // "Vibrato"
        LinearRamp stageBlend;          // 0 stage A only, 1 stage B only
        bool stageAOn = true;
        bool stageBOn = false;
        int stageSwitchDelay = 0;
        int pendingStage = 0;
        bool stageBlendValid = false;
        float stageSetupCache[7] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        bool stageSetupCacheValid = false;
        DetuneEnsemble detune;
    };

    /** The wet path as it leaves: its filters, the equal-power balance, and whether it is heard. */
    struct WetOutput
    {
        TptFilter highPass[2];
        TptFilter lowPass[2];
        float highPassCacheHz = -1.0f;
        float lowPassCacheHz = -1.0f;
        float equalPowerInput = -1.0f;
        float equalPowerGains[2] = { 1.0f, 0.0f };
        float envelope = 0.0f;
        float peak = 0.0f;
        int quietSamples = 0;
        int quietLimit = 1;
        bool audible = false;
    };

    /** The parameter values and the controls that follow them: the smoothed controls, the
        ping-pong ramps, the one-pole coefficients and the tone tilt's state, the countdowns to the
        next sub-block and control tick, and the channel count of the last block. */
    struct Controls
    {
        EngineParameterSnapshot parameters{};
        Smoothed delayTimeSmoothed;
        Smoothed feedbackGain;
        Smoothed mixAmount;
        Smoothed toneAmount;
        Smoothed widthAmount;
        Smoothed driveAmount;
        Smoothed modDepth;
        Smoothed modModeAmount;
        Smoothed modRateHz;
        Smoothed reverbSendAmount;
        Smoothed reverbDecaySeconds;
        Smoothed reverbDampAmount;
        Smoothed wetHighPassHz;
        Smoothed wetLowPassHz;
        Smoothed wetHighPassOn;
        Smoothed wetLowPassOn;
        Smoothed engineGain;
        Smoothed typeSwitchGain;
        Smoothed timeChangeDuck;
        LinearRamp pingPongAmount;
        LinearRamp pingPongSide; // 1 = "Ping Pong Right"
        bool pingPongRampsValid = false;
        float onePole800Hz = 0.0f;
        float onePole20ms = 0.0f;
        float onePole1ms = 0.0f;
        float toneState[2] = { 0.0f, 0.0f };
        int subBlockCountdown = 0;
        int controlCountdown = 0;
        int lastChannelCount = 0;
    };

private:
    // Swaps the borrowed rings between the FDN reverb (silent) and the model reverb's buffers.
    void moveBorrowedFdnMemory (bool toFdn) noexcept;
    // Gives any borrowed rings back and forgets which buffers they borrow.
    void forgetFdnBorrowing() noexcept;
    // The model reverb buffer of a slot id of fdnRingSlots.
    std::vector<float>& fdnSlotBuffer (std::int32_t slot) noexcept;

    // Steps of one block (renderBlock).
    void beginBlock (juce::AudioBuffer<float>& buffer, int numChannels, const EngineBlockSettings& settings);
    void followDelayTypeRequest (const EngineBlockSettings& settings) noexcept;
    void followStereoStyle (const EngineBlockSettings& settings) noexcept;
    void decideTimeGlide (float requestedSamples, const EngineBlockSettings& settings) noexcept;
    void followTimeChangeSpeed (float timeMs, int numSamples) noexcept;
    void followChannelLayout (int numChannels, float requestedSamples) noexcept;
    void followSpread (const EngineBlockSettings& settings) noexcept;
    void settleWetFilterCutoffs() noexcept;
    float delayInSamples (float ms) const noexcept;
    float spreadOfSample() noexcept;
    float readTarget (float samples) const noexcept;
    void moveReads (float delayNowSamples) noexcept;
    void endSample (float timeMs, float delayNowSamples) noexcept;
    void finishTypeSwitchStep() noexcept;
    void endBlock (const EngineBlockSettings& settings);

    // The block rendering as named steps (DelayEngineRendering.cpp): the plan of a block (what of it
    // is at rest), what one sample hands the next, and what the reads and the type chain are handed
    // by address; then either a resting run or the per-sample step.
    struct BlockPlan;
    struct BlockState;
    struct BlockBuffers;
    void followSettings (const EngineBlockSettings& settings, int numChannels, int numSamples) noexcept;
    BlockPlan planBlock (const juce::AudioBuffer<float>& buffer, const EngineBlockSettings& settings, int numSamples,
                         BlockState& state, BlockBuffers& buffers) noexcept;
    void planControlsAndRamps (BlockPlan& plan, BlockState& state) noexcept;
    void planReads (BlockPlan& plan, BlockState& state, const BlockBuffers& buffers) noexcept;
    bool glideReadsSilence (const BlockPlan& plan, const BlockBuffers& buffers) noexcept;
    void planFrames (BlockPlan& plan, BlockBuffers& buffers) noexcept;
    void locateSteadyTaps (BlockState& state, const BlockBuffers& buffers) noexcept;
    void beginReadRun (const BlockPlan& plan, BlockState& state, BlockBuffers& buffers, int i) noexcept;
    void renderRestingRun (const BlockPlan& plan, const BlockState& state, BlockBuffers& buffers) noexcept;
    void colourRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept;
    void gateAndTiltRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept;
    void gateAndTiltSteadyRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept;
    void toneAndTypeGainOfRun (const BlockState& state, BlockBuffers& buffers, int n) noexcept;
    void bbdColourOfRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept;
    void writeRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int from, int n) noexcept;
    void storeRunWrites (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept;
    void handOnRunFrames (const BlockPlan& plan, const BlockBuffers& buffers, int from, int to) noexcept;
    void renderSample (const BlockPlan& plan, BlockState& state, BlockBuffers& buffers, int i) noexcept;
    void stepRamps (const BlockPlan& plan, BlockState& state) noexcept;
    void stepControls (const BlockPlan& plan, BlockState& state) noexcept;
    std::pair<float, float> readSample (const BlockPlan& plan, BlockState& state, BlockBuffers& buffers, int i,
                                        float delayNowSamples) noexcept;
    std::pair<float, float> readSteadyTaps (const BlockState& state, BlockBuffers& buffers) noexcept;
    TypeStageOutput colourSample (const BlockPlan& plan, const BlockState& state, BlockBuffers& buffers, float dL,
                                  float dR, float timeMs, float tone, bool tick) noexcept;
    std::pair<float, float> toneAndTypeGainOfSample (BlockState& state, float L, float R, float tone) noexcept;
    void endRestingSample() noexcept;

    void setDelayTimeWithGlide (float samples, float seconds) noexcept;
    std::pair<float, float> readDelayPair (int type) const noexcept;
    void beginDelayTypeChange (int type) noexcept;
    /** Tells the loop gate about this block's input, feedback and delay. */
    void beginLoopGateBlock (const float* inputLeft, const float* inputRight, int numSamples) noexcept;
    void processEngineSubBlock() noexcept;
    void filterWet (float* wetLeft, float* wetRight) noexcept;
    void filterWetPipelined (float* wetLeft, float* wetRight) noexcept;
    void filterWetPipelinedThreeOperand (float* wetLeft, float* wetRight) noexcept; // AVX2 processors
    void mixReturnRun (const float* left, const float* right, const float* returnLeft, const float* returnRight,
                       float* wetLeft, float* wetRight) noexcept;
    // Steps of one sub-block (processEngineSubBlock), over its wet pairs: the collected pair, the
    // coloured pair (cL/cR), the reverb's return and the wet pair as it leaves.
    struct SubBlockPair;
    void gatherWet (SubBlockPair& in) noexcept;
    void runCharacterStages (const SubBlockPair& in, SubBlockPair& coloured) noexcept;
    void spreadWet (SubBlockPair& coloured, bool framesAtRest) noexcept;
    void runEnsemble (SubBlockPair& coloured, bool framesAtRest) noexcept;
    bool runReverbAsRun (const SubBlockPair& coloured, SubBlockPair& returned, bool framesAtRest) noexcept;
    bool mixSilentSends (const SubBlockPair& coloured, SubBlockPair& wet, bool framesAtRest) noexcept;
    void reverbReturnOfSample (int i, float sL, float sR, const SubBlockPair& returned, bool reverbRan, float& rL,
                               float& rR) noexcept;
    void mixReverbReturn (const SubBlockPair& coloured, const SubBlockPair& returned, bool reverbRan, bool framesAtRest,
                          SubBlockPair& wet) noexcept;
    void followEqualPower (float mix) noexcept;
    bool outputUniform (bool framesAtRest) const noexcept;
    void writeUniformOutput (SubBlockPair& wet) noexcept;
    void writeOutputPerFrame (const SubBlockPair& wet) noexcept;
    // How long the engine's lines and buffers are.
    struct MemorySizes
    {
        int delayMemoryLength = 0; // samples of each channel's delay memory
        float fdnSize = 0.0f, fdnLongestPredelayMs = 0.0f;
        double characterLineSeconds = 0.0;
        SendReverbReach reverbReach;
        int reverbScratchSamples = 0;
    };
    // The sizes that hold what the engine's own settings can reach.
    static MemorySizes fittedSizes (double rate);
    // Steps of prepare.
    void prepareSized (double rate, int maxBlockSamples, const EngineBlockSettings& settings, VectorWidth width,
                       const MemorySizes& sizes);
    void prepareDelayMemory (int maxBlockSamples, int length);
    // The samples the delay memory's zeroing walks, whatever its length: 8.5 s and a block.
    static int clearSpanFor (double rate, int maxBlockSamples) noexcept;
    void prepareFdnReverbAndStages (const MemorySizes& sizes);
    void prepareModelReverb (const MemorySizes& sizes);
    void setUpCharacterStages() noexcept;
    void prepareFixedFilters();
    void updateReverbDamping() noexcept;
    void selectCharacterStage (const EngineBlockSettings& settings) noexcept;
    void updateWetStageSettings (float duck, float depth, float richWeight, float rate, float decay, float damp,
                                 float detuneRaw) noexcept;
    void resetState (bool partial, bool deferHeavyResets, const EngineBlockSettings& settings);
    /** Calls apply (smoothedControl, value) for each smoothed control that follows a parameter,
        with the value `settings` give it: the one mapping that configuring and the per-block targets
        share. */
    template <typename Apply> void forEachControl (const EngineBlockSettings& settings, Apply&& apply);

    double sampleRate = 44100.0;
    EngineBlockContext renderContext;
    VectorWidth vectorWidth = VectorWidth::scalar; // the widest lanes its wet filters, stages and reverbs run (prepare)

    friend struct DelayEngineProbe; // the tests' one way in

    static constexpr std::int32_t kFdnSlotsPerFamilyEngine = 1 << 16;
    static constexpr std::int32_t kFdnReflectionSlots = ModelVoice::kFamilyEngineCount * kFdnSlotsPerFamilyEngine;

    DelayMemory delayMemory;
    ReadGlide readGlide;
    TypeSwitch typeSwitch;
    ReverbSend reverbSend;
    WetStages wetStages;
    WetOutput wetOutput;
    Controls controlState;
    juce::Random random{ 1 };
    LoopSilenceGate loopGate;
};
