#pragma once

// Reverb family 3 (base models 44..49 and 99..103): twelve early taps from the dry input and a
// six-line network mixed by a Householder reflection, with a per-model sub-mode: 0 the reverb
// alone; 1 two slowly modulated cross-feed lines blend the late channels; 2 a reverse gate that
// records the output in bursts of the decay length and plays them back reversed; 3 and 4 a
// transient burst that holds the tail long while its envelope runs and chokes it in between.
// Everything runs on the audio thread; prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/FixedLinearTaps.h"
#include "dsp/reverb/families/ReverbFamilyBase.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The settings of one model of the family; the defaults are those before any model is loaded.
struct TappedGateModelRow
{
    int modelId = -1;
    std::int32_t subMode = 0;
    float lineTimesMs[6] = {}; // line delays at size 1
    float tapSpanMs = 70.0f;   // time of the last early tap at size 1
    float gateFadeMs = 5.0f;   // fades of the reverse bursts (sub-mode 2)
    float toneHz = 12000.0f;   // early low-pass per unit of tone
    float gateFeedback = 0.5f; // feedback scale in sub-mode 2
    std::int32_t feedbackBits = 14;
    float crossModMs = 0.0f;    // cross-feed modulation depth (sub-mode 1)
    float crossDelayMs = 16.0f; // first cross-feed line; the second is 1.13 times as long
    float earlyGain = 0.7f;
    float lateGain = 1.0f;
};

// One reverse burst: the four outputs recorded for `length` samples, then played back from the
// last to the first.
struct GateBurst
{
    enum State : std::uint8_t
    {
        idle = 0,
        recording = 1,
        playing = 2
    };

    std::vector<float> samples[4]; // early left, early right, late left, late right
    std::uint8_t state = idle;
    std::int32_t length = 0;
    std::int32_t writeIndex = 0;
    std::int32_t readIndex = -1;
    float shape = 0.0f; // diffusion when the burst started: 1 swells, 0 plays flat

    // Back to idle and empty. // audio thread
    void clear() noexcept;
};

// Adds the next reversed sample of every playing burst to `frame` (with fades of `fadeSamples`
// and each burst's swell), advances them and divides by the gain sum above 1. // audio thread
void sumGateBursts (GateBurst* bursts, int count, int fadeSamples, ReverbOutputFrame& frame) noexcept;

class TappedGateReverb : public ReverbFamilyBase
{
public:
    static constexpr int kLineCount = 6;
    static constexpr int kTapCount = 12;
    static constexpr int kBurstCount = 2;

    // Buffers for this rate (lines 0.42 s, cross lines 0.1 s, bursts 2.6 s). // audio thread (prepare)
    void prepare (double sampleRate);
    // Loads the row of `modelId` (ids without a row of their own load model 47's) and applies
    // `size` at once. // audio thread
    void setModel (int modelId, float size) noexcept;
    // Recomputes the delays: the network lines scale with sqrt(size), the cross lines not at all;
    // without `immediate` they glide. // audio thread
    void setSize (float size, bool immediate) noexcept;
    // Silences the family, its envelopes and its bursts; the LFOs' random walks run on. // audio thread
    void reset() noexcept;
    // One stereo sample; reads decay, diffusion, modRate, modDepth and tone (the decay filters
    // read the band multipliers and crossovers). // audio thread
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;
    // Bytes of the buffers. // any thread
    std::size_t getMemoryBytes() const noexcept;

private:
    friend struct TappedGateReverbProbe; // lets tests read the loaded model's sub-mode

    void detectTransient (float peak) noexcept;
    void runReverseGate (ReverbOutputFrame& frame, float peak, const ReverbFamilyParams& p) noexcept;
    float burstEnvelope (float decaySeconds, float diffusion) noexcept;
    float earlyToneCoefficient (float tone) noexcept;
    void updateTapDelays() noexcept;

    double sampleRate = 44100.0;
    float currentSize = 1.0f;
    std::int32_t maxBurstSamples = 0;
    TappedGateModelRow settings;
    CircularDelayLine inputLines[2];
    CrossfadeDelayLine lines[kLineCount];
    CrossfadeLineBank<kLineCount> lineBank; // the four-point reads and the writes of sub-mode 1
    CrossfadeDelayLine crossLines[2];
    float earlyToneState[2] = { 0.0f, 0.0f };
    GateBurst gateBursts[kBurstCount];
    SeededDriftLfo crossLfos[2];
    float attackCoef = 0.0f, releaseCoef = 0.0f, slowCoef = 0.0f;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
    float burstGain = 0.0f;
    std::int32_t burstPosition = 0;
    std::int32_t retriggerHold = 0;
    bool burstActive = false;
    // The early low-pass coefficient and the tone it was worked out for (NaN: not yet).
    float toneKey = -1.0f;
    float toneCoef = 0.0f;
    // The early taps' read delays for the present size and rate, left and right.
    float tapDelays[2][kTapCount] = {};
    FixedLinearTaps<kTapCount> tapReads[2];
};
