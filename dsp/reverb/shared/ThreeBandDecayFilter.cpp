#include "dsp/reverb/shared/ThreeBandDecayFilter.h"

#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
// Gain per pass that makes a line of delaySeconds decay by 60 dB in decaySeconds.
double decayGainPerPass (double delaySeconds, double decaySeconds)
{
    const double g = std::pow (10.0, -3.0 * delaySeconds / std::max (decaySeconds, 0.001));
    return std::isfinite (g) ? std::clamp (g, 0.0, 0.99999) : 0.0;
}

// v as a float when v is finite, else 0 (a finite double beyond the float range stays infinite).
float finiteFloatOrZero (double v)
{
    return std::isfinite (v) ? static_cast<float> (v) : 0.0f;
}
} // namespace

void ThreeBandDecayFilter::updateCoefficients (float delaySeconds, float decaySeconds, const ReverbFamilyParams& p,
                                               double sampleRate) noexcept
{
    decayCache[0] = delaySeconds;
    decayCache[1] = decaySeconds;
    decayCache[2] = p.lowDecayMultiplier;
    decayCache[3] = p.highDecayMultiplier;
    decayCache[4] = p.lowCrossover;
    decayCache[5] = p.highCrossover;
    decayCache[6] = static_cast<float> (sampleRate);

    // The poles depend on the crossovers and the rate only: while just the decay or a delay
    // changes (a decay knob turning) they stay.
    if (!(p.lowCrossover == cornerInputs.lowCrossover && p.highCrossover == cornerInputs.highCrossover &&
          sampleRate == cornerInputs.sampleRate))
    {
        cornerInputs = { p.lowCrossover, p.highCrossover, sampleRate };
        const double fs = sampleRate;
        // Upper bounds first, so that at very low rates the lower bound wins; the pole clamp below
        // then keeps both corners under 0.45 fs.
        const double fLow = std::max (std::min (static_cast<double> (p.lowCrossover), 0.4 * fs), 20.0);
        const double fHigh = std::max (std::min (static_cast<double> (p.highCrossover), 0.45 * fs), 1.1 * fLow);
        const double lowCorner = std::min (std::max (fLow, 5.0), 0.45 * fs);
        const double highCorner = std::min (std::max (fHigh, 5.0), 0.45 * fs);
        lowCoef = finiteFloatOrZero (std::exp (-vyrMath::twoPi<double> * lowCorner / fs));
        highCoef = finiteFloatOrZero (std::exp (-vyrMath::twoPi<double> * highCorner / fs));
    }

    const double t = delaySeconds;
    const double decay = decaySeconds;
    midGain = static_cast<float> (decayGainPerPass (t, decay));
    lowGain = static_cast<float> (decayGainPerPass (t, decay * p.lowDecayMultiplier));
    highGain = static_cast<float> (decayGainPerPass (t, decay * p.highDecayMultiplier));
}
