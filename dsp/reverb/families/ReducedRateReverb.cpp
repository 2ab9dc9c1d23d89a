#include "dsp/reverb/families/ReducedRateReverb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr int kLines = ReducedRateReverb::kLineCount;
constexpr double kLineSeconds = 0.85;
constexpr double kInputDelaySeconds = 0.06;
constexpr int kMarginSamples = 24;
constexpr int kShortestBuffer = 16;
constexpr float kLeftTapSeconds = 0.011f;
constexpr float kRightTapSeconds = 0.014f;
constexpr float kRotationPerAmount = 0.18f;
constexpr float kModulationSecondsPerUnit = 7e-4f;
constexpr float kInjection = 0.3f;
constexpr float kEarlyLines = 0.36f;
constexpr float kEarlyPair = 0.5f;
constexpr float kEarlyTaps = 0.62f;
constexpr float kTapDirect = 0.9f;
constexpr float kTapCross = 0.1f;
constexpr float kLatePair = 0.2f;
constexpr float kLateOpposite = 0.35f;
constexpr float kLateScale = 0.40824828f; // 1 / sqrt(6)
constexpr float kExtraTaps = 0.48f;

// Signs of the left and right inputs in each line.
constexpr float kLeftSigns[kLines] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
constexpr float kRightSigns[kLines] = { 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f };

// One row per model; the first (model 76) also serves every id without a row of its own.
// clang-format off
constexpr ReducedRateModelRow kModelRows[] = {
    //  id  N  bits lineTimesMs                                          modExc early  late   rotation
    { 76,  3, 11, { 89.3f, 113.9f, 145.1f, 184.7f, 235.1f, 299.9f },   0.44f, 0.38f, 1.22f, 0.86f },
    { 77,  2, 12, { 71.3f, 91.7f, 117.7f, 151.1f, 193.7f, 248.3f },    0.36f, 0.48f, 1.16f, 0.72f },
    { 78,  3, 10, { 29.3f, 38.1f, 49.3f, 63.7f, 82.1f, 105.7f },       0.18f, 0.76f, 0.88f, 0.42f },
    { 79,  4, 10, { 39.7f, 51.7f, 67.1f, 86.9f, 112.1f, 144.7f },      0.22f, 0.7f,  0.9f,  0.5f },
    { 80,  3, 11, { 54.1f, 69.7f, 89.9f, 116.3f, 149.9f, 193.1f },     0.32f, 0.55f, 1.05f, 0.68f },
    { 81,  2, 12, { 79.3f, 101.9f, 131.3f, 169.1f, 217.7f, 280.1f },   0.48f, 0.42f, 1.18f, 0.82f },
    { 82,  3, 10, { 34.7f, 44.9f, 58.3f, 75.7f, 98.3f, 127.7f },       0.28f, 0.72f, 1.04f, 0.6f },
    { 83,  4, 9,  { 69.7f, 89.9f, 116.3f, 149.9f, 193.1f, 248.9f },    0.4f,  0.45f, 1.15f, 0.78f },
    { 84,  4, 8,  { 17.9f, 23.3f, 30.1f, 38.9f, 50.3f, 64.9f },        0.16f, 0.92f, 0.65f, 0.3f },
    { 85,  5, 9,  { 29.3f, 38.1f, 49.3f, 63.7f, 82.1f, 105.7f },       0.7f,  0.75f, 0.92f, 0.52f },
    { 86,  3, 10, { 121.1f, 155.3f, 199.3f, 255.7f, 328.1f, 421.3f },  0.45f, 0.28f, 1.25f, 0.9f },
    { 87,  2, 12, { 101.3f, 130.1f, 167.3f, 215.3f, 277.1f, 356.9f },  0.2f,  0.25f, 1.3f,  0.95f },
    { 88,  2, 12, { 13.1f, 16.9f, 21.7f, 28.1f, 36.1f, 46.3f },        0.12f, 1.1f,  0.45f, 0.25f },
    { 108, 5, 8,  { 33.1f, 47.3f, 67.7f, 96.7f, 138.1f, 197.3f },      1.1f,  0.65f, 1.15f, 1.0f },
};
// clang-format on

// Models whose early pair also takes the two input taps at full weight, and models whose frame
// comes out with the sides exchanged.
bool addsInputTaps (int id)
{
    return id == 84 || id == 88;
}

bool exchangesSides (int id)
{
    return id == 79 || id == 81 || id == 85 || id == 108;
}

int bufferSamples (double seconds, double sampleRate)
{
    return std::max (static_cast<int> (std::ceil (seconds * sampleRate)) + kMarginSamples, kShortestBuffer);
}
} // namespace

void ReducedRateReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    for (int k = 0; k < kLines; ++k)
    {
        lines[k].prepareStorage (bufferSamples (kLineSeconds, sampleRate));
        const auto phase = 1.13f * static_cast<float> (k);
        lineLfos.prepare (k, static_cast<std::uint32_t> (113000 * k + 17), phase,
                          0.23f + 0.061f * static_cast<float> (k), 0.11f + 0.031f * static_cast<float> (k));
    }
    for (auto* input : { &inputDelayL, &inputDelayR })
    {
        input->storage.assign (static_cast<std::size_t> (bufferSamples (kInputDelaySeconds, sampleRate)), 0.0f);
        input->empty();
    }
    // A new rate without a new model must not run the network at the old reduced rate.
    deriveReducedRate();
}

void ReducedRateReverb::deriveReducedRate() noexcept
{
    reducedRate = sampleRate / static_cast<double> (std::max (settings.decimation, 1));
    for (auto& line : lines)
        line.sampleRate = std::max (reducedRate, 1.0);
}

void ReducedRateReverb::setModel (int newModelId, float newSize) noexcept
{
    modelId = newModelId;
    settings = rowOrFirst<ReducedRateModelRow> (kModelRows, newModelId);
    const float angle = kRotationPerAmount * settings.rotationAmount;
    rotationCos = std::cos (angle);
    rotationSin = std::sin (angle);
    deriveReducedRate();
    setSize (newSize, true);
}

void ReducedRateReverb::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const auto msToSamples = static_cast<float> (reducedRate) * 0.001f;
    for (int i = 0; i < kLines; ++i) // setDelay keeps the delay for a value that is not finite
        lines[i].setDelay (settings.lineTimesMs[i] * msToSamples * newSize, reducedRate, immediate);
}

void ReducedRateReverb::reset() noexcept
{
    resetDecayFilters();
    // The first sample's injection weights read the gains of the filters not yet run: a fresh
    // object's zeros, never those left by earlier audio or another rate.
    for (auto& filter : decayFilters)
        filter.lowGain = filter.midGain = filter.highGain = 0.0f;
    for (auto& line : lines)
        restartLine (line);
    inputDelayL.empty();
    inputDelayR.empty();
    lineLfos.reset();
    heldFrame = ReverbOutputFrame{};
    sampleCount = 0;
    sumL = sumR = 0.0f;
}

void ReducedRateReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    // Between runs only the input delays are written and the input summed; the early taps (read
    // before this sample's write) reach the output only on a run, so they are read only then.
    const bool run = sampleCount + 1 >= settings.decimation;
    float tapL = 0.0f;
    float tapR = 0.0f;
    if (run)
    {
        const auto fs = static_cast<float> (sampleRate);
        tapL = readLinearPartial (inputDelayL, kLeftTapSeconds * fs);
        tapR = readLinearPartial (inputDelayR, kRightTapSeconds * fs);
    }
    inputDelayL.write (inL);
    inputDelayR.write (inR);

    // A sample that is not finite counts as 0 rather than spoiling the whole average.
    sumL += vyrDsp::finiteOrZero (inL);
    sumR += vyrDsp::finiteOrZero (inR);
    if (!run)
    {
        ++sampleCount;
        out = heldFrame;
        return;
    }

    // A run of the network at the reduced rate.
    const auto n = static_cast<float> (std::max (settings.decimation, 1));
    const float W = quantise (sumL / n, settings.bits);
    const float X = quantise (sumR / n, settings.bits);
    sampleCount = 0;
    sumL = sumR = 0.0f;

    const double rate = reducedRate;
    const float modulationScale =
        p.modDepth * settings.modExcursion * kModulationSecondsPerUnit * static_cast<float> (rate);
    float rates[kLines];
    for (int i = 0; i < kLines; ++i)
        rates[i] = (0.21f + 0.051f * static_cast<float> (i)) * p.modRate;
    float offsets[kLines];
    lineLfos.next (rates, rate, offsets);
    float R[kLines];
    for (int i = 0; i < kLines; ++i)
        R[i] = lines[i].read (vyrDsp::finiteOrZero (offsets[i] * modulationScale));

    // Feedback: each line takes a third of the sum less its own read, then a chain of plane
    // rotations on the neighbouring pairs (0, 1), (1, 2), ..., (4, 5).
    float S = 0.0f;
    for (const float r : R)
        S += r;
    float h[kLines];
    for (int k = 0; k < kLines; ++k)
        h[k] = vyrDsp::finiteOrZero (S / 3.0f - R[k]);
    const float c = rotationCos;
    const float s = rotationSin;
    float carry = h[0];
    for (int k = 0; k < kLines - 1; ++k)
    {
        const float next = h[k + 1];
        h[k] = c * carry + s * next;
        carry = c * next - s * carry;
    }
    h[kLines - 1] = carry;

    double delaySamples[kLines];
    for (int l = 0; l < kLines; ++l)
        delaySamples[l] = static_cast<double> (lines[l].delay);
    float y[kLines];
    float weights[kLines];
    processDecayFilters (h, delaySamples, std::max (p.decay, 0.001f), p, rate, y, weights);
    for (int l = 0; l < kLines; ++l) // a value that is not finite is written as 0
        lines[l].line.write (weights[l] * kInjection * (W * kLeftSigns[l] + X * kRightSigns[l]) + y[l]);

    // Word-length reduction of the reads, faded in from half a step of the loudest line to four.
    float loudest = 0.0f;
    for (const float r : R)
        loudest = std::max (loudest, std::fabs (r));
    const int bits = std::clamp (static_cast<int> (settings.bits), 6, 24);
    const auto steps = static_cast<float> ((1 << (bits - 1)) - 1);
    const float blend = smoothstep ((steps * loudest - 0.5f) / 3.5f);
    for (float& r : R)
        r = r + blend * (quantise (r, settings.bits) - r);

    const float P1 = (R[0] + R[1] - R[2] + R[3] - R[4] + R[5]) / 6.0f;
    const float P2 = (R[0] - R[1] + R[2] + R[3] - R[4] - R[5]) / 6.0f;
    const float early = settings.earlyGain;
    const float late = settings.lateGain;
    ReverbOutputFrame f;
    f.earlyL =
        (kEarlyLines * (R[0] + R[2] - R[4]) + kEarlyPair * P2 + kEarlyTaps * (kTapDirect * tapL + kTapCross * tapR)) *
        early;
    f.earlyR =
        (kEarlyLines * (R[1] + R[3] - R[5]) + kEarlyPair * P1 + kEarlyTaps * (kTapDirect * tapR + kTapCross * tapL)) *
        early;
    f.lateL = ((R[0] + R[2] + R[4] - kLateOpposite * R[5]) * kLateScale + kLatePair * P2) * late;
    f.lateR = ((R[1] + R[3] + R[5] - kLateOpposite * R[4]) * kLateScale + kLatePair * P1) * late;
    if (addsInputTaps (modelId))
    {
        f.earlyL += kExtraTaps * early * tapL;
        f.earlyR += kExtraTaps * early * tapR;
    }
    if (exchangesSides (modelId))
        f = ReverbOutputFrame{ f.earlyR, f.earlyL, f.lateR, f.lateL };
    f.earlyL = vyrDsp::finiteOrZero (f.earlyL);
    f.earlyR = vyrDsp::finiteOrZero (f.earlyR);
    f.lateL = vyrDsp::finiteOrZero (f.lateL);
    f.lateR = vyrDsp::finiteOrZero (f.lateR);
    heldFrame = f;
    out = f;
}

std::size_t ReducedRateReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = (inputDelayL.storage.capacity() + inputDelayR.storage.capacity()) * sizeof (float);
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    return bytes;
}
