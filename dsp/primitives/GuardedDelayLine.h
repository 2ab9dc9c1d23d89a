#pragma once

#include "dsp/simd/CompilerHints.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/LineReadLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The four-point Lagrange read of each lane: taps[k] holds each lane's k-th sample, oldest first,
// and frac (1 to 2) the read's place among them. Written once for every lane width (Float4, or
// Float8 inside an AVX2 caller), with popSample's operations in its order. // audio thread
template <typename Vec> VYR_ALWAYS_INLINE inline Vec lagrangeOfTaps (const Vec (&taps)[4], Vec frac) noexcept
{
    const Vec d1 = frac - Vec::filled (1.0f);
    const Vec d2 = frac - Vec::filled (2.0f);
    const Vec d3 = frac - Vec::filled (3.0f);
    const Vec six = Vec::filled (6.0f), half = Vec::filled (0.5f);
    const Vec minusD1 = -d1;
    const Vec c1 = minusD1 * d2 * d3 / six;
    const Vec c2 = d2 * d3 * half;
    const Vec c3 = minusD1 * d3 * half;
    const Vec c4 = d1 * d2 / six;
    const Vec inner = (taps[1] * c2 + taps[2] * c3) + taps[3] * c4;
    return taps[0] * c1 + frac * inner;
}

// One-channel delay lines that push, pop and interpolate exactly as
// juce::dsp::DelayLine<float, Linear> and juce::dsp::DelayLine<float, Lagrange3rd> do (same ring
// length, same read and write positions, same interpolation arithmetic, so the samples are
// identical), but without that class's integer division on every push and pop: mirrored guard
// cells after the ring let every read run without wrapping. The stages that run modulated reads
// per sample use them.
enum class DelayInterpolation
{
    linear,     // two neighbouring samples
    lagrange3rd // four neighbouring samples, third-order Lagrange
};

template <DelayInterpolation interpolation> class GuardedDelayLine
{
public:
    // Allocates: construction and prepare only.
    explicit GuardedDelayLine (int maxDelaySamples = 0) { setMaximumDelayInSamples (maxDelaySamples); }

    // Sizes the ring for delays up to maxDelaySamples and clears it. Allocates: prepare only.
    void setMaximumDelayInSamples (int maxDelaySamples)
    {
        totalSize = std::max (4, maxDelaySamples + 1);
        buffer.assign (static_cast<size_t> (totalSize) + guardCells, 0.0f);
        reset();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; } // any thread

    // Clears the ring and the positions; the delay stays. Audio thread.
    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
        readPos = 0;
    }

    // Sets the delay that the next popSample without a delay reads at. Audio thread.
    void setDelay (float delaySamples) noexcept
    {
        delay = std::clamp (delaySamples, 0.0f, static_cast<float> (totalSize - 1));
        delayInt = static_cast<int> (delay); // the floor, as delay >= 0
        delayFrac = delay - static_cast<float> (delayInt);
        if (interpolation == DelayInterpolation::lagrange3rd && delayInt >= 1)
        {
            delayFrac++;
            delayInt--;
        }
    }

    // Writes one sample and steps the write position. Audio thread.
    void pushSample (float sample) noexcept
    {
        buffer[static_cast<size_t> (writePos)] = sample;
        if (writePos < guardCells)
            buffer[static_cast<size_t> (writePos + totalSize)] = sample;
        writePos = writePos == 0 ? totalSize - 1 : writePos - 1;
    }

    // Reads at delaySamples (a negative value keeps the last delay) and steps the read position.
    // Audio thread.
    float popSample (float delaySamples = -1.0f) noexcept
    {
        if (delaySamples >= 0.0f)
            setDelay (delaySamples);

        int index = readPos + delayInt;
        if (index >= totalSize)
            index -= totalSize;
        const float* samples = buffer.data() + index;
        skipRead();

        if constexpr (interpolation == DelayInterpolation::linear)
        {
            return samples[0] + delayFrac * (samples[1] - samples[0]);
        }
        else
        {
            return lagrangeRead (samples, delayFrac);
        }
    }

    // Writes `count` samples as `count` calls of pushSample do, a stretch of the ring at a time.
    // Audio thread.
    void pushBlock (const float* samples, int count) noexcept
    {
        for (int done = 0; done < count;)
        {
            // pushSample writes downwards from writePos and wraps from 0 to the top of the ring.
            const int run = std::min (count - done, writePos + 1);
            float* cell = buffer.data() + writePos;
            int j = 0;
#if VYR_FLOAT4_SSE2
            // Four samples at a time, reversed into the four cells below and at cell - j.
            for (; j + 4 <= run; j += 4)
                reversed (Float4::loadUnaligned (samples + done + j)).storeUnaligned (cell - j - 3);
#endif
            for (; j < run; ++j)
                cell[-j] = samples[done + j];
            const int lowest = writePos - run + 1;
            for (int p = lowest; p < guardCells && p <= writePos; ++p)
                buffer[static_cast<size_t> (p + totalSize)] = buffer[static_cast<size_t> (p)];
            writePos = lowest == 0 ? totalSize - 1 : lowest - 1;
            done += run;
        }
    }

    // Steps the read position as popSample does, without reading. Audio thread.
    void skipRead() noexcept
    {
        readPos = readPos == 0 ? totalSize - 1 : readPos - 1;
    }

    // The ring (its cells from index 0, with the guard cells past its end), its length and the
    // read position, for reads made elsewhere in the order popSample makes them; skipReads and
    // setDelay then leave the line as those reads would. Audio thread.
    const float* ringCells() const noexcept
    {
        return buffer.data();
    }
    int ringSize() const noexcept
    {
        return totalSize;
    }
    int readPosition() const noexcept
    {
        return readPos;
    }

    // Steps the read position as `count` calls of skipRead do. Audio thread.
    void skipReads (int count) noexcept
    {
        readPos -= count % totalSize;
        if (readPos < 0)
            readPos += totalSize;
    }

    // Writes to out[0..n) what n popSample() calls at the current delay return, each after its
    // own push, before any of those n pushes is made (the caller makes them afterwards with
    // pushSample), and steps the read position past them. That order holds only while no read
    // reaches a cell one of those pushes writes: for a delay from n + 1 samples to the ring length
    // less 4 (longer reads wrap round to the newest cells). Otherwise nothing is read and the
    // result is false. Audio thread.
    bool popBlockAheadOfPushes (float* out, int n) noexcept
    {
        if (delay < static_cast<float> (n + 1) || delay > static_cast<float> (totalSize - 4))
            return false;
        int position = readPos;
        const int size = totalSize;
        const int whole = delayInt;
        const float frac = delayFrac;
        const float* cells = buffer.data();
        // The coefficients popSample works out per read, once.
        [[maybe_unused]] const float d1 = frac - 1.0f;
        [[maybe_unused]] const float d2 = frac - 2.0f;
        [[maybe_unused]] const float d3 = frac - 3.0f;
        [[maybe_unused]] const float c1 = -d1 * d2 * d3 / 6.0f;
        [[maybe_unused]] const float c2 = d2 * d3 * 0.5f;
        [[maybe_unused]] const float c3 = -d1 * d3 * 0.5f;
        [[maybe_unused]] const float c4 = d1 * d2 / 6.0f;
        int i = 0;
#if VYR_FLOAT4_SSE2
        if constexpr (interpolation == DelayInterpolation::linear)
        {
            // Four reads at a time while their cells lie side by side, with no wrap of the ring
            // between them: the four cells down from the first read's (and each one's upper
            // neighbour), reversed into the order of the reads.
            const Float4 fracLanes = Float4::filled (frac);
            for (; i + 4 <= n && position >= 3; i += 4)
            {
                int index = position + whole;
                if (index >= size)
                {
                    if (index - 3 < size)
                        break;
                    index -= size;
                }
                const float* lowest = cells + index - 3;
                const Float4 s0 = reversed (Float4::loadUnaligned (lowest));
                const Float4 s1 = reversed (Float4::loadUnaligned (lowest + 1));
                (s0 + fracLanes * (s1 - s0)).storeUnaligned (out + i);
                position -= 4;
                if (position < 0)
                    position += size;
            }
        }
#endif
        for (; i < n; ++i)
        {
            int index = position + whole;
            if (index >= size)
                index -= size;
            const float* samples = cells + index;
            if constexpr (interpolation == DelayInterpolation::linear)
                out[i] = samples[0] + frac * (samples[1] - samples[0]);
            else
                out[i] = samples[0] * c1 + frac * (samples[1] * c2 + samples[2] * c3 + samples[3] * c4);
            position = position == 0 ? size - 1 : position - 1;
        }
        readPos = position;
        return true;
    }

    // Writes to out[0..n) what popSample (delaySamples[i]) returns for i = 0..n-1, each after its
    // own push, before any of those n pushes is made (the caller makes them afterwards with
    // pushSample), and steps the read position and the delay as those calls would. As above, that
    // needs every delay from n + 1 samples to the ring length less 4; otherwise nothing is read or
    // changed and the result is false. Third-order Lagrange only. Audio thread.
    bool popBlockAheadOfPushes (const float* delaySamples, float* out, int n) noexcept
    {
        static_assert (interpolation == DelayInterpolation::lagrange3rd);
        if (n <= 0)
            return true;
        const float longest = static_cast<float> (totalSize - 1);
        const float shortest = static_cast<float> (n + 1);
        const float longestAhead = static_cast<float> (totalSize - 4);
        int checked = 0;
#if VYR_FLOAT4_SSE2
        {
            const Float4 low = Float4::filled (shortest), high = Float4::filled (longestAhead);
            Mask4 inRange = allLanesSet();
            for (; checked + 4 <= n; checked += 4)
            {
                const Float4 d = Float4::loadUnaligned (delaySamples + checked);
                inRange = inRange & ((d >= low) & (d <= high));
            }
            if (!allLanes (inRange))
                return false;
        }
#endif
        for (int i = checked; i < n; ++i)
            if (!(delaySamples[i] >= shortest && delaySamples[i] <= longestAhead))
                return false;

        int position = readPos;
        const int size = totalSize;
        const float* cells = buffer.data();
        int i = 0;
#if VYR_FLOAT4_SSE2
        // Four reads at a time: the same arithmetic per lane, the four neighbouring samples of
        // each read transposed into one vector per neighbour.
        {
            const Float4 longestLanes = Float4::filled (longest), one = Float4::filled (1.0f);
            const Int4 sizeLanes = Int4::filled (size);
            const Int4 laneSteps = Int4::of (1, 2, 3, 4);
            for (; i + 4 <= n; i += 4)
            {
                const Float4 limited = min (Float4::loadUnaligned (delaySamples + i), longestLanes);
                const Int4 whole = truncatedToInt (limited);
                const Float4 frac = (limited - toFloat (whole)) + one;
                // position - lane + whole - 1, brought into the ring.
                const Int4 index = wrapIntoRing ((Int4::filled (position) - laneSteps) + whole, sizeLanes);
                Float4 s[4];
                loadTapsAt (cells, index, s);

                lagrangeOfTaps (s, frac).storeUnaligned (out + i);

                position -= 4;
                if (position < 0)
                    position += size;
            }
        }
#endif
        for (; i < n; ++i)
        {
            // setDelay and popSample with the delay and the position in locals; every delay is
            // above 1, so the whole part always gives one sample to the fraction.
            const float limited = std::min (delaySamples[i], longest);
            const int whole = static_cast<int> (limited);
            const float frac = (limited - static_cast<float> (whole)) + 1.0f;
            int index = position + (whole - 1);
            if (index >= size)
                index -= size;
            const float* samples = cells + index;
            out[i] = lagrangeRead (samples, frac);
            position = position == 0 ? size - 1 : position - 1;
        }
        readPos = position;
        setDelay (delaySamples[n - 1]);
        return true;
    }

private:
    // Third-order Lagrange interpolation of samples[0..3] at frac (1 up to 2), as popSample reads.
    static float lagrangeRead (const float* samples, float frac) noexcept
    {
        const float d1 = frac - 1.0f;
        const float d2 = frac - 2.0f;
        const float d3 = frac - 3.0f;
        const float c1 = -d1 * d2 * d3 / 6.0f;
        const float c2 = d2 * d3 * 0.5f;
        const float c3 = -d1 * d3 * 0.5f;
        const float c4 = d1 * d2 / 6.0f;
        return samples[0] * c1 + frac * (samples[1] * c2 + samples[2] * c3 + samples[3] * c4);
    }

    static constexpr int guardCells = interpolation == DelayInterpolation::linear ? 1 : 3;

    std::vector<float> buffer;
    int totalSize = 4;
    int writePos = 0;
    int readPos = 0;
    float delay = 0.0f;
    float delayFrac = 0.0f;
    int delayInt = 0;
};

using LinearDelayLine = GuardedDelayLine<DelayInterpolation::linear>;
using LagrangeDelayLine = GuardedDelayLine<DelayInterpolation::lagrange3rd>;
