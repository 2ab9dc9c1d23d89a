#pragma once

// Small guards, curves, filters and oscillators shared by the delay path and the reverbs. All of
// them run per sample on the audio thread, allocate nothing and never hand a NaN or an infinity
// to the next stage.

#include "dsp/primitives/StageMath.h"
#include "dsp/primitives/MathConstants.h"
#include "dsp/simd/CompilerHints.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vyrDsp
{

// x when finite, else 0; written as a comparison so that loops of it vectorise.
inline float finiteOrZero (float x) noexcept
{
    return std::fabs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

// x when finite, else fallback.
inline float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

// One step of the 32-bit xorshift generator (shifts 13, 17, 5): the random source of the drift
// oscillators. State 0 stays 0, so owners seed with a non-zero value.
inline std::uint32_t xorshift32 (std::uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace vyrDsp

// The rate a reverb is prepared for: a rate that is not a positive finite number counts as
// 44.1 kHz, and the rest is held to 8 to 768 kHz, so that no buffer size is undefined or absurd.
// // any thread
double usableSampleRate (double sampleRate) noexcept;

// Sets the stereo width of the pair (0..2; above 1 the level is lowered to keep the loudness); a
// non-finite result becomes 0. // audio thread
void applyStereoWidth (float& left, float& right, float width) noexcept;

// v, or fallback when v is NaN or infinite. // any thread
inline double nanGuard (double value, double fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Cubic soft clip whose effect fades in over drive 0..0.25; drive <= 0 (or NaN) leaves x as it
// is. A non-finite result becomes 0. // audio thread
inline float cubicSoftClip (float x, float drive) noexcept
{
    if (!(drive > 0.0f))
        return vyrDsp::finiteOrZero (x);

    const float k = 2.5f * drive + 1.0f;
    float c = k * x;
    if (c > 1.0f)
        c = 2.0f / 3.0f;
    else if (c < -1.0f)
        c = -2.0f / 3.0f;
    else
        c = c - c * c * c / 3.0f;

    const float blend = std::clamp (4.0f * drive, 0.0f, 1.0f);
    return vyrDsp::finiteOrZero (x + (c / k - x) * blend);
}

// (3 - 2a) a^2 with a = x limited to 0..1; a non-finite x gives 0. Selects only, so that loops
// over it vectorise. // audio thread
inline float smoothstep (float x) noexcept
{
    const float a = x < 0.0f ? 0.0f : (1.0f < x ? 1.0f : x);
    const float y = (3.0f - 2.0f * a) * a * a;
    return std::fabs (x) <= FLT_MAX ? y : 0.0f;
}

// Factor that scales the vector (a, b, c) down to unit length, never up. // audio thread
inline float unitVectorScale (float a, float b, float c) noexcept
{
    const float s = a * a + b * b + c * c;
    return s > 1.0f ? 1.0f / std::sqrt (s) : 1.0f;
}

// One-pole low-pass y = (1 - p) x + p state. A non-finite result returns 0 and clears the state,
// so one bad sample cannot lock the filter. // audio thread
inline float onePole (float& state, float x, float pole) noexcept
{
    const float y = (1.0f - pole) * x + pole * state;
    if (!std::isfinite (y))
    {
        state = 0.0f;
        return 0.0f;
    }
    state = y;
    return y;
}

// Scale of the eight-point Hadamard transform: 1 / sqrt (8).
inline constexpr float kHadamard8Scale = 0.35355338f;

// In-place eight-point Walsh-Hadamard transform in natural order, scaled by 1/sqrt(8) so that it
// is orthonormal, on eight floats or eight lanes of floats: butterflies over spans 1, 2 and 4,
// written out, then the scale. // any thread
template <typename T> VYR_ALWAYS_INLINE inline void hadamard8Butterflies (T* v, T scale) noexcept
{
    const T a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    const T a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
    const T b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const T b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;
    v[0] = (b0 + b4) * scale;
    v[4] = (b0 - b4) * scale;
    v[1] = (b1 + b5) * scale;
    v[5] = (b1 - b5) * scale;
    v[2] = (b2 + b6) * scale;
    v[6] = (b2 - b6) * scale;
    v[3] = (b3 + b7) * scale;
    v[7] = (b3 - b7) * scale;
}

// hadamard8Butterflies on eight floats. // audio thread
inline void hadamard8 (float* v) noexcept
{
    hadamard8Butterflies (v, kHadamard8Scale);
}

// What std::round gives: the nearest whole number, halves away from zero, the sign of zero
// kept; selects only, so that loops over it vectorise. // any thread
inline float roundHalfAway (float v) noexcept
{
    const bool fractional = std::fabs (v) < 8388608.0f; // from 2^23 on every float is whole (NaN: no)
    const float inRange = fractional ? v : 0.0f;        // keeps the conversion to int defined
    const float whole = std::copysign (static_cast<float> (static_cast<std::int32_t> (inRange)), inRange);
    // inRange - whole is exact: the fraction of a float below 2^23.
    const float rounded = std::fabs (inRange - whole) >= 0.5f ? whole + std::copysign (1.0f, inRange) : whole;
    return fractional ? rounded : v;
}

// Rounds x (limited to -1..1) to a signed word of `bits` bits (6..24). NaN gives 0. // audio thread
inline float quantise (float x, int bits) noexcept
{
    const int b = std::clamp (bits, 6, 24);
    const float q = static_cast<float> ((1 << std::min (b - 1, 23)) - 1);
    const float limited = x < -1.0f ? -1.0f : (1.0f < x ? 1.0f : x);
    const float rounded = roundHalfAway (q * limited) / q;
    return x == x ? rounded : 0.0f;
}

// tanh saturation whose strength k = drive x amount (0..1) raises the input gain to 5k + 1 and
// divides it out again. A non-finite result becomes 0. // audio thread
inline float tanhDrive (float x, float drive, float amount) noexcept
{
    const float k = std::clamp (drive * amount, 0.0f, 1.0f);
    float y = x;
    if (k > 1e-6f)
    {
        const float gain = 5.0f * k + 1.0f;
        y = tanhApprox (gain * x) / gain;
    }
    return vyrDsp::finiteOrZero (y);
}

// tanhDrive of every value of `x`, in place: the same numbers, computed side by side when every
// driven value is small enough for the tanh series. // audio thread
template <std::size_t N> inline void tanhDriveAll (float (&x)[N], float drive, float amount) noexcept
{
    const float k = std::clamp (drive * amount, 0.0f, 1.0f);
    if (k > 1e-6f)
    {
        const float gain = 5.0f * k + 1.0f;
        float driven[N];
        int large = 0;
        for (std::size_t i = 0; i < N; ++i)
        {
            driven[i] = gain * x[i];
            large += std::fabs (driven[i]) < kTanhSeriesLimit ? 0 : 1;
        }
        const bool allSmall = large == 0;
        if (allSmall)
            for (std::size_t i = 0; i < N; ++i)
                x[i] = tanhSeries (driven[i]) / gain;
        else
            for (std::size_t i = 0; i < N; ++i)
                x[i] = tanhApprox (driven[i]) / gain;
    }
    for (std::size_t i = 0; i < N; ++i)
        x[i] = std::fabs (x[i]) <= FLT_MAX ? x[i] : 0.0f;
}

// tanhDriveAll of Vec::size values side by side (Float4, or Float8 inside an AVX2 caller): every
// lane gives what tanhDriveAll gives it, the series worked out in the lanes when every driven value
// is small enough for it. // audio thread
template <typename Vec> VYR_ALWAYS_INLINE inline Vec tanhDriveLanes (Vec x, float drive, float amount) noexcept
{
    const float k = std::clamp (drive * amount, 0.0f, 1.0f);
    if (k > 1e-6f)
    {
        const float gain = 5.0f * k + 1.0f;
        const Vec driven = Vec::filled (gain) * x;
        if (!anyLane (abs (driven) >= Vec::filled (kTanhSeriesLimit)))
        {
            x = tanhSeriesLanes (driven) / Vec::filled (gain);
        }
        else
        {
            alignas (32) float lanes[Vec::size];
            driven.store (lanes);
            for (float& v : lanes)
                v = tanhApprox (v) / gain;
            x = Vec::load (lanes);
        }
    }
    return select (abs (x) <= Vec::filled (FLT_MAX), x, Vec::filled (0.0f));
}

// Modulation depth curve: 0..50 % rises to 1, 50..100 % on to 2.25. // audio thread
inline float depthCurve (float percent) noexcept
{
    if (std::isnan (percent))
        return 0.0f;
    const float a = std::clamp (percent, 0.0f, 100.0f) / 100.0f;
    return a <= 0.5f ? 2.0f * a : 1.0f + 2.5f * (a - 0.5f);
}

// 10^(dB/20) above the floor, 0 at or below it (and for NaN or a result too large to
// represent). // any thread
inline float decibelsToGainAboveFloor (float decibels, float floorDecibels) noexcept
{
    if (!(decibels > floorDecibels))
        return 0.0f;
    return vyrDsp::finiteOrZero (std::pow (10.0f, decibels / 20.0f));
}

// Value of the per-model level compensation at sample rate fs, interpolated linearly between
// the tabulated rates and held outside them; 1 for a model without a row. // any thread
float interpolateRateCompensation (int key, int column, double sampleRate) noexcept;

// Slow drift oscillator: two sines at rate factors A and B plus a smoothed random walk whose
// target is redrawn every 0.35..1.45 s. The owner seeds it and sets the rate factors.
struct DriftLfo
{
    static constexpr std::uint32_t kDefaultSeed = 2654435769u;

    double cachedSampleRate = 0.0;
    float smoothCoef = 0.0f; // 1 - exp(-1 / (0.45 fs))
    float phaseA = 0.0f;     // radians, 0..2 pi
    float phaseB = 0.0f;     // radians, 0..2 pi
    float rateFactorA = 1.0f;
    float rateFactorB = 0.37f;
    float randomSmoothed = 0.0f;
    float randomTarget = 0.0f;
    std::int32_t randomCountdown = 1;        // samples
    std::uint32_t randomSeed = kDefaultSeed; // xorshift32 state; 0 is replaced by kDefaultSeed

    // One step at `rateHz` (limited to 0..20 Hz); returns a value in about -1..1. A sample rate
    // that is not a positive finite number returns 0 and leaves the oscillator where it is.
    float next (float rateHz, double sampleRate) noexcept; // audio thread

    // The parts of a step, shared with the oscillator banks of the reverbs so that an oscillator
    // in a bank gives exactly the numbers of a single one. All: // audio thread

    // 2 pi times the rate limited to 0..20 Hz (NaN: 0), in radians per second.
    static float angularRate (float rateHz) noexcept
    {
        const float belowTop = rateHz < 20.0f ? rateHz : 20.0f;
        return (rateHz > 0.0f ? belowTop : 0.0f) * vyrMath::twoPi<float>; // NaN fails both tests: 0
    }
    // The phase advanced by one sample at `angularRate` x `rateFactor`, brought back into 0..2 pi by
    // one subtraction or addition of 2 pi (a larger step is left for wrapPhaseFully).
    static float advancePhase (float phase, float angularRate, float rateFactor, float sampleRate) noexcept
    {
        const float p = phase + angularRate * rateFactor / sampleRate;
        // At most one of the two is 2 pi; adding or taking 0 changes nothing (p is never -0 here).
        return (p - (p >= vyrMath::twoPi<float> ? vyrMath::twoPi<float> : 0.0f)) +
               (p < 0.0f ? vyrMath::twoPi<float> : 0.0f);
    }
    static bool phaseInRange (float phase) noexcept { return phase >= 0.0f && phase <= vyrMath::twoPi<float>; }
    // A phase that one step of advancePhase could not bring into range: folded, or 0 when not finite.
    static float wrapPhaseFully (float phase) noexcept;
    // Counts the random walk down by one sample and draws its next target when due.
    static void stepRandomWalk (std::int32_t& countdown, std::uint32_t& seed, float& target, double sampleRate) noexcept
    {
        if (--countdown < 1)
            drawRandomTarget (countdown, seed, target, sampleRate);
    }
    static void drawRandomTarget (std::int32_t& countdown, std::uint32_t& seed, float& target,
                                  double sampleRate) noexcept;
    // The per-sample smoothing coefficient of the random walk, 1 - exp(-1 / (0.45 fs)).
    static float smoothingCoefficient (double sampleRate) noexcept;
    // The smoothed walk after one more sample; 0 when it is not finite.
    static float smoothRandom (float smoothed, float target, float coefficient) noexcept
    {
        const float s = smoothed + (target - smoothed) * coefficient;
        return std::fabs (s) <= FLT_MAX ? s : 0.0f;
    }
    // The oscillator's value for its two phases and the smoothed walk; 0 when not finite.
    static float output (float phaseA, float phaseB, float smoothed) noexcept
    {
        const float y = 0.72f * sinRadians (phaseA) + 0.2f * sinRadians (phaseB) + 0.08f * smoothed;
        return std::fabs (y) <= FLT_MAX ? y : 0.0f;
    }
};

// Publishes a copy of a parameter record for readers on other threads: the counter is odd while
// the copy is being written; read() retries while the counter is odd or changed across its copy.
template <typename Record> struct SeqlockSnapshot
{
    static_assert (std::is_trivially_copyable_v<Record>, "published records are copied as raw words");
    static_assert (sizeof (Record) % sizeof (std::uint32_t) == 0, "published records are 32-bit words");

    std::atomic<std::int32_t> sequence{ 0 };
    Record payload{};

    // Copies `record` into the payload between two counter increments. // audio thread
    void publish (const Record& record) noexcept
    {
        sequence.fetch_add (1, std::memory_order_seq_cst);
        constexpr std::size_t kWords = sizeof (Record) / sizeof (std::uint32_t);
        auto* dst = reinterpret_cast<unsigned char*> (&payload);
        const auto* src = reinterpret_cast<const unsigned char*> (&record);
        for (std::size_t w = 0; w < kWords; ++w)
            std::memcpy (dst + w * sizeof (std::uint32_t), src + w * sizeof (std::uint32_t), sizeof (std::uint32_t));
        sequence.fetch_add (1, std::memory_order_seq_cst);
    }

    // A consistent copy of the last published record. Never called by the publishing thread, which
    // holds the record itself. // any thread but the publisher's
    Record read() const noexcept
    {
        constexpr std::size_t kWords = sizeof (Record) / sizeof (std::uint32_t);
        Record copy{};
        for (;;)
        {
            const auto before = sequence.load (std::memory_order_seq_cst);
            if ((before & 1) != 0)
                continue;
            auto* dst = reinterpret_cast<unsigned char*> (&copy);
            const auto* src = reinterpret_cast<const unsigned char*> (&payload);
            for (std::size_t w = 0; w < kWords; ++w)
                std::memcpy (dst + w * sizeof (std::uint32_t), src + w * sizeof (std::uint32_t),
                             sizeof (std::uint32_t));
            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_seq_cst) == before)
                return copy;
        }
    }
};
