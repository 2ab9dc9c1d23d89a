#pragma once

// The word-length reduction of a reverb's feedback: the value written back into a line for the
// driven feedback w is w itself below 8 steps of the word length, w rounded to it above 64 steps,
// and a smoothstep blend in between. Inline, so that a loop over a reverb's lines takes it in.

#include "dsp/DspPrimitives.h"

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
