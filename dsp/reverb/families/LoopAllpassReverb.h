#pragma once

// Reverb family 0 (base models 0..11 and 107; the style "SMOOTH" plays model 6): an eight-line
// feedback network. The stereo input, spread over the lines with a fixed sign pattern, passes two
// retunable allpasses per line; each line is read with a slow modulation, passes two
// one-multiplier allpasses inside the loop, and the eight loop outputs are mixed by a Hadamard
// transform, decay-filtered per line, soft-driven and written back with a share of the line's own
// input. The early pair comes from the diffused inputs, the late pair from the loop outputs.
// Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/simd/VectorWidth.h"

#include <cstddef>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct LoopAllpassModelRow
{
    int modelId = -1;
    float lineTimesMs[8] = {};     // line delays at size 1
    float allpassTimesMs[8] = {};  // input allpass times at size 1 (stage B is 2.73 times longer)
    float loopAllpassGain = 0.75f; // the two allpasses inside each loop
    float modExcursion = 0.18f;    // scale of the line-read modulation
    float driveAmount = 0.05f;     // drive scale of the input and feedback soft clip
    float earlyGain = 0.6f;
    float lateGain = 1.0f;
};

class LoopAllpassReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 8;

    LoopAllpassReverb() noexcept;

    // Buffers for this rate and new LFO seeds: lines of 0.42 s and input allpasses of 0.04 s and
    // 0.09 s, or, given the largest size setModel and setSize will see, what the rows reach at that
    // size (the lines with the deepest modulation); given `modelIds` as well, what the rows of
    // those models reach. // audio thread (prepare)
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
    // band multipliers and crossovers). The loop allpasses, the Hadamard mix and the injection
    // run four lines to a vector, or all eight in one where the processor has AVX2. // audio thread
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
    LoopAllpassModelRow settings;
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount, LanePositions::keptInLanes> lineBank;
    RetunableAllpass lineAllpasses[2][kLineCount]; // stage A (short) and stage B (long) of each input
    RetunableAllpassBank<kLineCount, LanePositions::keptInLanes, BankGains::fixedWhileSettled> allpassBanks[2];
    alignas (16) float loopAllpassState[2][kLineCount] = {};
    alignas (16) float loopAllpassGains[2][kLineCount] = {}; // of the row, signed and limited
    DriftLfoBank<kLineCount> lineLfos;

    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare: avx2 runs eight lanes together

    // Hands the banks' line positions back to the lines and unsettles the banks: called before a
    // line or an allpass changes other than through them, and before the row (which the
    // allpasses' gains come from) is used with a new value.
    void unsettleBanks() noexcept;
    void updateLoopAllpassGains() noexcept;
    // What a run's parameters give every sample of it.
    struct RunSettings
    {
        float rates[kLineCount]; // of the LFOs
        bool lfosRun;            // the LFOs step (their steps are kept for these rates)
        float modulationScale;   // of the LFO outputs, in samples
        float decay;             // of the decay filters
        float early, late;       // output gains
    };
    void workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept;
    // One sample with the lines in vector lanes: Vec is Float4, or Float8 inside processWide.
    // With `staged` (processRun's runInputStagesWide ran before): the outputs of the input
    // allpasses for this sample, whose early outputs are out already.
    template <typename Vec>
    VYR_ALWAYS_INLINE void processSample (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                          const RunSettings& run, const float* staged = nullptr) noexcept;
    // The LFOs' step: every line's read offset for the next sample.
    template <typename Vec>
    VYR_ALWAYS_INLINE void stepOffsets (const RunSettings& run, float (&offsets)[kLineCount]) noexcept;
    // The loop's part of processSample for the input allpasses' outputs x and the read offsets.
    template <typename Vec>
    VYR_ALWAYS_INLINE void loopSample (ReverbOutputFrame& out, const float (&x)[kLineCount],
                                       const ReverbFamilyParams& p, const RunSettings& run,
                                       const float (&offsets)[kLineCount]) noexcept;
    void loopSampleWide (ReverbOutputFrame& out, const float (&x)[kLineCount], const ReverbFamilyParams& p,
                         const RunSettings& run, const float (&offsets)[kLineCount]) noexcept;
    // The loop for `count` staged samples (what runInputStagesWide gave) in one pass, compiled for
    // AVX2: what processWide gives them one by one, with what it checks every sample (the LFO
    // steps kept, a settled line bank, known decay filters) checked once, and with each line's
    // reads, drive and writes worked out across time where every read lies further back than the
    // stretch is long. Returns false, having run nothing, unless all of these hold.
    bool runLoopWide (ReverbOutputFrame* out, const float (&staged)[kStagedRun][kLineCount], int count,
                      const ReverbFamilyParams& p, const RunSettings& run) noexcept;
#if VYR_HAS_FLOAT8
    // Whether every value the loop allpasses give over these rows stays finite. Only from AVX2 code.
    VYR_AVX2 bool loopAllpassesStayFinite (const float (&rows)[kStagedRun][kLineCount], int count) const noexcept;
#endif
    // processSample with four lanes, and compiled for AVX2 with eight lanes.
    void processNarrow (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                        const RunSettings& run) noexcept;
    void processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p, const RunSettings& run,
                      const float* staged) noexcept;
    // The driven input and both input allpasses of every line for `count` (1 to kStagedRun)
    // samples, each line's samples side by side in AVX2 registers (nothing of the loop reaches
    // them), and the early outputs they give: staged[j] is what the second allpasses give the
    // lines for sample j. Only while both banks run across time.
    void runInputStagesWide (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                             const ReverbFamilyParams& p, float early,
                             float (&staged)[kStagedRun][kLineCount]) noexcept;

    friend struct LoopAllpassReverbProbe; // lets the tests' plain reference work on the family's state
};
