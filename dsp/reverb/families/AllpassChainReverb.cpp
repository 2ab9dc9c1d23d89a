#include "dsp/simd/TimeLanes.h"
#include "dsp/reverb/families/AllpassChainReverb.h"

#include "dsp/simd/Float8.h"
#include "dsp/simd/EightLaneMoves.h"
#include "dsp/reverb/shared/WordLengthReduction.h"

#include <algorithm>
#include <cfloat>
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

#if VYR_HAS_FLOAT8
// Every line's read offset from the two steps of the LFOs, as stepOffsets works it out line by
// line: each line's own step d1 and drift step d2 sorted out in two blends and one rotation of
// eight lanes (LFO k takes its own step first for k < 3, and its other step is the drift of line
// k - 3, mod 8), then (own d1 + drift d2) depth, 0 where that is not finite.
VYR_AVX2 inline Float8 readOffsets (Float8 firstSteps, Float8 secondSteps, Float8 own, Float8 drift, Float8 depth)
{
    static_assert (kLines == 8 && kDriftLfoStride == 3, "the blend and the rotation below");
    using namespace vyrEightLaneMoves;
    const Float8 d1 = firstLanesOf<kDriftLfoStride> (firstSteps, secondSteps);
    const Float8 d2 = rotatedDown<kDriftLfoStride> (firstLanesOf<kDriftLfoStride> (secondSteps, firstSteps));
    return vyrTimeLanes::finiteOrZero ((own * d1 + drift * d2) * depth);
}
#endif
} // namespace

void AllpassChainReverb::prepare (double newSampleRate, float largestSize, const std::vector<int>* modelIds,
                                  VectorWidth width)
{
    unsettleBanks();
    sampleRate = usableSampleRate (newSampleRate);
    vectorWidth = width;

    // The longest line, allpass and modulation excursion of any row reached.
    double longestLineMs = 0.0, longestAllpassMs = 0.0, widestExcursion = 0.0;
    forEachReachedRow<AllpassChainModelRow> (
        allpassChainModelRows, modelIds,
        [&] (const AllpassChainModelRow& row)
        {
            for (int i = 0; i < kLineCount; ++i)
            {
                longestLineMs = std::max (longestLineMs, static_cast<double> (row.lineTimesMs[i]));
                for (const float t : { row.allpassATimesMs[i], row.allpassBTimesMs[i], row.allpassCTimesMs[i] })
                    longestAllpassMs = std::max (longestAllpassMs, static_cast<double> (t));
            }
            widestExcursion =
                std::max (widestExcursion, std::fabs (static_cast<double> (row.modExcursion)) +
                                               kDriftShare * std::fabs (static_cast<double> (row.driftExcursion)));
        });
    // The modulations stay within +-1.
    const double size = largestSize;
    const double lineSeconds = reachedSeconds (kLineSeconds,
                                               longestLineMs * size + widestExcursion * kDeepestModulationDepth *
                                                                          kModulationSecondsPerUnit * 1000.0,
                                               largestSize);
    const double allpassSeconds = reachedSeconds (kAllpassSeconds, longestAllpassMs * std::sqrt (size), largestSize);

    for (int k = 0; k < kLineCount; ++k)
    {
        prepareLine (lines[k], lineSeconds, sampleRate);
        lineLfos.prepare (k, kSeedXors[k], 0.59f * static_cast<float> (k), 0.53f + 0.071f * static_cast<float> (k),
                          0.19f + 0.043f * static_cast<float> (k));
    }
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            prepareAllpass (allpass, allpassSeconds, sampleRate);
}

AllpassChainReverb::AllpassChainReverb() noexcept
{
    updateStageGains();
}

void AllpassChainReverb::setModel (int modelId, float size) noexcept
{
    settings = rowOrFirst<AllpassChainModelRow> (allpassChainModelRows, modelId);
    updateStageGains();
    setSize (size, true);
}

void AllpassChainReverb::updateStageGains() noexcept
{
    for (int i = 0; i < kLines; ++i)
    {
        stageGains[0][i] = kGainSignsA[i] * settings.allpassAGain;
        stageGains[1][i] = kGainSignsB[i] * settings.allpassBGain;
        stageGains[2][i] = kGainSignsA[i] * settings.allpassCGain;
    }
}

void AllpassChainReverb::setSize (float size, bool immediate) noexcept
{
    unsettleBanks();
    const auto msToSamples = static_cast<float> (0.001 * sampleRate);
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
    unsettleBanks();
    resetDecayFilters();
    for (auto& line : lines)
        restartLine (line);
    for (auto& stage : lineAllpasses)
        for (auto& allpass : stage)
            restartAllpass (allpass);
    lineLfos.reset();
}

void AllpassChainReverb::unsettleBanks() noexcept
{
    lineBank.unsettle();
    for (auto& bank : allpassBanks)
        bank.unsettle();
}

void AllpassChainReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    processRun (&out, &inL, &inR, 1, p);
}

void AllpassChainReverb::processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                                     const ReverbFamilyParams& p) noexcept
{
    RunSettings run;
    workOutRun (run, p);
    if (vectorWidth != VectorWidth::avx2)
    {
        for (int j = 0; j < count; ++j)
            processSample<Float4> (out[j], inL[j], inR[j], p, run);
        return;
    }
    const double fs = sampleRate;
    // The input stages run ahead across time when their banks allow it.
    runInStagedStretches<kLines> (
        count,
        [&] (int first, int length, float (&staged)[kStagedRun][kLines])
        {
            if (!(allpassBanks[0].runsAcrossTime (stageGains[0], fs, p.decay) &&
                  allpassBanks[1].runsAcrossTime (stageGains[1], fs, p.decay)))
                return false;
            runInputStagesWide (out + first, inL + first, inR + first, length, run.early, staged);
            return true;
        },
        [&] (int j, const float* staged) { processWide (out[j], inL[j], inR[j], p, run, staged); },
        [&] (int first, int length, const float (&staged)[kStagedRun][kLines])
        { return runLoopWide (out + first, staged, length, p, run); });
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void AllpassChainReverb::runInputStagesWide (ReverbOutputFrame* out, const float* inL,
                                                              const float* inR, int count, float early,
                                                              float (&staged)[kStagedRun][kLines]) noexcept
{
    // Every line's input is m plus or minus the side share: the plus values, then the minus values.
    alignas (32) float inputs[2][kStagedRun] = {};
    sideSpreadInputs (inL, inR, count, kSideSpread, inputs[0], inputs[1]);
    // Line by line: x[i][j] is what stage B gives line i for sample j.
    alignas (32) float x[kLines][kStagedRun];
    for (int i = 0; i < kLines; ++i)
    {
        alignas (32) float a[kStagedRun];
        const float* const v = inputs[kSideSigns[i] > 0.0f ? 0 : 1];
        allpassBanks[0].runAcrossTime (static_cast<std::size_t> (i), v, a, count);
        allpassBanks[1].runAcrossTime (static_cast<std::size_t> (i), a, x[i], count);
    }
    const Float8 gain = Float8::filled (early);
    for (int j = 0; j < count; j += 8)
    {
        Float8 rows[kLines];
        for (int i = 0; i < kLines; ++i)
            rows[i] = Float8::load (x[i] + j);
        storeOutputPairs<&ReverbOutputFrame::earlyL, &ReverbOutputFrame::earlyR> (
            out + j, count - j, gain * (rows[1] + rows[3] - rows[4] + rows[6]),
            gain * (rows[0] + rows[2] + rows[5] - rows[7]));
        transpose8 (rows);
        for (int n = 0; n < 8; ++n)
            rows[n].store (staged[j + n]);
    }
}
#else
void AllpassChainReverb::runInputStagesWide (ReverbOutputFrame*, const float*, const float*, int, float,
                                             float (&)[kStagedRun][kLines]) noexcept
{
}
#endif

#if VYR_HAS_FLOAT8
// Everything processSample calls is inlined here, so all of it is compiled for AVX2.
VYR_AVX2_FLATTEN void AllpassChainReverb::processWide (ReverbOutputFrame& out, float inL, float inR,
                                                       const ReverbFamilyParams& p, const RunSettings& run,
                                                       const float* staged) noexcept
{
    processSample<Float8> (out, inL, inR, p, run, staged);
}
#else
void AllpassChainReverb::processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                      const RunSettings& run, const float* staged) noexcept
{
    processSample<Float4> (out, inL, inR, p, run, staged);
}
#endif

#if VYR_HAS_FLOAT8
// One sample of the loop, in a function of its own: inlined into a loop over the samples, the
// compiler no longer works the lanes of each step side by side.
VYR_NOINLINE VYR_AVX2_FLATTEN void
AllpassChainReverb::loopSampleWide (ReverbOutputFrame& f, const float (&x)[kLineCount], const ReverbFamilyParams& p,
                                    const RunSettings& run, const float (&offsets)[kLineCount]) noexcept
{
    loopSample<Float8> (f, x, p, run, offsets);
}

VYR_AVX2_FLATTEN bool AllpassChainReverb::runLoopWide (ReverbOutputFrame* out,
                                                       const float (&staged)[kStagedRun][kLineCount], int count,
                                                       const ReverbFamilyParams& p, const RunSettings& run) noexcept
{
    const double fs = sampleRate;
    if (!(run.lfosRun && lineBank.isSettled() && allpassBanks[2].runsAcrossTime (stageGains[2], fs, 0.0f) &&
          decayFiltersKnownFor (run.decay, p, fs)))
        return false;

    // Every sample's read offsets, first sample by sample, then line by line.
    alignas (32) float rows[kStagedRun][kLines] = {};
    const Float8 own = Float8::filled (settings.modExcursion);
    const Float8 drift = Float8::filled (kDriftShare * settings.driftExcursion);
    const Float8 depth = Float8::filled (run.depthSamples);
    lineLfos.nextTwiceRunAtKeptSteps (fs, count,
                                      [&] (int j, Float8 first, Float8 second) VYR_AVX2
                                      { readOffsets (first, second, own, drift, depth).store (rows[j]); });
    alignas (32) float offsets[kLines][kStagedRun];
    vyrTimeLanes::rowsToColumns (rows, offsets);
    alignas (32) float r[kLines][kStagedRun];
    if (!lineBank.readAcrossTime (offsets, count, r))
    {
        // Some read lies within the run: sample by sample.
        for (int j = 0; j < count; ++j)
            loopSampleWide (out[j], staged[j], p, run, rows[j]);
        return true;
    }

    // Eight samples of a line side by side from here on, each lane worked out as loopSample works
    // out its line; the decay filters run sample by sample with the lines side by side.
    alignas (32) float y[kLines][kStagedRun];
    for (int k = 0; k < kLines; ++k)
        allpassBanks[2].runAcrossTime (static_cast<std::size_t> (k), r[k], y[k], count);
    const Float8 late = Float8::filled (run.late);
    for (int j = 0; j < count; j += 8)
    {
        Float8 h[kLines];
        for (int k = 0; k < kLines; ++k)
            h[k] = Float8::load (y[k] + j);
        storeOutputPairs<&ReverbOutputFrame::lateL, &ReverbOutputFrame::lateR> (
            out + j, count - j, late * (((h[1] + h[3]) + h[5]) + h[6]), late * (((h[0] + h[2]) + h[4]) + h[7]));
        hadamard8Butterflies (h, Float8::filled (kHadamard8Scale));
        transpose8 (h);
        for (int n = 0; n < 8; ++n)
            h[n].store (rows[j + n]);
    }
    float weights[kLines];
    runKnownDecayFilterRows (rows, count, weights);
    const Float8 injected = Float8::filled (kInjection) * Float8::load (weights);
    for (int j = 0; j < count; ++j)
    {
        Float8 w = injected * Float8::load (staged[j]) + Float8::load (rows[j]);
        if (settings.feedbackBits < kFullWordLengthBits)
            w = vyrWordLength::quantiseLanes (w, settings.feedbackBits);
        tanhDriveLanes (w, kFeedbackDrive, p.drive).store (rows[j]);
    }
    alignas (32) float written[kLines][kStagedRun];
    vyrTimeLanes::rowsToColumns (rows, written);
    lineBank.writeAcrossTime (written, count);
    return true;
}
#else
bool AllpassChainReverb::runLoopWide (ReverbOutputFrame*, const float (&)[kStagedRun][kLineCount], int,
                                      const ReverbFamilyParams&, const RunSettings&) noexcept
{
    return false;
}
#endif

inline void AllpassChainReverb::workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept
{
    // Every LFO is stepped twice per sample: at its own line's rate (d1 of that line) and as the
    // slow drift (d2) of the line three below it. Line i steps LFO i, then LFO i + 3, so LFOs 3 to
    // 7 take their drift step first and LFOs 0 to 2 their own step first.
    const double fs = sampleRate;
    const float driftRate = kDriftRateRatio * p.modRate;
    float ownRates[kLines];
    for (int i = 0; i < kLines; ++i)
        ownRates[i] = (0.47f + 0.063f * static_cast<float> (i)) * p.modRate;
    for (int k = 0; k < kLines; ++k)
    {
        const bool ownFirst = k < kDriftLfoStride;
        run.firstRates[k] = ownFirst ? ownRates[k] : driftRate;
        run.secondRates[k] = ownFirst ? driftRate : ownRates[k];
    }
    // The LFOs' phase steps for these rates stay through the run.
    run.lfosRun = lineLfos.keepSteps (run.firstRates, run.secondRates, fs);
    run.depthSamples = p.modDepth * kModulationSecondsPerUnit * static_cast<float> (fs);
    run.decay = std::max (p.decay, 0.001f);
    run.early = kEarlyScale * settings.earlyGain;
    run.late = kLateScale * settings.lateGain;
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void AllpassChainReverb::processSample (ReverbOutputFrame& f, float inL, float inR,
                                                                 const ReverbFamilyParams& p, const RunSettings& run,
                                                                 const float* staged) noexcept
{
    const double fs = sampleRate;
    const auto& gainsA = stageGains[0];
    const auto& gainsB = stageGains[1];
    // With eight lanes (AVX2) the banks gather their reads in AVX2 registers.
    constexpr bool wide = Vec::size == 8;

    // Each step runs over all lines before the next, so that the lines' arithmetic runs side
    // by side; the lines only meet in the Hadamard mix and the injection weights.
    float x[kLines];
    if (staged != nullptr)
    {
        std::copy (staged, staged + kLines, x);
    }
    else
    {
        const float m = (inL + inR) * 0.5f;
        const float s = (inL - inR) * 0.5f;
        float v[kLines];
        for (int i = 0; i < kLines; ++i)
            v[i] = m + kSideSpread * kSideSigns[i] * s;
        float a[kLines];
        allpassBanks[0].template process<kLines, wide> (
            [this] (std::size_t k) -> RetunableAllpass& { return lineAllpasses[0][k]; }, v, gainsA, fs, p.decay, a);
        allpassBanks[1].template process<kLines, wide> (
            [this] (std::size_t k) -> RetunableAllpass& { return lineAllpasses[1][k]; }, a, gainsB, fs, p.decay, x);
    }

    float offsets[kLines];
    stepOffsets<Vec> (run, offsets);
    loopSample<Vec> (f, x, p, run, offsets);

    if (staged == nullptr)
    {
        f.earlyL = vyrDsp::finiteOrZero (run.early * (x[1] + x[3] - x[4] + x[6]));
        f.earlyR = vyrDsp::finiteOrZero (run.early * (x[0] + x[2] + x[5] - x[7]));
    }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void AllpassChainReverb::stepOffsets (const RunSettings& run,
                                                               float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    float firstSteps[kLines];
    float secondSteps[kLines];
    if (run.lfosRun)
    {
        lineLfos.template nextTwiceAtKeptSteps<Vec> (fs, firstSteps, secondSteps);
    }
    else
    {
        std::fill (std::begin (firstSteps), std::end (firstSteps), 0.0f);
        std::fill (std::begin (secondSteps), std::end (secondSteps), 0.0f);
    }
#if VYR_HAS_FLOAT8
    if constexpr (Vec::size == 8)
    {
        readOffsets (Float8::load (firstSteps), Float8::load (secondSteps), Float8::filled (settings.modExcursion),
                     Float8::filled (kDriftShare * settings.driftExcursion), Float8::filled (run.depthSamples))
            .store (offsets);
        return;
    }
#endif
    float d1[kLines];
    float d2[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        const bool ownFirst = k < kDriftLfoStride;
        d1[k] = ownFirst ? firstSteps[k] : secondSteps[k];
        // LFO k is the drift of line k - 3 (mod 8).
        d2[(k + kLines - kDriftLfoStride) % kLines] = ownFirst ? secondSteps[k] : firstSteps[k];
    }
    for (int i = 0; i < kLines; ++i)
    {
        const float e =
            (settings.modExcursion * d1[i] + kDriftShare * settings.driftExcursion * d2[i]) * run.depthSamples;
        offsets[i] = std::fabs (e) <= FLT_MAX ? e : 0.0f;
    }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void AllpassChainReverb::loopSample (ReverbOutputFrame& f, const float (&x)[kLineCount],
                                                              const ReverbFamilyParams& p, const RunSettings& run,
                                                              const float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    const auto& gainsC = stageGains[2];
    constexpr bool wide = Vec::size == 8;
    float r[kLines];
    // A settled line bank reads through its lanes, and a settled loop-allpass bank changes no
    // delay even when it has to run the allpasses' own process: then no loop's delay has
    // changed since the previous sample's decay filters.
    bool delaysAsBefore = lineBank.isSettled();
    lineBank.template read<wide> (lineAt, offsets, r);

    // Decay 0: the loop allpass keeps its full delay whatever the decay time.
    float y[kLines];
    delaysAsBefore = delaysAsBefore && allpassBanks[2].isSettled();
    allpassBanks[2].template process<kLines, wide> (
        [this] (std::size_t k) -> RetunableAllpass& { return lineAllpasses[2][k]; }, r, gainsC, fs, 0.0f, y);

    float h[kLines];
    std::copy (std::begin (y), std::end (y), std::begin (h));
    hadamard8 (h);

    // The decay covers the whole loop: the line and its loop allpass.
    const auto loopSamples = [this] (std::size_t k)
    { return static_cast<double> (lines[k].delay) + static_cast<double> (lineAllpasses[2][k].currentDelay); };
    float o[kLines];
    float u[kLines];
    processDecayFilters (h, loopSamples, delaysAsBefore, run.decay, p, fs, o, u);

    float w[kLines];
    for (int i = 0; i < kLines; ++i)
        w[i] = kInjection * u[i] * x[i] + o[i];
    if (settings.feedbackBits < kFullWordLengthBits)
        for (int i = 0; i < kLines; ++i)
            w[i] = quantise (w[i], settings.feedbackBits);
    tanhDriveAll (w, kFeedbackDrive, p.drive);
    lineBank.write (lineAt, w);
    f.lateL = vyrDsp::finiteOrZero (run.late * (y[1] + y[3] + y[5] + y[6]));
    f.lateR = vyrDsp::finiteOrZero (run.late * (y[0] + y[2] + y[4] + y[7]));
}

void AllpassChainReverb::setReseedOnReset (bool reseed) noexcept
{
    lineLfos.setReseedOnReset (reseed);
}

std::size_t AllpassChainReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    for (const auto& stage : lineAllpasses)
        for (const auto& allpass : stage)
            bytes += bufferBytes (allpass);
    return bytes;
}
