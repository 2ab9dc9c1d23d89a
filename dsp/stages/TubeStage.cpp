#include "dsp/stages/TubeStage.h"
#include "dsp/primitives/MathConstants.h"
#include "dsp/simd/Double2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>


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

#if VYR_FLOAT4_SSE2
namespace
{
// The state words of both channels in lanes, held in registers over a run.
struct PairState
{
    Double2 eq1S1, eq1S2, eq2S1, eq2S2, previousInput, previousOutput, lowpass1, lowpass2;

    explicit PairState (const TubeStage::LaneState& s) noexcept :
        eq1S1 (Double2::load (s.eq1S1)), eq1S2 (Double2::load (s.eq1S2)), eq2S1 (Double2::load (s.eq2S1)),
        eq2S2 (Double2::load (s.eq2S2)), previousInput (Double2::load (s.dcPreviousInput)),
        previousOutput (Double2::load (s.dcPreviousOutput)), lowpass1 (Double2::load (s.lowpass1)),
        lowpass2 (Double2::load (s.lowpass2))
    {
    }

    void storeTo (TubeStage::LaneState& s) const noexcept
    {
        eq1S1.store (s.eq1S1);
        eq1S2.store (s.eq1S2);
        eq2S1.store (s.eq2S1);
        eq2S2.store (s.eq2S2);
        previousInput.store (s.dcPreviousInput);
        previousOutput.store (s.dcPreviousOutput);
        lowpass1.store (s.lowpass1);
        lowpass2.store (s.lowpass2);
    }
};

// The stage's terms in every lane.
struct PairTerms
{
    Double2 gain, outputScale, blend;
    Double2 e10, e11, e12, e13, e14, e20, e21, e22, e23, e24;
    Double2 pole, lowpass;
};

// One frame of both channels: each operation is the one of TubeStage::process, on both lanes.
inline void stepPair (PairState& s, const PairTerms& k, float& left, float& right) noexcept
{
    const Double2 x = widenPair (Float4::of (left, right, 0.0f, 0.0f));
    const Double2 in =
        keepWhere (isFinite (x), min (Double2::filled (kMaxInput), max (Double2::filled (-kMaxInput), x)));
    double shaperInput[2];
    (k.gain * in).store (shaperInput[0], shaperInput[1]);
    const Double2 h = Double2::of (std::sin (shaperInput[0]), std::sin (shaperInput[1])) * k.outputScale;
    const Double2 y = in + (h - in) * k.blend;
    const Double2 v = k.e10 * y + s.eq1S1;
    s.eq1S1 = k.e11 * y - k.e13 * v + s.eq1S2;
    s.eq1S2 = k.e12 * y - k.e14 * v;
    const Double2 w = k.e20 * v + s.eq2S1;
    s.eq2S1 = k.e21 * v - k.e23 * w + s.eq2S2;
    s.eq2S2 = k.e22 * v - k.e24 * w;
    const Double2 d = k.pole * s.previousOutput + (w - s.previousInput);
    s.previousInput = w;
    s.previousOutput = d;
    s.lowpass1 = s.lowpass1 + (d - s.lowpass1) * k.lowpass;
    s.lowpass2 = s.lowpass2 + (s.lowpass1 - s.lowpass2) * k.lowpass;
    storeFirstTwo (narrowPair (min (Double2::filled (kMaxOutput), max (Double2::filled (-kMaxOutput), s.lowpass2))),
                   left, right);

    // Only reachable with broken coefficients: a channel that is no longer finite starts afresh.
    const Mask2 broken = isNotFinite (s.lowpass2);
    const int brokenChannels = laneBits (broken);
    if (brokenChannels != 0)
    {
        for (Double2* word : { &s.eq1S1, &s.eq1S2, &s.eq2S1, &s.eq2S2, &s.previousInput, &s.previousOutput,
                               &s.lowpass1, &s.lowpass2 })
            *word = zeroWhere (broken, *word);
        if ((brokenChannels & 1) != 0)
            left = 0.0f;
        if ((brokenChannels & 2) != 0)
            right = 0.0f;
    }
}
} // namespace

void TubeStage::processStereo (float& left, float& right, float mix) noexcept
{
    processStereoRun (&left, &right, 1, mix);
}

void TubeStage::processStereoRun (float* left, float* right, int numFrames, float mix) noexcept
{
    followMix (mix);
    const auto k = [] (double c) { return Double2::filled (c); };
    const PairTerms terms{ k (shaperGain), k (shaperOutputScale), k (shaperBlend), k (eq1[0]), k (eq1[1]),
                           k (eq1[2]),     k (eq1[3]),            k (eq1[4]),      k (eq2[0]), k (eq2[1]),
                           k (eq2[2]),     k (eq2[3]),            k (eq2[4]),      k (dcBlockerPole),
                           k (lowpassCoef) };
    PairState state (lanes);
    for (int i = 0; i < numFrames; ++i)
        stepPair (state, terms, left[i], right[i]);
    state.storeTo (lanes);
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
