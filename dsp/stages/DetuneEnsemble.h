#pragma once

#include "dsp/primitives/LagrangeLineBank.h"
#include "dsp/simd/VectorWidth.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// The "Diffused" delay type's ensemble: ten detuned main voices, six slow side voices, two chorus
// voices and two wobble voices, summed, DC-blocked, diffused by four allpasses, gently saturated and
// laid on top of the dry signal. `wetAmount` sets how much is added, `detuneAmount` (0..1) how far
// the voices spread and how many of them sound.
//
// Alike voices run four at a time (eight on processors with AVX2), one per vector lane, each lane
// doing exactly the arithmetic of one voice, so both give the same output. With AVX2, a run of
// samples whose line reads all reach back before it reads each sounding voice eight samples at a
// time instead, one sample per lane, with the same arithmetic per sample. Everything that follows
// only the detune amount is worked out when it changes.
class DetuneEnsemble
{
public:
    // The lines' general length, which reads of any delay up to 149 ms fit: no line is longer.
    static constexpr double kGeneralLineSeconds = 0.15;

    // Sizes the lines for `sampleRate` (allocates), each as long as its reads reach at most for
    // any detune amount, sets the voice constants and resets. Reads are limited to 149 ms and to
    // the lines. The voices take eight lanes where `width` is AVX2, else four. Audio thread, from
    // prepareToPlay only.
    void prepare (double sampleRate, VectorWidth width = widestVectorWidth());

    // Clears every line and the feedback, DC and drift state. Audio thread.
    void reset();

    // One stereo sample; the outputs may alias the inputs. Passes the input through until prepared.
    // Audio thread.
    void process (float inL, float inR, float& outL, float& outR) noexcept;

    // numSamples stereo samples in place, at the wet and detune amounts last set: the same as
    // process for each sample in turn. Audio thread.
    void process (float* left, float* right, int numSamples) noexcept;

    // Sets the wet amount (0..1) at once, with no ramp. Non-finite values count as 0. Audio thread.
    void setWetAmount (float amount) noexcept;

    // Gives the detune amount (0..1) a new target, reached over 80 ms. Non-finite values count
    // as 0.
    // Audio thread.
    void setDetuneAmount (float amount) noexcept;

private:
    friend struct DetuneEnsembleProbe; // lets tests reach the controls and the line-write planning

    static constexpr int numMainVoices = 10;
    static constexpr int numSideVoices = 6;
    static constexpr int firstSideLane = numMainVoices;
    static constexpr int numLanes = numMainVoices + numSideVoices;

    // The ten main voices in lanes 0..9 and the six side voices in lanes 10..15. The two kinds
    // share one shape, with per-lane coefficients that make each lane the exact expression of its
    // own kind (a coefficient of 1 or 0 changes nothing):
    //   pan P = clamp (panDepth x drift + panOffset, -0.94, 0.94), drift sa or -sb by lane;
    //   X = sineMix2 x sin (phase2 x phase2Multiple) + sineMix1 x sin (phase1);
    //   M = tanh (modDrive X) x modGain for main voices, X for side voices;
    //   left read at (leftModShare M + delayMs) + leftPanShare P ms, right read at
    //   (delayMs - rightModShare M) - rightPanShare P ms;
    //   line inputs (1 - h) a + h b + feedbackShare x feedback, and the same with a and b swapped,
    //   where h = (crossPerPan |P| + crossBase) + crossOfB;
    //   contributions sqrt ((1 - P) / 2) x left read x weight x fade and sqrt ((1 + P) / 2) x
    //   right read x weight x fade.
    struct VoiceLanes
    {
        alignas (16) float phase1[numLanes]{};
        alignas (16) float phase2[numLanes]{};
        alignas (16) float step1[numLanes]{}; // phase steps per sample
        alignas (16) float step2[numLanes]{};
        alignas (16) float phase2Multiple[numLanes]{};
        alignas (16) float position[numLanes]{};
        alignas (16) float weight[numLanes]{};
        alignas (16) float rateHz[numLanes]{};
        alignas (16) float rate2Hz[numLanes]{};
        alignas (16) float pitchRatio[numLanes]{};
        alignas (16) float groupOne[numLanes]{}; // 1 for the group-1 main voices, whose second step follows the pan
        alignas (16) float driftA[numLanes]{};   // 1 where the pan drifts with sa, 0 where against sb
        alignas (16) float panOffset[numLanes]{};
        alignas (16) float sineMix1[numLanes]{};
        alignas (16) float sineMix2[numLanes]{};
        alignas (16) float leftPanShare[numLanes]{};
        alignas (16) float rightPanShare[numLanes]{};
        alignas (16) float crossPerPan[numLanes]{};
        alignas (16) float crossBase[numLanes]{};
        alignas (16) float feedbackShare[numLanes]{};   // 1 for side voices, which take the output feedback
        alignas (16) std::int32_t leftLine[numLanes]{}; // where each lane's lines start in voiceLines
        alignas (16) std::int32_t rightLine[numLanes]{};
        alignas (16) std::int32_t ring[numLanes]{}; // the ring both lines step in
        // Following the detune amount.
        alignas (16) float panDepth[numLanes]{};
        alignas (16) float fade[numLanes]{};
        alignas (16) float delayMs[numLanes]{};
        alignas (16) float modGain[numLanes]{};
        alignas (16) float leftModShare[numLanes]{};
        alignas (16) float rightModShare[numLanes]{};
        alignas (16) float crossOfB[numLanes]{};
    };

    // What the voices take from the rest of the sample.
    struct VoiceInputs
    {
        float a, b;                 // the input
        float sa, sb;               // the pan drift sines
        float feedbackL, feedbackR; // output feedback into the side voices' lines
        bool tameInput;             // a and b within 1e30, so every line input is finite
    };

    // The two chorus voices in lanes 0 and 1 and the two wobble voices in lanes 2 and 3: each reads
    // its left line at leftDepth x sin (phase) + leftCentre ms and its right line at
    // rightDepth x sin (phase + rightPhaseOffset) + rightCentre ms. The paired arrays hold the left
    // lines' values in 0..3 and the right lines' in 4..7, so eight lanes can take both sides at once.
    struct ChorusWobbleVoices
    {
        alignas (16) float phase1[4]{};
        alignas (16) float step[4]{};
        alignas (16) float rightPhaseOffset[4]{};
        alignas (16) float rightPhaseOffset2[4]{}; // added after the first, as two terms
        alignas (32) float centreMs[8]{};
        alignas (32) float feedback[8]{};
        alignas (32) float depthMs[8]{}; // the wobble depths follow the detune amount
        alignas (32) std::int32_t line[8]{};
    };

    // Steps the chorus and wobble voices' phases, reads and writes their lines for one sample, and
    // leaves the reads: left in reads[0..3], right in reads[4..7]. The wide version needs the
    // AVX2 width at prepare and reads both sides in one eight-lane step.
    // With `staged`, the wide version leaves its line inputs there (see numStagedLines) instead of
    // writing them, and reads stepsAhead steps on from where the near bank stands (which stays
    // put while the run's writes wait).
    void renderChorusNarrow (float a, float b, bool tameInput, float* reads) noexcept;
    void renderChorusWide (float a, float b, bool tameInput, float* reads, float* staged, int stepsAhead) noexcept;

    static constexpr int maxRunSamples = 16; // samples whose drift sines are worked out together
    // A run's writes, made at its end, may cross a line's end in one go only this far.
    static_assert (maxRunSamples <= LagrangeLineBank::maxStepsWrittenPast);

    // One sample after the amounts and the drift sines sa and sb, the four-lane voices and the
    // channels one at a time: everything else of process.
    void processSampleNarrow (float a, float b, float wet, float m, float sa, float sb, float& outL,
                              float& outR) noexcept;
    // numSamples (up to maxRunSamples) samples in place after the amounts, with the drift sines
    // sinesA[i] and sinesB[i]: each what processSampleNarrow gives, with the eight-lane voices and
    // the left and right channels side by side in two lanes. Where lineWritesCanWait, a run of
    // several samples writes the voice and chorus lines once at its end. Needs the AVX2 width at
    // prepare.
    void processRunWide (float* left, float* right, int numSamples, float wet, float m, const float* sinesA,
                         const float* sinesB) noexcept;
    // The main and side voices' sums of a run, by sample: sample s's left sum at 2s, its right one
    // at 2s + 1, so one load takes the pair.
    // Steps of processRunWide.
    void sumVoicesOfSample (const VoiceInputs& inputs, float* stagedRow, Float4& mainSum, Float4& sideSum) noexcept;
    void writeRunToLines (int numSamples, const float* staged, bool voicesAcrossRun,
                          const float* diffuserRows) noexcept;
    struct VoiceSums
    {
        alignas (32) float main[2 * maxRunSamples];
        alignas (32) float side[2 * maxRunSamples];
    };
    // For a run of 8 up to maxRunSamples samples whose line writes wait (lineWritesCanWait): steps
    // the main and side voices through the run as renderVoices does, leaving sample s's pans at
    // pans + s * numLanes, then reads each sounding voice's lines eight samples at a time, the
    // samples in the lanes, and adds the contributions up in voice order: the sums renderVoices'
    // contributions give. Needs the AVX2 width at prepare.
    void sumVoicesAcrossRun (int numSamples, float m, const float* sinesA, const float* sinesB, float* pans,
                             VoiceSums& sums) noexcept;
    // For the same runs, where diffuserReadsCanWait: the diffusers' reads of every sample of the
    // run, eight samples at a time, by pair as VoiceSums holds the sums: diffuser 2p's of sample s
    // in reads[p][2s] and diffuser 2p + 1's in reads[p][2s + 1]. Needs AVX2.
    void readDiffusersAcrossRun (int numSamples, float (&reads)[2][2 * maxRunSamples]) const noexcept;
    // The drift sines of numSamples samples (up to maxRunSamples) from their phases, which are
    // read and written four at a time: in eight lanes, the two drifts' side by side. Needs AVX2.
    static void driftSinesWide (const float* phasesA, const float* phasesB, float* sinesA, float* sinesB,
                                int numSamples) noexcept;
    // Works out everything that follows only the detune amount.
    void updateControls (float detune) noexcept;
    // The diffusers' gains and blend and the saturation, from the shaped amounts v, B and C.
    void setDiffusionAndSaturation() noexcept;
    void updateShapedControls() noexcept; // the settings that follow only v, B and C
    // The steps of prepare.
    void setUpVoices();
    void setUpChorusAndWobbleVoices();
    // The samples of each voice line (left and right of each lane) and of the near lines.
    struct LineSizes
    {
        std::vector<int> voiceLineSamples;
        int nearSamples = 0;
    };
    LineSizes fittedLineSizes (double newSampleRate);
    void prepareLines (const LineSizes& sizes);
    void placeDiffuserTaps();
    void updatePitchRatios (float detune) noexcept;
    float stepFor (float rateHz) const noexcept;
    // Delays in ms to samples, as the reads take them.
    template <typename Vec> Vec samplesOf (const Vec& delayMs) const noexcept;
    float processDiffuser (int index, float x) noexcept;
#if VYR_FLOAT4_SSE2
    // Diffusers `first` (left, lane 0) and first + 1 (right, lane 1) side by side, each lane the
    // arithmetic of processDiffuser. For processRunWide only.
    Float4 processDiffuserPair (int first, Float4 x) noexcept;
    // The same, with the pair's reads given.
    Float4 stepDiffuserPair (int first, Float4 read, Float4 x) noexcept;
    // The same, leaving the pair's line inputs in lanes 0 and 1 of toLines instead of writing them.
    Float4 stepDiffuserPair (int first, Float4 read, Float4 x, Float4& toLines) const noexcept;
#endif

    // Each lane's contribution to the left and right sums, as renderVoices leaves them: with four
    // lanes the left ones in 0..15 and the right ones in 16..31; with eight, left and right side by
    // side, lane i's pair at pairOffset (i).
    static constexpr int contributionFloats = 2 * numLanes + 4; // room for a four-float read of the last pair
    static constexpr int pairOffset (int lane) noexcept
    {
        constexpr int slots[8] = { 0, 1, 4, 5, 2, 3, 6, 7 }; // the order of the interleaving unpacks
        return 16 * (lane / 8) + 2 * slots[lane % 8];
    }

    // Runs the main and side voices for one sample, Vec::size lanes at a time, and leaves each
    // lane's contribution. With `staged`, the line inputs are left there (see numStagedLines) instead
    // of written. The wide version needs the AVX2 width at prepare.
    template <typename Vec> void renderVoices (const VoiceInputs& in, float* contributions, float* staged) noexcept;
    // The first part of renderVoices: steps the voices' phases and works out each vector's pans.
    template <typename Vec> void stepVoices (float sa, float sb, Vec* pan) noexcept;
    // Whether any voice of each vector sounds (has faded in).
    template <typename Vec> void findSoundingVectors (bool* sounding) const noexcept;
    // The second: the modulation M of each sounding vector, from its phases. Its steps, for voices in
    // lanes or for one voice over several samples: the phase of the second sine of vector q, the
    // mix of the two sines, and the main voices' shaping of it.
    template <typename Vec> void modulateVoices (const bool* sounding, Vec* mod) const noexcept;
    template <typename Vec> Vec secondPhase (int q) const noexcept;
    template <typename Vec>
    static Vec modulation (const Vec& phase1, const Vec& second, const Vec& sineMix1, const Vec& sineMix2) noexcept;
    template <typename Vec> Vec shapedModulation (const Vec& mod, const Vec& modGain) const noexcept;
    // The last part: the voices' line inputs, written or, with `staged`, left there.
    template <typename Vec> void feedVoiceLines (const VoiceInputs& in, const Vec* pan, float* staged) noexcept;
    void renderVoicesNarrow (const VoiceInputs& in, float* contributions) noexcept;
    void renderVoicesWide (const VoiceInputs& in, float* contributions, float* staged) noexcept;

    // The lines whose writes a run may keep back: the main and side voices' left lines, their right
    // lines, then the chorus and wobble lines in the order of ChorusWobbleVoices::line.
    static constexpr int numStagedLines = 2 * numLanes + 8;
    // Whether, at the present controls, every read of those lines reaches further back than a run
    // of maxRunSamples, so writes kept back to the run's end give the same reads.
    bool lineWritesCanWait() noexcept;

    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    double samplesPerMs = 44.1;
    float samplesPerMsFloat = 44.1f;
    bool samplesPerMsIsFloat = false;
    float maxReadSamples = 0.149f * 44100.0f;
    double dcCoef = 0.99;
    bool enabled = false;
    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare
    int controlCountdown = 0;

    // The furthest each voice's reads reach (voiceMs, by lane) and the furthest any chorus, wobble
    // or diffuser read reaches (nearMs), for any detune amount. Leaves the controls at full detune:
    // prepare works them out again.
    void findLongestReaches (float (&voiceMs)[numLanes], float& nearMs) noexcept;
    // How far lane's reads stray from its delay at the present controls, in ms.
    float reachMs (int lane) const noexcept;

    // The main and side voices' lines (lane i's left line is line 2i, its right one 2i + 1),
    // each voice's as long as it reaches, and the chorus, wobble and diffuser lines, one length.
    LagrangeLineBank voiceLines, nearLines;
    // The four diffuser lines, twice, for a run that writes them at its end as well: the rows it
    // leaves hold each diffuser's input twice.
    alignas (32) std::int32_t stagedDiffuserLines[8]{};
    float writesCheckedDetune = -1.0f; // detune amount writesCanWait was worked out for (-1: none yet)
    bool writesCanWait = false;
    VoiceLanes voices;
    ChorusWobbleVoices chorusWobbleVoices;
    LagrangeLineBank::Tap diffuserTaps[4]{};
    bool diffuserReadsCanWait = false; // every diffuser reads further back than a run reaches
    // The taps' weights by pair of diffusers: lane 0 the left one's, lane 1 the right one's.
    struct DiffuserPairWeights
    {
        alignas (16) float frac[4]{};
        alignas (16) float c1[4]{};
        alignas (16) float c2[4]{};
        alignas (16) float c3[4]{};
        alignas (16) float c4[4]{};
    };
    DiffuserPairWeights diffuserPairWeights[2]{};
    alignas (16) float diffuserPairGains[2][4]{}; // diffuserGains by pair, as the weights

    // Settings that follow only the detune amount, worked out when it moves.
    float controlsDetune = -1.0f;    // detune amount they were worked out for (-1: none yet)
    float pitchRatiosDetune = -1.0f; // detune amount the main voices' pitch ratios follow
    float v = 0.0f, B = 0.0f, C = 0.0f;
    bool shapedControlsValid = false; // whether the settings that follow only v, B and C are set
    float driftStepA = 0.0f, driftStepB = 0.0f;
    float modDrive = 1.0f;
    float mainNorm = 1.0f;
    float sideFeedbackShare = 0.0f, sideCoef = 0.0f;
    float wobbleShare = 0.0f, sideShare = 0.0f;
    alignas (16) float diffuserGains[4]{};
    float diffuserBlend = 0.0f, saturationDrive = 1.0f, saturationNorm = 1.0f, saturationMix = 0.0f;
    float wetGain = 0.0f;
    float chorusGain = 0.0f;

    juce::SmoothedValue<float> wetAmount;
    juce::SmoothedValue<float> detuneAmount;

    float driftPhaseA = 0.19f;
    float driftPhaseB = 0.61f;
    // Left in 0, right in 1; 2 and 3 stay 0, for the two-lane form.
    alignas (16) float sideSmoothed[4]{};
    alignas (16) float outputFeedback[4]{};
    alignas (16) float dcInput[4]{}; // the DC blockers' previous input
    alignas (16) float dcOutput[4]{};
};
