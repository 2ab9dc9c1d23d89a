#pragma once

#include "dsp/simd/TimeLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

// A Schroeder allpass on its own ring: a storage of n samples delays by n - 1 samples. The owner
// sizes `storage` (in prepare) and sets `gain`. A non-finite feedback word is stored as 0, so the
// ring never holds a NaN; a non-finite input still gives a non-finite output, which the owner
// flushes.
struct SchroederAllpass
{
    std::vector<float> storage;
    float gain = 0.0f;
    int index = 0;

    // Zeroes the ring and rewinds it. // audio thread
    void clear() noexcept
    {
        std::fill (storage.begin(), storage.end(), 0.0f);
        index = 0;
    }

    // One sample through the allpass; a ring without storage passes x through. // audio thread
    float process (float x) noexcept
    {
        const int size = static_cast<int> (storage.size());
        if (size == 0)
            return x;
        const int next = index + 1 < size ? index + 1 : 0;
        const float y = storage[static_cast<std::size_t> (next)] - gain * x;
        const float w = x + gain * y;
        storage[static_cast<std::size_t> (index)] = std::isfinite (w) ? w : 0.0f;
        index = next;
        return y;
    }

    // `length` samples through the allpass in place, as process gives them one by one. Each
    // output reads the ring one place ahead of where it writes, so the stretches between the ends
    // of the ring run as plain loops. // audio thread
    void processRun (float* x, int length) noexcept
    {
        const int size = static_cast<int> (storage.size());
        if (size == 0)
            return;
        float* ring = storage.data();
        const float g = gain;
        int i = 0;
        while (i < length)
        {
            const int at = index;
            const int count = std::min (length - i, size - 1 - at);
            if (count <= 0)
            {
                x[i] = process (x[i]);
                ++i;
                continue;
            }
            float* out = x + i;
            for (int k = 0; k < count; ++k)
            {
                const float y = ring[at + 1 + k] - g * out[k];
                const float w = out[k] + g * y;
                ring[at + k] = std::fabs (w) <= FLT_MAX ? w : 0.0f;
                out[k] = y;
            }
            index = at + count;
            i += count;
        }
    }

    // `groups` groups of V::size consecutive samples of x in place, one sample a lane, through the
    // allpass, as process gives them one by one: each output reads the sample the ring holds one
    // place ahead of where it writes, which no earlier write of the same group has touched, so
    // while a group's places lie in a row in the ring all its reads come before its writes.
    // Across the end of the ring a group's lanes go one at a time. Always inlined, so that its
    // Float8 form becomes part of the AVX2 caller. // audio thread
    template <class V> VYR_ALWAYS_INLINE void processLanes (float* x, int groups) noexcept
    {
        using vyrTimeLanes::loadRow;
        const int limit = static_cast<int> (storage.size()) - 1;
        float* ring = storage.data();
        const V g = V::filled (gain);
        int at = index;
        for (int j = 0; j < groups; ++j)
        {
            float* lanes = x + j * V::size;
            if (at + V::size <= limit)
            {
                const V in = loadRow (lanes, g);
                const V y = loadRow (ring + at + 1, g) - g * in;
                const V w = in + g * y;
                vyrTimeLanes::storeRow (ring + at, vyrTimeLanes::finiteOrZero (w));
                vyrTimeLanes::storeRow (lanes, y);
                at += V::size;
                continue;
            }
            index = at;
            for (int i = 0; i < V::size; ++i)
                lanes[i] = process (lanes[i]);
            at = index;
        }
        index = at;
    }

    // Sizes the ring for a delay of `lengthMs` (rounded to whole samples, at least 1) at
    // `sampleRate`, sets the gain and clears it. // audio thread (prepare)
    void prepare (double lengthMs, double sampleRate, float newGain)
    {
        const double e = std::round (lengthMs * 0.001 * sampleRate);
        const int delaySamples = std::isfinite (e) && e > 1.0 ? static_cast<int> (e) : 1;
        storage.assign (static_cast<std::size_t> (delaySamples + 1), 0.0f);
        gain = newGain;
        index = 0;
    }
};
