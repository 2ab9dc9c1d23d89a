#pragma once

// Run forms of a CircularDelayLine's write and four-point read, for stages that work a stretch of
// samples at a time while their delays stand still: the same numbers as the one-sample forms,
// in loops over samples that lie in a row.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace vyrDelayRuns
{

// `length` writes, as CircularDelayLine::write gives them one after another. // audio thread
inline void writeRun (CircularDelayLine& line, const float* x, int length) noexcept
{
    const std::int32_t n = line.size();
    if (n == 0)
        return;
    float* data = line.storage.data();
    std::int32_t at = line.writePosition;
    int i = 0;
    while (i < length)
    {
        const int count = std::min (length - i, static_cast<int> (n - at));
        for (int k = 0; k < count; ++k)
            data[at + k] = vyrDsp::finiteOrZero (x[i + k]);
        at += count;
        if (at >= n)
            at = 0;
        i += count;
    }
    line.writePosition = at;
    line.filled = static_cast<std::int32_t> (
        std::min (static_cast<std::int64_t> (line.filled) + length, static_cast<std::int64_t> (n)));
}

// Where the four-point reads (readCubicBack) at a fixed `delay` of `length` samples in a row,
// each read followed by a write, find their samples: the oldest sample of the first read, and
// the fraction of every read. Only when every sample they read was written before the first of
// them and those samples lie in a row in the line; otherwise null. Read i is then
// catmullRom (p[i + 3], p[i + 2], p[i + 1], p[i], fraction), flushed when not finite.
// Given `scratch` (room for length + 3 samples), samples that lie over the end of the ring are
// copied there in a row and the copy is returned. // audio thread
inline const float* cubicRunSamples (const CircularDelayLine& line, float delay, int length, float& fraction,
                                     float* scratch = nullptr) noexcept
{
    const std::int32_t n = line.size();
    if (n == 0)
        return nullptr;
    // readCubicBack's limits: 2..N-4 samples, a non-finite delay read as 2.
    const float limited = std::isfinite (delay) ? delay : 2.0f;
    const auto longest = static_cast<float> (n - 4);
    const float d = limited > longest ? longest : std::max (limited, 2.0f);
    const float whole = std::floor (d);
    // Read i takes the samples whole + 2 .. whole - 1 back from write i: all before the run's
    // first write when whole exceeds the length.
    const auto back = static_cast<std::int32_t> (whole);
    if (back <= length || back + 2 > line.filled)
        return nullptr;
    std::int32_t oldest = line.writePosition - (back + 2);
    if (oldest < 0)
        oldest += n;
    fraction = d - whole;
    const float* data = line.storage.data();
    if (oldest + length - 1 <= n - 4)
        return data + oldest;
    if (scratch == nullptr)
        return nullptr;
    const auto before = static_cast<int> (n - oldest);
    std::copy (data + oldest, data + n, scratch);
    std::copy (data, data + (length + 3 - before), scratch + before);
    return scratch;
}

// The reads cubicRunSamples describes, or false and nothing read. // audio thread
inline bool readCubicRun (const CircularDelayLine& line, float delay, int length, float* out) noexcept
{
    float t = 0.0f;
    const float* p = cubicRunSamples (line, delay, length, t);
    if (p == nullptr)
        return false;
    for (int i = 0; i < length; ++i)
        out[i] = vyrDsp::finiteOrZero (catmullRom (p[i + 3], p[i + 2], p[i + 1], p[i], t));
    return true;
}
} // namespace vyrDelayRuns
