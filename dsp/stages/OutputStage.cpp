#include "dsp/stages/OutputStage.h"

#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/primitives/Blend.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/GainRamp.h"
#include "dsp/simd/Double2.h"
#include "dsp/simd/StereoLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr float kCrossBleed = 0.001f;
constexpr double kLowPassHz = 20000.0;
constexpr double kLowPassMaxRateRatio = 0.49;
constexpr double kHighPassHz = 10.0;
constexpr float kRampSeconds = 0.02f;
constexpr float kLimiterRampSeconds = 0.023f;

// The limiter aims a hair below full scale (-0.01 dBFS) and never lets a sample past its ceiling
// (-0.003 dBFS).
const float kLimiterThreshold = std::pow (10.0f, -0.0005f);
const float kLimiterCeiling = std::pow (10.0f, -0.00015f);

using vyrDsp::blend;

/** Instant attack towards threshold / |x|, release glide back, hard ceiling, blended in by `mix`. */
inline float limitSample (float x, float& gain, float release, float mix) noexcept
{
    const float level = std::abs (x);
    const float wanted = level > kLimiterThreshold ? kLimiterThreshold / level : 1.0f;
    gain = gain > wanted ? wanted : (1.0f - release) * wanted + release * gain;
    return blend (x, std::clamp (x * gain, -kLimiterCeiling, kLimiterCeiling), mix);
}
} // namespace

void OutputStage::prepare (double sampleRate, VectorWidth vectorWidth, float outputGain, int clipMode)
{
    width = vectorWidth;
    for (auto& state : lowPassStates)
        state.reset();
    for (auto& state : highPassStates)
        state.reset();
    lowPass = BiquadCoeffs<float>::fromDesign (juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (
        sampleRate, static_cast<float> (std::min (kLowPassMaxRateRatio * sampleRate, kLowPassHz)), 0.707f));
    highPass = BiquadCoeffs<double>::fromDesign (
        juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, kHighPassHz, 0.707));
    releaseLimiter();

    // The ramp lengths are 32-bit float seconds widened to double, as the ramps are specified.
    outputGainRamp.reset (sampleRate, static_cast<double> (kRampSeconds));
    limiterMixRamp.reset (sampleRate, static_cast<double> (kLimiterRampSeconds));
    limiterReleaseRamp.reset (sampleRate, static_cast<double> (kLimiterRampSeconds));
    outputGainRamp.setCurrentAndTargetValue (outputGain);

    limiterRelease = limiterReleaseCoefficient (clipMode, static_cast<float> (sampleRate));
    lastClipMode = clipMode;
    limiterMixRamp.setCurrentAndTargetValue (clipMode != 0 ? 1.0f : 0.0f);
    limiterReleaseRamp.setCurrentAndTargetValue (limiterRelease);
    // The first block works the release out again for the rate it runs at.
    limiterRate = 0.0f;
}

void OutputStage::setTargets (float outputGain, int clipMode, float sampleRate) noexcept
{
    outputGainRamp.setTargetValue (outputGain);
    limiterMixRamp.setTargetValue (clipMode != 0 ? 1.0f : 0.0f);
    if (clipMode != lastClipMode || std::abs (sampleRate - limiterRate) > 0.5f)
    {
        limiterRelease = limiterReleaseCoefficient (clipMode, sampleRate);
        limiterReleaseRamp.setTargetValue (limiterRelease);
        lastClipMode = clipMode;
        limiterRate = sampleRate;
    }
}

void OutputStage::skip (int n) noexcept
{
    outputGainRamp.skip (n);
    limiterMixRamp.skip (n);
}

void OutputStage::process (float* const* channels, int numChannels, int n) noexcept
{
#if VYR_FLOAT4_SSE2
    if (numChannels == 2 && width != VectorWidth::scalar)
    {
#if VYR_HAS_FLOAT8
        if (width == VectorWidth::avx2)
        {
            processStereoThreeOperand (channels[0], channels[1], n);
            return;
        }
#endif
        processStereo (channels[0], channels[1], n);
        return;
    }
#endif
    applyFiltersAndGain (channels, numChannels, n);
    applyLimiter (channels, numChannels, n);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] = vyrDsp::finiteOrZero (channels[c][i]);
}

//==============================================================================
void OutputStage::applyFiltersAndGain (float* const* channels, int numChannels, int n) noexcept
{
    if (numChannels == 2)
    {
        float* left = channels[0];
        float* right = channels[1];
        for (int i = 0; i < n; ++i)
        {
            const float l = left[i];
            const float r = right[i];
            left[i] = l + kCrossBleed * r;
            right[i] = r + kCrossBleed * l;
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        auto& low = lowPassStates[static_cast<size_t> (c)];
        for (int i = 0; i < n; ++i)
            x[i] = low.process (lowPass, x[i]);
        low.snapToZero();

        // The 10 Hz high-pass runs in double precision: its poles sit very close to 1.
        auto& high = highPassStates[static_cast<size_t> (c)];
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (high.process (highPass, static_cast<double> (x[i])));
        high.snapToZero();
    }

    const float gainStart = outputGainRamp.getCurrentValue();
    applyGainRamp (channels, numChannels, n, gainStart, outputGainRamp.skip (n));
}

void OutputStage::applyLimiter (float* const* channels, int numChannels, int n) noexcept
{
    if (limiterMixRamp.getCurrentValue() <= 0.0f && limiterMixRamp.getTargetValue() <= 0.0f)
    {
        releaseLimiter();
        limiterMixRamp.skip (n);
        return;
    }

    const bool mixMoving = limiterMixRamp.isSmoothing();
    const bool releaseMoving = limiterReleaseRamp.isSmoothing();
    const bool stereo = numChannels == 2;
    float* left = channels[0];
    float* right = stereo ? channels[1] : nullptr;
    float gainLeft = limiterGain[0];
    float gainRight = limiterGain[1];
    for (int i = 0; i < n; ++i)
    {
        const float mix = mixMoving ? limiterMixRamp.getNextValue() : limiterMixRamp.getCurrentValue();
        const float release = releaseMoving ? limiterReleaseRamp.getNextValue() : limiterReleaseRamp.getCurrentValue();
        left[i] = limitSample (left[i], gainLeft, release, mix);
        if (stereo)
            right[i] = limitSample (right[i], gainRight, release, mix);
    }
    limiterGain[0] = gainLeft;
    if (stereo)
        limiterGain[1] = gainRight;
}

#if VYR_FLOAT4_SSE2
#if VYR_HAS_FLOAT8
// The same pass compiled for AVX2: the same lane operations in three-operand form, which saves the
// register copies the two-operand form needs around every step. No fused multiply-adds: each
// product is rounded on its own as before.
VYR_AVX2_FLATTEN void OutputStage::processStereoThreeOperand (float* left, float* right, int n) noexcept
{
    processStereo (left, right, n);
}
#endif

inline void OutputStage::processStereo (float* left, float* right, int n) noexcept
{
    // Left and right ride in lanes 0 and 1: every lane operation rounds exactly as the scalar
    // operation of the stages one after the other.
    const float gainStart = outputGainRamp.getCurrentValue();
    const float gainEnd = outputGainRamp.skip (n);
    // A resting gain g0 gives g0 + i * 0 = g0 on every sample, and 1 leaves a sample as it is.
    const float gainStep = gainStart == gainEnd ? 0.0f : (gainEnd - gainStart) / static_cast<float> (n);

    const bool limiting = limiterMixRamp.getCurrentValue() > 0.0f || limiterMixRamp.getTargetValue() > 0.0f;
    if (!limiting)
    {
        releaseLimiter();
        limiterMixRamp.skip (n);
    }
    auto mixRamp = limiterMixRamp;
    auto releaseRamp = limiterReleaseRamp;
    const bool mixMoving = mixRamp.isSmoothing();
    const bool releaseMoving = releaseRamp.isSmoothing();

    const auto lpB0 = Float4::filled (lowPass.b0), lpB1 = Float4::filled (lowPass.b1),
               lpB2 = Float4::filled (lowPass.b2);
    const auto lpA1 = Float4::filled (lowPass.a1), lpA2 = Float4::filled (lowPass.a2);
    const auto hpB0 = Double2::filled (highPass.b0), hpB1 = Double2::filled (highPass.b1),
               hpB2 = Double2::filled (highPass.b2);
    const auto hpA1 = Double2::filled (highPass.a1), hpA2 = Double2::filled (highPass.a2);
    const auto bleed = Float4::filled (kCrossBleed);
    const auto threshold = Float4::filled (kLimiterThreshold);
    const auto ceiling = Float4::filled (kLimiterCeiling);
    const auto negativeCeiling = Float4::filled (-kLimiterCeiling);
    const auto one = Float4::filled (1.0f);

    auto lpS1 = Float4::of (lowPassStates[0].s1, lowPassStates[1].s1, 0.0f, 0.0f);
    auto lpS2 = Float4::of (lowPassStates[0].s2, lowPassStates[1].s2, 0.0f, 0.0f);
    auto hpS1 = Double2::of (highPassStates[0].s1, highPassStates[1].s1);
    auto hpS2 = Double2::of (highPassStates[0].s2, highPassStates[1].s2);
    auto limit = Float4::of (limiterGain[0], limiterGain[1], 1.0f, 1.0f);

    // The gain and the limiter's blend and release of one sample, in every lane.
    struct SampleControls
    {
        Float4 gain, mix, dryShare, release, targetShare;
    };
    const auto controlsAt = [&] (int i)
    {
        const float mix = !limiting ? 0.0f : mixMoving ? mixRamp.getNextValue() : mixRamp.getCurrentValue();
        const float release = !limiting       ? 0.0f
                              : releaseMoving ? releaseRamp.getNextValue()
                                              : releaseRamp.getCurrentValue();
        return SampleControls{ Float4::filled (gainStart + static_cast<float> (i) * gainStep), Float4::filled (mix),
                               Float4::filled (1.0f - mix), Float4::filled (release),
                               Float4::filled (1.0f - release) };
    };

    const auto runSample = [&] (int i, const SampleControls& k, auto limitingTag)
    {
        const Float4 in = loadPair (left + i, right + i);
        const Float4 crossed = in + bleed * swapPairs (in);

        const Float4 low = lpB0 * crossed + lpS1;
        lpS1 = lpB1 * crossed - lpA1 * low + lpS2;
        lpS2 = lpB2 * crossed - lpA2 * low;

        const Double2 wide = widenPair (low);
        const Double2 high = hpB0 * wide + hpS1;
        hpS1 = hpB1 * wide - hpA1 * high + hpS2;
        hpS2 = hpB2 * wide - hpA2 * high;

        Float4 x = narrowPair (high) * k.gain;

        if constexpr (decltype (limitingTag)::value)
        {
            // limitSample on both lanes.
            const Float4 level = abs (x);
            const Float4 wanted = select (level > threshold, threshold / level, one);
            const Float4 glide = k.targetShare * wanted + k.release * limit;
            limit = select (limit > wanted, wanted, glide);
            // std::clamp: below the floor gives the floor, above the ceiling the ceiling, else x.
            const Float4 held = max (negativeCeiling, min (ceiling, x * limit));
            x = k.dryShare * x + k.mix * held;
        }

        storePair (finiteOrZero (x), left + i, right + i);
    };

    using Limiting = std::true_type;
    using Passing = std::false_type;
    const bool controlsMove = gainStep != 0.0f || (limiting && (mixMoving || releaseMoving));
    if (controlsMove)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto k = controlsAt (i);
            if (limiting)
                runSample (i, k, Limiting{});
            else
                runSample (i, k, Passing{});
        }
    }
    else
    {
        // Resting controls are the same on every sample: worked out once.
        const auto k = controlsAt (0);
        if (limiting)
            for (int i = 0; i < n; ++i)
                runSample (i, k, Limiting{});
        else
            for (int i = 0; i < n; ++i)
                runSample (i, k, Passing{});
    }

    storeFirstTwo (lpS1, lowPassStates[0].s1, lowPassStates[1].s1);
    storeFirstTwo (lpS2, lowPassStates[0].s2, lowPassStates[1].s2);
    hpS1.store (highPassStates[0].s1, highPassStates[1].s1);
    hpS2.store (highPassStates[0].s2, highPassStates[1].s2);
    for (auto& state : lowPassStates)
        state.snapToZero();
    for (auto& state : highPassStates)
        state.snapToZero();
    if (limiting)
    {
        storeFirstTwo (limit, limiterGain[0], limiterGain[1]);
        limiterMixRamp = mixRamp;
        limiterReleaseRamp = releaseRamp;
    }
}
#endif
