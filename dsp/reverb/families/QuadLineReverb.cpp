#include "dsp/simd/TimeLanes.h"
#include "dsp/reverb/families/QuadLineReverb.h"

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/reverb/shared/WordLengthReduction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr double kLineSeconds = 0.36;
constexpr double kAllpassSeconds = 0.055;
constexpr float kRightChainStretchPerStage = 0.013f;
constexpr float kModulationSecondsPerUnit = 0.00075f;
constexpr float kInjection = 0.38f * 0.5f;
constexpr float kFeedbackDrive = 0.025f;
constexpr float kEarlyDirect = 0.72f;
constexpr float kEarlyCross = 0.18f;

// Sign of each chain's share in each line's input.
alignas (16) constexpr float kLeftSigns[QuadLineReverb::kLineCount] = { 1.0f, 1.0f, -1.0f, -1.0f };
alignas (16) constexpr float kRightSigns[QuadLineReverb::kLineCount] = { 1.0f, -1.0f, 1.0f, -1.0f };

// One row per model; the first (model 12) also serves every id without a row of its own. Model
// 18 is the one the style "DENSE" plays.
// clang-format off
constexpr QuadLineModelRow kModelRows[] = {
    //  id  lineTimesMs                         allpassTimesMs                  apGain modExc bits early  late
    { 12, { 57.1f, 74.3f, 96.7f, 125.9f },  { 4.1f, 6.9f, 10.7f, 16.1f },  0.7f,  0.28f, 15, 0.66f, 1.02f },
    { 13, { 39.7f, 52.1f, 67.9f, 86.3f },   { 3.1f, 5.7f, 8.9f, 13.7f },   0.66f, 0.2f,  15, 0.82f, 0.92f },
    { 14, { 71.3f, 93.1f, 121.7f, 157.9f }, { 5.3f, 8.7f, 13.1f, 19.9f },  0.74f, 0.42f, 15, 0.54f, 1.12f },
    { 15, { 43.1f, 56.9f, 74.9f, 98.3f },   { 2.7f, 4.7f, 7.3f, 11.3f },   0.76f, 0.26f, 15, 0.7f,  1.02f },
    { 16, { 19.7f, 26.3f, 34.9f, 46.1f },   { 1.7f, 2.9f, 4.5f, 6.9f },    0.58f, 0.12f, 14, 1.02f, 0.68f },
    { 17, { 83.9f, 109.7f, 143.3f, 187.1f },{ 6.1f, 9.7f, 14.9f, 22.7f },  0.78f, 0.52f, 15, 0.38f, 1.2f },
    { 18, { 62.3f, 81.1f, 105.7f, 137.9f }, { 4.7f, 7.7f, 11.9f, 17.9f },  0.78f, 0.32f, 15, 0.6f,  1.1f },
    { 19, { 35.9f, 47.3f, 62.3f, 81.7f },   { 2.9f, 4.9f, 7.7f, 11.9f },   0.68f, 0.18f, 14, 0.86f, 0.9f },
    { 20, { 78.7f, 102.1f, 132.7f, 172.3f },{ 5.9f, 9.3f, 14.3f, 21.7f },  0.8f,  0.62f, 13, 0.46f, 1.16f },
    { 21, { 95.3f, 124.7f, 163.1f, 213.7f },{ 6.7f, 10.7f, 16.3f, 24.7f }, 0.84f, 0.78f, 15, 0.32f, 1.24f },
};
// clang-format on

// The four-point Hadamard mix of the line reads, halved: line by line o0 + o1 + o2 + o3,
// o0 - o1 + o2 - o3, o0 + o1 - o2 - o3 and o0 - o1 - o2 + o3, each summed from the left (a
// difference as the sum with the negated value, which is the same number).
Float4 hadamard4 (Float4 o)
{
    const Float4 first = broadcastLane<0> (o);
    const Float4 second = flipSigns (broadcastLane<1> (o), Float4::of (0.0f, -0.0f, 0.0f, -0.0f));
    const Float4 third = flipSigns (broadcastLane<2> (o), Float4::of (0.0f, 0.0f, -0.0f, -0.0f));
    const Float4 fourth = flipSigns (broadcastLane<3> (o), Float4::of (0.0f, -0.0f, -0.0f, 0.0f));
    return (first + second + third + fourth) * Float4::filled (0.5f);
}
// An LFO output as a read offset: times the modulation scale, 0 where that is not finite.
inline float scaledOffset (float lfo, float modulationScale)
{
    const float e = lfo * modulationScale;
    return std::fabs (e) <= FLT_MAX ? e : 0.0f;
}
} // namespace

void QuadLineReverb::prepare (double newSampleRate, float largestSize, const std::vector<int>* modelIds,
                              VectorWidth width)
{
    unsettleBanks();
    sampleRate = usableSampleRate (newSampleRate);
    vectorWidth = width;

    // The longest line and allpass and the widest modulation of any row reached; the right
    // chain's allpasses are the longest, the last stretched by 4 x 1.3 %.
    const auto [longestLineMs, longestAllpassMs, widestExcursion] =
        reachOfRows<QuadLineModelRow> (kModelRows, modelIds);
    // The modulation stays within +-1.
    const double size = largestSize;
    const double lineSeconds = reachedSeconds (kLineSeconds,
                                               longestLineMs * size + widestExcursion * kDeepestModulationDepth *
                                                                          kModulationSecondsPerUnit * 1000.0,
                                               largestSize);
    const double stretch = 1.0 + static_cast<double> (kRightChainStretchPerStage) * kLineCount;
    const double allpassSeconds =
        reachedSeconds (kAllpassSeconds, stretch * longestAllpassMs * std::sqrt (size), largestSize);

    for (int k = 0; k < kLineCount; ++k)
    {
        prepareLine (lines[k], lineSeconds, sampleRate);
        const auto seedXor = static_cast<std::uint32_t> (17 + 83000 * k);
        lineLfos.prepare (k, seedXor, 0.83f * static_cast<float> (k), 0.77f + 0.09f * static_cast<float> (k),
                          0.31f + 0.04f * static_cast<float> (k));
    }
    for (auto& chain : inputAllpasses)
        for (auto& allpass : chain)
            prepareAllpass (allpass, allpassSeconds, sampleRate);
}

void QuadLineReverb::setModel (int modelId, float size) noexcept
{
    settings = rowOrFirst<QuadLineModelRow> (kModelRows, modelId);
    setSize (size, true);
}

void QuadLineReverb::setSize (float size, bool immediate) noexcept
{
    unsettleBanks();
    const auto msToSamples = static_cast<float> (0.001 * sampleRate);
    const float root = std::sqrt (size);
    for (int i = 0; i < kLineCount; ++i)
    {
        lines[i].setDelay (size * settings.lineTimesMs[i] * msToSamples, sampleRate, immediate);
        const float t = root * settings.allpassTimesMs[i] * msToSamples;
        setAllpassDelay (inputAllpasses[0][i], t, immediate);
        setAllpassDelay (inputAllpasses[1][i], (1.0f + kRightChainStretchPerStage * static_cast<float> (i + 1)) * t,
                         immediate);
    }
}

void QuadLineReverb::reset() noexcept
{
    unsettleBanks();
    resetDecayFilters();
    for (auto& line : lines)
        restartLine (line);
    for (auto& chain : inputAllpasses)
        for (auto& allpass : chain)
            restartAllpass (allpass);
    lineLfos.reset();
}

void QuadLineReverb::unsettleBanks() noexcept
{
    lineBank.unsettle();
    chainBank.unsettle();
}

void QuadLineReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    processRun (&out, &inL, &inR, 1, p);
}

void QuadLineReverb::processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                                 const ReverbFamilyParams& p) noexcept
{
    RunSettings run;
    workOutRun (run, p);
    if (vectorWidth != VectorWidth::avx2)
    {
        for (int j = 0; j < count; ++j)
            processNarrow (out[j], inL[j], inR[j], p, run);
        return;
    }
    const double fs = sampleRate;
    // The input chains run ahead across time when their bank allows it.
    runInStagedStretches<2> (
        count,
        [&] (int first, int length, float (&staged)[kStagedRun][2])
        {
            if (!chainBank.runsAcrossTime (run.gains, fs, p.decay))
                return false;
            runChainsWide (out + first, inL + first, inR + first, length, staged);
            return true;
        },
        [&] (int j, const float* staged) { processWide (out[j], inL[j], inR[j], p, run, staged); },
        [&] (int first, int length, const float (&staged)[kStagedRun][2])
        { return runLoopWide (out + first, staged, length, p, run); });
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void QuadLineReverb::runChainsWide (ReverbOutputFrame* out, const float* inL, const float* inR,
                                                     int count, float (&staged)[kStagedRun][2]) noexcept
{
    // Chain c runs allpasses c, c + 2, c + 4 and c + 6, each over all the samples in turn.
    alignas (32) float chains[2][2][kStagedRun] = {};
    std::copy (inL, inL + count, chains[0][0]);
    std::copy (inR, inR + count, chains[1][0]);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t stage = 0; stage < kStageCount; ++stage)
            chainBank.runAcrossTime (2 * stage + c, chains[c][stage % 2], chains[c][(stage + 1) % 2], count);
    const float* const a = chains[0][kStageCount % 2];
    const float* const b = chains[1][kStageCount % 2];
    const Float8 direct = Float8::filled (kEarlyDirect);
    const Float8 cross = Float8::filled (kEarlyCross);
    const Float8 gain = Float8::filled (settings.earlyGain);
    for (int j = 0; j < count; j += 8)
    {
        const Float8 left = Float8::load (a + j);
        const Float8 right = Float8::load (b + j);
        const Float8 earlyL = (direct * left + cross * right) * gain;
        const Float8 earlyR = (cross * left + direct * right) * gain;
        alignas (32) float early[2][8];
        vyrTimeLanes::finiteOrZero (earlyL).store (early[0]);
        vyrTimeLanes::finiteOrZero (earlyR).store (early[1]);
        for (int n = 0; n < std::min (8, count - j); ++n)
        {
            out[j + n].earlyL = early[0][n];
            out[j + n].earlyR = early[1][n];
            staged[j + n][0] = a[j + n];
            staged[j + n][1] = b[j + n];
        }
    }
}
#else
void QuadLineReverb::runChainsWide (ReverbOutputFrame*, const float*, const float*, int,
                                    float (&)[kStagedRun][2]) noexcept
{
}
#endif

#if VYR_HAS_FLOAT8
// One sample of the loop with its decay filters known, in a function of its own: inlined into a
// loop over the samples, the compiler no longer works the four lanes of each step side by side.
VYR_NOINLINE VYR_AVX2_FLATTEN void QuadLineReverb::loopSampleWide (ReverbOutputFrame& out, float a, float b,
                                                                   const ReverbFamilyParams& p, const RunSettings& run,
                                                                   const float (&offsets)[kLineCount]) noexcept
{
    loopSample<true> (out, a, b, p, run, offsets);
}

VYR_AVX2_FLATTEN bool QuadLineReverb::runLoopWide (ReverbOutputFrame* out, const float (&staged)[kStagedRun][2],
                                                   int count, const ReverbFamilyParams& p,
                                                   const RunSettings& run) noexcept
{
    if (!(run.lfosRun && lineBank.isSettled() && decayFiltersKnownFor (run.decay, p, sampleRate)))
        return false;

    // Every sample's read offsets (stepOffsets), line by line.
    alignas (32) float lfos[kStagedRun][kLineCount];
    lineLfos.nextRunAtKeptSteps (sampleRate, count, lfos);
    alignas (32) float offsets[kLineCount][kStagedRun] = {};
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < kLineCount; ++i)
            offsets[i][j] = scaledOffset (lfos[j][i], run.modulationScale);
    alignas (32) float o[kLineCount][kStagedRun];
    if (!lineBank.readAcrossTime (offsets, count, o))
    {
        // Some read lies within the run: sample by sample.
        for (int j = 0; j < count; ++j)
        {
            float sampleOffsets[kLineCount];
            for (int i = 0; i < kLineCount; ++i)
                sampleOffsets[i] = offsets[i][j];
            loopSampleWide (out[j], staged[j][0], staged[j][1], p, run, sampleOffsets);
        }
        return true;
    }

    // Eight samples of a line side by side from here on, each lane worked out as loopSample works
    // out its line; only the decay filters run sample by sample.
    alignas (32) float h[kLineCount][kStagedRun];
    for (int j = 0; j < kStagedRun; j += 8)
    {
        const Float8 o0 = Float8::load (o[0] + j), o1 = Float8::load (o[1] + j);
        const Float8 o2 = Float8::load (o[2] + j), o3 = Float8::load (o[3] + j);
        ((((o0 + o1) + o2) + o3) * Float8::filled (0.5f)).store (h[0] + j);
        ((((o0 - o1) + o2) - o3) * Float8::filled (0.5f)).store (h[1] + j);
        ((((o0 + o1) - o2) - o3) * Float8::filled (0.5f)).store (h[2] + j);
        ((((o0 - o1) - o2) + o3) * Float8::filled (0.5f)).store (h[3] + j);
        const Float8 lateGain = Float8::filled (0.5f * settings.lateGain);
        if (j < count)
            storeOutputPairs<&ReverbOutputFrame::lateL, &ReverbOutputFrame::lateR> (
                out + j, count - j, lateGain * (((o0 + o1) - o2) + o3), lateGain * (((o0 - o1) + o2) + o3));
    }
    alignas (32) float d[kLineCount][kStagedRun] = {};
    float weights[kLineCount] = {};
    for (int j = 0; j < count; ++j)
    {
        float in[kLineCount], filtered[kLineCount];
        for (int i = 0; i < kLineCount; ++i)
            in[i] = h[i][j];
        runKnownDecayFilters (in, filtered, weights);
        for (int i = 0; i < kLineCount; ++i)
            d[i][j] = filtered[i];
    }
    alignas (32) float a[kStagedRun] = {};
    alignas (32) float b[kStagedRun] = {};
    for (int j = 0; j < count; ++j)
    {
        a[j] = staged[j][0];
        b[j] = staged[j][1];
    }
    // The injection, the drive and the word-length reduction.
    alignas (32) float w[kLineCount][kStagedRun];
    for (int i = 0; i < kLineCount; ++i)
        for (int j = 0; j < kStagedRun; j += 8)
        {
            const Float8 shares = Float8::load (a + j) * Float8::filled (kLeftSigns[i]) +
                                  Float8::load (b + j) * Float8::filled (kRightSigns[i]);
            const Float8 x =
                Float8::filled (weights[i]) * Float8::filled (kInjection) * shares + Float8::load (d[i] + j);
            reduceToWordLength (tanhDriveLanes (x, kFeedbackDrive, p.drive), settings.feedbackBits).store (w[i] + j);
        }
    lineBank.writeAcrossTime (w, count);
    return true;
}
#else
bool QuadLineReverb::runLoopWide (ReverbOutputFrame*, const float (&)[kStagedRun][2], int, const ReverbFamilyParams&,
                                  const RunSettings&) noexcept
{
    return false;
}
#endif

// Everything a sample calls is inlined into it: the banks' settled paths and the decay filters
// then run without calls.
VYR_FLATTEN void QuadLineReverb::processNarrow (ReverbOutputFrame& out, float inL, float inR,
                                                const ReverbFamilyParams& p, const RunSettings& run) noexcept
{
    processSample (out, inL, inR, p, run);
}

#if VYR_HAS_FLOAT8
// As processNarrow, with all of it compiled for AVX2.
VYR_AVX2_FLATTEN void QuadLineReverb::processWide (ReverbOutputFrame& out, float inL, float inR,
                                                   const ReverbFamilyParams& p, const RunSettings& run,
                                                   const float* staged) noexcept
{
    processSample<true> (out, inL, inR, p, run, staged);
}
#else
void QuadLineReverb::processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                  const RunSettings& run, const float*) noexcept
{
    processNarrow (out, inL, inR, p, run);
}
#endif

inline void QuadLineReverb::workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    const float g = settings.allpassGain;
    for (std::size_t k = 0; k < kChainAllpasses; ++k)
        run.gains[k] = (k / 2) % 2 == k % 2 ? g : -g;
    for (int i = 0; i < kLineCount; ++i)
        run.rates[i] = (0.61f + 0.12f * static_cast<float> (i)) * p.modRate;
    // The LFOs' phase steps for these rates stay through the run.
    run.lfosRun = lineLfos.keepSteps (run.rates, run.rates, fs);
    run.modulationScale = settings.modExcursion * p.modDepth * kModulationSecondsPerUnit * static_cast<float> (fs);
    run.decay = std::max (p.decay, 0.001f);
}

template <bool Wide>
void QuadLineReverb::processSample (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                    const RunSettings& run, const float* staged) noexcept
{
    const double fs = sampleRate;

    // The two chains side by side, stage by stage: allpass k is stage k / 2 of chain L (even k)
    // or chain R (odd k), with gains +g, -g, +g, -g along chain L and the opposite along chain R.
    float a = 0.0f;
    float b = 0.0f;
    if (staged != nullptr)
    {
        a = staged[0];
        b = staged[1];
    }
    else
    {
        const auto& gains = run.gains;
        const float inputs[2] = { inL, inR };
        float chains[kChainAllpasses];
        chainBank.process<2, Wide> ([this] (std::size_t k) -> RetunableAllpass&
                                    { return inputAllpasses[k % 2][k / 2]; },
                                    inputs, gains, fs, p.decay, chains);
        a = chains[kChainAllpasses - 2];
        b = chains[kChainAllpasses - 1];
    }
    float offsets[kLineCount];
    stepOffsets (run, offsets);
    loopSample<false> (out, a, b, p, run, offsets);

    if (staged == nullptr)
    {
        out.earlyL = vyrDsp::finiteOrZero ((kEarlyDirect * a + kEarlyCross * b) * settings.earlyGain);
        out.earlyR = vyrDsp::finiteOrZero ((kEarlyCross * a + kEarlyDirect * b) * settings.earlyGain);
    }
}

inline void QuadLineReverb::stepOffsets (const RunSettings& run, float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    if (run.lfosRun)
        lineLfos.template nextAtKeptSteps<Float4> (fs, offsets);
    else
        std::fill (std::begin (offsets), std::end (offsets), 0.0f);
    const float modulationScale = run.modulationScale;
    for (int i = 0; i < kLineCount; ++i)
        offsets[i] = scaledOffset (offsets[i], modulationScale);
}

template <bool KnownFilters>
inline void QuadLineReverb::loopSample (ReverbOutputFrame& out, float a, float b, const ReverbFamilyParams& p,
                                        const RunSettings& run, const float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    alignas (16) float o[kLineCount];
    // A settled line bank reads through its lanes, and no line's delay has changed since the
    // previous sample's decay filters.
    [[maybe_unused]] const bool delaysAsBefore = lineBank.isSettled();
    lineBank.read (lineAt, offsets, o);

    alignas (16) float h[kLineCount];
    hadamard4 (Float4::load (o)).store (h);

    alignas (16) float d[kLineCount];
    alignas (16) float u[kLineCount];
    if constexpr (KnownFilters)
        runKnownDecayFilters (h, d, u);
    else
        processDecayFilters (
            h, [this] (std::size_t k) { return static_cast<double> (lines[k].delay); }, delaysAsBefore, run.decay, p,
            fs, d, u);

    alignas (16) float w[kLineCount];
    const auto c = [] (float v) { return Float4::filled (v); };
    const Float4 shares = c (a) * Float4::load (kLeftSigns) + c (b) * Float4::load (kRightSigns);
    (Float4::load (u) * c (kInjection) * shares + Float4::load (d)).store (w);
    tanhDriveAll (w, kFeedbackDrive, p.drive);
    reduceToWordLength (Float4::load (w), settings.feedbackBits).store (w);
    lineBank.write (lineAt, w);
    out.lateL = vyrDsp::finiteOrZero (0.5f * settings.lateGain * (o[0] + o[1] - o[2] + o[3]));
    out.lateR = vyrDsp::finiteOrZero (0.5f * settings.lateGain * (o[0] - o[1] + o[2] + o[3]));
}

void QuadLineReverb::setReseedOnReset (bool reseed) noexcept
{
    lineLfos.setReseedOnReset (reseed);
}

std::size_t QuadLineReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    for (const auto& chain : inputAllpasses)
        for (const auto& allpass : chain)
            bytes += bufferBytes (allpass);
    return bytes;
}
