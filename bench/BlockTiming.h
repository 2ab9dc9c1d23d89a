#pragma once

// What the benchmarks share: timing a process call block by block, the heap an object holds, and a
// test signal of noise bursts with gaps so that a reverb's tail rings out and refills throughout.

#include "bench/BenchRegistry.h"

#include <juce_core/juce_core.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vyrbench
{
struct BlockFigures
{
    double percentOfCore;   // time per second of audio, in percent of one core
    double realTimeFactor;  // seconds of audio per second of processing
    double worstOverMedian; // slowest block relative to the median block
    double p99OverMedian;   // 99th-percentile block relative to the median block
};

// Times `processBlock(start, count)` over `totalSamples` samples at `sampleRate` in blocks of
// `blockSize`.
inline BlockFigures timeBlocks (int totalSamples, int blockSize, double sampleRate,
                                const std::function<void (int, int)>& processBlock)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> blockSeconds;
    blockSeconds.reserve (static_cast<std::size_t> (totalSamples / blockSize + 1));
    double sum = 0.0;
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const int count = std::min (blockSize, totalSamples - start);
        const auto t0 = Clock::now();
        processBlock (start, count);
        const double s = std::chrono::duration<double> (Clock::now() - t0).count();
        blockSeconds.push_back (s);
        sum += s;
    }
    const auto spread = summariseBlocks (blockSeconds);
    const double perSecond = sum * sampleRate / std::max (totalSamples, 1);
    return { 100.0 * perSecond, 1.0 / std::max (perSecond, 1e-12), spread.worstOverMedian, spread.p99OverMedian };
}

// Bytes the allocator has handed out and not had back, from glibc's own statistics: chunks in every
// arena plus the large blocks it maps separately (buffers of more than about 128 KiB), so every
// allocation counts, whether it came through operator new or malloc/calloc (as JUCE's HeapBlock does).
// 0 where glibc is not the allocator.
inline std::size_t heapBytesInUse()
{
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

// Noise of +-0.15 for a quarter of every 0.8 s, silence for the rest.
inline std::vector<float> makeNoiseBursts (int samples, std::uint32_t seed, double sampleRate)
{
    juce::Random random (static_cast<juce::int64> (seed));
    std::vector<float> x (static_cast<std::size_t> (samples));
    const int period = static_cast<int> (0.8 * sampleRate);
    for (int i = 0; i < samples; ++i)
        x[static_cast<std::size_t> (i)] = (i % period) < period / 4 ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f;
    return x;
}
} // namespace vyrbench
