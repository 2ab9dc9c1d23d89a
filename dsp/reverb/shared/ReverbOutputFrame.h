#pragma once

#include "dsp/simd/TimeLanes.h"

#include <algorithm>

// One sample of a reverb family's output: the early pair and the late pair, left and right. The
// model voice mixes them with their own levels.
struct ReverbOutputFrame
{
    float earlyL = 0.0f;
    float earlyR = 0.0f;
    float lateL = 0.0f;
    float lateR = 0.0f;
};

#if VYR_HAS_FLOAT8
// Eight samples' left and right values, each +0 where it is not finite, into the fields Left and
// Right of out[n] for the first `count` of them (at most eight). Only from AVX2 code.
template <float ReverbOutputFrame::*Left, float ReverbOutputFrame::*Right>
VYR_AVX2_FLATTEN inline void storeOutputPairs (ReverbOutputFrame* out, int count, Float8 left, Float8 right) noexcept
{
    alignas (32) float l[8];
    alignas (32) float r[8];
    vyrTimeLanes::finiteOrZero (left).store (l);
    vyrTimeLanes::finiteOrZero (right).store (r);
    for (int n = 0; n < std::min (8, count); ++n)
    {
        out[n].*Left = l[n];
        out[n].*Right = r[n];
    }
}
#endif
