#pragma once

#include "dsp/TimeLanes.h"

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
// Eight samples' left and right values, each +0 where it is not finite, into the fields `left`
// and `right` of out[n] for the first `count` of them (at most eight). Only from AVX2 code.
VYR_AVX2_FLATTEN inline void storeOutputPairs (ReverbOutputFrame* out, int count, Float8 leftValues, Float8 rightValues,
                                               float ReverbOutputFrame::*left, float ReverbOutputFrame::*right) noexcept
{
    alignas (32) float l[8];
    alignas (32) float r[8];
    vyrTimeLanes::finiteOrZero (leftValues).store (l);
    vyrTimeLanes::finiteOrZero (rightValues).store (r);
    for (int n = 0; n < count && n < 8; ++n)
    {
        out[n].*left = l[n];
        out[n].*right = r[n];
    }
}
#endif
