#include "dsp/stages/DetuneEnsemble.h"

#include "dsp/stages/CharacterStage.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Double2.h"
#include "dsp/simd/EightLanes.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/primitives/StageMath.h"
#include "dsp/simd/TimeLanes.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
constexpr double maxReadSeconds = 0.149;
constexpr double wetRampSeconds = 0.025;
constexpr double detuneRampSeconds = 0.08;
constexpr double dcBlockerRadiansPerSecond = 502.6548; // 2 pi x 80 Hz
constexpr int pitchUpdateIntervalSamples = 32;
constexpr float maxDetuneCents = 24.0f;

struct MainVoiceRow
{
    float fadeInThreshold;
    float panOffset;
    float shortDelayMs;
    float longDelayMs;
};
constexpr MainVoiceRow mainVoiceRows[10] = {
    { 0.02f, -0.86f, 1.7f, 7.0f },   { 0.05f, 0.74f, 2.4f, 10.5f },  { 0.1f, -0.57f, 3.2f, 14.0f },
    { 0.16f, 0.48f, 4.1f, 19.0f },   { 0.23f, -0.31f, 5.3f, 25.0f }, { 0.31f, 0.24f, 6.7f, 32.0f },
    { 0.42f, -0.12f, 8.2f, 39.0f },  { 0.55f, 0.08f, 10.5f, 46.0f }, { 0.7f, 0.62f, 12.8f, 52.0f },
    { 0.84f, -0.71f, 15.4f, 56.0f },
};

struct SideVoiceRow
{
    float panOffset;
    float delayAtZeroMs; // at shaped detune B = 0
    float delayAtOneMs;  // at B = 1
    float weight;
};
constexpr SideVoiceRow sideVoiceRows[6] = {
    { -0.72f, 32.0f, 8.0f, 0.24f }, { 0.66f, 46.0f, 11.5f, 0.19f },    { -0.38f, 62.0f, 15.5f, 0.15f },
    { 0.32f, 82.0f, 20.0f, 0.12f }, { -0.15f, 104.0f, 25.5f, 0.095f }, { 0.12f, 126.0f, 31.0f, 0.075f },
};

struct ChorusVoiceRow
{
    float rateHz;
    float depthMs;
    float centreMs;
    float feedback;
    float startPhase;
};
constexpr ChorusVoiceRow chorusVoiceRows[2] = {
    { 0.14f, 2.8f, 14.5f, 0.22f, 0.0f },
    { 0.22f, 4.2f, 23.0f, 0.31f, 0.37f },
};

struct WobbleVoiceRow
{
    float rateHz;
    float leftCentreMs;
    float rightCentreMs;
    float startPhase;
};
constexpr WobbleVoiceRow wobbleVoiceRows[2] = {
    { 0.17f, 8.5f, 10.0f, 0.17f },
    { 0.29f, 15.0f, 17.5f, 0.63f },
};

struct DiffuserRow
{
    float delayMs;
    float gainPerV; // gain = gainPerV x v + baseGain
    float baseGain;
};
constexpr DiffuserRow diffuserRows[4] = {
    { 6.0f, 0.06f, 0.31f },
    { 8.0f, 0.07f, 0.29f },
    { 11.5f, 0.07f, 0.24f },
    { 15.0f, 0.08f, 0.22f },
};

// Per-lane constants of updateControls: lanes 0..9 the main voices, 10..15 the side voices, each
// entry its voice's expression of its row.
struct ControlLaneTables
{
    alignas (16) float fadeStart[16]{}; // the detune amount where the voice starts to fade in
    alignas (16) float fadeSpan[16]{};  // over which it fades in
    alignas (16) float nearMs[16]{};    // delay at factor 0 (ak for main voices, B for side voices)
    alignas (16) float spanMs[16]{};    // delay change from factor 0 to 1
    alignas (16) float sideRate[16]{};  // side voices' first rate at v = 0
    alignas (16) float isSide[16]{};    // 1 for side voices
};

constexpr ControlLaneTables makeControlLaneTables()
{
    ControlLaneTables t;
    for (int j = 0; j < 10; ++j)
    {
        const auto& row = mainVoiceRows[j];
        t.fadeStart[j] = row.fadeInThreshold;
        t.fadeSpan[j] = 0.1f;
        t.nearMs[j] = row.shortDelayMs;
        t.spanMs[j] = row.longDelayMs - row.shortDelayMs;
    }
    for (int k = 0; k < 6; ++k)
    {
        const auto& row = sideVoiceRows[k];
        const auto fk = static_cast<float> (k);
        t.fadeStart[10 + k] = 0.095f * fk + 0.26f;
        t.fadeSpan[10 + k] = 0.16f;
        t.nearMs[10 + k] = row.delayAtZeroMs;
        t.spanMs[10 + k] = row.delayAtOneMs - row.delayAtZeroMs;
        t.sideRate[10 + k] = 0.006f * fk + 0.02f;
        t.isSide[10 + k] = 1.0f;
    }
    return t;
}
constexpr ControlLaneTables controlLaneTables = makeControlLaneTables();

float frac (float x) noexcept
{
    return x - std::floor (x);
}

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
float wrapOnce (float phase) noexcept
{
    return phase >= 1.0f ? phase - 1.0f : phase;
}

template <typename Vec> VYR_ALWAYS_INLINE inline Vec wrapOnce (const Vec& phase) noexcept
{
    const Vec one = Vec::filled (1.0f);
    return select (phase >= one, phase - one, phase);
}

// Each lane as clampSample leaves it: 0 where not finite, otherwise limited to -8..8.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec clampSamples (const Vec& x) noexcept
{
    return select (isFinite (x), clamp (x, Vec::filled (-8.0f), Vec::filled (8.0f)), Vec::filled (0.0f));
}

// Line inputs: when the stage's input is within 1e30 they are finite and only need limiting.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec limitLineInput (const Vec& x, bool tameInput) noexcept
{
    return tameInput ? clamp (x, Vec::filled (-8.0f), Vec::filled (8.0f)) : clampSamples (x);
}

// Vector `index` of a lane array.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec load (const float* lanes, int index) noexcept
{
    return Vec::load (lanes + Vec::size * index);
}

template <typename Vec> VYR_ALWAYS_INLINE inline void store (const Vec& x, float* lanes, int index) noexcept
{
    x.store (lanes + Vec::size * index);
}

// The left and right contributions of vector `index` of a four-lane pass over numLanes lanes: the
// left ones in 0..numLanes - 1, the right ones after them.
void storeContributions (const Float4& left, const Float4& right, int index, int numLanes,
                         float* contributions) noexcept
{
    store (left, contributions, index);
    store (right, contributions + numLanes, index);
}

#if VYR_HAS_FLOAT8
// The same of an eight-lane pass, left and right side by side as the interleaves leave them:
// lanes 0, 1, 4, 5 of the vector, then 2, 3, 6, 7.
VYR_AVX2 inline void storeContributions (const Float8& left, const Float8& right, int index, int,
                                         float* contributions) noexcept
{
    interleaveLowInHalves (left, right).store (contributions + 16 * index);
    interleaveHighInHalves (left, right).store (contributions + 16 * index + 8);
}
#endif

// Line numbers in the near bank.
constexpr int firstChorusLine = 0;
constexpr int firstWobbleLine = 4;
constexpr int firstDiffuserLine = 8;
constexpr int numNearLines = 12;

// The voices whose fitted lines share a length (and so step as one ring), by lane: voices that
// reach about as far back. Each group's lines hold what its furthest-reaching voice needs.
constexpr int voiceLengthGroups[16] = { 0, 0, 0, 1, 2, 2, 3, 3, 4, 4, 2, 3, 4, 5, 6, 7 };

// Past the furthest sample a fitted line's reads weigh: room for the three further samples a read
// weighs and for lineWritesCanWait's margin, so runs keep writing their lines at their end.
constexpr int fittedLineMarginSamples = 8;
} // namespace

//==============================================================================
void DetuneEnsemble::prepare (double newSampleRate, VectorWidth width)
{
    sampleRate = std::max (newSampleRate, 1.0);
    samplePeriod = 1.0 / sampleRate;
    samplesPerMs = 0.001 * sampleRate;
    maxReadSamples = static_cast<float> (maxReadSeconds * sampleRate);
    samplesPerMsFloat = static_cast<float> (samplesPerMs);
    samplesPerMsIsFloat = static_cast<double> (samplesPerMsFloat) == samplesPerMs;

    setUpVoices();
    setUpChorusAndWobbleVoices();
    prepareLines (fittedLineSizes (newSampleRate));
    placeDiffuserTaps();

    wetAmount.reset (static_cast<int> (std::floor (wetRampSeconds * newSampleRate)));
    detuneAmount.reset (static_cast<int> (std::floor (detuneRampSeconds * newSampleRate)));
    wetAmount.setCurrentAndTargetValue (0.0f);
    detuneAmount.setCurrentAndTargetValue (0.0f);

    dcCoef = std::exp (-dcBlockerRadiansPerSecond / sampleRate);
    chorusGain = std::pow (10.0f, 0.15f) * 0.38f;
    controlsDetune = -1.0f;
    shapedControlsValid = false;
    pitchRatiosDetune = -1.0f;
    // The eight-lane forms exist only where the compiler builds them.
    vectorWidth = VYR_HAS_FLOAT8 || width != VectorWidth::avx2 ? width : VectorWidth::sse2;
    enabled = true;
    reset();
}

// The main and side voices' phases, rates, pans and weights, one lane each.
void DetuneEnsemble::setUpVoices()
{
    auto& lanes = voices;
    lanes = VoiceLanes{};
    for (int j = 0; j < numMainVoices; ++j)
    {
        const auto fj = static_cast<float> (j);
        lanes.phase1[j] = frac (0.137f * fj + 0.071f);
        lanes.phase2[j] = frac (0.091f * fj + 0.613f);
        lanes.phase2Multiple[j] = 1.0f;
        lanes.position[j] = 2.0f * fj / 9.0f - 1.0f;
        lanes.weight[j] = juce::jlimit (0.3f, 1.45f, 1.15f * std::abs (lanes.position[j]) + 0.3f);
        lanes.pitchRatio[j] = 1.0f;
        lanes.driftA[j] = (j & 1) == 0 ? 1.0f : 0.0f;
        lanes.panOffset[j] = mainVoiceRows[j].panOffset;
        lanes.sineMix1[j] = 0.72f;
        lanes.sineMix2[j] = 0.28f;
        lanes.leftPanShare[j] = 0.12f;
        lanes.rightPanShare[j] = 0.1f;
        lanes.crossPerPan[j] = 0.08f;
        lanes.crossBase[j] = 0.08f;
        switch (j % 3)
        {
        case 0:
            lanes.rateHz[j] = 0.006f * fj + 0.02f;
            lanes.rate2Hz[j] = 0.004f * (10.0f - fj) + 0.03f;
            break;
        case 1:
            lanes.rateHz[j] = 0.031f * fj + 0.09f;
            lanes.rate2Hz[j] = 0.07f;
            lanes.groupOne[j] = 1.0f;
            break;
        default:
            lanes.rateHz[j] = 0.08f * fj + 0.43f;
            lanes.rate2Hz[j] = 0.046f * fj + 0.32f;
            break;
        }
    }
    for (int k = 0; k < numSideVoices; ++k)
    {
        const int lane = firstSideLane + k;
        const auto fk = static_cast<float> (k);
        lanes.phase1[lane] = frac (0.109f * fk + 0.193f);
        lanes.phase2[lane] = frac (0.073f * fk + 0.731f);
        lanes.step2[lane] = stepFor (0.008f * fk + 0.038f);
        lanes.phase2Multiple[lane] = 2.0f; // the side voices' second sine runs at twice its phase
        lanes.weight[lane] = sideVoiceRows[k].weight;
        lanes.pitchRatio[lane] = 1.0f;
        lanes.driftA[lane] = (k & 1) != 0 ? 1.0f : 0.0f;
        lanes.panOffset[lane] = sideVoiceRows[k].panOffset;
        lanes.sineMix1[lane] = 0.75f;
        lanes.sineMix2[lane] = -0.25f;
        lanes.crossBase[lane] = 0.02f * fk + 0.1f;
        lanes.feedbackShare[lane] = 1.0f;
    }

}

// The two chorus voices and the two wobble voices, with their rows' start phases and rates.
void DetuneEnsemble::setUpChorusAndWobbleVoices()
{
    auto& chorus = chorusWobbleVoices;
    chorus = ChorusWobbleVoices{};
    for (int i = 0; i < 2; ++i)
    {
        const auto& row = chorusVoiceRows[i];
        chorus.phase1[i] = row.startPhase;
        chorus.step[i] = stepFor (row.rateHz);
        chorus.rightPhaseOffset[i] = 0.25f;
        chorus.rightPhaseOffset2[i] = 0.22f * static_cast<float> (i);
        chorus.centreMs[i] = chorus.centreMs[4 + i] = row.centreMs;
        chorus.depthMs[i] = chorus.depthMs[4 + i] = row.depthMs;
        chorus.feedback[i] = chorus.feedback[4 + i] = row.feedback;

        const auto& wobble = wobbleVoiceRows[i];
        chorus.phase1[2 + i] = wobble.startPhase;
        chorus.step[2 + i] = stepFor (wobble.rateHz);
        chorus.centreMs[2 + i] = wobble.leftCentreMs;
        chorus.centreMs[6 + i] = wobble.rightCentreMs;
    }

}

// Each group of voices' lines holds what its furthest-reaching voice reads, and the near lines
// what the furthest chorus, wobble or diffuser read needs; none is longer than the general length.
DetuneEnsemble::LineSizes DetuneEnsemble::fittedLineSizes (double newSampleRate)
{
    const auto generalSamples = static_cast<int> (std::ceil (kGeneralLineSeconds * newSampleRate));
    const auto lineSamples = [this, generalSamples] (float ms)
    { return std::min (static_cast<int> (std::ceil (ms * samplesPerMs)) + fittedLineMarginSamples, generalSamples); };
    float voiceMs[numLanes], nearMs;
    findLongestReaches (voiceMs, nearMs);
    float groupMs[numLanes]{};
    for (int lane = 0; lane < numLanes; ++lane)
        groupMs[voiceLengthGroups[lane]] = std::max (groupMs[voiceLengthGroups[lane]], voiceMs[lane]);
    LineSizes sizes;
    sizes.voiceLineSamples.assign (2 * numLanes, generalSamples);
    for (int lane = 0; lane < numLanes; ++lane)
        sizes.voiceLineSamples[static_cast<size_t> (2 * lane)] =
            sizes.voiceLineSamples[static_cast<size_t> (2 * lane + 1)] = lineSamples (groupMs[voiceLengthGroups[lane]]);
    sizes.nearSamples = lineSamples (nearMs);
    return sizes;
}

// The voice and near lines sized and the voices pointed at their lines.
void DetuneEnsemble::prepareLines (const LineSizes& sizes)
{
    auto& lanes = voices;
    auto& chorus = chorusWobbleVoices;
    std::vector<int> voiceLineSamples = sizes.voiceLineSamples;
    for (auto& length : voiceLineSamples)
        length = std::max (length, 8);
    voiceLines.prepare (voiceLineSamples);
    nearLines.prepare (numNearLines, std::max (sizes.nearSamples, 8));
    voiceLines.limitReads (maxReadSamples);
    nearLines.limitReads (maxReadSamples);

    for (int lane = 0; lane < numLanes; ++lane)
    {
        lanes.leftLine[lane] = voiceLines.offsetOf (2 * lane);
        lanes.rightLine[lane] = voiceLines.offsetOf (2 * lane + 1);
        lanes.ring[lane] = voiceLines.ringOf (2 * lane);
    }
    for (int i = 0; i < 2; ++i)
    {
        chorus.line[i] = nearLines.offsetOf (firstChorusLine + 2 * i);
        chorus.line[4 + i] = nearLines.offsetOf (firstChorusLine + 2 * i + 1);
        chorus.line[2 + i] = nearLines.offsetOf (firstWobbleLine + 2 * i);
        chorus.line[6 + i] = nearLines.offsetOf (firstWobbleLine + 2 * i + 1);
    }

}

// The diffusers' read taps in the near lines, and whether their reads can wait for a run.
void DetuneEnsemble::placeDiffuserTaps()
{
    for (int i = 0; i < 4; ++i)
        stagedDiffuserLines[i] = stagedDiffuserLines[4 + i] = nearLines.offsetOf (firstDiffuserLine + i);
    writesCheckedDetune = -1.0f;

    diffuserReadsCanWait = true;
    for (int i = 0; i < 4; ++i)
    {
        const auto tap = nearLines.tapAt (static_cast<float> (samplesPerMs * diffuserRows[i].delayMs));
        diffuserTaps[i] = tap;
        // A read at the tap weighs the samples tap.offset to tap.offset + 3 steps back.
        diffuserReadsCanWait = diffuserReadsCanWait && tap.offset >= maxRunSamples &&
                               tap.offset + 3 < nearLines.getMaximumDelayInSamples();
        auto& pair = diffuserPairWeights[i / 2];
        pair.frac[i % 2] = tap.frac;
        pair.c1[i % 2] = tap.c1;
        pair.c2[i % 2] = tap.c2;
        pair.c3[i % 2] = tap.c3;
        pair.c4[i % 2] = tap.c4;
    }

}

void DetuneEnsemble::reset()
{
    voiceLines.reset();
    nearLines.reset();
    for (auto* lanes : { sideSmoothed, outputFeedback, dcInput, dcOutput })
        std::fill (lanes, lanes + 4, 0.0f);
    controlCountdown = 0;
    driftPhaseA = 0.19f;
    driftPhaseB = 0.61f;
}

void DetuneEnsemble::setWetAmount (float amount) noexcept
{
    wetAmount.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, vyrDsp::finiteOrZero (amount)));
}

void DetuneEnsemble::setDetuneAmount (float amount) noexcept
{
    detuneAmount.setTargetValue (juce::jlimit (0.0f, 1.0f, vyrDsp::finiteOrZero (amount)));
}

//==============================================================================
float DetuneEnsemble::stepFor (float rateHz) const noexcept
{
    return static_cast<float> (rateHz * samplePeriod);
}

template <typename Vec> VYR_ALWAYS_INLINE inline Vec DetuneEnsemble::samplesOf (const Vec& delayMs) const noexcept
{
    // The delay in samples is the double product rounded to float once; when the factor is
    // exactly a float (48 kHz and its multiples) the float product is that same number.
    return samplesPerMsIsFloat ? delayMs * Vec::filled (samplesPerMsFloat) : multiplyInDouble (delayMs, samplesPerMs);
}

inline float DetuneEnsemble::processDiffuser (int index, float x) noexcept
{
    const float d = diffuserGains[index];
    const float y = nearLines.read (firstDiffuserLine + index, diffuserTaps[index]) - d * x;
    nearLines.write (firstDiffuserLine + index, clampSample (y * d + x, 0.0f));
    return clampSample (y, 0.0f);
}

#if VYR_FLOAT4_SSE2
inline Float4 DetuneEnsemble::processDiffuserPair (int first, Float4 x) noexcept
{
    // Lane k of s<k> holds the k-th sample each read weighs; lanes 2 and 3 carry copies.
    const int line = firstDiffuserLine + first;
    const Float4 cellsL = Float4::loadUnaligned (nearLines.tapCells (line, diffuserTaps[first]));
    const Float4 cellsR = Float4::loadUnaligned (nearLines.tapCells (line + 1, diffuserTaps[first + 1]));
    const Float4 low = interleaveLow (cellsL, cellsR), high = interleaveHigh (cellsL, cellsR);
    const Float4 s0 = low, s1 = upperHalf (low), s2 = high, s3 = upperHalf (high);
    const auto& w = diffuserPairWeights[first / 2];
    const Float4 read =
        s0 * Float4::load (w.c1) +
        Float4::load (w.frac) * (s1 * Float4::load (w.c2) + s2 * Float4::load (w.c3) + s3 * Float4::load (w.c4));
    return stepDiffuserPair (first, read, x);
}

inline Float4 DetuneEnsemble::stepDiffuserPair (int first, Float4 read, Float4 x) noexcept
{
    const int line = firstDiffuserLine + first;
    Float4 toLines;
    const Float4 out = stepDiffuserPair (first, read, x, toLines);
    float writtenL, writtenR;
    storeFirstTwo (toLines, writtenL, writtenR);
    nearLines.write (line, writtenL);
    nearLines.write (line + 1, writtenR);
    return out;
}

inline Float4 DetuneEnsemble::stepDiffuserPair (int first, Float4 read, Float4 x, Float4& toLines) const noexcept
{
    const Float4 d = Float4::load (diffuserPairGains[first / 2]);
    const Float4 y = read - d * x;
    toLines = clampSamples (y * d + x);
    return clampSamples (y);
}
#endif

void DetuneEnsemble::updatePitchRatios (float m) noexcept
{
    // They follow only the detune amount: at the one they were worked out for they stand.
    if (m == pitchRatiosDetune)
        return;
    pitchRatiosDetune = m;
    auto& lanes = voices;
    const float cents = maxDetuneCents * smoothstep (m);
    for (int j = 0; j < numMainVoices; ++j)
    {
        lanes.pitchRatio[j] = std::exp2 (lanes.position[j] * cents / 1200.0f);
        lanes.step1[j] = stepFor (lanes.pitchRatio[j] * lanes.rateHz[j]);
        lanes.step2[j] = stepFor (lanes.rate2Hz[j] / lanes.pitchRatio[j]);
    }
}

void DetuneEnsemble::setDiffusionAndSaturation() noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        diffuserGains[i] = juce::jlimit (0.0f, 0.7f, diffuserRows[i].gainPerV * v + diffuserRows[i].baseGain);
        diffuserPairGains[i / 2][i % 2] = diffuserGains[i];
    }
    diffuserBlend = (0.28f * v + 0.46f) * B;
    saturationDrive = 0.26f * C + 1.0f + 0.72f * v;
    saturationNorm = 1.0f / std::max (0.96f * saturationDrive, 1.0f);
    saturationMix = 0.12f * C + 0.26f * v;
}

void DetuneEnsemble::updateControls (float m) noexcept
{
    // The main and side voices' lanes four at a time: each lane takes its own voice's constants
    // from controlLaneTables and its kind's amounts by select.
    // Most settings follow only the shaped amounts v, B and C, which rest over much of the detune
    // range (v below 0.72, B below 0.4, C below 0.1), so while all three are what they were those
    // settings stand; the fades, the wobbles and the wet gain follow the detune amount itself.
    controlsDetune = m;
    const float low = juce::jlimit (0.0f, 1.0f, (m - 0.1f) / 0.35f);
    const float high = juce::jlimit (0.0f, 1.0f, (m - 0.4f) / 0.35f);
    const float top = juce::jlimit (0.0f, 1.0f, (m - 0.72f) / 0.28f);
    const float newV = smoothstep (top), newB = smoothstep (high), newC = smoothstep (low);
    if (!shapedControlsValid || newV != v || newB != B || newC != C)
    {
        shapedControlsValid = true;
        v = newV;
        B = newB;
        C = newC;
        updateShapedControls();
    }

    auto& lanes = voices;
    const auto& tables = controlLaneTables;
    const auto k = [] (float c) { return Float4::filled (c); };
    const Float4 zero = k (0.0f), one = k (1.0f), amount = k (m);
    alignas (16) float weightedFades[numLanes];
    VYR_UNROLL (4)
    for (int q = 0; q < numLanes / 4; ++q)
    {
        // smoothstep of a value already within 0..1.
        const Float4 e =
            clamp ((amount - load<Float4> (tables.fadeStart, q)) / load<Float4> (tables.fadeSpan, q), zero, one);
        const Float4 f = (k (3.0f) - k (2.0f) * e) * e * e;
        const Float4 w = load<Float4> (lanes.weight, q);
        store (f, lanes.fade, q);
        store (w * w * f * f, weightedFades, q);
    }
    float sumW = 0.0f;
    for (int j = 0; j < numMainVoices; ++j)
        sumW += weightedFades[j];
    mainNorm = std::sqrt (std::max (sumW, 1.0f));

    auto& chorus = chorusWobbleVoices;
    const float F = 2.4f * m + 0.8f;
    const float Gw = 2.1f * m + 0.7f;
    for (int i = 2; i < 4; ++i)
    {
        chorus.depthMs[i] = F;
        chorus.depthMs[4 + i] = -Gw;
    }
    wobbleShare = (0.34f * C + 0.24f + 0.42f * v) * m;
    wetGain = -3.6f * m <= -100.0f ? 0.0f : std::pow (10.0f, -3.6f * m / 20.0f) * 3.107361f;
}

void DetuneEnsemble::updateShapedControls() noexcept
{
    driftStepA = stepFor (0.01f * v + 0.019f);
    driftStepB = stepFor (0.012f * v + 0.03f);
    modDrive = 0.4f * v + 1.0f;

    auto& lanes = voices;
    const auto& tables = controlLaneTables;
    const auto k = [] (float c) { return Float4::filled (c); };
    const Float4 zero = k (0.0f), one = k (1.0f);
    const float panDepth = 0.105f * v + 0.045f;
    const float ak = 0.65f * B + 0.35f * C;
    const float sideDepthA = 0.095f * v + 0.035f;
    const float depthR = 2.2f * B + 0.4f + 1.4f * v;
    const float depthL = 2.0f * B + 0.35f + 1.25f * v;
    const float sideRateOfV = 0.01f * v;
    VYR_UNROLL (4)
    for (int q = 0; q < numLanes / 4; ++q)
    {
        const Mask4 side = load<Float4> (tables.isSide, q) > zero;
        store (select (side, k (sideDepthA), k (panDepth)), lanes.panDepth, q);
        store (load<Float4> (tables.nearMs, q) + load<Float4> (tables.spanMs, q) * select (side, k (B), k (ak)),
               lanes.delayMs, q);
        store (select (side, k (depthR), one), lanes.leftModShare, q);
        store (select (side, k (depthL), k (0.82f)), lanes.rightModShare, q);
        store (select (side, k (0.045f * B), k (0.07f * B)), lanes.crossOfB, q);
        if (4 * (q + 1) > firstSideLane) // the side voices' first steps follow v
            store (select (side, multiplyInDouble (load<Float4> (tables.sideRate, q) + k (sideRateOfV), samplePeriod),
                           load<Float4> (lanes.step1, q)),
                   lanes.step1, q);
    }
    const float groupGains[3] = { 0.7f * B + 0.1f, 1.35f * C + 0.3f + 0.95f * v, 0.7f * v + 0.35f * C + 0.05f };
    for (int j = 0; j < numMainVoices; ++j)
        lanes.modGain[j] = groupGains[j % 3];
    sideFeedbackShare = 0.115f * v;
    sideCoef = 0.02f * B + 0.025f;
    sideShare = 0.4f * B + 0.35f;

    setDiffusionAndSaturation();
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void DetuneEnsemble::findSoundingVectors (bool* sounding) const noexcept
{
    // A voice that has not faded in adds exactly nothing, so a vector of such voices reads
    // nothing; its lines and phases run on regardless.
    for (int q = 0; q < numLanes / Vec::size; ++q)
        sounding[q] = anyLane (load<Vec> (voices.fade, q) > Vec::filled (0.0f));
}

template <typename Vec> VYR_ALWAYS_INLINE inline void DetuneEnsemble::stepVoices (float sa, float sb, Vec* pan) noexcept
{
    // Each step runs over all vectors before the next, so the vectors' long chains of dependent
    // operations overlap.
    constexpr int numVectors = numLanes / Vec::size;
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec zero = k (0.0f);
    auto& lanes = voices;

    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
    {
        const Vec drift = select (load<Vec> (lanes.driftA, q) > zero, k (sa), k (-sb));
        pan[q] = clamp (load<Vec> (lanes.panDepth, q) * drift + load<Vec> (lanes.panOffset, q), k (-0.94f), k (0.94f));

        const Vec phase1 = wrapOnce (load<Vec> (lanes.phase1, q) + load<Vec> (lanes.step1, q));
        Vec step2 = load<Vec> (lanes.step2, q);
        const auto groupOne = load<Vec> (lanes.groupOne, q) > zero;
        if (anyLane (groupOne)) // the group-1 main voices' second step follows the pan
        {
            const Vec panStep = multiplyInDouble ((k (0.13f) * abs (pan[q]) + load<Vec> (lanes.rate2Hz, q)) /
                                                      load<Vec> (lanes.pitchRatio, q),
                                                  samplePeriod);
            step2 = select (groupOne, panStep, step2);
        }
        store (phase1, lanes.phase1, q);
        store (wrapOnce (load<Vec> (lanes.phase2, q) + step2), lanes.phase2, q);
    }
}

template <typename Vec> VYR_ALWAYS_INLINE inline Vec DetuneEnsemble::secondPhase (int q) const noexcept
{
    // Main voices' second phase runs at its own pace (a multiple of 1), and phases stay below 1,
    // so for a vector of main voices only the multiple and the wrap change nothing.
    const Vec phase2 = load<Vec> (voices.phase2, q);
    return Vec::size * (q + 1) <= numMainVoices ? phase2 : wrapOnce (load<Vec> (voices.phase2Multiple, q) * phase2);
}

template <typename Vec>
VYR_ALWAYS_INLINE inline Vec DetuneEnsemble::modulation (const Vec& phase1, const Vec& second, const Vec& sineMix1,
                                                         const Vec& sineMix2) noexcept
{
    return sineMix2 * sinCycles (second) + sineMix1 * sinCycles (phase1);
}

template <typename Vec>
VYR_ALWAYS_INLINE inline Vec DetuneEnsemble::shapedModulation (const Vec& mod, const Vec& modGain) const noexcept
{
    return tanhApprox (mod * Vec::filled (modDrive)) * modGain;
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void DetuneEnsemble::modulateVoices (const bool* sounding, Vec* mod) const noexcept
{
    constexpr int numVectors = numLanes / Vec::size;
    const auto& lanes = voices;
    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
        if (sounding[q])
            mod[q] = modulation (load<Vec> (lanes.phase1, q), secondPhase<Vec> (q), load<Vec> (lanes.sineMix1, q),
                                 load<Vec> (lanes.sineMix2, q));

    VYR_UNROLL (4)
    for (int q = 0; Vec::size * q < numMainVoices; ++q)
        if (sounding[q])
        {
            const Vec shaped = shapedModulation (mod[q], load<Vec> (lanes.modGain, q));
            mod[q] = Vec::size * (q + 1) <= numMainVoices
                         ? shaped
                         : select (load<Vec> (lanes.feedbackShare, q) > Vec::filled (0.0f), mod[q], shaped);
        }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void DetuneEnsemble::feedVoiceLines (const VoiceInputs& in, const Vec* pan,
                                                              float* staged) noexcept
{
    constexpr int numVectors = numLanes / Vec::size;
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec one = k (1.0f);
    auto& lanes = voices;
    const Vec a = k (in.a), b = k (in.b), feedbackL = k (in.feedbackL), feedbackR = k (in.feedbackR);
    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
    {
        const Vec h = load<Vec> (lanes.crossPerPan, q) * abs (pan[q]) + load<Vec> (lanes.crossBase, q) +
                      load<Vec> (lanes.crossOfB, q);
        const Vec share = load<Vec> (lanes.feedbackShare, q);
        const Vec toLeft = limitLineInput ((one - h) * a + h * b + share * feedbackL, in.tameInput);
        const Vec toRight = limitLineInput ((one - h) * b + h * a + share * feedbackR, in.tameInput);
        if (staged != nullptr)
        {
            store (toLeft, staged, q);
            store (toRight, staged + numLanes, q);
        }
        else
        {
            voiceLines.write (lanes.leftLine + Vec::size * q, lanes.ring + Vec::size * q, toLeft);
            voiceLines.write (lanes.rightLine + Vec::size * q, lanes.ring + Vec::size * q, toRight);
        }
    }
}

template <typename Vec>
VYR_ALWAYS_INLINE inline void DetuneEnsemble::renderVoices (const VoiceInputs& in, float* contributions,
                                                            float* staged) noexcept
{
    constexpr int numVectors = numLanes / Vec::size;
    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Vec::filled (c); };
    const Vec one = k (1.0f), half = k (0.5f), zero = k (0.0f);
    auto& lanes = voices;
    constexpr auto arraySize = static_cast<std::size_t> (numVectors);
    // A vector's reads are made and used only where it sounds; the reads start at zero so that no
    // lane is ever read unset, which GCC cannot see once everything is inlined here.
    Vec pan[arraySize], mod[arraySize], left[arraySize]{}, right[arraySize]{};
    bool sounding[arraySize];
    stepVoices (in.sa, in.sb, pan);
    findSoundingVectors<Vec> (sounding);
    modulateVoices (sounding, mod);

    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
        if (sounding[q])
        {
            const Vec P = pan[q], M = mod[q], G = load<Vec> (lanes.delayMs, q);
            left[q] = load<Vec> (lanes.leftModShare, q) * M + G + load<Vec> (lanes.leftPanShare, q) * P;
            right[q] = G - load<Vec> (lanes.rightModShare, q) * M - load<Vec> (lanes.rightPanShare, q) * P;
        }
    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
        if (sounding[q])
        {
            const std::int32_t* rings = lanes.ring + Vec::size * q;
            left[q] = voiceLines.read (lanes.leftLine + Vec::size * q, rings, samplesOf (left[q]));
            right[q] = voiceLines.read (lanes.rightLine + Vec::size * q, rings, samplesOf (right[q]));
        }
    VYR_UNROLL (4)
    for (int q = 0; q < numVectors; ++q)
    {
        if (sounding[q])
        {
            const Vec P = pan[q], w = load<Vec> (lanes.weight, q), f = load<Vec> (lanes.fade, q);
            storeContributions (sqrt ((one - P) * half) * left[q] * w * f, sqrt ((one + P) * half) * right[q] * w * f,
                                q, numLanes, contributions);
        }
        else
        {
            storeContributions (zero, zero, q, numLanes, contributions);
        }
    }

    feedVoiceLines (in, pan, staged);
}

void DetuneEnsemble::renderVoicesNarrow (const VoiceInputs& in, float* contributions) noexcept
{
    renderVoices<Float4> (in, contributions, nullptr);
}

#if VYR_HAS_FLOAT8
// Everything the generic code calls is inlined here, so all of it is compiled for AVX2.
VYR_AVX2_FLATTEN void DetuneEnsemble::renderVoicesWide (const VoiceInputs& in, float* contributions,
                                                        float* staged) noexcept
{
    renderVoices<Float8> (in, contributions, staged);
}
#else
void DetuneEnsemble::renderVoicesWide (const VoiceInputs& in, float* contributions, float* staged) noexcept
{
    renderVoices<Float4> (in, contributions, staged);
}
#endif

void DetuneEnsemble::renderChorusNarrow (float a, float b, bool tameInput, float* reads) noexcept
{
    auto& chorus = chorusWobbleVoices;
    const Float4 phase = wrapOnce (Float4::load (chorus.phase1) + Float4::load (chorus.step));
    phase.store (chorus.phase1);
    const Float4 rightPhase =
        wrapOnce (phase + Float4::load (chorus.rightPhaseOffset) + Float4::load (chorus.rightPhaseOffset2));
    const Float4 yl = nearLines.read (
        chorus.line, samplesOf (Float4::load (chorus.depthMs) * sinCycles (phase) + Float4::load (chorus.centreMs)));
    const Float4 yr =
        nearLines.read (chorus.line + 4, samplesOf (Float4::load (chorus.depthMs + 4) * sinCycles (rightPhase) +
                                                    Float4::load (chorus.centreMs + 4)));
    const Float4 feedback = Float4::load (chorus.feedback);
    nearLines.write (chorus.line, limitLineInput (feedback * yl + Float4::filled (a), tameInput));
    nearLines.write (chorus.line + 4, limitLineInput (feedback * yr + Float4::filled (b), tameInput));
    yl.store (reads);
    yr.store (reads + 4);
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void DetuneEnsemble::renderChorusWide (float a, float b, bool tameInput, float* reads, float* staged,
                                                        int stepsAhead) noexcept
{
    // The narrow version's arithmetic, lane for lane, with the left and right reads side by side.
    auto& chorus = chorusWobbleVoices;
    const Float4 phase = wrapOnce (Float4::load (chorus.phase1) + Float4::load (chorus.step));
    phase.store (chorus.phase1);
    const Float4 rightPhase =
        wrapOnce (phase + Float4::load (chorus.rightPhaseOffset) + Float4::load (chorus.rightPhaseOffset2));
    const Float8 phases = joinHalves (phase.v, rightPhase.v);
    const Float8 y = nearLines.read (
        chorus.line, samplesOf (Float8::load (chorus.depthMs) * sinCycles (phases) + Float8::load (chorus.centreMs)),
        stepsAhead);
    const Float8 input = joinHalves (Float4::filled (a), Float4::filled (b));
    const Float8 toLines = limitLineInput (Float8::load (chorus.feedback) * y + input, tameInput);
    if (staged != nullptr)
        toLines.store (staged + 2 * numLanes);
    else
        nearLines.write (chorus.line, toLines);
    y.store (reads);
}
#else
void DetuneEnsemble::renderChorusWide (float a, float b, bool tameInput, float* reads, float*, int) noexcept
{
    renderChorusNarrow (a, b, tameInput, reads);
}
#endif

bool DetuneEnsemble::lineWritesCanWait() noexcept
{
    if (writesCheckedDetune == controlsDetune)
        return writesCanWait;
    writesCheckedDetune = controlsDetune;

    // A read at delay d weighs the samples from d - 1 to d + 2 back, and one sample more for rounding.
    const auto fits = [this] (float furthestMs, int maxDelaySamples)
    { return static_cast<double> (furthestMs) * samplesPerMs + 1.0 + 4.0 < static_cast<double> (maxDelaySamples); };
    const auto& lanes = voices;
    float nearestMs = std::numeric_limits<float>::max();
    writesCanWait = true;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const float reach = reachMs (lane);
        nearestMs = std::min (nearestMs, lanes.delayMs[lane] - reach);
        writesCanWait =
            writesCanWait && fits (lanes.delayMs[lane] + reach, voiceLines.getMaximumDelayInSamples (lanes.ring[lane]));
    }
    const auto& chorus = chorusWobbleVoices;
    for (int i = 0; i < 8; ++i)
    {
        const float reach = 1.01f * std::abs (chorus.depthMs[i]);
        nearestMs = std::min (nearestMs, chorus.centreMs[i] - reach);
        writesCanWait = writesCanWait && fits (chorus.centreMs[i] + reach, nearLines.getMaximumDelayInSamples());
    }
    writesCanWait = writesCanWait && nearestMs * samplesPerMs - 1.0 >= maxRunSamples + 1;
    return writesCanWait;
}

float DetuneEnsemble::reachMs (int lane) const noexcept
{
    // The modulation M is at most the modulation gain for the main voices (|tanh| <= 1) and
    // |sineMix1| + |sineMix2| for the side voices, the pan at most 0.94; a hundredth more for
    // rounding and the approximations.
    const auto& lanes = voices;
    const float modulation = lane < firstSideLane ? std::abs (lanes.modGain[lane])
                                                  : std::abs (lanes.sineMix1[lane]) + std::abs (lanes.sineMix2[lane]);
    return 1.01f * (std::max (std::abs (lanes.leftModShare[lane]), std::abs (lanes.rightModShare[lane])) * modulation +
                    std::max (std::abs (lanes.leftPanShare[lane]), std::abs (lanes.rightPanShare[lane])) * 0.94f);
}

void DetuneEnsemble::findLongestReaches (float (&voiceMs)[numLanes], float& nearMs) noexcept
{
    // A voice's delay and reach follow v, B and C in straight lines (the side voices' reach the
    // larger of two), so the furthest read is where each of them is 0 or 1.
    std::fill (voiceMs, voiceMs + numLanes, 0.0f);
    for (int corner = 0; corner < 8; ++corner)
    {
        v = static_cast<float> (corner & 1);
        B = static_cast<float> ((corner >> 1) & 1);
        C = static_cast<float> ((corner >> 2) & 1);
        updateShapedControls();
        for (int lane = 0; lane < numLanes; ++lane)
            voiceMs[lane] = std::max (voiceMs[lane], voices.delayMs[lane] + reachMs (lane));
    }
    // The wobbles' depths grow with the detune amount; the diffusers read at fixed delays.
    updateControls (1.0f);
    nearMs = 0.0f;
    const auto& chorus = chorusWobbleVoices;
    for (int i = 0; i < 8; ++i)
        nearMs = std::max (nearMs, chorus.centreMs[i] + 1.01f * std::abs (chorus.depthMs[i]));
    for (const auto& row : diffuserRows)
        nearMs = std::max (nearMs, row.delayMs);
}

void DetuneEnsemble::process (float a, float b, float& outL, float& outR) noexcept
{
    if (!enabled)
    {
        outL = vyrDsp::finiteOrZero (a);
        outR = vyrDsp::finiteOrZero (b);
        return;
    }

    // 1. Amounts, and everything that follows only the detune amount.
    const float wet = juce::jlimit (0.0f, 1.0f, wetAmount.getNextValue());
    const float m = juce::jlimit (0.0f, 1.0f, detuneAmount.getNextValue());
    if (m != controlsDetune)
        updateControls (m);

    // 4. Drift of the pans (it follows nothing the other steps touch, so it can come first).
    driftPhaseA = wrapOnce (driftPhaseA + driftStepA);
    driftPhaseB = wrapOnce (driftPhaseB + driftStepB);
    alignas (16) float driftSines[4];
    sinCycles (Float4::of (driftPhaseA, driftPhaseB, 0.0f, 0.0f)).store (driftSines);

    if (vectorWidth == VectorWidth::avx2)
    {
        float left = a, right = b;
        processRunWide (&left, &right, 1, wet, m, driftSines, driftSines + 1);
        outL = left;
        outR = right;
    }
    else
    {
        processSampleNarrow (a, b, wet, m, driftSines[0], driftSines[1], outL, outR);
    }
}

void DetuneEnsemble::process (float* left, float* right, int numSamples) noexcept
{
    int i = 0;
    while (i < numSamples)
    {
        // While both amounts are settled and the controls follow the detune amount, a run of
        // samples takes its drift sines four at a time; otherwise one sample goes the plain way.
        const bool settled = enabled && !wetAmount.isSmoothing() && !detuneAmount.isSmoothing() &&
                             juce::jlimit (0.0f, 1.0f, detuneAmount.getTargetValue()) == controlsDetune;
        if (!settled)
        {
            process (left[i], right[i], left[i], right[i]);
            ++i;
            continue;
        }

        const float wet = juce::jlimit (0.0f, 1.0f, wetAmount.getTargetValue());
        const float m = controlsDetune;
        const int runLength = std::min (numSamples - i, maxRunSamples);
        alignas (16) float sinesA[maxRunSamples + 3], sinesB[maxRunSamples + 3];
        alignas (16) float phasesA[maxRunSamples], phasesB[maxRunSamples];
        float phaseA = driftPhaseA, phaseB = driftPhaseB;
        for (int s = 0; s < runLength; ++s)
        {
            phaseA = wrapOnce (phaseA + driftStepA);
            phaseB = wrapOnce (phaseB + driftStepB);
            phasesA[s] = phaseA;
            phasesB[s] = phaseB;
        }
        driftPhaseA = phaseA;
        driftPhaseB = phaseB;
        for (int s = runLength; s % 4 != 0; ++s)
            phasesA[s] = phasesB[s] = 0.0f;
        if (vectorWidth == VectorWidth::avx2)
        {
            driftSinesWide (phasesA, phasesB, sinesA, sinesB, runLength);
            processRunWide (left + i, right + i, runLength, wet, m, sinesA, sinesB);
            i += runLength;
        }
        else
        {
            for (int s = 0; s < runLength; s += 4)
            {
                sinCycles (Float4::load (phasesA + s)).store (sinesA + s);
                sinCycles (Float4::load (phasesB + s)).store (sinesB + s);
            }
            for (int s = 0; s < runLength; ++s, ++i)
                processSampleNarrow (left[i], right[i], wet, m, sinesA[s], sinesB[s], left[i], right[i]);
        }
    }
}

// Inlined into both forms of process, so a sample costs no call.
VYR_ALWAYS_INLINE inline void DetuneEnsemble::processSampleNarrow (float a, float b, float wet, float m, float sa, float sb, float& outL,
                                     float& outR) noexcept
{
    // 2. Pitch ratios of the main voices, every 32 samples.
    if (--controlCountdown < 1)
    {
        controlCountdown = pitchUpdateIntervalSamples;
        updatePitchRatios (m);
    }

    // Line inputs are limited to -8..8; for inputs within 1e30 they are finite, so the limit
    // needs no test for infinity and NaN.
    const bool tameInput = std::abs (a) <= 1.0e30f && std::abs (b) <= 1.0e30f;

    // 3. Chorus voices (lanes 0, 1) and wobble voices (lanes 2, 3).
    float chorusL, chorusR, wobbleL, wobbleR;
    {
        alignas (32) float reads[8];
        renderChorusNarrow (a, b, tameInput, reads);
        const float* left = reads;
        const float* right = reads + 4;
        chorusL = 0.5f * left[0] + 0.5f * left[1];
        chorusR = 0.5f * right[0] + 0.5f * right[1];
        wobbleL = (left[2] + left[3]) * 0.5f;
        wobbleR = (right[2] + right[3]) * 0.5f;
    }

    // 5-6. Main and side voices; each lane's contribution is kept so the sums add in voice order.
    alignas (32) float contributions[contributionFloats];
    const VoiceInputs inputs{
        a, b, sa, sb, sideFeedbackShare * outputFeedback[0], sideFeedbackShare * outputFeedback[1], tameInput
    };
    renderVoicesNarrow (inputs, contributions);
    const float* contributionL = contributions;
    const float* contributionR = contributions + numLanes;

    float mainL = 0.0f, mainR = 0.0f, sideL = 0.0f, sideR = 0.0f;
    for (int lane = 0; lane < numMainVoices; ++lane)
    {
        mainL += contributionL[lane];
        mainR += contributionR[lane];
    }
    for (int lane = firstSideLane; lane < numLanes; ++lane)
    {
        sideL += contributionL[lane];
        sideR += contributionR[lane];
    }
    sideSmoothed[0] += sideCoef * (sideL - sideSmoothed[0]);
    sideSmoothed[1] += sideCoef * (sideR - sideSmoothed[1]);

    // 7-8. Sum.
    const float xL = wobbleL * wobbleShare + sideShare * sideSmoothed[0] + mainL / mainNorm;
    const float xR = wobbleR * wobbleShare + sideShare * sideSmoothed[1] + mainR / mainNorm;

    // 9. DC blockers.
    const auto yL = static_cast<float> ((xL + dcOutput[0] - dcInput[0]) * dcCoef);
    const auto yR = static_cast<float> ((xR + dcOutput[1] - dcInput[1]) * dcCoef);
    dcInput[0] = xL;
    dcInput[1] = xR;
    dcOutput[0] = yL;
    dcOutput[1] = yR;

    // 10. Diffusion.
    const float pL = processDiffuser (0, yL);
    const float pR = processDiffuser (1, yR);
    const float qL = processDiffuser (2, pL);
    const float qR = processDiffuser (3, pR);

    // 11. Diffusion blend and saturation.
    const float zL = yL + (qL - yL) * diffuserBlend;
    const float zR = yR + (qR - yR) * diffuserBlend;
    float ML = zL, MR = zR;
    if (saturationMix != 0.0f)
    {
        alignas (16) float shaped[4];
        tanhApprox (Float4::of (saturationDrive * zL, saturationDrive * zR, 0.0f, 0.0f)).store (shaped);
        ML = zL + (shaped[0] * saturationNorm - zL) * saturationMix;
        MR = zR + (shaped[1] * saturationNorm - zR) * saturationMix;
    }

    // 12. Output feedback into the side voices.
    const float feedbackInL = sideFeedbackShare * ML + 0.74f * outputFeedback[0];
    const float feedbackInR = sideFeedbackShare * MR + 0.74f * outputFeedback[1];
    if (feedbackInL != 0.0f || feedbackInR != 0.0f)
    {
        alignas (16) float shaped[4];
        tanhApprox (Float4::of (feedbackInL, feedbackInR, 0.0f, 0.0f)).store (shaped);
        outputFeedback[0] = shaped[0];
        outputFeedback[1] = shaped[1];
    }
    else
    {
        outputFeedback[0] = outputFeedback[1] = 0.0f;
    }

    voiceLines.advance();
    nearLines.advance();

    // 13. Level and mix onto the input.
    outL = clampSample ((wetGain * ML + chorusGain * chorusL) * wet + a, 0.0f);
    outR = clampSample ((wetGain * MR + chorusGain * chorusR) * wet + b, 0.0f);
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void DetuneEnsemble::driftSinesWide (const float* phasesA, const float* phasesB, float* sinesA,
                                                      float* sinesB, int numSamples) noexcept
{
    for (int s = 0; s < numSamples; s += 4)
    {
        const Float8 sines = sinCycles (joinHalves (Float4::load (phasesA + s), Float4::load (phasesB + s)));
        firstHalf (sines).store (sinesA + s);
        secondHalf (sines).store (sinesB + s);
    }
}

namespace
{
// values[first + 7 - j] in lane j, for the samples of a run of numSamples; lanes past its end hold 0.
VYR_AVX2 inline Float8 samplesBackwards (const float* values, int first, int numSamples) noexcept
{
    return reversed (loadFirstLanes (values + first, numSamples - first));
}

// The same of two, side by side: lane j of x to pairs[2 (first + 7 - j)], of y to the float after.
VYR_AVX2 inline void storeBackwardsPaired (const Float8& x, const Float8& y, float* pairs, int first) noexcept
{
    storeInterleaved (pairs + 2 * first, reversed (x), reversed (y));
}
} // namespace

VYR_AVX2_FLATTEN void DetuneEnsemble::sumVoicesAcrossRun (int numSamples, float m, const float* sinesA,
                                                          const float* sinesB, float* pans, VoiceSums& sums) noexcept
{
    constexpr int numVectors = numLanes / Float8::size;
    jassert (numSamples >= 8 && numSamples <= maxRunSamples);
    const int numGroups = (numSamples + 7) / 8;

    // Sample s's phases of the two sines of voice lane i at firstPhases[s][i] and secondPhases[s][i];
    // the samples after the run hold 0.
    alignas (32) float firstPhases[maxRunSamples][numLanes];
    alignas (32) float secondPhases[maxRunSamples][numLanes];
    // The fades follow only the detune amount, which a run holds.
    bool sounding[numVectors];
    findSoundingVectors<Float8> (sounding);
    int countdown = controlCountdown; // in a local, which the stores of the loop cannot be to
    for (int s = 0; s < numSamples; ++s)
    {
        if (--countdown < 1)
        {
            countdown = pitchUpdateIntervalSamples;
            updatePitchRatios (m);
        }
        Float8 pan[numVectors];
        stepVoices (sinesA[s], sinesB[s], pan);
        for (int q = 0; q < numVectors; ++q)
        {
            pan[q].store (pans + s * numLanes + Float8::size * q);
            if (sounding[q])
            {
                load<Float8> (voices.phase1, q).store (firstPhases[s] + Float8::size * q);
                secondPhase<Float8> (q).store (secondPhases[s] + Float8::size * q);
            }
        }
    }
    controlCountdown = countdown;
    for (int s = numSamples; s < 8 * numGroups; ++s)
        for (int i = 0; i < numLanes; ++i)
            firstPhases[s][i] = secondPhases[s][i] = 0.0f;

    const auto k = [] (float c) VYR_ALWAYS_INLINE_LAMBDA { return Float8::filled (c); };
    const Float8 one = k (1.0f), half = k (0.5f), zero = k (0.0f);
    const auto& lanes = voices;
    for (int group = 0; group < numGroups; ++group)
    {
        // Lane j holds sample first + 7 - j: the cells a steady read weighs rise from lane to lane.
        const int first = 8 * group;
        const Float8 sa = samplesBackwards (sinesA, first, numSamples);
        const Float8 minusSb = -samplesBackwards (sinesB, first, numSamples);

        Float8 mainL = zero, mainR = zero, sideL = zero, sideR = zero;
        int stepsRing = -1;
        LagrangeLineBank::RingSteps steps{};
        for (int q = 0; q < numVectors; ++q)
        {
            if (!sounding[q])
                continue;
            Float8 firstRows[8], secondRows[8];
            for (int i = 0; i < 8; ++i)
            {
                firstRows[i] = Float8::load (firstPhases[first + 7 - i] + Float8::size * q);
                secondRows[i] = Float8::load (secondPhases[first + 7 - i] + Float8::size * q);
            }
            transpose8 (firstRows);
            transpose8 (secondRows);
            for (int voice = 0; voice < Float8::size; ++voice)
            {
                // A voice that has not faded in adds a zero, which leaves the sum as it is (the
                // sum, started at +0, is never -0).
                const int lane = Float8::size * q + voice;
                if (lanes.fade[lane] == 0.0f)
                    continue;
                const Float8 drift = lanes.driftA[lane] > 0.0f ? sa : minusSb;
                const Float8 P =
                    clamp (k (lanes.panDepth[lane]) * drift + k (lanes.panOffset[lane]), k (-0.94f), k (0.94f));
                Float8 M = modulation (firstRows[voice], secondRows[voice], k (lanes.sineMix1[lane]),
                                       k (lanes.sineMix2[lane]));
                if (!(lanes.feedbackShare[lane] > 0.0f))
                    M = shapedModulation (M, k (lanes.modGain[lane]));
                const Float8 G = k (lanes.delayMs[lane]);
                const Float8 leftMs = k (lanes.leftModShare[lane]) * M + G + k (lanes.leftPanShare[lane]) * P;
                const Float8 rightMs = G - k (lanes.rightModShare[lane]) * M - k (lanes.rightPanShare[lane]) * P;
                // Each voice's lines step in its ring, with that ring's indices (often the last voice's).
                if (lanes.ring[lane] != stepsRing)
                {
                    stepsRing = lanes.ring[lane];
                    steps = voiceLines.stepIndices (first, stepsRing);
                }
                const Float8 left = voiceLines.readAcrossSteps (lanes.leftLine[lane], samplesOf (leftMs), steps);
                const Float8 right = voiceLines.readAcrossSteps (lanes.rightLine[lane], samplesOf (rightMs), steps);
                const Float8 w = k (lanes.weight[lane]), f = k (lanes.fade[lane]);
                const Float8 toLeft = sqrt ((one - P) * half) * left * w * f;
                const Float8 toRight = sqrt ((one + P) * half) * right * w * f;
                if (lane < numMainVoices)
                {
                    mainL = mainL + toLeft;
                    mainR = mainR + toRight;
                }
                else
                {
                    sideL = sideL + toLeft;
                    sideR = sideR + toRight;
                }
            }
        }
        storeBackwardsPaired (mainL, mainR, sums.main, first);
        storeBackwardsPaired (sideL, sideR, sums.side, first);
    }
}

VYR_AVX2_FLATTEN void DetuneEnsemble::readDiffusersAcrossRun (int numSamples,
                                                              float (&reads)[2][2 * maxRunSamples]) const noexcept
{
    for (int first = 0; first < numSamples; first += 8)
    {
        const auto steps = nearLines.stepIndices (first);
        const auto read = [this, steps] (int i) VYR_ALWAYS_INLINE_LAMBDA
        { return nearLines.readAcrossSteps (nearLines.offsetOf (firstDiffuserLine + i), diffuserTaps[i], steps); };
        for (int p = 0; p < 2; ++p)
            storeBackwardsPaired (read (2 * p), read (2 * p + 1), reads[p], first);
    }
}

// Steps 2 to 13 of processSampleNarrow, lane for lane: lane 0 computes the left channel's
// expressions and lane 1 the right one's, in the same order; lanes 2 and 3 are held at 0.
VYR_AVX2_FLATTEN void DetuneEnsemble::processRunWide (float* left, float* right, int numSamples, float wet, float m,
                                                      const float* sinesA, const float* sinesB) noexcept
{
    const auto k = [] (float c) { return Float4::filled (c); };

    // The voice and chorus lines' inputs of a run, newest first, written at its end.
    jassert (numSamples <= maxRunSamples);
    alignas (32) float stagedRows[maxRunSamples * numStagedLines];
    float* const staged = numSamples > 1 && lineWritesCanWait() ? stagedRows : nullptr;

    // Runs of eight samples and more whose writes wait add up their voices first, across the run.
    const bool voicesAcrossRun = staged != nullptr && numSamples >= 8;
    alignas (32) float pans[maxRunSamples * numLanes];
    VoiceSums voiceSums;
    if (voicesAcrossRun)
        sumVoicesAcrossRun (numSamples, m, sinesA, sinesB, pans, voiceSums);
    const bool diffusersAcrossRun = voicesAcrossRun && diffuserReadsCanWait;
    alignas (32) float diffuserReads[2][2 * maxRunSamples];
    // Their inputs by sample, newest first, each twice (see stagedDiffuserLines): with the voice and
    // chorus lines', every write of the near bank waits to the run's end, and with the voice
    // lines', every write of the voice bank, so the banks step at the run's end, with no guard
    // cells to mirror.
    alignas (32) float diffuserRows[maxRunSamples * 8];
    if (diffusersAcrossRun)
        readDiffusersAcrossRun (numSamples, diffuserReads);

    // The state the samples carry and the settings they use, in locals: the loop's stores through
    // float pointers could otherwise be to them, and each sample would load them again.
    Float4 smoothed = Float4::load (sideSmoothed), dcInputs = Float4::load (dcInput),
           dcOutputs = Float4::load (dcOutput), feedback = Float4::load (outputFeedback);
    const float feedbackShare = sideFeedbackShare;
    const Float4 smoothing = k (sideCoef), wobbleGain = k (wobbleShare), sideGain = k (sideShare),
                 mainDivisor = k (mainNorm), blend = k (diffuserBlend), drive = k (saturationDrive),
                 driveNorm = k (saturationNorm), driveMix = k (saturationMix), feedbackGain = k (sideFeedbackShare),
                 wetLevel = k (wetGain), chorusLevel = k (chorusGain);
    const bool saturates = saturationMix != 0.0f;
    const Double2 dcCoefs = Double2::filled (dcCoef);

    // The samples one by one, the loop compiled twice: once for the usual run, whose voices and
    // diffusers were read ahead, whose writes wait and whose input is all within 1e30, with no
    // tests of that, once for any other.
    const auto runSamples = [&] (auto usualRun) VYR_AVX2_FLATTEN
    {
        constexpr bool allAhead = decltype (usualRun)::value;
        const bool voicesAhead = allAhead || voicesAcrossRun;
        const bool diffusersAhead = allAhead || diffusersAcrossRun;
        for (int s = 0; s < numSamples; ++s)
        {
            const float a = left[s], b = right[s];
            if (!voicesAhead && --controlCountdown < 1)
            {
                controlCountdown = pitchUpdateIntervalSamples;
                updatePitchRatios (m);
            }
            const bool tameInput = allAhead || (std::abs (a) <= 1.0e30f && std::abs (b) <= 1.0e30f);

            // Chorus and wobble reads, paired: (left 0, right 0, left 1, right 1) and the same of 2, 3.
            float* const stagedRow = allAhead            ? stagedRows + (numSamples - 1 - s) * numStagedLines
                                     : staged != nullptr ? staged + (numSamples - 1 - s) * numStagedLines
                                                         : nullptr;
            alignas (32) float reads[8];
            renderChorusWide (a, b, tameInput, reads, stagedRow, diffusersAhead ? s : 0);
            const Float4 readsL = Float4::load (reads), readsR = Float4::load (reads + 4);
            const Float4 chorusPair = interleaveLow (readsL, readsR), wobblePair = interleaveHigh (readsL, readsR);
            const Float4 chorus = k (0.5f) * chorusPair + k (0.5f) * upperHalf (chorusPair);
            const Float4 wobble = (wobblePair + upperHalf (wobblePair)) * k (0.5f);

            const VoiceInputs inputs{ a,
                                      b,
                                      sinesA[s],
                                      sinesB[s],
                                      feedbackShare * firstLane (feedback),
                                      feedbackShare * secondLane (feedback),
                                      tameInput };
            Float4 mainSum = k (0.0f), sideSum = k (0.0f);
            if (voicesAhead)
            {
                const Float8 pan[] = { Float8::load (pans + s * numLanes), Float8::load (pans + s * numLanes + 8) };
                feedVoiceLines (inputs, pan, stagedRow);
                mainSum = loadTwo (voiceSums.main + 2 * s);
                sideSum = loadTwo (voiceSums.side + 2 * s);
            }
            else
            {
                sumVoicesOfSample (inputs, stagedRow, mainSum, sideSum);
            }
            smoothed = smoothed + smoothing * (keepFirstTwo (sideSum) - smoothed);

            const Float4 x = keepFirstTwo (wobble * wobbleGain + sideGain * smoothed + mainSum / mainDivisor);
            const Float4 dcIn = x + dcOutputs - dcInputs;
            const Float4 y = narrowPair (widenPair (dcIn) * dcCoefs);
            dcInputs = x;
            dcOutputs = y;

            Float4 q;
            if (diffusersAhead)
            {
                Float4 toFirst, toSecond;
                const Float4 p = stepDiffuserPair (0, loadTwo (diffuserReads[0] + 2 * s), y, toFirst);
                q = keepFirstTwo (stepDiffuserPair (2, loadTwo (diffuserReads[1] + 2 * s), p, toSecond));
                const Float4 toLines = lowerHalves (toFirst, toSecond);
                float* const row = diffuserRows + (numSamples - 1 - s) * 8;
                toLines.store (row);
                toLines.store (row + 4);
            }
            else
            {
                q = keepFirstTwo (processDiffuserPair (2, processDiffuserPair (0, y)));
            }
            const Float4 z = y + (q - y) * blend;
            Float4 M = z;
            if (saturates)
                M = z + (tanhApprox (drive * z) * driveNorm - z) * driveMix;

            const Float4 feedbackIn = feedbackGain * M + k (0.74f) * feedback;
            if (anyOfFirstTwo (feedbackIn != k (0.0f)))
                feedback = tanhApprox (feedbackIn);
            else
                feedback = k (0.0f);

            if (!diffusersAhead)
            {
                nearLines.advance();
                if (!voicesAhead)
                    voiceLines.advanceWide();
            }

            const Float4 input = pairOf (a, b);
            storeFirstTwo (clampSamples ((wetLevel * M + chorusLevel * chorus) * k (wet) + input), left[s], right[s]);
        }
    };
    if (diffusersAcrossRun && vyrTimeLanes::within1e30 (left, numSamples) &&
        vyrTimeLanes::within1e30 (right, numSamples))
        runSamples (std::true_type{});
    else
        runSamples (std::false_type{});
    smoothed.store (sideSmoothed);
    dcInputs.store (dcInput);
    dcOutputs.store (dcOutput);
    feedback.store (outputFeedback);
    writeRunToLines (numSamples, staged, voicesAcrossRun, diffusersAcrossRun ? diffuserRows : nullptr);
}

// A voice sample's contributions rendered one sample at a time, summed by pair: the main voices'
// and the side voices'.
VYR_AVX2 forcedinline void DetuneEnsemble::sumVoicesOfSample (const VoiceInputs& inputs, float* stagedRow,
                                                               Float4& mainSum, Float4& sideSum) noexcept
{
    alignas (32) float contributions[contributionFloats];
    Float4::filled (0.0f).storeUnaligned (contributions + 2 * numLanes);
    renderVoicesWide (inputs, contributions, stagedRow);
    // Each lane's pair alone (lanes 2 and 3 of the vector 0), eight bytes at a time, kept in
    // memory, where one load takes each.
    VYR_KEEP_IN_MEMORY (contributions);
    for (int lane = 0; lane < numMainVoices; ++lane)
        mainSum = mainSum + loadTwo (contributions + pairOffset (lane));
    for (int lane = firstSideLane; lane < numLanes; ++lane)
        sideSum = sideSum + loadTwo (contributions + pairOffset (lane));
}

// At a run's end: the lines step past the run, and the writes that waited (the voice and chorus
// lines' inputs in `staged`, the diffusers' in `diffuserRows`) land where the steps took them.
VYR_AVX2 void DetuneEnsemble::writeRunToLines (int numSamples, const float* staged, bool voicesAcrossRun,
                                               const float* diffuserRows) noexcept
{
    if (voicesAcrossRun)
        voiceLines.advanceWithWritesPast (numSamples);
    if (diffuserRows != nullptr)
        nearLines.advanceWithWritesPast (numSamples);
    if (staged != nullptr)
    {
        const auto& lanes = voices;
        voiceLines.writePastStepsWide (lanes.leftLine, lanes.ring, numLanes, staged, numStagedLines, numSamples);
        voiceLines.writePastStepsWide (lanes.rightLine, lanes.ring, numLanes, staged + numLanes, numStagedLines,
                                       numSamples);
        nearLines.writePastStepsWide (chorusWobbleVoices.line, 8, staged + 2 * numLanes, numStagedLines, numSamples);
    }
    if (diffuserRows != nullptr)
        nearLines.writePastStepsWide (stagedDiffuserLines, 8, diffuserRows, 8, numSamples);
}
#else
void DetuneEnsemble::processRunWide (float*, float*, int, float, float, const float*, const float*) noexcept {}
void DetuneEnsemble::sumVoicesOfSample (const VoiceInputs&, float*, Float4&, Float4&) noexcept {}
void DetuneEnsemble::writeRunToLines (int, const float*, bool, const float*) noexcept {}
void DetuneEnsemble::sumVoicesAcrossRun (int, float, const float*, const float*, float*, VoiceSums&) noexcept {}
void DetuneEnsemble::readDiffusersAcrossRun (int, float (&)[2][2 * maxRunSamples]) const noexcept {}
void DetuneEnsemble::driftSinesWide (const float*, const float*, float*, float*, int) noexcept {}
#endif
