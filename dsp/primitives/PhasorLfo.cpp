/*
 * Advances two unit phasors by multiplying each by a per-step rotation built from the rate, and
 * blends their sines with a held-then-smoothed random value; start sets the phases, rate factors,
 * seed and smoothing, and each next call is one sample.
 */
#include "dsp/primitives/PhasorLfo.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
float unitFromState (std::uint32_t x) noexcept
{
    // The low 24 bits over 2^24 give a value in [0, 1), each step exactly representable as a
    // float.
    return static_cast<float> (x & 0xFFFFFFu) / 16777216.0f;
}

std::int32_t randomHoldSamples (float u, double fs) noexcept
{
    // Hold of 0.35 to 1.45 seconds, at least one sample: u = 0.5 at 48000 Hz gives 0.9 * 48000 =
    // 43200.
    return std::max (1, static_cast<std::int32_t> ((u * 1.1f + 0.35f) * fs));
}
} // namespace

void PhasorLfo::start (float theta, float factor1, float factor2, std::uint32_t seed, double sampleRate) noexcept
{
    sin1 = std::sin (theta);
    cos1 = std::cos (theta);
    sin2 = std::sin (0.618034f * theta);
    cos2 = std::cos (0.618034f * theta);
    rotSin1 = rotSin2 = 0.0f;
    rotCos1 = rotCos2 = 1.0f;
    rateFactor1 = factor1;
    rateFactor2 = factor2;
    randomValue = randomTarget = 0.0f;
    // One-pole coefficient with a 0.45 s time constant, the rate floored at 1 so the exponent
    // stays finite.
    randomSmoothing = static_cast<float> (1.0 - std::exp (-1.0 / std::max (0.45 * sampleRate, 1.0)));
    // A negative last rate makes the first next call build the rotations.
    lastRate = -1.0f;
    rateCountdown = 0;
    renormCountdown = 2048;
    state = vyrDsp::xorshift32 (seed);
    randomHold = randomHoldSamples (unitFromState (state), sampleRate);
}

float PhasorLfo::next (float rateHz, double sampleRate) noexcept
{
    const float r = std::clamp (vyrDsp::finiteOr (rateHz, 0.1f), 0.0f, 20.0f);
    // The rotations are rebuilt when the rate moves by more than 0.002 Hz, and every 64 steps
    // regardless.
    if (--rateCountdown < 1 || std::fabs (r - lastRate) > 0.002f)
    {
        const double w = 2.0 * vyrMath::pi<double> * r / std::max (sampleRate, 1.0);
        rotSin1 = static_cast<float> (std::sin (w * rateFactor1));
        rotCos1 = static_cast<float> (std::cos (w * rateFactor1));
        rotSin2 = static_cast<float> (std::sin (w * rateFactor2));
        rotCos2 = static_cast<float> (std::cos (w * rateFactor2));
        lastRate = r;
        rateCountdown = 64;
    }

    const auto rotate = [] (float& s, float& c, float sr, float cr)
    {
        const float s2 = s * cr + c * sr;
        const float c2 = c * cr - s * sr;
        s = std::isfinite (s2) ? s2 : 0.0f;
        c = std::isfinite (c2) ? c2 : 1.0f;
    };
    rotate (sin1, cos1, rotSin1, rotCos1);
    rotate (sin2, cos2, rotSin2, rotCos2);

    // Float rounding makes each phasor's magnitude drift, so it is scaled back to 1 every 2048
    // steps.
    if (--renormCountdown < 1)
    {
        const auto normalise = [] (float& s, float& c)
        {
            const float m = s * s + c * c;
            // The negated test also catches a NaN magnitude.
            if (!(m >= 1e-12f) || !std::isfinite (m))
            {
                s = 0.0f;
                c = 1.0f;
                return;
            }
            const float inv = 1.0f / std::sqrt (m);
            s *= inv;
            c *= inv;
        };
        normalise (sin1, cos1);
        normalise (sin2, cos2);
        renormCountdown = 2048;
    }

    if (--randomHold < 1)
    {
        const std::uint32_t a = vyrDsp::xorshift32 (state);
        randomTarget = 2.0f * unitFromState (a) - 1.0f;
        state = vyrDsp::xorshift32 (a);
        randomHold = randomHoldSamples (unitFromState (state), sampleRate);
    }
    randomValue = vyrDsp::finiteOrZero (randomValue + randomSmoothing * (randomTarget - randomValue));
    // The weights sum to 1, so the output stays about -1..1.
    return vyrDsp::finiteOrZero (0.72f * sin1 + 0.2f * sin2 + 0.08f * randomValue);
}
