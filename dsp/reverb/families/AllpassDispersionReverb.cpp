#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{
constexpr int kLines = AllpassDispersionReverb::kLineCount;
constexpr int kStages = AllpassDispersionReverb::kDispersionStages;
constexpr double kLineSeconds = 0.54;
constexpr int kLineMarginSamples = 40;
constexpr float kSmallestSize = 0.55f;
constexpr float kLargestSize = 1.65f;
constexpr float kModulationSecondsPerUnit = 1e-4f;
constexpr float kDispersionStageFall = 0.046f;
constexpr float kDispersionStageFloor = 0.4f;
constexpr float kDispersionGainLimit = 0.95f;
constexpr float kInjection = 0.235f;
constexpr float kFeedbackDriveExtra = 0.035f;
constexpr float kShelfDepth = 0.8f;
constexpr float kShelvedShare = 0.74f;
constexpr float kDirectShare = 0.26f;
constexpr float kEarlyScale = 0.33f;
constexpr float kLateScale = 0.38f;

// Share of the stereo input in each line's input.
constexpr float kLeftWeights[kLines] = { 1.0f, 0.72f, -0.54f, 0.39f, -0.28f, 0.61f, -0.47f, 0.33f };
constexpr float kRightWeights[kLines] = { -0.31f, 0.58f, 0.76f, -0.43f, 1.0f, -0.69f, 0.51f, 0.37f };

// One row per model; the first (model 73) also serves every id without a row of its own.
// clang-format off
constexpr AllpassDispersionModelRow kModelRows[] = {
    //  id  lineTimesMs (0..3 | 4..7)                                           disp   cross  drive  reson  early  late   lCross spread
    { 73,  { 89.3f, 113.9f, 145.1f, 184.7f, 97.1f, 124.7f, 159.7f, 203.9f },  0.84f, 0.12f, 0.04f, 0.42f, 0.34f, 1.14f, 0.3f,  0.03f },
    { 74,  { 73.1f, 91.7f, 116.3f, 147.1f, 79.7f, 101.3f, 128.9f, 163.7f },   0.8f,  0.18f, 0.07f, 0.34f, 0.44f, 1.05f, 0.36f, 0.045f },
    { 75,  { 61.3f, 78.7f, 100.9f, 129.7f, 67.9f, 86.9f, 111.7f, 143.9f },    0.87f, 0.24f, 0.32f, 0.46f, 0.62f, 1.12f, 0.42f, 0.035f },
    { 104, { 121.1f, 154.3f, 196.7f, 250.3f, 132.7f, 169.9f, 216.7f, 276.1f },0.92f, 0.28f, 0.38f, 0.58f, 0.24f, 1.25f, 0.55f, 0.06f },
    { 105, { 42.1f, 53.9f, 68.9f, 88.1f, 46.7f, 59.9f, 76.7f, 98.3f },        0.78f, 0.33f, 0.18f, 0.52f, 0.72f, 1.08f, 0.48f, 0.02f },
    { 106, { 52.7f, 67.1f, 85.7f, 109.3f, 58.3f, 74.3f, 94.9f, 121.1f },      0.83f, 0.21f, 0.24f, 0.48f, 0.66f, 1.1f,  0.44f, 0.04f },
};
// clang-format on

// The one-pole coefficient of the input shelf's low-pass for a row's resonance.
float shelfCoefficient (float resonance, double sampleRate)
{
    const double corner = std::clamp (165.0 + 115.0 * static_cast<double> (resonance), 5.0, 0.45 * sampleRate);
    return static_cast<float> (std::exp (-vyrMath::twoPi<double> * corner / sampleRate));
}

// The input shelf: a one-pole low-pass whose state keeps 0 in place of a value that is not
// finite, and the input with 80 % of that low band taken out of three quarters of it.
float shelve (float x, float& lowpass, float k)
{
    lowpass = vyrDsp::finiteOrZero ((1.0f - k) * x + k * lowpass);
    return (x - kShelfDepth * lowpass) * kShelvedShare + kDirectShare * x;
}
} // namespace

void AllpassDispersionReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const int lineSamples =
        std::max (static_cast<int> (std::ceil (kLineSeconds * sampleRate)) + kLineMarginSamples, 16);
    for (int k = 0; k < kLines; ++k)
    {
        lines[k].prepareStorage (lineSamples);
        lines[k].sampleRate = std::max (sampleRate, 1.0);
        const auto phase = 0.79f * static_cast<float> (k);
        lineLfos.prepare (k, static_cast<std::uint32_t> (79000 * k + 17), phase,
                          0.17f + 0.031f * static_cast<float> (k), 0.071f + 0.018f * static_cast<float> (k));
    }
    lineBank.unsettle();
    // Nothing of the previous rate stays: the shelf starts empty and the resonators are tuned
    // for the new rate.
    inputLowpassL = inputLowpassR = 0.0f;
    tuneResonators();
}

void AllpassDispersionReverb::setModel (int modelId, float newSize) noexcept
{
    settings = rowOrFirst<AllpassDispersionModelRow> (kModelRows, modelId);
    tuneResonators();
    setSize (newSize, true);
}

void AllpassDispersionReverb::tuneResonators() noexcept
{
    const double fs = sampleRate;
    const float resonance = settings.resonance;
    for (int i = 0; i < kLines; ++i)
    {
        LineResonator& r = resonators[i];
        const float frequency =
            std::clamp (96.0f + 29.0f * static_cast<float> (i) + resonance * (i % 2 == 0 ? 72.0f : 49.0f), 20.0f,
                        static_cast<float> (0.45 * fs));
        r.radius = std::clamp (0.958f + 0.024f * resonance + 0.0015f * static_cast<float> (i % 3), 0.94f, 0.978f);
        r.a1 = 2.0f * r.radius * static_cast<float> (std::cos (vyrMath::twoPi<double> * frequency / fs));
        r.a2 = -r.radius * r.radius;
    }
    shelfCoef = shelfCoefficient (resonance, fs);

    // Signs alternate along each cascade and from line to line; the stage factor falls from 1
    // towards its floor.
    for (int j = 0; j < kStages; ++j)
        for (int i = 0; i < kLines; ++i)
        {
            const float sign = (i + j) % 2 == 0 ? 1.0f : -1.0f;
            const float stageFactor =
                std::max (1.0f - kDispersionStageFall * static_cast<float> (j), kDispersionStageFloor);
            dispersionGains[j][i] =
                std::clamp (sign * settings.dispersionGain * stageFactor, -kDispersionGainLimit, kDispersionGainLimit);
        }
}

void AllpassDispersionReverb::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float c = std::sqrt (std::clamp (newSize, kSmallestSize, kLargestSize)); // NaN stays NaN
    const auto msToSamples = static_cast<float> (sampleRate) * 0.001f;
    for (int i = 0; i < kLines; ++i)
    {
        const float spread = i < kLines / 2 ? 1.0f - settings.stereoSpread : 1.0f + settings.stereoSpread;
        // setDelay keeps the delay for a value that is not finite and raises it to 1 sample.
        lines[i].setDelay (c * settings.lineTimesMs[i] * spread * msToSamples, sampleRate, immediate);
    }
    lineBank.unsettle();
}

void AllpassDispersionReverb::reset() noexcept
{
    resetDecayFilters();
    // The first sample's injection weights read the gains of the filters not yet run: a fresh
    // object's zeros, never those left by earlier audio or another rate.
    for (auto& filter : decayFilters)
        filter.lowGain = filter.midGain = filter.highGain = 0.0f;
    for (auto& line : lines)
        restartLine (line);
    for (auto& stage : dispersionStates)
        std::fill (std::begin (stage), std::end (stage), 0.0f);
    for (auto& r : resonators)
        r.y1 = r.y2 = 0.0f;
    lineLfos.reset();
    lineBank.unsettle();
    // Cleared too, so that silence after a reset is exactly silent.
    inputLowpassL = inputLowpassR = 0.0f;
}

void AllpassDispersionReverb::process (ReverbOutputFrame& out, float inL, float inR,
                                       const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    const auto fsFloat = static_cast<float> (fs);
    const float resonance = settings.resonance;
    const float modulationScale = p.modDepth * kModulationSecondsPerUnit * fsFloat;

    // The reads, each through its dispersion cascade and its resonator. Each step runs over all
    // lines before the next, so that the lines' arithmetic runs side by side.
    float rates[kLines];
    for (int i = 0; i < kLines; ++i)
        rates[i] = (0.1f + 0.02f * static_cast<float> (i)) * p.modRate;
    float offsets[kLines];
    lineLfos.next (rates, fs, offsets);
    for (float& m : offsets)
        m = vyrDsp::finiteOrZero (m * modulationScale);
    float reads[kLines];
    lineBank.read ([this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; }, offsets, reads);

    float dispersed[kLines];
    std::copy (std::begin (reads), std::end (reads), std::begin (dispersed));
    for (int j = 0; j < kStages; ++j)
    {
        float* states = dispersionStates[j];
        const float* gains = dispersionGains[j];
        for (int i = 0; i < kLines; ++i)
        {
            const float x = dispersed[i];
            const float v = states[i] - gains[i] * x;
            const float s = gains[i] * v + x;
            states[i] = std::fabs (s) <= FLT_MAX ? s : 0.0f;
            dispersed[i] = std::fabs (v) <= FLT_MAX ? v : 0.0f;
        }
    }

    float resonated[kLines];
    const float resonatorLevel = 0.1f + 0.22f * resonance;
    const float resonatorReturn = 0.1f + 0.2f * resonance;
    for (int i = 0; i < kLines; ++i)
    {
        const float x = dispersed[i];
        LineResonator& r = resonators[i];
        const float oneLess = 1.0f - r.radius;
        const float y = vyrDsp::finiteOrZero (resonatorLevel * oneLess * oneLess * x + r.a1 * r.y1 + r.a2 * r.y2);
        r.y2 = r.y1;
        r.y1 = y;
        resonated[i] = vyrDsp::finiteOrZero (x + resonatorReturn * y);
    }

    float h[kLines];
    std::copy (std::begin (dispersed), std::end (dispersed), std::begin (h));
    hadamard8 (h);

    const float dL = tanhDrive (shelve (inL, inputLowpassL, shelfCoef), settings.driveAmount, p.drive);
    const float dR = tanhDrive (shelve (inR, inputLowpassR, shelfCoef), settings.driveAmount, p.drive);

    const float cc = settings.crossCoupling;
    const float n = 1.0f / std::sqrt (1.0f + cc * cc);
    float mixed[kLines];
    for (int b = 0; b < kLines; ++b)
        mixed[b] = n * (h[b] + (b < kLines / 2 ? cc : -cc) * h[(b + kLines / 2) % kLines]);

    double delaySamples[kLines];
    for (int b = 0; b < kLines; ++b)
        delaySamples[b] = static_cast<double> (lines[b].delay);
    float filtered[kLines];
    float weights[kLines];
    processDecayFilters (mixed, delaySamples, std::max (p.decay, 0.001f), p, fs, filtered, weights);

    float w[kLines];
    for (int b = 0; b < kLines; ++b)
        w[b] = weights[b] * kInjection * (dR * kRightWeights[b] + dL * kLeftWeights[b]) + filtered[b];
    tanhDriveAll (w, settings.driveAmount + kFeedbackDriveExtra, p.drive);
    lineBank.write ([this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; }, w); // non-finite: 0

    const float* r = reads;
    const float* e = resonated;
    const float early = kEarlyScale * settings.earlyGain;
    const float late = kLateScale * settings.lateGain;
    const float cross = settings.lateCross;
    out.earlyL = vyrDsp::finiteOrZero ((r[0] + 0.64f * r[1] + 0.36f * r[2]) * early);
    out.earlyR = vyrDsp::finiteOrZero ((r[4] + 0.64f * r[5] + 0.36f * r[6]) * early);
    out.lateL = vyrDsp::finiteOrZero (
        (e[0] + 0.74f * e[1] + 0.52f * e[2] + 0.38f * e[3] + cross * (0.55f * (e[2] - e[3]) + (e[5] - e[7]))) * late);
    out.lateR = vyrDsp::finiteOrZero (
        (e[4] + 0.74f * e[5] + 0.52f * e[6] + 0.38f * e[7] + cross * (0.55f * (e[6] - e[7]) + (e[1] - e[3]))) * late);
}

std::size_t AllpassDispersionReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    return bytes;
}
