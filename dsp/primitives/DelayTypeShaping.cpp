#include "dsp/primitives/DelayTypeShaping.h"

#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

float feedbackPercentToGain (float percent) noexcept
{
    if (percent < 0.0f)
        return 0.0f;
    const float p = std::min (percent, 150.0f);
    if (p <= 50.0f)
        return p / 100.0f;
    if (p <= 95.0f)
        return 0.5f + 0.45f * std::pow ((p - 50.0f) / 45.0f, 1.55f);
    return 0.95f + 0.55f * (p - 95.0f) / 55.0f;
}

float biasedSaturate (float v, float drive, float bias, float mix, bool rational) noexcept
{
    const float a = softSaturate (drive * bias, rational);
    const float b = softSaturate (drive * (v + bias), rational);
    const float y = (b - a) / std::max (drive * (1.0f - a * a), 0.05f);
    return v + (y - v) * mix;
}

float tubeBlendCurve (float amount) noexcept
{
    const float u = amount < 0.5f ? 0.5f * amount : 0.25f + 1.5f * (amount - 0.5f);
    return std::clamp (1.3f * u, 0.0f, 1.0f);
}

float limiterReleaseCoefficient (int clipMode, float sampleRate) noexcept
{
    const float releaseSeconds = clipMode == 2 ? 0.01f : 0.15f;
    return std::exp (-1.0f / (std::max (1.0f, sampleRate) * releaseSeconds));
}

std::pair<float, float> equalPowerPair (float balance) noexcept
{
    const float a = std::clamp (balance, 0.0f, 1.0f) * vyrMath::halfPi<float>;
    return { std::cos (a), std::sin (a) };
}
