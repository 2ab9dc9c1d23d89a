/*
 * Colours each of two channels like a tube. The input is clamped to ±8, then a sine waveshaper
 * runs whose gain, output scale and blend derive from mix. Two biquads in transposed direct form
 * II follow, then a DC blocker and two one-pole lowpasses in series, and the output is clamped to
 * ±3.2. The shaper constants are recomputed only when mix changes. makePeakingEqCoefficients
 * designs a peaking biquad normalised to a0 = 1 and falls back to a flat filter on bad input.
 */
#include "dsp/TubeStage.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMaxInput = 8.0;
constexpr double kMaxOutput = 3.2;
constexpr BiquadCoefficients kFlatBiquad{ 1.0, 0.0, 0.0, 0.0, 0.0 };
} // namespace

float TubeStage::process (int channel, float x, float mix) noexcept
{
    // Any channel index is held to 0 or 1: channel 5 shares channel 1's state.
    ChannelState& s = channels[std::clamp (channel, 0, 1)];
    const double in = std::isfinite (x) ? std::clamp (static_cast<double> (x), -kMaxInput, kMaxInput) : 0.0;

    // A NaN mix counts as 0.
    const double m = std::isnan (mix) ? 0.0 : std::clamp (static_cast<double> (mix), 0.0, 1.0);
    if (m != cachedMix)
    {
        cachedMix = m;
        // Example: m = 0 gives f = 0.14, gain ≈ 2.23, scale ≈ 0.669 and blend 0.133; m = 1 gives f
        // = 0.84, gain ≈ 45.45, scale ≈ 0.148 and blend 0.798.
        const double f = (m + 0.2) * 0.7;
        shaperGain = 63.0 * f * f + 1.0;
        shaperOutputScale = 1.0 / std::sqrt (shaperGain);
        shaperBlend = 0.95 * f;
    }
    const double h = std::sin (shaperGain * in) * shaperOutputScale;
    const double y = in + (h - in) * shaperBlend;

    // Coefficient order is b0, b1, b2, a1, a2, with a0 already divided out.
    const double v = eq1[0] * y + s.eq1S1;
    s.eq1S1 = eq1[1] * y - eq1[3] * v + s.eq1S2;
    s.eq1S2 = eq1[2] * y - eq1[4] * v;

    const double w = eq2[0] * v + s.eq2S1;
    s.eq2S1 = eq2[1] * v - eq2[3] * w + s.eq2S2;
    s.eq2S2 = eq2[2] * v - eq2[4] * w;

    // The DC blocker computes y[n] = pole · y[n-1] + x[n] − x[n-1].
    const double d = dcBlockerPole * s.dcPreviousOutput + (w - s.dcPreviousInput);
    s.dcPreviousInput = w;
    s.dcPreviousOutput = d;

    s.lowpass1 += (d - s.lowpass1) * lowpassCoef;
    s.lowpass2 += (s.lowpass1 - s.lowpass2) * lowpassCoef;

    if (!std::isfinite (s.lowpass2))
    {
        s = ChannelState{}; // only reachable with broken coefficients; start the channel afresh
        return 0.0f;
    }
    return static_cast<float> (std::clamp (s.lowpass2, -kMaxOutput, kMaxOutput));
}

// Clears both channels' filter state and leaves the coefficients and shaper cache as they are.
void resetBiquadState (TubeStage& stage) noexcept
{
    stage.channels[0] = TubeStage::ChannelState{};
    stage.channels[1] = TubeStage::ChannelState{};
}

BiquadCoefficients makePeakingEqCoefficients (double sampleRate, double frequency, double q, double gainDb) noexcept
{
    // Writing the tests as !(x > 0) rejects NaN as well as zero and negative values.
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate) || !(frequency > 0.0) || !std::isfinite (frequency) ||
        !(q > 0.0) || !std::isfinite (q) || !std::isfinite (gainDb))
        return kFlatBiquad;

    constexpr double kTwoPi = 6.28318530717958647692;
    const double a = std::pow (10.0, gainDb / 40.0);
    // The centre frequency is capped at 0.4 × rate: at 48 kHz, a request for 30 kHz becomes 19.2
    // kHz.
    const double w = kTwoPi * std::min (frequency, 0.4 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    // Every coefficient is divided by a0 = 1 + alpha/A; b1 and a1 are equal.
    const double n = 1.0 + alpha / a;
    const BiquadCoefficients c{ (1.0 + alpha * a) / n, -2.0 * std::cos (w) / n, (1.0 - alpha * a) / n,
                                -2.0 * std::cos (w) / n, (1.0 - alpha / a) / n };
    for (double v : c)
        if (!std::isfinite (v))
            return kFlatBiquad;
    return c;
}
