#include "dsp/engine/WetFilterCutoffs.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kLowpassCutoffLimitPerSampleRate = 0.49f;
} // namespace

float snapHighpassCutoff (float, float, float cutoffHz) noexcept
{
    const float a = std::round (cutoffHz);
    if (!(a >= kMinFilterCutoffHz))
        return kHighpassOffHz;
    return std::min (a, kMaxFilterCutoffHz);
}

float snapLowpassCutoff (float, float, float cutoffHz) noexcept
{
    const float a = std::round (cutoffHz);
    if (!(a <= kMaxFilterCutoffHz))
        return kLowpassOffHz;
    return std::max (a, kMinFilterCutoffHz);
}

//==============================================================================
bool isHighpassOn (float value) noexcept
{
    return std::round (value) >= kMinFilterCutoffHz;
}

bool isLowpassOn (float value) noexcept
{
    return std::round (value) <= kMaxFilterCutoffHz;
}

float effectiveHighpassCutoff (float value) noexcept
{
    return std::max (snapHighpassCutoff (0.0f, 0.0f, value), kMinFilterCutoffHz);
}

float limitLowpassCutoff (float value, float sampleRate) noexcept
{
    const float cutoffHz = std::min (snapLowpassCutoff (0.0f, 0.0f, value), kMaxFilterCutoffHz);
    return std::min (cutoffHz, kLowpassCutoffLimitPerSampleRate * sampleRate);
}
