#pragma once

#include "dsp/primitives/MathConstants.h"
#include "dsp/simd/CompilerHints.h"

#include <cmath>

// Sine and hyperbolic tangent for the per-sample modulation and saturation of the wet-path stages,
// which evaluate dozens of them per sample. Both agree with the library functions to within about
// 2e-7 (a few float steps) but avoid their call and special-case overhead; their vector forms, for
// stages that run voices in vector lanes, to within 3e-7 and 4e-7.

namespace stageMathDetail
{
// The fold of sinRadians subtracts pi in two parts: the float nearest pi, then what that leaves of
// pi (also rounded to a float), so that the fold itself is exact.
inline constexpr float kPiRemainder = static_cast<float> (vyrMath::pi<long double> - vyrMath::pi<float>);
inline constexpr float kThreeHalvesPi = static_cast<float> (1.5L * vyrMath::pi<long double>);
} // namespace stageMathDetail

// sin (x) for x in 0..2 pi (a phase in radians, as the drift oscillators keep it); within about
// 2e-7 of the exact sine. Written with selects only, so that a loop over many phases vectorises.
// Any thread.
inline float sinRadians (float x) noexcept
{
    // Fold x into -pi/2..pi/2 by sin x = sin (pi - x) = sin (x - 2 pi), subtracting pi in two parts
    // (exactly), then evaluate the odd Taylor series to x^11 (remainder below 6e-8), its leading
    // term added last.
    using namespace stageMathDetail;
    constexpr float kPiHigh = vyrMath::pi<float>;
    const float r = x > kThreeHalvesPi ? (x - 2.0f * kPiHigh) - 2.0f * kPiRemainder
                                       : (x > vyrMath::halfPi<float> ? (kPiHigh - x) + kPiRemainder : x);
    const float r2 = r * r;
    const float p = -1.0f / 6.0f + r2 * (1.0f / 120.0f +
                                         r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f + r2 * (-1.0f / 39916800.0f))));
    return r + (r * r2) * p;
}

// sinRadians of each lane of a vector (Float4 or Float8): the same operations in the same order, so
// that every lane equals sinRadians of that lane exactly. Any thread.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec sinRadians (const Vec& x) noexcept
{
    using namespace stageMathDetail;
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    constexpr float kPiHigh = vyrMath::pi<float>;
    const Vec upper = (x - k (2.0f * kPiHigh)) - k (2.0f * kPiRemainder);
    const Vec middle = (k (kPiHigh) - x) + k (kPiRemainder);
    const Vec r = select (x > k (kThreeHalvesPi), upper, select (x > k (vyrMath::halfPi<float>), middle, x));
    const Vec r2 = r * r;
    const Vec p = k (-1.0f / 6.0f) +
                  r2 * (k (1.0f / 120.0f) +
                        r2 * (k (-1.0f / 5040.0f) + r2 * (k (1.0f / 362880.0f) + r2 * k (-1.0f / 39916800.0f))));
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
    const float theta = r * vyrMath::twoPi<float>;
    const float t2 = theta * theta;
    const float series =
        1.0f + t2 * (-1.0f / 6.0f + t2 * (1.0f / 120.0f + t2 * (-1.0f / 5040.0f +
                                                                t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f)))));
    return -theta * series;
}

// sinCycles of a vector of phases (Float4 or Float8) with the scalar function's fold and series in
// its order, so that every lane equals sinCycles of that lane exactly. Any thread.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec sinCyclesInOrder (const Vec& phase) noexcept
{
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec r = phase - k (0.5f);
    const Vec folded = select (r > k (0.25f), k (0.5f) - r, select (r < k (-0.25f), k (-0.5f) - r, r));
    const Vec theta = folded * k (vyrMath::twoPi<float>);
    const Vec t2 = theta * theta;
    const Vec series =
        k (1.0f) + t2 * (k (-1.0f / 6.0f) +
                         t2 * (k (1.0f / 120.0f) + t2 * (k (-1.0f / 5040.0f) +
                                                         t2 * (k (1.0f / 362880.0f) + t2 * k (-1.0f / 39916800.0f)))));
    return -theta * series;
}

// sinCycles of a vector of phases (Float4 or Float8): the same fold and series, with the series
// summed in a shorter chain (powers of theta^2 side by side), so within a float step or so of the
// scalar function. Any thread.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec sinCycles (const Vec& phase) noexcept
{
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec half = k (0.5f), quarter = k (0.25f);
    Vec r = phase - half;
    r = select (r > quarter, half - r, r);
    r = select (r < -quarter, -half - r, r);
    const Vec theta = r * k (vyrMath::twoPi<float>);
    const Vec t2 = theta * theta;
    const Vec t4 = t2 * t2;
    const Vec series = (k (1.0f) + t2 * k (-1.0f / 6.0f)) + t4 * (k (1.0f / 120.0f) + t2 * k (-1.0f / 5040.0f)) +
                       (t4 * t4) * (k (1.0f / 362880.0f) + t2 * k (-1.0f / 39916800.0f));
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

// tanhSeries of each lane of a vector (Float4, or Float8 inside an AVX2 caller): the same
// operations in the same order. Any thread.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec tanhSeriesLanes (Vec x) noexcept
{
    const Vec x2 = x * x;
    return x * (Vec::filled (1.0f) +
                x2 * (Vec::filled (-1.0f / 3.0f) +
                      x2 * (Vec::filled (2.0f / 15.0f) +
                            x2 * (Vec::filled (-17.0f / 315.0f) +
                                  x2 * (Vec::filled (62.0f / 2835.0f) + x2 * Vec::filled (-1382.0f / 155925.0f))))));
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

// tanh of a vector of values (Float4 or Float8) by Lambert's continued fraction for tanh, cut after
// the term 23 and written as x * B(x^2) / A(x^2) (coefficients from tools/derive_tanh_rational.py),
// with x limited to +-8 (where tanh is within 2.3e-7 of 1): within 3e-7 of tanh everywhere, without
// the exponential or its branches, the polynomials in Horner form (the most accurate order here).
// NaN stays NaN.
// Any thread.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec tanhApprox (const Vec& x) noexcept
{
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec limited = max (k (-8.0f), min (k (8.0f), x));
    const Vec y = limited * limited;
    const Vec b = k (1.0f) + y * (k (0.14492753623188406f) +
                                  y * (k (0.0049689440993788822f) +
                                       y * (k (5.8116305255893354e-05f) +
                                            y * (k (2.3740320774466241e-07f) + y * k (2.4665268337107782e-10f)))));
    const Vec a =
        k (1.0f) + y * (k (0.47826086956521741f) +
                        y * (k (0.031055900621118012f) +
                             y * (k (0.00061022120518688027f) +
                                  y * (k (4.2732577394039233e-06f) +
                                       y * (k (9.4961283097864969e-09f) + y * k (3.1622138893727926e-12f))))));
    // Below 4e-4 the rational function only adds rounding: tanh x = x there to float precision.
    return select (abs (x) < k (0.0004f), x, limited * b / a);
}
