#pragma once

// The FDN delay voice: reverb families 8 (mode 0: eight modulated lines mixed by a Householder
// reflection) and 9 (mode 1: two modulated lines crossed by a 45-degree rotation, each fed
// through two nested allpass units) of the family engine. Both modes add twelve stereo early taps
// from the dry input and two input diffusers. One extended-model row, the engine's time factor
// and the per-sample parameters shape it. prepare is the only call that allocates.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/shared/FixedLinearTaps.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A ring with fractional reads and a read position that moves by a 100 ms smoothstep crossfade;
// a change during a crossfade waits for its end (the newest wins). Without storage it reads 0
// and ignores writes.
struct FdnVoiceLine
{
    std::vector<float> storage;                                // line size N
    std::int32_t writePosition = 0;                            // index of the next write
    std::int32_t filled = 0;                                   // samples written since the line was emptied, at most N
    float fromDelay = 1.0f, delay = 1.0f, pendingDelay = 1.0f; // samples
    float crossfadePos = 1.0f;                                 // 1: no crossfade running
    float crossfadeStep = 1.0f;
    bool retunePending = false;

    // Zero-filled storage of `size` samples, emptied. // audio thread (prepare)
    void allocate (int size);
    // Forgets the contents (reads give 0 until written again). // audio thread
    void empty() noexcept { writePosition = filled = 0; }

    // Stores x (0 when not finite). // audio thread
    void write (float x) noexcept;
    // Read at d samples (delay 1 is the newest), limited to N - 4 and raised to 2 (four-point,
    // Catmull-Rom) or 1 (linear); unwritten taps read 0. // audio thread
    float read (float d, bool fourPoint) const noexcept;
    // New delay; immediate jumps, otherwise a crossfade over 0.1 fs samples (ignored within 0.001
    // samples of the delay in force, queued while one runs). A non-finite delay is
    // ignored. // audio thread
    void setDelay (float d, double sampleRate, bool immediate) noexcept;
    // Four-point read at the delay in force + offset, blended with the old delay while a
    // crossfade runs; advances the crossfade. // audio thread
    float readCrossfaded (float offset) noexcept;
    // Ends any crossfade at the delay in force and empties the line. // audio thread
    void restart() noexcept;
};

// Delay of a Schroeder allpass of gain g capped so that its own loop decays by 60 dB within a
// quarter of the decay time T (s) at rate fs; n unchanged when T <= 0 or |g| < 1e-4. // any thread
float limitAllpassDelay (float nominal, float gain, float decaySeconds, double sampleRate) noexcept;

// A Schroeder allpass on an FdnVoiceLine whose delay follows `nominalDelay`, capped by the
// decay time and crossfaded to each new cap.
struct LimitedAllpass
{
    float parameterCache[4] = { -1.0f, -1.0f, -1.0f, -1.0f }; // gain, decay, rate, nominal delay
    float nominalDelay = 1.0f, effectiveDelay = 1.0f, lastDelay = 1.0f;
    bool freshStart = true; // the next delay change applies at once
    FdnVoiceLine line;

    // Recomputes the cap when an input moved and moves the line to it. // audio thread
    void updateDelay (float gain, float decaySeconds, double sampleRate) noexcept;
    // One sample through the allpass. // audio thread
    float process (float x, float gain, float decaySeconds, double sampleRate) noexcept;
    // Sets the line at once to the nominal delay. // audio thread
    void jumpToNominal (double sampleRate) noexcept;
};

// An outer capped allpass loop with an inner allpass of gain -0.57 x the outer gain inside it.
struct NestedAllpassUnit
{
    LimitedAllpass outer;
    LimitedAllpass inner;

    // One sample through the unit with outer gain g. // audio thread
    float process (float u, float gain, float decaySeconds, double sampleRate) noexcept;
};

// Three-band gain of one feedback line, split by two one-pole low-passes.
struct LineBandFilter
{
    float lowState = 0.0f, highLowpassState = 0.0f;
    float lowCoef = 0.0f, highCoef = 0.0f;
    float midGain = 0.0f, lowGain = 0.0f, highGain = 0.0f;

    // One sample; a state that would not be finite is kept at 0. // audio thread
    float process (float h) noexcept;
};

// A unit vector rotated by a fixed angle per sample: the modulation of one line.
struct LinePhasor
{
    float x = 0.0f, y = 1.0f;
    float sinStep = 0.0f, cosStep = 1.0f;
    float frequencyCache = -1.0f;
    std::int32_t renormCount = 0;

    // Back to the reset position of line `index`. // audio thread
    void restart (int index) noexcept;
    // One step at `frequencyHz`; gives x. A vector that is no longer finite restarts at the
    // position of line `index`. // audio thread
    float next (float frequencyHz, double sampleRate, int index) noexcept;
};

class FdnDelayVoice
{
public:
    static constexpr int kLineCount = 8;
    static constexpr int kTapCount = 12;

    explicit FdnDelayVoice (int voiceMode) noexcept;

    // Sizes the voice's rings for the sample rate (a rate that is not a positive finite number
    // counts as 44.1 kHz). // audio thread (prepare)
    void prepare (double newSampleRate);

    // Applies a time (size) factor to every length; with `immediate` false the lines crossfade
    // and the allpasses follow on the next samples. A factor that is not finite changes
    // nothing. // audio thread
    void setTime (float timeFactor, bool immediate) noexcept;

    // Silences the voice without freeing memory. // audio thread
    void reset() noexcept;

    // Recomputes the band coefficients when the decay settings or the line lengths moved (called
    // by process). // audio thread
    void updateDecay (const ReverbFamilyParams& p) noexcept;

    // One stereo sample in, the early and late pairs out. // audio thread
    ReverbOutputFrame process (float inL, float inR, const ReverbFamilyParams& p) noexcept;

    // Bytes of the rings; 0 before prepare. // any thread
    std::size_t getMemoryBytes() const noexcept;

    std::uint8_t mode = 0;
    bool decayValid = false;
    double sampleRate = 48000.0;
    float lastTime = -1.0f;
    // The extended-model row that shapes the voice (not owned; the family engine sets it).
    const ExtendedModelRow* modelRow = &extendedModelRows[0];
    float decayCache[6] = {};

    FdnVoiceLine lines[kLineCount];
    FdnVoiceLine inputLines[2]; // dry input for the early taps; the delay members are unused
    LimitedAllpass diffusers[2];
    NestedAllpassUnit units[2][2]; // [channel][unit], mode 1 only
    LineBandFilter bandFilters[kLineCount];
    LinePhasor phasors[kLineCount];
    float tapDelays[kTapCount] = {};
    float tapGains[kTapCount] = {};
    float tapPans[kTapCount] = {};

private:
    // The taps' right read delays and both rings' reads at the present tap delays.
    float tapDelaysR[kTapCount] = {};
    FixedLinearTaps<kTapCount> tapReads[2];

    void updateTapReads() noexcept;
    int activeLines() const noexcept { return mode == 0 ? kLineCount : 2; }
    float rowValue (int index) const noexcept { return modelRow->values[index]; }
    float msToSamples (float ms) const noexcept;
};
