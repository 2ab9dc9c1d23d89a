#include "dsp/LagrangeDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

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
