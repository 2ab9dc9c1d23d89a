#pragma once

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// Small shaping curves shared by the delay-type colouring chain and the processor's block road.
// Pure arithmetic, no state: safe on any thread, allocation-free.

namespace vyrShaping
{
// std::clamp (v, lo, hi) for lo <= hi, with the same result for every v (NaN included), as min and
// max instructions instead of a branch on audio-dependent data (left to itself, the compiler
// often turns the selects back into branches).
inline float clampSelect (float v, float lo, float hi) noexcept
{
    return clampWithoutBranch (v, lo, hi);
}

// condition ? a : b, picked by bit masks: a plain conditional on audio-dependent data compiles to
// a branch that the processor cannot predict.
inline float selectWithoutBranch (bool condition, float a, float b) noexcept
{
    std::uint32_t bitsA, bitsB;
    std::memcpy (&bitsA, &a, sizeof (float));
    std::memcpy (&bitsB, &b, sizeof (float));
    const std::uint32_t mask = 0u - static_cast<std::uint32_t> (condition);
    const std::uint32_t bits = (bitsA & mask) | (bitsB & ~mask);
    float result;
    std::memcpy (&result, &bits, sizeof (float));
    return result;
}
} // namespace vyrShaping

/** Feedback knob percent to loop gain: linear to 0.5 at 50 %, a curved stretch to 0.95 at 95 %,
    then linear to 1.5 at 150 %, so the last few percent before self-oscillation stay fine-grained. */
float feedbackPercentToGain (float percent) noexcept; // any thread

/** Cheap tanh stand-in: v (27 + v^2) / (27 + 9 v^2) on v clamped to -3..3, exactly +-1 at +-3. */
inline float rationalTanh (float v) noexcept // any thread
{
    const float x = vyrShaping::clampSelect (v, -3.0f, 3.0f);
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

/** `rationalTanh` when `rational`, else tanh. */
inline float softSaturate (float v, bool rational) noexcept // any thread
{
    return rational ? rationalTanh (v) : std::tanh (v);
}

/** Asymmetric saturation through the origin: the curve is shifted by `bias`, re-centred and scaled
    so its slope at 0 is 1 (with tanh), then blended with the dry value by `mix`. */
float biasedSaturate (float v, float drive, float bias, float mix, bool rational) noexcept; // any thread

/** Rounds v to steps of 2^-n, n = bits rounded half to even and limited to 4..24. A word length
    of 23.5 bits or more (or NaN) leaves v unchanged. */
inline float quantiseToBits (float v, float bits) noexcept; // any thread

/** Blend of the processor's tube stage for a tube amount 0..1: gentle below half, steeper above,
    fully saturated from about 0.9. */
float tubeBlendCurve (float amount) noexcept; // any thread

/** Per-sample release coefficient of the output limiter: 10 ms for the "AGGRO" clip mode (2),
    150 ms for every other mode. */
float limiterReleaseCoefficient (int clipMode, float sampleRate) noexcept; // any thread

/** Equal-power (cos, sin) pair of a 0..1 balance, for dry and wet gains. */
std::pair<float, float> equalPowerPair (float balance) noexcept; // any thread

//==============================================================================
namespace vyrShaping
{
// x rounded half to even, as std::nearbyint in the default rounding mode; exact for |x| < 2^23,
// larger values (already whole) and NaN pass unchanged.
inline float roundHalfEven (float x) noexcept
{
    constexpr float kWhole = 8388608.0f; // 2^23: adding it leaves no fraction bits
    if (!(std::abs (x) < kWhole))
        return x;
    return std::copysign (x >= 0.0f ? (x + kWhole) - kWhole : (x - kWhole) + kWhole, x);
}

// The steps per unit of quantiseToBits for a word length below 23.5 bits: 2^n.
inline float quantisationSteps (float bits) noexcept
{
    const int n = static_cast<int> (std::clamp (roundHalfEven (bits), 4.0f, 24.0f));
    return static_cast<float> (1 << n);
}
} // namespace vyrShaping

inline float quantiseToBits (float v, float bits) noexcept
{
    if (!(bits < 23.5f))
        return v;
    const float steps = vyrShaping::quantisationSteps (bits);
    return roundHalfAway (steps * v) / steps;
}
