#include "dsp/reverb/fdn/FdnReverb.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
constexpr double kMinimumSampleRateHz = 1000.0;
constexpr float kFlushBelow = 1e-30f;

constexpr float kMaxDecaySeconds = 20.0f;
constexpr float kMinDecaySeconds = 0.1f;
constexpr float kMaxInputGain = 4.0f;
constexpr double kRightPredelayOffsetSeconds = 0.00065; // the right channel arrives 0.65 ms later
constexpr double kRetuneSeconds = 0.03;
constexpr double kModeBlendHoldSeconds = 0.36; // lets the fourth row fill before it is heard
constexpr float kMaxLineGain = 0.995f;
constexpr float kModeOneLevelKey = 1000.0f;
// Longest run that goes side by side, the reverb's run length; sizes the scratch rows.
constexpr int kLongestRun = 16;
// Extra samples on every ring beyond the longest delay a setting can reach.
constexpr int kLineMarginSamples = 8;

// Times in ms at size scale 1; every length is scaled by 0.95 size + 0.65 (0.65..1.6).
constexpr float kDiffusionMs[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 5.3f, 7.1f, 9.9f, 12.4f, 14.8f, 16.3f, 18.7f, 20.9f },
    { 11.7f, 15.1f, 19.9f, 23.2f, 28.6f, 32.3f, 36.7f, 40.1f },
    { 23.9f, 31.3f, 39.7f, 48.1f, 57.2f, 66.5f, 73.1f, 81.7f },
    { 43.1f, 57.9f, 74.3f, 93.7f, 112.9f, 128.3f, 147.1f, 163.7f },
};
constexpr float kFeedbackLineMs[FdnReverb::kLineCount] = { 101.3f, 113.7f, 127.1f, 139.9f,
                                                           157.3f, 173.1f, 191.7f, 203.9f };

// Routing of the diffusion rows: output j takes sign[j] x line output permutation[j].
constexpr int kPermutations[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 0, 3, 6, 1, 4, 7, 2, 5 },
    { 2, 5, 0, 7, 1, 4, 6, 3 },
    { 4, 1, 7, 2, 6, 3, 5, 0 },
    { 6, 2, 5, 0, 7, 3, 1, 4 },
};
constexpr float kSigns[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 1, -1, 1, 1, -1, 1, -1, -1 },
    { -1, 1, 1, -1, 1, -1, -1, 1 },
    { 1, 1, -1, -1, -1, 1, 1, -1 },
    { -1, -1, 1, -1, 1, 1, -1, 1 },
};

// Input diffusers: fixed times (not scaled by size) and gains, left and right.
struct InputDiffuser
{
    float ms;
    float gain;
};
constexpr InputDiffuser kInputDiffusers[2][FdnReverb::kDiffusersPerChannel] = {
    { { 1.3f, 0.6f }, { 2.9f, -0.6f }, { 4.7f, 0.6f }, { 7.9f, -0.6f } },
    { { 1.7f, -0.6f }, { 2.3f, 0.6f }, { 5.3f, -0.6f }, { 7.1f, 0.6f } },
};

// Output level compensation in dB over decay (at the decay breakpoints), by mode.
constexpr std::array<float, kDecayBreakpointCount> kLevelCompensationDb[2] = {
    { 7.519f, 7.519f, 7.52f,  7.519f,  7.468f,  7.337f,  7.011f,  6.386f,  5.477f,  4.37f,
      3.353f, 2.272f, 1.063f, -0.089f, -1.282f, -2.299f, -3.418f, -4.037f, -4.037f, -4.037f },
    { 7.647f, 7.647f, 7.647f, 7.647f, 7.598f,  7.482f,  7.205f,  6.658f,  5.813f,  4.764f,
      3.794f, 2.702f, 1.445f, 0.229f, -1.042f, -2.133f, -3.331f, -3.989f, -3.989f, -3.989f },
};

// 0 for values that are not finite or too small to matter: a NaN fails both comparisons, an
// infinity the second. Written with comparisons only, so that loops over it vectorise.
inline float flushTiny (float x) noexcept
{
    const float magnitude = std::fabs (x);
    return (magnitude >= kFlushBelow && magnitude <= FLT_MAX) ? x : 0.0f;
}

float sizeScaleOf (float size) noexcept
{
    return 0.95f * size + 0.65f;
}

int roundedSamples (double samples) noexcept
{
    return std::max (0, static_cast<int> (std::lround (samples)));
}

int scaledLineSamples (float size, float lineMs, double sampleRate) noexcept
{
    return roundedSamples (static_cast<double> (sizeScaleOf (size)) * lineMs * 0.001 * sampleRate);
}

int predelayLengthSamples (float ms, double sampleRate) noexcept
{
    return roundedSamples (static_cast<double> (ms) * 0.001 * sampleRate);
}

int rightOffsetSamples (double sampleRate) noexcept
{
    return roundedSamples (kRightPredelayOffsetSeconds * sampleRate);
}

// The network's arithmetic, written once for one sample (T = float) and for four samples side by
// side (T = Float4, one sample a lane): every lane goes through the same operations in the same
// order as a sample alone, so both give the same numbers.

// A constant as a float or as the same float in every lane.
template <typename T> VYR_ALWAYS_INLINE inline T lane (float x) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return x;
    else
        return T::filled (x);
}

template <typename T> VYR_ALWAYS_INLINE inline T flushLane (T x) noexcept
{
    if constexpr (std::is_same_v<T, float>)
    {
        return flushTiny (x);
    }
    else
    {
        const T magnitude = abs (x);
        const T zero = T::filled (0.0f);
        // A NaN fails both comparisons, an infinity the second.
        return select (magnitude >= T::filled (kFlushBelow), select (magnitude <= T::filled (FLT_MAX), x, zero), zero);
    }
}

template <typename T> VYR_ALWAYS_INLINE inline T absLane (T x) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return std::abs (x);
    else
        return abs (x);
}

// Mid and side of the diffused input spread into the eight lines of the first row.
template <typename T> VYR_ALWAYS_INLINE inline void injectInto (T left, T right, T* injected) noexcept
{
    const T o = (left + right) * lane<T> (0.5f);
    const T m = (left - right) * lane<T> (0.5f);
    injected[0] = lane<T> (0.42f) * (m + o);
    injected[1] = lane<T> (0.39f) * (o - m);
    injected[2] = lane<T> (0.31f) * (m - o);
    injected[3] = lane<T> (0.35f) * (o - m);
    injected[4] = lane<T> (-0.28f) * (o + m);
    injected[5] = lane<T> (0.33f) * (m + o);
    injected[6] = lane<T> (0.26f) * (o - m);
    injected[7] = lane<T> (0.37f) * (m - o);
}

// A diffusion row's routing: output j takes sign[j] x line output permutation[j], then the
// Hadamard mix.
template <typename T> VYR_ALWAYS_INLINE inline void permuteAndMix (int row, const T* delayed, T* mixed) noexcept
{
    for (int j = 0; j < FdnReverb::kLineCount; ++j)
        mixed[j] = lane<T> (kSigns[row][j]) * delayed[kPermutations[row][j]];
    hadamard8Butterflies (mixed, lane<T> (kHadamard8Scale));
}

// The early taps taken from the outputs of rows 1 (u) and 2 (w).
template <typename T>
VYR_ALWAYS_INLINE inline void earlyTaps (const T* u, const T* w, T earlyGain, T width, T& earlyL, T& earlyR) noexcept
{
    const T quarter = lane<T> (0.25f);
    const T half = lane<T> (0.5f);
    const T tapY = (w[2] - w[0] + w[3] - w[5] + w[6] + w[7]) * quarter;
    const T tapC = (w[0] - w[1] + w[3] + w[4] - w[6] + w[7]) * quarter;
    const T tapZ = (tapY + tapC) * half;
    const T tapCs = (tapC - tapY) * half * width;
    const T tapP = (u[0] - u[1] + u[3] + u[4] - u[6] + u[7]) * quarter;
    const T tapD = (u[2] - u[0] + u[3] - u[5] + u[6] + u[7]) * quarter;
    const T tapQ = (tapP - tapD) * half * width;
    const T tapD2 = (tapD + tapP) * half;
    earlyL = (tapZ - tapCs) * earlyGain + tapQ + tapD2;
    earlyR = (tapZ + tapCs) * earlyGain + tapD2 - tapQ;
}

// The network's stereo output from the feedback lines' reads r, plus the early taps.
template <typename T>
VYR_ALWAYS_INLINE inline void networkOutput (const T* r, T width, T earlyMix, T earlyL, T earlyR, T& left,
                                             T& right) noexcept
{
    const T quarter = lane<T> (0.25f);
    const T half = lane<T> (0.5f);
    const T cross = lane<T> (0.18f);
    const T o1 = (r[0] + r[2] - r[3] + r[5] - r[6] + r[7]) * quarter + cross * (r[1] - r[4] + r[6] - r[7]);
    const T o2 = (r[1] - r[2] + r[3] + r[4] - r[5] + r[6]) * quarter + cross * (r[3] - r[0] + r[5] - r[7]);
    const T mid = (o1 + o2) * half;
    const T side = (o1 - o2) * half * width;
    left = mid + side + earlyMix * earlyL;
    right = mid - side + earlyMix * earlyR;
}

// What a feedback line takes in: the line's gain on the mixed damped reads plus the network input,
// through a soft limiter.
template <typename T> VYR_ALWAYS_INLINE inline T feedbackInput (T gain, T mixed, T networkInput) noexcept
{
    const T x = gain * (mixed + networkInput);
    return x / (lane<T> (1.0f) + lane<T> (0.25f) * absLane (x));
}

// out[t] = flushTiny (in[t]) for n samples.
void storeFlushed (float* __restrict out, const float* __restrict in, int n) noexcept
{
    for (int t = 0; t < n; ++t)
        out[t] = flushTiny (in[t]);
}

// Zeroes the lanes of a run row past its last sample, so that four-lane steps read only set values.
void clearPad (float* row, int n, int lanes) noexcept
{
    for (int t = n; t < lanes; ++t)
        row[t] = 0.0f;
}

using vyrTimeLanes::loadRow;
using vyrTimeLanes::storeRow;

// Four rows of four lanes become four columns: lane j of row i moves to lane i of row j.
inline void transpose4 (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
#if VYR_FLOAT4_SSE2
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
#else
    Float4* rows[4] = { &a, &b, &c, &d };
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap (rows[i]->v[j], rows[j]->v[i]);
#endif
}

// The damping one-poles of the eight feedback lines over the first `samples` samples of a step:
// the damped rows (a line each, a sample a lane) go across lines, so that one step of the
// one-poles takes all lines of a sample, and back. states holds the one-poles, four lines a
// vector.
inline void dampLines (Float4* damped, Float4* states, Float4 coef, int samples) noexcept
{
    for (int half = 0; half < 2; ++half)
    {
        Float4* const block = damped + 4 * half;
        transpose4 (block[0], block[1], block[2], block[3]);
        Float4 state = states[half];
        for (int s = 0; s < samples; ++s)
        {
            state = flushLane (state + (block[s] - state) * coef);
            block[s] = state;
        }
        states[half] = state;
        transpose4 (block[0], block[1], block[2], block[3]);
    }
}

#if VYR_HAS_FLOAT8

// dampLines with eight samples a step and all eight lines in one vector.
VYR_AVX2 inline void dampLines (Float8* damped, Float8* states, Float8 coef, int samples) noexcept
{
    transpose8 (damped);
    Float8 state = states[0];
    for (int s = 0; s < samples; ++s)
    {
        state = flushLane (state + (damped[s] - state) * coef);
        damped[s] = state;
    }
    states[0] = state;
    transpose8 (damped);
}
#endif

// Where a run of samples on a ring is read from and written to: the ring itself or scratch.
struct RingRun
{
    const float* read;
    float* write;
};

// The writes of a run that go through scratch rows, copied into their rings once the run is done.
struct ScratchWrites
{
    struct Entry
    {
        const float* samples;
        float* ring;
        int size;
        int at;
    };
    static constexpr int kCapacity = (FdnReverb::kDiffusionRowCount + 1) * FdnReverb::kLineCount;
    Entry entries[kCapacity];
    int count = 0;

    // Copies every pending run of n samples into its ring, wrapping at its end.
    void copyToRings (int n) noexcept
    {
        for (int e = 0; e < count; ++e)
        {
            const Entry& entry = entries[e];
            const int first = std::min (n, entry.size - entry.at);
            std::memcpy (entry.ring + entry.at, entry.samples, static_cast<std::size_t> (first) * sizeof (float));
            std::memcpy (entry.ring, entry.samples + first, static_cast<std::size_t> (n - first) * sizeof (float));
        }
        count = 0;
    }
};

// The reads of a run that wraps around the ring's end, copied into scratch and padded; rare, so
// kept out of the run's code.
VYR_COLD const float* wrappedReads (const float* ring, int size, int from, float* scratch,
                                                            int n, int lanes) noexcept
{
    const int first = std::min (n, size - from);
    std::memcpy (scratch, ring + from, static_cast<std::size_t> (first) * sizeof (float));
    std::memcpy (scratch + first, ring, static_cast<std::size_t> (n - first) * sizeof (float));
    clearPad (scratch, n, lanes);
    return scratch;
}

// Writes that go through scratch, left in `pending`; rare, so kept out of the run's code.
VYR_COLD float* scratchWrites (float* ring, int size, int at, float* scratch,
                                                       ScratchWrites& pending) noexcept
{
    pending.entries[pending.count++] = { scratch, ring, size, at };
    return scratch;
}

// Points a run of n samples on a ring at its reads (from `from`) and writes (from `at`): straight
// into the ring where the run does not wrap around its end, else into scratch rows, the reads
// copied in first (padded to `lanes`), the writes left in `pending` for later. Writes go straight
// only for whole vector steps, so that no lane past the run lands in the ring.
RingRun beginRingRun (float* ring, int size, int from, int at, float* readScratch, float* writeScratch, int n,
                      int lanes, ScratchWrites& pending) noexcept
{
    RingRun run{ ring + from, ring + at };
    if (from + lanes > size)
        run.read = wrappedReads (ring, size, from, readScratch, n, lanes);
    if (n != lanes || at + n > size)
        run.write = scratchWrites (ring, size, at, writeScratch, pending);
    return run;
}

// One step of a diffusion row: its delayed samples are read before its input is written (flushed),
// as sample by sample, then the permutation, signs and Hadamard mix.
template <int Row, typename T>
VYR_ALWAYS_INLINE inline void rowStep (const RingRun* runs, int t, const T* input, T* mixed) noexcept
{
    T delayed[FdnReverb::kLineCount];
    for (int i = 0; i < FdnReverb::kLineCount; ++i)
        delayed[i] = loadRow (runs[i].read + t, T{});
    for (int i = 0; i < FdnReverb::kLineCount; ++i)
        storeRow (runs[i].write + t, flushLane (input[i]));
    permuteAndMix (Row, delayed, mixed);
}

// beginRingRun for a plain line read at its delay; advances the write position past the run.
RingRun beginLineRun (FdnLine& line, float* readScratch, float* writeScratch, int n, int lanes,
                      ScratchWrites& pending) noexcept
{
    const auto size = static_cast<int> (line.ring.size());
    const int at = line.writePosition;
    const int from = at - line.delay;
    line.writePosition = at + n < size ? at + n : at + n - size;
    return beginRingRun (line.ring.data(), size, from < 0 ? from + size : from, at, readScratch, writeScratch, n, lanes,
                         pending);
}

// A channel's four input diffusers over a run of n samples into x (padded to `lanes`), a step of
// samples through all four in order. Their input is x, or, WithPredelay, `in` (padded to `lanes`)
// as the predelay takes it, through the predelay line, which must run along time for n samples.
template <typename T, bool WithPredelay>
VYR_ALWAYS_INLINE inline void runDiffusers (FdnLine* predelay, const float* in, float inputGain,
                                            std::array<FdnReverb::Allpass, FdnReverb::kDiffusersPerChannel>& allpasses,
                                            float* x, int n, int lanes) noexcept
{
    // An allpass reads the sample written ring size - 1 samples before, so a run no longer than
    // that reads only what was written before it; each step reads before it writes.
    alignas (16) float readScratch[FdnReverb::kDiffusersPerChannel][kLongestRun];
    alignas (16) float writeScratch[FdnReverb::kDiffusersPerChannel][kLongestRun];
    RingRun runs[FdnReverb::kDiffusersPerChannel];
    T gains[FdnReverb::kDiffusersPerChannel];
    ScratchWrites pending;
    RingRun predelayRun{};
    alignas (16) float predelayReadScratch[kLongestRun];
    alignas (16) float predelayWriteScratch[kLongestRun];
    if constexpr (WithPredelay)
        predelayRun = beginLineRun (*predelay, predelayReadScratch, predelayWriteScratch, n, lanes, pending);
    const T gain = T::filled (inputGain);
    for (std::size_t d = 0; d < static_cast<std::size_t> (FdnReverb::kDiffusersPerChannel); ++d)
    {
        auto& allpass = allpasses[d];
        const auto size = static_cast<int> (allpass.ring.size());
        const int at = allpass.index;
        runs[d] = beginRingRun (allpass.ring.data(), size, at + 1 < size ? at + 1 : 0, at, readScratch[d],
                                writeScratch[d], n, lanes, pending);
        allpass.index = at + n < size ? at + n : at + n - size;
        gains[d] = T::filled (allpass.gain);
    }

    for (int t = 0; t < lanes; t += T::size)
    {
        T step;
        if constexpr (WithPredelay)
        {
            // Input that is not a finite number enters as silence.
            step = loadRow (predelayRun.read + t, T{});
            storeRow (predelayRun.write + t, flushLane (flushLane (loadRow (in + t, T{})) * gain));
        }
        else
        {
            step = loadRow (x + t, T{});
        }
        for (int d = 0; d < FdnReverb::kDiffusersPerChannel; ++d)
        {
            const T y = loadRow (runs[d].read + t, T{}) - gains[d] * step;
            storeRow (runs[d].write + t, flushLane (gains[d] * y + step));
            step = y;
        }
        storeRow (x + t, step);
    }

    pending.copyToRings (n);
}

} // namespace

// --- FdnLine ---------------------------------------------------------------------------------

void FdnLine::allocate (int size)
{
    ring.assign (static_cast<std::size_t> (std::max (size, 1)), 0.0f);
    writePosition = 0;
    delay = 1;
    previousDelay = 1;
    crossfadeCountdown = 0;
    crossfadeLength = 1;
}

float FdnLine::read (float input) const noexcept
{
    const auto n = static_cast<std::int32_t> (ring.size());
    if (n == 0)
        return 0.0f;

    auto tap = [&] (std::int32_t d)
    {
        if (d < 1)
            return input;
        std::int32_t index = writePosition - d;
        if (index < 0)
            index += n;
        return ring[static_cast<std::size_t> (index)];
    };

    const float current = tap (delay);
    if (crossfadeCountdown <= 0)
        return current;
    const float old = tap (previousDelay);
    const float w = smoothstep (1.0f - static_cast<float> (crossfadeCountdown) / static_cast<float> (crossfadeLength));
    return old + (current - old) * w;
}

void FdnLine::write (float x) noexcept
{
    if (ring.empty())
        return;
    ring[static_cast<std::size_t> (writePosition)] = flushTiny (x);
    if (++writePosition >= static_cast<std::int32_t> (ring.size()))
        writePosition = 0;
    if (crossfadeCountdown > 0)
        --crossfadeCountdown;
}

float FdnLine::process (float x) noexcept
{
    const float y = read (x);
    write (x);
    return y;
}

float FdnLine::processPlain (float x) noexcept
{
    const auto n = static_cast<std::int32_t> (ring.size());
    const std::int32_t at = writePosition;
    const std::int32_t from = at - delay;
    const float y = ring[static_cast<std::size_t> (from < 0 ? from + n : from)];
    ring[static_cast<std::size_t> (at)] = flushTiny (x);
    writePosition = at + 1 < n ? at + 1 : 0;
    return y;
}

void FdnLine::readRun (float* out, int n) const noexcept
{
    const auto size = static_cast<int> (ring.size());
    int from = writePosition - delay;
    if (from < 0)
        from += size;
    const int first = std::min (n, size - from);
    std::memcpy (out, ring.data() + from, static_cast<std::size_t> (first) * sizeof (float));
    std::memcpy (out + first, ring.data(), static_cast<std::size_t> (n - first) * sizeof (float));
}

void FdnLine::writeRun (const float* in, int n) noexcept
{
    const auto size = static_cast<int> (ring.size());
    const int first = std::min (n, size - writePosition);
    storeFlushed (ring.data() + writePosition, in, first);
    storeFlushed (ring.data(), in + first, n - first);
    writePosition += n;
    if (writePosition >= size)
        writePosition -= size;
}

void FdnLine::processRun (const float* in, float* out, int n) noexcept
{
    if (runsAlongTime (n))
    {
        readRun (out, n);
        writeRun (in, n);
    }
    else
    {
        for (int t = 0; t < n; ++t)
            out[t] = process (in[t]);
    }
}

void FdnLine::setDelay (int samples, int length) noexcept
{
    crossfadeCountdown = 0;
    const int newDelay = ring.empty() ? 1 : std::clamp (samples, 0, static_cast<int> (ring.size()) - 1);
    if (newDelay == delay)
        return;
    previousDelay = delay;
    delay = newDelay;
    crossfadeCountdown = std::max (length, 1);
    crossfadeLength = std::max (length, 1);
}

void FdnLine::setDelayNow (int samples) noexcept
{
    crossfadeCountdown = 0;
    delay = ring.empty() ? 1 : std::clamp (samples, 0, static_cast<int> (ring.size()) - 1);
    previousDelay = delay;
}

void FdnLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    crossfadeCountdown = 0;
}

// --- FdnReverb -------------------------------------------------------------------------------

void FdnReverb::prepare (double newSampleRate, float largestSize, float longestPredelayMs, VectorWidth lanes)
{
    vectorWidth = lanes;
    sampleRate = std::max (std::isfinite (newSampleRate) ? newSampleRate : 0.0, kMinimumSampleRateHz);

    // Each line holds the longest delay a setting up to the given size and predelay reaches (at
    // most size 1 and 250 ms), so such a delay is never limited by its ring.
    const float sizeReached = std::isnan (largestSize) ? kLargestSize : std::clamp (largestSize, 0.0f, kLargestSize);
    const float predelayReachedMs = std::isnan (longestPredelayMs)
                                        ? FdnReverb::kLongestPredelayMs
                                        : std::clamp (longestPredelayMs, 0.0f, FdnReverb::kLongestPredelayMs);
    const int predelayCapacity =
        predelayLengthSamples (predelayReachedMs, sampleRate) + rightOffsetSamples (sampleRate) + kLineMarginSamples;
    for (auto& line : predelayLines)
        line.allocate (predelayCapacity);
    for (int r = 0; r < kDiffusionRowCount; ++r)
        for (int i = 0; i < kLineCount; ++i)
            diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].allocate (
                scaledLineSamples (sizeReached, kDiffusionMs[r][i], sampleRate) + kLineMarginSamples);
    for (int k = 0; k < kLineCount; ++k)
        feedbackLines[static_cast<std::size_t> (k)].allocate (
            scaledLineSamples (sizeReached, kFeedbackLineMs[k], sampleRate) + kLineMarginSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int d = 0; d < kDiffusersPerChannel; ++d)
        {
            const auto& setting = kInputDiffusers[channel][d];
            auto& allpass = diffusers[static_cast<std::size_t> (channel)][static_cast<std::size_t> (d)];
            const int length = std::max (
                2, static_cast<int> (std::lround (static_cast<double> (setting.ms) * 0.001 * sampleRate)) + 1);
            allpass.ring.assign (static_cast<std::size_t> (length), 0.0f);
            allpass.gain = setting.gain;
            allpass.index = 0;
        }

    fdnModeCache = -1;
    fdnSizeCache = -1.0f;
    fdnPredelayCache = -1.0f;
    fdnInputGainCache = -1.0f;
    fdnDecayCache = -1.0f;
    fdnDampingCache = -1.0f;

    updateDelayLengths();
    updateDiffusionLengths();
    updateFeedbackGains();
    updateDampingCoef();
    reset();
}

void FdnReverb::reset() noexcept
{
    for (auto& line : predelayLines)
        line.clear();
    for (auto& row : diffusionLines)
        for (auto& line : row)
            line.clear();
    for (auto& line : feedbackLines)
        line.clear();
    for (auto& channel : diffusers)
        for (auto& allpass : channel)
        {
            std::fill (allpass.ring.begin(), allpass.ring.end(), 0.0f);
            allpass.index = 0;
        }

    outputGainKey = -1.0f;
    dampStates.fill (0.0f);
    if (retuneCountdown > 0)
    {
        inputGain = nextInputGain;
        lineGains = endGains;
    }
    modeBlend = blendTarget;
    retuneCountdown = 0;
    modeBlendHold = 0;
    blendCountdown = 0;
}

void FdnReverb::setMode (int newMode) noexcept
{
    mode = newMode == 1 ? 1 : 0;
    const float blend = mode == 1 ? 1.0f : 0.0f;
    modeBlend = blend;
    blendStart = blend;
    blendTarget = blend;
    modeBlendHold = 0;
    blendCountdown = 0;
    retuneCountdown = 0;
}

void FdnReverb::setDecay (float seconds) noexcept
{
    if (std::isnan (seconds))
        return;
    decaySeconds = std::max (std::min (seconds, kMaxDecaySeconds), kMinDecaySeconds);
    updateFeedbackGains();
}

void FdnReverb::setSize (float newSize) noexcept
{
    if (std::isnan (newSize))
        return;
    size = std::clamp (newSize, 0.0f, 1.0f);
    updateDiffusionLengths();
    updateFeedbackGains();
}

void FdnReverb::setDamping (float newDamping) noexcept
{
    if (std::isnan (newDamping))
        return;
    damping = std::clamp (newDamping, 0.0f, 1.0f);
    if (sampleRate > 0.0)
        updateDampingCoef();
}

void FdnReverb::setPredelay (float ms) noexcept
{
    if (std::isnan (ms))
        return;
    predelayMs = std::clamp (ms, 0.0f, FdnReverb::kLongestPredelayMs);
    updateDelayLengths();
}

void FdnReverb::setInputGain (float gain) noexcept
{
    if (std::isnan (gain))
        return;
    inputGain = std::clamp (gain, 0.0f, kMaxInputGain);
}

void FdnReverb::configure (int newMode, float newSize, float newPredelayMs, float newInputGain) noexcept
{
    const int length = std::max (1, static_cast<int> (std::lround (kRetuneSeconds * sampleRate)));
    retuneLength = length;
    mode = newMode == 1 ? 1 : 0;
    if (!std::isnan (newSize))
        size = std::clamp (newSize, 0.0f, 1.0f);
    if (!std::isnan (newPredelayMs))
        predelayMs = std::clamp (newPredelayMs, 0.0f, FdnReverb::kLongestPredelayMs);
    previousInputGain = inputGain;
    nextInputGain = std::isnan (newInputGain) ? inputGain : std::clamp (newInputGain, 0.0f, kMaxInputGain);
    retuneCountdown = 0;

    if (sampleRate > 0.0)
    {
        const int left = predelaySamples();
        predelayLines[0].setDelay (left, length);
        predelayLines[1].setDelay (left + predelayOffsetSamples(), length);
        for (int r = 0; r < kDiffusionRowCount; ++r)
            for (int i = 0; i < kLineCount; ++i)
                diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].setDelay (
                    lineSamples (kDiffusionMs[r][i]), length);
        for (int k = 0; k < kLineCount; ++k)
            feedbackLines[static_cast<std::size_t> (k)].setDelay (lineSamples (kFeedbackLineMs[k]), length);
    }

    startGains = lineGains;
    updateFeedbackGains();
    retuneCountdown = length;
    endGains = lineGains;
    lineGains = startGains;

    blendStart = modeBlend;
    blendTarget = mode == 1 ? 1.0f : 0.0f;
    modeBlendHold =
        modeBlend < blendTarget ? std::max (1, static_cast<int> (std::ceil (kModeBlendHoldSeconds * sampleRate))) : 0;
    blendLength = length;
    blendCountdown = length;
}

void FdnReverb::applySettings (int newMode, float newSize, float newPredelayMs, float newInputGain,
                               float newDecaySeconds, float newDamping) noexcept
{
    if (fdnModeCache >= 0 && newMode != fdnModeCache)
    {
        configure (newMode, newSize, newPredelayMs, newInputGain);
        fdnModeCache = newMode;
        fdnSizeCache = newSize;
        fdnPredelayCache = newPredelayMs;
        fdnInputGainCache = newInputGain;
    }
    if (newMode != fdnModeCache)
    {
        setMode (newMode);
        fdnModeCache = newMode;
    }
    if (std::abs (newSize - fdnSizeCache) > 0.001f)
    {
        setSize (newSize);
        fdnSizeCache = newSize;
    }
    if (std::abs (newPredelayMs - fdnPredelayCache) > 0.001f)
    {
        setPredelay (newPredelayMs);
        fdnPredelayCache = newPredelayMs;
    }
    if (std::abs (newInputGain - fdnInputGainCache) > 0.001f)
    {
        setInputGain (newInputGain);
        fdnInputGainCache = newInputGain;
    }
    if (std::abs (newDecaySeconds - fdnDecayCache) > 0.005f)
    {
        setDecay (newDecaySeconds);
        fdnDecayCache = newDecaySeconds;
    }
    if (std::abs (newDamping - fdnDampingCache) > 0.001f)
    {
        setDamping (newDamping);
        fdnDampingCache = newDamping;
    }
}

int FdnReverb::predelaySamples() const noexcept
{
    return predelayLengthSamples (predelayMs, sampleRate);
}

int FdnReverb::predelayOffsetSamples() const noexcept
{
    return rightOffsetSamples (sampleRate);
}

int FdnReverb::lineSamples (float lineMs) const noexcept
{
    return scaledLineSamples (size, lineMs, sampleRate);
}

void FdnReverb::updateDelayLengths() noexcept
{
    const int left = predelaySamples();
    predelayLines[0].setDelayNow (left);
    predelayLines[1].setDelayNow (left + predelayOffsetSamples());
}

void FdnReverb::updateDiffusionLengths() noexcept
{
    for (int r = 0; r < kDiffusionRowCount; ++r)
        for (int i = 0; i < kLineCount; ++i)
            diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].setDelayNow (
                lineSamples (kDiffusionMs[r][i]));
    for (int k = 0; k < kLineCount; ++k)
        feedbackLines[static_cast<std::size_t> (k)].setDelayNow (lineSamples (kFeedbackLineMs[k]));
}

void FdnReverb::updateFeedbackGains() noexcept
{
    if (sampleRate <= 0.0)
        return;
    auto& target = retuneCountdown > 0 ? endGains : lineGains;
    for (int k = 0; k < kLineCount; ++k)
    {
        const double t = lineSamples (kFeedbackLineMs[k]) / sampleRate;
        const double g = std::pow (10.0, -3.0 * t / decaySeconds);
        target[static_cast<std::size_t> (k)] = std::clamp (static_cast<float> (g), 0.0f, kMaxLineGain);
    }
}

void FdnReverb::updateDampingCoef() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const double cutoffHz = 1200.0 + 14800.0 * static_cast<double> (damping) * damping;
    dampCoef = std::clamp (static_cast<float> (1.0 - std::exp (-2.0 * vyrMath::pi<double> * cutoffHz / sampleRate)),
                           0.001f, 1.0f);
}

std::size_t FdnReverb::getMemoryBytes() const noexcept
{
    std::size_t samples = 0;
    for (const auto& line : predelayLines)
        samples += line.ring.size();
    for (const auto& row : diffusionLines)
        for (const auto& line : row)
            samples += line.ring.size();
    for (const auto& line : feedbackLines)
        samples += line.ring.size();
    for (const auto& channel : diffusers)
        for (const auto& allpass : channel)
            samples += allpass.ring.size();
    return samples * sizeof (float);
}

FdnReverb::Row FdnReverb::mixRow (int row, const Row& input) noexcept
{
    auto& lines = diffusionLines[static_cast<std::size_t> (row)];
    Row delayed{};
    // Almost always no line of the row crossfades and none passes its input through: then each
    // line's process is one read at its delay and one write, done here without the general checks.
    bool plain = true;
    for (const auto& line : lines)
        plain = plain && line.isPlain();
    if (plain)
        for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
            delayed[i] = lines[i].processPlain (input[i]);
    else
        for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
            delayed[i] = lines[i].process (input[i]);

    Row mixed{};
    permuteAndMix (row, delayed.data(), mixed.data());
    return mixed;
}

bool FdnReverb::usesFourthRow() const noexcept
{
    return modeBlend > 0.0f || blendTarget > 0.0f;
}

float FdnReverb::earlyTapGain() const noexcept
{
    return std::max (std::min (decaySeconds / 1.2f, 1.0f), 0.2f) * earlyScale;
}

void FdnReverb::updateOutputGain() noexcept
{
    // Level compensation over decay, recomputed only when decay or mode changed.
    const float key = decaySeconds + (mode == 1 ? kModeOneLevelKey : 0.0f);
    if (key != outputGainKey)
    {
        const float db = interpolateDecayLevelDb (kLevelCompensationDb[mode == 1 ? 1 : 0], decaySeconds);
        outputGain = std::pow (10.0f, db / 20.0f);
        outputGainKey = key;
    }
}

void FdnReverb::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0)
    {
        outL = outR = 0.0f;
        return;
    }

    // 1. Retune glide of the input gain and the feedback gains.
    if (retuneCountdown > 0)
    {
        if (retuneCountdown == 1)
        {
            inputGain = nextInputGain;
            lineGains = endGains;
        }
        else
        {
            const float w =
                smoothstep (1.0f - static_cast<float> (retuneCountdown - 1) / static_cast<float> (retuneLength));
            inputGain = previousInputGain + (nextInputGain - previousInputGain) * w;
            for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
                lineGains[k] = startGains[k] + (endGains[k] - startGains[k]) * w;
        }
        --retuneCountdown;
    }

    // 2. Predelay. Input that is not a finite number enters as silence.
    float channel[2] = { predelayLines[0].process (flushTiny (inL) * inputGain),
                         predelayLines[1].process (flushTiny (inR) * inputGain) };

    // 3. Input diffusers, four per channel in order.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float x = channel[c];
        for (auto& allpass : diffusers[c])
        {
            const auto length = static_cast<std::int32_t> (allpass.ring.size());
            const std::int32_t next = allpass.index + 1 >= length ? 0 : allpass.index + 1;
            const float y = allpass.ring[static_cast<std::size_t> (next)] - allpass.gain * x;
            allpass.ring[static_cast<std::size_t> (allpass.index)] = flushTiny (allpass.gain * y + x);
            allpass.index = next;
            x = y;
        }
        channel[c] = x;
    }

    // 4. Injection of mid and side into eight lines.
    Row injected{};
    injectInto (channel[0], channel[1], injected.data());

    // 5.-6. Diffusion rows 0 and 1 give u, row 2 gives w.
    const Row u = mixRow (1, mixRow (0, injected));
    const Row w = mixRow (2, u);

    // 7. Early taps.
    float earlyL = 0.0f, earlyR = 0.0f;
    earlyTaps (u.data(), w.data(), earlyTapGain(), width, earlyL, earlyR);

    // 8. Mode blend towards the fourth diffusion row.
    Row networkInput = u;
    if (usesFourthRow())
    {
        const Row r3 = mixRow (3, w);
        if (modeBlendHold > 0)
            --modeBlendHold;
        else if (blendCountdown > 0)
        {
            if (blendCountdown == 1)
                modeBlend = blendTarget;
            else
                modeBlend = blendStart +
                            (blendTarget - blendStart) * smoothstep (1.0f - static_cast<float> (blendCountdown - 1) /
                                                                                static_cast<float> (blendLength));
            --blendCountdown;
        }
        if (modeBlend >= 1.0f)
            networkInput = r3;
        else
            for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
                networkInput[i] = u[i] + (r3[i] - u[i]) * modeBlend;
    }

    // 9. Feedback network reads, damped.
    Row r{};
    Row f{};
    for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
    {
        r[k] = feedbackLines[k].read();
        dampStates[k] = flushTiny (dampStates[k] + (r[k] - dampStates[k]) * dampCoef);
        f[k] = dampStates[k];
    }

    // 10. Output of the network plus the early taps.
    float left = 0.0f, right = 0.0f;
    networkOutput (r.data(), width, earlyMix, earlyL, earlyR, left, right);

    // 11. Feedback writes through the Hadamard mix and a soft limiter.
    hadamard8 (f.data());
    for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
        feedbackLines[k].write (feedbackInput (lineGains[k], f[k], networkInput[k]));

    // 12. Level compensation over decay.
    updateOutputGain();
    outL = flushTiny (left * outputGain);
    outR = flushTiny (right * outputGain);
}

// --- Runs of samples side by side --------------------------------------------------------------
//
// Once nothing glides, every stage but the damping is either fed forward or fed back through
// lines longer than the run: a diffusion line or an input diffuser whose delay is at least the
// run's length gives the whole run from what was written before it, and so do the feedback
// lines. Such a run goes in steps of four samples in vector lanes (eight where the processor has
// AVX2), each step through every stage, with each sample's operations those of process. Within a
// step every line is read before it is written, as sample by sample, so a write never lands on a
// sample the run has still to read. The damping one-poles go one sample after another, across
// the eight lines.

void FdnReverb::processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    while (n > 0)
    {
        const int count = std::min (n, kRunLength);
        if (!runsAlongTime (count))
            for (int t = 0; t < count; ++t)
                process (inL[t], inR[t], outL[t], outR[t]);
        else if (vectorWidth == VectorWidth::avx2)
            processSettledRunWide (inL, inR, outL, outR, count);
        else
            processSettledRun (inL, inR, outL, outR, count);
        inL += count;
        inR += count;
        outL += count;
        outR += count;
        n -= count;
    }
}

bool FdnReverb::runsAlongTime (int n) const noexcept
{
    if (sampleRate <= 0.0 || retuneCountdown > 0 || modeBlendHold > 0 || blendCountdown > 0)
        return false;
    const int rows = usesFourthRow() ? kDiffusionRowCount : kDiffusionRowCount - 1;
    for (int r = 0; r < rows; ++r)
        for (const auto& line : diffusionLines[static_cast<std::size_t> (r)])
            if (!line.runsAlongTime (n))
                return false;
    for (const auto& line : feedbackLines)
        if (!line.runsAlongTime (n))
            return false;
    for (const auto& channel : diffusers)
        for (const auto& allpass : channel)
            if (static_cast<int> (allpass.ring.size()) - 1 < n)
                return false;
    return true;
}

template <typename T>
VYR_ALWAYS_INLINE inline void FdnReverb::runSettled (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    static_assert (kRunLength == kLongestRun);
    const int lanes = (n + T::size - 1) / T::size * T::size;

    // Predelay, then the input diffusers. Input that is not a finite number enters as silence.
    alignas (16) float channel[2][kRunLength];
    alignas (16) float gained[kRunLength];
    const float* const inputs[2] = { inL, inR };
    for (std::size_t c = 0; c < 2; ++c)
    {
        if (predelayLines[c].runsAlongTime (n))
        {
            // A run that ends inside a step takes its input from a padded copy, so that the step
            // reads nothing past the caller's samples.
            const float* in = inputs[c];
            if (n != lanes)
            {
                std::memcpy (gained, in, static_cast<std::size_t> (n) * sizeof (float));
                clearPad (gained, n, lanes);
                in = gained;
            }
            runDiffusers<T, true> (&predelayLines[c], in, inputGain, diffusers[c], channel[c], n, lanes);
        }
        else
        {
            for (int t = 0; t < n; ++t)
                gained[t] = flushTiny (inputs[c][t]) * inputGain;
            predelayLines[c].processRun (gained, channel[c], n);
            clearPad (channel[c], n, lanes);
            runDiffusers<T, false> (nullptr, nullptr, 0.0f, diffusers[c], channel[c], n, lanes);
        }
    }

    // The diffusion rows (the fourth only while it is heard) and the feedback lines, each read and
    // written straight in its ring where the run does not wrap.
    const bool fourthRow = usesFourthRow();
    const int rows = fourthRow ? kDiffusionRowCount : kDiffusionRowCount - 1;
    constexpr int kRunLines = kDiffusionRowCount + 1; // the rows, then the feedback lines
    alignas (16) float readScratch[kRunLines][kLineCount][kRunLength];
    alignas (16) float writeScratch[kRunLines][kLineCount][kRunLength];
    RingRun runs[kRunLines][kLineCount];
    ScratchWrites pending;
    for (int r = 0; r < kRunLines; ++r)
    {
        if (r >= rows && r < kDiffusionRowCount)
            continue;
        auto& lines = r < kDiffusionRowCount ? diffusionLines[static_cast<std::size_t> (r)] : feedbackLines;
        for (int i = 0; i < kLineCount; ++i)
            runs[r][i] = beginLineRun (lines[static_cast<std::size_t> (i)], readScratch[r][i], writeScratch[r][i], n,
                                       lanes, pending);
    }

    // Four (or eight) samples a step through injection, the rows, the damped feedback reads, the output and
    // the feedback writes; the damping runs one sample after another within the step.
    updateOutputGain();
    const T earlyGain = T::filled (earlyTapGain());
    const T widthLane = T::filled (width);
    const T earlyMixLane = T::filled (earlyMix);
    const T blend = T::filled (modeBlend);
    const bool fourthOnly = modeBlend >= 1.0f;
    const T gainOut = T::filled (outputGain);
    const T coef = T::filled (dampCoef);
    T gains[kLineCount];
    for (int k = 0; k < kLineCount; ++k)
        gains[k] = T::filled (lineGains[static_cast<std::size_t> (k)]);
    constexpr std::size_t kDampVectors = kLineCount / T::size;
    T damp[kDampVectors];
    for (std::size_t h = 0; h < kDampVectors; ++h)
        damp[h] = loadRow (dampStates.data() + h * T::size, T{});
    const bool direct = n == lanes;
    alignas (16) float left[kRunLength];
    alignas (16) float right[kRunLength];
    float* const leftOut = direct ? outL : left;
    float* const rightOut = direct ? outR : right;
    for (int t = 0; t < lanes; t += T::size)
    {
        T injected[kLineCount], mixed[kLineCount], u[kLineCount], w[kLineCount];
        injectInto (loadRow (channel[0] + t, T{}), loadRow (channel[1] + t, T{}), injected);
        rowStep<0> (runs[0], t, injected, mixed);
        rowStep<1> (runs[1], t, mixed, u);
        rowStep<2> (runs[2], t, u, w);
        T networkInput[kLineCount];
        if (fourthRow)
        {
            rowStep<3> (runs[3], t, w, networkInput);
            if (!fourthOnly)
                for (int k = 0; k < kLineCount; ++k)
                    networkInput[k] = u[k] + (networkInput[k] - u[k]) * blend;
        }
        else
        {
            for (int k = 0; k < kLineCount; ++k)
                networkInput[k] = u[k];
        }

        // Feedback reads, then their damping: the reads go across lines for the one-poles, whose
        // state carries from one sample to the next, and back across samples.
        T reads[kLineCount], damped[kLineCount];
        for (int k = 0; k < kLineCount; ++k)
            damped[k] = reads[k] = loadRow (runs[kDiffusionRowCount][k].read + t, T{});
        dampLines (damped, damp, coef, std::min (T::size, n - t));

        T earlyL, earlyR, outLeft, outRight;
        earlyTaps (u, w, earlyGain, widthLane, earlyL, earlyR);
        networkOutput (reads, widthLane, earlyMixLane, earlyL, earlyR, outLeft, outRight);
        storeRow (leftOut + t, flushLane (outLeft * gainOut));
        storeRow (rightOut + t, flushLane (outRight * gainOut));

        hadamard8Butterflies (damped, T::filled (kHadamard8Scale));
        for (int k = 0; k < kLineCount; ++k)
            storeRow (runs[kDiffusionRowCount][k].write + t,
                      flushLane (feedbackInput (gains[k], damped[k], networkInput[k])));
    }
    for (std::size_t h = 0; h < kDampVectors; ++h)
        storeRow (dampStates.data() + h * T::size, damp[h]);

    pending.copyToRings (n);
    if (!direct)
    {
        std::memcpy (outL, left, static_cast<std::size_t> (n) * sizeof (float));
        std::memcpy (outR, right, static_cast<std::size_t> (n) * sizeof (float));
    }
}

// Everything a run calls is inlined into it, so the four-lane steps run without calls.
VYR_FLATTEN void FdnReverb::processSettledRun (const float* inL, const float* inR, float* outL,
                                                             float* outR, int n) noexcept
{
    runSettled<Float4> (inL, inR, outL, outR, n);
}

#if VYR_HAS_FLOAT8
// As processSettledRun, compiled for AVX2 with eight samples a step.
VYR_AVX2_FLATTEN void FdnReverb::processSettledRunWide (const float* inL, const float* inR, float* outL, float* outR,
                                                        int n) noexcept
{
    runSettled<Float8> (inL, inR, outL, outR, n);
}
#else
void FdnReverb::processSettledRunWide (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    processSettledRun (inL, inR, outL, outR, n);
}
#endif
