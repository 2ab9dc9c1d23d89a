/*
 * Turns a stereo signal's level and a percentage amount into a per-sample ducking gain. The
 * reduction, in dB, rises toward its target through a one-pole attack and falls back along a
 * fixed-length release curve that restarts at the reduction in force whenever a fall begins.
 * computeGains fills a block from computeGain, reusing the last gain while nothing is ducked;
 * prepare sets the attack coefficient and release length, then resets.
 */
#include "dsp/stages/Ducker.h"

#include <algorithm>
#include <cmath>

void Ducker::prepare (double sampleRate)
{
    // Non-finite rates count as 1 Hz and smaller rates are raised to 1, so the coefficient and
    // length below stay finite.
    const double fs = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    attackCoef = std::exp (-1.0 / (kAttackSeconds * fs));
    // The 1e9 cap keeps the cast within int32, and the release lasts at least one sample.
    const double releaseSamples = std::min (std::round (kReleaseSeconds * fs), 1.0e9);
    releaseLength = std::max<std::int32_t> (1, static_cast<std::int32_t> (releaseSamples));
    reset();
}

void Ducker::reset() noexcept
{
    reductionDb = 0.0;
    releaseStartDb = 0.0;
    // -1 differs from the starting reduction of 0, so the first gain is worked out.
    lastDb = -1.0;
    releaseCounter = releaseLength;
    releasing = false;
    lastGain = 1.0f;
}

namespace
{
// No ducking asked for and none left over: the target and the reduction stay exactly 0 and the
// gain stays the one already worked out for 0 dB.
bool restsUnducked (const Ducker& d, float amountPercent) noexcept
{
    return !(amountPercent > 0.0f) && d.reductionDb == 0.0 && d.lastDb == 0.0;
}
} // namespace

void Ducker::computeGains (const float* left, const float* right, float amountPercent, float* gains, int n) noexcept
{
    if (n > 0 && restsUnducked (*this, amountPercent))
    {
        releasing = false;
        std::fill (gains, gains + n, lastGain);
        return;
    }
    for (int i = 0; i < n; ++i)
        gains[i] = computeGain (left[i], right[i], amountPercent);
}

float Ducker::computeGain (float left, float right, float amountPercent) noexcept
{
    if (restsUnducked (*this, amountPercent))
    {
        releasing = false;
        return lastGain;
    }

    const double l = std::isfinite (left) ? std::fabs (static_cast<double> (left)) : 0.0;
    const double r = std::isfinite (right) ? std::fabs (static_cast<double> (right)) : 0.0;
    const double level = std::min (std::max (l, r) * kLevelScale, 1.0);
    const double amount = std::isnan (amountPercent) ? 0.0 : std::clamp (amountPercent * 0.01, 0.0, 1.0);

    const double depth = amount * level * kDepthFactor;
    const double target = depth > 0.0 ? -20.0 * std::log10 (1.0 - depth) : 0.0;

    if (target >= reductionDb)
    {
        // Each sample closes the gap by the factor attackCoef, snapping onto the target within
        // 1e-7 dB.
        reductionDb = (reductionDb - target) * attackCoef + target;
        if (target - reductionDb < 1e-7)
            reductionDb = target;
        releasing = false;
    }
    else
    {
        if (!releasing)
        {
            releaseStartDb = reductionDb;
            releaseCounter = 0;
            releasing = true;
        }
        releaseCounter = std::min (releaseCounter + 1, releaseLength);
        // The curve is eased at both ends and linear between: u = 0.1 gives 0.01 / 0.18 ≈ 0.056
        // either way, and u = 0.5 gives 0.5.
        const double u = static_cast<double> (releaseCounter) / static_cast<double> (releaseLength);
        double shape;
        if (u < 0.1)
            shape = u * u / 0.18;
        else if (u > 0.9)
            shape = 1.0 - (1.0 - u) * (1.0 - u) / 0.18;
        else
            shape = (u - 0.05) / 0.9;
        // The release ends when the curve meets the target.
        reductionDb = std::max ((1.0 - shape) * releaseStartDb, target);
        if (reductionDb == target)
            releasing = false;
    }

    // Skips the pow while the reduction holds still.
    if (reductionDb == lastDb)
        return lastGain;

    lastDb = reductionDb;
    lastGain = reductionDb == 0.0 ? 1.0f : static_cast<float> (std::pow (10.0, -reductionDb / 20.0));
    return lastGain;
}
