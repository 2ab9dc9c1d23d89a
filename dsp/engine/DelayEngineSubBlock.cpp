// The sub-block processing of a delay engine: up to 16 collected wet samples pass the character
// stages and their blend, the spread, the "Diffused" ensemble, the reverb send and return, the
// wet filters and the width law; the wet tail is tracked and the dry/wet lanes are written.

#include "dsp/engine/DelayEngine.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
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
    const auto hpL = wetHighPass[0].getCoefficients(), hpR = wetHighPass[1].getCoefficients();
    const auto lpL = wetLowPass[0].getCoefficients(), lpR = wetLowPass[1].getCoefficients();
    const auto hsL = wetHighPass[0].getState(), hsR = wetHighPass[1].getState();
    const auto lsL = wetLowPass[0].getState(), lsR = wetLowPass[1].getState();
    const __m128 g = _mm_setr_ps (hpL.g, hpR.g, lpL.g, lpR.g);
    const __m128 h = _mm_setr_ps (hpL.h, hpR.h, lpL.h, lpR.h);
    const __m128 gPlusR2 = _mm_setr_ps (hpL.gPlusR2, hpR.gPlusR2, lpL.gPlusR2, lpR.gPlusR2);
    __m128 s1 = _mm_setr_ps (hsL.s1, hsR.s1, lsL.s1, lsR.s1);
    __m128 s2 = _mm_setr_ps (hsL.s2, hsR.s2, lsL.s2, lsR.s2);
    const __m128 lowLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1)); // lanes 2 and 3

    // One step: in holds the high-pass inputs in lanes 0, 1 and the low-pass inputs in 2, 3.
    const auto step = [&] (__m128 in, __m128 on) noexcept
    {
        const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (in, _mm_mul_ps (s1, gPlusR2)), s2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
        s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
        s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
        const __m128 y = _mm_or_ps (_mm_and_ps (lowLanes, yLP), _mm_andnot_ps (lowLanes, yHP));
        return _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (y, in), on));
    };
    // Frame i's reads with a non-finite read as 0, in lanes 0 and 1.
    const auto read = [&] (int i) noexcept
    {
        const __m128 x = _mm_unpacklo_ps (_mm_load_ss (wetLeft + i), _mm_load_ss (wetRight + i));
        const __m128 finite =
            _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (std::numeric_limits<float>::infinity()));
        return _mm_and_ps (finite, x);
    };
    const auto switches = [&] (int i) noexcept
    {
        return _mm_set_ps (c.frames[static_cast<size_t> (i)].lowPassOn, c.frames[static_cast<size_t> (i)].lowPassOn,
                           c.frames[static_cast<size_t> (i)].highPassOn, c.frames[static_cast<size_t> (i)].highPassOn);
    };
    const auto switchesApart = [&] (int i) noexcept
    {
        return _mm_set_ps (c.frames[static_cast<size_t> (i) - 1].lowPassOn,
                           c.frames[static_cast<size_t> (i) - 1].lowPassOn,
                           c.frames[static_cast<size_t> (i)].highPassOn, c.frames[static_cast<size_t> (i)].highPassOn);
    };

    // First frame: the high-pass only.
    {
        const __m128 lowState1 = s1, lowState2 = s2;
        const __m128 y = step (read (0), switches (0));
        s1 = _mm_or_ps (_mm_and_ps (lowLanes, lowState1), _mm_andnot_ps (lowLanes, s1));
        s2 = _mm_or_ps (_mm_and_ps (lowLanes, lowState2), _mm_andnot_ps (lowLanes, s2));
        __m128 carried = y; // the high-pass outputs of the frame before, in lanes 0 and 1
        const auto emit = [&] (int i, __m128 z) noexcept
        {
            _mm_store_ss (wetLeft + i, _mm_movehl_ps (z, z));
            _mm_store_ss (wetRight + i, _mm_shuffle_ps (z, z, _MM_SHUFFLE (3, 3, 3, 3)));
        };
        if (c.framesAtRest)
        {
            const __m128 on = switches (0);
#pragma GCC unroll 2
            for (int i = 1; i < n; ++i)
            {
                const __m128 z = step (_mm_movelh_ps (read (i), carried), on);
                emit (i - 1, z);
                carried = z;
            }
        }
        else
        {
            for (int i = 1; i < n; ++i)
            {
                const __m128 z = step (_mm_movelh_ps (read (i), carried), switchesApart (i));
                emit (i - 1, z);
                carried = z;
            }
        }
        // Last frame: the low-pass only.
        const __m128 highState1 = s1, highState2 = s2;
        const __m128 z = step (_mm_movelh_ps (_mm_setzero_ps(), carried), switches (n - 1));
        emit (n - 1, z);
        s1 = _mm_or_ps (_mm_and_ps (lowLanes, s1), _mm_andnot_ps (lowLanes, highState1));
        s2 = _mm_or_ps (_mm_and_ps (lowLanes, s2), _mm_andnot_ps (lowLanes, highState2));
    }

    alignas (16) float a[4], b[4];
    _mm_store_ps (a, s1);
    _mm_store_ps (b, s2);
    wetHighPass[0].setState ({ a[0], b[0] });
    wetHighPass[1].setState ({ a[1], b[1] });
    wetLowPass[0].setState ({ a[2], b[2] });
    wetLowPass[1].setState ({ a[3], b[3] });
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
    // Each maximum takes its operands in std::max's order (a NaN on the left is kept).
    unsigned loud = 0, quiet = 0;
    int i = 0;
    {
        const __m128 threshold = _mm_set1_ps (kSendThreshold);
        const auto magnitude = [] (__m128 x) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); };
        for (; i + 4 <= n; i += 4)
        {
            const __m128 send = _mm_load_ps (sends + i);
            const __m128 sL = magnitude (_mm_mul_ps (send, _mm_loadu_ps (left + i)));
            const __m128 sR = magnitude (_mm_mul_ps (send, _mm_loadu_ps (right + i)));
            const __m128 rL = magnitude (_mm_loadu_ps (returnLeft + i));
            const __m128 rR = magnitude (_mm_loadu_ps (returnRight + i));
            const __m128 sendPeak = _mm_max_ps (sR, sL);
            const __m128 peak = _mm_max_ps (sR, _mm_max_ps (sL, _mm_max_ps (rR, rL)));
            loud |= static_cast<unsigned> (_mm_movemask_ps (_mm_cmpgt_ps (sendPeak, threshold))) << i;
            quiet |= static_cast<unsigned> (_mm_movemask_ps (_mm_cmple_ps (peak, threshold))) << i;
        }
    }
    for (; i < n; ++i)
    {
        const float sL = sends[i] * left[i], sR = sends[i] * right[i];
        const float rL = returnLeft[i], rR = returnRight[i];
        loud |= static_cast<unsigned> (std::max (std::abs (sL), std::abs (sR)) > kSendThreshold) << i;
        quiet |= static_cast<unsigned> (std::max ({ std::abs (rL), std::abs (rR), std::abs (sL), std::abs (sR) }) <=
                                        kSendThreshold)
                 << i;
    }
    // A sample that is not quiet leaves the count at 0, a loud quiet one at 1; quiet ones count on.
    const unsigned restarts = (~quiet | loud) & ((1u << n) - 1u);
    if (restarts == 0)
        reverbTailSamples += n;
    else
    {
        const int last = 31 - __builtin_clz (restarts);
        reverbTailSamples = n - 1 - last + static_cast<int> ((quiet >> last) & 1u);
    }

    // The damping, both channels in lanes 0 and 1 a sample at a time; then the wet samples, four
    // at a time.
    const auto& k = reverbDampCoefficients;
    const __m128 b0 = _mm_set1_ps (k.b0), b1 = _mm_set1_ps (k.b1), b2 = _mm_set1_ps (k.b2);
    const __m128 a1 = _mm_set1_ps (k.a1), a2 = _mm_set1_ps (k.a2);
    __m128 s1 = _mm_setr_ps (reverbDampFilters[0].s1, reverbDampFilters[1].s1, 0.0f, 0.0f);
    __m128 s2 = _mm_setr_ps (reverbDampFilters[0].s2, reverbDampFilters[1].s2, 0.0f, 0.0f);
    alignas (16) float dampedL[kEngineSubBlockSamples], dampedR[kEngineSubBlockSamples];
    for (i = 0; i < n; ++i)
    {
        const __m128 x = _mm_unpacklo_ps (_mm_load_ss (returnLeft + i), _mm_load_ss (returnRight + i));
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        _mm_store_ss (dampedL + i, y);
        _mm_store_ss (dampedR + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    {
        const __m128 returnGain = _mm_set1_ps (kReturnGain);
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto wet = [&] (__m128 dry, __m128 damped, __m128 gain)
        {
            const __m128 w = _mm_add_ps (dry, _mm_mul_ps (returnGain, damped));
            const __m128 finite = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), w), largest);
            return _mm_mul_ps (_mm_and_ps (finite, w), gain);
        };
        for (i = 0; i + 4 <= n; i += 4)
        {
            const __m128 gain = _mm_load_ps (gains + i);
            _mm_storeu_ps (wetLeft + i, wet (_mm_loadu_ps (left + i), _mm_load_ps (dampedL + i), gain));
            _mm_storeu_ps (wetRight + i, wet (_mm_loadu_ps (right + i), _mm_load_ps (dampedR + i), gain));
        }
    }
    for (; i < n; ++i)
    {
        wetLeft[i] = finiteOrZero (left[i] + kReturnGain * dampedL[i]) * gains[i];
        wetRight[i] = finiteOrZero (right[i] + kReturnGain * dampedR[i]) * gains[i];
    }
    alignas (16) float a[4], b[4];
    _mm_store_ps (a, s1);
    _mm_store_ps (b, s2);
    reverbDampFilters[0].s1 = a[0];
    reverbDampFilters[1].s1 = a[1];
    reverbDampFilters[0].s2 = b[0];
    reverbDampFilters[1].s2 = b[1];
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
    if (!renderingPlain && !c.hpfMoving && !c.lpfMoving)
    {
#if VYR_HAS_FLOAT8
        if (threeOperandWetFilters)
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
            if (c.hpfMoving && std::abs (frame.highPassHz - wetHighPassCacheHz) > kCutoffTolerance)
            {
                wetHighPassCacheHz = frame.highPassHz;
                for (auto& f : wetHighPass)
                    f.setCutoffFrequency (frame.highPassHz);
            }
            if (c.lpfMoving && std::abs (frame.lowPassHz - wetLowPassCacheHz) > kCutoffTolerance)
            {
                wetLowPassCacheHz = frame.lowPassHz;
                for (auto& f : wetLowPass)
                    f.setCutoffFrequency (frame.lowPassHz);
            }
        }
        const auto filter = [&] (int ch, float x)
        {
            x = finiteOrZero (x);
            const float y = x + (wetHighPass[ch].processSample (x) - x) * frame.highPassOn;
            return y + (wetLowPass[ch].processSample (y) - y) * frame.lowPassOn;
        };
        wetLeft[i] = filter (0, wetLeft[i]);
        wetRight[i] = filter (1, wetRight[i]);
    }
}

void DelayEngine::processEngineSubBlock() noexcept
{
    auto& c = renderContext;
    const int n = c.frameCount;
    if (n <= 0)
        return;

    float inL[kEngineSubBlockSamples], inR[kEngineSubBlockSamples];
    float aL[kEngineSubBlockSamples], aR[kEngineSubBlockSamples];
    float bL[kEngineSubBlockSamples], bR[kEngineSubBlockSamples];
    alignas (16) float cL[kEngineSubBlockSamples], cR[kEngineSubBlockSamples];
    float retL[kEngineSubBlockSamples]{}, retR[kEngineSubBlockSamples]{};
    alignas (16) float wetL[kEngineSubBlockSamples], wetR[kEngineSubBlockSamples];

    for (int i = 0; i < n; ++i)
    {
        inL[i] = c.frames[static_cast<size_t> (i)].wetLeft;
        inR[i] = c.frames[static_cast<size_t> (i)].wetRight;
    }

    // Character stages over the whole sub-block, blended per sample.
    if (stageAOn)
        characterStageA.processBlock (inL, inR, aL, aR, n);
    if (stageBOn)
        characterStageB.processBlock (inL, inR, bL, bR, n);

    // A blend at rest (no switch waiting, no ramp) has one value for the sub-block and is worked
    // out over it in one pass.
    float ensembleWet = -1.0f, ensembleDetune = -1.0f; // the amounts given to `detune` in this sub-block
    const bool blendAtRest = !renderingPlain && stageSwitchDelay <= 0 && !stageBlend.isMoving();
    const auto blendSample = [&] (int i, float x)
    {
        if (!stageAOn)
        {
            aL[i] = bL[i];
            aR[i] = bR[i];
        }
        if (!stageBOn)
        {
            bL[i] = aL[i];
            bR[i] = aR[i];
        }
        cL[i] = finiteOrZero (aL[i] + (bL[i] - aL[i]) * x);
        cR[i] = finiteOrZero (aR[i] + (bR[i] - aR[i]) * x);
    };
    if (blendAtRest)
    {
        const float x = smoothstep (stageBlend.target);
        for (int i = 0; i < n; ++i)
            blendSample (i, x);
    }
    // Frames that all carry the same controls are not looked through one by one.
    const bool framesAtRest = c.framesAtRest && !renderingPlain;
    const auto& first = c.frames[0];
    float spreadAmounts[kEngineSubBlockSamples], spreadTimesMs[kEngineSubBlockSamples];
    if (framesAtRest)
    {
        std::fill_n (spreadAmounts, n, first.detune);
        std::fill_n (spreadTimesMs, n, first.spreadMs);
    }
    for (int i = 0; i < n && !(blendAtRest && framesAtRest); ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        if (!blendAtRest)
        {
            if (stageSwitchDelay > 0 && --stageSwitchDelay == 0)
                stageBlend.setTarget (static_cast<float> (pendingStage));
            blendSample (i, smoothstep (stageBlend.next()));
        }
        spreadAmounts[i] = frame.detune;
        spreadTimesMs[i] = frame.spreadMs;
    }

    stereoSpread.processBlock (cL, cR, spreadAmounts, spreadTimesMs, n, c.stereoOut);

    // The "Diffused" ensemble: a sub-block at one weight and depth goes in one call.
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
            usedSinceReset |= kDeferDetune;
            // Giving the ensemble the values it was given last changes nothing.
            const float wetAmount = std::clamp (frame.diffusedWeight, 0.0f, 1.0f);
            const float detuneAmount = std::clamp (frame.depth, 0.0f, 1.0f);
            if (renderingPlain || !sameBits (wetAmount, ensembleWet) || !sameBits (detuneAmount, ensembleDetune))
            {
                detune.setWetAmount (wetAmount);
                detune.setDetuneAmount (detuneAmount);
                ensembleWet = wetAmount;
                ensembleDetune = detuneAmount;
            }
            if (uniformDiffused && !renderingPlain)
            {
                detune.process (cL, cR, n);
                for (int j = 0; j < n; ++j)
                {
                    cL[j] = finiteOrZero (cL[j]);
                    cR[j] = finiteOrZero (cR[j]);
                }
                break;
            }
            detune.process (cL[i], cR[i], cL[i], cR[i]);
            cL[i] = finiteOrZero (cL[i]);
            cR[i] = finiteOrZero (cR[i]);
        }
    }

    // The stage that is no longer selected stops once the blend has arrived.
    if (stageSwitchDelay == 0 && !stageBlend.isMoving())
    {
        if (pendingStage == 0)
            stageBOn = false;
        else
            stageAOn = false;
    }

    // The reverb send of every sample of the sub-block, for a reverb that takes it as one run.
    const auto fillSends = [&] (float* sendL, float* sendR)
    {
        const auto scale = [&] (int i, float send01)
        {
            sendL[i] = send01 * cL[i];
            sendR[i] = send01 * cR[i];
        };
        if (framesAtRest)
        {
            const float send01 = sendAmount (first);
            for (int i = 0; i < n; ++i)
                scale (i, send01);
        }
        else
            for (int i = 0; i < n; ++i)
                scale (i, sendAmount (c.frames[static_cast<size_t> (i)]));
    };

    // The model reverb runs once per sub-block while its input and tail allow.
    const bool modelStyle = !kReverbStyles[static_cast<size_t> (c.reverbStyle)].fdn;
    const bool blockReverb =
        modelStyle && reverbActive && !reverbModel.pathSwitchActive && reverbTailSamples + n < reverbTailLimit;
    if (blockReverb)
    {
        float* sendL = reverbSendBuffer.getWritePointer (0);
        float* sendR = reverbSendBuffer.getWritePointer (1);
        fillSends (sendL, sendR);
        runDeferredResets (kDeferModelAll);
        usedSinceReset |= kDeferModelAll;
        juce::AudioBuffer<float> view (reverbSendBuffer.getArrayOfWritePointers(), 2, n);
        reverbModel.process (view);
        for (int i = 0; i < n; ++i)
        {
            retL[i] = sendL[i] * modelOutputGain;
            retR[i] = sendR[i] * modelOutputGain * kModelRightTrim;
        }
    }

    // The FDN reverb likewise takes the sub-block as one run while its input and tail allow.
    const bool blockFdn = !modelStyle && reverbActive && reverbTailSamples + n < reverbTailLimit;
    if (blockFdn)
    {
        float sendL[kEngineSubBlockSamples], sendR[kEngineSubBlockSamples];
        fillSends (sendL, sendR);
        runDeferredResets (kDeferFdn);
        usedSinceReset |= kDeferFdn;
        fdnReverb.processRun (sendL, sendR, retL, retR, n);
        for (int i = 0; i < n; ++i)
        {
            retL[i] *= kFdnReturnGain;
            retR[i] *= kFdnReturnGain;
        }
    }

    float* const dryLeftLane = c.dryLanes[0];
    float* const dryRightLane = c.dryLanes[1];
    float* const wetLane = c.wetLane;
    float widthCache = -1.0f, widthGain = 1.0f, widthSide = 1.0f;
    // With no reverb running and no return ringing in its damping, a sub-block whose sends all stay
    // below the threshold hears no return: its wet samples are worked out in one pass, which a send
    // above the threshold leaves to the sample-by-sample pass.
    bool silentSends = !renderingPlain && !reverbActive && !(reverbReturnLive && reverbDampReady);
    if (silentSends)
    {
        bool sending = false;
        const auto wetPair = [&] (int i, const EngineFrame& frame)
        {
            const float send01 = sendAmount (frame);
            sending |= std::max (std::abs (send01 * cL[i]), std::abs (send01 * cR[i])) > kSendThreshold;
            const float g = wetGain (frame);
            wetL[i] = finiteOrZero (cL[i] + kReturnGain * 0.0f) * g;
            wetR[i] = finiteOrZero (cR[i] + kReturnGain * 0.0f) * g;
        };
        if (framesAtRest)
        {
            // Four samples at a time, each lane as wetPair works it out.
            const Float4 send = Float4::filled (sendAmount (first)), threshold = Float4::filled (kSendThreshold);
            const Float4 zero = Float4::filled (0.0f), returned = Float4::filled (kReturnGain * 0.0f);
            const Float4 g = Float4::filled (wetGain (first));
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const Float4 l = Float4::load (cL + i), r = Float4::load (cR + i);
                const Float4 sL = abs (send * l), sR = abs (send * r);
                sending |= anyLane (select (sL < sR, sR, sL) > threshold);
                const Float4 wL = l + returned, wR = r + returned;
                (select (isFinite (wL), wL, zero) * g).store (wetL + i);
                (select (isFinite (wR), wR, zero) * g).store (wetR + i);
            }
            for (; i < n; ++i)
                wetPair (i, first);
        }
        else
            for (int i = 0; i < n; ++i)
                wetPair (i, c.frames[static_cast<size_t> (i)]);
        silentSends = !sending;
    }
    // A reverb that ran as one run, with its return damped from the start, is mixed in one pass.
    bool returnRun = false;
#if VYR_FLOAT4_SSE2
    returnRun = !silentSends && !renderingPlain && (blockFdn || blockReverb) && reverbReturnLive && reverbDampReady;
    if (returnRun)
        mixReturnRun (cL, cR, retL, retR, wetL, wetR);
#endif
    if (!silentSends && !returnRun)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto& frame = c.frames[static_cast<size_t> (i)];

            // Reverb send and return.
            const float send01 = sendAmount (frame);
            const float sL = send01 * cL[i];
            const float sR = send01 * cR[i];
            if (std::max (std::abs (sL), std::abs (sR)) > kSendThreshold)
            {
                reverbActive = true;
                reverbTailSamples = 0;
            }
            float rL = 0.0f, rR = 0.0f;
            if (reverbActive)
            {
                if (blockFdn || blockReverb)
                {
                    rL = retL[i];
                    rR = retR[i];
                }
                else if (!modelStyle)
                {
                    runDeferredResets (kDeferFdn);
                    usedSinceReset |= kDeferFdn;
                    float oL, oR;
                    fdnReverb.process (sL, sR, oL, oR);
                    rL = kFdnReturnGain * oL;
                    rR = kFdnReturnGain * oR;
                }
                else if (reverbSendBuffer.getNumSamples() > 0)
                {
                    // While its input has just started or its tail is about to end, the model reverb
                    // runs sample by sample.
                    runDeferredResets (kDeferModelAll);
                    usedSinceReset |= kDeferModelAll;
                    reverbSendBuffer.getWritePointer (0)[0] = sL;
                    reverbSendBuffer.getWritePointer (1)[0] = sR;
                    juce::AudioBuffer<float> view (reverbSendBuffer.getArrayOfWritePointers(), 2, 1);
                    reverbModel.process (view);
                    rL = view.getReadPointer (0)[0] * modelOutputGain;
                    rR = view.getReadPointer (1)[0] * modelOutputGain * kModelRightTrim;
                }

                if (std::max ({ std::abs (rL), std::abs (rR), std::abs (sL), std::abs (sR) }) <= kSendThreshold)
                    reverbTailSamples = std::min (reverbTailSamples + 1, reverbTailLimit);
                else
                    reverbTailSamples = 0;
                if (reverbTailSamples >= reverbTailLimit)
                    reverbActive = false;
            }

            // Return damping.
            if (rL != 0.0f || rR != 0.0f)
                reverbReturnLive = true;
            if (reverbReturnLive && reverbDampReady)
            {
                rL = reverbDampFilters[0].process (reverbDampCoefficients, rL);
                rR = reverbDampFilters[1].process (reverbDampCoefficients, rR);
            }

            float L = finiteOrZero (cL[i] + kReturnGain * rL);
            float R = finiteOrZero (cR[i] + kReturnGain * rR);

            const float g = wetGain (frame);
            L *= g;
            R *= g;

            wetL[i] = L;
            wetR[i] = R;
        }
    }

    filterWet (wetL, wetR);

    // A stereo sub-block of consecutive samples at one width and one mix goes through the width
    // law, the limits and the lanes in passes over the sub-block, the wet tail sample by sample.
    const auto& head = c.frames[0];
    bool uniform =
        !renderingPlain && c.stereoOut && c.frames[static_cast<size_t> (n - 1)].sampleIndex - head.sampleIndex == n - 1;
    for (int i = 1; i < n && uniform && !framesAtRest; ++i)
        uniform =
            c.frames[static_cast<size_t> (i)].width == head.width && c.frames[static_cast<size_t> (i)].mix == head.mix;
    if (uniform)
    {
        widthLaw (std::clamp (head.width, 0.0f, 200.0f), widthSide, widthGain);
        alignas (16) float levels[kEngineSubBlockSamples];
        int done = 0;
        {
            // Four samples at a time, each lane as the loop below works it out.
            const Float4 half = Float4::filled (0.5f), gain = Float4::filled (widthGain);
            const Float4 side = Float4::filled (widthSide), zero = Float4::filled (0.0f);
            const Float4 limit = Float4::filled (kWetLimit), negativeLimit = Float4::filled (-kWetLimit);
            const Float4 silence = Float4::filled (kWetSilenceFloor);
            const auto limited = [&] (Float4 x)
            {
                x = clamp (select (isFinite (x), x, zero), negativeLimit, limit);
                return select (abs (x) < silence, zero, x);
            };
            for (; done + 4 <= n; done += 4)
            {
                const Float4 l = Float4::load (wetL + done), r = Float4::load (wetR + done);
                const Float4 mid = (l + r) * half;
                const Float4 sideSignal = (l - r) * half;
                const Float4 L = limited (gain * (mid + side * sideSignal));
                const Float4 R = limited (gain * (mid - side * sideSignal));
                ((abs (L) + abs (R)) * half).store (levels + done);
                L.store (wetL + done);
                R.store (wetR + done);
            }
        }
        for (int i = done; i < n; ++i)
        {
            const float mid = (wetL[i] + wetR[i]) * 0.5f;
            const float sideSignal = (wetL[i] - wetR[i]) * 0.5f;
            float L = std::clamp (finiteOrZero (widthGain * (mid + widthSide * sideSignal)), -kWetLimit, kWetLimit);
            float R = std::clamp (finiteOrZero (widthGain * (mid - widthSide * sideSignal)), -kWetLimit, kWetLimit);
            L = std::abs (L) < kWetSilenceFloor ? 0.0f : L;
            R = std::abs (R) < kWetSilenceFloor ? 0.0f : R;
            levels[i] = (std::abs (L) + std::abs (R)) * 0.5f;
            wetL[i] = L;
            wetR[i] = R;
        }
        float peak = wetPeak;
        int quiet = quietSamples;
        for (int i = 0; i < n; ++i)
        {
            peak = vyrShaping::selectWithoutBranch (levels[i] > peak, levels[i], peak * kWetPeakDecay);
            quiet = peak <= kWetTailThreshold ? std::min (quiet + 1, quietLimit) : 0;
        }
        wetPeak = peak;
        quietSamples = quiet;
        wetAudible = quiet < quietLimit;

        if (head.mix != equalPowerInput)
        {
            const float a = std::clamp (head.mix, 0.0f, 1.0f) * vyrMath::halfPi<float>;
            equalPowerGains[0] = std::cos (a);
            equalPowerGains[1] = std::sin (a);
            equalPowerInput = head.mix;
        }
        const int start = head.sampleIndex;
        if (wetLane != nullptr)
        {
            const float dryGain = equalPowerGains[0], wetGain = equalPowerGains[1];
            for (int i = 0; i < n; ++i)
            {
                dryLeftLane[start + i] = dryGain * c.frames[static_cast<size_t> (i)].inLeft;
                dryRightLane[start + i] = dryGain * c.frames[static_cast<size_t> (i)].inRight;
                wetLane[start + i] = wetGain;
            }
        }
        std::copy (wetL, wetL + n, c.out[0] + start);
        std::copy (wetR, wetR + n, c.out[1] + start);
        c.frameCount = 0;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto& frame = c.frames[static_cast<size_t> (i)];
        const int j = frame.sampleIndex;
        float L = wetL[i], R = wetR[i];

        // Width: mono with +3 dB at 0, unchanged at 100, a wider side above.
        if (c.stereoOut)
        {
            const float w = std::clamp (frame.width, 0.0f, 200.0f);
            if (w != widthCache)
            {
                widthCache = w;
                widthLaw (w, widthSide, widthGain);
            }
            const float mid = (L + R) * 0.5f;
            const float sideSignal = (L - R) * 0.5f;
            L = widthGain * (mid + widthSide * sideSignal);
            R = widthGain * (mid - widthSide * sideSignal);
        }

        L = std::clamp (finiteOrZero (L), -kWetLimit, kWetLimit);
        R = std::clamp (finiteOrZero (R), -kWetLimit, kWetLimit);
        L = std::abs (L) < kWetSilenceFloor ? 0.0f : L;
        R = std::abs (R) < kWetSilenceFloor ? 0.0f : R;

        // Wet tail.
        const float level = c.stereoOut ? (std::abs (L) + std::abs (R)) * 0.5f : std::abs (L);
        wetPeak = vyrShaping::selectWithoutBranch (level > wetPeak, level, wetPeak * kWetPeakDecay);
        if (wetPeak <= kWetTailThreshold)
            quietSamples = std::min (quietSamples + 1, quietLimit);
        else
            quietSamples = 0;
        wetAudible = quietSamples < quietLimit;

        // Equal-power dry/wet lanes.
        if (frame.mix != equalPowerInput)
        {
            const float a = std::clamp (frame.mix, 0.0f, 1.0f) * vyrMath::halfPi<float>;
            equalPowerGains[0] = std::cos (a);
            equalPowerGains[1] = std::sin (a);
            equalPowerInput = frame.mix;
        }
        if (wetLane != nullptr)
        {
            dryLeftLane[j] = equalPowerGains[0] * frame.inLeft;
            dryRightLane[j] = equalPowerGains[0] * frame.inRight;
            wetLane[j] = equalPowerGains[1];
        }

        c.out[0][j] = L;
        if (c.stereoOut)
            c.out[1][j] = R;
    }

    c.frameCount = 0;
}
