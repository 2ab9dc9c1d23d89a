/*
 * Runs an eight-line feedback reverb one stereo sample at a time. The input is split into mid and
 * side, and each line's share passes allpass stages A and B; that result feeds the early output
 * and is injected into the loop. The line is read at a delay moved by two drift LFOs and then
 * passes loop allpass C. The eight loop outputs are mixed by hadamard8, decay-filtered, added to
 * the injection, optionally quantised, saturated and written back. setModel must follow prepare,
 * because setSize converts milliseconds with the stored sample rate.
 */
#include "dsp/reverb/AllpassChainReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kLineSeconds = 0.7;
constexpr double kAllpassSeconds = 0.075;
constexpr float kSideSpread = 0.72f;
constexpr float kDriftRateRatio = 0.11f;
constexpr float kDriftShare = 0.24f;
constexpr int kDriftLfoStride = 3; // line i's second modulation steps the LFO of line i + 3
constexpr float kModulationSecondsPerUnit = 0.001f;
constexpr float kInjection = 0.19f;
constexpr float kFeedbackDrive = 0.018f;
constexpr float kEarlyScale = 0.25f;
constexpr float kLateScale = 0.35355338f;

constexpr int kLines = AllpassChainReverb::kLineCount;
// Share of the side signal in each line's input.
constexpr float kSideSigns[kLines] = { 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
// Signs of the stage A and stage C gains.
constexpr float kGainSignsA[kLines] = { 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
// Signs of the stage B gains.
constexpr float kGainSignsB[kLines] = { -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f };
// Seeds of the line LFOs, XORed into their current seeds.
constexpr std::uint32_t kSeedXors[kLines] = { 17, 59016, 118016, 177017, 236016, 295016, 354017, 413016 };
} // namespace

void AllpassChainReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    for (int k = 0; k < kLineCount; ++k)
    {
        prepareLine (lines[k], kLineSeconds, sampleRate);
        lineLfos[k].prepare (kSeedXors[k], 0.59f * static_cast<float> (k), 0.53f + 0.071f * static_cast<float> (k),
                             0.19f + 0.043f * static_cast<float> (k));
    }
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            prepareAllpass (allpass, kAllpassSeconds, sampleRate);
}

void AllpassChainReverb::setModel (int modelId, float size) noexcept
{
    settings = rowOrFirst<AllpassChainModelRow> (allpassChainModelRows, modelId);
    // The new row's times reach the lines and allpasses only through setSize.
    setSize (size, true);
}

void AllpassChainReverb::setSize (float size, bool immediate) noexcept
{
    const auto msToSamples = static_cast<float> (0.001 * sampleRate);
    // Line delays scale with size and allpass delays with its square root. At 48 kHz, size 4 turns
    // a 50 ms line into 9600 samples, but a 10 ms allpass only into 960.
    const float root = std::sqrt (size);
    for (int i = 0; i < kLineCount; ++i)
    {
        lines[i].setDelay (size * settings.lineTimesMs[i] * msToSamples, sampleRate, immediate);
        setAllpassDelay (lineAllpasses[0][i], root * settings.allpassATimesMs[i] * msToSamples, immediate);
        setAllpassDelay (lineAllpasses[1][i], root * settings.allpassBTimesMs[i] * msToSamples, immediate);
        setAllpassDelay (lineAllpasses[2][i], root * settings.allpassCTimesMs[i] * msToSamples, immediate);
    }
}

void AllpassChainReverb::reset() noexcept
{
    resetDecayFilters();
    for (auto& line : lines)
        restartLine (line);
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            restartAllpass (allpass);
    for (auto& lfo : lineLfos)
        lfo.reset();
}

void AllpassChainReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbModelParams& p) noexcept
{
    const double fs = sampleRate;
    const float m = (inL + inR) * 0.5f;
    const float s = (inL - inR) * 0.5f;
    // Modulation depth in samples: depth 1 at 48 kHz gives 48 samples per unit of LFO output.
    const float depthSamples = p.modDepth * kModulationSecondsPerUnit * static_cast<float> (fs);
    const float driftRate = kDriftRateRatio * p.modRate;

    float x[kLineCount];
    float y[kLineCount];
    for (int i = 0; i < kLineCount; ++i)
    {
        // Mid plus or minus 0.72 of the side, with the sign chosen per line.
        const float v = m + kSideSpread * kSideSigns[i] * s;
        const float a = lineAllpasses[0][i].process (v, kGainSignsA[i] * settings.allpassAGain, fs, p.decay);
        x[i] = lineAllpasses[1][i].process (a, kGainSignsB[i] * settings.allpassBGain, fs, p.decay);

        // Every LFO is stepped twice per sample: at its own line's rate, and as the slow drift
        // of the line three below it.
        const float d1 = lineLfos[i].next ((0.47f + 0.063f * static_cast<float> (i)) * p.modRate, fs);
        const float d2 = lineLfos[(i + kDriftLfoStride) % kLineCount].next (driftRate, fs);
        const float offset = vyrDsp::flushNonFinite (
            (settings.modExcursion * d1 + kDriftShare * settings.driftExcursion * d2) * depthSamples);
        const float r = lines[i].read (offset, true);

        // Decay 0: the loop allpass keeps its full delay whatever the decay time.
        y[i] = lineAllpasses[2][i].process (r, kGainSignsA[i] * settings.allpassCGain, fs, 0.0f);
    }

    float h[kLineCount];
    // The mix works on a copy, since the late outputs below need the unmixed y.
    std::copy (std::begin (y), std::end (y), std::begin (h));
    hadamard8 (h);

    // Keeps the decay time handed to the filters at 1 ms or more.
    const float decay = std::max (p.decay, 0.001f);
    const bool reduceWordLength = settings.feedbackBits < kFullWordLengthBits;
    for (int i = 0; i < kLineCount; ++i)
    {
        // The decay covers the whole loop: the line and its loop allpass.
        const double loopSamples =
            static_cast<double> (lines[i].delay) + static_cast<double> (lineAllpasses[2][i].currentDelay);
        // Loop length in seconds: 24000 + 3600 samples at 48 kHz gives 0.575 s.
        const float o = decayFilters[i].process (h[i], static_cast<float> (loopSamples / fs), decay, p, fs);
        // The line's input after stages A and B enters at 0.19 times its per-line weight, added to
        // the decayed loop signal.
        float w = kInjection * injectionWeight (i) * x[i] + o;
        // Only models asking for fewer than full bits are quantised.
        if (reduceWordLength)
            w = quantise (w, settings.feedbackBits);
        // Saturation comes after quantising, just before the sample enters the line.
        lines[i].line.write (tanhDrive (w, kFeedbackDrive, p.drive));
    }

    const float early = kEarlyScale * settings.earlyGain;
    const float late = kLateScale * settings.lateGain;
    // Each of the eight x values feeds exactly one early side, and each y value exactly one late
    // side, with fixed signs.
    out.earlyL = vyrDsp::flushNonFinite (early * (x[1] + x[3] - x[4] + x[6]));
    out.earlyR = vyrDsp::flushNonFinite (early * (x[0] + x[2] + x[5] - x[7]));
    out.lateL = vyrDsp::flushNonFinite (late * (y[1] + y[3] + y[5] + y[6]));
    out.lateR = vyrDsp::flushNonFinite (late * (y[0] + y[2] + y[4] + y[7]));
}

// Applies to all eight line LFOs.
void AllpassChainReverb::setReseedOnReset (bool reseed) noexcept
{
    for (auto& lfo : lineLfos)
        lfo.reseedOnReset = reseed;
}

std::size_t AllpassChainReverb::getMemoryBytes() const noexcept
{
    // Counts buffer bytes for every line and every allpass of each stage.
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    for (const auto& stage : lineAllpasses)
        for (const auto& allpass : stage)
            bytes += bufferBytes (allpass);
    return bytes;
}
