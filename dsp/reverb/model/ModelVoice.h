#pragma once

// The model path of the model reverb: plays one reverb model (voice model ids 0-750) through two
// family engines, of which one is heard. A model change loads the new model into the idle engine,
// holds for the model's hold time and crossfades to it over 250 ms, while the outgoing engine
// keeps the parameters it had and its input fades out. Each engine has a front end that
// post-processes its output: diffusers on the early pair, two allpasses per channel on the late
// pair, optional character stages, a per-model level over decay time and sample rate, and an
// output chain (low cut, high cut, DC blocker, drive, trim, per-model colour equaliser). A stereo
// predelay sits before the engines; every parameter is ramped per sample.

#include "dsp/stages/CharacterStage.h"
#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/reverb/shared/VoiceSetup.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/simd/VectorWidth.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <utility>

// The per-sample output settings of one front end.
struct VoiceOutputParams
{
    float earlyLevel = 1.0f;
    float lateLevel = 1.0f;
    float characterBlend = 0.0f;     // character stage A (0) to B (1)
    float lowCutCoefficient = 0.0f;  // one-pole pole of the low cut
    float highCutCoefficient = 0.0f; // one-pole pole of the high cut
    float driveScale = 0.0f;
    float outputTrim = 1.0f;
};

// Three Schroeder allpasses per channel and a shared 9 kHz one-pole low-pass on the early pair.
struct EarlyDiffuser
{
    SchroederAllpass allpasses[2][3];
    float lowpassCoefficient = 0.0f;
    float lowpassState[2] = { 0.0f, 0.0f };

    void prepare (double sampleRate);              // audio thread (prepare)
    void clear() noexcept;                         // audio thread
    float process (int channel, float x) noexcept; // audio thread
    // `length` samples of one channel in place through process's allpasses, taking groups of
    // V::size samples in vector lanes (see SchroederAllpass::processLanes), without the low-pass;
    // lowpassRun then gives what process gives one by one. // audio thread
    template <class V> VYR_ALWAYS_INLINE void processLanes (int channel, float* x, int length) noexcept;
    // process's low-pass over a run, on both channels side by side. // audio thread
    void lowpassRun (float* left, float* right, int length) noexcept;
};

// The states of a front end's output filters: low cut, high cut and DC blocker per channel.
struct VoiceOutputFilters
{
    float lowCut[2] = { 0.0f, 0.0f };
    float highCut[2] = { 0.0f, 0.0f };
    float dc[2] = { 0.0f, 0.0f };
};

// What follows one family engine: early diffusion, late allpasses, character stages, per-model
// level and the output filter chain.
struct ModelVoiceFrontEnd
{
    // The late allpasses: late L stage 1, late R stage 1, late L stage 2, late R stage 2.
    static constexpr int kLateAllpassCount = 4;

    // Sizes the diffusers, allpasses and, with `characterStages`, the character stages for the
    // rate; stages left unsized hold no memory and must not run. Runs take eight lanes with the
    // avx2 width, else four. // audio thread (prepare)
    void prepare (double sampleRate, bool characterStages = true, VectorWidth width = widestVectorWidth());
    // Silences the stages, diffusers, allpasses and filters (the model settings stay). // audio thread
    void clear() noexcept;
    // Loads the colour equaliser, the decay level row and the rate compensation level of a model;
    // the level jumps. // audio thread
    void loadModel (int modelId, int variant, double sampleRate) noexcept;
    // Two peaking sections for the eight models that have them; other models leave the equaliser
    // off. // audio thread
    void setColourEq (int modelId, double sampleRate) noexcept;
    // One sample of an engine's output through the front end. // audio thread
    std::pair<float, float> render (ReverbFamilyEngine& engine, float inL, float inR, const ReverbFamilyParams& params,
                                    const VoiceOutputParams& out, bool characterEnabled, double sampleRate) noexcept;

    // The front end's work on one sample the engine has already rendered. // audio thread
    std::pair<float, float> finish (const ReverbFamilyEngine& engine, const ReverbOutputFrame& frame,
                                    const ReverbFamilyParams& params, const VoiceOutputParams& out,
                                    bool characterEnabled, double sampleRate) noexcept;

    // `count` (at most kLongestRun) samples the engine has rendered with the same parameters and
    // output settings, the same numbers as finish gives them one by one: the diffusers run stage
    // by stage over the run, and so do the late allpasses while each is settled on its delay.
    // // audio thread
    void finishRun (const ReverbFamilyEngine& engine, const ReverbOutputFrame* frames, int count,
                    const ReverbFamilyParams& params, const VoiceOutputParams& out, bool characterEnabled,
                    double sampleRate, float* outL, float* outR) noexcept;
    static constexpr int kLongestRun = 64;

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1[2] = { 0.0, 0.0 };
        double z2[2] = { 0.0, 0.0 };
    };

    CharacterStage stageA, stageB;
    juce::SmoothedValue<float> level;
    Biquad colourEq[2];
    bool colourEqEnabled = false;
    const DecayLevelRow* decayLevelRow = nullptr;
    float cachedDecay = -1.0f;
    float decayGain = 1.0f;
    EarlyDiffuser earlyDiffuser;
    RetunableAllpass lateAllpasses[kLateAllpassCount];
    // Runs the late allpasses as two chains side by side; clear() and prepare() unsettle it.
    RetunableAllpassBank<kLateAllpassCount> lateAllpassBank;
    bool stageARan = true, stageBRan = true;
    VoiceOutputFilters filters;

private:
    friend struct ModelVoiceFrontEndProbe; // how tests reach the late allpasses' runs

    // The diffusers and late allpasses of a run go eight samples at a time with avx2 (from
    // prepare), else four.
    VectorWidth vectorWidth = VectorWidth::sse2;
    // The late allpasses of a run as two chains, stage by stage, when each of them is settled
    // on its delay and the run reads only samples written before it; false (nothing done)
    // otherwise.
    bool lateAllpassRun (float* lateL, float* lateR, int count, double sampleRate, float decaySeconds) noexcept;
    // The early diffusers of a run in vector lanes, and the late allpasses' reads and mixes
    // given where each reads its samples: V is Float4, or Float8 inside the wide forms.
    template <class V> VYR_ALWAYS_INLINE void diffuseEarlyLanes (float* earlyL, float* earlyR, int count) noexcept;
    void diffuseEarlyWide (float* earlyL, float* earlyR, int count) noexcept;
    template <class V>
    VYR_ALWAYS_INLINE static void lateAllpassLanes (const float* samples, float fraction, float gain, float* x,
                                                    float* written, int count) noexcept;
    static void lateAllpassWide (const float* samples, float fraction, float gain, float* x, float* written,
                                 int count) noexcept;
    // One sample from the character stages on, its early and late signals diffused, with the
    // filter states given. // audio thread
    std::pair<float, float> finishSample (bool multiTypeVoice, float earlyL, float earlyR, float lateL, float lateR,
                                          const ReverbFamilyParams& params, const VoiceOutputParams& out,
                                          bool characterEnabled, VoiceOutputFilters& state) noexcept;
    // The output gain of the decay setting, worked out again only when the decay moved.
    float decayGainFor (float decay) noexcept;
    // Channel c of a mixed sample through the output filters, drive, trim and colour equaliser,
    // then the gain.
    float outputChain (int c, float x, float gain, const ReverbFamilyParams& params, const VoiceOutputParams& out,
                       VoiceOutputFilters& state) noexcept;
    // The output chain's filters over a run of both channels, the same numbers as outputChain's
    // first steps sample by sample. // audio thread
    static void filterRun (const float* xL, const float* xR, float* yL, float* yR, int count,
                           const VoiceOutputParams& out, VoiceOutputFilters& state) noexcept;
    // The output chain from the drive on, for channel c's filtered sample y. // audio thread
    float outputTail (int c, float y, float gain, const ReverbFamilyParams& params,
                      const VoiceOutputParams& out) noexcept;
};

class ModelVoice
{
public:
    ModelVoice();

    // Sizes the voice for the rate and block (allocates), applies the setup at once and resets.
    // Until the first sample after it, a new setup is also taken at once, so the voice starts
    // steady on whatever model its owner sets while preparing. `width`: the widest set of lanes
    // its runs may take. // audio thread (prepare)
    void prepare (double newSampleRate, int maximumBlock, VectorWidth width = widestVectorWidth());

    // Sanitises, stores and publishes the setup; when prepared, moves the voice towards it (ramps,
    // and a crossfade for a new model). // audio thread
    void applySetup (const VoiceSetup& newSetup) noexcept;

    // Sends the stored setup to the ramps, the predelay and the engines; a model change starts or
    // queues a crossfade unless `immediate`. // audio thread
    void update (bool immediate) noexcept;

    // Silences the voice and puts both engines on the model of the setup. // audio thread
    void reset() noexcept;

    // One stereo sample: the wet signal mixed with the input by the setup's mix. // audio thread
    std::pair<float, float> processSample (float inL, float inR) noexcept;

    // `count` stereo samples, as processSample gives them one after another; the outputs may be
    // the inputs. While the ramps rest and no model crossfades, the engine renders stretches of
    // samples at once. // audio thread
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept;

    // Non-finite fields take their substitutes, then every field is clamped, and a model of a
    // family outside `allowedFamilyMask` becomes the first allowed model. // any thread
    VoiceSetup sanitiseSetup (const VoiceSetup& candidate) const noexcept;

    // Crossfade states of the model change.
    enum CrossfadeState : int
    {
        kSteady = 0,
        kHold = 1,
        kFade = 2,
    };

    // The two family engines, whose shared buffers an owner may borrow while the voice sits idle
    // (ReverbFamilyEngine::lendPool). // audio thread
    ReverbFamilyEngine& familyEngine (int index) noexcept { return index == 0 ? engineA : engineB; }
    static constexpr int kFamilyEngineCount = 2;

    // Bit f set: reverb family f may be played. Set by the owner before prepare.
    std::int32_t allowedFamilyMask = -1;
    // The only models the owner will set and the largest size factor it will give them, with no
    // models: any. The engines size their buffers for what these reach. Set by the owner before
    // prepare.
    ReverbModelReach modelReach;
    // The longest predelay the owner will set, in ms; 0: any. Set by the owner before prepare.
    float longestPredelayMs = 0.0f;
    // The front ends' character stages may run on the late output. Set by the owner before prepare,
    // which sizes the stages only when they may run.
    bool characterEnabled = true;

    VoiceSetup setup;
    SeqlockSnapshot<VoiceSetup> publishedSetup;

    double sampleRate = 44100.0;
    int maxBlock = 512;
    bool prepared = false;

private:
    friend struct ModelVoiceProbe; // lets the tests' plain reference work on the voice's state

    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare
    enum Smoother : int
    {
        kMix,
        kDecay,
        kDiffusion,
        kSize,
        kEarlyLevel,
        kLateLevel,
        kModRate,
        kModDepth,
        kHighDecayMultiplier,
        kLowDecayMultiplier,
        kTone,
        kLowCrossover,
        kHighCutCoefficient,
        kLowCutCoefficient,
        kDrive,
        kDriveScale,
        kDepthScale,
        kOutputTrim,
        kSmootherCount
    };

    int getEngineModelId (bool ofEngineA) const noexcept { return (ofEngineA ? engineA : engineB).getModelId(); }
    ReverbFamilyEngine& idleEngine() noexcept { return activeEngineIsA ? engineB : engineA; }
    ReverbFamilyEngine& heardEngine() noexcept { return activeEngineIsA ? engineA : engineB; }
    void beginModelCrossfade (int model) noexcept;
    void updateModel (bool immediate) noexcept;
    // The engines' parameters and the front ends' from the ramps' values.
    ReverbFamilyParams engineParams() const noexcept;
    VoiceOutputParams outputParams() noexcept;
    // The wet signal mixed with the dry input, by the sine and cosine of the mix angle, which
    // updateMixGains works out when the mix moves.
    std::pair<float, float> mixWet (std::pair<float, float> wet, float inL, float inR) noexcept;
    void updateMixGains() noexcept;
    std::pair<float, float> renderEngines (float inL, float inR, const ReverbFamilyParams& params,
                                           const VoiceOutputParams& out) noexcept;
    std::pair<float, float> renderEngine (bool onEngineA, float inL, float inR, const ReverbFamilyParams& params,
                                          const VoiceOutputParams& out) noexcept;

    ModelVoiceFrontEnd frontEnds[2];
    juce::SmoothedValue<float> characterBlend;
    ReverbFamilyParams heldParams{ 3.0f, 0.5f, 1.0f, 1.0f, 0.3f, 0.7f, 1.2f, 1.0f, 6000.0f, 500.0f, 1.0f };
    bool captureHeldParams = false;
    bool settleOnNextSetup = false; // prepared and no sample rendered since
    CrossfadeDelayLine predelayL, predelayR;
    float predelaySamples = 1.0f;
    ReverbFamilyEngine engineA, engineB;
    bool activeEngineIsA = true;
    int currentModelId = 0;
    int pendingModelId = 0;
    bool modelPending = false;
    int crossfadeState = kSteady;
    int holdSamples = 0;
    float fadePosition = 1.0f, fadeStep = 1.0f;
    float sizeFactor = 1.0f;
    std::array<juce::SmoothedValue<float>, kSmootherCount> smoothers;
    float mixAngle = 0.0f, mixSine = 0.0f, mixCosine = 1.0f; // the last mix angle and its sine and cosine
    float settledRamps[kSmootherCount] = {};                 // the smoothers' values at the last sample
    bool rampsSettled = false;                               // no smoother moves: settledRamps holds their targets
    // The engine's frames of a settled run, kept here so that a run clears only those it takes.
    ReverbOutputFrame runFrames[ModelVoiceFrontEnd::kLongestRun];
};
