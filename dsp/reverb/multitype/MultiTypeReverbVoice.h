#pragma once

// The multi-type reverb voice: reverb family 10 of the family engine (models 749 and 750) and the
// direct voice of the model reverb engine (engine model ids 0-18). A self-contained stereo reverb
// with 19 types and three variants: predelay, direct taps, an input cluster, early reflections, a
// cluster network, a four-stage delay-and-Hadamard cascade, an allpass diffuser, a modulated late
// network with three-band decay, output tap sets, echo taps, resonators, a bloom envelope and a
// transient ducker, rendered one stereo sample at a time. Every control value is a linear ramp;
// length changes glide through tap crossfades, and pattern and diffuser changes crossfade between
// two slots.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/PhasorLfo.h"
#include "dsp/reverb/shared/VoiceSetup.h"
#include "dsp/reverb/multitype/MultiTypeReverbTables.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

// The voice's parameters, 18 words in the field order of VoiceSetup.
struct MultiTypeReverbParams
{
    float mix = 1.0f;                 // 0..1, equal-power dry/wet of the mixed output
    float decaySeconds = 4.0f;        // 0.2..30
    float predelayMs = 20.0f;         // 0..250
    float dampingHz = 6000.0f;        // 1000..20000, at least 1.25 x crossoverHz
    float highDecayDb = -18.0f;       // -36..0
    float crossoverHz = 700.0f;       // 80..2000
    float bassMultiplier = 1.5f;      // 0.1..3
    float sizePercent = 100.0f;       // 10..200
    float diffusionPercent = 50.0f;   // 0..100
    float earlyLevelPercent = 100.0f; // 0..100
    float lateLevelPercent = 100.0f;  // 0..100
    float modRateHz = 2.53f;          // 0.03..10
    float modDepthPercent = 38.0f;    // 0..100
    float highCutHz = 8000.0f;        // 1000..22000, at least 2 x lowCutHz
    float lowCutHz = 10.0f;           // 10..1000
    float drivePercent = 50.0f;       // 0..100
    std::int32_t type = 0;            // 0..18
    std::int32_t variant = 0;         // 0..2
};
static_assert (sizeof (MultiTypeReverbParams) == 18 * sizeof (std::uint32_t), "the record is 18 words");

// The voice's record read from the 18 words of a voice setup, field by field (type = the setup's
// model id). // any thread
MultiTypeReverbParams multiTypeParamsFromSetup (const VoiceSetup& setup) noexcept;

// Non-finite fields take their defaults, then every field is clamped; a type or variant out of
// range becomes 0. // any thread
MultiTypeReverbParams sanitizeMultiTypeReverbParams (const MultiTypeReverbParams& p) noexcept;

// The size curve: 0.35 at 10 %, 0.68 at 25 %, 1 at 100 %, 1.55 at 200 %. // any thread
float multiTypeSizeFactor (float sizePercent) noexcept;

// A set of ten stereo reflections read from its own two input lines.
struct EarlyReflectionSlot
{
    CircularDelayLine lineL, lineR;
    std::array<float, 40> states{}; // four one-pole states per tap
    const EarlyReflectionPattern* pattern = nullptr;
    float scale = 1.0f;

    // Per tap, cached from the pattern at the scale: four read delays (samples), two one-pole
    // coefficients, four channel weights (gain x pan) and the normaliser.
    std::array<std::array<float, 4>, 10> delays{};
    std::array<std::array<float, 2>, 10> poles{};
    std::array<std::array<float, 4>, 10> weights{};
    float normaliser = 0.0f;

    // Takes a pattern (group 0 when none) and scale, computing the per-tap values. // audio thread
    void assign (const EarlyReflectionPattern* newPattern, float newScale, double sampleRate) noexcept;

    // Empties both lines and the one-pole states. // audio thread
    void clear() noexcept;

    // One stereo sample of reflections. // audio thread
    std::array<float, 2> process (float inL, float inR) noexcept;
};

// One of the diffuser's two slots: its configuration and sixteen switching allpasses.
struct DiffuserSlot
{
    DiffuserConfig config;
    std::array<CrossfadingAllpassPair, 16> pairs; // stage A channels 0-7, then stage B

    // Stores `c` and resets every pair to its configured length (both lines emptied). // audio thread
    void configure (const DiffuserConfig& c) noexcept;

    // Moves the enabled stages' pairs to `c`'s lengths through their own switches. // audio thread
    void retune (const DiffuserConfig& c, double sampleRate) noexcept;

    // Ends every pair's switch where it stands. // audio thread
    void settle() noexcept;

    // Eight channels through the enabled stages, with a Hadamard transform between. // audio thread
    void process (float (&x)[8], double sampleRate) noexcept;
};

// The working state of the voice: every line, tap, ramp and switch, created by the voice's first
// prepare so that an unprepared voice stays small.
class MultiTypeReverbCore
{
public:
    static constexpr int kSmootherCount = 165;

    // Allocates every line for the rate, then applies `params` at once and resets. // audio thread (prepare)
    void prepare (double newSampleRate, int newMaxBlockSize);

    // Silences the voice without freeing memory; completes every ramp. // audio thread
    void reset() noexcept;

    // Derives every control value from `params`: at once when `immediate`, else by ramps and
    // crossfades. // audio thread
    void applyParameters (bool immediate) noexcept;

    // One stereo sample (see MultiTypeReverbVoice::process). // audio thread
    void process (float* out, float inL, float inR, ReverbOutputFrame* frame) noexcept;

    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 512;
    bool prepared = false;
    MultiTypeReverbParams params; // sanitised; copied in by the voice

    // Bytes the state holds: the object and its line storage. // any thread
    std::size_t getMemoryBytes() const noexcept;

private:
    friend struct MultiTypeReverbProbe; // lets tests read the ramps, switches and stage states

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using Pair = std::array<float, 2>;

    // The target and the present value of ramp `n`.
    float smootherTarget (int n) const noexcept { return smoothers[static_cast<std::size_t> (n)].getTargetValue(); }
    float smootherValue (int n) const noexcept { return smoothers[static_cast<std::size_t> (n)].getCurrentValue(); }

    // Parameter derivation, in the order applyParameters runs them.
    void applySizeFrequenciesAndDecay() noexcept;
    void applyLineLengths (bool immediate) noexcept;
    void applyPredelay (bool immediate) noexcept;
    void applyDiffusion (bool immediate) noexcept;
    void applyEarlyReflections (bool immediate) noexcept;
    void applyClusterNetwork (bool immediate) noexcept;
    void applyLevelsAndModulation (bool immediate) noexcept;
    void applyEchoTaps (bool immediate) noexcept;
    void applyResonatorsDuckerAndFilters (bool immediate) noexcept;

    void setEarlyPattern (const EarlyReflectionPattern* pattern, float scale, bool immediate) noexcept;
    void applyDiffuserConfig (const DiffuserConfig& config, bool immediate) noexcept;
    void clearEarlyReflections() noexcept;
    void clearClusterNetwork() noexcept;
    void initModulators() noexcept;
    void allocateLines();

    // A read through `tap`: its crossfade while one runs, else `line` at delay + offset (offset
    // finite), without the call.
    static float readThroughTap (CrossfadeTap& tap, const CircularDelayLine& line, float delay, float offset) noexcept
    {
        return tap.crossfading ? tap.read (line, delay, offset) : line.read (offset + delay);
    }

    void setSmoother (int n, float v, bool immediate) noexcept;
    void setSmootherOutright (int n, float v) noexcept;
    float next (int n) noexcept { return smoothers[static_cast<std::size_t> (n)].getNextValue(); }
    void moveTap (CrossfadeTap& tap, int smoother, float length, bool immediate) noexcept;
    void moveLateTap (int k, float length, bool immediate) noexcept;

    // Processing stages, in the order process calls them.
    static void spreadToEight (float l, float r, float (&out)[8]) noexcept;
    static void hadamardTransform8 (float (&v)[8]) noexcept;
    void processInputCluster (float pL, float pR, float a, float (&c)[10]) noexcept;
    void computeInputClusterWeights (float spread, float floorWeight, const float (&span)[8]) noexcept;
    Pair processEarlyReflections (float c0, float c1) noexcept;
    void processClusterNetwork (const float (&x)[8], float (&s)[16]) noexcept;
    void processCascadeStage (int stage, const float (&x)[8], float b, float (&out)[8]) noexcept;
    void processDiffuser (float (&x)[8]) noexcept;
    Pair processOutputTapsA (const float (&a)[8], float x) noexcept;
    float filterOutput (int i, float x, float lowCutCoefficient, float highCutCoefficient) noexcept;
    Pair processLateNetwork (const float (&in)[8], float x) noexcept;
    Pair processOutputTapsB (const float (&raw)[8], float x) noexcept;
    float readLateLine (int k, float delay, float modulation) noexcept;
    Pair processEchoTaps (float inL, float inR) noexcept;
    Pair processResonators (float inL, float inR) noexcept;
    float processBloom (float inL, float inR, float amount, float diffusion) noexcept;
    float processDucker (float inL, float inR) noexcept;
    void runClusterNetwork (const float (&x)[8], float (&s)[16]) noexcept;
    void finishEarlyFade (float ea, float j, float g) noexcept;
    void writeOutputs (float* out, float inL, float inR, const Pair& early, const Pair& late,
                       ReverbOutputFrame* frame) noexcept;

    // The transient detector shared by the bloom and the ducker, each with its own states.
    struct EnvelopeDetector
    {
        float fast = 0.0f, slow = 0.0f;
        std::int32_t hold = 0;
    };
    bool detectTransient (EnvelopeDetector& env, float inL, float inR) const noexcept;

    // Delay lines.
    std::array<CircularDelayLine, 2> predelayLines, directTapLines, inputClusterLines;
    std::array<EarlyReflectionSlot, 2> earlySlots;
    std::array<CircularDelayLine, 4> clusterLines;
    std::array<DiffuserSlot, 2> diffuserSlots;
    std::array<CircularDelayLine, 6> tapLinesA, tapLinesB;
    std::array<CircularDelayLine, 32> cascadeLines;
    std::array<CircularDelayLine, 8> lateLines;
    std::array<CircularDelayLine, 2> echoLines;

    // Taps.
    std::array<CrossfadeTap, 2> predelayTaps;
    std::array<CrossfadeTap, 16> inputClusterTaps;
    std::array<CrossfadeTap, 32> cascadeTaps;
    std::array<CrossfadeTap, 8> lateTaps;
    double lateInterp[8][2] = {}; // allpass-interpolation words of the current and the new read
    std::array<CrossfadeTap, 4> clusterTaps;
    std::array<CrossfadeTap, 16> echoTaps;

    std::array<Smoother, kSmootherCount> smoothers;

    // Bloom envelope and ducker.
    float bloomValue = 1.0f;
    std::int32_t bloomCount = 0;
    bool bloomActive = false;
    float bloomState = 0.0f;
    EnvelopeDetector bloomEnvelope;
    float duckerGain = 1.0f;
    EnvelopeDetector duckerEnvelope;

    std::array<PhasorLfo, 8> modulators;
    PhasorLfo echoModulator;

    // Stage states.
    std::array<float, 16> lateStates{}; // per line: crossover, damping
    std::array<float, 4> clusterFilters{};
    float clusterPeak = 0.0f;
    std::array<float, 16> outputFilterStates{}; // per output: two high-pass, two low-pass
    std::array<float, 6> echoFilters{};         // per side: lower edge, band, smoothing
    std::array<float, 16> resonatorStates{};    // per resonator and side: y1, y2

    // The input cluster's nine row weights and the spread, direct weight and tap spans they were
    // computed for (recomputed only when one of those moves).
    std::array<float, 9> inputClusterWeights{};
    std::array<float, 10> inputClusterWeightKey{ -1.0f };

    // Fixed coefficients (prepare).
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, slowCoefficient = 0.0f;
    std::int32_t transientHold = 1;
    float echoSmoothing = 0.0f;
    float directTapDelays[2] = { 1.0f, 1.0f };
    float inputClusterOffsets[8] = {};
    float outputTapADelays[6] = {}, outputTapBDelays[6] = {};

    // Echo and resonator switches.
    std::int32_t echoQuietLimit = 0, echoQuietCount = 0, resonatorQuietCount = 0;
    bool echoActive = false, resonatorActive = false;

    // Early reflections.
    bool earlyActive = false, earlyWanted = false, activeSlot = true;
    std::int32_t switchState = 0;
    bool switchPending = false;
    float switchPosition = 1.0f, switchStep = 1.0f;
    std::int32_t switchHold = 0;
    const EarlyReflectionPattern* patternInForce = nullptr;
    float patternScale = 1.0f;
    const EarlyReflectionPattern* pendingPattern = nullptr;
    float pendingScale = 1.0f;
    Smoother earlyLevel;
    std::int32_t samplesSinceSwitch = 0;
    std::int32_t patternMinimumGap = 1;

    // Cluster network.
    bool clusterRunning = false, clusterInput = false, clusterWanted = false;
    std::int32_t clusterQuietCount = 0, clusterTailCount = 0, clusterTailLimit = 1;
    Smoother clusterLevel;

    // Diffuser.
    DiffuserConfig diffuserConfig, pendingDiffuser;
    bool activeDiffuser = true;
    std::int32_t diffuserState = 0;
    bool diffuserPending = false;
    float diffuserPosition = 1.0f, diffuserStep = 1.0f;
    std::int32_t diffuserHold = 0;

    // Derived in applyParameters and read by its later steps.
    float sizeFactor = 1.0f, lengthScale = 1.0f, echoTimeScale = 1.0f;
    float crossoverHz = 700.0f, dampingHz = 6000.0f, lowCutHz = 10.0f, highCutHz = 8000.0f;
    float decayT = 4.0f, lowFactor = 1.0f, highFactor = 1.0f;
    float diffusionShape = 0.0f, clusterDecay = 0.0f, driveCurve = 1.0f;
};

// Reverb family 10 and the model engine's direct voice: the parameter record the hosts write, and
// the working state once prepared. Construction allocates nothing; before the first prepare a
// parameter change is a sanitise and a publish, and process writes zeros.
class MultiTypeReverbVoice
{
public:
    MultiTypeReverbVoice();

    // Takes the sample rate and block size; the only operation that allocates. // audio thread (prepare)
    void prepare (double newSampleRate, int newMaxBlockSize);

    // Silences the voice without freeing memory; completes every ramp. // audio thread
    void reset() noexcept;

    // Sanitises, stores and publishes `p`; applies it when prepared. // audio thread
    void setParameters (const MultiTypeReverbParams& p) noexcept;

    // Derives every control value from `params`: at once when `immediate`, else by ramps and
    // crossfades. // audio thread
    void applyParameters (bool immediate) noexcept;

    // One stereo sample. With `frame` null `out` gets dry and wet mixed by `mix`; with `frame`
    // given, `frame` gets the early and late pairs and `out` their sums. Before prepare: zeros.
    // // audio thread
    void process (float* out, float inL, float inR, ReverbOutputFrame* frame) noexcept
    {
        if (prepared)
        {
            core->process (out, inL, inR, frame);
            return;
        }
        out[0] = out[1] = 0.0f;
        if (frame != nullptr)
            *frame = ReverbOutputFrame{};
    }

    // Bytes the voice holds, its state and line storage included. // any thread
    std::size_t getMemoryBytes() const noexcept;

    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 512;
    bool prepared = false;
    MultiTypeReverbParams params;
    SeqlockSnapshot<MultiTypeReverbParams> paramsSnapshot;

private:
    friend struct MultiTypeReverbProbe; // lets tests reach the working state

    std::unique_ptr<MultiTypeReverbCore> core;
};
