#pragma once

// The word-length reduction of a reverb's feedback: the value written back into a line for the
// driven feedback w is w itself below 8 steps of the word length, w rounded to it above 64 steps,
// and a smoothstep blend in between. Inline, so that a loop over a reverb's lines takes it in.

#include "dsp/DspPrimitives.h"
#include "dsp/Float4.h"
#include "dsp/Float8.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

inline float reduceToWordLength (float w, std::int32_t feedbackBits) noexcept // any thread
{
    constexpr float kFadeStartSteps = 8.0f;
    constexpr float kFadeSpanSteps = 56.0f;
    const int n = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const auto stepsPerUnit = static_cast<float> (1 << (n - 1)); // 2^(n - 1), exactly
    // Limited to 1 before the curve, so that a value too large for the step count still counts
    // as fully faded in.
    const float fade = (std::fabs (w) * stepsPerUnit - kFadeStartSteps) / kFadeSpanSteps;
    const float blend = smoothstep (1.0f < fade ? 1.0f : fade);
    // Written as a blend of both ends so that a fully faded-in value is exactly the rounded one.
    const float y = w * (1.0f - blend) + quantise (w, feedbackBits) * blend;
    return std::fabs (y) <= FLT_MAX ? y : 0.0f;
}

// reduceToWordLength of four values at once: the same operations in the same order, so every lane
// gives exactly what reduceToWordLength gives for it. // any thread
inline Float4 reduceToWordLength (Float4 w, std::int32_t feedbackBits) noexcept
{
#if VYR_FLOAT4_SSE2
    const auto c = [] (float v) { return Float4::filled (v); };
    const Float4 zero = c (0.0f), one = c (1.0f);
    const auto copySign = [] (Float4 magnitude, Float4 sign)
    {
        const __m128 signBit = _mm_set1_ps (-0.0f);
        return Float4{ _mm_or_ps (_mm_andnot_ps (signBit, magnitude.v), _mm_and_ps (signBit, sign.v)) };
    };

    // quantise (w, feedbackBits), with roundHalfAway written out
    const int b = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Float4 q = c (static_cast<float> ((1 << std::min (b - 1, 23)) - 1));
    const Float4 limited = select (w < c (-1.0f), c (-1.0f), select (one < w, one, w));
    const Float4 v = q * limited;
    const Mask4 fractional = abs (v) < c (8388608.0f);
    const Float4 inRange = select (fractional, v, zero);
    const Float4 whole = copySign (Float4{ _mm_cvtepi32_ps (_mm_cvttps_epi32 (inRange.v)) }, inRange);
    const Float4 rounded = select (abs (inRange - whole) >= c (0.5f), whole + copySign (one, inRange), whole);
    const Float4 quantised = select (w <= w, select (fractional, rounded, v) / q, zero);

    // the fade and the blend
    const int n = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Float4 stepsPerUnit = c (static_cast<float> (1 << (n - 1)));
    const Float4 fade = (abs (w) * stepsPerUnit - c (8.0f)) / c (56.0f);
    const Float4 x = select (one < fade, one, fade);
    const Float4 a = select (x < zero, zero, select (one < x, one, x));
    const Float4 blend = select (abs (x) <= c (FLT_MAX), (c (3.0f) - c (2.0f) * a) * a * a, zero);
    const Float4 y = w * (one - blend) + quantised * blend;
    return select (abs (y) <= c (FLT_MAX), y, zero);
#else
    return vyrFloat4::map ([&] (int i) { return reduceToWordLength (w.v[i], feedbackBits); });
#endif
}

#if VYR_HAS_FLOAT8
namespace vyrWordLength
{
// The magnitude of each lane of `magnitude` with the sign of the same lane of `sign`.
VYR_AVX2 inline Float8 copySign (Float8 magnitude, Float8 sign) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    return { _mm256_or_ps (_mm256_andnot_ps (signBit, magnitude.v), _mm256_and_ps (signBit, sign.v)) };
}
} // namespace vyrWordLength

// The same for eight values, only inside an AVX2 caller. // any thread
VYR_AVX2 inline Float8 reduceToWordLength (Float8 w, std::int32_t feedbackBits) noexcept
{
    using vyrWordLength::copySign;
    const Float8 zero = Float8::filled (0.0f), one = Float8::filled (1.0f);

    // quantise (w, feedbackBits), with roundHalfAway written out
    const int b = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Float8 q = Float8::filled (static_cast<float> ((1 << std::min (b - 1, 23)) - 1));
    const Float8 limited = select (w < Float8::filled (-1.0f), Float8::filled (-1.0f), select (one < w, one, w));
    const Float8 v = q * limited;
    const Mask8 fractional = abs (v) < Float8::filled (8388608.0f);
    const Float8 inRange = select (fractional, v, zero);
    const Float8 whole = copySign (Float8{ _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (inRange.v)) }, inRange);
    const Float8 rounded =
        select (abs (inRange - whole) >= Float8::filled (0.5f), whole + copySign (one, inRange), whole);
    const Float8 quantised = select (w <= w, select (fractional, rounded, v) / q, zero);

    // the fade and the blend
    const int n = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Float8 stepsPerUnit = Float8::filled (static_cast<float> (1 << (n - 1)));
    const Float8 fade = (abs (w) * stepsPerUnit - Float8::filled (8.0f)) / Float8::filled (56.0f);
    const Float8 x = select (one < fade, one, fade);
    const Float8 a = select (x < zero, zero, select (one < x, one, x));
    const Float8 blend =
        select (abs (x) <= Float8::filled (FLT_MAX), (Float8::filled (3.0f) - Float8::filled (2.0f) * a) * a * a, zero);
    const Float8 y = w * (one - blend) + quantised * blend;
    return select (abs (y) <= Float8::filled (FLT_MAX), y, zero);
}
#endif
