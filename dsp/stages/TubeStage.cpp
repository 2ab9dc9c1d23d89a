#include "dsp/stages/TubeStage.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define TUBE_STAGE_SSE2 1
#include <emmintrin.h>
#else
#define TUBE_STAGE_SSE2 0
#endif

namespace
{
constexpr double kMaxInput = 8.0;
constexpr double kMaxOutput = 3.2;
constexpr BiquadCoefficients kFlatBiquad{ 1.0, 0.0, 0.0, 0.0, 0.0 };
} // namespace

void TubeStage::followMix (float mix) noexcept
{
    const double m = std::isnan (mix) ? 0.0 : std::clamp (static_cast<double> (mix), 0.0, 1.0);
    if (m != cachedMix)
    {
        cachedMix = m;
        const double f = (m + 0.2) * 0.7;
        shaperGain = 63.0 * f * f + 1.0;
        shaperOutputScale = 1.0 / std::sqrt (shaperGain);
        shaperBlend = 0.95 * f;
    }
}

float TubeStage::process (int channel, float x, float mix) noexcept
{
    ChannelState& s = channels[std::clamp (channel, 0, 1)];
    const double in = std::isfinite (x) ? std::clamp (static_cast<double> (x), -kMaxInput, kMaxInput) : 0.0;

    followMix (mix);
    const double h = std::sin (shaperGain * in) * shaperOutputScale;
    const double y = in + (h - in) * shaperBlend;

    const double v = eq1[0] * y + s.eq1S1;
    s.eq1S1 = eq1[1] * y - eq1[3] * v + s.eq1S2;
    s.eq1S2 = eq1[2] * y - eq1[4] * v;

    const double w = eq2[0] * v + s.eq2S1;
    s.eq2S1 = eq2[1] * v - eq2[3] * w + s.eq2S2;
    s.eq2S2 = eq2[2] * v - eq2[4] * w;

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

#if TUBE_STAGE_SSE2
void TubeStage::processStereo (float& left, float& right, float mix) noexcept
{
    const auto k = [] (double c) { return _mm_set1_pd (c); };
    const auto load = [] (const double (&v)[2]) { return _mm_load_pd (v); };
    const auto store = [] (double (&v)[2], __m128d x) { _mm_store_pd (v, x); };
    LaneState& s = lanes;

    // Each operation below is the one of process, on both channels at once.
    const __m128d x = _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f));
    const __m128d finite = _mm_cmple_pd (_mm_andnot_pd (k (-0.0), x), k (DBL_MAX));
    const __m128d in = _mm_and_pd (finite, _mm_min_pd (k (kMaxInput), _mm_max_pd (k (-kMaxInput), x)));

    followMix (mix);
    alignas (16) double shaperInput[2];
    _mm_store_pd (shaperInput, _mm_mul_pd (k (shaperGain), in));
    const __m128d h =
        _mm_mul_pd (_mm_setr_pd (std::sin (shaperInput[0]), std::sin (shaperInput[1])), k (shaperOutputScale));
    const __m128d y = _mm_add_pd (in, _mm_mul_pd (_mm_sub_pd (h, in), k (shaperBlend)));

    const __m128d v = _mm_add_pd (_mm_mul_pd (k (eq1[0]), y), load (s.eq1S1));
    store (s.eq1S1, _mm_add_pd (_mm_sub_pd (_mm_mul_pd (k (eq1[1]), y), _mm_mul_pd (k (eq1[3]), v)), load (s.eq1S2)));
    store (s.eq1S2, _mm_sub_pd (_mm_mul_pd (k (eq1[2]), y), _mm_mul_pd (k (eq1[4]), v)));

    const __m128d w = _mm_add_pd (_mm_mul_pd (k (eq2[0]), v), load (s.eq2S1));
    store (s.eq2S1, _mm_add_pd (_mm_sub_pd (_mm_mul_pd (k (eq2[1]), v), _mm_mul_pd (k (eq2[3]), w)), load (s.eq2S2)));
    store (s.eq2S2, _mm_sub_pd (_mm_mul_pd (k (eq2[2]), v), _mm_mul_pd (k (eq2[4]), w)));

    const __m128d d = _mm_add_pd (_mm_mul_pd (k (dcBlockerPole), load (s.dcPreviousOutput)),
                                  _mm_sub_pd (w, load (s.dcPreviousInput)));
    store (s.dcPreviousInput, w);
    store (s.dcPreviousOutput, d);

    const __m128d lowpass1 = load (s.lowpass1);
    const __m128d nextLowpass1 = _mm_add_pd (lowpass1, _mm_mul_pd (_mm_sub_pd (d, lowpass1), k (lowpassCoef)));
    const __m128d lowpass2 = load (s.lowpass2);
    const __m128d nextLowpass2 =
        _mm_add_pd (lowpass2, _mm_mul_pd (_mm_sub_pd (nextLowpass1, lowpass2), k (lowpassCoef)));
    store (s.lowpass1, nextLowpass1);
    store (s.lowpass2, nextLowpass2);

    alignas (16) float out[4];
    _mm_store_ps (out, _mm_cvtpd_ps (_mm_min_pd (k (kMaxOutput), _mm_max_pd (k (-kMaxOutput), nextLowpass2))));
    left = out[0];
    right = out[1];

    // Only reachable with broken coefficients: a channel that is no longer finite starts afresh.
    const int broken = _mm_movemask_pd (_mm_cmpnle_pd (_mm_andnot_pd (k (-0.0), nextLowpass2), k (DBL_MAX)));
    if (broken != 0)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if ((broken & (1 << ch)) == 0)
                continue;
            for (double* word :
                 { s.eq1S1, s.eq1S2, s.eq2S1, s.eq2S2, s.dcPreviousInput, s.dcPreviousOutput, s.lowpass1, s.lowpass2 })
                word[ch] = 0.0;
            (ch == 0 ? left : right) = 0.0f;
        }
    }
}

void TubeStage::processStereoRun (float* left, float* right, int numFrames, float mix) noexcept
{
    const auto k = [] (double c) { return _mm_set1_pd (c); };
    LaneState& s = lanes;
    followMix (mix);
    const __m128d gain = k (shaperGain), outputScale = k (shaperOutputScale), blend = k (shaperBlend);
    const __m128d e10 = k (eq1[0]), e11 = k (eq1[1]), e12 = k (eq1[2]), e13 = k (eq1[3]), e14 = k (eq1[4]);
    const __m128d e20 = k (eq2[0]), e21 = k (eq2[1]), e22 = k (eq2[2]), e23 = k (eq2[3]), e24 = k (eq2[4]);
    const __m128d pole = k (dcBlockerPole), lowpass = k (lowpassCoef);
    __m128d eq1S1 = _mm_load_pd (s.eq1S1), eq1S2 = _mm_load_pd (s.eq1S2);
    __m128d eq2S1 = _mm_load_pd (s.eq2S1), eq2S2 = _mm_load_pd (s.eq2S2);
    __m128d previousInput = _mm_load_pd (s.dcPreviousInput), previousOutput = _mm_load_pd (s.dcPreviousOutput);
    __m128d lowpass1 = _mm_load_pd (s.lowpass1), lowpass2 = _mm_load_pd (s.lowpass2);

    // The operations of processStereo, frame after frame.
    for (int i = 0; i < numFrames; ++i)
    {
        const __m128d x = _mm_cvtps_pd (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f));
        const __m128d finite = _mm_cmple_pd (_mm_andnot_pd (k (-0.0), x), k (DBL_MAX));
        const __m128d in = _mm_and_pd (finite, _mm_min_pd (k (kMaxInput), _mm_max_pd (k (-kMaxInput), x)));
        alignas (16) double shaperInput[2];
        _mm_store_pd (shaperInput, _mm_mul_pd (gain, in));
        const __m128d h = _mm_mul_pd (_mm_setr_pd (std::sin (shaperInput[0]), std::sin (shaperInput[1])), outputScale);
        const __m128d y = _mm_add_pd (in, _mm_mul_pd (_mm_sub_pd (h, in), blend));
        const __m128d v = _mm_add_pd (_mm_mul_pd (e10, y), eq1S1);
        eq1S1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (e11, y), _mm_mul_pd (e13, v)), eq1S2);
        eq1S2 = _mm_sub_pd (_mm_mul_pd (e12, y), _mm_mul_pd (e14, v));
        const __m128d w = _mm_add_pd (_mm_mul_pd (e20, v), eq2S1);
        eq2S1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (e21, v), _mm_mul_pd (e23, w)), eq2S2);
        eq2S2 = _mm_sub_pd (_mm_mul_pd (e22, v), _mm_mul_pd (e24, w));
        const __m128d d = _mm_add_pd (_mm_mul_pd (pole, previousOutput), _mm_sub_pd (w, previousInput));
        previousInput = w;
        previousOutput = d;
        lowpass1 = _mm_add_pd (lowpass1, _mm_mul_pd (_mm_sub_pd (d, lowpass1), lowpass));
        lowpass2 = _mm_add_pd (lowpass2, _mm_mul_pd (_mm_sub_pd (lowpass1, lowpass2), lowpass));
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_cvtpd_ps (_mm_min_pd (k (kMaxOutput), _mm_max_pd (k (-kMaxOutput), lowpass2))));
        left[i] = out[0];
        right[i] = out[1];
        // Only reachable with broken coefficients: a channel that is no longer finite starts afresh.
        const __m128d broken = _mm_cmpnle_pd (_mm_andnot_pd (k (-0.0), lowpass2), k (DBL_MAX));
        const int brokenChannels = _mm_movemask_pd (broken);
        if (brokenChannels != 0)
        {
            for (__m128d* word :
                 { &eq1S1, &eq1S2, &eq2S1, &eq2S2, &previousInput, &previousOutput, &lowpass1, &lowpass2 })
                *word = _mm_andnot_pd (broken, *word);
            if ((brokenChannels & 1) != 0)
                left[i] = 0.0f;
            if ((brokenChannels & 2) != 0)
                right[i] = 0.0f;
        }
    }

    _mm_store_pd (s.eq1S1, eq1S1);
    _mm_store_pd (s.eq1S2, eq1S2);
    _mm_store_pd (s.eq2S1, eq2S1);
    _mm_store_pd (s.eq2S2, eq2S2);
    _mm_store_pd (s.dcPreviousInput, previousInput);
    _mm_store_pd (s.dcPreviousOutput, previousOutput);
    _mm_store_pd (s.lowpass1, lowpass1);
    _mm_store_pd (s.lowpass2, lowpass2);
}
#else
void TubeStage::processStereo (float& left, float& right, float mix) noexcept
{
    left = process (0, left, mix);
    right = process (1, right, mix);
}

void TubeStage::processStereoRun (float* left, float* right, int numFrames, float mix) noexcept
{
    for (int i = 0; i < numFrames; ++i)
        processStereo (left[i], right[i], mix);
}
#endif

void resetBiquadState (TubeStage& stage) noexcept
{
    stage.channels[0] = TubeStage::ChannelState{};
    stage.channels[1] = TubeStage::ChannelState{};
    stage.lanes = TubeStage::LaneState{};
}

BiquadCoefficients makePeakingEqCoefficients (double sampleRate, double frequency, double q, double gainDb) noexcept
{
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate) || !(frequency > 0.0) || !std::isfinite (frequency) ||
        !(q > 0.0) || !std::isfinite (q) || !std::isfinite (gainDb))
        return kFlatBiquad;

    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = vyrMath::twoPi<double> * std::min (frequency, 0.4 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double n = 1.0 + alpha / a;
    const BiquadCoefficients c{ (1.0 + alpha * a) / n, -2.0 * std::cos (w) / n, (1.0 - alpha * a) / n,
                                -2.0 * std::cos (w) / n, (1.0 - alpha / a) / n };
    for (double v : c)
        if (!std::isfinite (v))
            return kFlatBiquad;
    return c;
}
