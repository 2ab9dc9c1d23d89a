/*
 * Tests StereoSpread through its per-sample process call, which takes an amount, a spread in
 * milliseconds and an enabled flag with each sample pair and rewrites the pair in place.
 * measureImpulse lets the ramps settle on silence and then finds where each channel's impulse
 * response is centred, which is how the tests read the delay each channel gets. The cases check
 * exact passthrough whenever there is no spread, the size and limit of the offset at three sample
 * rates, the ramp back to the input after disabling, the flushing of bad input, and reset. Each
 * case prepares its own spread.
 */
#include "dsp/StereoSpread.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double testRate = 48000.0;
// The number of disabled samples DisablingRampsBackToTheInput runs before it expects the input
// back exactly.
constexpr int rampSamples = 2400; // 50 ms at 48 kHz

// Centre of gravity (in samples after the impulse) of one channel's impulse response.
struct ImpulseCentres
{
    double left = 0.0;
    double right = 0.0;
};

// Lets the 50 ms ramps arrive, then sends an impulse into both channels.
ImpulseCentres measureImpulse (StereoSpread& spread, double sampleRate, float amount, float spreadMs, bool enabled)
{
    // Silence for 50 ms plus 10 samples, for example 2410 samples at 48 kHz, so the ramps have
    // arrived before the impulse is sent.
    for (int i = 0; i < (int)(0.05 * sampleRate) + 10; ++i)
    {
        float l = 0.0f, r = 0.0f;
        spread.process (l, r, amount, spreadMs, enabled);
    }
    // Each centre is the sum of sample times index over the sum of samples: a response that is
    // just the impulse delayed by 3 samples gives 3.0.
    double sumL = 0.0, weightedL = 0.0, sumR = 0.0, weightedR = 0.0;
    for (int i = 0; i < (int)(0.02 * sampleRate); ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f;
        float r = l;
        spread.process (l, r, amount, spreadMs, enabled);
        sumL += l;
        weightedL += l * i;
        sumR += r;
        weightedR += r * i;
    }
    return { weightedL / sumL, weightedR / sumR };
}
} // namespace

TEST (StereoSpread, PassesInputWhenThereIsNoSpread)
{
    struct Case
    {
        const char* name;
        float amount;
        float spreadMs;
        bool enabled;
    };
    // Each case takes the spread away in a different way, and every one must give the input back
    // bit for bit.
    const Case cases[] = {
        { "amount 0", 0.0f, 20.0f, true },
        { "negative amount", -1.0f, 20.0f, true },
        { "spread 0", 1.0f, 0.0f, true },
        { "disabled", 1.0f, 20.0f, false },
        { "NaN amount", std::numeric_limits<float>::quiet_NaN(), 20.0f, true },
        { "NaN spread", 1.0f, std::numeric_limits<float>::quiet_NaN(), true },
    };
    // One generator serves all cases, so each case gets different noise.
    std::mt19937 random (4);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StereoSpread spread;
        spread.prepare (testRate);
        for (int i = 0; i < 10000; ++i)
        {
            const float inL = dist (random), inR = dist (random);
            float l = inL, r = inR;
            spread.process (l, r, c.amount, c.spreadMs, c.enabled);
            ASSERT_EQ (l, inL) << i;
            ASSERT_EQ (r, inR) << i;
        }
    }
}

// The two channel delays always sum to twice the offset A = min(|spread| / 4, 3 ms) x amount^2.
TEST (StereoSpread, OffsetAndItsLimit)
{
    struct Case
    {
        const char* name;
        float amount;
        float spreadMs;
        double expectedSumMs;
    };
    // Worked through the formula above: 8 ms gives 8 / 4 = 2 ms, under the limit, so the sum is 4
    // ms; amount 0.5 with 100 ms gives 3 ms x 0.25 = 0.75 ms, so the sum is 1.5 ms.
    const Case cases[] = {
        { "100 ms is limited to 3 ms each way", 1.0f, 100.0f, 6.0 },
        { "12 ms reaches the limit", 1.0f, 12.0f, 6.0 },
        { "8 ms gives 2 ms each way", 1.0f, 8.0f, 4.0 },
        { "amount 0.5 scales by its square", 0.5f, 100.0f, 1.5 },
        { "negative spread", 1.0f, -100.0f, 6.0 },
        { "amount above 1 counts as 1", 2.0f, 8.0f, 4.0 },
    };
    for (double rate : { 22050.0, 48000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            StereoSpread spread;
            spread.prepare (rate);
            const auto centres = measureImpulse (spread, rate, c.amount, c.spreadMs, true);
            // Turns the sum of the two centres from samples into milliseconds, so the same
            // expectation holds at every rate.
            EXPECT_NEAR ((centres.left + centres.right) / rate * 1000.0, c.expectedSumMs, 0.01);
            EXPECT_GT (std::abs (centres.left - centres.right), 0.01) << "the modulation moves the channels apart";
        }
    }
}

TEST (StereoSpread, DisablingRampsBackToTheInput)
{
    StereoSpread spread;
    spread.prepare (testRate);
    // Leaves the spread enabled and settled at its full offset before it is switched off.
    measureImpulse (spread, testRate, 1.0f, 20.0f, true);
    for (int i = 0; i < rampSamples; ++i)
    {
        float l = 0.5f, r = -0.5f;
        spread.process (l, r, 1.0f, 20.0f, false);
    }
    float l = 0.25f, r = 0.75f;
    spread.process (l, r, 1.0f, 20.0f, false);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, 0.75f);
}

TEST (StereoSpread, FlushesNonFiniteInput)
{
    for (float amount : { 0.0f, 1.0f })
    {
        for (const auto& c : stagetest::badSamplePairs)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", amount " << amount);
            StereoSpread spread;
            spread.prepare (testRate);
            for (int i = 0; i < 3000; ++i)
            {
                float l = c.left, r = c.right;
                // Both spreads are far past the 3 ms limit, and the second is negative, so the
                // limit is also tested with bad samples in the line.
                spread.process (l, r, amount, 1.0e30f, true);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            }
            // Huge but finite samples pass as they are; once they have left the 6 ms of the
            // line, only the new input comes out.
            float peak = 0.0f;
            const auto input = stagetest::noise (4000, 3);
            for (size_t i = 0; i < input.size(); ++i)
            {
                float l = input[i], r = -input[i];
                spread.process (l, r, amount, -std::numeric_limits<float>::max(), true);
                // Skips the first 1000 samples, well past 6 ms at 48 kHz, so the peak comes only
                // from the new noise.
                if (i >= 1000)
                    peak = std::max ({ peak, std::abs (l), std::abs (r) });
            }
            // The noise lies within -0.5 to 0.5, so a spread that carries no trace of the bad
            // input stays within 0.5.
            stagetest::expectLiveAndBounded (peak, 0.5f);
        }
    }
}

TEST (StereoSpread, ResetClearsTheLine)
{
    StereoSpread spread;
    spread.prepare (testRate);
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.9f, r = -0.9f;
        spread.process (l, r, 1.0f, 20.0f, true);
    }
    // After reset, silent input must give exact zeros from the very first sample, so none of the
    // earlier 0.9 input may stay in the line.
    spread.reset();
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        spread.process (l, r, 1.0f, 20.0f, true);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}
