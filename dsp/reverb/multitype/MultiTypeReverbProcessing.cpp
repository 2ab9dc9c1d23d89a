// The per-sample road of the multi-type reverb voice up to the late network: predelay, direct
// taps, input cluster, early reflections, cluster network, cascade, diffuser, output taps A, the
// final mix and the output filters.

#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "dsp/primitives/Blend.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kInvSqrt2 = 0.70710678118654752f;
constexpr float kInvSqrt8 = 0.35355339059327376f;

using vyrDsp::finiteOrZero;

struct ChannelRoute
{
    int permutation[8];
    float signs[8];
};

// Input-cluster mixing rows: row 0 is the direct path, row k + 1 tap k.
constexpr ChannelRoute inputClusterRows[9] = {
    { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 1, 1, 1, 1, 1, 1, 1, 1 } },
    { { 3, 6, 1, 4, 7, 2, 5, 0 }, { -1, 1, 1, -1, 1, -1, -1, 1 } },
    { { 5, 0, 3, 6, 1, 4, 7, 2 }, { 1, 1, -1, 1, -1, -1, 1, -1 } },
    { { 2, 7, 4, 1, 6, 3, 0, 5 }, { 1, 1, -1, -1, -1, -1, 1, 1 } },
    { { 7, 2, 5, 0, 3, 6, 1, 4 }, { 1, -1, 1, 1, -1, 1, -1, -1 } },
    { { 4, 1, 6, 3, 0, 5, 2, 7 }, { 1, -1, -1, 1, -1, 1, 1, -1 } },
    { { 1, 4, 7, 2, 5, 0, 3, 6 }, { 1, -1, 1, -1, -1, 1, -1, 1 } },
    { { 6, 3, 0, 5, 2, 7, 4, 1 }, { -1, -1, 1, 1, 1, 1, -1, -1 } },
    { { 2, 5, 0, 7, 4, 1, 6, 3 }, { -1, 1, -1, -1, 1, -1, -1, 1 } },
};

// Cascade stages: the channels negated before the output permutation.
constexpr ChannelRoute cascadeRoutes[4] = {
    { { 0, 3, 6, 1, 4, 7, 2, 5 }, { 1, -1, 1, 1, -1, -1, 1, -1 } },
    { { 5, 0, 3, 6, 1, 4, 7, 2 }, { -1, 1, -1, -1, 1, -1, -1, 1 } },
    { { 2, 7, 4, 1, 6, 3, 0, 5 }, { 1, 1, -1, 1, -1, 1, -1, -1 } },
    { { 7, 2, 5, 0, 3, 6, 1, 4 }, { -1, 1, 1, -1, -1, -1, 1, 1 } },
};

// Cluster network output matrix: Hadamard output h into channel c.
constexpr float clusterOutputMatrix[4][8] = {
    { 1.0f, 0.7f, -0.3f, 0.5f, -1.0f, -0.7f, 0.3f, -0.5f },
    { 0.5f, -1.0f, 0.7f, -0.3f, -0.5f, 1.0f, -0.7f, 0.3f },
    { -0.3f, 0.5f, 1.0f, 0.7f, 0.3f, -0.5f, -1.0f, -0.7f },
    { 0.7f, -0.3f, 0.5f, -1.0f, -0.7f, 0.3f, -0.5f, 1.0f },
};
constexpr int clusterSecondOrder[8] = { 3, 6, 1, 4, 7, 2, 5, 0 };

constexpr float diffuserSignsA[8] = { 1, -1, 1, -1, -1, 1, -1, 1 };
constexpr float diffuserSignsB[8] = { -1, -1, 1, 1, 1, -1, -1, 1 };

constexpr float outputTapAGains[3] = { 0.5f, 0.31f, 0.19f };

// Butterflies over spans 1, 2 and 4, each scaled by 1/sqrt 2: the orthonormal eight-point
// Walsh-Hadamard transform.
void hadamardButterflies (float (&v)[8]) noexcept
{
    for (int h = 1; h < 8; h *= 2)
        for (int block = 0; block < 8; block += 2 * h)
            for (int i = block; i < block + h; ++i)
            {
                const float p = v[i], q = v[i + h];
                v[i] = (p + q) * kInvSqrt2;
                v[i + h] = (p - q) * kInvSqrt2;
            }
}

using vyrDsp::lerp;

// Equal-power blend of the outgoing (o) and incoming (o2) outputs, never louder than the louder.
struct SlotBlend
{
    float outgoing, incoming;
    explicit SlotBlend (float position) noexcept
    {
        const float angle = std::clamp (position, 0.0f, 1.0f) * vyrMath::halfPi<float>;
        const float s = std::sin (angle), c = std::cos (angle);
        const float k = 1.0f / std::max (s + c, 1.0f);
        outgoing = c * k;
        incoming = s * k;
    }
    float operator() (float o, float o2) const noexcept { return finiteOrZero (incoming * o2 + outgoing * o); }
};
} // namespace

void MultiTypeReverbCore::spreadToEight (float l, float r, float (&out)[8]) noexcept
{
    const float m = (l + r) * kInvSqrt2;
    const float d = (l - r) * kInvSqrt2;
    const float a = (m + d) * kInvSqrt8, b = (m - d) * kInvSqrt8;
    const float c = (d - m) * kInvSqrt8, e = (-d - m) * kInvSqrt8;
    out[0] = a;
    out[1] = b;
    out[2] = a;
    out[3] = b;
    out[4] = c;
    out[5] = e;
    out[6] = c;
    out[7] = e;
}

void MultiTypeReverbCore::hadamardTransform8 (float (&v)[8]) noexcept
{
    hadamardButterflies (v);
}

void MultiTypeReverbCore::process (float* out, float inL, float inR, ReverbOutputFrame* frame) noexcept
{
    inL = finiteOrZero (inL);
    inR = finiteOrZero (inR);

    const float predelay = next (64);
    float pL = inL, pR = inR;
    if (predelay >= 1.0f || predelayTaps[0].crossfading || predelayTaps[1].crossfading)
    {
        pL = readThroughTap (predelayTaps[0], predelayLines[0], std::max (predelay, 1.0f), 0.0f);
        pR = readThroughTap (predelayTaps[1], predelayLines[1], std::max (predelay, 1.0f), 0.0f);
    }
    predelayLines[0].write (inL);
    predelayLines[1].write (inR);

    const float eL = directTapLines[0].read (directTapDelays[0]);
    const float eR = directTapLines[1].read (directTapDelays[1]);
    directTapLines[0].write (pL);
    directTapLines[1].write (pR);

    const float a = next (65);
    const float shape = smoothstep (a);

    float c[10];
    processInputCluster (pL, pR, a, c);

    Pair reflections{ 0.0f, 0.0f };
    if (earlyActive)
    {
        const Pair r = processEarlyReflections (c[0], c[1]);
        const float level = earlyLevel.getNextValue();
        reflections = { finiteOrZero (r[0] * level), finiteOrZero (r[1] * level) };
    }
    float e8[8];
    spreadToEight (reflections[0], reflections[1], e8);

    const float j = next (70);
    const float jj = 1.0f + j * j;
    const float q = (jj <= 1.0f ? 1.0f : 1.0f / std::sqrt (jj)) * (clusterInput ? 1.0f : 0.0f);
    float x[8], s[16] = {};
    for (int k = 0; k < 8; ++k)
        x[k] = finiteOrZero ((e8[k] * j + c[2 + k]) * q);
    if (clusterRunning)
        runClusterNetwork (x, s);

    const float g = next (71), f = next (73);
    const float u = unitVectorScale (1.0f, g, f);
    float y[4][8];
    for (int k = 0; k < 8; ++k)
        x[k] = finiteOrZero ((e8[k] * g + c[2 + k] + s[k] * f) * u);
    const float blend = next (96);
    processCascadeStage (0, x, blend, y[0]);
    processCascadeStage (1, y[0], blend, y[1]);
    processCascadeStage (2, y[1], blend, y[2]);
    processCascadeStage (3, y[2], blend, y[3]);

    const float ea = next (69), ba = next (72), da = next (75), cb = next (74), bb = next (76);
    finishEarlyFade (ea, j, g);

    const float gA = unitVectorScale (ea, ba, da), gB = unitVectorScale (cb, bb, 0.0f);
    float lateA[8], lateB[8];
    for (int k = 0; k < 8; ++k)
    {
        const float pa = 0.82f * y[0][k] + 0.18f * y[1][k];
        const float da8 = lerp (pa, 0.33f * y[2][k] + 0.12f * y[1][k] + 0.55f * y[3][k], shape);
        lateA[k] = finiteOrZero ((da8 * da + ba * s[k] + ea * e8[k]) * gA);
        const float qb = 0.58f * y[0][k] + 0.42f * y[1][k];
        const float db8 = lerp (qb, 0.08f * y[1][k] + 0.27f * y[2][k] + 0.65f * y[3][k], shape);
        lateB[k] = finiteOrZero ((cb * s[8 + k] + db8 * bb) * gB);
    }
    processDiffuser (lateB);

    const Pair oA = processOutputTapsA (lateA, next (80));
    const Pair oB = processLateNetwork (lateB, next (81));
    const Pair ec = processEchoTaps (c[0], c[1]);
    const Pair rs = processResonators (c[0], c[1]);

    const float w = next (91), z = next (92), v = next (82), yl = next (83);
    const float bloom = processBloom (inL, inR, next (93), a);
    const float av = next (67), we = next (77), wr = next (78);

    const float pw = std::pow (std::clamp (v, 0.0f, 1.0f), 0.85f);
    const float wD = (1.0f - 0.55f * shape) * v * 0.18f * w;
    const float wA = v * ((av - 1.0f) * shape + 1.0f) * w * 0.58f;
    const float wE = (1.0f - 0.45f * shape) * v * 0.3f * w;
    const Pair early{
        (0.9f * eL + 0.1f * eR) * wD + wA * oA[0] + wE * reflections[0] + we * pw * ec[0] + wr * pw * rs[0],
        (0.9f * eR + 0.1f * eL) * wD + wA * oA[1] + wE * reflections[1] + we * pw * ec[1] + wr * pw * rs[1]
    };
    const float gL = z * yl * bloom;
    writeOutputs (out, inL, inR, early, { gL * oB[0], gL * oB[1] }, frame);
}

void MultiTypeReverbCore::writeOutputs (float* out, float inL, float inR, const Pair& early, const Pair& late,
                                        ReverbOutputFrame* frame) noexcept
{
    const float shape = smoothstep (smootherValue (65));
    const float h = next (79) * std::sqrt (shape * std::clamp (smootherValue (68), 0.0f, 1.0f)) + 1.0f;
    const float d = processDucker (inL, inR);
    const float cL = next (111), cH = next (112);

    if (frame != nullptr)
    {
        const float level = next (89);
        frame->earlyL = filterOutput (0, h * early[0] * d, cL, cH) * level;
        frame->earlyR = filterOutput (1, h * early[1] * d, cL, cH) * level;
        frame->lateL = filterOutput (2, d * h * late[0], cL, cH) * level;
        frame->lateR = filterOutput (3, d * h * late[1], cL, cH) * level;
        next (84);
        next (85);
        out[0] = finiteOrZero (frame->earlyL + frame->lateL);
        out[1] = finiteOrZero (frame->earlyR + frame->lateR);
        return;
    }
    const float fL = filterOutput (0, h * (early[0] + late[0]) * d, cL, cH);
    const float fR = filterOutput (1, h * (early[1] + late[1]) * d, cL, cH);
    const float level = next (89);
    const float dry = next (84), wet = next (85);
    out[0] = finiteOrZero (dry * inL + wet * level * fL);
    out[1] = finiteOrZero (wet * level * fR + dry * inR);
}

float MultiTypeReverbCore::filterOutput (int i, float x, float lowCutCoefficient, float highCutCoefficient) noexcept
{
    float* s = &outputFilterStates[static_cast<std::size_t> (4 * i)];
    for (int k = 0; k < 2; ++k)
    {
        s[k] = finiteOrZero ((x - s[k]) * (1.0f - lowCutCoefficient) + s[k]);
        x = finiteOrZero (x - s[k]);
    }
    for (int k = 2; k < 4; ++k)
    {
        x = (x - s[k]) * (1.0f - highCutCoefficient) + s[k];
        s[k] = finiteOrZero (x);
        x = s[k];
    }
    return x;
}

void MultiTypeReverbCore::processInputCluster (float pL, float pR, float a, float (&c)[10]) noexcept
{
    const float e = next (68);
    const float ac = std::clamp (a, 0.0f, 1.0f);
    const float spread = ac * ac * std::clamp (e, 0.0f, 1.0f);
    const float floorWeight = std::clamp (next (66), 0.0f, 0.45f);

    bool crossfading = false;
    for (const auto& tap : inputClusterTaps)
        crossfading = crossfading || tap.crossfading;
    if (spread <= 1e-6f && !crossfading)
    {
        inputClusterLines[0].write (pL);
        inputClusterLines[1].write (pR);
        c[0] = pL;
        c[1] = pR;
        float v[8];
        spreadToEight (pL, pR, v);
        std::copy (v, v + 8, c + 2);
        return;
    }

    float sourceL[9] = { pL }, sourceR[9] = { pR }, span[8];
    for (int k = 0; k < 8; ++k)
    {
        const float raw = next (113 + k);
        const float t = std::isfinite (raw) ? raw : 1.0f;
        auto& left = inputClusterTaps[static_cast<std::size_t> (k)];
        auto& right = inputClusterTaps[static_cast<std::size_t> (8 + k)];
        span[k] = std::max (t, 1.0f);
        if (left.crossfading)
        {
            const float at = left.currentDelay + smoothstep (left.crossfadePos) * (left.nextDelay - left.currentDelay);
            if (std::isfinite (at))
                span[k] = at;
        }
        const float o = inputClusterOffsets[k];
        sourceL[k + 1] = readThroughTap (left, inputClusterLines[0], t, o);
        sourceR[k + 1] = readThroughTap (right, inputClusterLines[1], t, -o);
    }
    inputClusterLines[0].write (pL);
    inputClusterLines[1].write (pR);

    const std::array<float, 10> key{ spread,  floorWeight, span[0], span[1], span[2],
                                     span[3], span[4],     span[5], span[6], span[7] };
    if (key != inputClusterWeightKey)
    {
        inputClusterWeightKey = key;
        computeInputClusterWeights (spread, floorWeight, span);
    }
    const auto& weights = inputClusterWeights;

    float sums[10] = {};
    for (int r = 0; r < 9; ++r)
    {
        const float wr = weights[static_cast<std::size_t> (r)];
        sums[0] += wr * sourceL[r];
        sums[1] += wr * sourceR[r];
        float v[8];
        spreadToEight (sourceL[r], sourceR[r], v);
        const auto& route = inputClusterRows[r];
        for (int ch = 0; ch < 8; ++ch)
            sums[2 + ch] += wr * v[route.permutation[ch]] * route.signs[ch];
    }
    for (int k = 0; k < 10; ++k)
        c[k] = finiteOrZero (sums[k]);
}

void MultiTypeReverbCore::computeInputClusterWeights (float spread, float floorWeight, const float (&span)[8]) noexcept
{
    auto& weights = inputClusterWeights;
    const float shape = smoothstep (spread);
    weights[0] = lerp (1.0f, floorWeight, shape);
    const float centre = 0.7f * shape + 0.08f;
    const float width = std::max (0.3f * spread + 0.18f, 0.05f);
    const float longest = std::max (span[7], 1.0f);
    float squares = weights[0] * weights[0];
    for (std::size_t k = 0; k < 8; ++k)
    {
        const float xk = std::clamp (span[k] / longest, 0.0f, 1.0f);
        const float t = (xk - centre) / width;
        weights[k + 1] = spread * std::exp (-0.5f * t * t);
        squares += weights[k + 1] * weights[k + 1];
    }
    if (squares > 1e-12f)
    {
        const float inv = 1.0f / std::sqrt (squares);
        for (float& w : weights)
            w *= inv;
    }
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processEarlyReflections (float c0, float c1) noexcept
{
    auto& active = earlySlots[activeSlot ? 0u : 1u];
    auto& inactive = earlySlots[activeSlot ? 1u : 0u];
    const Pair o = active.process (c0, c1);

    const auto takePending = [this]
    {
        if (switchPending && samplesSinceSwitch >= patternMinimumGap)
        {
            switchPending = false;
            setEarlyPattern (pendingPattern, pendingScale, false);
        }
    };

    if (switchState == 0)
    {
        samplesSinceSwitch = std::min (samplesSinceSwitch + 1, patternMinimumGap);
        takePending();
        return o;
    }
    const Pair o2 = inactive.process (c0, c1);
    if (switchState == 1)
    {
        if (--switchHold < 1)
        {
            switchState = 2;
            switchPosition = 0.0f;
        }
        return o;
    }
    const SlotBlend mix (switchPosition);
    const Pair result{ mix (o[0], o2[0]), mix (o[1], o2[1]) };
    switchPosition += switchStep;
    if (switchPosition >= 1.0f)
    {
        switchPosition = 1.0f;
        activeSlot = !activeSlot;
        switchState = 0;
        samplesSinceSwitch = 0;
        if (switchPending)
        {
            switchPending = false;
            setEarlyPattern (pendingPattern, pendingScale, false);
        }
    }
    return result;
}

void MultiTypeReverbCore::finishEarlyFade (float ea, float j, float g) noexcept
{
    if (!earlyWanted && earlyActive && std::fabs (ea) <= 1e-5f && std::fabs (j) <= 1e-5f && std::fabs (g) <= 1e-5f)
    {
        earlyLevel.setCurrentAndTargetValue (0.0f);
        clearEarlyReflections();
        earlyActive = false;
    }
}

void MultiTypeReverbCore::runClusterNetwork (const float (&x)[8], float (&s)[16]) noexcept
{
    processClusterNetwork (x, s);
    const float level = clusterLevel.getNextValue();
    for (float& v : s)
        v = finiteOrZero (v * level);
    if (clusterInput)
        return;

    ++clusterTailCount;
    clusterQuietCount = clusterPeak < 1e-7f ? clusterQuietCount + 1 : 0;
    if (clusterQuietCount >= 256 || clusterTailCount >= clusterTailLimit)
    {
        clearClusterNetwork();
        clusterRunning = clusterInput = false;
        clusterLevel.setCurrentAndTargetValue (0.0f);
    }
}

void MultiTypeReverbCore::processClusterNetwork (const float (&x)[8], float (&s)[16]) noexcept
{
    const float in[4] = { (x[4] + x[0]) / 2 + (x[2] - x[6]) / 4, (x[1] + x[5]) / 2 + (x[3] - x[7]) / 4,
                          (x[6] + x[2]) / 2 - (x[0] - x[4]) / 4, (x[7] + x[3]) / 2 - (x[1] - x[5]) / 4 };
    float h[4];
    float peak = 0.0f;
    for (std::size_t i = 0; i < 4; ++i)
    {
        h[i] = readThroughTap (clusterTaps[i], clusterLines[i], next (121 + static_cast<int> (i)), 0.0f);
        peak = std::max (peak, std::fabs (h[i]));
    }
    const float hd[4] = { finiteOrZero ((h[0] + h[1] + h[2] + h[3]) / 2),
                          finiteOrZero ((h[0] - h[1] + h[2] - h[3]) / 2),
                          finiteOrZero ((h[0] + h[1] - h[2] - h[3]) / 2),
                          finiteOrZero ((h[0] - h[1] - h[2] + h[3]) / 2) };
    for (std::size_t i = 0; i < 4; ++i)
    {
        float& zf = clusterFilters[i];
        zf = finiteOrZero (0.34f * hd[i] + 0.66f * zf);
        peak = std::max (peak, std::fabs (zf));
        const float fb = next (125 + static_cast<int> (i));
        clusterLines[i].write (finiteOrZero (std::clamp (fb * zf + in[i], -3.0f, 3.0f)));
    }
    clusterPeak = peak;

    float o[8];
    for (int ch = 0; ch < 8; ++ch)
        o[ch] = finiteOrZero (0.46f * (hd[0] * clusterOutputMatrix[0][ch] + hd[1] * clusterOutputMatrix[1][ch] +
                                       hd[2] * clusterOutputMatrix[2][ch] + hd[3] * clusterOutputMatrix[3][ch]));
    for (int ch = 0; ch < 8; ++ch)
    {
        s[ch] = o[ch];
        s[8 + ch] = o[clusterSecondOrder[ch]];
    }
}

void MultiTypeReverbCore::processCascadeStage (int stage, const float (&x)[8], float b, float (&out)[8]) noexcept
{
    float r[8];
    for (int j = 0; j < 8; ++j)
    {
        const auto i = static_cast<std::size_t> (8 * stage + j);
        r[j] = readThroughTap (cascadeTaps[i], cascadeLines[i], next (static_cast<int> (i)), 0.0f);
        cascadeLines[i].write (finiteOrZero (x[j]));
    }
    hadamardTransform8 (r);
    const auto& route = cascadeRoutes[stage];
    for (int k = 0; k < 8; ++k)
        r[k] *= route.signs[k];
    for (int k = 0; k < 8; ++k)
        out[k] = x[k] + b * (r[route.permutation[k]] - x[k]);
}

void MultiTypeReverbCore::processDiffuser (float (&x)[8]) noexcept
{
    auto& active = diffuserSlots[activeDiffuser ? 0u : 1u];
    auto& inactive = diffuserSlots[activeDiffuser ? 1u : 0u];
    if (diffuserState == 0)
    {
        active.process (x, sampleRate);
        return;
    }
    float o2[8];
    std::copy (x, x + 8, o2);
    active.process (x, sampleRate);
    inactive.process (o2, sampleRate);
    if (diffuserState == 1)
    {
        if (--diffuserHold < 1)
        {
            diffuserState = 2;
            diffuserPosition = 0.0f;
        }
        return;
    }
    const SlotBlend mix (diffuserPosition);
    for (int ch = 0; ch < 8; ++ch)
        x[ch] = mix (x[ch], o2[ch]);
    diffuserPosition += diffuserStep;
    if (diffuserPosition >= 1.0f)
    {
        diffuserPosition = 1.0f;
        activeDiffuser = !activeDiffuser;
        diffuserState = 0;
        active.settle(); // the slot just left
        if (diffuserPending)
        {
            diffuserPending = false;
            applyDiffuserConfig (pendingDiffuser, false);
        }
    }
}

void DiffuserSlot::process (float (&x)[8], double sampleRate) noexcept
{
    if (!config.stageAOn && !config.stageBOn)
        return;
    if (config.stageAOn)
        for (std::size_t ch = 0; ch < 8; ++ch)
            x[ch] = pairs[ch].process (x[ch], diffuserSignsA[ch] * config.stageAGain, sampleRate);
    hadamardButterflies (x);
    if (config.stageBOn)
        for (std::size_t ch = 0; ch < 8; ++ch)
            x[ch] = pairs[8 + ch].process (x[ch], diffuserSignsB[ch] * config.stageBGain, sampleRate);
}

MultiTypeReverbCore::Pair MultiTypeReverbCore::processOutputTapsA (const float (&a)[8], float x) noexcept
{
    const float pL = (a[0] + a[1] - a[2] - a[3] + a[4] - a[5] + a[6] - a[7]) * kInvSqrt8;
    const float pR = (a[0] - a[1] + a[2] - a[3] - a[4] + a[5] + a[6] - a[7]) * kInvSqrt8;
    const float centre = 0.42f * (a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7]) * kInvSqrt8;
    float tL = 0.0f, tR = 0.0f;
    for (std::size_t i = 0; i < 3; ++i)
    {
        tL += outputTapAGains[i] * tapLinesA[i].read (outputTapADelays[i]);
        tR += outputTapAGains[i] * tapLinesA[3 + i].read (outputTapADelays[3 + i]);
    }
    for (std::size_t i = 0; i < 3; ++i)
    {
        tapLinesA[i].write (pL);
        tapLinesA[3 + i].write (pR);
    }
    const float g = std::isfinite (x) ? std::clamp (x, 0.0f, 1.15f) * 0.92f : 0.5f;
    const float n = std::sqrt (g * g + 0.1764f + 1e-6f);
    return { finiteOrZero ((g * tL + centre) / n), finiteOrZero ((g * tR + centre) / n) };
}
