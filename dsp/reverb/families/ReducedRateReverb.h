#pragma once

// Reverb family 6 (base models 76..88 and 108): the input is averaged over N samples (2 to 5 by
// model) and reduced to a short word length, a six-line feedback network runs once every N
// samples at the reduced rate fs / N, and its output frame is held until the next run. The line
// outputs are reduced to the same word length, blended in by the level of the loudest line. The
// early pair adds two short input taps at 11 and 14 ms. Everything runs on the audio thread;
// prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/DriftLfoBank.h"

#include <cstddef>
#include <cstdint>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct ReducedRateModelRow
{
    int modelId = -1;
    std::int32_t decimation = 3; // the network runs on one sample in this many
    std::int32_t bits = 11;      // word length of the input and the line outputs
    float lineTimesMs[6] = {};   // line delays at size 1
    float modExcursion = 0.0f;   // depth scale of the line-read modulation
    float earlyGain = 0.0f;
    float lateGain = 0.0f;
    float rotationAmount = 0.0f; // the feedback rotations turn by 0.18 x this, in radians
};

class ReducedRateReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 6;

    // Lines for 0.85 s and input taps for 0.06 s at this rate, new LFO seeds, and the reduced
    // rate of the loaded row. // audio thread (prepare)
    void prepare (double sampleRate);
    // Stores `modelId` (it picks the output variant), loads its row (ids without a row of their
    // own load model 76's), sets the rotation and the reduced rate and applies `size` at once.
    // // audio thread
    void setModel (int modelId, float size) noexcept;
    // Line delays in reduced-rate samples for `size` (used as it is); without `immediate` they
    // glide over 0.1 s. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family: the next run of the network comes after exactly `decimation` samples.
    // Keeps the row, the delays and the LFO seeds. // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, modRate and modDepth (the decay filters read the band
    // multipliers and crossovers). // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;

    // Bytes of the buffers. // any thread
    std::size_t getMemoryBytes() const noexcept;

private:
    friend struct ReducedRateReverbProbe; // lets tests read the rate the network runs at

    double sampleRate = 44100.0;
    double reducedRate = 14700.0;
    float size = 1.0f;
    std::int32_t modelId = 76;
    ReducedRateModelRow settings;
    float rotationCos = 1.0f;
    float rotationSin = 0.0f;
    AllpassCrossfadeDelayLine lines[kLineCount]; // delays in reduced-rate samples, written once per run
    CircularDelayLine inputDelayL, inputDelayR;  // written every sample
    DriftLfoBank<kLineCount> lineLfos;           // stepped once per run
    ReverbOutputFrame heldFrame;
    std::int32_t sampleCount = 0;
    float sumL = 0.0f;
    float sumR = 0.0f;

    // The reduced rate of the row at the present rate, and the lines' glide rate with it.
    void deriveReducedRate() noexcept;
};
