#pragma once

// What the reverb family tests share: the per-sample parameters the product's model styles give
// a family, a prepared family, rendering a response and finding where its late pair begins.

#include "dsp/ReverbModelParams.h"
#include "dsp/reverb/ReverbOutputFrame.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace familytest
{
// The values the model voice hands a family for the styles "SMOOTH" to "STUDIO" at variant 0:
// high band -18 dB per decay (x 10^(-18/60)), bass x 1.5, crossovers 700 Hz and 6 kHz (damping
// 6000 Hz, tone 1), 2.53 Hz modulation at depth 38 % x 0.82, drive 50 % (1).
inline ReverbModelParams productParams (float decaySeconds)
{
    ReverbModelParams p;
    p.decay = decaySeconds;
    p.diffusion = 0.5f;
    p.size = 1.0f;
    p.modRate = 2.53f;
    p.modDepth = 0.38f * 0.82f;
    p.highDecayMultiplier = std::pow (10.0f, -18.0f / 60.0f);
    p.lowDecayMultiplier = 1.5f;
    p.tone = 1.0f;
    p.highCrossover = 6000.0f;
    p.lowCrossover = 700.0f;
    p.drive = 1.0f;
    return p;
}

// The same without modulation, so that every delay is exactly its nominal length.
inline ReverbModelParams unmodulatedParams (float decaySeconds)
{
    auto p = productParams (decaySeconds);
    p.modDepth = 0.0f;
    return p;
}

// A family prepared at `sampleRate`, set to `modelId` at `size` and reset: the order the engine
// uses. Held on the heap: the objects are large.
template <typename Family> std::unique_ptr<Family> makeFamily (double sampleRate, int modelId, float size)
{
    auto family = std::make_unique<Family>();
    family->prepare (sampleRate);
    family->setModel (modelId, size);
    family->reset();
    return family;
}

// `length` frames for the input `input(n)` (a stereo pair written into inL, inR).
template <typename Family, typename Input>
std::vector<ReverbOutputFrame> render (Family& family, int length, const ReverbModelParams& p, Input&& input)
{
    std::vector<ReverbOutputFrame> frames (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        float inL = 0.0f;
        float inR = 0.0f;
        input (n, inL, inR);
        family.process (frames[static_cast<std::size_t> (n)], inL, inR, p);
    }
    return frames;
}

// Response to a single sample of `amplitude` on the left input.
template <typename Family>
std::vector<ReverbOutputFrame> impulseResponse (Family& family, int length, const ReverbModelParams& p,
                                                float amplitude = 1.0f)
{
    return render (family, length, p, [amplitude] (int n, float& l, float&) { l = n == 0 ? amplitude : 0.0f; });
}

// Index of the first frame whose late pair is not exactly 0, or -1.
inline int firstLateSample (const std::vector<ReverbOutputFrame>& frames)
{
    for (std::size_t n = 0; n < frames.size(); ++n)
        if (frames[n].lateL != 0.0f || frames[n].lateR != 0.0f)
            return static_cast<int> (n);
    return -1;
}

inline bool isFinite (const ReverbOutputFrame& f)
{
    return std::isfinite (f.earlyL) && std::isfinite (f.earlyR) && std::isfinite (f.lateL) && std::isfinite (f.lateR);
}

inline double lateEnergy (const std::vector<ReverbOutputFrame>& frames, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t n = from; n < to && n < frames.size(); ++n)
        sum += static_cast<double> (frames[n].lateL) * frames[n].lateL +
               static_cast<double> (frames[n].lateR) * frames[n].lateR;
    return sum;
}

inline bool sameFrames (const std::vector<ReverbOutputFrame>& a, const std::vector<ReverbOutputFrame>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t n = 0; n < a.size(); ++n)
        if (a[n].earlyL != b[n].earlyL || a[n].earlyR != b[n].earlyR || a[n].lateL != b[n].lateL ||
            a[n].lateR != b[n].lateR)
            return false;
    return true;
}

// Deterministic white noise in -0.5..0.5.
struct Noise
{
    unsigned state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    }
};
} // namespace familytest
