#pragma once

// The word-length reduction of a reverb's feedback: the value written back into a line for the
// driven feedback w is w itself below 8 steps of the word length, w rounded to it above 64 steps,
// and a smoothstep blend in between. Inline, so that a loop over a reverb's lines takes it in.

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/TimeLanes.h"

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

namespace vyrWordLength
{
// quantise of each lane (Float4, or Float8 only inside an AVX2 caller): the same operations in the
// same order.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec quantiseLanes (Vec w, std::int32_t feedbackBits) noexcept
{
    const Vec zero = Vec::filled (0.0f), one = Vec::filled (1.0f);
    const int b = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Vec q = Vec::filled (static_cast<float> ((1 << std::min (b - 1, 23)) - 1));
    const Vec limited = select (w < Vec::filled (-1.0f), Vec::filled (-1.0f), select (one < w, one, w));
    return select (w <= w, vyrTimeLanes::roundHalfAway (q * limited) / q, zero);
}

// reduceToWordLength of each lane, likewise.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec reduceLanes (Vec w, std::int32_t feedbackBits) noexcept
{
    const Vec zero = Vec::filled (0.0f), one = Vec::filled (1.0f);
    const Vec quantised = quantiseLanes (w, feedbackBits);
    const int n = std::clamp (static_cast<int> (feedbackBits), 6, 24);
    const Vec stepsPerUnit = Vec::filled (static_cast<float> (1 << (n - 1)));
    const Vec fade = (abs (w) * stepsPerUnit - Vec::filled (8.0f)) / Vec::filled (56.0f);
    const Vec x = select (one < fade, one, fade);
    const Vec a = select (x < zero, zero, select (one < x, one, x));
    const Vec blend =
        select (abs (x) <= Vec::filled (FLT_MAX), (Vec::filled (3.0f) - Vec::filled (2.0f) * a) * a * a, zero);
    const Vec y = w * (one - blend) + quantised * blend;
    return select (abs (y) <= Vec::filled (FLT_MAX), y, zero);
}
} // namespace vyrWordLength

// reduceToWordLength of four values at once: the same operations in the same order, so every lane
// gives exactly what reduceToWordLength gives for it. // any thread
inline Float4 reduceToWordLength (Float4 w, std::int32_t feedbackBits) noexcept
{
#if VYR_FLOAT4_SSE2
    return vyrWordLength::reduceLanes (w, feedbackBits);
#else
    return vyrFloat4::map ([&] (int i) { return reduceToWordLength (w.v[i], feedbackBits); });
#endif
}

#if VYR_HAS_FLOAT8
// The same for eight values, only inside an AVX2 caller. // any thread
VYR_AVX2_FLATTEN inline Float8 reduceToWordLength (Float8 w, std::int32_t feedbackBits) noexcept
{
    return vyrWordLength::reduceLanes (w, feedbackBits);
}
#endif
