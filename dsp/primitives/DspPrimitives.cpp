#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{

// Level compensation of the model voice per sample rate; one row per reverb model. The value is
// the same for every column (variant), so a row stores it once.
constexpr int kRateCompensationPointCount = 6;
constexpr double kRateCompensationPointsHz[kRateCompensationPointCount] = { 44100.0, 48000.0,  88200.0,
                                                                            96000.0, 176400.0, 192000.0 };

struct RateCompensationRow
{
    int modelId;
    double valueAtRate[kRateCompensationPointCount]; // at the rates of kRateCompensationPointsHz
};

constexpr RateCompensationRow kRateCompensationRows[] = {
    { 6, { 1.203809, 1.206591, 1.205492, 1.206712, 1.212288, 1.214816 } },
    { 18, { 1.190755, 1.195171, 1.199521, 1.200222, 1.207936, 1.208256 } },
    { 34, { 1.415989, 1.410961, 1.422116, 1.422869, 1.433557, 1.434829 } },
    { 35, { 1.810467, 1.812508, 1.817982, 1.821101, 1.824908, 1.827231 } },
};

} // namespace

float interpolateRateCompensation (int key, int column, double sampleRate) noexcept
{
    // Every row holds the same value in all three columns (0..2), so any column reads it.
    static_cast<void> (column);

    const RateCompensationRow* row = nullptr;
    for (const auto& r : kRateCompensationRows)
        if (r.modelId == key)
            row = &r;
    if (row == nullptr)
        return 1.0f;

    int i = 0;
    for (int k = 1; k < kRateCompensationPointCount; ++k)
        if (kRateCompensationPointsHz[k] < sampleRate)
            ++i;

    double c = 0.0;
    const int j = i < kRateCompensationPointCount - 1 ? i + 1 : i;
    if (i < kRateCompensationPointCount - 1)
    {
        c = (sampleRate - kRateCompensationPointsHz[i]) / (kRateCompensationPointsHz[j] - kRateCompensationPointsHz[i]);
        c = std::isfinite (c) ? std::clamp (c, 0.0, 1.0) : 0.0;
    }
    const double v = row->valueAtRate[i] + (row->valueAtRate[j] - row->valueAtRate[i]) * c;
    return static_cast<float> (v);
}

float DriftLfo::wrapPhaseFully (float phase) noexcept
{
    return std::isfinite (phase) ? std::fmod (std::fabs (phase), vyrMath::twoPi<float>) : 0.0f;
}

void DriftLfo::drawRandomTarget (std::int32_t& countdown, std::uint32_t& seed, float& target,
                                 double sampleRate) noexcept
{
    const std::uint32_t s = seed != 0 ? seed : kDefaultSeed;
    const std::uint32_t h = vyrDsp::xorshift32 (s);
    seed = vyrDsp::xorshift32 (h);
    constexpr float kUnit24 = 1.0f / 16777216.0f; // 2^-24
    target = static_cast<float> (h & 0xFFFFFFu) * kUnit24 * 2.0f - 1.0f;
    const double seconds = static_cast<double> (seed & 0xFFFFFFu) * (1.0 / 16777216.0) * 1.1 + 0.35;
    const double samples = std::min (seconds * sampleRate, static_cast<double> (INT_MAX));
    countdown = std::max (1, static_cast<int> (samples));
}

float DriftLfo::smoothingCoefficient (double sampleRate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (0.45 * sampleRate)));
}

float DriftLfo::next (float rateHz, double sampleRate) noexcept
{
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return 0.0f;

    const float r = angularRate (rateHz);
    const float fs = static_cast<float> (sampleRate);
    phaseB = advancePhase (phaseB, r, rateFactorB, fs);
    if (!phaseInRange (phaseB))
        phaseB = wrapPhaseFully (phaseB);
    phaseA = advancePhase (phaseA, r, rateFactorA, fs);
    if (!phaseInRange (phaseA))
        phaseA = wrapPhaseFully (phaseA);

    stepRandomWalk (randomCountdown, randomSeed, randomTarget, sampleRate);

    if (sampleRate != cachedSampleRate)
    {
        cachedSampleRate = sampleRate;
        smoothCoef = smoothingCoefficient (sampleRate);
    }

    randomSmoothed = smoothRandom (randomSmoothed, randomTarget, smoothCoef);
    return output (phaseA, phaseB, randomSmoothed);
}

void applyStereoWidth (float& left, float& right, float width) noexcept
{
    const float w = std::clamp (width, 0.0f, 2.0f);
    const float g = w > 1.0f ? 1.0f / std::sqrt ((w * w - 1.0f) * 0.16f + 1.0f) : 1.0f;
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * w;
    left = vyrDsp::finiteOrZero ((mid + side) * g);
    right = vyrDsp::finiteOrZero ((mid - side) * g);
}

double usableSampleRate (double sampleRate) noexcept
{
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return 44100.0;
    return std::clamp (sampleRate, 8000.0, 768000.0);
}
