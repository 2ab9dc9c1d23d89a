#include "dsp/stages/CharacterStage.h"

#include "dsp/simd/Double2.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/EightLanes.h"
#include "dsp/primitives/StageMath.h"
#include "dsp/primitives/MathConstants.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace
{

constexpr int lineMarginSamples = 8; // past the longest read of a line
constexpr double fittedLineSpareSeconds = 0.001;
constexpr double haasDelaySeconds = 0.00045;
// The offset copy's line: longer than its one delay, so that a run's pushes seldom wrap it.
constexpr double haasLineSeconds = 0.005;
constexpr double smoothingSeconds = 0.02;
constexpr double detuneSmoothingSeconds = 0.025;
constexpr int controlIntervalSamples = 32;
constexpr double drift3Hz = 0.037;
constexpr double maxDelaySlewMsPerSecond = 200.0;

// The terms of a voice's delay: the main sine swings it by up to fullSweepMs at depth 1; the
// second sine's share of the detune is at most secondSineShare; the rest delay is at least
// delayFloorMs plus the swings; each voice's delay moves by fullDetuneShiftMs at detune 1, the
// right one's lies rightVoiceOffsetMs later at no spread; no base delay exceeds longestBaseDelayMs.
// The slewed delay starts from slewStartMs.
constexpr float fullSweepMs = 10.0f;
constexpr float secondSineShare = 7.0f;
constexpr float delayFloorMs = 1.5f;
constexpr float fullDetuneShiftMs = 1.3f;
constexpr float rightVoiceOffsetMs = 0.9f;
constexpr float longestBaseDelayMs = 99.0f;
constexpr float slewStartMs = 30.0f;

constexpr double shelfCutoffHz = 14000.0;
constexpr float shelfQ = 0.707f;

// Settings are bounded so that ramps between extreme values cannot overflow a float.
constexpr float settingLimit = 1.0e6f;

// Rate and depth factors of the four voicings (any other voicing uses the fallback row).
struct VoicingRow
{
    float rateFactor;
    float depthFactor;
};
constexpr VoicingRow voicingRows[4] = {
    { 1.0f, 0.78f },  // 0
    { 1.0f, 1.0f },   // 1
    { 0.92f, 0.92f }, // 2
    { 0.82f, 0.92f }, // 3
};
constexpr VoicingRow otherVoicing{ 1.0f, 0.92f };

float shelfCutoffFor (double sampleRate) noexcept
{
    return static_cast<float> (std::min (0.45 * sampleRate, shelfCutoffHz));
}

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
double wrapPhase (double phase) noexcept
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}

bool setIfFinite (float& setting, float value) noexcept
{
    if (!std::isfinite (value))
        return false;
    setting = juce::jlimit (-settingLimit, settingLimit, value);
    return true;
}
} // namespace

//==============================================================================
void CharacterVoice::prepare (double rate, double lineSeconds)
{
    sampleRate = rate;
    step3 = drift3Hz / sampleRate;
    maxStepMs = static_cast<float> (maxDelaySlewMsPerSecond / sampleRate);
    stepRate1Hz = stepRate2Hz = -1.0f;
    line.setMaximumDelayInSamples (static_cast<int> (std::ceil (lineSeconds * sampleRate)) + lineMarginSamples);
    reset();
}

void CharacterVoice::reset()
{
    line.reset();
    phase1 = phase2 = phase3 = 0.0;
    lastOutput = 0.0f;
    smoothedDelayMs = slewStartMs;
    jumpTo (glideTarget);
}

void CharacterVoice::glideTo (Placement target, int samples) noexcept
{
    if (samples <= 1)
    {
        jumpTo (target);
        return;
    }
    // Already there, or on the way.
    if (target.depth == glideTarget.depth && target.baseDelayMs == glideTarget.baseDelayMs &&
        target.detuneSquared == glideTarget.detuneSquared)
        return;
    const auto perSample = [samples] (float from, float to) { return (to - from) / static_cast<float> (samples); };
    glideTarget = target;
    glideStep = { perSample (voiceDepth, target.depth), perSample (baseDelayMs, target.baseDelayMs),
                  perSample (detuneSquared, target.detuneSquared) };
    glideSamplesLeft = samples;
}

void CharacterVoice::jumpTo (Placement target) noexcept
{
    voiceDepth = target.depth;
    baseDelayMs = target.baseDelayMs;
    detuneSquared = target.detuneSquared;
    glideTarget = target;
    glideStep = { 0.0f, 0.0f, 0.0f };
    glideSamplesLeft = 0;
}

namespace
{
// The phase steps of the voice's two oscillators, worked out again only when a rate moved.
forcedinline void updateVoiceSteps (CharacterVoice& v) noexcept
{
    const double fs = v.sampleRate;
    if (v.rate1Hz != v.stepRate1Hz)
    {
        v.stepRate1Hz = v.rate1Hz;
        v.step1 = v.rate1Hz / fs;
    }
    if (v.rate2Hz != v.stepRate2Hz)
    {
        v.stepRate2Hz = v.rate2Hz;
        v.step2 = v.rate2Hz / fs;
        v.detuneRateScale = std::min (1.0f / std::max (v.rate2Hz, 1.0f), 1.0f) * secondSineShare;
    }
}

// One sample of a voice, inlined into the stage's per-sample step.
forcedinline float runVoice (CharacterVoice& v, float input) noexcept
{
    if (v.isGliding())
        v.stepGlide();
    updateVoiceSteps (v);
    const double fs = v.sampleRate;
    v.phase1 = wrapPhase (v.phase1 + v.step1);
    v.phase2 = wrapPhase (v.phase2 + v.step2);
    v.phase3 = wrapPhase (v.phase3 + v.step3);

    // The second sine and the drift move the delay only when there is detune, the main sine only
    // when there is depth; without them their terms are exactly 0 and are not evaluated.
    const float q = v.detuneRateScale * v.detuneSquared;
    float detuneMs = 0.0f, sweepMs = 0.0f;
    if (v.detuneSquared != 0.0f)
    {
        const float a = sinCycles (static_cast<float> (v.phase3));
        const float b = sinCycles (static_cast<float> (v.phase2));
        detuneMs = (a * v.detuneSquared + b * q) * v.lfoSign;
    }
    if (v.voiceDepth != 0.0f)
        sweepMs = sinCycles (static_cast<float> (v.phase1)) * fullSweepMs * v.voiceDepth;
    const float floorMs = fullSweepMs * v.voiceDepth + delayFloorMs + q + v.detuneSquared;
    const float target = detuneMs + sweepMs + std::max (floorMs, v.baseDelayMs);

    // A non-finite target (only reachable through absurd settings) holds the delay where it is.
    if (std::isfinite (target))
        v.smoothedDelayMs += juce::jlimit (-v.maxStepMs, v.maxStepMs, target - v.smoothedDelayMs);

    v.line.pushSample (input - v.voiceFeedback * v.lastOutput);
    const float output = v.line.popSample (static_cast<float> (fs * v.smoothedDelayMs * 0.001));
    v.lastOutput = output;
    return output;
}
} // namespace

namespace
{
constexpr int maxRunSamples = controlIntervalSamples;

// clampSample of four samples, each with its own fallback.
template <typename Vec> VYR_ALWAYS_INLINE inline Vec limitLanes (Vec x, Vec fallback) noexcept
{
    return select (isFinite (x), max (min (x, Vec::filled (8.0f)), Vec::filled (-8.0f)), fallback);
}

// Both tone shelves over n samples of voice output, each limited and run as BiquadState::process
// runs it; the two channels, which share the coefficients, side by side in two lanes. in holds
// whole groups of four.
void runShelfPair (const BiquadCoeffs<float>& c, BiquadState<float>& left, BiquadState<float>& right, const float* inL,
                   const float* inR, float* outL, float* outR, int n) noexcept
{
    const Float4 zero = Float4::filled (0.0f);
#if VYR_FLOAT4_SSE2
    const Float4 b0 = Float4::filled (c.b0), b1 = Float4::filled (c.b1), b2 = Float4::filled (c.b2);
    const Float4 a1 = Float4::filled (c.a1), a2 = Float4::filled (c.a2);
    Float4 s1 = Float4::of (left.s1, right.s1, 0.0f, 0.0f), s2 = Float4::of (left.s2, right.s2, 0.0f, 0.0f);
    // One sample of both shelves from x = (left, right, -, -).
    const auto step = [&] (Float4 x)
    {
        const Float4 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 l = limitLanes (Float4::load (inL + i), zero);
        const Float4 r = limitLanes (Float4::load (inR + i), zero);
        const Float4 x01 = interleaveLow (l, r), x23 = interleaveHigh (l, r);
        const Float4 y0 = step (x01);
        const Float4 y1 = step (upperHalf (x01));
        const Float4 y2 = step (x23);
        const Float4 y3 = step (upperHalf (x23));
        const Float4 y01 = lowerHalves (y0, y1), y23 = lowerHalves (y2, y3);
        evenLanes (y01, y23).store (outL + i);
        oddLanes (y01, y23).store (outR + i);
    }
    if (i < n)
    {
        Float4 l = limitLanes (Float4::load (inL + i), zero);
        Float4 r = limitLanes (Float4::load (inR + i), zero);
        for (; i < n; ++i)
        {
            storePair (step (interleaveLow (l, r)), outL + i, outR + i);
            // The next sample moved down to the first lane.
            l = rotatedDown (l);
            r = rotatedDown (r);
        }
    }
    storeFirstTwo (s1, left.s1, right.s1);
    storeFirstTwo (s2, left.s2, right.s2);
#else
    alignas (16) float l[maxRunSamples], r[maxRunSamples];
    for (int g = 0; g < (n + 3) / 4; ++g)
    {
        limitLanes (Float4::load (inL + 4 * g), zero).store (l + 4 * g);
        limitLanes (Float4::load (inR + 4 * g), zero).store (r + 4 * g);
    }
    for (int i = 0; i < n; ++i)
    {
        outL[i] = left.process (c, l[i]);
        outR[i] = right.process (c, r[i]);
    }
#endif
}

bool allFinite (const float* x, int groups) noexcept
{
    const Float4 zero = Float4::filled (0.0f), one = Float4::filled (1.0f);
    Float4 bad = zero;
    for (int g = 0; g < groups; ++g)
        bad = max (bad, select (isFinite (Float4::load (x + 4 * g)), zero, one));
    return !anyLane (bad > zero);
}

// The phases of both voices over n samples, each stepped as runVoice steps it, kept as floats in
// pairs (left, right) per sample: the main sine's always, the other two when `allThree`.
void advancePhasePair (CharacterVoice& l, CharacterVoice& r, float* phases1, float* phases2, float* phases3, int n,
                       bool allThree) noexcept
{
#if VYR_FLOAT4_SSE2
    // wrapPhase in two double lanes: a phase less than 1 loses 0, which leaves it as it is.
    const Double2 one = Double2::filled (1.0);
    const auto wrap = [one] (Double2 p) { return p - keepWhere (p >= one, one); };
    Double2 p1 = Double2::of (l.phase1, r.phase1), p2 = Double2::of (l.phase2, r.phase2);
    Double2 p3 = Double2::of (l.phase3, r.phase3);
    const Double2 s1 = Double2::of (l.step1, r.step1), s2 = Double2::of (l.step2, r.step2);
    const Double2 s3 = Double2::of (l.step3, r.step3);
    for (int i = 0; i < n; ++i)
    {
        p1 = wrap (p1 + s1);
        p2 = wrap (p2 + s2);
        p3 = wrap (p3 + s3);
        storeTwo (narrowPair (p1), phases1 + 2 * i);
        if (allThree)
        {
            storeTwo (narrowPair (p2), phases2 + 2 * i);
            storeTwo (narrowPair (p3), phases3 + 2 * i);
        }
    }
    p1.store (l.phase1, r.phase1);
    p2.store (l.phase2, r.phase2);
    p3.store (l.phase3, r.phase3);
#else
    CharacterVoice* voices[2] = { &l, &r };
    for (int lane = 0; lane < 2; ++lane)
    {
        auto& v = *voices[lane];
        for (int i = 0; i < n; ++i)
        {
            v.phase1 = wrapPhase (v.phase1 + v.step1);
            v.phase2 = wrapPhase (v.phase2 + v.step2);
            v.phase3 = wrapPhase (v.phase3 + v.step3);
            phases1[2 * i + lane] = static_cast<float> (v.phase1);
            if (allThree)
            {
                phases2[2 * i + lane] = static_cast<float> (v.phase2);
                phases3[2 * i + lane] = static_cast<float> (v.phase3);
            }
        }
    }
#endif
}

#if VYR_FLOAT4_SSE2
// One slew step of both voices (lanes 0 and 1) towards the target pair at `targetPair`: the step
// limited to +-maxStep as juce::jlimit does, in the form of two single instructions; a target that
// is not finite holds its voice's delay.
template <bool holdsNonFinite>
inline Float4 slewStep (Float4 smoothed, const float* targetPair, Float4 minStep, Float4 maxStep) noexcept
{
    const Float4 target = loadTwo (targetPair);
    const Float4 step = min (max (target - smoothed, minStep), maxStep);
    if constexpr (holdsNonFinite)
        return select (isFinite (target), smoothed + step, smoothed);
    else
        return smoothed + step;
}
#endif

// The slewed delays of both voices over n samples from their targets, kept in pairs (left, right)
// per sample, each stepped as runVoice steps it; the delays in samples go to delaysL and delaysR.
// A target that is not finite holds its voice's delay.
template <bool holdsNonFinite>
void slewDelayPair (CharacterVoice& l, CharacterVoice& r, const float* targets, float* delaysL, float* delaysR,
                    int n) noexcept
{
#if VYR_FLOAT4_SSE2
    Float4 smoothed = Float4::of (l.smoothedDelayMs, r.smoothedDelayMs, 0.0f, 0.0f);
    const Float4 maxStep = Float4::of (l.maxStepMs, r.maxStepMs, 0.0f, 0.0f);
    const Float4 minStep = Float4::filled (0.0f) - maxStep;
    const Double2 rates = Double2::of (l.sampleRate, r.sampleRate), perMs = Double2::filled (0.001);
    for (int i = 0; i < n; ++i)
    {
        smoothed = slewStep<holdsNonFinite> (smoothed, targets + 2 * i, minStep, maxStep);
        storePair (narrowPair (rates * widenPair (smoothed) * perMs), delaysL + i, delaysR + i);
    }
    storePair (smoothed, &l.smoothedDelayMs, &r.smoothedDelayMs);
#else
    CharacterVoice* voices[2] = { &l, &r };
    float* delays[2] = { delaysL, delaysR };
    for (int lane = 0; lane < 2; ++lane)
    {
        auto& v = *voices[lane];
        float smoothed = v.smoothedDelayMs;
        for (int i = 0; i < n; ++i)
        {
            const float target = targets[2 * i + lane];
            if (!holdsNonFinite || std::isfinite (target))
                smoothed += std::min (std::max (target - smoothed, -v.maxStepMs), v.maxStepMs);
            delays[lane][i] = static_cast<float> (v.sampleRate * smoothed * 0.001);
        }
        v.smoothedDelayMs = smoothed;
    }
#endif
}

#if VYR_HAS_FLOAT8
// slewDelayPair's slew alone: the slewed delays in ms go to `pairs` (left, right per sample), for
// delaysInSamplesWide to turn into samples.
template <bool holdsNonFinite>
void slewDelayPairMs (CharacterVoice& l, CharacterVoice& r, const float* targets, float* pairs, int n) noexcept
{
    Float4 smoothed = Float4::of (l.smoothedDelayMs, r.smoothedDelayMs, 0.0f, 0.0f);
    const Float4 maxStep = Float4::of (l.maxStepMs, r.maxStepMs, 0.0f, 0.0f);
    const Float4 minStep = Float4::filled (0.0f) - maxStep;
    for (int i = 0; i < n; ++i)
    {
        smoothed = slewStep<holdsNonFinite> (smoothed, targets + 2 * i, minStep, maxStep);
        storeTwo (smoothed, pairs + 2 * i);
    }
    storePair (smoothed, &l.smoothedDelayMs, &r.smoothedDelayMs);
}

// The delays in samples of slewed pairs in ms, as slewDelayPair works them out (rate x ms x 0.001
// in double lanes), four samples at a time: delaysL and delaysR take whole groups of four, pairs
// holds them.
VYR_AVX2 void delaysInSamplesWide (const CharacterVoice& l, const CharacterVoice& r, const float* pairs, float* delaysL,
                                   float* delaysR, int n) noexcept
{
    const Double4 rates = Double4::of (l.sampleRate, r.sampleRate, l.sampleRate, r.sampleRate);
    const Double4 perMs = Double4::filled (0.001);
    for (int i = 0; i < n; i += 4)
    {
        const Float4 a = narrowFour (rates * widenFour (Float4::load (pairs + 2 * i)) * perMs);
        const Float4 b = narrowFour (rates * widenFour (Float4::load (pairs + 2 * i + 4)) * perMs);
        evenLanes (a, b).storeUnaligned (delaysL + i);
        oddLanes (a, b).storeUnaligned (delaysR + i);
    }
}
#endif

// The pushes of n samples of a voice's line after its reads (in out) were made ahead of them.
// out[-1] must be writable; in and out hold whole groups of four, zero past n.
void pushVoiceLine (CharacterVoice& v, const float* in, float* out, int n) noexcept
{
    // Each push takes the output before it: the previous run's last one, then out[i - 1].
    out[-1] = v.lastOutput;
    alignas (16) float pushes[maxRunSamples];
    const Float4 feedbackLanes = Float4::filled (v.voiceFeedback);
    for (int g = 0; g < (n + 3) / 4; ++g)
        (Float4::load (in + 4 * g) - feedbackLanes * Float4::loadUnaligned (out + 4 * g - 1)).store (pushes + 4 * g);
    v.line.pushBlock (pushes, n);
    v.lastOutput = out[n - 1];
}

#if VYR_HAS_FLOAT8
// pushVoiceLine eight samples at a time; in and out hold whole groups of eight, zero past n.
VYR_AVX2 void pushVoiceLineWide (CharacterVoice& v, const float* in, float* out, int n) noexcept
{
    out[-1] = v.lastOutput;
    alignas (32) float pushes[maxRunSamples];
    const Float8 feedbackLanes = Float8::filled (v.voiceFeedback);
    for (int i = 0; i < n; i += 8)
        (Float8::load (in + i) - feedbackLanes * Float8::load (out + i - 1)).store (pushes + i);
    v.line.pushBlock (pushes, n);
    v.lastOutput = out[n - 1];
}
#endif

// n samples of a voice's line from its delays, as runVoice pushes and reads them: the reads ahead
// of the pushes where every delay is longer than the run, else a push and a read per sample.
// out[-1] must be writable; in and out hold whole groups of four, zero past n.
void runVoiceLine (CharacterVoice& v, const float* in, const float* delaySamples, float* out, int n) noexcept
{
    if (v.line.popBlockAheadOfPushes (delaySamples, out, n))
    {
        pushVoiceLine (v, in, out, n);
    }
    else
    {
        const float feedback = v.voiceFeedback;
        float previous = v.lastOutput;
        for (int i = 0; i < n; ++i)
        {
            v.line.pushSample (in[i] - feedback * previous);
            previous = v.line.popSample (delaySamples[i]);
            out[i] = previous;
        }
        v.lastOutput = previous;
    }
}

#if VYR_HAS_FLOAT8
// What popBlockAheadOfPushes (delays, out, n) of both lines writes, with four reads of each line
// side by side in eight lanes (left low, right high), the same arithmetic per lane. Only for runs of
// whole groups of four whose delays all lie from n + 1 samples to the ring length less 4; otherwise
// nothing is read and the result is false.
VYR_AVX2 bool popPairAheadOfPushesWide (LagrangeDelayLine& left, LagrangeDelayLine& right, const float* delaysL,
                                        const float* delaysR, float* outL, float* outR, int n) noexcept
{
    if (n <= 0 || n % 4 != 0)
        return false;
    const int sizeL = left.ringSize(), sizeR = right.ringSize();
    const float aheadL = static_cast<float> (sizeL - 4),
                aheadR = static_cast<float> (sizeR - 4); // the longest delays ahead
    const float lastL = static_cast<float> (sizeL - 1), lastR = static_cast<float> (sizeR - 1); // the longest delays
    // Four delays of each line, left in the low half.
    const auto delaysAt = [delaysL, delaysR] (int i) VYR_ALWAYS_INLINE_LAMBDA
    { return joinHalves (Float4::loadUnaligned (delaysL + i), Float4::loadUnaligned (delaysR + i)); };
    {
        const Float8 shortest = Float8::filled (static_cast<float> (n + 1));
        const Float8 longestAhead = halvesOf (aheadL, aheadR);
        const Float8 first = delaysAt (0);
        Mask8 inRange = (first >= shortest) & (first <= longestAhead);
        for (int i = 4; i < n; i += 4)
        {
            const Float8 d = delaysAt (i);
            inRange = inRange & ((d >= shortest) & (d <= longestAhead));
        }
        if (!allLanes (inRange))
            return false;
    }

    const float* cellsL = left.ringCells();
    const float* cellsR = right.ringCells();
    int positionL = left.readPosition(), positionR = right.readPosition();
    const Float8 longest = halvesOf (lastL, lastR), one = Float8::filled (1.0f);
    const Int8 sizes = Int8::halves (sizeL, sizeR);
    const Int8 zero = Int8::filled (0), laneSteps = Int8::of (1, 2, 3, 4, 1, 2, 3, 4);
    for (int i = 0; i < n; i += 4)
    {
        const Float8 limited = min (delaysAt (i), longest);
        const Int8 whole = truncatedToInt (limited);
        const Float8 frac = limited - toFloat (whole) + one;
        // position - lane + whole - 1, brought into each ring.
        Int8 index = Int8::halves (positionL, positionR) - laneSteps + whole;
        index = wrapRingIndices (index + ((zero > index) & sizes), sizes);
        alignas (32) std::int32_t at[8];
        index.storeAligned (at);
        // The four neighbours of each read, one vector per neighbour.
        Float8 taps[4];
        loadFourSamplesOfEight ([&] (int lane) VYR_ALWAYS_INLINE_LAMBDA { return (lane < 4 ? cellsL : cellsR) + at[lane]; },
                                taps);

        const Float8 reads = lagrangeOfTaps (taps, frac);
        firstHalf (reads).storeUnaligned (outL + i);
        secondHalf (reads).storeUnaligned (outR + i);

        positionL -= 4;
        if (positionL < 0)
            positionL += sizeL;
        positionR -= 4;
        if (positionR < 0)
            positionR += sizeR;
    }
    left.skipReads (n);
    right.skipReads (n);
    left.setDelay (delaysL[n - 1]);
    right.setDelay (delaysR[n - 1]);
    return true;
}
#endif

// The lanes of the passes: eight inside the wide forms' AVX2 bodies, else four.
#if VYR_HAS_FLOAT8
template <bool wide> using PassLanes = std::conditional_t<wide, Float8, Float4>;
#else
template <bool> using PassLanes = Float4;
#endif

// The delay targets of the sample pairs in the first `floats` (a multiple of Vec::size) entries of
// the phases, as runVoice works them out; a voice without detune or depth has a term of exactly 0
// there.
template <typename Vec>
VYR_ALWAYS_INLINE inline void writePairTargets (const CharacterTargetLanes& k, const float* phases1,
                                                const float* phases2, const float* phases3, float* targets,
                                                int floats) noexcept
{
    const Vec zero = Vec::filled (0.0f), fullSweep = Vec::filled (fullSweepMs);
    const Vec restMs = Vec::load (k.restMs), hv = Vec::load (k.detuneSquared), qv = Vec::load (k.detuneRate);
    const Vec sign = Vec::load (k.sign), depth = Vec::load (k.depth);
    const auto detunedLanes = Vec::load (k.detuned) > zero;
    const auto sweptLanes = Vec::load (k.swept) > zero;
    for (int i = 0; i < floats; i += Vec::size)
    {
        Vec detuneMs = zero, sweepMs = zero;
        if (k.anyDetuned)
        {
            const Vec a = sinCyclesInOrder (Vec::load (phases3 + i));
            const Vec b = sinCyclesInOrder (Vec::load (phases2 + i));
            detuneMs = select (detunedLanes, (a * hv + b * qv) * sign, zero);
        }
        if (k.anySwept)
            sweepMs = select (sweptLanes, sinCyclesInOrder (Vec::load (phases1 + i)) * fullSweep * depth, zero);
        (detuneMs + sweepMs + restMs).store (targets + i);
    }
}

#if VYR_HAS_FLOAT8
// advancePhasePair with the main and second phases of both voices in four double lanes.
VYR_AVX2 void advancePhasePairWide (CharacterVoice& l, CharacterVoice& r, float* phases1, float* phases2,
                                    float* phases3, int n, bool allThree) noexcept
{
    const Double4 one = Double4::filled (1.0);
    const Double2 oneHalf = Double2::filled (1.0);
    Double4 p12 = Double4::of (l.phase1, r.phase1, l.phase2, r.phase2);
    Double2 p3 = Double2::of (l.phase3, r.phase3);
    const Double4 s12 = Double4::of (l.step1, r.step1, l.step2, r.step2);
    const Double2 s3 = Double2::of (l.step3, r.step3);
    for (int i = 0; i < n; ++i)
    {
        p12 = p12 + s12;
        p12 = p12 - keepWhere (p12 >= one, one);
        p3 = p3 + s3;
        p3 = p3 - keepWhere (p3 >= oneHalf, oneHalf);
        const Float4 main = narrowFour (p12);
        storeTwo (main, phases1 + 2 * i);
        if (allThree)
        {
            storeUpperTwo (main, phases2 + 2 * i);
            storeTwo (narrowPair (p3), phases3 + 2 * i);
        }
    }
    p12.store (l.phase1, r.phase1, l.phase2, r.phase2);
    p3.store (l.phase3, r.phase3);
}

#endif

// The phase steps of both voices and their target constants, as runVoice works them out.
void makeCharacterTargetLanes (CharacterVoice& l, CharacterVoice& r, CharacterTargetLanes& k) noexcept
{
    updateVoiceSteps (l);
    updateVoiceSteps (r);

    const bool detunedL = l.detuneSquared != 0.0f, detunedR = r.detuneSquared != 0.0f;
    const bool sweptL = l.voiceDepth != 0.0f, sweptR = r.voiceDepth != 0.0f;

    k.anyDetuned = detunedL || detunedR;
    k.anySwept = sweptL || sweptR;
    const auto restFor = [] (const CharacterVoice& v)
    {
        const float q = v.detuneRateScale * v.detuneSquared;
        return std::max (fullSweepMs * v.voiceDepth + delayFloorMs + q + v.detuneSquared, v.baseDelayMs);
    };
    for (int lane = 0; lane < 8; lane += 2)
    {
        k.restMs[lane] = restFor (l);
        k.restMs[lane + 1] = restFor (r);
        k.detuneSquared[lane] = l.detuneSquared;
        k.detuneSquared[lane + 1] = r.detuneSquared;
        k.detuneRate[lane] = l.detuneRateScale * l.detuneSquared;
        k.detuneRate[lane + 1] = r.detuneRateScale * r.detuneSquared;
        k.sign[lane] = l.lfoSign;
        k.sign[lane + 1] = r.lfoSign;
        k.depth[lane] = l.voiceDepth;
        k.depth[lane + 1] = r.voiceDepth;
        k.detuned[lane] = detunedL ? 1.0f : 0.0f;
        k.detuned[lane + 1] = detunedR ? 1.0f : 0.0f;
        k.swept[lane] = sweptL ? 1.0f : 0.0f;
        k.swept[lane + 1] = sweptR ? 1.0f : 0.0f;
    }
}

// n samples (1 up to maxRunSamples) of both voices, each computed as runVoice computes it, in
// passes over the run: the phases in pairs of double lanes, the sines and delay targets of two
// samples at a time (left, right, left, right; four at a time where `wide` allows AVX2), the
// slewed delays in pairs, then each voice's line. k holds makeCharacterTargetLanes' work for the voices
// as they are. in and out as runVoiceLine asks.
template <bool wide>
VYR_ALWAYS_INLINE inline void runVoicePairBlockIn (CharacterVoice& l, CharacterVoice& r, const CharacterTargetLanes& k,
                                                   const float* inL, const float* inR, float* outL, float* outR,
                                                   int n) noexcept
{
    alignas (32) float phases1[2 * maxRunSamples], phases2[2 * maxRunSamples], phases3[2 * maxRunSamples];
    alignas (32) float targets[2 * maxRunSamples];
    const int groups = (2 * n + 3) / 4;
#if VYR_HAS_FLOAT8
    if constexpr (wide)
    {
        advancePhasePairWide (l, r, phases1, phases2, phases3, n, k.anyDetuned);
        const int floats = (2 * n + 7) / 8 * 8;
        for (int i = 2 * n; i < floats; ++i)
            phases1[i] = phases2[i] = phases3[i] = 0.0f;
        writePairTargets<Float8> (k, phases1, phases2, phases3, targets, floats);
    }
    else
#endif
    {
        advancePhasePair (l, r, phases1, phases2, phases3, n, k.anyDetuned);
        for (int i = 2 * n; i < groups * 4; ++i)
            phases1[i] = phases2[i] = phases3[i] = 0.0f;
        writePairTargets<Float4> (k, phases1, phases2, phases3, targets, groups * 4);
    }

    float delaysL[maxRunSamples], delaysR[maxRunSamples];
#if VYR_HAS_FLOAT8
    if constexpr (wide)
    {
        alignas (32) float pairs[2 * maxRunSamples];
        if (allFinite (targets, groups))
            slewDelayPairMs<false> (l, r, targets, pairs, n);
        else
            slewDelayPairMs<true> (l, r, targets, pairs, n);
        for (int i = 2 * n; i < (n + 3) / 4 * 8; ++i)
            pairs[i] = 0.0f;
        delaysInSamplesWide (l, r, pairs, delaysL, delaysR, n);
    }
    else
#endif
    {
        if (allFinite (targets, groups))
            slewDelayPair<false> (l, r, targets, delaysL, delaysR, n);
        else
            slewDelayPair<true> (l, r, targets, delaysL, delaysR, n);
    }

#if VYR_HAS_FLOAT8
    if constexpr (wide)
    {
        if (popPairAheadOfPushesWide (l.line, r.line, delaysL, delaysR, outL, outR, n))
        {
            pushVoiceLineWide (l, inL, outL, n);
            pushVoiceLineWide (r, inR, outR, n);
            return;
        }
    }
#endif
    runVoiceLine (l, inL, delaysL, outL, n);
    runVoiceLine (r, inR, delaysR, outR, n);
}

// The stage's passes after the voices' inputs and outputs: Vec is Float4, or Float8 inside the
// wide forms. Every array holds `padded` samples (a multiple of Vec::size), zero past the run.
struct FoldPass
{
    const float *dryL, *dryR;
    float *voiceInL, *voiceInR, *haasTargets;
    int n, padded;
    bool monoFold, foldAll;
    float monoTarget, stereoTarget;
};

// Mono folding, the limit of the voices' inputs and the offset share each sample asks for, as
// processCore works them out; returns how many of the n samples fold to mono.
template <typename Vec> VYR_ALWAYS_INLINE inline float runFoldPass (const FoldPass& p) noexcept
{
    alignas (32) static constexpr float laneSteps[8] = { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    const Vec zero = Vec::filled (0.0f), one = Vec::filled (1.0f), two = Vec::filled (2.0f);
    const Vec tiny = Vec::filled (1.0e-9f), tolerance = Vec::filled (1.0e-4f);
    const Vec monoTarget = Vec::filled (p.monoTarget), stereoTarget = Vec::filled (p.stereoTarget);
    const Vec laneIndex = Vec::load (laneSteps), sampleCount = Vec::filled (static_cast<float> (p.n));
    Vec monoCounts = zero; // per lane, of the samples before n
    for (int i = 0; i < p.padded; i += Vec::size)
    {
        const Vec l = Vec::load (p.dryL + i), r = Vec::load (p.dryR + i);
        auto mono = zero > zero;
        if (p.foldAll)
            mono = zero <= zero;
        else if (p.monoFold)
            mono = abs (l - r) <= (abs (l) + abs (r) + tiny) * tolerance;
        const Vec half = (l + r) / two;
        limitLanes (select (mono, half, l), zero).store (p.voiceInL + i);
        limitLanes (select (mono, half, r), zero).store (p.voiceInR + i);
        select (mono, monoTarget, stereoTarget).store (p.haasTargets + i);
        monoCounts = monoCounts + select (laneIndex + Vec::filled (static_cast<float> (i)) < sampleCount,
                                          select (mono, one, zero), zero);
    }
    alignas (32) float counts[Vec::size];
    monoCounts.store (counts);
    float total = 0.0f;
    for (float c : counts)
        total += c;
    return total;
}

struct MixPass
{
    const float *shelfL, *shelfR, *offsetCopy, *haasShares, *dryL, *dryR;
    float *wetL, *wetR;
    int padded;
    bool shareHeld, blend;
    float heldShare, width, wetScale, dryScale;
};

// The offset mix, the width and the wet limit, as processCore works them out, then (with `blend`)
// the blend with the dry input as applyBlend works it out.
template <typename Vec> VYR_ALWAYS_INLINE inline void runMixPass (const MixPass& p) noexcept
{
    const Vec zero = Vec::filled (0.0f), one = Vec::filled (1.0f), two = Vec::filled (2.0f);
    const Vec width = Vec::filled (p.width), heldShare = Vec::filled (p.heldShare);
    const Vec wetScale = Vec::filled (p.wetScale), dryScale = Vec::filled (p.dryScale);
    for (int i = 0; i < p.padded; i += Vec::size)
    {
        const Vec yL = Vec::load (p.shelfL + i), yR = Vec::load (p.shelfR + i);
        const Vec z = limitLanes (Vec::load (p.offsetCopy + i), yR);
        const Vec k = p.shareHeld ? heldShare : Vec::load (p.haasShares + i);
        const Vec r2 = (one - k) * yR + k * z;
        const Vec mid = (yL + r2) / two;
        const Vec side = (yL - r2) / two * width;
        Vec wetL = limitLanes (mid + side, zero);
        Vec wetR = limitLanes (mid - side, zero);
        if (p.blend)
        {
            wetL = limitLanes (wetScale * wetL + dryScale * Vec::load (p.dryL + i), zero);
            wetR = limitLanes (wetScale * wetR + dryScale * Vec::load (p.dryR + i), zero);
        }
        wetL.store (p.wetL + i);
        wetR.store (p.wetR + i);
    }
}

// The blend alone, over wet signals already in p.wetL and p.wetR.
template <typename Vec> VYR_ALWAYS_INLINE inline void runBlendPass (const MixPass& p) noexcept
{
    const Vec zero = Vec::filled (0.0f);
    const Vec wetScale = Vec::filled (p.wetScale), dryScale = Vec::filled (p.dryScale);
    for (int i = 0; i < p.padded; i += Vec::size)
    {
        limitLanes (wetScale * Vec::load (p.wetL + i) + dryScale * Vec::load (p.dryL + i), zero).store (p.wetL + i);
        limitLanes (wetScale * Vec::load (p.wetR + i) + dryScale * Vec::load (p.dryR + i), zero).store (p.wetR + i);
    }
}

} // namespace

//==============================================================================
bool CharacterStage::VoiceSetup::operator== (const VoiceSetup& other) const noexcept
{
    return rate == other.rate && depth == other.depth && delayMs == other.delayMs && feedback == other.feedback &&
           detune == other.detune && depthScale == other.depthScale && spread == other.spread &&
           voicing == other.voicing && linearBlend == other.linearBlend;
}

CharacterStage::CharacterStage()
{
    voiceR.lfoSign = -1.0f;

    rateHzSmoothed.setCurrentAndTargetValue (settings.rateHz);
    depthSmoothed.setCurrentAndTargetValue (settings.depth);
    blendSmoothed.setCurrentAndTargetValue (settings.blend);
    widthSmoothed.setCurrentAndTargetValue (settings.width);
    toneSmoothed.setCurrentAndTargetValue (settings.tone);
    delayMsSmoothed.setCurrentAndTargetValue (settings.delayMs);
    feedbackSmoothed.setCurrentAndTargetValue (settings.feedback);
    haasAmountSmoothed.setCurrentAndTargetValue (0.2f);
    detuneSmoothed.setCurrentAndTargetValue (settings.detune);
}

double CharacterStage::fittedVoiceLineSeconds (float longestDelayMs) noexcept
{
    // At detune 1 the drift and the second sine swing the delay by up to 1 + secondSineShare ms
    // and raise the floor of the rest delay by as much. The slewed delay moves towards its target
    // and never past it, so it stays between its start and the targets.
    const float h = 1.0f;
    const float q = secondSineShare * h;
    const float longestRestMs =
        std::max (fullSweepMs + delayFloorMs + q + h,
                  std::min (longestDelayMs + rightVoiceOffsetMs + fullDetuneShiftMs * h, longestBaseDelayMs));
    const float longestMs = std::max (h + q + fullSweepMs + longestRestMs, slewStartMs);
    return 0.001 * static_cast<double> (longestMs) + fittedLineSpareSeconds;
}

void CharacterStage::prepare (double newSampleRate, double voiceLineSeconds, VectorWidth width)
{
    sampleRate = std::max (newSampleRate, 1000.0);
    vectorWidth = width;
    voiceL.prepare (sampleRate, voiceLineSeconds);
    voiceR.prepare (sampleRate, voiceLineSeconds);

    for (auto& shelf : toneShelves)
        shelf.reset();

    updateToneShelf();
    // The offset copy reads at one delay only; its line is longer than that (haasLineSeconds).
    haasDelaySamples = std::max (1, static_cast<int> (std::llround (haasDelaySeconds * sampleRate)));
    haasLine.setMaximumDelayInSamples (static_cast<int> (std::ceil (haasLineSeconds * sampleRate)) + lineMarginSamples);
    haasLine.setDelay (static_cast<float> (haasDelaySamples));

    const auto steps = static_cast<int> (std::floor (smoothingSeconds * sampleRate));
    for (auto* smoother : { &rateHzSmoothed, &depthSmoothed, &blendSmoothed, &widthSmoothed, &toneSmoothed,
                            &delayMsSmoothed, &feedbackSmoothed, &haasAmountSmoothed })
        smoother->reset (steps);
    detuneSmoothed.reset (static_cast<int> (std::floor (detuneSmoothingSeconds * sampleRate)));

    setupCacheValid = false;
    rateCacheL = rateCacheR = depthCacheL = depthCacheR = delayCacheL = delayCacheR = -1.0f;
    feedbackCacheL = feedbackCacheR = 999.0f;
    toneShelfCacheDb = 999.0f;
    controlCountdown = 0;
    voicesConfigured = false;
    targetLanesCurrent = false;
    prepared = true;
    reset();
}

void CharacterStage::reset()
{
    if (!prepared)
        return;

    voiceL.reset();
    voiceR.reset();
    haasLine.reset();
    haasLine.setDelay (static_cast<float> (haasDelaySamples));
    for (auto& shelf : toneShelves)
        shelf.reset();

    jumpSmoothersToSettings();
    controlStepKnownIdle = false;
    configureVoices (settings.rateHz, settings.depth, settings.delayMs, settings.feedback, VoiceMove::jump);
    updateToneShelf();
    controlCountdown = controlIntervalSamples;
}

void CharacterStage::jumpSmoothersToSettings() noexcept
{
    rateHzSmoothed.setCurrentAndTargetValue (settings.rateHz);
    depthSmoothed.setCurrentAndTargetValue (settings.depth);
    blendSmoothed.setCurrentAndTargetValue (settings.blend);
    widthSmoothed.setCurrentAndTargetValue (settings.width);
    toneSmoothed.setCurrentAndTargetValue (settings.tone);
    delayMsSmoothed.setCurrentAndTargetValue (settings.delayMs);
    feedbackSmoothed.setCurrentAndTargetValue (settings.feedback);
    detuneSmoothed.setCurrentAndTargetValue (settings.detune);
    haasAmountSmoothed.setCurrentAndTargetValue (0.2f);
    current = settings;
    smoothersSettled = true;
}

//==============================================================================
// The per-sample steps are defined first and inlined into both processing entry points.
forcedinline void CharacterStage::advanceControls() noexcept
{
    // Settled smoothers return their targets, which `current` already holds.
    if (!smoothersSettled)
    {
        current.rateHz = rateHzSmoothed.getNextValue();
        current.depth = depthSmoothed.getNextValue();
        current.blend = blendSmoothed.getNextValue();
        current.width = widthSmoothed.getNextValue();
        current.tone = toneSmoothed.getNextValue();
        current.delayMs = delayMsSmoothed.getNextValue();
        current.feedback = feedbackSmoothed.getNextValue();
        current.detune = detuneSmoothed.getNextValue();
        smoothersSettled =
            !(rateHzSmoothed.isSmoothing() || depthSmoothed.isSmoothing() || blendSmoothed.isSmoothing() ||
              widthSmoothed.isSmoothing() || toneSmoothed.isSmoothing() || delayMsSmoothed.isSmoothing() ||
              feedbackSmoothed.isSmoothing() || detuneSmoothed.isSmoothing());
    }

    if (--controlCountdown <= 0)
    {
        controlCountdown = controlIntervalSamples;
        updateToneShelf();
        configureVoices (current.rateHz, current.depth, current.delayMs, current.feedback, VoiceMove::glide);
    }
}

forcedinline void CharacterStage::processCore (float inL, float inR, float& outL, float& outR) noexcept
{
    advanceControls();

    float l = inL, r = inR;
    bool mono = false;
    if (monoFold && (current.width <= 0.001f || std::abs (l - r) <= (std::abs (l) + std::abs (r) + 1.0e-9f) * 1.0e-4f))
    {
        mono = true;
        l = r = (l + r) / 2.0f;
    }

    const float voiceOutL = runVoice (voiceL, clampSample (l, 0.0f));
    const float voiceOutR = runVoice (voiceR, clampSample (r, 0.0f));
    const float yL = toneShelves[0].process (toneShelfCoefficients, clampSample (voiceOutL, 0.0f));
    const float yR = toneShelves[1].process (toneShelfCoefficients, clampSample (voiceOutR, yL));

    float haasTarget = 0.2f * current.width;
    if (mono)
        haasTarget = current.width <= 0.001f ? 0.0f : 0.05f;
    haasAmountSmoothed.setTargetValue (haasTarget);
    const float k = juce::jlimit (0.0f, 1.0f, haasAmountSmoothed.getNextValue());

    haasLine.pushSample (yR);
    const float z = clampSample (haasLine.popSample(), yR);
    const float r2 = (1.0f - k) * yR + k * z;

    const float mid = (yL + r2) / 2.0f;
    const float side = (yL - r2) / 2.0f * current.width;
    outL = clampSample (mid + side, 0.0f);
    outR = clampSample (mid - side, 0.0f);

    if (drive > 1.0e-4f)
    {
        const float kDrive = 2.5f * drive + 1.0f;
        outL = clampSample (outL + 0.35f * drive * (tanhApprox (kDrive * outL) / kDrive - outL), 0.0f);
        outR = clampSample (outR + 0.35f * drive * (tanhApprox (kDrive * outR) / kDrive - outR), 0.0f);
    }
}

forcedinline void CharacterStage::applyBlend (float inL, float inR, float wetL, float wetR, float& outL,
                                              float& outR) noexcept
{
    updateBlendGains();
    outL = clampSample (wetLevel * wetGain * wetL + dryLevel * dryGain * inL, 0.0f);
    outR = clampSample (wetLevel * wetGain * wetR + dryLevel * dryGain * inR, 0.0f);
}

forcedinline void CharacterStage::updateBlendGains() noexcept
{
    const float b = juce::jlimit (0.0f, 1.0f, current.blend);
    if (b != blendCache || linearBlend != blendCacheLinear)
    {
        if (linearBlend)
        {
            dryGain = 1.0f - b;
            wetGain = b;
        }
        else
        {
            dryGain = std::cos (b * vyrMath::halfPi<float>);
            wetGain = std::sin (b * vyrMath::halfPi<float>);
        }
        blendCache = b;
        blendCacheLinear = linearBlend;
    }
}

void CharacterStage::processBlock (const float* inL, const float* inR, float* outL, float* outR,
                                   int numSamples) noexcept
{
    if (!prepared)
    {
        for (int i = 0; i < numSamples; ++i)
            outL[i] = outR[i] = 0.0f;
        return;
    }
    int i = 0;
    while (i < numSamples)
    {
        // Ramping settings, gliding voices and a control step that may move the voices are stepped
        // per sample; settled ones run between control updates.
        if (!smoothersSettled || voiceL.isGliding() || voiceR.isGliding() ||
            (controlCountdown <= 1 && !controlStepKnownIdle))
        {
            const float l = inL[i];
            const float r = inR[i];
            float wetL = 0.0f, wetR = 0.0f;
            processCore (l, r, wetL, wetR);
            applyBlend (l, r, wetL, wetR, outL[i], outR[i]);
            ++i;
            continue;
        }
        i += processSettledRun (inL + i, inR + i, outL + i, outR + i, numSamples - i);
    }
}

int CharacterStage::processSettledRun (const float* inL, const float* inR, float* outL, float* outR,
                                       int maxSamples) noexcept
{
    // The first sample's control step, if any, is known to be idle (processBlock steps a control
    // step that may move the voices per sample).
    if (--controlCountdown <= 0)
        controlCountdown = controlIntervalSamples;
    // Once a control step has nothing left to change, neither has any later one while the
    // settings hold, and the run may pass them.
    if (!controlStepKnownIdle)
        controlStepKnownIdle = controlStepIsIdle();
    int n = 0;
    if (controlStepKnownIdle)
    {
        n = std::min (maxSamples, maxRunSamples);
        controlCountdown -= n - 1;
        if (controlCountdown <= 0)
            controlCountdown += controlIntervalSamples;
    }
    else
    {
        n = std::min (maxSamples, controlCountdown);
        controlCountdown -= n - 1;
    }

#if VYR_HAS_FLOAT8
    if (vectorWidth == VectorWidth::avx2)
        return runSettledPassesWide (inL, inR, outL, outR, n);
#endif
    return runSettledPasses<false> (inL, inR, outL, outR, n);
}

template <bool wide>
VYR_ALWAYS_INLINE inline int CharacterStage::runSettledPasses (const float* inL, const float* inR, float* outL,
                                                               float* outR, int n) noexcept
{
    // The passes work on whole groups of four (eight where wide); the lanes past n hold zeros and
    // go nowhere.
    const int groups = (n + 3) / 4;
    const int padded = wide ? (n + 7) / 8 * 8 : groups * 4;
    alignas (32) float dryL[maxRunSamples], dryR[maxRunSamples];
    alignas (32) float voiceInL[maxRunSamples], voiceInR[maxRunSamples];
    // The voices' outputs, each after a slot for the sample before the run.
    alignas (32) float voiceOuts[2][maxRunSamples + 4];
    float* const voiceOutL = voiceOuts[0] + 4;
    float* const voiceOutR = voiceOuts[1] + 4;
    alignas (32) float haasTargets[maxRunSamples];
    // The inputs are kept, as the outputs may overwrite them.
    for (int i = 0; i < n; ++i)
    {
        dryL[i] = inL[i];
        dryR[i] = inR[i];
    }
    for (int i = n; i < padded; ++i)
        dryL[i] = dryR[i] = voiceOutL[i] = voiceOutR[i] = 0.0f;

    // Mono folding and the limit of the voices' inputs.
    const float width = current.width;
    const float stereoHaasTarget = 0.2f * width;
    const float monoHaasTarget = width <= 0.001f ? 0.0f : 0.05f;
    const FoldPass fold{ dryL,
                         dryR,
                         voiceInL,
                         voiceInR,
                         haasTargets,
                         n,
                         padded,
                         monoFold,
                         monoFold && width <= 0.001f,
                         monoHaasTarget,
                         stereoHaasTarget };
    const float monoSamples = runFoldPass<PassLanes<wide>> (fold);

    if (!targetLanesCurrent)
    {
        makeCharacterTargetLanes (voiceL, voiceR, targetLanes);
        targetLanesCurrent = true;
    }
    runVoicePairBlockIn<wide> (voiceL, voiceR, targetLanes, voiceInL, voiceInR, voiceOutL, voiceOutR, n);

    // The tone shelves. The right one takes the left one's output in place of a sample that is not
    // finite, which leaves the limit per sample.
    alignas (16) float shelfOutL[maxRunSamples], shelfOutR[maxRunSamples];
    {
        const bool rightFinite = allFinite (voiceOutR, groups);

        const auto coefficients = toneShelfCoefficients;
        auto shelfL = toneShelves[0], shelfR = toneShelves[1];
        if (rightFinite)
        {
            runShelfPair (coefficients, shelfL, shelfR, voiceOutL, voiceOutR, shelfOutL, shelfOutR, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float yL = shelfL.process (coefficients, clampSample (voiceOutL[i], 0.0f));
                shelfOutL[i] = yL;
                shelfOutR[i] = shelfR.process (coefficients, clampSample (voiceOutR[i], yL));
            }
        }
        toneShelves[0] = shelfL;
        toneShelves[1] = shelfR;
        for (int i = n; i < padded; ++i)
            shelfOutL[i] = shelfOutR[i] = 0.0f;
    }

    // The offset copy: its line read ahead of the pushes when its delay is longer than the run,
    // and its share, which stays put while the smoother holds the target every sample asks for.
    alignas (16) float offsetCopy[maxRunSamples];
    if (haasLine.popBlockAheadOfPushes (offsetCopy, n))
    {
        haasLine.pushBlock (shelfOutR, n);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            haasLine.pushSample (shelfOutR[i]);
            offsetCopy[i] = haasLine.popSample();
        }
    }
    for (int i = n; i < padded; ++i)
        offsetCopy[i] = 0.0f;

    alignas (16) float haasShares[maxRunSamples];
    // Every sample asks for the mono or the stereo target, so the share holds when each target
    // asked for is the held one.
    const float heldTarget = haasAmountSmoothed.getTargetValue();
    const bool shareHeld = !haasAmountSmoothed.isSmoothing() && (monoSamples == 0.0f || monoHaasTarget == heldTarget) &&
                           (monoSamples == static_cast<float> (n) || stereoHaasTarget == heldTarget);
    if (!shareHeld)
    {
        for (int i = 0; i < n; ++i)
        {
            haasAmountSmoothed.setTargetValue (haasTargets[i]);
            haasShares[i] = juce::jlimit (0.0f, 1.0f, haasAmountSmoothed.getNextValue());
        }
        for (int i = n; i < padded; ++i)
            haasShares[i] = 0.0f;
    }

    // Offset mix, width, the wet limit and the blend, with the drive between the last two.
    updateBlendGains();
    const bool driven = drive > 1.0e-4f;
    // The eight-lane passes, which store unaligned, write whole groups straight to the outputs.
    const bool writesOutputs = wide && n == padded;
    alignas (32) float wetBufferL[maxRunSamples], wetBufferR[maxRunSamples];
    float* const wetL = writesOutputs ? outL : wetBufferL;
    float* const wetR = writesOutputs ? outR : wetBufferR;
    const MixPass mix{ shelfOutL,
                       shelfOutR,
                       offsetCopy,
                       haasShares,
                       dryL,
                       dryR,
                       wetL,
                       wetR,
                       padded,
                       shareHeld,
                       !driven,
                       juce::jlimit (0.0f, 1.0f, heldTarget),
                       width,
                       wetLevel * wetGain,
                       dryLevel * dryGain };
    runMixPass<PassLanes<wide>> (mix);
    if (driven)
    {
        const float kDrive = 2.5f * drive + 1.0f;
        for (int i = 0; i < n; ++i)
        {
            wetL[i] = clampSample (wetL[i] + 0.35f * drive * (tanhApprox (kDrive * wetL[i]) / kDrive - wetL[i]), 0.0f);
            wetR[i] = clampSample (wetR[i] + 0.35f * drive * (tanhApprox (kDrive * wetR[i]) / kDrive - wetR[i]), 0.0f);
        }
        runBlendPass<PassLanes<wide>> (mix);
    }
    if (!writesOutputs)
    {
        std::copy_n (wetL, n, outL);
        std::copy_n (wetR, n, outR);
    }
    return n;
}

#if VYR_HAS_FLOAT8
int CharacterStage::runSettledPassesWide (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    return runSettledPasses<true> (inL, inR, outL, outR, n);
}
#endif

void CharacterStage::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (!prepared)
    {
        outL = outR = 0.0f;
        return;
    }

    float wetL = 0.0f, wetR = 0.0f;
    processCore (inL, inR, wetL, wetR);
    applyBlend (inL, inR, wetL, wetR, outL, outR);
}

float CharacterStage::toneShelfGainDb() const noexcept
{
    return juce::jlimit (-8.0f, 2.0f, (current.tone - 0.55f) * 10.0f - 3.0f);
}

bool CharacterStage::controlStepIsIdle() const noexcept
{
    if (!setupCacheValid || !(std::abs (toneShelfGainDb() - toneShelfCacheDb) <= 0.02f))
        return false;
    const VoiceSetup setup{ current.rateHz, current.depth, current.delayMs, current.feedback, current.detune,
                            depthScale,     spread,        voicing,         linearBlend };
    return setup == setupCache;
}

void CharacterStage::updateToneShelf()
{
    const float gainDb = toneShelfGainDb();
    if (std::abs (gainDb - toneShelfCacheDb) <= 0.02f)
        return;

    toneShelfCoefficients = BiquadCoeffs<float>::fromDesign (juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
        sampleRate, shelfCutoffFor (sampleRate), shelfQ, std::pow (10.0f, gainDb / 20.0f)));
    toneShelfCacheDb = gainDb;
}

void CharacterStage::configureVoices (float rate, float depth, float delayMs, float feedback, VoiceMove move) noexcept
{
    const VoiceSetup setup{ rate, depth, delayMs, feedback, current.detune, depthScale, spread, voicing, linearBlend };
    if (setupCacheValid && setup == setupCache)
        return;
    setupCache = setup;
    setupCacheValid = true;

    const auto& row = (voicing >= 0 && voicing < 4) ? voicingRows[voicing] : otherVoicing;

    const float d = depth * 1.35f * row.depthFactor * (0.25f * depthScale + 1.0f);
    float m = juce::jlimit (0.01f, 5.0f, rate * 1.1f * row.rateFactor);
    const float u = juce::jlimit (0.0f, 1.0f, d);

    const float h = current.detune * current.detune;
    const float down = std::exp2 (-24.0f * h / 1200.0f);
    const float up = std::exp2 (24.0f * h / 1200.0f);

    float fb = 0.0f;
    if (linearBlend)
    {
        fb = juce::jlimit (-0.2f, 0.2f, feedback);
        m = m * 1.15f;
    }
    else
    {
        fb = juce::jlimit (-0.95f, 0.95f, feedback);
    }

    const float s = 0.35f * spread + 1.0f;
    const float rateL = juce::jlimit (0.01f, 5.0f, m * down);
    const float rateR = juce::jlimit (0.01f, 5.0f, ((0.035f * s + 1.0f) * m + 0.03f) * up);
    const float depthL = juce::jlimit (0.0f, 1.0f, u);
    const float depthR = juce::jlimit (0.0f, 1.0f, (0.18f * s + 1.0f) * u);
    const float detuneShiftMs = fullDetuneShiftMs * h;
    const float delayL = juce::jlimit (1.0f, longestBaseDelayMs, delayMs - detuneShiftMs);
    const float delayR = juce::jlimit (1.0f, longestBaseDelayMs, rightVoiceOffsetMs * s + delayMs + detuneShiftMs);
    const float feedbackL = fb;
    const float feedbackR = juce::jlimit (-0.95f, 0.95f, 1.2f * fb);

    const auto follow = [] (float value, float& cache, float& voiceValue, float tolerance)
    {
        if (std::abs (value - cache) > tolerance)
        {
            voiceValue = value;
            cache = value;
        }
    };
    CharacterVoice::Placement placeL = voiceL.glideTarget, placeR = voiceR.glideTarget;
    follow (rateL, rateCacheL, voiceL.rate1Hz, 0.001f);
    follow (rateR, rateCacheR, voiceR.rate1Hz, 0.001f);
    follow (depthL, depthCacheL, placeL.depth, 0.0005f);
    follow (depthR, depthCacheR, placeR.depth, 0.0005f);
    follow (delayL, delayCacheL, placeL.baseDelayMs, 0.001f);
    follow (delayR, delayCacheR, placeR.baseDelayMs, 0.001f);
    follow (feedbackL, feedbackCacheL, voiceL.voiceFeedback, 0.0005f);
    follow (feedbackR, feedbackCacheR, voiceR.voiceFeedback, 0.0005f);
    placeL.detuneSquared = placeR.detuneSquared = h;

    // The first configuration places the voices at once; later ones glide over the control
    // interval, which ends where the next configuration may start.
    if (move == VoiceMove::glide && voicesConfigured)
    {
        voiceL.glideTo (placeL, controlIntervalSamples);
        voiceR.glideTo (placeR, controlIntervalSamples);
    }
    else
    {
        voiceL.jumpTo (placeL);
        voiceR.jumpTo (placeR);
    }
    for (auto* voice : { &voiceL, &voiceR })
        voice->rate2Hz = m;
    voiceL.lfoSign = 1.0f;
    voiceR.lfoSign = -1.0f;
    voicesConfigured = true;
    targetLanesCurrent = false;
}

//==============================================================================
int CharacterStage::getTailSamples() const noexcept
{
    const double f = juce::jlimit (
        0.001, 0.95, static_cast<double> (std::max ({ std::abs (feedbackCacheL), std::abs (feedbackCacheR), 0.42f })));
    const double repeats = std::ceil (std::log (1.0e-5) / std::log (f));
    const double longestMs = std::max ({ static_cast<double> (delayCacheL), static_cast<double> (delayCacheR),
                                         static_cast<double> (settings.delayMs) + 5.0 });
    const double tailSeconds = (std::max (longestMs, 45.0) + 10.0) * 0.001 * repeats + 0.05;
    const double samples = std::ceil (std::max (tailSeconds, 0.15) * sampleRate);
    return static_cast<int> (std::min (samples, static_cast<double> (std::numeric_limits<int>::max())));
}

//==============================================================================
void CharacterStage::setSmoothedSetting (float& setting, juce::SmoothedValue<float>& smoother, float value) noexcept
{
    if (setIfFinite (setting, value))
    {
        smoother.setTargetValue (setting);
        smoothersSettled = false;
        controlStepKnownIdle = false;
    }
}

void CharacterStage::setRateHz (float value) noexcept
{
    setSmoothedSetting (settings.rateHz, rateHzSmoothed, value);
}
void CharacterStage::setDepth (float value) noexcept
{
    setSmoothedSetting (settings.depth, depthSmoothed, value);
}
void CharacterStage::setBlend (float value) noexcept
{
    setSmoothedSetting (settings.blend, blendSmoothed, value);
}
void CharacterStage::setWidth (float value) noexcept
{
    setSmoothedSetting (settings.width, widthSmoothed, value);
}
void CharacterStage::setTone (float value) noexcept
{
    setSmoothedSetting (settings.tone, toneSmoothed, value);
}
void CharacterStage::setDelayMs (float value) noexcept
{
    setSmoothedSetting (settings.delayMs, delayMsSmoothed, value);
}
void CharacterStage::setFeedback (float value) noexcept
{
    setSmoothedSetting (settings.feedback, feedbackSmoothed, value);
}
void CharacterStage::setDetune (float value) noexcept
{
    setSmoothedSetting (settings.detune, detuneSmoothed, value);
}
void CharacterStage::setWetLevel (float value) noexcept
{
    setIfFinite (wetLevel, value);
}
void CharacterStage::setDryLevel (float value) noexcept
{
    setIfFinite (dryLevel, value);
}
void CharacterStage::setDepthScale (float value) noexcept
{
    setIfFinite (depthScale, value);
    controlStepKnownIdle = false;
}
void CharacterStage::setSpread (float value) noexcept
{
    setIfFinite (spread, value);
    controlStepKnownIdle = false;
}
void CharacterStage::setDrive (float value) noexcept
{
    setIfFinite (drive, value);
}
void CharacterStage::setVoicing (int value) noexcept
{
    voicing = value;
    controlStepKnownIdle = false;
}
void CharacterStage::setMonoFold (bool value) noexcept
{
    monoFold = value;
}
void CharacterStage::setLinearBlend (bool value) noexcept
{
    linearBlend = value;
    controlStepKnownIdle = false;
}
