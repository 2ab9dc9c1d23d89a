#include "dsp/simd/TimeLanes.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"

#include "dsp/simd/Float8.h"
#include "dsp/simd/HadamardLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double kLineSeconds = 0.42;
constexpr double kAllpassASeconds = 0.04;
constexpr double kAllpassBSeconds = 0.09;
constexpr float kAllpassBLengthRatio = 2.73f;
constexpr float kSideSpread = 0.62f;
constexpr float kAllpassAGain = 0.46f;
constexpr float kAllpassBGain = 0.52f;
constexpr float kSecondLoopAllpassRatio = 0.73f;
constexpr float kLoopAllpassGainLimit = 0.95f;
constexpr float kModulationSecondsPerUnit = 0.00065f;
constexpr float kInjection = 0.24f;
constexpr float kFeedbackDriveExtra = 0.035f;
constexpr float kEarlyScale = 0.25f;
constexpr float kLateScale = 0.35355338f;

constexpr int kLines = LoopAllpassReverb::kLineCount;
// Sign of each line's share of the side signal.
constexpr float kInputSigns[kLines] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f };
// Gains of the stage A allpasses (alternating signs) and the stage B allpasses (negative on every
// third line).
constexpr float kAllpassAGains[kLines] = { kAllpassAGain, -kAllpassAGain, kAllpassAGain, -kAllpassAGain,
                                           kAllpassAGain, -kAllpassAGain, kAllpassAGain, -kAllpassAGain };
constexpr float kAllpassBGains[kLines] = { -kAllpassBGain, kAllpassBGain, kAllpassBGain,  -kAllpassBGain,
                                           kAllpassBGain,  kAllpassBGain, -kAllpassBGain, kAllpassBGain };

// One row per model; the first also serves every id without a row of its own. Model 6 is the
// one the style "SMOOTH" plays. Model 107's modulation is several times deeper than the rest.
// clang-format off
constexpr LoopAllpassModelRow kModelRows[] = {
    //  id  lineTimesMs                                                    allpassTimesMs                                   loopAp modExc drive  early  late
    { 0,   { 51.1f, 59.3f, 68.9f, 79.7f, 92.3f, 107.3f, 124.7f, 145.1f }, { 2.3f, 3.1f, 4.1f, 5.3f, 6.7f, 8.1f, 9.7f, 11.3f },   0.78f, 0.18f, 0.05f,  0.58f, 1.05f },
    { 1,   { 48.1f, 55.7f, 63.1f, 71.9f, 82.3f, 94.1f, 108.7f, 124.9f },  { 2.1f, 2.9f, 3.7f, 4.9f, 5.9f, 7.1f, 8.3f, 9.7f },    0.74f, 0.24f, 0.1f,   0.68f, 1.08f },
    { 2,   { 56.3f, 65.9f, 76.7f, 89.3f, 103.9f, 121.1f, 140.9f, 163.7f },{ 2.7f, 3.7f, 4.9f, 6.1f, 7.7f, 9.1f, 10.9f, 12.7f },  0.82f, 0.14f, 0.04f,  0.52f, 1.12f },
    { 3,   { 46.7f, 54.1f, 62.9f, 73.1f, 84.7f, 98.3f, 114.1f, 132.7f },  { 1.9f, 2.7f, 3.5f, 4.5f, 5.5f, 6.7f, 8.1f, 9.5f },    0.72f, 0.22f, 0.045f, 0.62f, 1.02f },
    { 4,   { 37.9f, 44.3f, 51.7f, 60.1f, 69.7f, 81.1f, 94.1f, 109.3f },   { 1.5f, 2.1f, 2.9f, 3.7f, 4.7f, 5.7f, 6.9f, 8.3f },    0.68f, 0.16f, 0.16f,  0.82f, 0.96f },
    { 5,   { 67.1f, 78.7f, 92.3f, 108.7f, 127.7f, 149.9f, 175.9f, 206.3f },{ 3.1f, 4.3f, 5.7f, 7.3f, 9.1f, 11.1f, 13.5f, 16.3f }, 0.84f, 0.2f,  0.035f, 0.44f, 1.18f },
    { 6,   { 54.7f, 63.1f, 72.7f, 83.9f, 96.7f, 111.7f, 129.1f, 149.3f }, { 2.7f, 3.5f, 4.5f, 5.7f, 7.1f, 8.7f, 10.5f, 12.5f },  0.82f, 0.14f, 0.025f, 0.52f, 1.08f },
    { 7,   { 36.7f, 42.7f, 49.7f, 57.7f, 67.1f, 77.9f, 90.7f, 105.1f },   { 1.5f, 2.1f, 2.9f, 3.7f, 4.7f, 5.7f, 6.9f, 8.3f },    0.7f,  0.12f, 0.14f,  0.78f, 0.98f },
    { 8,   { 63.1f, 73.9f, 86.3f, 100.7f, 117.7f, 137.3f, 160.1f, 186.7f },{ 3.1f, 4.3f, 5.7f, 7.3f, 9.1f, 11.1f, 13.5f, 16.1f }, 0.86f, 0.1f,  0.08f,  0.44f, 1.18f },
    { 9,   { 47.9f, 55.7f, 64.7f, 75.1f, 87.1f, 101.3f, 117.7f, 136.7f }, { 1.9f, 2.7f, 3.5f, 4.7f, 5.9f, 7.3f, 8.9f, 10.7f },   0.76f, 0.28f, 0.035f, 0.6f,  1.04f },
    { 10,  { 28.9f, 33.7f, 39.1f, 45.7f, 53.3f, 62.3f, 72.7f, 84.7f },    { 1.1f, 1.7f, 2.3f, 3.1f, 3.9f, 4.9f, 6.1f, 7.3f },    0.64f, 0.1f,  0.2f,   0.92f, 0.82f },
    { 11,  { 79.3f, 92.9f, 108.7f, 127.1f, 148.7f, 173.9f, 203.3f, 237.7f },{ 3.7f, 5.1f, 6.7f, 8.7f, 10.9f, 13.3f, 16.1f, 19.3f },0.88f, 0.26f, 0.035f, 0.4f, 1.22f },
    { 107, { 58.3f, 67.9f, 79.1f, 92.3f, 107.9f, 126.1f, 147.7f, 172.9f },{ 2.9f, 4.1f, 5.5f, 7.1f, 8.9f, 11.1f, 13.7f, 16.7f }, 0.9f,  1.2f,  0.2f,   0.38f, 1.2f },
};
// clang-format on

float alternating (int i)
{
    return i % 2 == 0 ? 1.0f : -1.0f;
}

float negativeOnThirds (int i)
{
    return i % 3 == 0 ? -1.0f : 1.0f;
}

// The one-multiplier allpass y = s - g x, s' = g y + x of four (Float4) or eight (Float8) lines
// at once; a non-finite output or state becomes 0.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec loopAllpass (float* state, Vec x, Vec gain)
{
    const Vec zero = Vec::filled (0.0f);
    const Vec y = Vec::load (state) - gain * x;
    const Vec s = gain * y + x;
    select (isFinite (s), s, zero).store (state);
    return select (isFinite (y), y, zero);
}

// hadamard8 of lines 0..3 in `low` and 4..7 in `high`: the same sums and differences in the same
// order, the spans 1 and 2 within each group of four lanes.
void hadamard8 (Float4& low, Float4& high)
{
    const Float4 b = vyrHadamardLanes::withinFour (low);
    const Float4 c = vyrHadamardLanes::withinFour (high);
    const Float4 scale = Float4::filled (0.35355338f);
    low = (b + c) * scale;
    high = (b - c) * scale;
}

#if VYR_HAS_FLOAT8
// hadamard8 of lines 0..7 in one vector.
VYR_AVX2 inline void hadamard8 (Float8& lines)
{
    lines = vyrHadamardLanes::acrossEight (lines) * Float8::filled (0.35355338f);
}
#endif
#if VYR_HAS_FLOAT8
// The LFO outputs of the eight lines as read offsets: times the modulation scale, 0 where that is
// not finite (stepOffsets line by line).
VYR_AVX2 inline Float8 scaledOffsets (Float8 lfos, float modulationScale)
{
    return vyrTimeLanes::finiteOrZero (lfos * Float8::filled (modulationScale));
}
#endif
} // namespace

LoopAllpassReverb::LoopAllpassReverb() noexcept
{
    updateLoopAllpassGains();
}

void LoopAllpassReverb::prepare (double newSampleRate, float largestSize, const std::vector<int>* modelIds,
                                 VectorWidth width)
{
    unsettleBanks();
    sampleRate = usableSampleRate (newSampleRate);
    vectorWidth = width;

    // The longest line and allpass and the widest modulation of any row reached.
    const auto [longestLineMs, longestAllpassMs, widestExcursion] =
        reachOfRows<LoopAllpassModelRow> (kModelRows, modelIds);
    // The modulation stays within +-1.
    const double size = largestSize;
    const double lineSeconds = reachedSeconds (kLineSeconds,
                                               longestLineMs * size + widestExcursion * kDeepestModulationDepth *
                                                                          kModulationSecondsPerUnit * 1000.0,
                                               largestSize);
    const double allpassAMs = longestAllpassMs * std::sqrt (size);
    const double allpassASeconds = reachedSeconds (kAllpassASeconds, allpassAMs, largestSize);
    const double allpassBSeconds = reachedSeconds (kAllpassBSeconds, kAllpassBLengthRatio * allpassAMs, largestSize);

    for (int k = 0; k < kLineCount; ++k)
    {
        prepareLine (lines[k], lineSeconds, sampleRate);
        prepareAllpass (lineAllpasses[0][k], allpassASeconds, sampleRate);
        prepareAllpass (lineAllpasses[1][k], allpassBSeconds, sampleRate);
        const auto seedXor = static_cast<std::uint32_t> (17 + 41000 * k);
        lineLfos.prepare (k, seedXor, 0.41f * static_cast<float> (k), 0.71f + 0.067f * static_cast<float> (k),
                          0.23f + 0.031f * static_cast<float> (k));
    }
}

void LoopAllpassReverb::setModel (int modelId, float size) noexcept
{
    settings = rowOrFirst<LoopAllpassModelRow> (kModelRows, modelId);
    updateLoopAllpassGains();
    setSize (size, true);
}

void LoopAllpassReverb::setSize (float size, bool immediate) noexcept
{
    unsettleBanks();
    const auto msToSamples = static_cast<float> (0.001 * sampleRate);
    const float root = std::sqrt (size);
    for (int i = 0; i < kLineCount; ++i)
    {
        lines[i].setDelay (size * settings.lineTimesMs[i] * msToSamples, sampleRate, immediate);
        const float allpassSamples = root * settings.allpassTimesMs[i] * msToSamples;
        setAllpassDelay (lineAllpasses[0][i], allpassSamples, immediate);
        setAllpassDelay (lineAllpasses[1][i], kAllpassBLengthRatio * allpassSamples, immediate);
    }
}

void LoopAllpassReverb::reset() noexcept
{
    unsettleBanks();
    resetDecayFilters();
    for (int i = 0; i < kLineCount; ++i)
    {
        restartLine (lines[i]);
        restartAllpass (lineAllpasses[0][i]);
        restartAllpass (lineAllpasses[1][i]);
        loopAllpassState[0][i] = 0.0f;
        loopAllpassState[1][i] = 0.0f;
    }
    lineLfos.reset();
}

void LoopAllpassReverb::unsettleBanks() noexcept
{
    lineBank.unsettle();
    for (auto& bank : allpassBanks)
        bank.unsettle();
}

void LoopAllpassReverb::updateLoopAllpassGains() noexcept
{
    const float g1Magnitude = settings.loopAllpassGain;
    const float g2Magnitude = kSecondLoopAllpassRatio * settings.loopAllpassGain;
    for (int i = 0; i < kLineCount; ++i)
    {
        loopAllpassGains[0][i] =
            std::clamp (g1Magnitude * alternating (i), -kLoopAllpassGainLimit, kLoopAllpassGainLimit);
        loopAllpassGains[1][i] =
            std::clamp (g2Magnitude * negativeOnThirds (i), -kLoopAllpassGainLimit, kLoopAllpassGainLimit);
    }
}

void LoopAllpassReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    processRun (&out, &inL, &inR, 1, p);
}

void LoopAllpassReverb::processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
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
    // The input stages run ahead across time when their banks allow it.
    runInStagedStretches<kLines> (
        count,
        [&] (int first, int length, float (&staged)[kStagedRun][kLines])
        {
            if (!(allpassBanks[0].runsAcrossTime (kAllpassAGains, fs, p.decay) &&
                  allpassBanks[1].runsAcrossTime (kAllpassBGains, fs, p.decay)))
                return false;
            runInputStagesWide (out + first, inL + first, inR + first, length, p, run.early, staged);
            return true;
        },
        [&] (int j, const float* staged) { processWide (out[j], inL[j], inR[j], p, run, staged); },
        [&] (int first, int length, const float (&staged)[kStagedRun][kLines])
        { return runLoopWide (out + first, staged, length, p, run); });
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void LoopAllpassReverb::runInputStagesWide (ReverbOutputFrame* out, const float* inL, const float* inR,
                                                             int count, const ReverbFamilyParams& p, float early,
                                                             float (&staged)[kStagedRun][kLines]) noexcept
{
    // Every line's input is one of two values, m plus or minus the side share, driven: the plus
    // values of the samples first, then the minus values.
    alignas (32) float inputs[2 * kStagedRun] = {};
    sideSpreadInputs (inL, inR, count, kSideSpread, inputs, inputs + kStagedRun);
    // tanhDriveAll of the inputs, eight at a time: each value as tanhDriveAll gives it.
    for (int i = 0; i < 2 * kStagedRun; i += 8)
        tanhDriveLanes (Float8::load (inputs + i), settings.driveAmount, p.drive).store (inputs + i);
    const float* const plus = inputs;
    const float* const minus = inputs + kStagedRun;
    // Line by line: x[i][j] is what the second allpass gives line i for sample j.
    alignas (32) float x[kLines][kStagedRun];
    for (int i = 0; i < kLines; ++i)
    {
        alignas (32) float a[kStagedRun];
        const auto k = static_cast<std::size_t> (i);
        allpassBanks[0].runAcrossTime (k, kInputSigns[i] > 0.0f ? plus : minus, a, count);
        allpassBanks[1].runAcrossTime (k, a, x[i], count);
    }
    const Float8 gain = Float8::filled (early);
    for (int j = 0; j < count; j += 8)
    {
        Float8 rows[kLines];
        for (int i = 0; i < kLines; ++i)
            rows[i] = Float8::load (x[i] + j);
        storeOutputPairs<&ReverbOutputFrame::earlyL, &ReverbOutputFrame::earlyR> (
            out + j, count - j, gain * (rows[0] + rows[2] + rows[5] - rows[7]),
            gain * (rows[1] + rows[3] - rows[4] + rows[6]));
        transpose8 (rows);
        for (int n = 0; n < 8; ++n)
            rows[n].store (staged[j + n]);
    }
}
#else
void LoopAllpassReverb::runInputStagesWide (ReverbOutputFrame*, const float*, const float*, int,
                                            const ReverbFamilyParams&, float, float (&)[kStagedRun][kLines]) noexcept
{
}
#endif

// Everything a sample calls is inlined into it: the banks' settled paths and the decay filters
// then run without calls.
VYR_FLATTEN void LoopAllpassReverb::processNarrow (ReverbOutputFrame& out, float inL, float inR,
                                                   const ReverbFamilyParams& p, const RunSettings& run) noexcept
{
    processSample<Float4> (out, inL, inR, p, run);
}

#if VYR_HAS_FLOAT8
// As processNarrow, with all of it compiled for AVX2 and the lines in eight lanes.
VYR_AVX2_FLATTEN void LoopAllpassReverb::processWide (ReverbOutputFrame& out, float inL, float inR,
                                                      const ReverbFamilyParams& p, const RunSettings& run,
                                                      const float* staged) noexcept
{
    processSample<Float8> (out, inL, inR, p, run, staged);
}
#else
void LoopAllpassReverb::processWide (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p,
                                     const RunSettings& run, const float*) noexcept
{
    processNarrow (out, inL, inR, p, run);
}
#endif

#if VYR_HAS_FLOAT8
// One sample of the loop, in a function of its own: inlined into a loop over the samples, the
// compiler no longer works the lanes of each step side by side.
VYR_NOINLINE VYR_AVX2_FLATTEN void
LoopAllpassReverb::loopSampleWide (ReverbOutputFrame& out, const float (&x)[kLineCount], const ReverbFamilyParams& p,
                                   const RunSettings& run, const float (&offsets)[kLineCount]) noexcept
{
    loopSample<Float8> (out, x, p, run, offsets);
}

// Whether the two loop allpasses over rows[j] (j < count, at most 16) can leave out their
// finiteness checks: every input and state is at most 1e30 in size (NaN is not) and every gain at
// most 1. Each sample then adds at most twice the bound to a first allpass's state, so over 16
// samples its outputs stay below 40 times the bound and the second allpass's below 1,500 times:
// far below FLT_MAX, and every check would pass.
VYR_AVX2 bool LoopAllpassReverb::loopAllpassesStayFinite (const float (&rows)[kStagedRun][kLineCount],
                                                          int count) const noexcept
{
    static_assert (kStagedRun <= 16, "the bound holds for stretches of up to 16 samples");
    const Float8 limit = Float8::filled (1.0e30f), one = Float8::filled (1.0f);
    Mask8 bad = exceedsOrNaN (Float8::load (loopAllpassState[0]), limit) |
                exceedsOrNaN (Float8::load (loopAllpassState[1]), limit);
    bad = bad | (exceedsOrNaN (Float8::load (loopAllpassGains[0]), one) |
                 exceedsOrNaN (Float8::load (loopAllpassGains[1]), one));
    for (int j = 0; j < count; ++j)
        bad = bad | exceedsOrNaN (Float8::load (rows[j]), limit);
    return !anyLane (bad);
}

VYR_AVX2_FLATTEN bool LoopAllpassReverb::runLoopWide (ReverbOutputFrame* out,
                                                      const float (&staged)[kStagedRun][kLineCount], int count,
                                                      const ReverbFamilyParams& p, const RunSettings& run) noexcept
{
    if (!(run.lfosRun && lineBank.isSettled() && decayFiltersKnownFor (run.decay, p, sampleRate)))
        return false;

    // Every sample's read offsets, first sample by sample, then line by line.
    alignas (32) float lfos[kStagedRun][kLines];
    lineLfos.nextRunAtKeptSteps (sampleRate, count, lfos);
    alignas (32) float rows[kStagedRun][kLines] = {};
    for (int j = 0; j < count; ++j)
        scaledOffsets (Float8::load (lfos[j]), run.modulationScale).store (rows[j]);
    alignas (32) float columns[kLines][kStagedRun];
    vyrTimeLanes::rowsToColumns (rows, columns);
    alignas (32) float r[kLines][kStagedRun];
    if (!lineBank.readAcrossTime (columns, count, r))
    {
        // Some read lies within the run: sample by sample.
        for (int j = 0; j < count; ++j)
            loopSampleWide (out[j], staged[j], p, run, rows[j]);
        return true;
    }

    // Sample by sample with the lines side by side: the loop allpasses and the mix, then the
    // decay filters; as loopSample works them out.
    vyrTimeLanes::columnsToRows (r, rows);
    alignas (32) float y[kStagedRun][kLines] = {};
    if (loopAllpassesStayFinite (rows, count))
    {
        // The same steps without the finiteness checks, which every value passes here, and the
        // states in registers: each sample's states wait on their own arithmetic only.
        const Float8 gainA = Float8::load (loopAllpassGains[0]), gainB = Float8::load (loopAllpassGains[1]);
        Float8 stateA = Float8::load (loopAllpassState[0]), stateB = Float8::load (loopAllpassState[1]);
        for (int j = 0; j < count; ++j)
        {
            const Float8 x = Float8::load (rows[j]);
            const Float8 first = stateA - gainA * x;
            stateA = gainA * first + x;
            Float8 mixed = stateB - gainB * first;
            stateB = gainB * mixed + first;
            mixed.store (y[j]);
            hadamard8 (mixed);
            mixed.store (rows[j]);
        }
        stateA.store (loopAllpassState[0]);
        stateB.store (loopAllpassState[1]);
    }
    else
    {
        for (int j = 0; j < count; ++j)
        {
            const Float8 first =
                loopAllpass (loopAllpassState[0], Float8::load (rows[j]), Float8::load (loopAllpassGains[0]));
            Float8 mixed = loopAllpass (loopAllpassState[1], first, Float8::load (loopAllpassGains[1]));
            mixed.store (y[j]);
            hadamard8 (mixed);
            mixed.store (rows[j]);
        }
    }
    float weights[kLines];
    runKnownDecayFilterRows (rows, count, weights);
    const Float8 injected = Float8::filled (kInjection) * Float8::load (weights);
    const float drive = settings.driveAmount + kFeedbackDriveExtra;
    for (int j = 0; j < count; ++j)
    {
        const Float8 w = injected * Float8::load (staged[j]) + Float8::load (rows[j]);
        tanhDriveLanes (w, drive, p.drive).store (rows[j]);
    }
    vyrTimeLanes::rowsToColumns (rows, columns);
    lineBank.writeAcrossTime (columns, count);

    // The late outputs, eight samples side by side.
    vyrTimeLanes::rowsToColumns (y, columns);
    const Float8 late = Float8::filled (run.late);
    for (int j = 0; j < count; j += 8)
    {
        const auto at = [&] (int k) VYR_ALWAYS_INLINE_LAMBDA { return Float8::load (columns[k] + j); };
        storeOutputPairs<&ReverbOutputFrame::lateL, &ReverbOutputFrame::lateR> (
            out + j, count - j, late * (((at (0) + at (2)) + at (4)) + at (7)),
            late * (((at (1) + at (3)) + at (5)) + at (6)));
    }
    return true;
}
#else
bool LoopAllpassReverb::runLoopWide (ReverbOutputFrame*, const float (&)[kStagedRun][kLineCount], int,
                                     const ReverbFamilyParams&, const RunSettings&) noexcept
{
    return false;
}
#endif

inline void LoopAllpassReverb::workOutRun (RunSettings& run, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    for (int i = 0; i < kLines; ++i)
        run.rates[i] = (0.65f + 0.055f * static_cast<float> (i)) * p.modRate;
    // The LFOs' phase steps for these rates stay through the run.
    run.lfosRun = lineLfos.keepSteps (run.rates, run.rates, fs);
    run.modulationScale = p.modDepth * settings.modExcursion * kModulationSecondsPerUnit * static_cast<float> (fs);
    run.decay = std::max (p.decay, 0.001f);
    run.early = kEarlyScale * settings.earlyGain;
    run.late = kLateScale * settings.lateGain;
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void LoopAllpassReverb::processSample (ReverbOutputFrame& out, float inL, float inR,
                                                                const ReverbFamilyParams& p, const RunSettings& run,
                                                                const float* staged) noexcept
{
    // Each step runs over all lines before the next, so that the lines' arithmetic runs side by
    // side; the lines only meet in the Hadamard mix and the injection weights.
    const double fs = sampleRate;
    alignas (16) float x[kLines];
    // With eight lanes (AVX2) the banks gather their reads in AVX2 registers.
    constexpr bool wide = Vec::size == 8;
    if (staged != nullptr)
    {
        std::copy (staged, staged + kLines, x);
    }
    else
    {
        const float m = (inL + inR) * 0.5f;
        const float s = (inL - inR) * 0.5f;
        // Every line's input is one of two values, m plus or minus the side share: drive each once.
        const float plus = tanhDrive (m + kSideSpread * s, settings.driveAmount, p.drive);
        const float minus = tanhDrive (m + kSideSpread * -1.0f * s, settings.driveAmount, p.drive);
        float v[kLines];
        for (int i = 0; i < kLines; ++i)
            v[i] = kInputSigns[i] > 0.0f ? plus : minus;
        float a[kLines];
        allpassBanks[0].template process<kLines, wide> ([this] (std::size_t k) -> RetunableAllpass&
                                                        { return lineAllpasses[0][k]; },
                                                        v, kAllpassAGains, fs, p.decay, a);
        allpassBanks[1].template process<kLines, wide> ([this] (std::size_t k) -> RetunableAllpass&
                                                        { return lineAllpasses[1][k]; },
                                                        a, kAllpassBGains, fs, p.decay, x);
    }

    float offsets[kLines];
    stepOffsets<Vec> (run, offsets);
    loopSample<Vec> (out, x, p, run, offsets);

    if (staged == nullptr)
    {
        out.earlyL = vyrDsp::finiteOrZero (run.early * (x[0] + x[2] + x[5] - x[7]));
        out.earlyR = vyrDsp::finiteOrZero (run.early * (x[1] + x[3] - x[4] + x[6]));
    }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void LoopAllpassReverb::stepOffsets (const RunSettings& run,
                                                              float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    if (run.lfosRun)
        lineLfos.template nextAtKeptSteps<Vec> (fs, offsets);
    else
        std::fill (std::begin (offsets), std::end (offsets), 0.0f);
    const float modulationScale = run.modulationScale;
#if VYR_HAS_FLOAT8
    if constexpr (Vec::size == 8)
    {
        scaledOffsets (Float8::load (offsets), modulationScale).store (offsets);
        return;
    }
#endif
    for (int i = 0; i < kLines; ++i)
    {
        const float e = offsets[i] * modulationScale;
        offsets[i] = std::fabs (e) <= FLT_MAX ? e : 0.0f;
    }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void LoopAllpassReverb::loopSample (ReverbOutputFrame& out, const float (&x)[kLineCount],
                                                             const ReverbFamilyParams& p, const RunSettings& run,
                                                             const float (&offsets)[kLineCount]) noexcept
{
    const double fs = sampleRate;
    const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    constexpr bool wide = Vec::size == 8;
    alignas (16) float r[kLines];
    // A settled line bank reads through its lanes, and no line's delay has changed since the
    // previous sample's decay filters.
    const bool delaysAsBefore = lineBank.isSettled();
    lineBank.template read<wide> (lineAt, offsets, r);

    // The loop outputs y (two allpasses per line) and their Hadamard mix h.
    alignas (16) float y[kLines];
    alignas (16) float h[kLines];
    Vec mixed[kLines / Vec::size];
    for (int part = 0; part < kLines / Vec::size; ++part)
    {
        const int k = Vec::size * part;
        const Vec first = loopAllpass (loopAllpassState[0] + k, Vec::load (r + k), Vec::load (loopAllpassGains[0] + k));
        mixed[part] = loopAllpass (loopAllpassState[1] + k, first, Vec::load (loopAllpassGains[1] + k));
        mixed[part].store (y + k);
    }
    if constexpr (Vec::size == 8)
        hadamard8 (mixed[0]);
    else
        hadamard8 (mixed[0], mixed[kLines / Vec::size - 1]);
    for (int part = 0; part < kLines / Vec::size; ++part)
        mixed[part].store (h + Vec::size * part);

    alignas (16) float o[kLines];
    alignas (16) float u[kLines];
    processDecayFilters (
        h, [this] (std::size_t k) { return static_cast<double> (lines[k].delay); }, delaysAsBefore, run.decay, p, fs, o,
        u);

    alignas (16) float w[kLines];
    for (int k = 0; k < kLines; k += Vec::size)
        (Vec::filled (kInjection) * Vec::load (u + k) * Vec::load (x + k) + Vec::load (o + k)).store (w + k);
    tanhDriveAll (w, settings.driveAmount + kFeedbackDriveExtra, p.drive);
    lineBank.write (lineAt, w);
    out.lateL = vyrDsp::finiteOrZero (run.late * (y[0] + y[2] + y[4] + y[7]));
    out.lateR = vyrDsp::finiteOrZero (run.late * (y[1] + y[3] + y[5] + y[6]));
}

void LoopAllpassReverb::setReseedOnReset (bool reseed) noexcept
{
    lineLfos.setReseedOnReset (reseed);
}

std::size_t LoopAllpassReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = 0;
    for (int i = 0; i < kLineCount; ++i)
        bytes += bufferBytes (lines[i]) + bufferBytes (lineAllpasses[0][i]) + bufferBytes (lineAllpasses[1][i]);
    return bytes;
}
