/*
 * Per-type lookups for the audio thread: the "Slap" delay-time range, the pre-roll length of a
 * type switch in samples, and the tone control's compensation gain, interpolated in dB along the
 * type's curve row.
 */
#include "dsp/engine/DelayTypes.h"

#include <algorithm>
#include <cmath>

float typeDelayTimeMs (int type, float delayTimeMs) noexcept
{
    if (type == kDelayTypeSlap)
        return std::clamp (delayTimeMs, kSlapMinDelayMs, kSlapMaxDelayMs);
    return delayTimeMs;
}

int typeSwitchPreRollSamples (int type, double sampleRate) noexcept
{
    // Rounded up and kept at least 1, so a zero, negative or NaN rate still gives one sample; 0.03
    // s at 48 kHz gives 1440.
    const double samples = std::ceil (delayTypeBehaviour (type).switchPreRollSeconds * sampleRate);
    return samples > 1.0 ? static_cast<int> (std::min (samples, 1.0e9)) : 1;
}

float typeGainCurve (float tone, int type) noexcept
{
    if (std::isnan (tone))
        return 1.0f;
    const float t = std::clamp (tone, 0.0f, 100.0f);
    if (t == 50.0f)
        return 1.0f;

    const auto& row = kTypeGainCurves[static_cast<std::size_t> (clampDelayType (type))].gainDb;
    size_t i = 1;
    // Finds the segment holding t: at tone 52, i stops at 8, between breakpoints 50 and 55.
    while (i < kNumToneBreakpoints - 1 && t > kToneBreakpoints[i])
        ++i;

    const float span = kToneBreakpoints[i] - kToneBreakpoints[i - 1];
    const float db = row[i - 1] + (t - kToneBreakpoints[i - 1]) / span * (row[i] - row[i - 1]);
    // A gain at or below -100 dB becomes silence.
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
