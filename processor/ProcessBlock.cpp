// The audio thread's block road: processBlock runs the stages of one block in order (parameter
// snapshot, tempo, input, targets, input gain, tube tilt, delay engines with tube and dry/wet mix,
// analog stage, output chain, limiter, bypass crossfade, meters), each stage a function below.

#include "processor/BlockRoad.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/stages/AnalogDrift.h"
#include "dsp/primitives/DelayTypeShaping.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr int kMaxWorkChannels = 2;
constexpr float kMaxAnalogAmount = 5.0f;
constexpr float kCrossBleed = 0.001f;
constexpr float kTiltAmountTolerance = 5.0e-4f;
constexpr float kTiltRateToleranceHz = 0.5f;
constexpr float kTiltLowFreqHz = 1500.0f;
constexpr float kTiltHighFreqHz = 5500.0f;
constexpr float kTiltMaxFreqRatio = 0.45f;
constexpr float kTiltLowQ = 0.707f;
constexpr float kTiltHighQ = 3.0f;
constexpr float kTiltLowBoostDb = 4.0f;
constexpr float kTiltHighCutDb = -2.0f;
constexpr float kTubeMaxExtraDrive = 10.0f;
constexpr float kTubeMakeupDb = -10.0f;
constexpr float kBypassSettledLevel = 1.0e-6f;
constexpr int kCrossfadeStretch = 64; // samples of the bypass crossfade's ramp stepped at a time
constexpr float kMeterSilentPeak = 1.0e-12f;

// The limiter aims a hair below full scale (-0.01 dBFS) and never lets a sample past its ceiling
// (-0.003 dBFS).
const float kLimiterThreshold = std::pow (10.0f, -0.0005f);
const float kLimiterCeiling = std::pow (10.0f, -0.00015f);

constexpr float kSilenceDb = -100.0f;

/** (1 - w) a + w b: gives a and b exactly at w = 0 and w = 1. */
inline float blend (float a, float b, float w) noexcept
{
    return (1.0f - w) * a + w * b;
}

/** Value a linear ramp will hold after `n` more samples, without moving it. */
float valueAfter (juce::SmoothedValue<float> ramp, int n) noexcept
{
    ramp.skip (n);
    return ramp.getCurrentValue();
}

/** Sample i gets g0 + i (g1 - g0) / n. */
void applyGainRamp (juce::AudioBuffer<float>& buffer, int channels, int n, float g0, float g1) noexcept
{
    if (g0 == g1)
    {
        if (g0 != 1.0f)
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), g0, n);
        return;
    }
    const float step = (g1 - g0) / static_cast<float> (n);
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] *= g0 + static_cast<float> (i) * step;
    }
}

/** Replaces infinities and NaNs by silence, so nothing non-finite enters or leaves the plug-in. */
void replaceNonFinite (juce::AudioBuffer<float>& buffer, int channels, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = vyrDsp::finiteOrZero (x[i]);
    }
}

/** Tube-stage settings for one tube amount t (0..1). */
struct TubeShape
{
    explicit TubeShape (float t) noexcept :
        blendAmount (tubeBlendCurve (t)), drive (1.0f + kTubeMaxExtraDrive * blendAmount),
        makeup (decibelsToGainAboveFloor (kTubeMakeupDb * t, kSilenceDb))
    {
    }

    float blendAmount;
    float drive;
    float makeup;
};

/** Instant attack towards threshold / |x|, release glide back, hard ceiling, blended in by `mix`. */
inline float limitSample (float x, float& gain, float release, float mix) noexcept
{
    const float level = std::abs (x);
    const float wanted = level > kLimiterThreshold ? kLimiterThreshold / level : 1.0f;
    gain = gain > wanted ? wanted : (1.0f - release) * wanted + release * gain;
    return blend (x, std::clamp (x * gain, -kLimiterCeiling, kLimiterCeiling), mix);
}

} // namespace

void BlockRoad::processBlock (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int workChannels = std::min ({ totalOutputChannels, kMaxWorkChannels, bufferChannels });
    // A host that processes before preparing hears its input unchanged.
    if (maxBlockSize <= 0 || n <= 0 || bufferChannels <= 0 || workChannels <= 0)
        return;

    // Host blocks longer than the prepared buffers run as consecutive parts over the same memory.
    if (n > maxBlockSize)
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        for (int start = 0; start < n; start += maxBlockSize)
        {
            juce::AudioBuffer<float> part (channels, bufferChannels, start, std::min (maxBlockSize, n - start));
            processBlock (part);
        }
        return;
    }

    loadParameterSnapshot();
    updateTempoSnapshot (n, currentSampleRate);
    if (!prepareInput (buffer, workChannels, n))
    {
        updateOutputMeters (buffer, workChannels, n);
        return;
    }
    const bool bypass = setBlockTargets();
    const bool processed = !bypass || bypassRamp.getCurrentValue() > 0.0f || bypassRamp.getTargetValue() > 0.0f;
    const float inputGainStart = inputGainRamp.getCurrentValue();
    const float inputGainEnd = inputGainRamp.skip (n);
    if (!processed)
    {
        advanceWhileBypassed (n);
        updateOutputMeters (buffer, workChannels, n);
        return;
    }

    const float fs = static_cast<float> (currentSampleRate);
    const bool curveRational = analogCurveRational.load (std::memory_order_relaxed);
    applyGainRamp (buffer, workChannels, n, inputGainStart, inputGainEnd);
    updateTubeTilt (fs, valueAfter (tubeRamp, n));
    processDelayEngines (buffer, workChannels, n, fs, bypass, curveRational, totalInputChannels >= 2);
    applyAnalogStage (buffer, workChannels, n, curveRational);
#if VYR_FLOAT4_SSE2
    if (workChannels == 2 && !plainStages)
    {
        applyOutputStagesStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
    }
    else
#endif
    {
        applyOutputChain (buffer, workChannels, n);
        applyLimiter (buffer, workChannels, n);
        replaceNonFinite (buffer, workChannels, n);
    }
    applyBypassCrossfade (buffer, workChannels, n);
    dropTailsOnceBypassed (bypass);
    updateOutputMeters (buffer, workChannels, n);
}

//==============================================================================
bool BlockRoad::prepareInput (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    // Mono to stereo, unused channels silent, nothing non-finite, and the dry copy.
    const int bufferChannels = buffer.getNumChannels();
    if (totalInputChannels == 1 && totalOutputChannels >= 2 && bufferChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    for (int c = workChannels; c < bufferChannels; ++c)
        buffer.clear (c, 0, n);
    replaceNonFinite (buffer, workChannels, n);
    if (dryBuffer.getNumSamples() < n)
        return false;
    for (int c = 0; c < workChannels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    return true;
}

bool BlockRoad::setBlockTargets()
{
    const float fs = static_cast<float> (currentSampleRate);
    const bool bypass = getRaw (rawBypassOn) > 0.5f;
    const int clipMode = static_cast<int> (getRaw (rawClipMode));
    inputGainRamp.setTargetValue (decibelsToGainAboveFloor (getRaw (rawInputGain), kSilenceDb));
    outputGainRamp.setTargetValue (decibelsToGainAboveFloor (getRaw (rawOutputGain), kSilenceDb));
    tubeRamp.setTargetValue (getRaw (rawTubeMix) / 100.0f);
    activeSettings = settingsFor (*activeEngine, false);
    activeEngine->setTargets (activeSettings);
    bypassRamp.setTargetValue (bypass ? 0.0f : 1.0f);
    limiterMixRamp.setTargetValue (clipMode != 0 ? 1.0f : 0.0f);
    if (clipMode != lastClipMode || std::abs (fs - limiterRate) > 0.5f)
    {
        limiterRelease = limiterReleaseCoefficient (clipMode, fs);
        limiterReleaseRamp.setTargetValue (limiterRelease);
        lastClipMode = clipMode;
        limiterRate = fs;
    }
    return bypass;
}

void BlockRoad::advanceWhileBypassed (int n)
{
    // Bypassed and settled: the input passes untouched while the ramps move on silently.
    tubeRamp.skip (n);
    duckAmount.setTargetValue (getRaw (rawDelayDuck));
    duckAmount.skip (n);
    advanceEngineControls (n);
    outputGainRamp.skip (n);
    bypassRamp.skip (n);
    limiterMixRamp.skip (n);
    if (!activeEngine->isReset)
        resetEngines();
    limiterGain = { 1.0f, 1.0f };
}

void BlockRoad::applyAnalogStage (juce::AudioBuffer<float>& buffer, int workChannels, int n,
                                  bool curveRational) noexcept
{
    if (!analogStageOn.load (std::memory_order_relaxed))
        return;
    const float setting = analogStageAmount.load (std::memory_order_relaxed);
    const float amount = std::isfinite (setting) ? std::clamp (setting, 0.0f, kMaxAnalogAmount) : 0.0f;
    processAnalogDrift (buffer.getArrayOfWritePointers(), workChannels, n, analogPhase, amount, curveRational);
}

void BlockRoad::dropTailsOnceBypassed (bool bypass)
{
    // Once a bypass has faded out completely, the engines drop their tails once.
    if (bypass && bypassRamp.getCurrentValue() <= kBypassSettledLevel &&
        bypassRamp.getTargetValue() <= kBypassSettledLevel && !bypassRamp.isSmoothing() && !activeEngine->isReset)
    {
        resetEngines();
        limiterGain = { 1.0f, 1.0f };
    }
}

//==============================================================================
void BlockRoad::updateTubeTilt (float sampleRate, float amount)
{
    if (std::isfinite (lastTubeAmount) && std::abs (lastTubeAmount - amount) <= kTiltAmountTolerance &&
        std::isfinite (lastTiltRate) && std::abs (lastTiltRate - sampleRate) <= kTiltRateToleranceHz)
        return;

    lastTubeAmount = amount;
    lastTiltRate = sampleRate;
    const float a = std::clamp (amount, 0.0f, 1.0f);
    const float maxFreq = kTiltMaxFreqRatio * sampleRate;
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    // Both channels' filters share these coefficients.
    tubePreCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (static_cast<double> (sampleRate), std::min (maxFreq, kTiltLowFreqHz), kTiltLowQ,
                                decibelsToGainAboveFloor (kTiltLowBoostDb * a, kSilenceDb)));
    tubePostCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (static_cast<double> (sampleRate), std::min (maxFreq, kTiltHighFreqHz), kTiltHighQ,
                                decibelsToGainAboveFloor (kTiltHighCutDb * a, kSilenceDb)));
}

void BlockRoad::applyTubeMix (juce::AudioBuffer<float>& buffer, int workChannels, int n, bool curveRational)
{
    if (tubeRamp.getTargetValue() <= 0.0f && tubeRamp.getCurrentValue() <= 0.0f)
    {
        tubeRamp.skip (n);
        return;
    }

    const auto tubeSample = [this, curveRational] (int c, float x, const TubeShape& shape)
    {
        const float driven = tubePreFilters[static_cast<size_t> (c)].process (tubePreCoefficients, x) * shape.drive;
        const float saturated = softSaturate (driven, curveRational);
        return tubePostFilters[static_cast<size_t> (c)].process (tubePostCoefficients,
                                                                 blend (x, saturated, shape.blendAmount)) *
               shape.makeup;
    };

    if (tubeRamp.isSmoothing())
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        for (int i = 0; i < n; ++i)
        {
            const TubeShape shape (tubeRamp.getNextValue());
            for (int c = 0; c < workChannels; ++c)
                channels[c][i] = tubeSample (c, channels[c][i], shape);
        }
        return;
    }

    const TubeShape shape (tubeRamp.getCurrentValue());
    for (int c = 0; c < workChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = tubeSample (c, x[i], shape);
    }
}

void BlockRoad::mixDryAndWet (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    const float* wetGain = mixLanes.getReadPointer (2);
    const float* duckGain = mixLanes.getReadPointer (3);
    for (int c = 0; c < std::min (workChannels, kMaxWorkChannels); ++c)
    {
        const float* dry = mixLanes.getReadPointer (c);
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = wetGain[i] * duckGain[i] * x[i] + dry[i];
    }
}

void BlockRoad::applyOutputChain (juce::AudioBuffer<float>& buffer, int workChannels, int n)
{
    if (workChannels == 2)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float l = left[i];
            const float r = right[i];
            left[i] = l + kCrossBleed * r;
            right[i] = r + kCrossBleed * l;
        }
    }

    for (int c = 0; c < workChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& lowPass = outputLowPassStates[static_cast<size_t> (c)];
        for (int i = 0; i < n; ++i)
            x[i] = lowPass.process (outputLowPassBiquad, x[i]);
        lowPass.snapToZero();

        // The 10 Hz high-pass runs in double precision: its poles sit very close to 1.
        auto& highPass = outputHighPass[static_cast<size_t> (c)];
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (highPass.process (outputHighPassCoefficients, static_cast<double> (x[i])));
        highPass.snapToZero();
    }

    const float outputGainStart = outputGainRamp.getCurrentValue();
    applyGainRamp (buffer, workChannels, n, outputGainStart, outputGainRamp.skip (n));
}

void BlockRoad::applyLimiter (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    if (limiterMixRamp.getCurrentValue() <= 0.0f && limiterMixRamp.getTargetValue() <= 0.0f)
    {
        limiterGain = { 1.0f, 1.0f };
        limiterMixRamp.skip (n);
        return;
    }

    const bool mixMoving = limiterMixRamp.isSmoothing();
    const bool releaseMoving = limiterReleaseRamp.isSmoothing();
    const bool stereo = workChannels == 2;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;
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
void BlockRoad::applyOutputStagesStereo (float* left, float* right, int n) noexcept
{
#if VYR_HAS_FLOAT8
    if (threeOperandOutputStages)
    {
        outputStagesStereoThreeOperand (left, right, n);
        return;
    }
#endif
    outputStagesStereo (left, right, n);
}

#if VYR_HAS_FLOAT8
// The same pass compiled for AVX2: the same lane operations in three-operand form, which saves the
// register copies the two-operand form needs around every step. No fused multiply-adds: each
// product is rounded on its own as before.
VYR_AVX2_FLATTEN void BlockRoad::outputStagesStereoThreeOperand (float* left, float* right, int n) noexcept
{
    outputStagesStereo (left, right, n);
}
#endif

inline void BlockRoad::outputStagesStereo (float* left, float* right, int n) noexcept
{
    // Left and right ride in lanes 0 and 1 of one register: every lane operation rounds exactly as
    // the scalar operation of the stage-by-stage forms.
    const float gainStart = outputGainRamp.getCurrentValue();
    const float gainEnd = outputGainRamp.skip (n);
    // A resting gain g0 gives g0 + i * 0 = g0 on every sample, and 1 leaves a sample as it is.
    const float gainStep = gainStart == gainEnd ? 0.0f : (gainEnd - gainStart) / static_cast<float> (n);

    const bool limiting = limiterMixRamp.getCurrentValue() > 0.0f || limiterMixRamp.getTargetValue() > 0.0f;
    if (!limiting)
    {
        limiterGain = { 1.0f, 1.0f };
        limiterMixRamp.skip (n);
    }
    auto mixRamp = limiterMixRamp;
    auto releaseRamp = limiterReleaseRamp;
    const bool mixMoving = mixRamp.isSmoothing();
    const bool releaseMoving = releaseRamp.isSmoothing();

    const auto& lp = outputLowPassBiquad;
    const __m128 lpB0 = _mm_set1_ps (lp.b0), lpB1 = _mm_set1_ps (lp.b1), lpB2 = _mm_set1_ps (lp.b2);
    const __m128 lpA1 = _mm_set1_ps (lp.a1), lpA2 = _mm_set1_ps (lp.a2);
    const auto& hp = outputHighPassCoefficients;
    const __m128d hpB0 = _mm_set1_pd (hp.b0), hpB1 = _mm_set1_pd (hp.b1), hpB2 = _mm_set1_pd (hp.b2);
    const __m128d hpA1 = _mm_set1_pd (hp.a1), hpA2 = _mm_set1_pd (hp.a2);
    const __m128 bleed = _mm_set1_ps (kCrossBleed);
    const __m128 threshold = _mm_set1_ps (kLimiterThreshold);
    const __m128 ceiling = _mm_set1_ps (kLimiterCeiling);
    const __m128 negativeCeiling = _mm_set1_ps (-kLimiterCeiling);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 largest = _mm_set1_ps (FLT_MAX);

    __m128 lpS1 = _mm_setr_ps (outputLowPassStates[0].s1, outputLowPassStates[1].s1, 0.0f, 0.0f);
    __m128 lpS2 = _mm_setr_ps (outputLowPassStates[0].s2, outputLowPassStates[1].s2, 0.0f, 0.0f);
    __m128d hpS1 = _mm_setr_pd (outputHighPass[0].s1, outputHighPass[1].s1);
    __m128d hpS2 = _mm_setr_pd (outputHighPass[0].s2, outputHighPass[1].s2);
    __m128 limit = _mm_setr_ps (limiterGain[0], limiterGain[1], 1.0f, 1.0f);

    // The gain and the limiter's blend and release of one sample, in every lane.
    struct SampleControls
    {
        __m128 gain, mix, dryShare, release, targetShare;
    };
    const auto controlsAt = [&] (int i)
    {
        const float mix = !limiting ? 0.0f : mixMoving ? mixRamp.getNextValue() : mixRamp.getCurrentValue();
        const float release = !limiting       ? 0.0f
                              : releaseMoving ? releaseRamp.getNextValue()
                                              : releaseRamp.getCurrentValue();
        return SampleControls{ _mm_set1_ps (gainStart + static_cast<float> (i) * gainStep), _mm_set1_ps (mix),
                               _mm_set1_ps (1.0f - mix), _mm_set1_ps (release), _mm_set1_ps (1.0f - release) };
    };

    const auto runSample = [&] (int i, const SampleControls& k, auto limitingTag)
    {
        const __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        const __m128 crossed = _mm_add_ps (in, _mm_mul_ps (bleed, _mm_shuffle_ps (in, in, _MM_SHUFFLE (3, 2, 0, 1))));

        const __m128 low = _mm_add_ps (_mm_mul_ps (lpB0, crossed), lpS1);
        lpS1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (lpB1, crossed), _mm_mul_ps (lpA1, low)), lpS2);
        lpS2 = _mm_sub_ps (_mm_mul_ps (lpB2, crossed), _mm_mul_ps (lpA2, low));

        const __m128d wide = _mm_cvtps_pd (low);
        const __m128d high = _mm_add_pd (_mm_mul_pd (hpB0, wide), hpS1);
        hpS1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (hpB1, wide), _mm_mul_pd (hpA1, high)), hpS2);
        hpS2 = _mm_sub_pd (_mm_mul_pd (hpB2, wide), _mm_mul_pd (hpA2, high));

        __m128 x = _mm_mul_ps (_mm_cvtpd_ps (high), k.gain);

        if constexpr (decltype (limitingTag)::value)
        {
            // limitSample on both lanes.
            const __m128 level = _mm_andnot_ps (signBit, x);
            const __m128 over = _mm_cmpgt_ps (level, threshold);
            const __m128 wanted =
                _mm_or_ps (_mm_and_ps (over, _mm_div_ps (threshold, level)), _mm_andnot_ps (over, one));
            const __m128 glide = _mm_add_ps (_mm_mul_ps (k.targetShare, wanted), _mm_mul_ps (k.release, limit));
            const __m128 attack = _mm_cmpgt_ps (limit, wanted);
            limit = _mm_or_ps (_mm_and_ps (attack, wanted), _mm_andnot_ps (attack, glide));
            // std::clamp: below the floor gives the floor, above the ceiling the ceiling, else x.
            const __m128 held = _mm_max_ps (negativeCeiling, _mm_min_ps (ceiling, _mm_mul_ps (x, limit)));
            x = _mm_add_ps (_mm_mul_ps (k.dryShare, x), _mm_mul_ps (k.mix, held));
        }

        x = _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (signBit, x), largest), x);
        _mm_store_ss (left + i, x);
        _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 2, 1, 1)));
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

    alignas (16) float lanes[4];
    alignas (16) double wideLanes[2];
    _mm_store_ps (lanes, lpS1);
    outputLowPassStates[0].s1 = lanes[0];
    outputLowPassStates[1].s1 = lanes[1];
    _mm_store_ps (lanes, lpS2);
    outputLowPassStates[0].s2 = lanes[0];
    outputLowPassStates[1].s2 = lanes[1];
    _mm_store_pd (wideLanes, hpS1);
    outputHighPass[0].s1 = wideLanes[0];
    outputHighPass[1].s1 = wideLanes[1];
    _mm_store_pd (wideLanes, hpS2);
    outputHighPass[0].s2 = wideLanes[0];
    outputHighPass[1].s2 = wideLanes[1];
    for (auto& state : outputLowPassStates)
        state.snapToZero();
    for (auto& state : outputHighPass)
        state.snapToZero();
    if (limiting)
    {
        _mm_store_ps (lanes, limit);
        limiterGain = { lanes[0], lanes[1] };
        limiterMixRamp = mixRamp;
        limiterReleaseRamp = releaseRamp;
    }
}
#endif

void BlockRoad::applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    if (dryBuffer.getNumSamples() < n)
        return;

    if (bypassRamp.isSmoothing())
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        const auto* const* dry = dryBuffer.getArrayOfReadPointers();
        if (plainStages)
        {
            for (int i = 0; i < n; ++i)
            {
                const float processedAmount = std::clamp (bypassRamp.getNextValue(), 0.0f, 1.0f);
                for (int c = 0; c < workChannels; ++c)
                    channels[c][i] = blend (dry[c][i], channels[c][i], processedAmount);
            }
            return;
        }
        // The ramp's steps of a stretch first, then each channel's blends over them.
        float amounts[kCrossfadeStretch];
        for (int start = 0; start < n; start += kCrossfadeStretch)
        {
            const int count = std::min (kCrossfadeStretch, n - start);
            for (int i = 0; i < count; ++i)
                amounts[i] = std::clamp (bypassRamp.getNextValue(), 0.0f, 1.0f);
            for (int c = 0; c < workChannels; ++c)
            {
                const float* __restrict d = dry[c] + start;
                float* __restrict x = channels[c] + start;
                for (int i = 0; i < count; ++i)
                    x[i] = blend (d[i], x[i], amounts[i]);
            }
        }
        return;
    }

    const float processedAmount = std::clamp (bypassRamp.getCurrentValue(), 0.0f, 1.0f);
    if (processedAmount >= 1.0f)
        return;
    for (int c = 0; c < workChannels; ++c)
    {
        const float* dry = dryBuffer.getReadPointer (c);
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = blend (dry[i], x[i], processedAmount);
    }
}

void BlockRoad::updateOutputMeters (const juce::AudioBuffer<float>& buffer, int workChannels, int n) noexcept
{
    for (int c = 0; c < std::min (workChannels, kMaxWorkChannels); ++c)
    {
        const float peak = buffer.getMagnitude (c, 0, n);
        outputLevelDb[static_cast<size_t> (c)].store (peak > kMeterSilentPeak ? 20.0f * std::log10 (peak) : kSilenceDb,
                                                      std::memory_order_relaxed);
    }
    meterUpdateCount.fetch_add (1);
}
