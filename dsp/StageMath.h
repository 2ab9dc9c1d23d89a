#pragma once

#include <cmath>

// Sine and hyperbolic tangent for the per-sample modulation and saturation of the wet-path stages,
// which evaluate dozens of them per sample. Both agree with the library functions to within about
// 2e-7 (a few float steps) but avoid their call and special-case overhead.

// sin (x) for x in 0..2 pi (a phase in radians, as the drift oscillators keep it); within about
// 2e-7 of the exact sine. Written with selects only, so that a loop over many phases vectorises.
// Any thread.
inline float sinRadians (float x) noexcept
{
    // Fold x into -pi/2..pi/2 by sin x = sin (pi - x) = sin (x - 2 pi), subtracting pi in two parts
    // (the float nearest pi, then its small remainder) so that the fold itself is exact, then
    // evaluate the odd Taylor series to x^11 (remainder below 6e-8), its leading term added last.
    constexpr float kPiHigh = 3.14159274101257324f;
    constexpr float kPiLow = -8.74227766e-8f;
    constexpr float kHalfPi = 1.57079632679489662f;
    constexpr float kThreeHalvesPi = 4.71238898038468986f;
    const float r =
        x > kThreeHalvesPi ? (x - 2.0f * kPiHigh) - 2.0f * kPiLow : (x > kHalfPi ? (kPiHigh - x) + kPiLow : x);
    const float r2 = r * r;
    const float p = -1.0f / 6.0f + r2 * (1.0f / 120.0f +
                                         r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f + r2 * (-1.0f / 39916800.0f))));
    return r + (r * r2) * p;
}

// sin (2 pi phase) for a phase in 0..1 (a cycle position, as the stages' oscillators keep it).
// Any thread.
inline float sinCycles (float phase) noexcept
{
    // sin (2 pi p) = -sin (2 pi r) with r = p - 1/2 in -1/2..1/2; fold r into -1/4..1/4, where
    // sin (2 pi r) = sin (2 pi (1/2 - r)) keeps it, then evaluate the odd Taylor series of
    // sin (theta) to theta^11 (remainder below 6e-8 for |theta| <= pi/2).
    float r = phase - 0.5f;
    if (r > 0.25f)
        r = 0.5f - r;
    else if (r < -0.25f)
        r = -0.5f - r;
    const float theta = r * 6.28318530717958647692f;
    const float t2 = theta * theta;
    const float series =
        1.0f + t2 * (-1.0f / 6.0f + t2 * (1.0f / 120.0f + t2 * (-1.0f / 5040.0f +
                                                                t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f)))));
    return -theta * series;
}

// Below this magnitude tanhSeries is tanh to float precision.
inline constexpr float kTanhSeriesLimit = 0.3f;

// tanh (x) for |x| < kTanhSeriesLimit by its odd Taylor series to x^11 (remainder below 1e-9 there).
// Any thread.
inline float tanhSeries (float x) noexcept
{
    const float x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 3.0f +
                             x2 * (2.0f / 15.0f +
                                   x2 * (-17.0f / 315.0f + x2 * (62.0f / 2835.0f + x2 * (-1382.0f / 155925.0f))))));
}

// tanh (x) for any x; NaN stays NaN. Any thread.
inline float tanhApprox (float x) noexcept
{
    const float ax = std::abs (x);
    if (ax < kTanhSeriesLimit)
        return tanhSeries (x);
    if (ax >= 9.0f)
        return std::copysign (1.0f, x);
    const float result = 1.0f - 2.0f / (std::exp (2.0f * ax) + 1.0f);
    return std::copysign (result, x);
}
