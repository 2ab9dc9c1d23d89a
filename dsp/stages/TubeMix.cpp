#include "dsp/stages/TubeMix.h"

#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/primitives/Blend.h"
#include "dsp/primitives/DspPrimitives.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kRampSeconds = 0.02f;
constexpr float kTiltAmountTolerance = 5.0e-4f;
constexpr float kTiltRateToleranceHz = 0.5f;
constexpr float kTiltLowFreqHz = 1500.0f;
constexpr float kTiltHighFreqHz = 5500.0f;
constexpr float kTiltMaxFreqRatio = 0.45f;
constexpr float kTiltLowQ = 0.707f;
constexpr float kTiltHighQ = 3.0f;
constexpr float kTiltLowBoostDb = 4.0f;
constexpr float kTiltHighCutDb = -2.0f;
constexpr float kMaxExtraDrive = 10.0f;
constexpr float kMakeupDb = -10.0f;
constexpr float kSilenceDb = -100.0f;

using Design = juce::dsp::IIR::ArrayCoefficients<float>;

using vyrDsp::blend;

/** Settings of the saturation for one amount t (0..1). */
struct TubeShape
{
    explicit TubeShape (float t) noexcept :
        blendAmount (tubeBlendCurve (t)), drive (1.0f + kMaxExtraDrive * blendAmount),
        makeup (decibelsToGainAboveFloor (kMakeupDb * t, kSilenceDb))
    {
    }

    float blendAmount;
    float drive;
    float makeup;
};
} // namespace

void TubeMix::prepare (double sampleRate, float amount)
{
    for (auto& f : preFilters)
        f.reset();
    for (auto& f : postFilters)
        f.reset();
    preCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (sampleRate, kTiltLowFreqHz, kTiltLowQ, 1.0f));
    postCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (sampleRate, kTiltHighFreqHz, kTiltHighQ, 1.0f));
    // The ramp length is a 32-bit float time widened to double, as the ramps are specified.
    ramp.reset (sampleRate, static_cast<double> (kRampSeconds));
    ramp.setCurrentAndTargetValue (amount);
    lastAmount = std::numeric_limits<float>::quiet_NaN();
}

float TubeMix::amountAfter (int n) const noexcept
{
    auto ahead = ramp;
    ahead.skip (n);
    return ahead.getCurrentValue();
}

void TubeMix::updateTilt (float sampleRate, float amount)
{
    if (std::isfinite (lastAmount) && std::abs (lastAmount - amount) <= kTiltAmountTolerance &&
        std::isfinite (lastTiltRate) && std::abs (lastTiltRate - sampleRate) <= kTiltRateToleranceHz)
        return;

    lastAmount = amount;
    lastTiltRate = sampleRate;
    const float a = std::clamp (amount, 0.0f, 1.0f);
    const float maxFreq = kTiltMaxFreqRatio * sampleRate;
    // Both channels' filters share these coefficients.
    preCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (static_cast<double> (sampleRate), std::min (maxFreq, kTiltLowFreqHz), kTiltLowQ,
                                decibelsToGainAboveFloor (kTiltLowBoostDb * a, kSilenceDb)));
    postCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (static_cast<double> (sampleRate), std::min (maxFreq, kTiltHighFreqHz), kTiltHighQ,
                                decibelsToGainAboveFloor (kTiltHighCutDb * a, kSilenceDb)));
}

void TubeMix::process (float* const* channels, int numChannels, int n, bool curveRational) noexcept
{
    if (ramp.getTargetValue() <= 0.0f && ramp.getCurrentValue() <= 0.0f)
    {
        ramp.skip (n);
        return;
    }

    const auto tubeSample = [this, curveRational] (int c, float x, const TubeShape& shape)
    {
        const float driven = preFilters[static_cast<size_t> (c)].process (preCoefficients, x) * shape.drive;
        const float saturated = softSaturate (driven, curveRational);
        return postFilters[static_cast<size_t> (c)].process (postCoefficients, blend (x, saturated, shape.blendAmount)) *
               shape.makeup;
    };

    if (ramp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const TubeShape shape (ramp.getNextValue());
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = tubeSample (c, channels[c][i], shape);
        }
        return;
    }

    const TubeShape shape (ramp.getCurrentValue());
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        for (int i = 0; i < n; ++i)
            x[i] = tubeSample (c, x[i], shape);
    }
}
