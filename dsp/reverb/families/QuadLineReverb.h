#pragma once

// Reverb family 1 (base models 12..21; the style "DENSE" plays model 18). Each input channel
// passes its own chain of four retunable allpasses; the two diffused signals feed four modulated
// lines mixed by a 4-point Hadamard transform. Each line's feedback is decay-filtered, gently
// driven and then reduced in word length, the reduction fading in with the level. The early pair
// is a cross-blend of the diffused inputs, the late pair a fixed mix of the line reads.
// Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/simd/VectorWidth.h"

#include <cstddef>
#include <cstdint>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct QuadLineModelRow
{
    int modelId = -1;
    float lineTimesMs[4] = {};      // line delays at size 1
    float allpassTimesMs[4] = {};   // input allpass stages at size 1 (the right chain slightly longer)
    float allpassGain = 0.7f;       // magnitude of every input allpass gain
    float modExcursion = 0.25f;     // scale of the line-read modulation
    std::int32_t feedbackBits = 15; // word length of the feedback (used within 6..24)
    float earlyGain = 0.65f;
    float lateGain = 1.0f;
};

class QuadLineReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 4;
    static constexpr int kStageCount = 4;

    // Buffers for this rate (lines 0.36 s, allpasses 0.055 s) and new LFO seeds, or, given the
    // largest size setModel and setSize will see, what the rows (of `modelIds`, when given) reach
    // at that size. // audio thread (prepare)
    void prepare (double sampleRate, float largestSize = 0.0f, const std::vector<int>* modelIds = nullptr,
                  VectorWidth width = widestVectorWidth());
    // Loads the row of `modelId` (ids without a row of their own load the first) and applies
    // `size` at once. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Recomputes every delay from `size`; without `immediate` the lines glide and the allpasses
    // retune on their own. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family; keeps the row, the delays and the LFO seeds. // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, modRate, modDepth and drive (the decay filters read the
    // band multipliers and crossovers). The Hadamard mix, the injection and the word-length
    // reduction run the four lines as one vector; where the processor has AVX2 all of it is
    // compiled for AVX2 and the chain allpasses gather their reads in eight lanes. // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;
    // `count` stereo samples with the same parameters: out[j] is what process gives for inL[j]
    // and inR[j]. // audio thread
    void processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                     const ReverbFamilyParams& p) noexcept;

    // Whether a reset replays the LFOs' random walks from their initial seeds. // audio thread
    void setReseedOnReset (bool reseed) noexcept;
    // Bytes of the buffers. // any thread
    std::size_t getMemoryBytes() const noexcept;
    // Calls fn on every buffer that prepare sizes, always in the same order; the engine lends
    // them from family to family. // audio thread
    template <typename Fn> void forEachBuffer (Fn&& fn) noexcept { visitBuffers (lines, inputAllpasses, fn); }

private:
    double sampleRate = 44100.0;
    QuadLineModelRow settings;
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount, LanePositions::keptInLanes> lineBank;
    RetunableAllpass inputAllpasses[2][kStageCount]; // chain L (left input) and chain R (right input)
    RetunableAllpassBank<2 * kStageCount, LanePositions::keptInLanes, BankGains::fixedWhileSettled>
        chainBank; // both chains, stage by stage
    DriftLfoBank<kLineCount> lineLfos;

    // Hands the banks' line positions back to the lines and unsettles the banks: called before a
    // line or an allpass changes other than through them, and before the row (which the
    // allpasses' gains come from) is used with a new value.
    void unsettleBanks() noexcept;
    static constexpr std::size_t kChainAllpasses = 2 * kStageCount;
    // What a run's parameters give every sample of it.
    struct RunSettings
    {
        float gains[kChainAllpasses]; // of the chain allpasses, signed
        float rates[kLineCount];      // of the LFOs
        bool lfosRun;                 // the LFOs step (their steps are kept for these rates)
        float modulationScale;        // of the LFO outputs, in samples
        float decay;                  // of the decay filters
    };
    void workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept;
    // One sample, the four lines side by side. Wide: the chain allpasses gather their reads in
    // AVX2 registers (only inside processWide).
    // With `staged` (processRun's runChainsWide ran before): what the two chains give for this
    // sample, whose early outputs are out already.
    template <bool Wide = false>
    void processSample (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                        const RunSettings& run, const float* staged = nullptr) noexcept;
    // The loop's part of processSample for the chains' outputs a and b. KnownFilters: the decay
    // filters are known to run with their known coefficients (decayFiltersKnownFor held, and the
    // line bank settled).
    template <bool KnownFilters>
    void loopSample (ReverbOutputFrame& out, float a, float b, const ReverbFamilyParams& p, const RunSettings& run,
                     const float (&offsets)[kLineCount]) noexcept;
    // The LFOs' step: every line's read offset for the next sample.
    void stepOffsets (const RunSettings& run, float (&offsets)[kLineCount]) noexcept;
    // The loop for `count` staged samples (what runChainsWide gave) in one pass, compiled for
    // AVX2: what processWide gives them one by one, with what it checks every sample (the LFO
    // steps kept, a settled line bank, known decay filters) checked once. Returns false, having
    // run nothing, unless all of these hold.
    bool runLoopWide (ReverbOutputFrame* out, const float (&staged)[kStagedRun][2], int count,
                      const ReverbFamilyParams& p, const RunSettings& run) noexcept;
    void loopSampleWide (ReverbOutputFrame& out, float a, float b, const ReverbFamilyParams& p, const RunSettings& run,
                         const float (&offsets)[kLineCount]) noexcept;
    // processSample with four lanes, and compiled for AVX2.
    void processNarrow (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                        const RunSettings& run) noexcept;
    void processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p, const RunSettings& run,
                      const float* staged) noexcept;
    // Both input chains for `count` (1 to kStagedRun) samples, stage after stage with each
    // allpass's samples side by side in AVX2 registers (nothing of the loop reaches them), and
    // the early outputs they give: staged[j] is what chains L and R give for sample j. Only while
    // the chain bank runs across time.
    void runChainsWide (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                        float (&staged)[kStagedRun][2]) noexcept;

    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare: avx2 runs eight lanes together

    friend struct QuadLineReverbProbe; // lets the tests' plain reference work on the family's state
};
