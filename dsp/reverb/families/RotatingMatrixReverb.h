#pragma once

// Reverb family 7 (base models 89..98): eight lines receive the input through two allpasses
// each; their reads are mixed by a Hadamard transform and then turned pairwise by an angle that a
// slow modulator sweeps between -pi/4 and pi/4, so the feedback matrix itself moves. Each line's
// read position follows two modulators at once. The early pair is a sign mix of the allpassed
// line inputs, the late pair a mid/side mix of the line reads that a per-model output stage then
// treats. Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"

#include <cstddef>
#include <cstdint>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct RotatingMatrixModelRow
{
    int modelId = -1;
    std::uint8_t outputMode = 0; // 0..6: the treatment of the late pair
    float lineTimesMs[8] = {};
    float allpassATimesMs[8] = {};
    float allpassBTimesMs[8] = {};
    float allpassAGain = 0.0f;
    float allpassBGain = 0.0f;
    float lfoDepthA = 0.0f; // weight of each line's own read modulator
    float lfoDepthB = 0.0f; // weight of the modulator it shares with the line three on
    float earlyGain = 0.0f;
    float lateGain = 0.0f;
    float feedbackDrive = 0.0f;
    float outputAmount = 0.0f;
    float rotationRate = 0.0f;  // rate factor of the rotation modulator
    float rotationDepth = 0.0f; // share of a quarter turn it reaches
    float inputSideWeight = 0.0f;
    float lateWidth = 0.0f;
};

class RotatingMatrixReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 8;

    // Lines for 0.92 s and allpasses for 0.095 s at this rate, and new LFO seeds. // audio thread (prepare)
    void prepare (double sampleRate);
    // Loads the row of `modelId` (ids without a row of their own load model 89's) and applies
    // `size` at once. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Delays for `size` (limited to 0.55..1.65): the lines scale with it, the allpasses with its
    // square root; without `immediate` the lines glide and the allpasses retune. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family; keeps the row, the delays and the LFO seeds. // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, modRate, modDepth and drive (the decay filters read the
    // band multipliers and crossovers). // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;

    // Whether a reset replays the LFOs' random walks from their initial seeds. // audio thread
    void setReseedOnReset (bool reseed) noexcept;
    // Bytes of the buffers. // any thread
    std::size_t getMemoryBytes() const noexcept;

    // The loaded model's treatment of the late pair (left, right) for the line reads r and the
    // rotation modulator's value w; each result 0 when not finite. // audio thread
    void applyOutputStage (float& left, float& right, const float lineReads[8], float w) const noexcept;

private:
    double sampleRate = 44100.0;
    float size = 1.0f;
    RotatingMatrixModelRow settings;
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount> lineBank;
    RetunableAllpass allpassesA[kLineCount];
    RetunableAllpass allpassesB[kLineCount];
    RetunableAllpassBank<2 * kLineCount> allpassBank; // the A stages, then the B stages they feed
    DriftLfoBank<kLineCount> lineLfos;
    SeededDriftLfo rotationLfo;

    void unsettleBanks() noexcept;
};
