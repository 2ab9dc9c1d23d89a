#include "dsp/primitives/GuardedDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>

// The line must give exactly the samples of JUCE's third-order Lagrange delay line, which the
// stages were designed around, for either order of push and pop, any delay up to the maximum
// (including the 0..2 sample range where the interpolator reaches the oldest cell), kept delays
// and skipped reads.
TEST (LagrangeDelayLine, MatchesJuceDelayLineExactly)
{
    struct Case
    {
        const char* name;
        int maxDelay;
        bool readBeforeWrite;
        float minDelay;
        float maxDelayRead;
    };
    const Case cases[] = {
        { "read then write, modulated", 300, true, 1.0f, 298.0f },
        { "write then read, modulated", 300, false, 0.0f, 300.0f },
        { "short delays near the interpolator's edge", 64, true, 0.0f, 3.0f },
        { "tiny line", 0, false, 0.0f, 3.0f },
        { "delays past the maximum are limited", 50, true, 40.0f, 80.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> reference;
        reference.setMaximumDelayInSamples (c.maxDelay);
        reference.prepare ({ 48000.0, 16, 1 });
        LagrangeDelayLine line;
        line.setMaximumDelayInSamples (c.maxDelay);
        ASSERT_EQ (line.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples());

        std::mt19937 random (17);
        std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
        std::uniform_real_distribution<float> delay (c.minDelay, c.maxDelayRead);
        std::uniform_int_distribution<int> action (0, 9);
        for (int i = 0; i < 20000; ++i)
        {
            const float x = signal (random);
            if (!c.readBeforeWrite)
            {
                reference.pushSample (0, x);
                line.pushSample (x);
            }
            const int what = action (random);
            if (what == 0)
            {
                // Skipped read: the reference reads at its last delay and the result is dropped.
                reference.popSample (0);
                line.skipRead();
            }
            else
            {
                // Mostly a new delay, sometimes -1 (keep the last one).
                const float d = what == 1 ? -1.0f : delay (random);
                ASSERT_EQ (line.popSample (d), reference.popSample (0, d)) << "sample " << i;
            }
            if (c.readBeforeWrite)
            {
                reference.pushSample (0, x);
                line.pushSample (x);
            }
        }

        reference.reset();
        line.reset();
        reference.pushSample (0, 0.5f);
        line.pushSample (0.5f);
        EXPECT_EQ (line.popSample (0.0f), reference.popSample (0, 0.0f));
    }
}

// The block reads made ahead of their pushes, and the block pushes after them, must return what
// popSample returns after each pushSample, leave the line where the per-sample calls leave it, and
// refuse delays too short or too long for that order.
TEST (LagrangeDelayLine, BlockReadsAheadOfPushesMatchPerSampleCalls)
{
    struct Case
    {
        const char* name;
        int maxDelay;
        float minDelay, maxDelayRead; // the per-sample delays (the Lagrange form)
        float fixedDelay;             // the kept delay (both forms)
    };
    const Case cases[] = {
        { "modulated, across the ring's end", 120, 33.0f, 117.0f, 40.0f },
        { "longest delays a run allows", 60, 50.0f, 57.0f, 57.0f },
        { "shortest delays a run allows", 200, 33.0f, 34.0f, 33.0f },
        { "long line", 6000, 100.0f, 5990.0f, 5000.5f },
    };
    const int runs[] = { 1, 4, 15, 16, 3, 32, 7, 8, 2, 5 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LagrangeDelayLine perSample, blocks;
        LinearDelayLine linearPerSample, linearBlocks;
        for (auto* line : { &perSample, &blocks })
            line->setMaximumDelayInSamples (c.maxDelay);
        for (auto* line : { &linearPerSample, &linearBlocks })
        {
            line->setMaximumDelayInSamples (c.maxDelay);
            line->setDelay (c.fixedDelay);
        }
        perSample.setDelay (c.fixedDelay);
        blocks.setDelay (c.fixedDelay);

        std::mt19937 random (23);
        std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
        std::uniform_real_distribution<float> delay (c.minDelay, c.maxDelayRead);
        for (int r = 0; r < 2000; ++r)
        {
            const int n = runs[static_cast<size_t> (r) % std::size (runs)];
            float input[32], delays[32], expected[32], got[32];
            for (int i = 0; i < n; ++i)
            {
                input[i] = signal (random);
                delays[i] = delay (random);
            }
            const bool fixed = r % 3 == 0;
            for (int i = 0; i < n; ++i)
            {
                perSample.pushSample (input[i]);
                expected[i] = fixed ? perSample.popSample() : perSample.popSample (delays[i]);
            }
            ASSERT_TRUE (fixed ? blocks.popBlockAheadOfPushes (got, n) : blocks.popBlockAheadOfPushes (delays, got, n));
            blocks.pushBlock (input, n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (expected[i], got[i]) << "run " << r << ", sample " << i;

            for (int i = 0; i < n; ++i)
            {
                linearPerSample.pushSample (input[i]);
                expected[i] = linearPerSample.popSample();
            }
            ASSERT_TRUE (linearBlocks.popBlockAheadOfPushes (got, n));
            linearBlocks.pushBlock (input, n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (expected[i], got[i]) << "linear, run " << r << ", sample " << i;
        }
        // Both lines keep the last delay for reads without one.
        perSample.pushSample (0.5f);
        blocks.pushSample (0.5f);
        EXPECT_EQ (perSample.popSample(), blocks.popSample());
    }

    // A delay shorter than the run plus one sample would read cells its own pushes write.
    LagrangeDelayLine line;
    line.setMaximumDelayInSamples (100);
    float delays[16], out[16];
    std::fill (std::begin (delays), std::end (delays), 40.0f);
    delays[9] = 16.5f;
    EXPECT_FALSE (line.popBlockAheadOfPushes (delays, out, 16));
    delays[9] = -1.0f;
    EXPECT_FALSE (line.popBlockAheadOfPushes (delays, out, 16));
    delays[9] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (line.popBlockAheadOfPushes (delays, out, 16));
    delays[9] = 40.0f;
    delays[14] = std::numeric_limits<float>::quiet_NaN(); // past the last whole group of four
    EXPECT_FALSE (line.popBlockAheadOfPushes (delays, out, 15));
    // A delay near the ring length reads round into the newest cells.
    delays[9] = 97.5f;
    EXPECT_FALSE (line.popBlockAheadOfPushes (delays, out, 16));
    line.setDelay (16.0f);
    EXPECT_FALSE (line.popBlockAheadOfPushes (out, 16));
    EXPECT_TRUE (line.popBlockAheadOfPushes (out, 15));
    line.setDelay (97.0f);
    EXPECT_TRUE (line.popBlockAheadOfPushes (out, 15));
    line.setDelay (97.5f);
    EXPECT_FALSE (line.popBlockAheadOfPushes (out, 15));
}
