#pragma once

// Reverb family 4 (base models 50..72): 24 discrete early reflections tapped from the dry input
// and diffused by two short allpass stages, ahead of a late network of twelve modulated lines.
// Each line takes the input and the diffused reflections through three allpasses; the line
// outputs are mixed by mixTwelveLines and a pairwise rotation, decay-filtered, softly driven and
// written back. The late pair is taken from the unmixed reads through two output allpasses per
// side; both pairs get a width stage whose width can drift slowly. Everything runs on the audio
// thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/FixedLinearTaps.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"

#include <array>
#include <cstddef>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct EarlyReflectionModelRow
{
    int modelId = -1;
    float lineTimesMs[12] = {}; // line delays at size 1
    float earlySpanMs = 80.0f;  // time of the last reflection at size 1
    float earlyDecay = 2.5f;    // fall-off exponent of the reflection levels
    float allpassATimeMs = 4.0f;
    float allpassBTimeMs = 12.0f;
    float allpassAGain = 0.42f;
    float allpassBGain = 0.35f;
    float modExcursion = 0.12f; // depth scale of the line-read modulation
    float earlyGain = 1.0f;
    float lateGain = 1.0f;
    float couplingAmount = 0.1f; // rotation angle and feedback drive
    float diffusionBlend = 0.0f;
    float earlyWidth = 1.0f;
    float lateWidth = 1.0f;
    float widthModulation = 0.0f; // depth of the slow width drift
};

inline constexpr int kEarlyReflectionModelCount = 23; // models 50..72

// One row per model, ids 50..72 in order (dsp/reverb/families/EarlyReflectionModelRows.cpp, written by
// tools/generate_early_reflection_rows.py).
extern const std::array<EarlyReflectionModelRow, kEarlyReflectionModelCount> earlyReflectionModelRows;

// The twelve line outputs mixed in place: a 3-point Householder reflection within each triple
// (0-2, 3-5, 6-8, 9-11), then a 4-point Hadamard transform across the triples at each position;
// a result that is not finite becomes 0. Orthogonal. // any thread
void mixTwelveLines (float (&x)[12]) noexcept;

// Rotates the pairs (k, k + 5 mod 12), k = 0..11 in turn, by the angle of cosine c and sine s, each
// step on the values the previous steps left: an orthogonal coupling. // any thread
void rotateTwelveLines (float (&x)[12], float c, float s) noexcept;

// Scales the side of the pair by `width` (limited to 0..1.65), with a level correction above 1;
// a result that is not finite becomes 0. // any thread
void applyWidth (float& left, float& right, float width) noexcept;

class EarlyReflectionReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 12;
    static constexpr int kTapCount = 24;

    // Buffers for this rate (input lines 0.32 s, lines 0.85 s, allpasses 0.06 s and 0.15 s) and
    // new LFO seeds. // audio thread (prepare)
    void prepare (double sampleRate);
    // Loads the row of `modelId` (ids outside 50..72 load model 50's) and applies `size` at once,
    // which empties every line and allpass. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Recomputes every delay from `size`; without `immediate` the lines glide and the allpasses
    // retune on their own. // audio thread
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

private:
    float rotationCos = 1.0f;
    float rotationSin = 0.0f;
    double sampleRate = 44100.0;
    float size = 1.0f;
    EarlyReflectionModelRow settings;
    CircularDelayLine inputLineL, inputLineR;
    RetunableAllpass allpasses[8];                    // early diffusers L1, R1, L2, R2, then late outputs in that order
    RetunableAllpassBank<4> diffuserBank, outputBank; // allpasses 0-3 and 4-7 as two chains of two
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount> lineBank;
    RetunableAllpass lineAllpasses[3][kLineCount];        // stages A, B, C of each line
    RetunableAllpassBank<3 * kLineCount> lineAllpassBank; // the three stages of every line, stage by stage
    DriftLfoBank<kLineCount> lineLfos;
    SeededDriftLfo widthLfo;

    // Worked out from the row and the size: each reflection's level, its share of its own and of
    // the other channel, its left and right read delays; the gain of every line allpass (stage
    // after stage, as the bank runs them).
    float tapLevels[kTapCount] = {};
    float tapOwnShareL[kTapCount] = {};
    float tapOwnShareR[kTapCount] = {};
    float tapDelaysL[kTapCount] = {};
    float tapDelaysR[kTapCount] = {};
    FixedLinearTaps<kTapCount> tapReadsL, tapReadsR;
    float lineAllpassGains[3 * kLineCount] = {};

    void unsettleBanks() noexcept;
    void updateTapDelays() noexcept;
};
