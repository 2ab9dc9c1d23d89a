#pragma once

// Sample-by-sample delay building blocks that the reverb voices embed by value: a circular line
// with fractional reads and a Schroeder allpass on it, a tap and a line whose delay changes by
// crossfading two read positions, allpass-interpolated reads, two allpasses that change their
// delay by switching between two lines, and the four-point reads and writes of several lines side
// by side. A delay of d samples reads the sample written d samples before the next write (delay 1
// is the newest). Nothing here allocates except CrossfadeDelayLine::prepare and the owners' sizing
// of `storage`; every output is finite.

#include "dsp/simd/EightLanes.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/LineReadLanes.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Smallest change of a delay (in samples) that a crossfading primitive acts on: 2 samples or
// 0.25 % of the longer delay. // any thread
inline float retuneThresholdSamples (float delayA, float delayB) noexcept
{
    const float longer = delayA > delayB ? delayA : delayB;
    const float relative = 0.0025f * longer;
    return relative > 2.0f ? relative : 2.0f;
}

// True when the two delays differ by more than the retune threshold. // any thread
inline bool differsBeyondRetuneThreshold (float delayA, float delayB) noexcept
{
    return std::fabs (delayA - delayB) > retuneThresholdSamples (delayA, delayB);
}

struct CircularDelayLine
{
    std::vector<float> storage;     // line size N = storage.size(); sized by the owner
    std::int32_t writePosition = 0; // index of the next write
    std::int32_t filled = 0;        // samples written since the line was emptied, at most N

    std::int32_t size() const noexcept { return static_cast<std::int32_t> (storage.size()); }

    // Forgets the contents: reads return 0 until written again (the samples are not cleared).
    void empty() noexcept { writePosition = filled = 0; } // audio thread

    // Stores x (0 when not finite). // audio thread
    inline void write (float x) noexcept;

    // Linear read at `delay` samples, limited to 1..N-3; 0 until ceil(delay) samples have been
    // written. // audio thread
    inline float read (float delay) const noexcept;

    // Schroeder allpass on this line with the gain limited to +-0.82; a gain within 1e-6 of 0
    // passes x through and leaves the line untouched. // audio thread
    float processAllpass (float x, float delay, float gain) noexcept;

    // The four samples around a four-point read at `whole` samples back, oldest first: the
    // samples whole + 2, whole + 1, whole and whole - 1 back, each 0 when its distance is below 1
    // or not yet written. Points into the line where they lie there in a row, else into
    // `scratch`, which it fills. // audio thread
    inline const float* fourBack (std::int32_t whole, float (&scratch)[4]) const noexcept;

private:
    float sampleBack (std::int32_t back) const noexcept;
};

// Linear read of `line` at `delay` samples (limited to 1..N-3, a non-finite delay read as 1) in
// which only the taps not yet written read 0: unlike CircularDelayLine::read, a line still
// filling already gives its newest samples. The read of CrossfadeDelayLine::readLinear, for
// owners that keep a bare CircularDelayLine. // audio thread
float readLinearPartial (const CircularDelayLine& line, float delay) noexcept;

// Four-point Catmull-Rom interpolation at t (0..1) between f and g, with e before f and h after
// g. // any thread
inline float catmullRom (float e, float f, float g, float h, float t) noexcept
{
    return f +
           t * (0.5f * (g - e) + t * ((e - 2.5f * f + 2.0f * g - 0.5f * h) + t * (1.5f * (f - g) + 0.5f * (h - e))));
}

inline const float* CircularDelayLine::fourBack (std::int32_t whole, float (&scratch)[4]) const noexcept
{
    if (whole >= 2 && whole + 2 <= filled)
    {
        // All four written; the oldest lies at most N samples back, so one wrap is enough.
        const std::int32_t n = size();
        std::int32_t oldest = writePosition - (whole + 2);
        if (oldest < 0)
            oldest += n;
        if (oldest <= n - 4)
            return storage.data() + oldest;
    }
    if (whole - 1 > filled) // not even the newest of the four written yet
    {
        scratch[0] = scratch[1] = scratch[2] = scratch[3] = 0.0f;
        return scratch;
    }
    for (int k = 0; k < 4; ++k)
        scratch[k] = sampleBack (whole + 2 - k);
    return scratch;
}

inline void CircularDelayLine::write (float x) noexcept
{
    const std::int32_t n = size();
    if (n == 0)
        return;
    storage[static_cast<std::size_t> (writePosition)] = std::isfinite (x) ? x : 0.0f;
    if (++writePosition >= n)
        writePosition = 0;
    if (filled < n)
        ++filled;
}

inline float CircularDelayLine::read (float delay) const noexcept
{
    const std::int32_t n = size();
    if (n < 4) // too short to hold the shortest delay inside its limits
        return 0.0f;

    double d = std::isfinite (delay) ? static_cast<double> (delay) : 1.0;
    const double maxDelay = static_cast<double> (n - 3);
    d = d > maxDelay ? maxDelay : (d < 1.0 ? 1.0 : d);
    if (static_cast<double> (filled) < std::ceil (d))
        return 0.0f;

    double p = static_cast<double> (writePosition) - d;
    if (p < 0.0)
        p += static_cast<double> (n);
    auto i = static_cast<std::int32_t> (p);
    if (i >= n) // rounding at the very end of the ring
        i = n - 1;
    const std::int32_t j = i + 1 < n ? i + 1 : 0;
    const float a = storage[static_cast<std::size_t> (i)];
    const float b = storage[static_cast<std::size_t> (j)];
    const float y = a + (b - a) * static_cast<float> (p - static_cast<double> (i));
    return std::isfinite (y) ? y : 0.0f;
}

// Regroups the four-sample neighbourhoods of N reads (each oldest first, as fourBack gives them;
// `oldestFirst(k)` points at read k's) by position: taps[0][k] is the newest sample of read k (e
// of catmullRom), taps[3][k] the oldest (h). // audio thread
template <std::size_t N, typename OldestFirst>
inline void regroupFourTaps (OldestFirst&& oldestFirst, float (&taps)[4][N]) noexcept
{
    std::size_t k = 0;
#if VYR_FLOAT4_SSE2
    for (; k + 4 <= N; k += 4)
    {
        Float4 h = Float4::loadUnaligned (oldestFirst (k));
        Float4 g = Float4::loadUnaligned (oldestFirst (k + 1));
        Float4 f = Float4::loadUnaligned (oldestFirst (k + 2));
        Float4 e = Float4::loadUnaligned (oldestFirst (k + 3));
        transpose4 (h, g, f, e);
        h.storeUnaligned (&taps[3][k]);
        g.storeUnaligned (&taps[2][k]);
        f.storeUnaligned (&taps[1][k]);
        e.storeUnaligned (&taps[0][k]);
    }
#endif
    for (; k < N; ++k)
        for (std::size_t i = 0; i < 4; ++i)
            taps[i][k] = oldestFirst (k)[3 - i];
}

#if VYR_HAS_FLOAT8
// regroupFourTaps of eight reads in AVX2 registers: reads k and k + 4 share a vector, whose two
// halves are transposed as regroupFourTaps transposes its groups of four. Only from AVX2 code
// (see Float8.h). // audio thread
template <typename OldestFirst>
VYR_AVX2 inline void regroupEightFourTaps (OldestFirst&& oldestFirst, float (&taps)[4][8]) noexcept
{
    // samples[j] holds sample j (oldest first) of every read.
    Float8 samples[4];
    loadFourSamplesOfEight (oldestFirst, samples);
    samples[0].store (taps[3]);
    samples[1].store (taps[2]);
    samples[2].store (taps[1]);
    samples[3].store (taps[0]);
}
#endif

// regroupFourTaps, with Wide (only from AVX2 code) eight reads in AVX2 registers. // audio thread
template <bool Wide, std::size_t N, typename OldestFirst>
inline void regroupFourTapsIn (OldestFirst&& oldestFirst, float (&taps)[4][N]) noexcept
{
#if VYR_HAS_FLOAT8
    if constexpr (Wide && N == 8)
    {
        regroupEightFourTaps (oldestFirst, taps);
        return;
    }
#endif
    regroupFourTaps<N> (oldestFirst, taps);
}

// Where the write positions and fill counts of lines that CircularLineLanes works on live.
enum class LanePositions
{
    // Written back to each line after every write: the lines' own operations see them as always,
    // and the owner may change a line and take it again afterwards.
    copiedToLines,
    // Kept in the lanes alone until giveBack: the owner gives them back before anything else
    // reads or changes the lines, which saves the copy on every write.
    keptInLanes,
};

// N circular lines worked on side by side: their read and write positions and fill counts kept
// in arrays, and with LanePositions::copiedToLines written back to each line after every write.
// Taken over by `take`; the owner takes the lines again whenever something else may have changed
// them. Reads and writes give exactly what the lines' own fourBack and write give. // audio thread
template <std::size_t N, LanePositions Positions = LanePositions::copiedToLines> struct CircularLineLanes
{
    CircularDelayLine* lines[N] = {};
    float* data[N] = {};
    std::int32_t sizes[N] = {};
    std::int32_t writeAt[N] = {};
    std::int32_t filled[N] = {};
    bool someFilling = true; // false once every line is full

    // Lane k works on `line` from now on (its storage must not be resized meanwhile).
    void take (std::size_t k, CircularDelayLine& line) noexcept
    {
        lines[k] = &line;
        data[k] = line.storage.data();
        sizes[k] = line.size();
        writeAt[k] = line.writePosition;
        filled[k] = line.filled;
        someFilling = true;
    }

    // The four-point neighbourhood of lane k's read whose oldest sample lies oldestBack[k]
    // (4 up to the line's size) samples back, as regroupFourTaps gives them (in AVX2 registers
    // with Wide, only from AVX2 code).
    template <bool Wide = false>
    void readFourBack (const std::int32_t (&oldestBack)[N], float (&taps)[4][N]) const noexcept
    {
        std::int32_t oldest[N];
        // Negative when a lane is not yet written that far back, or wraps around the end: the
        // margins of all lanes ORed, so that any negative margin leaves its sign bit.
        std::int32_t margins = 0;
        if (someFilling)
            for (std::size_t k = 0; k < N; ++k)
            {
                const std::int32_t o = writeAt[k] - oldestBack[k];
                oldest[k] = o + (o < 0 ? sizes[k] : 0);
                margins |= (sizes[k] - 4 - oldest[k]) | (filled[k] - oldestBack[k]);
            }
        else // every line full, so written as far back as its size: only the wrap is left to check
            for (std::size_t k = 0; k < N; ++k)
            {
                const std::int32_t o = writeAt[k] - oldestBack[k];
                oldest[k] = o + (o < 0 ? sizes[k] : 0);
                margins |= sizes[k] - 4 - oldest[k];
            }
        if (margins >= 0)
        {
            regroupFourTapsIn<Wide, N> ([&] (std::size_t k) -> const float* { return data[k] + oldest[k]; }, taps);
            return;
        }
        const float* oldestFirst[N];
        float scratch[N][4];
        for (std::size_t k = 0; k < N; ++k)
        {
            if (oldest[k] <= sizes[k] - 4 && oldestBack[k] <= filled[k])
            {
                oldestFirst[k] = data[k] + oldest[k];
                continue;
            }
            if constexpr (Positions == LanePositions::keptInLanes) // the line's own read needs them
            {
                lines[k]->writePosition = writeAt[k];
                lines[k]->filled = filled[k];
            }
            oldestFirst[k] = lines[k]->fourBack (oldestBack[k] - 2, scratch[k]);
        }
        regroupFourTapsIn<Wide, N> ([&] (std::size_t k) { return oldestFirst[k]; }, taps);
    }

    // CircularDelayLine::write (values[k]) on every lane.
    void write (const float (&values)[N]) noexcept
    {
        float finite[N]; // worked out side by side before the stores, which go to N lines
        for (std::size_t k = 0; k < N; ++k)
            finite[k] = std::fabs (values[k]) <= FLT_MAX ? values[k] : 0.0f;
        for (std::size_t k = 0; k < N; ++k)
            data[k][writeAt[k]] = finite[k];
        for (std::size_t k = 0; k < N; ++k)
            writeAt[k] = writeAt[k] + 1 < sizes[k] ? writeAt[k] + 1 : 0;
        if constexpr (Positions == LanePositions::copiedToLines)
            for (std::size_t k = 0; k < N; ++k)
                lines[k]->writePosition = writeAt[k];
        if (!someFilling)
            return;
        int filling = 0;
        for (std::size_t k = 0; k < N; ++k)
        {
            filled[k] = filled[k] < sizes[k] ? filled[k] + 1 : filled[k];
            filling += filled[k] < sizes[k] ? 1 : 0;
        }
        if constexpr (Positions == LanePositions::copiedToLines)
            for (std::size_t k = 0; k < N; ++k)
                lines[k]->filled = filled[k];
        someFilling = filling != 0;
    }

    // Writes every lane's position and fill count back to its line: with
    // LanePositions::keptInLanes, what the lines need before they run or change on their own.
    void giveBack() const noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            lines[k]->writePosition = writeAt[k];
            lines[k]->filled = filled[k];
        }
    }
};

// An allpass that changes its delay by running a second line at the new delay, holding until that
// line has filled and then crossfading to it over 120 ms.
struct CrossfadingAllpassPair
{
    CircularDelayLine lineA, lineB;
    float currentDelay = 1.0f, nextDelay = 1.0f, requestedDelay = 1.0f; // samples
    float crossfadePos = 1.0f, crossfadeStep = 1.0f;
    std::int32_t holdCountdown = 0;
    bool firstActive = true;      // lineA is the line heard
    std::int32_t retuneState = 0; // 0 steady, 1 filling the other line, 2 crossfading
    bool retunePending = false;

    // Sets the delay at once (at least 1 sample), empties both lines and cancels any switch. // audio thread
    void reset (float delay) noexcept;

    // One sample through the allpass (gain limited to +-0.82). // audio thread
    float process (float x, float gain, double sampleRate) noexcept;

    // Moves to a new delay: ignored within the retune threshold, queued while a switch runs. // audio thread
    void retune (float newDelay, double sampleRate) noexcept;

private:
    void startSwitch (float delay, double sampleRate) noexcept;
};

// A read position on a line owned by someone else whose delay changes by a 120 ms smoothstep
// crossfade of the old and the new position. `crossfading` says whether a crossfade runs.
struct CrossfadeTap
{
    float currentDelay = 1.0f, nextDelay = 1.0f, requestedDelay = 1.0f; // samples
    float crossfadePos = 1.0f;                                          // 1 = done
    float crossfadeStep = 1.0f;
    bool crossfading = false;
    bool retunePending = false;

    // Starts a crossfade from `previousDelay` to `newDelay`, or queues the new delay while one
    // runs; changes within the retune threshold are ignored. // audio thread
    void setDelay (float previousDelay, float newDelay, double sampleRate) noexcept;

    // Reads `line` at `delay` + offset, or, during a crossfade, the blend of the old and the new
    // position (+ offset), and advances the crossfade. // audio thread
    float read (const CircularDelayLine& line, float delay, float offset) noexcept;

    // One step of the crossfade; at its end a queued delay starts the next one. // audio thread
    void advance() noexcept;
};

// A delay line whose delay glides by a 100 ms smoothstep crossfade between the old and the new
// read position; a change during a crossfade is queued (the newest wins).
struct CrossfadeDelayLine
{
    CircularDelayLine line;
    double interpStates[2] = { 0.0, 0.0 }; // allpass-interpolation states of the old and the new read
    float fromDelay = 1.0f, delay = 1.0f, requestedDelay = 1.0f; // samples
    float crossfadePos = 1.0f, crossfadeStep = 1.0f;
    bool crossfading = false;
    bool retunePending = false;
    double sampleRate = 44100.0;

    // Samples the storage holds beyond the capacity a caller asks for.
    static constexpr int kPaddingSamples = 8;

    // Sizes the line for delays up to `capacitySamples` and clears everything. // audio thread (prepare)
    void prepare (int capacitySamples);

    // The same for a storage of `storageSamples` in all (its padding included, at least 16), for
    // owners that size their lines by the memory they take. // audio thread (prepare)
    void prepareStorage (int storageSamples);

    // New delay in samples (at least 1). Immediate: jumps and empties the line; otherwise a
    // crossfade, ignored within the retune threshold and queued while one runs. // audio thread
    void setDelay (float newDelay, double sampleRateHz, bool immediate) noexcept;

    // Linear read, limited to 1..N-3; unwritten taps read 0. // audio thread
    float readLinear (float delaySamples) const noexcept;

    // Four-point Catmull-Rom read, limited to 2..N-4; unwritten taps read 0. // audio thread
    float readCubic (float delaySamples) const noexcept;

    // Reads at the current delay + offset (four-point when `cubic`), crossfading old and new
    // positions while a change runs, and advances the crossfade. // audio thread
    float read (float offset, bool cubic) noexcept;

    // Schroeder allpass with a four-point read, gain limited to +-0.84. // audio thread
    float processAllpass (float x, float delaySamples, float gain) noexcept;

protected:
    void startCrossfade (float target) noexcept;
    void endCrossfade() noexcept;
    void startPendingRetune() noexcept;
};

// A CrossfadeDelayLine read through allpass interpolation: interpStates[0] serves the current
// read, interpStates[1] the new read during a crossfade.
struct AllpassCrossfadeDelayLine : CrossfadeDelayLine
{
    // Reads at the current delay + offset and advances the crossfade. // audio thread
    float read (float offset) noexcept;
};

// An allpass whose delay follows `nominalDelay`, shortened so that its own loop decays by 60 dB in
// a quarter of the decay time and limited to `delayLimit`; it changes delay by filling a second
// line and crossfading to it over 110 ms.
struct RetunableAllpass
{
    float parameterCache[4] = { -1.0f, -1.0f, -1.0f, -1.0f }; // gain, sample rate, decay, nominalDelay
    float effectiveDelay = 1.0f;
    float delayLimit = 1.0f; // set by the owner: the largest delay its lines hold
    CircularDelayLine lineA, lineB;
    float nominalDelay = 1.0f; // set by the owner
    float lastDelay = -1.0f;
    float currentDelay = 1.0f, nextDelay = 1.0f, requestedDelay = 1.0f;
    float crossfadePos = 1.0f, crossfadeStep = 1.0f;
    std::int32_t holdCountdown = 0;
    bool firstActive = true;
    bool retunePending = false;
    bool freshStart = true;       // set by the owner: the next process jumps to the delay it computes
    std::int32_t retuneState = 0; // 0 steady, 1 filling the other line, 2 crossfading
    // ln (1 / l) of the last gain magnitude l that limited the delay, kept while only the decay
    // changes.
    double logGainMagnitude = -1.0;
    double logInverseGain = 0.0;

    // One sample through the allpass (gain limited to +-0.84). // audio thread
    float process (float x, float gain, double sampleRate, float decaySeconds) noexcept;

    // Starts filling the inactive line at `newDelay`, then crossfades to it. // audio thread
    void beginRetune (float newDelay, double sampleRate) noexcept;
};

// Allpass-interpolated read of `line` at `delay` (at least 1) with the caller's state
// word. // audio thread
float readAllpassInterpolated (double& state, const CircularDelayLine& line, float delay) noexcept;

// The same on a CrossfadeDelayLine, through its linear read. // audio thread
float readAllpassInterpolatedState (double& state, const CrossfadeDelayLine& line, float delay) noexcept;
