/*
 * Eight-line feedback reverb. Each input sample passes through a pair of allpasses per line, the
 * modulated line reads are mixed by a Hadamard matrix and then turned pairwise by an LFO-driven
 * angle, and the result is filtered for decay, driven and written back. setModel picks a row of
 * delay times and gains by model id, falling back to the first row. setSize scales line delays
 * linearly and allpass delays by the square root of the clamped size. Early output comes from the
 * allpass chains, and late output comes from the line reads through a width stage and one of the
 * row's output modes.
 */
#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr int kLines = RotatingMatrixReverb::kLineCount;
// The longest row line, 304.7 ms, reaches about 502.8 ms at the largest size of 1.65; the rest of
// the 0.92 s is left for the modulated reads.
constexpr double kLineSeconds = 0.92;
constexpr int kLineMarginSamples = 40;
constexpr double kAllpassSeconds = 0.095;
// setSize clamps the size to this range before scaling any delay.
constexpr float kSmallestSize = 0.55f;
constexpr float kLargestSize = 1.65f;
constexpr float kSharedLfoRate = 0.073f;
constexpr float kSharedLfoWeight = 0.34f;
// Seconds of modulation per unit of modDepth, turned into samples with the sample rate in process.
constexpr float kModulationSecondsPerUnit = 0.0012f;
constexpr float kSlowestRotationHz = 0.01f;
// Upper bounds for the row's lateWidth and outputAmount; both fields are also clamped at 0 from
// below.
constexpr float kLateWidthLimit = 1.25f;
constexpr float kOutputAmountLimit = 1.2f;
constexpr float kInvRootEight = 0.35355338f;

// Sign of the side signal and of the first allpass gain in each line, and of the second gain.
constexpr float kSideSigns[kLines] = { 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
constexpr float kSecondSigns[kLines] = { -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f };

// One row per model; the first (model 89) also serves every id without a row of its own.
// clang-format off
constexpr RotatingMatrixModelRow kModelRows[] = {
    { 89, 0, { 109.7f, 126.1f, 145.1f, 167.3f, 193.1f, 223.1f, 257.9f, 298.1f }, { 4.1f, 5.3f, 6.9f, 8.7f, 10.7f, 13.1f, 15.7f, 18.9f }, { 12.1f, 14.9f, 18.1f, 21.7f, 25.9f, 30.7f, 36.1f, 42.1f },
      0.78f, 0.7f, 0.36f, 0.56f, 0.28f, 1.28f, 0.02f, 0.12f, 0.08f, 0.3f, 0.48f, 1.04f },
    { 90, 0, { 93.1f, 107.3f, 123.7f, 142.7f, 164.9f, 190.1f, 219.1f, 252.7f }, { 4.7f, 5.9f, 7.3f, 8.9f, 10.7f, 12.7f, 14.9f, 17.3f }, { 11.3f, 13.7f, 16.3f, 19.3f, 22.7f, 26.7f, 31.1f, 36.1f },
      0.72f, 0.64f, 0.34f, 0.54f, 0.34f, 1.22f, 0.09f, 0.1f, 0.1f, 0.24f, 0.42f, 0.84f },
    { 91, 0, { 53.3f, 61.7f, 71.3f, 82.7f, 95.9f, 111.1f, 128.9f, 149.3f }, { 2.3f, 3.1f, 4.1f, 5.3f, 6.7f, 8.3f, 10.1f, 12.3f }, { 6.9f, 8.9f, 11.1f, 13.9f, 17.1f, 20.7f, 24.9f, 29.9f },
      0.8f, 0.72f, 0.58f, 0.36f, 0.66f, 1.1f, 0.01f, 0.18f, 0.18f, 0.38f, 0.76f, 1.14f },
    { 92, 5, { 79.3f, 91.7f, 106.1f, 122.9f, 142.3f, 164.9f, 190.9f, 221.3f }, { 3.7f, 4.9f, 6.3f, 8.1f, 10.1f, 12.3f, 14.9f, 18.1f }, { 10.9f, 13.3f, 16.1f, 19.3f, 23.3f, 27.7f, 32.9f, 38.9f },
      0.76f, 0.68f, 1.18f, 1.12f, 0.22f, 1.24f, 0.025f, 0.72f, 0.08f, 0.52f, 0.68f, 1.08f },
    { 93, 1, { 137.3f, 173.3f, 218.9f, 276.7f, 151.1f, 190.9f, 241.1f, 304.7f }, { 5.3f, 7.1f, 9.3f, 12.1f, 15.7f, 20.1f, 25.3f, 31.7f }, { 13.1f, 17.3f, 22.7f, 29.3f, 37.1f, 46.1f, 56.3f, 67.7f },
      0.38f, 0.3f, 0.22f, 0.42f, 0.54f, 1.12f, 0.025f, 0.42f, 0.07f, 0.68f, 0.34f, 0.98f },
    { 94, 2, { 61.3f, 70.9f, 82.1f, 95.3f, 110.9f, 128.9f, 149.9f, 174.1f }, { 2.9f, 3.9f, 5.1f, 6.5f, 8.1f, 9.9f, 12.1f, 14.7f }, { 8.7f, 11.1f, 13.9f, 17.1f, 20.9f, 25.1f, 30.1f, 35.9f },
      0.71f, 0.63f, 0.82f, 0.84f, 0.4f, 1.16f, 0.02f, 1.0f, 0.34f, 0.72f, 0.66f, 1.1f },
    { 95, 3, { 71.3f, 81.7f, 93.7f, 107.3f, 123.1f, 141.7f, 163.1f, 187.7f }, { 3.1f, 4.1f, 5.3f, 6.9f, 8.7f, 10.7f, 13.1f, 15.7f }, { 9.7f, 12.1f, 15.1f, 18.7f, 22.7f, 27.7f, 33.1f, 39.7f },
      0.72f, 0.64f, 0.48f, 0.64f, 0.48f, 1.16f, 0.025f, 0.68f, 0.11f, 0.42f, 0.56f, 1.0f },
    { 96, 4, { 41.3f, 47.9f, 55.7f, 64.7f, 75.1f, 87.1f, 101.3f, 117.7f }, { 1.9f, 2.7f, 3.5f, 4.7f, 5.9f, 7.3f, 8.9f, 10.7f }, { 5.5f, 7.1f, 8.9f, 11.1f, 13.7f, 16.7f, 20.3f, 24.3f },
      0.82f, 0.74f, 0.72f, 0.52f, 0.68f, 1.08f, 0.04f, 1.0f, 0.58f, 0.64f, 0.72f, 1.12f },
    { 97, 5, { 34.7f, 40.1f, 46.3f, 53.3f, 61.7f, 71.3f, 82.7f, 95.9f }, { 1.7f, 2.3f, 3.1f, 4.1f, 5.1f, 6.3f, 7.7f, 9.3f }, { 4.9f, 6.3f, 8.1f, 10.1f, 12.5f, 15.1f, 18.3f, 22.1f },
      0.74f, 0.66f, 1.34f, 1.42f, 0.76f, 1.04f, 0.055f, 0.74f, 0.24f, 0.58f, 0.8f, 1.15f },
    { 98, 6, { 89.3f, 102.7f, 118.1f, 136.1f, 156.7f, 180.7f, 208.3f, 240.1f }, { 3.7f, 4.9f, 6.3f, 8.1f, 10.1f, 12.3f, 14.9f, 18.1f }, { 10.9f, 13.3f, 16.1f, 19.3f, 23.3f, 27.7f, 32.9f, 38.9f },
      0.68f, 0.6f, 1.82f, 1.24f, 0.3f, 1.22f, 0.035f, 1.1f, 0.42f, 0.78f, 0.74f, 1.15f },
};
// clang-format on

// (left, right) turned by `angle`: (c left + s right, c right - s left).
void rotate (float& left, float& right, float angle)
{
    const float c = std::cos (angle);
    const float s = std::sin (angle);
    // l holds the new left, so right is computed from the old left.
    const float l = c * left + s * right;
    right = c * right - s * left;
    left = l;
}
} // namespace

void RotatingMatrixReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    // Holds at least 16 samples even when the sample rate is tiny.
    const int lineSamples =
        std::max (static_cast<int> (std::ceil (kLineSeconds * sampleRate)) + kLineMarginSamples, 16);
    for (int k = 0; k < kLines; ++k)
    {
        lines[k].prepareStorage (lineSamples);
        lines[k].sampleRate = std::max (sampleRate, 1.0);
        prepareAllpass (allpassesA[k], kAllpassSeconds, sampleRate);
        prepareAllpass (allpassesB[k], kAllpassSeconds, sampleRate);
        // Each line's modulator gets its own seed, phase and pair of rate factors, all spread
        // linearly with k.
        const auto phase = 0.43f * static_cast<float> (k);
        lineLfos.prepare (k, static_cast<std::uint32_t> (43000 * k + 17), phase,
                          0.29f + 0.047f * static_cast<float> (k), 0.11f + 0.029f * static_cast<float> (k));
    }
    rotationLfo.prepare (0x11695u, 0.713f, 0.37f, 0.13f);
    unsettleBanks();
}

void RotatingMatrixReverb::setModel (int modelId, float newSize) noexcept
{
    settings = rowOrFirst<RotatingMatrixModelRow> (kModelRows, modelId);
    setSize (newSize, true);
}

void RotatingMatrixReverb::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    // Example: row 89's first line is 109.7 ms; at size 1 and 48 kHz that is 5265.6 samples. At
    // size 1.65 lines scale by 1.65 and allpasses by sqrt(1.65) ≈ 1.285.
    const float b = std::clamp (newSize, kSmallestSize, kLargestSize); // NaN stays NaN: delays kept
    const float q = std::sqrt (b);
    const auto msToSamples = static_cast<float> (sampleRate) * 0.001f;
    for (int i = 0; i < kLines; ++i)
    {
        lines[i].setDelay (b * settings.lineTimesMs[i] * msToSamples, sampleRate, immediate);
        setAllpassDelay (allpassesA[i], q * settings.allpassATimesMs[i] * msToSamples, immediate);
        setAllpassDelay (allpassesB[i], q * settings.allpassBTimesMs[i] * msToSamples, immediate);
    }
    unsettleBanks();
}

void RotatingMatrixReverb::reset() noexcept
{
    // The decay filters and every line and allpass restart before the LFOs, so nothing from before
    // the reset is read again.
    resetDecayFilters();
    for (int i = 0; i < kLines; ++i)
    {
        restartLine (lines[i]);
        restartAllpass (allpassesA[i]);
        restartAllpass (allpassesB[i]);
    }
    lineLfos.reset();
    rotationLfo.reset();
    unsettleBanks();
}

void RotatingMatrixReverb::unsettleBanks() noexcept
{
    lineBank.unsettle();
    allpassBank.unsettle();
}

void RotatingMatrixReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    const float mid = (inL + inR) * 0.5f;
    const float side = (inL - inR) * 0.5f;
    // modDepth in samples; for example, depth 1 at 48 kHz gives 57.6 samples before the row's two
    // LFO depths are applied.
    const float modulationScale = p.modDepth * kModulationSecondsPerUnit * static_cast<float> (fs);

    // Each step runs over all lines before the next, so that the lines' arithmetic runs side by
    // side. The input allpasses: the A stages, each feeding its line's B stage.
    float x[kLines];
    // Each line takes the mid plus or minus a share of the side, so lines of opposite sign hear
    // mirrored stereo.
    for (int i = 0; i < kLines; ++i)
        x[i] = mid + kSideSigns[i] * settings.inputSideWeight * side;
    float gains[2 * kLines];
    for (int i = 0; i < kLines; ++i)
    {
        gains[i] = kSideSigns[i] * settings.allpassAGain;
        gains[kLines + i] = kSecondSigns[i] * settings.allpassBGain;
    }
    float chains[2 * kLines];
    // Indices 0-7 map to the A stages and 8-15 to the B stages; the second half of chains
    // therefore holds each line's chain output.
    allpassBank.process<kLines> ([this] (std::size_t k) -> RetunableAllpass&
                                 { return k < kLines ? allpassesA[k] : allpassesB[k - kLines]; },
                                 x, gains, fs, p.decay, chains);
    const float* a = chains + kLines;

    // Each modulator steps twice a sample: for its own line i (u_i) and for line i - 3 (v). Line i
    // takes its own step first for i = 0..2 and its shared step first for i = 3..7 (the order of
    // the lines' reads), so the two steps of the bank follow that order lane by lane.
    constexpr int kShift = 3;
    float ownRates[kLines];
    float sharedRates[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        ownRates[k] = (0.21f + 0.041f * static_cast<float> (k)) * p.modRate;
        sharedRates[k] = kSharedLfoRate * p.modRate;
    }
    float firstRates[kLines];
    float secondRates[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        firstRates[k] = k < kShift ? ownRates[k] : sharedRates[k];
        secondRates[k] = k < kShift ? sharedRates[k] : ownRates[k];
    }
    float first[kLines];
    float second[kLines];
    lineLfos.next (firstRates, fs, first);
    lineLfos.next (secondRates, fs, second);
    float offsets[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        const int k = (i + kShift) % kLines; // the modulator line i shares
        const float u = i < kShift ? first[i] : second[i];
        const float v = k < kShift ? second[k] : first[k];
        offsets[i] = vyrDsp::finiteOrZero ((settings.lfoDepthA * u + kSharedLfoWeight * settings.lfoDepthB * v) *
                                           modulationScale);
    }
    float r[kLines];
    lineBank.read ([this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; }, offsets, r);

    // Rotation rate is floored at 0.01 Hz, so the matrix keeps turning even with a modRate of 0.
    const float w = rotationLfo.next (std::max (settings.rotationRate * p.modRate, kSlowestRotationHz), fs);

    float M[kLines];
    std::copy (std::begin (r), std::end (r), std::begin (M));
    hadamard8 (M);
    // The angle never exceeds a quarter turn of ±π/4. Example: w × rotationDepth = 0.5 turns each
    // pair (0,1), (2,3), (4,5), (6,7) by π/8.
    const float angle = std::clamp (w * settings.rotationDepth, -1.0f, 1.0f) * vyrMath::quarterPi<float>;
    const float c = std::cos (angle);
    const float s = std::sin (angle);
    for (int k = 0; k < kLines; k += 2)
    {
        const float rotatedA = c * M[k] + s * M[k + 1];
        const float rotatedB = c * M[k + 1] - s * M[k];
        M[k] = vyrDsp::finiteOrZero (rotatedA);
        M[k + 1] = vyrDsp::finiteOrZero (rotatedB);
    }

    double delaySamples[kLines];
    for (int k = 0; k < kLines; ++k)
        delaySamples[k] = static_cast<double> (lines[k].delay);
    float y[kLines];
    float weights[kLines];
    // Decay is floored at 1 ms before the filters see it; the lines' current delays let them set
    // per-line gains.
    processDecayFilters (M, delaySamples, std::max (p.decay, 0.001f), p, fs, y, weights);

    const bool crossMode = settings.outputMode == 1;
    float f[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        // In output mode 1 the first four lines take 0.13 of their chain output and the last four
        // take 0.07; in any other mode all lines take 0.17. Each share is weighted by the filter's
        // weight.
        const float injection = crossMode ? (k < kLines / 2 ? 0.13f : 0.07f) : 0.17f;
        f[k] = weights[k] * injection * a[k] + y[k];
    }
    tanhDriveAll (f, settings.feedbackDrive, p.drive);
    lineBank.write ([this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; }, f); // non-finite: 0

    // Early taps sum four chain outputs per side with fixed signs, scaled by 1/√8 and the row's
    // early gain.
    const float early = settings.earlyGain * kInvRootEight;
    out.earlyL = vyrDsp::finiteOrZero ((a[0] + a[2] + a[5] - a[7]) * early);
    out.earlyR = vyrDsp::finiteOrZero ((a[1] + a[3] - a[4] + a[6]) * early);

    const float D = (r[0] + r[2] + r[4] + r[7]) * kInvRootEight;
    const float E = (r[1] + r[3] + r[5] + r[6]) * kInvRootEight;
    const float mid2 = (D + E) * 0.5f;
    const float side2 = (D - E) * 0.5f * std::clamp (settings.lateWidth, 0.0f, kLateWidthLimit);
    float left = mid2 + side2;
    float right = mid2 - side2;
    applyOutputStage (left, right, r, w);
    out.lateL = vyrDsp::finiteOrZero (left * settings.lateGain);
    out.lateR = vyrDsp::finiteOrZero (right * settings.lateGain);
}

void RotatingMatrixReverb::applyOutputStage (float& left, float& right, const float lineReads[8],
                                             float w) const noexcept
{
    // Modes 1 and 5 add line-read differences, modes 2, 4 and 6 rotate the pair by the LFO, and
    // mode 3 scales width and gain. Mode 0 and unknown modes leave the pair as it is.
    const float A = std::clamp (settings.outputAmount, 0.0f, kOutputAmountLimit);
    const float* r = lineReads;
    switch (settings.outputMode)
    {
    case 1:
        right += 0.22f * A * (r[2] - r[7]);
        left += 0.22f * A * (r[6] - r[3]);
        break;
    case 2:
        rotate (left, right, A * w * 0.82f * vyrMath::halfPi<float>);
        break;
    case 3:
    {
        const float m = (left + right) * 0.5f;
        const float s = (left - right) * 0.5f * (1.0f + 0.16f * w * A);
        // At A = 1 the gain swings from 0.78 when w = -1 to 1.0 when w = 1.
        const float gain = 0.78f + 0.22f * A * (0.5f + 0.5f * w);
        left = (m + s) * gain;
        right = (m - s) * gain;
        break;
    }
    case 4:
        rotate (left, right, A * w * 1.1f * vyrMath::halfPi<float>);
        break;
    case 5:
        left += 0.26f * w * A * (r[1] - r[6]);
        right -= 0.26f * w * A * (r[2] - r[5]);
        break;
    case 6:
        // This angle is in plain radians, unlike the π/2 scaled angles of modes 2 and 4.
        rotate (left, right, A * w * 0.72f);
        left *= 0.92f + 0.08f * w;
        right *= 0.92f - 0.08f * w;
        break;
    default:
        break;
    }
    left = vyrDsp::finiteOrZero (left);
    right = vyrDsp::finiteOrZero (right);
}

void RotatingMatrixReverb::setReseedOnReset (bool reseed) noexcept
{
    lineLfos.setReseedOnReset (reseed);
    rotationLfo.reseedOnReset = reseed;
}

std::size_t RotatingMatrixReverb::getMemoryBytes() const noexcept
{
    // Counts the sample buffers of the lines and of both allpass banks.
    std::size_t bytes = 0;
    for (int i = 0; i < kLines; ++i)
        bytes += bufferBytes (lines[i]) + bufferBytes (allpassesA[i]) + bufferBytes (allpassesB[i]);
    return bytes;
}
