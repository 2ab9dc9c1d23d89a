#pragma once

// Reverb family 2 (base models 22..43; the styles "LARGE" and "STUDIO" play models 34 and 35):
// an eight-line feedback network in which every line has three retunable allpasses, two in front
// of the line through which the input enters and one after its modulated read, inside the loop.
// Each read position moves by two slow modulations; the loop outputs are mixed by a Hadamard
// transform and decay-filtered per line over the line and its loop allpass together, optionally
// reduced in word length, soft-driven and written back with a share of the line's diffused input.
// Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/simd/VectorWidth.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct AllpassChainModelRow
{
    int modelId = -1;
    float lineTimesMs[8] = {};     // line delays at size 1
    float allpassATimesMs[8] = {}; // first input allpass of each line, at size 1
    float allpassBTimesMs[8] = {}; // second input allpass
    float allpassCTimesMs[8] = {}; // loop allpass after the line's read
    float allpassAGain = 0.65f;    // gain magnitudes of the three stages
    float allpassBGain = 0.56f;
    float allpassCGain = 0.4f;
    float modExcursion = 0.55f;   // scale of the line's own read modulation
    float driftExcursion = 0.55f; // scale of the second, slower read modulation
    float earlyGain = 0.6f;
    float lateGain = 1.0f;
    std::int32_t feedbackBits = 20; // word length of the feedback; 20 or more: no reduction
};

inline constexpr int kAllpassChainFirstModelId = 22;
inline constexpr int kAllpassChainModelCount = 22; // models 22..43

// One row per model, ids 22..43 in order (dsp/reverb/families/AllpassChainModelRows.cpp, written by
// tools/generate_allpass_chain_rows.py, which states the rule for the allpass times it fills in).
extern const std::array<AllpassChainModelRow, kAllpassChainModelCount> allpassChainModelRows;

class AllpassChainReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 8;
    static constexpr int kFullWordLengthBits = 20;

    AllpassChainReverb() noexcept;

    // Buffers for this rate and new LFO seeds. The lines hold 0.7 s and the allpasses 0.075 s, or,
    // given the largest size setModel and setSize will see, what the rows reach at that size (the
    // lines with the deepest modulation); given `modelIds` as well, what the rows of those models
    // reach. // audio thread (prepare)
    void prepare (double sampleRate, float largestSize = 0.0f, const std::vector<int>* modelIds = nullptr,
                  VectorWidth width = widestVectorWidth());
    // Loads the row of `modelId` (ids outside 23..43 load the row of model 22) and applies `size`
    // at once. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Recomputes every delay from `size`; without `immediate` the lines glide and the allpasses
    // retune on their own. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family; keeps the row, the delays and the LFO seeds. // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, modRate, modDepth and drive (the decay filters read the
    // band multipliers and crossovers). // audio thread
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
    template <typename Fn> void forEachBuffer (Fn&& fn) noexcept { visitBuffers (lines, lineAllpasses, fn); }

private:
    double sampleRate = 44100.0;
    AllpassChainModelRow settings;
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount, LanePositions::keptInLanes> lineBank;
    RetunableAllpass lineAllpasses[3][kLineCount]; // stages A and B before each line, C after its read
    RetunableAllpassBank<kLineCount, LanePositions::keptInLanes, BankGains::fixedWhileSettled> allpassBanks[3];
    float stageGains[3][kLineCount] = {}; // of the row, signed: stages A, B and C
    DriftLfoBank<kLineCount> lineLfos;

    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare: avx2 runs eight lanes together

    // Hands the banks' line positions back to the lines and unsettles the banks: called before a
    // line or an allpass changes other than through them, and before the row (which the
    // allpasses' gains come from) is used with a new value.
    void unsettleBanks() noexcept;
    void updateStageGains() noexcept;
    // What a run's parameters give every sample of it.
    struct RunSettings
    {
        float firstRates[kLineCount]; // the LFOs' rates at their first and second step
        float secondRates[kLineCount];
        bool lfosRun;       // the LFOs step (their steps are kept for these rates)
        float depthSamples; // the read modulation's depth
        float decay;        // of the decay filters
        float early, late;  // output gains
    };
    void workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept;
    // One sample with the lines in vector lanes: Vec is Float4, or Float8 inside processWide.
    // With `staged` (processRun's runInputStagesWide ran before): the outputs of stages A and B
    // for this sample, whose early outputs are out already.
    template <typename Vec>
    VYR_ALWAYS_INLINE void processSample (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                          const RunSettings& run, const float* staged = nullptr) noexcept;
    // The LFOs' step: every line's read offset for the next sample.
    template <typename Vec>
    VYR_ALWAYS_INLINE void stepOffsets (const RunSettings& run, float (&offsets)[kLineCount]) noexcept;
    // The loop's part of processSample for the outputs x of stages A and B and the read offsets.
    template <typename Vec>
    VYR_ALWAYS_INLINE void loopSample (ReverbOutputFrame& out, const float (&x)[kLineCount],
                                       const ReverbFamilyParams& p, const RunSettings& run,
                                       const float (&offsets)[kLineCount]) noexcept;
    void loopSampleWide (ReverbOutputFrame& out, const float (&x)[kLineCount], const ReverbFamilyParams& p,
                         const RunSettings& run, const float (&offsets)[kLineCount]) noexcept;
    // The loop for `count` staged samples (what runInputStagesWide gave) in one pass, compiled for
    // AVX2: what processWide gives them one by one, with what it checks every sample (the LFO
    // steps kept, settled line and loop-allpass banks, known decay filters) checked once, and
    // with each line's reads, loop allpass, mix, drive and writes worked out across time where
    // every read lies further back than the stretch is long. Returns false, having run nothing,
    // unless all of these hold.
    bool runLoopWide (ReverbOutputFrame* out, const float (&staged)[kStagedRun][kLineCount], int count,
                      const ReverbFamilyParams& p, const RunSettings& run) noexcept;
    // processSample compiled for AVX2 with eight lanes.
    void processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p, const RunSettings& run,
                      const float* staged) noexcept;
    // Stages A and B of every line for `count` (1 to kStagedRun) samples, each line's samples
    // side by side in AVX2 registers (nothing of the loop reaches them), and the early outputs
    // they give: staged[j] is what stage B gives the lines for sample j. Only while both banks
    // run across time.
    void runInputStagesWide (ReverbOutputFrame* out, const float* inL, const float* inR, int count, float early,
                             float (&staged)[kStagedRun][kLineCount]) noexcept;

    friend struct AllpassChainReverbProbe; // lets the tests' reference step the family's state
};
