/*
 * Renders one stereo sample of reverb family 4 in process: the dry input fills two input rings, 24
 * reflections are tapped from them and diffused, and the result joins the input in twelve
 * modulated feedback lines. Each line input first runs through three allpass stages; the line
 * reads are mixed by mixTwelveLines and rotateTwelveLines, decay-filtered, blended with the last
 * allpass stage, driven and written back. setModel derives the per-model gains, angles and tap
 * levels, and setSize derives every delay from them, so setModel must run before setSize has a
 * meaningful row. prepare sizes the buffers and must come before either.
 */
#include "dsp/reverb/families/EarlyReflectionReverb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
using vyrDsp::finiteOrZero;

constexpr double kInputLineSeconds = 0.32;
constexpr double kDiffuserSeconds = 0.06;
constexpr double kLineSeconds = 0.85;
constexpr double kLineAllpassSeconds = 0.15;
constexpr int kInputLineMarginSamples = 24;
constexpr float kTapScale = 0.19f;
constexpr float kTapSpanReferenceMs = 68.0f;
constexpr float kLeastDiffusionBlend = 0.78f;
constexpr float kLineInjection = 0.14f;
constexpr float kLateScale = 0.28867513f; // 1 / sqrt(12)
constexpr float kModulationScale = 3.8e-4f;
constexpr float kRotationPerCoupling = 0.08f;

// The 24 reflections: position as a share of the early span, and pan.
constexpr float kTapPositions[EarlyReflectionReverb::kTapCount] = { 0.018f, 0.031f, 0.049f, 0.071f, 0.096f, 0.124f,
                                                                    0.156f, 0.191f, 0.229f, 0.271f, 0.316f, 0.365f,
                                                                    0.418f, 0.474f, 0.534f, 0.598f, 0.666f, 0.737f,
                                                                    0.811f, 0.865f, 0.908f, 0.945f, 0.976f, 1.0f };
constexpr float kTapPans[EarlyReflectionReverb::kTapCount] = { -0.12f, 0.18f,  -0.31f, 0.08f,  0.36f,  -0.2f,
                                                               -0.48f, 0.27f,  0.52f,  -0.07f, -0.38f, 0.16f,
                                                               0.44f,  -0.26f, -0.57f, 0.31f,  0.59f,  -0.14f,
                                                               -0.42f, 0.22f,  0.48f,  -0.34f, -0.18f, 0.38f };

// Early diffusers (L1, R1, L2, R2) and late output allpasses: times in ms and gains.
constexpr float kDiffuserTimesMs[4] = { 2.3f, 3.1f, 6.7f, 5.3f };
constexpr float kDiffuserGains[4] = { 0.54f, -0.51f, -0.47f, 0.44f };
constexpr float kOutputTimesMs[4] = { 11.3f, 12.9f, 19.7f, 17.3f };
constexpr float kOutputGains[4] = { 0.5f, -0.5f, -0.45f, 0.45f };
constexpr float kStageCFactor = 2.31f;
constexpr float kStageCGain = 0.46f;

} // namespace

void mixTwelveLines (float (&x)[12]) noexcept
{
    for (int t = 0; t < 4; ++t)
    {
        float* v = x + 3 * t;
        const float share = (2.0f / 3.0f) * (v[0] + v[1] + v[2]);
        v[0] = share - v[0];
        v[1] = share - v[1];
        v[2] = share - v[2];
    }
    for (int p = 0; p < 3; ++p)
    {
        const float h0 = x[p];
        const float h1 = x[3 + p];
        const float h2 = x[6 + p];
        const float h3 = x[9 + p];
        x[p] = (h0 + h1 + h2 + h3) * 0.5f;
        x[3 + p] = (h0 - h1 + h2 - h3) * 0.5f;
        x[6 + p] = (h0 + h1 - h2 - h3) * 0.5f;
        x[9 + p] = (h0 - h1 - h2 + h3) * 0.5f;
    }
    for (float& v : x)
        v = finiteOrZero (v);
}

// Index j wraps, so the last steps pair k with lower indices (k = 7 pairs with 0), and the pairs
// chain through values already rotated; each single step preserves the pair's energy.
void rotateTwelveLines (float (&x)[12], float c, float s) noexcept
{
    for (int k = 0; k < 12; ++k)
    {
        const int j = (k + 5) % 12;
        const float xk = x[k];
        const float xj = x[j];
        x[k] = c * xk - s * xj;
        x[j] = s * xk + c * xj;
    }
}

void applyWidth (float& left, float& right, float width) noexcept
{
    // A NaN or non-positive width gives w = 0, which collapses the pair to its mid.
    const float w = width > 0.0f ? std::min (width, 1.65f) : 0.0f;
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * w;
    // Level correction for wide settings: at w = 1.5, w² − 1 = 1.25, so e = 1/√1.2 ≈ 0.913; at w ≤
    // 1 nothing is scaled.
    const float e = w <= 1.0f ? 1.0f : 1.0f / std::sqrt (1.0f + 0.16f * (w * w - 1.0f));
    left = finiteOrZero ((mid + side) * e);
    right = finiteOrZero ((mid - side) * e);
}

void EarlyReflectionReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const double fs = sampleRate;
    // At 48 kHz the input rings get ceil(0.32 × 48000) + 24 = 15384 samples; 16 is the floor for
    // very low rates.
    const auto inputSize = static_cast<std::size_t> (
        std::max (static_cast<int> (std::ceil (kInputLineSeconds * fs)) + kInputLineMarginSamples, 16));
    for (auto* line : { &inputLineL, &inputLineR })
    {
        line->storage.assign (inputSize, 0.0f);
        line->empty();
    }
    for (auto& allpass : allpasses)
        prepareAllpass (allpass, kDiffuserSeconds, fs);
    for (auto& line : lines)
        prepareLine (line, kLineSeconds, fs);
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            prepareAllpass (allpass, kLineAllpassSeconds, fs);
    for (int k = 0; k < kLineCount; ++k)
    {
        const auto fk = static_cast<float> (k);
        // Each line's LFO gets its own seed and parameters from its index, so the twelve
        // modulations differ.
        lineLfos.prepare (k, static_cast<std::uint32_t> (37000 * k + 17), 0.37f * fk, 0.43f + 0.041f * fk,
                          0.17f + 0.023f * fk);
    }
    widthLfo.prepare (0x34019u, 2.13f, 0.11f, 0.07f);
    // Tap delays depend on the rate, so they are redone here; the banks are unsettled after every
    // delay change.
    updateTapDelays();
    unsettleBanks();
}

void EarlyReflectionReverb::updateTapDelays() noexcept
{
    // Span in samples: size 1, 80 ms at 48 kHz gives 3840, so the last tap (pan 0.38) reads (1 +
    // 0.006 × 0.38) × 3840 ≈ 3848.8 on the left and (1 − 0.005 × 0.38) × 3840 ≈ 3832.7 on the
    // right.
    const float span = std::sqrt (size) * settings.earlySpanMs * 0.001f * static_cast<float> (sampleRate);
    for (int k = 0; k < kTapCount; ++k)
    {
        const float e = kTapPositions[k] * span;
        tapDelaysL[k] = (1.0f + 0.006f * kTapPans[k]) * e;
        tapDelaysR[k] = (1.0f - 0.005f * kTapPans[k]) * e;
    }
    tapReadsL.set (tapDelaysL, inputLineL.size() - 3);
    tapReadsR.set (tapDelaysR, inputLineR.size() - 3);
}

void EarlyReflectionReverb::unsettleBanks() noexcept
{
    lineBank.unsettle();
    lineAllpassBank.unsettle();
    diffuserBank.unsettle();
    outputBank.unsettle();
}

void EarlyReflectionReverb::setModel (int modelId, float newSize) noexcept
{
    // Ids outside 50..72 take row 0, the row of model 50.
    const bool listed = modelId >= 50 && modelId < 50 + kEarlyReflectionModelCount;
    settings = earlyReflectionModelRows[static_cast<std::size_t> (listed ? modelId - 50 : 0)];
    // The rotation angle is 0.08 rad per unit of coupling; the default 0.1 gives 0.008 rad.
    rotationCos = std::cos (kRotationPerCoupling * settings.couplingAmount);
    rotationSin = std::sin (kRotationPerCoupling * settings.couplingAmount);
    for (int k = 0; k < kTapCount; ++k)
    {
        const float d = kTapPositions[k];
        const float w = kTapPans[k];
        // Level = (0.82/√(k+1) + 0.18) × exp(−earlyDecay × d) × a fade-in factor; the fade-in
        // starts at 0.3 and is constant for positions at or beyond 0.2 of the span, where the
        // clamp holds its argument at 1. For k = 0 the first factor is exactly 1.
        tapLevels[k] = (0.82f / std::sqrt (static_cast<float> (k + 1)) + 0.18f) * std::exp (-settings.earlyDecay * d) *
                       (0.3f + 0.7f * smoothstep (std::clamp (d / 0.2f, 0.0f, 1.0f)));
        // Equal-power panning: the two shares' squares sum to 1; pan 0.52 gives about 0.49 left
        // and 0.872 right, pan 0 gives 0.707 each.
        tapOwnShareL[k] = std::sqrt ((1.0f - w) * 0.5f);
        tapOwnShareR[k] = std::sqrt ((1.0f + w) * 0.5f);
    }
    for (int i = 0; i < kLineCount; ++i)
    {
        const float s1 = i % 2 == 0 ? 1.0f : -1.0f;
        // Gains are stored stage by stage (A for all lines, then B, then C), the order the bank's
        // lambda in process uses via k / kLineCount and k % kLineCount.
        lineAllpassGains[i] = s1 * settings.allpassAGain;
        lineAllpassGains[kLineCount + i] = (i % 4) < 2 ? -settings.allpassBGain : settings.allpassBGain;
        lineAllpassGains[2 * kLineCount + i] = i % 3 == 1 ? -kStageCGain : kStageCGain;
    }
    setSize (newSize, true);
}

void EarlyReflectionReverb::setSize (float newSize, bool immediate) noexcept
{
    if (std::isfinite (newSize))
        size = newSize;
    const double fs = sampleRate;
    const auto msToSamples = static_cast<float> (0.001 * fs);
    updateTapDelays();
    // Diffuser and output times grow with the square root of the clamped size; early diffusers
    // also scale with the span over 68 ms, clamped to 0.7..2.4. With an 80 ms span, r ≈ 1.176, so
    // L1 at size 1 is 2.3 × 1.176 ≈ 2.7 ms, about 130 samples at 48 kHz.
    const float s = std::sqrt (std::clamp (newSize, 0.25f, 2.4f));
    const float r = std::clamp (settings.earlySpanMs / kTapSpanReferenceMs, 0.7f, 2.4f);
    for (int k = 0; k < 4; ++k)
    {
        setAllpassDelay (allpasses[k], s * r * kDiffuserTimesMs[k] * msToSamples, immediate);
        setAllpassDelay (allpasses[4 + k], s * kOutputTimesMs[k] * msToSamples, immediate);
    }
    const float q = std::sqrt (newSize);
    for (int i = 0; i < kLineCount; ++i)
    {
        const float v = 1.0f + 0.035f * static_cast<float> (i);
        // Line delays scale linearly with the size, unlike the allpasses.
        lines[i].setDelay (newSize * settings.lineTimesMs[i] * msToSamples, fs, immediate);
        setAllpassDelay (lineAllpasses[0][i], q * v * settings.allpassATimeMs * msToSamples, immediate);
        setAllpassDelay (lineAllpasses[1][i], q * v * settings.allpassBTimeMs * msToSamples, immediate);
        setAllpassDelay (lineAllpasses[2][i], q * v * kStageCFactor * settings.allpassBTimeMs * msToSamples, immediate);
    }
    unsettleBanks();
}

void EarlyReflectionReverb::reset() noexcept
{
    resetDecayFilters();
    // The first sample's injection weights read the gains of the filters not yet run: those of a
    // fresh family, not of the audio (or the rate) before the reset.
    for (auto& filter : decayFilters)
        filter.lowGain = filter.midGain = filter.highGain = 0.0f;
    inputLineL.empty();
    inputLineR.empty();
    for (auto& allpass : allpasses)
        restartAllpass (allpass);
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            restartAllpass (allpass);
    for (auto& line : lines)
        restartLine (line);
    lineLfos.reset();
    widthLfo.reset();
    unsettleBanks();
}

void EarlyReflectionReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    const auto fsf = static_cast<float> (fs);

    // The reflections, read before this sample's input is written.
    float tapsL = 0.0f;
    float tapsR = 0.0f;
    float left[kTapCount];
    float right[kTapCount];
    // The fixed-tap reader is used only when both rings report ready; otherwise each tap is read
    // one by one with readLinearPartial.
    if (tapReadsL.ready (inputLineL) && tapReadsR.ready (inputLineR))
    {
        tapReadsL.read (inputLineL, left);
        tapReadsR.read (inputLineR, right);
    }
    else
    {
        for (int k = 0; k < kTapCount; ++k)
        {
            left[k] = readLinearPartial (inputLineL, tapDelaysL[k]);
            right[k] = readLinearPartial (inputLineR, tapDelaysR[k]);
        }
    }
    for (int k = 0; k < kTapCount; ++k)
    {
        // Each reflection takes its panned share of its own channel plus 0.12 of the other.
        tapsL += (tapOwnShareL[k] * left[k] + 0.12f * right[k]) * tapLevels[k];
        tapsR += (tapOwnShareR[k] * right[k] + 0.12f * left[k]) * tapLevels[k];
    }
    inputLineL.write (inL);
    inputLineR.write (inR);
    tapsL *= kTapScale;
    tapsR *= kTapScale;

    // The blend toward the diffused signal never drops below 0.78, whatever the row holds.
    const float blend = std::max (settings.diffusionBlend, kLeastDiffusionBlend);
    const float taps[2] = { tapsL, tapsR };
    float diffused[4];
    diffuserBank.process<2> ([this] (std::size_t k) -> RetunableAllpass& { return allpasses[k]; }, taps, kDiffuserGains,
                             fs, 0.0f, diffused);
    // Slots 2 and 3 are the L2 and R2 positions in the bank's order.
    const float dl = tapsL + blend * (diffused[2] - tapsL);
    const float dr = tapsR + blend * (diffused[3] - tapsR);

    const float mid = (inL + inR) * 0.5f;
    const float side = (inL - inR) * 0.5f;
    // Depth in samples: modDepth 1, excursion 0.12 at 48 kHz gives 0.12 × 3.8e-4 × 48000 ≈ 2.19
    // samples.
    const float depth = p.modDepth * settings.modExcursion * kModulationScale * fsf;
    float lineInputs[kLineCount];
    for (int i = 0; i < kLineCount; ++i)
    {
        const float s1 = i % 2 == 0 ? 1.0f : -1.0f;
        lineInputs[i] = mid + s1 * 0.58f * side + 0.22f * (i % 3 == 0 ? dl : dr);
    }
    float stages[3 * kLineCount];
    lineAllpassBank.process<kLineCount> ([this] (std::size_t k) -> RetunableAllpass&
                                         { return lineAllpasses[k / kLineCount][k % kLineCount]; },
                                         lineInputs, lineAllpassGains, fs, p.decay, stages);
    // a points at the third stage's outputs, the last block of stages.
    const float* a = stages + 2 * kLineCount;

    float rates[kLineCount];
    for (int i = 0; i < kLineCount; ++i)
        rates[i] = (0.31f + 0.027f * static_cast<float> (i)) * p.modRate;
    float offsets[kLineCount];
    lineLfos.next (rates, fs, offsets);
    for (int i = 0; i < kLineCount; ++i)
        offsets[i] = finiteOrZero (offsets[i] * depth);
    float n[kLineCount];
    const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    lineBank.read (lineAt, offsets, n);

    float x[kLineCount];
    std::copy (std::begin (n), std::end (n), std::begin (x));
    mixTwelveLines (x);
    rotateTwelveLines (x, rotationCos, rotationSin);

    // The decay floor of 0.001 keeps the filters away from a zero or negative time.
    const float decay = p.decay > 0.001f ? p.decay : 0.001f;
    double delaySamples[kLineCount];
    for (int j = 0; j < kLineCount; ++j)
        delaySamples[j] = static_cast<double> (lines[j].delay);
    float y[kLineCount];
    float weights[kLineCount];
    processDecayFilters (x, delaySamples, decay, p, fs, y, weights);
    float f[kLineCount];
    for (int j = 0; j < kLineCount; ++j)
        f[j] = weights[j] * kLineInjection * a[j] + y[j];
    // The drive amount rises with the row's coupling: 0.012 + 0.025 × 0.1 = 0.0145 for the
    // default.
    tanhDriveAll (f, 0.012f + 0.025f * settings.couplingAmount, p.drive);
    lineBank.write (lineAt, f);

    float earlyL = dl * settings.earlyGain;
    float earlyR = dr * settings.earlyGain;
    // The late pair sums the unmixed reads, even lines to the left and odd lines to the right.
    float lateL = (n[0] + n[2] + n[4] + n[6] + n[8] + n[10]) * settings.lateGain * kLateScale;
    float lateR = (n[1] + n[3] + n[5] + n[7] + n[9] + n[11]) * settings.lateGain * kLateScale;
    const float late[2] = { lateL, lateR };
    float outputs[4];
    outputBank.process<2> ([this] (std::size_t k) -> RetunableAllpass& { return allpasses[4 + k]; }, late, kOutputGains,
                           fs, p.decay, outputs);
    lateL = outputs[2];
    lateR = outputs[3];

    const float depthOfWidth = std::clamp (p.modDepth, 0.0f, 1.5f) * settings.widthModulation;
    float g = 0.0f;
    // The width LFO is only stepped when the depth is above 1e-6; otherwise g stays 0 and both
    // widths are the row's.
    if (depthOfWidth > 1e-6f)
        g = widthLfo.next (std::max (0.075f * p.modRate, 0.015f), fs) * depthOfWidth;
    applyWidth (earlyL, earlyR, (1.0f + 0.008f * g) * settings.earlyWidth);
    applyWidth (lateL, lateR, (1.0f + 0.025f * g) * settings.lateWidth);

    out.earlyL = finiteOrZero (earlyL);
    out.earlyR = finiteOrZero (earlyR);
    out.lateL = finiteOrZero (lateL);
    out.lateR = finiteOrZero (lateR);
}

void EarlyReflectionReverb::setReseedOnReset (bool reseed) noexcept
{
    lineLfos.setReseedOnReset (reseed);
    widthLfo.reseedOnReset = reseed;
}

std::size_t EarlyReflectionReverb::getMemoryBytes() const noexcept
{
    // Counts the capacity of the two input rings, the eight allpasses, the twelve lines and the 36
    // line allpasses.
    std::size_t bytes = (inputLineL.storage.capacity() + inputLineR.storage.capacity()) * sizeof (float);
    for (const auto& allpass : allpasses)
        bytes += bufferBytes (allpass);
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    for (const auto& stage : lineAllpasses)
        for (const auto& allpass : stage)
            bytes += bufferBytes (allpass);
    return bytes;
}
