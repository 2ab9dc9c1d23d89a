#pragma once

// The two ways the audio path mixes one value into another. Any thread.

namespace vyrDsp
{
// (1 - w) a + w b: exactly a at w = 0 and exactly b at w = 1, so a crossfade's ends are the
// signals themselves.
inline float blend (float a, float b, float w) noexcept
{
    return (1.0f - w) * a + w * b;
}

// a + (b - a) t: the linear interpolation between table rows (exactly a at t = 0).
inline float lerp (float a, float b, float t) noexcept
{
    return a + (b - a) * t;
}
} // namespace vyrDsp
