// The sub-block processing of a delay engine: up to 16 collected wet samples pass the character
// stages and their blend, the spread, the "Diffused" ensemble, the reverb send and return, the
// wet filters and the width law; the wet tail is tracked and the dry/wet lanes are written.

#include "dsp/engine/DelayEngine.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/ReverbStyles.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using ::finiteOrZero;
using vyrDsp::finiteOrZero;

constexpr float kFdnReturnGain = 5.011871814727783f; // +14 dB
constexpr float kModelRightTrim = 0.96f;
constexpr float kReturnGain = 1.5848932266235352f;           // +4 dB
constexpr float kDiffusedAttenuation = 0.49881279468536377f; // full "Diffused" weight: -6 dB
constexpr float kSendThreshold = 1.0e-5f;
constexpr float kWetTailThreshold = 3.1622776601683794e-5f; // 10^-4.5, about -90 dB
constexpr float kWetPeakDecay = 0.9995f;
constexpr float kWidthLaw = 0.0732424259185791f;
constexpr float kWetLimit = 16.0f;
// Far below any audible level (-600 dBFS): a wet sample this small is written as silence, so a
// tail that has died away ends in exact zeros rather than in residues of the filters' rounding.
constexpr float kWetSilenceFloor = 1.0e-30f;
constexpr float kCutoffTolerance = 1.0e-4f;

// The width law: mono with +3 dB at 0, unchanged at 100, a wider side above.
void widthLaw (float w, float& side, float& gain) noexcept
{
    if (w <= 100.0f)
    {
        side = w / 100.0f;
        gain = std::pow (10.0f, 3.0f * (1.0f - side) / 20.0f);
    }
    else
    {
        side = 1.0f + kWidthLaw * std::sqrt ((w - 100.0f) / 100.0f);
        gain = 1.0f;
    }
}

// A frame's reverb send, 0..1.
forcedinline float sendAmount (const EngineFrame& frame) noexcept
{
    return std::clamp (frame.send / 100.0f, 0.0f, 1.0f);
}

// A frame's wet gain: the "Diffused" attenuation and the delay-time change gain.
forcedinline float wetGain (const EngineFrame& frame) noexcept
{
    return (1.0f - kDiffusedAttenuation * frame.diffusedWeight) * frame.timeChangeGain;
}

// The few lane operations the pair helpers below are written with, for one sample (float) and for
// four (Float4), so that each helper is written once for both forms of a pass.
template <typename T> T lanesOf (float x) noexcept;
template <> forcedinline float lanesOf<float> (float x) noexcept
{
    return x;
}
template <> forcedinline Float4 lanesOf<Float4> (float x) noexcept
{
    return Float4::filled (x);
}
forcedinline float magnitude (float x) noexcept
{
    return std::abs (x);
}
forcedinline Float4 magnitude (Float4 x) noexcept
{
    return abs (x);
}
// std::max's rule: b where a < b, else a (a NaN in a is kept).
forcedinline float larger (float a, float b) noexcept
{
    return std::max (a, b);
}
forcedinline Float4 larger (Float4 a, Float4 b) noexcept
{
    return max (b, a);
}
forcedinline float limited (float x, float lo, float hi) noexcept
{
    return std::clamp (x, lo, hi);
}
forcedinline Float4 limited (Float4 x, Float4 lo, Float4 hi) noexcept
{
    return clamp (x, lo, hi);
}
forcedinline float zeroWhere (bool m, float x) noexcept
{
    return m ? 0.0f : x;
}
forcedinline Float4 zeroWhere (Mask4 m, Float4 x) noexcept
{
    return select (m, Float4::filled (0.0f), x);
}

// Whether the reverb hears a send pair: either side above the threshold.
template <typename T> forcedinline auto sendHeard (T sL, T sR) noexcept
{
    return larger (magnitude (sL), magnitude (sR)) > lanesOf<T> (kSendThreshold);
}

// Whether sends and returns all stay at or below the threshold, so that the reverb's tail counts on.
template <typename T> forcedinline auto sendsAndReturnsQuiet (T sL, T sR, T rL, T rR) noexcept
{
    return larger (larger (larger (magnitude (rL), magnitude (rR)), magnitude (sL)), magnitude (sR)) <=
           lanesOf<T> (kSendThreshold);
}

// A wet sample: the coloured sample with the reverb return at +4 dB, a sum that is not finite as 0,
// at the frame's wet gain.
template <typename T> forcedinline T wetWithReturn (T coloured, T returned, T gain) noexcept
{
    return finiteOrZero (coloured + lanesOf<T> (kReturnGain) * returned) * gain;
}

// A wet sample within the wet limit, a sample below the silence floor as silence.
template <typename T> forcedinline T limitedWet (T x) noexcept
{
    x = limited (finiteOrZero (x), lanesOf<T> (-kWetLimit), lanesOf<T> (kWetLimit));
    return zeroWhere (magnitude (x) < lanesOf<T> (kWetSilenceFloor), x);
}

// A wet pair as it leaves the engine: through the width law's mid and side at `side` and `gain`
// (stereo), then limitedWet. Returns the pair's level, which the wet tail follows.
template <bool stereo, typename T> forcedinline T leavingWet (T& L, T& R, T side, T gain) noexcept
{
    if constexpr (stereo)
    {
        const T half = lanesOf<T> (0.5f);
        const T mid = (L + R) * half;
        const T sideSignal = (L - R) * half;
        L = gain * (mid + side * sideSignal);
        R = gain * (mid - side * sideSignal);
    }
    L = limitedWet (L);
    R = limitedWet (R);
    if constexpr (stereo)
        return (magnitude (L) + magnitude (R)) * lanesOf<T> (0.5f);
    else
        return magnitude (L);
}

// One sample of the wet tail: the peak follows `level` up at once and decays by kWetPeakDecay a
// sample; `quiet` counts the samples the peak has stayed at or below the threshold, up to `limit`.
forcedinline void followWetTail (float level, float& peak, int& quiet, int limit) noexcept
{
    peak = vyrShaping::selectWithoutBranch (level > peak, level, peak * kWetPeakDecay);
    quiet = peak <= kWetTailThreshold ? std::min (quiet + 1, limit) : 0;
}

bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}
} // namespace

#if VYR_FLOAT4_SSE2
// The wet filters with settled cut-offs, the high-pass and the low-pass in one step a frame
// apart: lanes 0 and 1 take the high-pass of frame i on both channels, lanes 2 and 3 the
// low-pass of frame i - 1. Both filters make the same operations on their state, so one step in
// all four lanes is each filter's step, operation for operation; a first step leaves the
// low-pass state as it was and a last one the high-pass state.
inline void DelayEngine::filterWetPipelined (float* wetLeft, float* wetRight) noexcept
{
    const auto& c = renderContext;
    const int n = c.frameCount;
    if (n <= 0)
        return;
    const auto hpL = wetOutput.highPass[0].getCoefficients(), hpR = wetOutput.highPass[1].getCoefficients();
    const auto lpL = wetOutput.lowPass[0].getCoefficients(), lpR = wetOutput.lowPass[1].getCoefficients();
    const auto hsL = wetOutput.highPass[0].getState(), hsR = wetOutput.highPass[1].getState();
    const auto lsL = wetOutput.lowPass[0].getState(), lsR = wetOutput.lowPass[1].getState();
    const Float4 g = Float4::of (hpL.g, hpR.g, lpL.g, lpR.g);
    const Float4 h = Float4::of (hpL.h, hpR.h, lpL.h, lpR.h);
    const Float4 gPlusR2 = Float4::of (hpL.gPlusR2, hpR.gPlusR2, lpL.gPlusR2, lpR.gPlusR2);
    Float4 s1 = Float4::of (hsL.s1, hsR.s1, lsL.s1, lsR.s1);
    Float4 s2 = Float4::of (hsL.s2, hsR.s2, lsL.s2, lsR.s2);
    const Mask4 lowLanes = upperTwoLanes(); // the low-pass lanes

    // One step: in holds the high-pass inputs in lanes 0, 1 and the low-pass inputs in 2, 3.
    const auto step = [&] (Float4 in, Float4 on) noexcept
    {
        const Float4 yHP = h * (in - s1 * gPlusR2 - s2);
        const Float4 yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const Float4 yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        const Float4 y = select (lowLanes, yLP, yHP);
        return in + (y - in) * on;
    };
    // Frame i's reads with a non-finite read as 0, in lanes 0 and 1.
    const auto read = [&] (int i) noexcept { return finiteOrZero (loadPair (wetLeft + i, wetRight + i)); };
    const auto switches = [&] (int i) noexcept
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        return Float4::of (frame.highPassOn, frame.highPassOn, frame.lowPassOn, frame.lowPassOn);
    };
    const auto switchesApart = [&] (int i) noexcept
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        const auto& before = c.frames[static_cast<size_t> (i) - 1];
        return Float4::of (frame.highPassOn, frame.highPassOn, before.lowPassOn, before.lowPassOn);
    };

    // First frame: the high-pass only.
    {
        const Float4 lowState1 = s1, lowState2 = s2;
        const Float4 y = step (read (0), switches (0));
        s1 = select (lowLanes, lowState1, s1);
        s2 = select (lowLanes, lowState2, s2);
        Float4 carried = y; // the high-pass outputs of the frame before, in lanes 0 and 1
        const auto emit = [&] (int i, Float4 z) noexcept { storePair (upperHalf (z), wetLeft + i, wetRight + i); };
        if (c.framesAtRest)
        {
            const Float4 on = switches (0);
            VYR_UNROLL (2)
            for (int i = 1; i < n; ++i)
            {
                const Float4 z = step (lowerHalves (read (i), carried), on);
                emit (i - 1, z);
                carried = z;
            }
        }
        else
        {
            for (int i = 1; i < n; ++i)
            {
                const Float4 z = step (lowerHalves (read (i), carried), switchesApart (i));
                emit (i - 1, z);
                carried = z;
            }
        }
        // Last frame: the low-pass only.
        const Float4 highState1 = s1, highState2 = s2;
        const Float4 z = step (lowerHalves (Float4::filled (0.0f), carried), switches (n - 1));
        emit (n - 1, z);
        s1 = select (lowLanes, s1, highState1);
        s2 = select (lowLanes, s2, highState2);
    }

    alignas (16) float a[4], b[4];
    s1.store (a);
    s2.store (b);
    wetOutput.highPass[0].setState ({ a[0], b[0] });
    wetOutput.highPass[1].setState ({ a[1], b[1] });
    wetOutput.lowPass[0].setState ({ a[2], b[2] });
    wetOutput.lowPass[1].setState ({ a[3], b[3] });
}
#endif

#if VYR_FLOAT4_SSE2
// The send and return of a sub-block whose reverb ran as one run, as the sample-by-sample pass
// works them out while the reverb stays active to its end (its tail count cannot reach the limit
// within the sub-block) and the return damping is live: the sends' levels are compared four
// samples at a time, the tail count follows from the last sample that was not quiet, and the
// damping takes both channels in one lane step a sample.
void DelayEngine::mixReturnRun (const float* left, const float* right, const float* returnLeft,
                                const float* returnRight, float* wetLeft, float* wetRight) noexcept
{
    const auto& c = renderContext;
    const int n = c.frameCount;
    alignas (16) float sends[kEngineSubBlockSamples], gains[kEngineSubBlockSamples];
    if (c.framesAtRest)
    {
        std::fill_n (sends, n, sendAmount (c.frames[0]));
        std::fill_n (gains, n, wetGain (c.frames[0]));
    }
    else
        for (int i = 0; i < n; ++i)
        {
            sends[i] = sendAmount (c.frames[static_cast<size_t> (i)]);
            gains[i] = wetGain (c.frames[static_cast<size_t> (i)]);
        }

    // Bit i of `loud`: a send above the threshold; of `quiet`: sends and returns at or below it.
    const auto row = [] (const float* p) { return Float4::loadUnaligned (p); };
    const auto bits = [] (Mask4 m) { return laneBits (m); };
    unsigned loud = 0, quiet = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 send = Float4::load (sends + i);
        const Float4 sL = send * row (left + i), sR = send * row (right + i);
        const Float4 rL = row (returnLeft + i), rR = row (returnRight + i);
        loud |= bits (sendHeard (sL, sR)) << i;
        quiet |= bits (sendsAndReturnsQuiet (sL, sR, rL, rR)) << i;
    }
    for (; i < n; ++i)
    {
        const float sL = sends[i] * left[i], sR = sends[i] * right[i];
        loud |= static_cast<unsigned> (sendHeard (sL, sR)) << i;
        quiet |= static_cast<unsigned> (sendsAndReturnsQuiet (sL, sR, returnLeft[i], returnRight[i])) << i;
    }
    // A sample that is not quiet leaves the count at 0, a loud quiet one at 1; quiet ones count on.
    const unsigned restarts = (~quiet | loud) & ((1u << n) - 1u);
    if (restarts == 0)
        reverbSend.tailSamples += n;
    else
    {
        const int last = highestSetBit (restarts);
        reverbSend.tailSamples = n - 1 - last + static_cast<int> ((quiet >> last) & 1u);
    }

    // The damping, both channels in lanes 0 and 1 a sample at a time; then the wet samples, four
    // at a time.
    const auto& k = reverbSend.dampCoefficients;
    const Float4 b0 = Float4::filled (k.b0), b1 = Float4::filled (k.b1), b2 = Float4::filled (k.b2);
    const Float4 a1 = Float4::filled (k.a1), a2 = Float4::filled (k.a2);
    Float4 s1 = Float4::of (reverbSend.dampFilters[0].s1, reverbSend.dampFilters[1].s1, 0.0f, 0.0f);
    Float4 s2 = Float4::of (reverbSend.dampFilters[0].s2, reverbSend.dampFilters[1].s2, 0.0f, 0.0f);
    alignas (16) float dampedL[kEngineSubBlockSamples], dampedR[kEngineSubBlockSamples];
    for (i = 0; i < n; ++i)
    {
        const Float4 x = loadPair (returnLeft + i, returnRight + i);
        const Float4 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        storePair (y, dampedL + i, dampedR + i);
    }
    for (i = 0; i + 4 <= n; i += 4)
    {
        const Float4 gain = Float4::load (gains + i);
        wetWithReturn (row (left + i), Float4::load (dampedL + i), gain).storeUnaligned (wetLeft + i);
        wetWithReturn (row (right + i), Float4::load (dampedR + i), gain).storeUnaligned (wetRight + i);
    }
    for (; i < n; ++i)
    {
        wetLeft[i] = wetWithReturn (left[i], dampedL[i], gains[i]);
        wetRight[i] = wetWithReturn (right[i], dampedR[i], gains[i]);
    }
    storeFirstTwo (s1, reverbSend.dampFilters[0].s1, reverbSend.dampFilters[1].s1);
    storeFirstTwo (s2, reverbSend.dampFilters[0].s2, reverbSend.dampFilters[1].s2);
}
#endif

#if VYR_HAS_FLOAT8
// The same steps compiled for AVX2: three-operand lane steps without the register copies of the
// two-operand form, and no fused multiply-adds, so every product rounds as before.
VYR_AVX2_FLATTEN void DelayEngine::filterWetPipelinedThreeOperand (float* wetLeft, float* wetRight) noexcept
{
    filterWetPipelined (wetLeft, wetRight);
}
#endif

// The wet filters over the sub-block; moving cut-offs follow on the control tick. While neither
// cut-off moves, both filters of both channels run in one lane step (filterWetPipelined).
void DelayEngine::filterWet (float* wetLeft, float* wetRight) noexcept
{
    const auto& c = renderContext;
    const int n = c.frameCount;
#if VYR_FLOAT4_SSE2
    if (vectorWidth != VectorWidth::scalar && !c.hpfMoving && !c.lpfMoving)
    {
#if VYR_HAS_FLOAT8
        if (vectorWidth == VectorWidth::avx2)
        {
            filterWetPipelinedThreeOperand (wetLeft, wetRight);
            return;
        }
#endif
        filterWetPipelined (wetLeft, wetRight);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        if (frame.controlTick)
        {
            if (c.hpfMoving && std::abs (frame.highPassHz - wetOutput.highPassCacheHz) > kCutoffTolerance)
            {
                wetOutput.highPassCacheHz = frame.highPassHz;
                for (auto& f : wetOutput.highPass)
                    f.setCutoffFrequency (frame.highPassHz);
            }
            if (c.lpfMoving && std::abs (frame.lowPassHz - wetOutput.lowPassCacheHz) > kCutoffTolerance)
            {
                wetOutput.lowPassCacheHz = frame.lowPassHz;
                for (auto& f : wetOutput.lowPass)
                    f.setCutoffFrequency (frame.lowPassHz);
            }
        }
        const auto filter = [&] (int ch, float x)
        {
            x = finiteOrZero (x);
            const float y = x + (wetOutput.highPass[ch].processSample (x) - x) * frame.highPassOn;
            return y + (wetOutput.lowPass[ch].processSample (y) - y) * frame.lowPassOn;
        };
        wetLeft[i] = filter (0, wetLeft[i]);
        wetRight[i] = filter (1, wetRight[i]);
    }
}

// A wet pair over one sub-block. The helpers below index its arrays (not pointers into them), which
// tells the compiler no loop over them runs past 16 samples.
struct DelayEngine::SubBlockPair
{
    alignas (16) float left[kEngineSubBlockSamples];
    alignas (16) float right[kEngineSubBlockSamples];
};

// The sub-block's wet pairs as the block rendering collected them.
forcedinline void DelayEngine::gatherWet (SubBlockPair& in) noexcept
{
    const auto& c = renderContext;
    auto& left = in.left;
    auto& right = in.right;
    const int n = c.frameCount;
    for (int i = 0; i < n; ++i)
    {
        left[i] = c.frames[static_cast<size_t> (i)].wetLeft;
        right[i] = c.frames[static_cast<size_t> (i)].wetRight;
    }
}

// The character stages over the whole sub-block, blended per sample into cL and cR; the stage that
// is no longer selected stops once the blend has arrived.
forcedinline void DelayEngine::runCharacterStages (const SubBlockPair& in, SubBlockPair& coloured) noexcept
{
    const int n = renderContext.frameCount;
    const auto& inL = in.left;
    const auto& inR = in.right;
    auto& cL = coloured.left;
    auto& cR = coloured.right;
    float aL[kEngineSubBlockSamples], aR[kEngineSubBlockSamples];
    float bL[kEngineSubBlockSamples], bR[kEngineSubBlockSamples];
    if (wetStages.stageAOn)
        wetStages.characterStageA.processBlock (inL, inR, aL, aR, n);
    if (wetStages.stageBOn)
        wetStages.characterStageB.processBlock (inL, inR, bL, bR, n);

    // A stage that is off reads as the one that runs.
    if (!wetStages.stageAOn)
    {
        std::copy_n (bL, n, aL);
        std::copy_n (bR, n, aR);
    }
    if (!wetStages.stageBOn)
    {
        std::copy_n (aL, n, bL);
        std::copy_n (aR, n, bR);
    }
    const auto blendSample = [&] (int i, float x)
    {
        cL[i] = finiteOrZero (aL[i] + (bL[i] - aL[i]) * x);
        cR[i] = finiteOrZero (aR[i] + (bR[i] - aR[i]) * x);
    };
    // A blend at rest (no switch waiting, no ramp) has one value for the sub-block and is worked
    // out over it in one pass.
    if (wetStages.stageSwitchDelay <= 0 && !wetStages.stageBlend.isMoving())
    {
        const float x = smoothstep (wetStages.stageBlend.target);
        for (int i = 0; i < n; ++i)
            blendSample (i, x);
    }
    else
        for (int i = 0; i < n; ++i)
        {
            if (wetStages.stageSwitchDelay > 0 && --wetStages.stageSwitchDelay == 0)
                wetStages.stageBlend.setTarget (static_cast<float> (wetStages.pendingStage));
            blendSample (i, smoothstep (wetStages.stageBlend.next()));
        }

    if (wetStages.stageSwitchDelay == 0 && !wetStages.stageBlend.isMoving())
    {
        if (wetStages.pendingStage == 0)
            wetStages.stageBOn = false;
        else
            wetStages.stageAOn = false;
    }
}

// The stereo spread over the sub-block, at each frame's amount and time.
forcedinline void DelayEngine::spreadWet (SubBlockPair& coloured, bool framesAtRest) noexcept
{
    const auto& c = renderContext;
    const int n = c.frameCount;
    float spreadAmounts[kEngineSubBlockSamples], spreadTimesMs[kEngineSubBlockSamples];
    if (framesAtRest)
    {
        std::fill_n (spreadAmounts, n, c.frames[0].detune);
        std::fill_n (spreadTimesMs, n, c.frames[0].spreadMs);
    }
    else
        for (int i = 0; i < n; ++i)
        {
            spreadAmounts[i] = c.frames[static_cast<size_t> (i)].detune;
            spreadTimesMs[i] = c.frames[static_cast<size_t> (i)].spreadMs;
        }
    wetStages.stereoSpread.processBlock (coloured.left, coloured.right, spreadAmounts, spreadTimesMs, n, c.stereoOut);
}

// The "Diffused" ensemble on the frames that carry it: a sub-block at one weight and depth goes in
// one call.
forcedinline void DelayEngine::runEnsemble (SubBlockPair& coloured, bool framesAtRest) noexcept
{
    const auto& c = renderContext;
    auto& cL = coloured.left;
    auto& cR = coloured.right;
    const int n = c.frameCount;
    const auto& first = c.frames[0];
    float ensembleWet = -1.0f, ensembleDetune = -1.0f; // the amounts given to `detune` in this sub-block
    bool uniformDiffused = first.diffusedActive;
    for (int i = 1; i < n && uniformDiffused && !framesAtRest; ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        uniformDiffused =
            frame.diffusedActive && frame.diffusedWeight == first.diffusedWeight && frame.depth == first.depth;
    }
    for (int i = 0; i < n && !(framesAtRest && !first.diffusedActive); ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        if (frame.diffusedActive)
        {
            runDeferredResets (kDeferDetune);
            delayMemory.usedSinceReset |= kDeferDetune;
            // Giving the ensemble the values it was given last changes nothing.
            const float wetAmount = std::clamp (frame.diffusedWeight, 0.0f, 1.0f);
            const float detuneAmount = std::clamp (frame.depth, 0.0f, 1.0f);
            if (!sameBits (wetAmount, ensembleWet) || !sameBits (detuneAmount, ensembleDetune))
            {
                wetStages.detune.setWetAmount (wetAmount);
                wetStages.detune.setDetuneAmount (detuneAmount);
                ensembleWet = wetAmount;
                ensembleDetune = detuneAmount;
            }
            if (uniformDiffused)
            {
                wetStages.detune.process (cL, cR, n);
                for (int j = 0; j < n; ++j)
                {
                    cL[j] = finiteOrZero (cL[j]);
                    cR[j] = finiteOrZero (cR[j]);
                }
                break;
            }
            wetStages.detune.process (cL[i], cR[i], cL[i], cR[i]);
            cL[i] = finiteOrZero (cL[i]);
            cR[i] = finiteOrZero (cR[i]);
        }
    }
}

// The reverb as one run over the sub-block while its input and tail allow (the model reverb or the
// FDN reverb, by style), its return in retL and retR. Returns whether it ran; else the return pass
// runs it sample by sample while it is active.
forcedinline bool DelayEngine::runReverbAsRun (const SubBlockPair& coloured, SubBlockPair& returned,
                                               bool framesAtRest) noexcept
{
    const auto& c = renderContext;
    const auto& cL = coloured.left;
    const auto& cR = coloured.right;
    auto& retL = returned.left;
    auto& retR = returned.right;
    const int n = c.frameCount;
    // The reverb send of every sample of the sub-block.
    const auto fillSends = [&] (float* sendL, float* sendR)
    {
        const auto scale = [&] (int i, float send01)
        {
            sendL[i] = send01 * cL[i];
            sendR[i] = send01 * cR[i];
        };
        if (framesAtRest)
        {
            const float send01 = sendAmount (c.frames[0]);
            for (int i = 0; i < n; ++i)
                scale (i, send01);
        }
        else
            for (int i = 0; i < n; ++i)
                scale (i, sendAmount (c.frames[static_cast<size_t> (i)]));
    };

    const bool modelStyle = !kReverbStyles[static_cast<size_t> (c.reverbStyle)].fdn;
    const bool runs = reverbSend.active && reverbSend.tailSamples + n < reverbSend.tailLimit;
    if (modelStyle && runs && !reverbSend.reverbModel.pathSwitchActive)
    {
        float* sendL = reverbSend.buffer.getWritePointer (0);
        float* sendR = reverbSend.buffer.getWritePointer (1);
        fillSends (sendL, sendR);
        runDeferredResets (kDeferModelAll);
        delayMemory.usedSinceReset |= kDeferModelAll;
        juce::AudioBuffer<float> view (reverbSend.buffer.getArrayOfWritePointers(), 2, n);
        reverbSend.reverbModel.process (view);
        for (int i = 0; i < n; ++i)
        {
            retL[i] = sendL[i] * reverbSend.modelOutputGain;
            retR[i] = sendR[i] * reverbSend.modelOutputGain * kModelRightTrim;
        }
        return true;
    }
    if (!modelStyle && runs)
    {
        float sendL[kEngineSubBlockSamples], sendR[kEngineSubBlockSamples];
        fillSends (sendL, sendR);
        runDeferredResets (kDeferFdn);
        delayMemory.usedSinceReset |= kDeferFdn;
        reverbSend.fdnReverb.processRun (sendL, sendR, retL, retR, n);
        for (int i = 0; i < n; ++i)
        {
            retL[i] *= kFdnReturnGain;
            retR[i] *= kFdnReturnGain;
        }
        return true;
    }
    return false;
}

// With no reverb running and no return ringing in its damping, a sub-block whose sends all stay
// below the threshold hears no return: its wet samples are worked out in one pass. Returns false
// when a send is above the threshold, which leaves the sub-block to the sample-by-sample pass.
forcedinline bool DelayEngine::mixSilentSends (const SubBlockPair& coloured, SubBlockPair& wet,
                                               bool framesAtRest) noexcept
{
    const auto& c = renderContext;
    const auto& cL = coloured.left;
    const auto& cR = coloured.right;
    auto& wetL = wet.left;
    auto& wetR = wet.right;
    const int n = c.frameCount;
    const auto& first = c.frames[0];
    bool sending = false;
    const auto wetPair = [&] (int i, const EngineFrame& frame)
    {
        const float send01 = sendAmount (frame);
        sending |= sendHeard (send01 * cL[i], send01 * cR[i]);
        const float g = wetGain (frame);
        wetL[i] = wetWithReturn (cL[i], 0.0f, g);
        wetR[i] = wetWithReturn (cR[i], 0.0f, g);
    };
    if (framesAtRest)
    {
        // Four samples at a time, each lane as wetPair works it out.
        const Float4 send = Float4::filled (sendAmount (first)), none = Float4::filled (0.0f);
        const Float4 g = Float4::filled (wetGain (first));
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const Float4 l = Float4::load (cL + i), r = Float4::load (cR + i);
            sending |= anyLane (sendHeard (send * l, send * r));
            wetWithReturn (l, none, g).store (wetL + i);
            wetWithReturn (r, none, g).store (wetR + i);
        }
        for (; i < n; ++i)
            wetPair (i, first);
    }
    else
        for (int i = 0; i < n; ++i)
            wetPair (i, c.frames[static_cast<size_t> (i)]);
    return !sending;
}

// The reverb return of sample i, whose sends are sL and sR, while the reverb is active: from the
// run when one ran, else from the reverb run for this sample alone; the tail count ends the reverb
// once sends and returns have stayed quiet long enough.
forcedinline void DelayEngine::reverbReturnOfSample (int i, float sL, float sR, const SubBlockPair& returned,
                                                     bool reverbRan, float& rL, float& rR) noexcept
{
    const bool modelStyle = !kReverbStyles[static_cast<size_t> (renderContext.reverbStyle)].fdn;
    if (reverbRan)
    {
        rL = returned.left[i];
        rR = returned.right[i];
    }
    else if (!modelStyle)
    {
        runDeferredResets (kDeferFdn);
        delayMemory.usedSinceReset |= kDeferFdn;
        float oL, oR;
        reverbSend.fdnReverb.process (sL, sR, oL, oR);
        rL = kFdnReturnGain * oL;
        rR = kFdnReturnGain * oR;
    }
    else if (reverbSend.buffer.getNumSamples() > 0)
    {
        // While its input has just started or its tail is about to end, the model reverb runs
        // sample by sample.
        runDeferredResets (kDeferModelAll);
        delayMemory.usedSinceReset |= kDeferModelAll;
        reverbSend.buffer.getWritePointer (0)[0] = sL;
        reverbSend.buffer.getWritePointer (1)[0] = sR;
        juce::AudioBuffer<float> view (reverbSend.buffer.getArrayOfWritePointers(), 2, 1);
        reverbSend.reverbModel.process (view);
        rL = view.getReadPointer (0)[0] * reverbSend.modelOutputGain;
        rR = view.getReadPointer (1)[0] * reverbSend.modelOutputGain * kModelRightTrim;
    }

    if (sendsAndReturnsQuiet (sL, sR, rL, rR))
        reverbSend.tailSamples = std::min (reverbSend.tailSamples + 1, reverbSend.tailLimit);
    else
        reverbSend.tailSamples = 0;
    if (reverbSend.tailSamples >= reverbSend.tailLimit)
        reverbSend.active = false;
}

// The reverb send and return over the sub-block, and the wet samples they give: in one pass while
// no send is heard or a run's return is mixed, else sample by sample.
forcedinline void DelayEngine::mixReverbReturn (const SubBlockPair& coloured, const SubBlockPair& returned,
                                                bool reverbRan, bool framesAtRest, SubBlockPair& wet) noexcept
{
    const auto& c = renderContext;
    const auto& cL = coloured.left;
    const auto& cR = coloured.right;
    auto& wetL = wet.left;
    auto& wetR = wet.right;
    const int n = c.frameCount;
    if (!reverbSend.active && !(reverbSend.returnLive && reverbSend.dampReady) &&
        mixSilentSends (coloured, wet, framesAtRest))
        return;
#if VYR_FLOAT4_SSE2
    // A reverb that ran as one run, with its return damped from the start, is mixed in one pass.
    if (reverbRan && reverbSend.returnLive && reverbSend.dampReady)
    {
        mixReturnRun (cL, cR, returned.left, returned.right, wetL, wetR);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        const float send01 = sendAmount (frame);
        const float sL = send01 * cL[i];
        const float sR = send01 * cR[i];
        if (sendHeard (sL, sR))
        {
            reverbSend.active = true;
            reverbSend.tailSamples = 0;
        }
        float rL = 0.0f, rR = 0.0f;
        if (reverbSend.active)
            reverbReturnOfSample (i, sL, sR, returned, reverbRan, rL, rR);

        // Return damping.
        if (rL != 0.0f || rR != 0.0f)
            reverbSend.returnLive = true;
        if (reverbSend.returnLive && reverbSend.dampReady)
        {
            rL = reverbSend.dampFilters[0].process (reverbSend.dampCoefficients, rL);
            rR = reverbSend.dampFilters[1].process (reverbSend.dampCoefficients, rR);
        }

        const float g = wetGain (frame);
        wetL[i] = wetWithReturn (cL[i], rL, g);
        wetR[i] = wetWithReturn (cR[i], rR, g);
    }
}

// The equal-power dry and wet gains for `mix` (0..1), worked out again only when the mix changes.
forcedinline void DelayEngine::followEqualPower (float mix) noexcept
{
    if (mix != wetOutput.equalPowerInput)
    {
        const float a = std::clamp (mix, 0.0f, 1.0f) * vyrMath::halfPi<float>;
        wetOutput.equalPowerGains[0] = std::cos (a);
        wetOutput.equalPowerGains[1] = std::sin (a);
        wetOutput.equalPowerInput = mix;
    }
}

// Whether the sub-block is stereo, of consecutive samples, at one width and one mix: then its
// output is written in passes over the sub-block (writeUniformOutput).
forcedinline bool DelayEngine::outputUniform (bool framesAtRest) const noexcept
{
    const auto& c = renderContext;
    const int n = c.frameCount;
    const auto& head = c.frames[0];
    bool uniform = c.stereoOut && c.frames[static_cast<size_t> (n - 1)].sampleIndex - head.sampleIndex == n - 1;
    for (int i = 1; i < n && uniform && !framesAtRest; ++i)
        uniform =
            c.frames[static_cast<size_t> (i)].width == head.width && c.frames[static_cast<size_t> (i)].mix == head.mix;
    return uniform;
}

// The output of a uniform sub-block: the width law, the limits and the lanes in passes over the
// sub-block, the wet tail sample by sample.
forcedinline void DelayEngine::writeUniformOutput (SubBlockPair& wet) noexcept
{
    const auto& c = renderContext;
    auto& wetL = wet.left;
    auto& wetR = wet.right;
    const int n = c.frameCount;
    const auto& head = c.frames[0];
    float widthGain = 1.0f, widthSide = 1.0f;
    widthLaw (std::clamp (head.width, 0.0f, 200.0f), widthSide, widthGain);
    alignas (16) float levels[kEngineSubBlockSamples];
    int done = 0;
    {
        // Four samples at a time, each lane as the loop below works it out.
        const Float4 gain = Float4::filled (widthGain), side = Float4::filled (widthSide);
        for (; done + 4 <= n; done += 4)
        {
            Float4 L = Float4::load (wetL + done), R = Float4::load (wetR + done);
            leavingWet<true> (L, R, side, gain).store (levels + done);
            L.store (wetL + done);
            R.store (wetR + done);
        }
    }
    for (int i = done; i < n; ++i)
        levels[i] = leavingWet<true> (wetL[i], wetR[i], widthSide, widthGain);
    float peak = wetOutput.peak;
    int quiet = wetOutput.quietSamples;
    for (int i = 0; i < n; ++i)
        followWetTail (levels[i], peak, quiet, wetOutput.quietLimit);
    wetOutput.peak = peak;
    wetOutput.quietSamples = quiet;
    wetOutput.audible = quiet < wetOutput.quietLimit;

    followEqualPower (head.mix);
    const int start = head.sampleIndex;
    float* const dryLeftLane = c.dryLanes[0];
    float* const dryRightLane = c.dryLanes[1];
    float* const wetLane = c.wetLane;
    if (wetLane != nullptr)
    {
        const float dryGain = wetOutput.equalPowerGains[0], wetGain = wetOutput.equalPowerGains[1];
        for (int i = 0; i < n; ++i)
        {
            dryLeftLane[start + i] = dryGain * c.frames[static_cast<size_t> (i)].inLeft;
            dryRightLane[start + i] = dryGain * c.frames[static_cast<size_t> (i)].inRight;
            wetLane[start + i] = wetGain;
        }
    }
    std::copy (wetL, wetL + n, c.out[0] + start);
    std::copy (wetR, wetR + n, c.out[1] + start);
}

// The output frame by frame: the width law (stereo), the limits, the wet tail and the equal-power
// dry/wet lanes of each frame at its own controls and sample.
forcedinline void DelayEngine::writeOutputPerFrame (const SubBlockPair& wet) noexcept
{
    const auto& c = renderContext;
    const auto& wetL = wet.left;
    const auto& wetR = wet.right;
    const int n = c.frameCount;
    float* const dryLeftLane = c.dryLanes[0];
    float* const dryRightLane = c.dryLanes[1];
    float* const wetLane = c.wetLane;
    float widthCache = -1.0f, widthGain = 1.0f, widthSide = 1.0f;
    float peak = wetOutput.peak;
    int quiet = wetOutput.quietSamples;
    for (int i = 0; i < n; ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        const int j = frame.sampleIndex;
        float L = wetL[i], R = wetR[i];
        float level;
        if (c.stereoOut)
        {
            const float w = std::clamp (frame.width, 0.0f, 200.0f);
            if (w != widthCache)
            {
                widthCache = w;
                widthLaw (w, widthSide, widthGain);
            }
            level = leavingWet<true> (L, R, widthSide, widthGain);
        }
        else
            level = leavingWet<false> (L, R, widthSide, widthGain);
        followWetTail (level, peak, quiet, wetOutput.quietLimit);
        followEqualPower (frame.mix);
        if (wetLane != nullptr)
        {
            dryLeftLane[j] = wetOutput.equalPowerGains[0] * frame.inLeft;
            dryRightLane[j] = wetOutput.equalPowerGains[0] * frame.inRight;
            wetLane[j] = wetOutput.equalPowerGains[1];
        }

        c.out[0][j] = L;
        if (c.stereoOut)
            c.out[1][j] = R;
    }
    wetOutput.peak = peak;
    wetOutput.quietSamples = quiet;
    wetOutput.audible = quiet < wetOutput.quietLimit;
}

// Up to 16 collected wet samples through the wet path's stages to the output and the dry/wet lanes.
void DelayEngine::processEngineSubBlock() noexcept
{
    auto& c = renderContext;
    if (c.frameCount <= 0)
        return;
    // Frames that all carry the same controls are not looked through one by one.
    const bool framesAtRest = c.framesAtRest;

    SubBlockPair in, coloured, returned{}, wet;
    gatherWet (in);
    runCharacterStages (in, coloured);
    spreadWet (coloured, framesAtRest);
    runEnsemble (coloured, framesAtRest);
    const bool reverbRan = runReverbAsRun (coloured, returned, framesAtRest);
    mixReverbReturn (coloured, returned, reverbRan, framesAtRest, wet);
    filterWet (wet.left, wet.right);
    if (outputUniform (framesAtRest))
        writeUniformOutput (wet);
    else
        writeOutputPerFrame (wet);
    c.frameCount = 0;
}
