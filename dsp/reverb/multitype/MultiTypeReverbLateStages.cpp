// The multi-type reverb voice after its cascade: the modulated late network with output taps B,
// the echo taps, the resonator bank, the bloom envelope and the transient ducker.

#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "dsp/primitives/Blend.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kInvSqrt8 = 0.35355339059327376f;
constexpr float kQuiet = 1e-7f;
constexpr float kStageOn = 1e-5f;

using vyrDsp::finiteOrZero;

constexpr bool lateLineModulated[8] = { true, true, false, true, true, false, true, true };
constexpr float outputTapBGains[3] = { 0.46f, 0.34f, 0.2f };
constexpr float echoModulationFactors[8] = { 0.31f, -0.47f, 0.59f, -0.73f, 0.89f, -1.0f, 0.41f, -0.63f };
constexpr float resonatorWeightsL[4] = { 0.53f, -0.77f, 1.0f, 0.49f };
constexpr float resonatorWeightsR[4] = { 1.0f, 0.72f, -0.58f, 0.46f };

using vyrDsp::lerp;
} // namespace

float MultiTypeReverbCore::readLateLine (int k, float delay, float modulation) noexcept
{
    auto& tap = lateTaps[static_cast<std::size_t> (k)];
    auto& words = lateInterp[k];
    const auto& line = lateLines[static_cast<std::size_t> (k)];
    if (!tap.crossfading)
        return readAllpassInterpolated (words[0], line, std::max (delay, 4.0f) + modulation);

    const float from = readAllpassInterpolated (words[0], line, std::max (tap.currentDelay, 4.0f) + modulation);
    const float to = readAllpassInterpolated (words[1], line, std::max (tap.nextDelay, 4.0f) + modulation);
    const float w = smoothstep (tap.crossfadePos);
    const float target = tap.nextDelay;
    tap.advance();
    if (!tap.crossfading || tap.nextDelay != target)
    {
        // The new read becomes the current one; a queued move starts its own new read.
        words[0] = words[1];
        words[1] = 0.0;
    }
    return finiteOrZero (from + (to - from) * w);
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processLateNetwork (const float (&in)[8], float x) noexcept
{
    const float rate = next (86), depth = next (87);
    const float cX = next (109), cD = next (110);
    const float drive = next (88);
    const float depthSamples = depth * 0.001f * static_cast<float> (sampleRate);

    float raw[8], f[8];
    for (int k = 0; k < 8; ++k)
    {
        const float m = lateLineModulated[k]
                            ? modulators[static_cast<std::size_t> (k)].next (rate, sampleRate) * depthSamples
                            : 0.0f;
        const float r = readLateLine (k, next (32 + k), m);
        float& lo = lateStates[static_cast<std::size_t> (2 * k)];
        float& md = lateStates[static_cast<std::size_t> (2 * k + 1)];
        lo = finiteOrZero (lo + (1.0f - cX) * (r - lo));
        md = finiteOrZero (md + (1.0f - cD) * (r - md));
        f[k] = finiteOrZero (next (40 + k) * lo + next (48 + k) * (md - lo) + next (56 + k) * (r - md));
        raw[k] = r;
    }

    const float rotationRaw = next (97);
    const float a = std::clamp (std::isfinite (rotationRaw) ? rotationRaw : 1.0f, 0.0f, 1.0f);
    const float invR = 1.0f / std::sqrt (1.0f + a * a);
    for (int h = 1; h < 8; h *= 2)
        for (int block = 0; block < 8; block += 2 * h)
            for (int i = block; i < block + h; ++i)
            {
                const float p = f[i], q = f[i + h];
                f[i] = finiteOrZero ((p + a * q) * invR);
                f[i + h] = finiteOrZero ((q - a * p) * invR);
            }

    const float g = next (90);
    for (std::size_t k = 0; k < 8; ++k)
    {
        float w = g * in[k] + f[k];
        if (drive > 0.0f)
            w = cubicSoftClip (w, drive);
        lateLines[k].write (finiteOrZero (std::clamp (w, -4.0f, 4.0f)));
    }
    return processOutputTapsB (raw, x);
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processOutputTapsB (const float (&r)[8], float x) noexcept
{
    const float pL = (r[0] - r[1] - r[2] + r[3] + r[4] - r[5] + r[6] - r[7]) * kInvSqrt8;
    const float pR = (-r[0] + r[1] - r[2] + r[3] + r[4] + r[5] - r[6] - r[7]) * kInvSqrt8;
    const float centre = 0.46f * (r[0] + r[1] - r[2] - r[3] + r[4] + r[5] - r[6] - r[7]) * kInvSqrt8;
    float tL = 0.0f, tR = 0.0f;
    for (std::size_t i = 0; i < 3; ++i)
    {
        tL += outputTapBGains[i] * tapLinesB[i].read (outputTapBDelays[i]);
        tR += outputTapBGains[i] * tapLinesB[3 + i].read (outputTapBDelays[3 + i]);
    }
    for (std::size_t i = 0; i < 3; ++i)
    {
        tapLinesB[i].write (pL);
        tapLinesB[3 + i].write (pR);
    }
    const float g = std::isfinite (x) ? std::clamp (x, 0.0f, 1.15f) * 0.88f : 0.72f;
    const float n = std::sqrt (g * g + 0.2116f + 1e-6f);
    return { finiteOrZero ((g * tL + centre) / n), finiteOrZero ((g * tR + centre) / n) };
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processEchoTaps (float inL, float inR) noexcept
{
    const float level = next (98), feedback = next (99), cross = next (100), drive = next (101);
    const float c1 = next (102), c2 = next (103), depth = next (104), limit = next (105);
    if (!echoActive)
        return { 0.0f, 0.0f };

    const bool inputOn = smootherTarget (98) > kStageOn || smootherTarget (99) > kStageOn;
    const float mod = echoModulator.next (std::max (smootherValue (86), 0.03f) * 0.23f, sampleRate) * depth;

    float accL = 0.0f, accR = 0.0f, sumL = 0.0f, sumR = 0.0f, squaresL = 0.0f, squaresR = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        const float t = next (129 + k), gl = next (137 + k), gr = next (145 + k);
        const float xo = finiteOrZero (mod * echoModulationFactors[k]);
        const float l = readThroughTap (echoTaps[static_cast<std::size_t> (k)], echoLines[0], t, xo);
        const float r = readThroughTap (echoTaps[static_cast<std::size_t> (8 + k)], echoLines[1], t,
                                        0.17f * static_cast<float> (k + 1) - 0.79f * xo);
        const float mid = (l + r) / 2.0f, side = 0.65f * (l - r) / 2.0f;
        accL += (mid + side) * gl;
        accR += (mid - side) * gr;
        sumL += std::fabs (gl);
        sumR += std::fabs (gr);
        squaresL += gl * gl;
        squaresR += gr * gr;
    }
    const float l1 = std::max (sumL, sumR), l2 = std::sqrt (std::max (squaresL, squaresR));
    const float a = l1 > 1.0f ? 0.98f / l1 : 0.98f;
    const float b = l2 > 1.0f ? 0.98f / l2 : 0.98f;
    const float fb = std::min ({ a + 0.35f * (b - a), 0.98f, limit });
    const float y[2] = { finiteOrZero (fb * accL), finiteOrZero (fb * accR) };

    float band[2], smooth[2];
    for (std::size_t side = 0; side < 2; ++side)
    {
        float& lp = echoFilters[3 * side];
        float& bp = echoFilters[3 * side + 1];
        float& sm = echoFilters[3 * side + 2];
        lp = finiteOrZero (lp + (1.0f - c1) * (y[side] - lp));
        bp = finiteOrZero (bp + (1.0f - c2) * ((y[side] - lp) - bp));
        sm = finiteOrZero (sm + (1.0f - echoSmoothing) * (bp - sm));
        band[side] = bp;
        smooth[side] = sm;
    }

    const float in = inputOn ? 0.72f : 0.0f;
    const float wL = finiteOrZero (
        std::clamp (cubicSoftClip (feedback * lerp (smooth[0], smooth[1], cross) + in * inL, drive), -3.0f, 3.0f));
    const float wR = finiteOrZero (
        std::clamp (cubicSoftClip (feedback * lerp (smooth[1], smooth[0], cross) + in * inR, drive), -3.0f, 3.0f));
    echoLines[0].write (wL);
    echoLines[1].write (wR);

    if (!inputOn && level < kStageOn && feedback < kStageOn)
    {
        const float loudest = std::max ({ std::fabs (band[0]), std::fabs (band[1]), std::fabs (smooth[0]),
                                          std::fabs (smooth[1]), std::fabs (wL), std::fabs (wR) });
        echoQuietCount = loudest < kQuiet ? echoQuietCount + 1 : 0;
        if (echoQuietCount > echoQuietLimit + 64)
        {
            echoLines[0].empty();
            echoLines[1].empty();
            echoFilters.fill (0.0f);
            echoActive = false;
            echoQuietCount = 0;
        }
    }
    else
    {
        echoQuietCount = 0;
    }
    return { finiteOrZero (level * band[0]), finiteOrZero (level * band[1]) };
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processResonators (float inL, float inR) noexcept
{
    const float lv = next (106);
    float a1[4], a2[4], g[4];
    for (int k = 0; k < 4; ++k)
    {
        a1[k] = next (153 + k);
        a2[k] = next (157 + k);
        g[k] = next (161 + k);
    }
    if (!resonatorActive)
        return { 0.0f, 0.0f };

    const bool inputOn = smootherTarget (106) > kStageOn;
    const float in[2] = { inputOn ? inL : 0.0f, inputOn ? inR : 0.0f };
    float acc[2] = { 0.0f, 0.0f };
    float loudest = 0.0f;
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t side = 0; side < 2; ++side)
        {
            float& y1 = resonatorStates[4 * k + 2 * side];
            float& y2 = resonatorStates[4 * k + 2 * side + 1];
            const float y = finiteOrZero (std::clamp (a1[k] * y1 + a2[k] * y2 + g[k] * in[side], -5.0f, 5.0f));
            y2 = y1;
            y1 = y;
            acc[side] += (side == 0 ? resonatorWeightsL[k] : resonatorWeightsR[k]) * y;
            loudest = std::max ({ loudest, std::fabs (y1), std::fabs (y2) });
        }
    const float drive = smootherValue (101);
    const float oL = cubicSoftClip (0.38f * acc[0], drive), oR = cubicSoftClip (0.38f * acc[1], drive);

    if (!inputOn && lv < kStageOn)
    {
        resonatorQuietCount = loudest < kQuiet ? resonatorQuietCount + 1 : 0;
        if (resonatorQuietCount > 256)
        {
            resonatorStates.fill (0.0f);
            resonatorActive = false;
            resonatorQuietCount = 0;
        }
    }
    else
    {
        resonatorQuietCount = 0;
    }
    return { finiteOrZero (lv * oL), finiteOrZero (lv * oR) };
}

bool MultiTypeReverbCore::detectTransient (EnvelopeDetector& env, float inL, float inR) const noexcept
{
    const float peak = std::max (std::fabs (inL), std::fabs (inR));
    const float u = peak > env.fast ? attackCoefficient : releaseCoefficient;
    env.fast = finiteOrZero ((1.0f - u) * peak + u * env.fast);
    env.slow = finiteOrZero ((1.0f - slowCoefficient) * peak + slowCoefficient * env.slow);
    if (env.hold > 0)
        --env.hold;
    if (env.hold == 0 && peak > 0.0015f && env.fast - 1.55f * env.slow > 0.0012f)
    {
        env.hold = transientHold;
        return true;
    }
    return false;
}

float MultiTypeReverbCore::processBloom (float inL, float inR, float amount, float diffusion) noexcept
{
    const float n = next (94);
    const float e = std::clamp (next (95), 0.0f, 0.9999999f);
    if (!(amount > 1e-4f))
    {
        bloomValue = 1.0f;
        bloomCount = 0;
        bloomActive = false;
        bloomState = 0.0f;
        bloomEnvelope = {};
        return 1.0f;
    }
    if (detectTransient (bloomEnvelope, inL, inR))
    {
        bloomCount = 0;
        bloomActive = true;
        bloomState = 1.0f;
    }
    if (bloomActive)
    {
        const std::int32_t length =
            std::max (static_cast<std::int32_t> (std::isfinite (n) ? std::min (n, 1.0e9f) : 1.0f), 1);
        const float x =
            std::clamp (static_cast<float> (bloomCount) / static_cast<float> (std::max (length - 1, 1)), 0.0f, 1.0f);
        const float fall = std::pow (std::max (1.0f - x, 0.0f), 0.68f);
        const float h = std::isfinite (diffusion) ? std::clamp (diffusion, 0.0f, 1.0f) : 0.5f;
        bloomState = h < 0.5f ? fall + 2.0f * h * (1.0f - fall) : 1.0f + (2.0f * h - 1.0f) * (smoothstep (x) - 1.0f);
        if (++bloomCount >= length)
            bloomActive = false;
    }
    else
    {
        bloomState *= e;
        if (bloomState < 1e-5f)
            bloomState = 0.0f;
    }
    bloomState = finiteOrZero (bloomState);
    bloomValue = bloomState;
    return (bloomState - 1.0f) * amount + 1.0f;
}

float MultiTypeReverbCore::processDucker (float inL, float inR) noexcept
{
    const float amount = next (107);
    const float h = std::clamp (next (108), 0.0f, 0.9999999f);
    if (!(amount > 1e-4f))
    {
        duckerGain = 1.0f;
        duckerEnvelope = {};
        return 1.0f;
    }
    if (detectTransient (duckerEnvelope, inL, inR))
        duckerGain = 0.0f;
    else
        duckerGain = finiteOrZero (h * duckerGain + (1.0f - h));
    return std::clamp ((smoothstep (std::clamp (duckerGain, 0.0f, 1.0f)) - 1.0f) * amount + 1.0f, 0.02f, 1.0f);
}
