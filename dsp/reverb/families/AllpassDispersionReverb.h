#pragma once

// Reverb family 5 (base models 73..75 and 104..106): eight slowly modulated lines, each read
// through a cascade of twelve first-order allpasses (dispersion) into a two-pole resonator tuned
// between about 120 and 330 Hz whose output is added back with a small weight. The dispersed
// reads are mixed by a Hadamard transform with a cross term between lines four apart,
// decay-filtered and written back with the input, which is first shelved down in its low band
// and soft-driven. The early pair is a tap mix of the raw line reads, the late pair a mix of the
// resonated reads. Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"

#include <cstddef>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct AllpassDispersionModelRow
{
    int modelId = -1;
    float lineTimesMs[8] = {};   // lines 0..3 form one group, 4..7 the other
    float dispersionGain = 0.0f; // gain scale of the dispersion allpasses
    float crossCoupling = 0.0f;  // weight of the cross term in the feedback mix
    float driveAmount = 0.0f;    // drive of the input; raised by 0.035 for the feedback
    float resonance = 0.0f;      // tunes the resonators, their level and the input shelf
    float earlyGain = 0.0f;
    float lateGain = 0.0f;
    float lateCross = 0.0f;    // weight of the cross-side terms of the late pair
    float stereoSpread = 0.0f; // lines 0..3 shortened, lines 4..7 lengthened by this share
};

// A two-pole resonator y = level x + a1 y1 + a2 y2 on one line's dispersed read.
struct LineResonator
{
    float a1 = 0.0f;
    float a2 = 0.0f;
    float radius = 0.99f; // pole radius
    float y1 = 0.0f;
    float y2 = 0.0f;
};

class AllpassDispersionReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 8;
    static constexpr int kDispersionStages = 12;

    // Lines for 0.54 s at this rate and new LFO seeds; keeps the dispersion and resonator states
    // (reset clears them) and clears the input shelf. // audio thread (prepare)
    void prepare (double sampleRate);
    // Loads the row of `modelId` (ids without a row of their own load model 73's), tunes the
    // resonators and applies `size` at once. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Line delays for `size` (limited to 0.55..1.65, square-rooted); without `immediate` they
    // glide. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family; keeps the row, the delays, the resonator tuning and the LFO seeds.
    // // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, modRate, modDepth and drive (the decay filters read the
    // band multipliers and crossovers). // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;

    // Bytes of the buffers. // any thread
    std::size_t getMemoryBytes() const noexcept;

private:
    friend struct AllpassDispersionReverbProbe; // lets tests read how the resonators are tuned

    double sampleRate = 44100.0;
    float size = 1.0f;
    AllpassDispersionModelRow settings;
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount> lineBank;
    float dispersionStates[kDispersionStages][kLineCount] = {};
    float inputLowpassL = 0.0f;
    float inputLowpassR = 0.0f;
    LineResonator resonators[kLineCount];
    DriftLfoBank<kLineCount> lineLfos;
    float shelfCoef = 0.0f; // the input shelf's low-pass coefficient for the row and rate
    // The gain of dispersion stage j on line i, worked out from the row.
    float dispersionGains[kDispersionStages][kLineCount] = {};

    // Resonator coefficients and the shelf coefficient for the row and the rate.
    void tuneResonators() noexcept;
};
