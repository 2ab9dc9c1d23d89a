#pragma once

// The reverb of the model styles: takes a block of the reverb send (one or two channels) and
// overwrites it with the reverb signal. Engine model ids 0-18 select the direct voice (a
// multi-type voice, only while `directVoiceEnabled`), ids 19-769 the model voice with reverb model
// id - 19. Around both paths sit an input stage (tilt equaliser, stereo side gain), a 24-tap
// early-reflection cluster blended into the path input per model, and an output stage (width,
// equal-power dry/wet, wet gain). A change of id across the two paths holds 80 ms and crossfades
// over 150 ms; a change inside the model path is crossfaded by the model voice.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/reverb/model/ModelVoice.h"
#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/reverb/shared/VoiceSetup.h"
#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// The settings of the model reverb, 22 fields in this order. `stereoInput` is a 0/1 word so that
// the record publishes as 32-bit words.
struct ReverbModelParameters
{
    float mix = 1.0f;             // 0..1
    float decay = 4.0f;           // seconds, 0.1..40
    float predelayMs = 20.0f;     // 0..450
    float dampingHz = 6000.0f;    // 500..22000
    float highDecayDb = -18.0f;   // -48..12
    float crossoverHz = 700.0f;   // 40..3000
    float bassMultiplier = 1.5f;  // 0.1..3
    float sizePercent = 100.0f;   // 10..200
    float diffusion = 50.0f;      // percent
    float earlyLevel = 100.0f;    // percent, 0..150
    float lateLevel = 100.0f;     // percent, 0..150
    float modRateHz = 2.53f;      // 0.01..12
    float modDepth = 38.0f;       // percent
    float highCutHz = 8000.0f;    // 300..22000
    float lowCutHz = 10.0f;       // 5..1800
    std::int32_t stereoInput = 1; // 1: keep the input's side signal (x1.15); 0: mid only
    float wetLevelDb = 0.0f;      // -24..12
    float width = 100.0f;         // percent, 0..200
    float tilt = 50.0f;           // 0..100, 50 = flat
    float drive = 50.0f;          // percent
    std::int32_t modelId = 0;     // engine model id, 0..769
    std::int32_t variant = 0;     // 0..2
};
static_assert (sizeof (ReverbModelParameters) == 22 * sizeof (std::uint32_t), "the record is 22 words");

// The early-reflection stage: 24 taps on two input lines (up to 480 ms, or what the taps the
// largest reflection amount can make heard reach), their window set by the reflection amount and
// time, then six allpasses per side.
class ReflectionCluster
{
public:
    static constexpr int kTapCount = 24;
    static constexpr int kDiffuserStages = 6;
    // Samples computed side by side once the ramps have settled and the lines hold every tap.
    static constexpr int kRunLength = 64;

    // Sizes the lines and diffusers; amount 0.5, time 447 ms. The lines hold the taps that
    // amounts up to `largestAmount` (0..1) can make heard. A run whose taps all read straight from
    // the lines goes eight samples at a time with the avx2 `width`, else four; the same numbers.
    // // audio thread (prepare)
    void prepare (double newSampleRate, float largestAmount = 1.0f, VectorWidth width = widestVectorWidth());
    // Forgets the lines, clears the diffusers, ends the ramps. // audio thread
    void clear() noexcept;
    // The reflection amount (0..1) and the longest reflection time (ms) the ramps move to, or
    // take at once when `immediate`. // audio thread
    void setAmount (float amount, bool immediate) noexcept;
    void setTimeMs (float timeMs, bool immediate) noexcept;
    // One stereo sample: the reflections and the shaped amount w (0..1). // audio thread
    std::pair<float, float> process (float inL, float inR, float& shapedAmount) noexcept;
    // `length` samples, the same numbers as `process` sample by sample: while the ramps move it
    // runs sample by sample; otherwise the taps, whose delays never change, read whole runs of
    // samples written before, and the diffusers take each run stage by stage. The outputs may
    // not alias the inputs. // audio thread
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, float* shapedAmounts,
                       int length) noexcept;

    // The buffer of the left (0) or right (1) line, which an owner may lend while the lines sit
    // empty, and the size prepare gave both lines. // audio thread
    std::vector<float>& lineBuffer (int side) noexcept { return side == 0 ? lineL.storage : lineR.storage; }
    std::size_t preparedLineSize() const noexcept { return lineSize; }

    // An audible tap and what a run reads of it.
    struct AudibleTap
    {
        float fractionL, fractionR, spread, gain; // spread: the tap's spread times the amount
        std::int32_t wholeL, wholeR;
    };
    // What a run's taps read: the oldest of the left and right samples behind each audible tap
    // (read i blends p[i] and p[i + 1] by the tap's fraction), its spread times the amount and
    // its gain.
    struct TapRow
    {
        const float* left;
        const float* right;
        float fractionL, fractionR, spread, gain;
    };

private:
    float cachedAmount = -1.0f, cachedTime = -1.0f;
    float normalisation = 0.0f;
    float tapGains[kTapCount] = {};
    float tapDelays[2][kTapCount] = {}; // left and right read delays in samples, for this rate
    float tapSpread[kTapCount] = {};    // how far the amount crosses each tap's sides
    // Each read delay as the sample ceil(delay) back and the fraction of the way from it to the
    // next newer one.
    std::int32_t tapWhole[2][kTapCount] = {};
    float tapFraction[2][kTapCount] = {};
    // The taps whose gain is not 0, in order, with what a run reads of them: worked out with the
    // gains, for the amount they were worked out for.
    AudibleTap audibleTaps[kTapCount] = {};
    int audibleCount = 0;
    std::int32_t audibleWholes[2 * kTapCount] = {}; // wholeL and wholeR of the audible taps
    std::int32_t farthestAudibleWhole = 0;
    // From write position clearStart on, no audible tap's samples cross the end of the lines for
    // clearSamples samples; -1: not known.
    std::int32_t clearStart = 0, clearSamples = -1;
    // How many of the newest samples in the lines lie within +-kTameLimit, so that a blend of two
    // of them is finite.
    std::int32_t tameSamples = 0;
    static constexpr float kTameLimit = 1.0e30f;
    int runLength = 1;                           // longest run that leaves the oldest sample a tap reads unwritten
    VectorWidth vectorWidth = VectorWidth::sse2; // the lanes a run's taps and diffusers may take
    double sampleRate = 44100.0;
    CircularDelayLine lineL, lineR;
    std::size_t lineSize = 0; // the size prepare gave both lines
    SchroederAllpass diffuserL[kDiffuserStages], diffuserR[kDiffuserStages];
    juce::SmoothedValue<float> amountSmoother; // reflection amount, 0..1
    juce::SmoothedValue<float> timeSmoother;   // longest reflection time, ms

    // The row of audible tap `tap` for a run that does not find both its sides written and in
    // a row in the lines: true with the row, or with no row where neither side has a sample
    // written yet; false where a side has only some. // audio thread
    bool unusualTapRow (const AudibleTap& tap, std::int32_t writeStart, std::int32_t filledAtStart, int length,
                        float (&scratch)[2][kRunLength + 1], TapRow* rows, int& rowCount) const noexcept;
    // The samples behind `length` reads of one side of an audible tap, `whole` samples back from
    // the run's first write, lined up as a TapRow takes them: in the line where they lie there
    // in a row, else copied into `scratch` (length + 1 samples); all zeros where the line had
    // written none of them before the run. Null when only some of them were written.
    // // audio thread
    static const float* tapSamples (const CircularDelayLine& line, std::int32_t writeStart, std::int32_t filledAtStart,
                                    std::int32_t whole, int length, float* scratch) noexcept;

    void updateTapGains (float amount, float time) noexcept;
    void processRun (const float* inL, const float* inR, float* outL, float* outR, float shapedAmount,
                     int length) noexcept;
    // The taps, the normalisation, the diffusers and the final flush of a run whose taps all have
    // rows, a group of samples at a time in vector lanes. `Taps` gives the count and each
    // TapRow: a list of rows, or the audible taps read where they lie in the lines.
    template <class Taps> void processTapRows (const Taps& taps, float* outL, float* outR, int length) noexcept;
    template <class Taps> void processTapRowsWide (const Taps& taps, float* outL, float* outR, int length) noexcept;
    template <class V, class Taps>
    VYR_ALWAYS_INLINE void processTapRowLanes (const Taps& taps, float* outL, float* outR, int length) noexcept;
    // Whether a run of `length` from write position `writeStart` finds some audible tap's samples
    // across the end of the lines.
    bool audibleTapsCrossRingEnd (std::int32_t writeStart, int length) noexcept;
    // Counts the samples written to the lines in tameSamples. // audio thread
    void countTameSamples (const float* inL, const float* inR, int length) noexcept;
};

// The voice setups that the engine derives from its settings for an engine model id. // any thread
VoiceSetup makeDirectVoiceSetup (const ReverbModelParameters& p, int engineId) noexcept;
VoiceSetup makeModelVoiceSetup (const ReverbModelParameters& p, int engineId) noexcept;
// Whether the model of an engine id takes the diffusion setting. // any thread
bool modelUsesDiffusion (int engineId) noexcept;
// How the path input of an engine id blends the input (first) and the reflections (second). // any thread
std::pair<float, float> earlyBlendForModel (int engineId) noexcept;

// What a delay engine asks of the reverb it sends into: the reverb families allowed to play and,
// for buffers fitted to them, the models they must reach (at the largest size factor) with the
// longest predelay and largest diffusion among them. Empty model ids: the general sizes.
struct SendReverbReach
{
    std::uint32_t familyMask = 0; // bit f: family f may play (0: every family)
    ReverbModelReach models;
    float longestPredelayMs = 0.0f;
    float largestDiffusion = 100.0f;
};

class ReverbModelEngine
{
public:
    ReverbModelEngine();

    // Sizes the engine for the rate and block (allocates) and resets it. Until the first audio
    // after it, new parameters are taken at once (no ramps, no crossfade), so the engine starts
    // steady on the settings its owner sends while preparing. `width`: the widest set of lanes its
    // stages may run. // audio thread (prepare)
    void prepare (double newSampleRate, int maximumBlock, VectorWidth width = widestVectorWidth());
    // prepare for a send reverb: the model voice only (no direct voice, no character stages), its
    // families limited to `reach`'s and its buffers sized to what `reach` lists. // audio thread (prepare)
    void prepareAsSend (double newSampleRate, int maximumBlock, const SendReverbReach& reach,
                        VectorWidth width = widestVectorWidth());

    // Reset stages 0 to 3 in order. // audio thread
    void reset() noexcept;

    // One reset stage (0-3; other numbers do nothing). Stages 0..3 run in order equal reset().
    // // audio thread
    void resetStage (int stage) noexcept;

    // The two reflection lines, whose buffers an owner may borrow while the engine sits idle with
    // its lines empty: reset (stage 3) since it last ran, or owing that reset before it runs
    // again. A line handed back may hold any samples and any size within its capacity;
    // returnReflectionLines gives both their size again. // audio thread
    static constexpr int kReflectionLineCount = 2;
    std::vector<float>& reflectionLine (int side) noexcept { return reflections.lineBuffer (side); }
    void returnReflectionLines() noexcept;

    // Sanitises, stores and publishes the record; when prepared, the paths follow it. // audio thread
    void setParameters (const ReverbModelParameters& newParameters) noexcept;

    // Substitutes for non-finite fields, then the clamps; an id below 19 becomes 19 while the
    // direct voice is disabled. // any thread
    ReverbModelParameters sanitiseParameters (const ReverbModelParameters& candidate) const noexcept;

    // Replaces channels 0 and 1 of the buffer by the reverb signal. // audio thread
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Processes samples start..start + length - 1 in place (length at most maxBlock). // audio thread
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;

    // Path switch states.
    enum PathState : int
    {
        kSteady = 0,
        kHold = 1,
        kFade = 2,
    };
    // Ids 0-18 may select the direct voice. Set by the owner before prepare.
    bool directVoiceEnabled = true;
    // The largest diffusion (percent) the owner will set: the reflection lines hold only the taps
    // it can make heard. Set by the owner before prepare.
    float largestDiffusion = 100.0f;
    float preparedDiffusion = 100.0f; // the diffusion the reflection lines were sized for

    double sampleRate = 44100.0;
    int maxBlock = 512;
    bool prepared = false;
    ReverbModelParameters parameters;
    SeqlockSnapshot<ReverbModelParameters> publishedParameters;
    // A switch between the direct and the model path runs; the owner then feeds the engine
    // sample by sample.
    bool pathSwitchActive = false;
    MultiTypeReverbVoice directVoice;
    ModelVoice modelVoice;

private:
    friend struct ReverbModelEngineProbe; // how tests and the plain reference reach the state below

    struct ScratchSet
    {
        juce::AudioBuffer<float> dry, wetInput, early, pathA, pathB;
    };

    void updateSmoothers (bool immediate) noexcept;
    void applySettings (bool modelPath, int engineId) noexcept;
    void switchPath (int engineId) noexcept;
    void processInput (const juce::AudioBuffer<float>& buffer, ScratchSet& s, int channels, int start,
                       int length) noexcept;
    // The settled tilt filters and side gain from the host pair into the cluster's input pair.
    void tiltRun (const float* hostL, const float* hostR, float* inL, float* inR, int length, float split,
                  float sideGain) noexcept;
    void mixEarlyReflections (int engineId, ScratchSet& s, juce::AudioBuffer<float>& path, int channels,
                              int length) noexcept;
    void renderPath (bool modelPath, juce::AudioBuffer<float>& path, int channels, int length) noexcept;
    void processOutput (juce::AudioBuffer<float>& buffer, ScratchSet& s, int channels, int start, int length) noexcept;

    ReflectionCluster reflections;
    juce::SmoothedValue<float> mixSmoother, sideGainSmoother, widthSmoother, tiltSmoother, wetGainSmoother;
    float tiltCache = -1.0f;
    float tiltLowGain = 1.0f, tiltHighGain = 1.0f;
    float tiltState[2] = { 0.0f, 0.0f };
    double tiltSplitRate = 0.0; // the rate the cached tilt split pole was made for
    float tiltSplit = 0.0f;
    bool activeIsModel = false, targetIsModel = false;
    int activeModelId = 0, targetModelId = 0, queuedModelId = 0;
    bool modelQueued = false;
    int pathState = kSteady;
    int holdSamples = 0;
    float fadePosition = 1.0f, fadeStep = 1.0f;
    bool settleOnNextParameters = false; // prepared and no audio processed since
    ScratchSet monoScratch, stereoScratch;
    std::vector<float> earlyAmounts;
    // The engine id the cached early blend scales were looked up for (none at first).
    int earlyBlendEngineId = std::numeric_limits<int>::min();
    std::pair<float, float> earlyBlendModelScales{ 1.0f, 0.0f };
    float earlyBlendAmount = -1.0f; // the amount the cached early blend was made for
    float earlyBlendScales[2] = { 0.0f, 0.0f };
    float earlyBlendGains[3] = { 0.0f, 0.0f, 1.0f };
    float outputMixAngle = -1.0f; // the mix angle the cached dry and wet gains were made for
    float outputMixGains[2] = { 1.0f, 0.0f };
    // The dry and wet gains of mix angle `angle` into outputMixGains, worked out again only when
    // the angle moved. // audio thread
    void updateOutputMixGains (float angle) noexcept
    {
        if (angle != outputMixAngle)
        {
            outputMixAngle = angle;
            outputMixGains[0] = std::cos (angle);
            outputMixGains[1] = std::sin (angle);
        }
    }
};
