#pragma once

// Linear reads of one ring at N fixed delays (a reverb's early taps), worked out once per change
// of the delays. While the ring holds every sample the taps reach, a read is two loads and a
// blend, with the numbers of readLinearPartial; before that (after a reset) the owner's own read
// rule answers.

#include "dsp/primitives/DelayLinePrimitives.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

template <std::size_t N> struct FixedLinearTaps
{
    std::int32_t whole[N] = {}; // samples back of the newer of the two samples read
    float fraction[N] = {};
    std::int32_t reach = 0; // samples back of the oldest sample any tap reads; 0: never ready

    // Delays limited as the ring's linear read limits them: 1..longestDelay, a non-finite delay
    // read as 1. A longest delay below 1 (a ring without storage) is never ready. // audio thread
    void set (const float (&delays)[N], std::int32_t longestDelay) noexcept
    {
        reach = 0;
        if (longestDelay < 1)
            return;
        const auto longest = static_cast<float> (longestDelay);
        std::int32_t farthest = 0;
        for (std::size_t k = 0; k < N; ++k)
        {
            const float d0 = std::isfinite (delays[k]) ? delays[k] : 1.0f;
            const float d = d0 > longest ? longest : (d0 < 1.0f ? 1.0f : d0);
            const float w = std::floor (d);
            whole[k] = static_cast<std::int32_t> (w);
            fraction[k] = d - w;
            farthest = whole[k] + 1 > farthest ? whole[k] + 1 : farthest;
        }
        reach = farthest;
    }

    // Whether every tap lies in the written part of a ring holding `filled` samples. // audio thread
    bool ready (std::int32_t filled) const noexcept { return reach > 0 && filled >= reach; }
    bool ready (const CircularDelayLine& line) const noexcept { return ready (line.filled); }

    // out[k]: the ring of `size` samples at `data`, next written at `writePosition`, read at tap
    // k's delay; only when ready. // audio thread
    void read (const float* data, std::int32_t size, std::int32_t writePosition, float (&out)[N]) const noexcept
    {
        const std::int32_t n = size;
        for (std::size_t k = 0; k < N; ++k)
        {
            std::int32_t i = writePosition - whole[k];
            i += i < 0 ? n : 0;
            std::int32_t j = i - 1;
            j += j < 0 ? n : 0;
            const float a = data[i];
            const float b = data[j];
            const float y = a + (b - a) * fraction[k];
            out[k] = std::fabs (y) <= FLT_MAX ? y : 0.0f;
        }
    }
    void read (const CircularDelayLine& line, float (&out)[N]) const noexcept
    {
        read (line.storage.data(), line.size(), line.writePosition, out);
    }
};
