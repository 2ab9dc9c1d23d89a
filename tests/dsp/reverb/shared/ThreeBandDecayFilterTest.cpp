/*
 * Checks that ThreeBandDecayFilter turns crossovers, decay multipliers, delay, decay time and
 * sample rate into two one-pole corner coefficients and three band gains, and that it splits a
 * signal into bands scaled by those gains. Each process call takes one sample together with all
 * the settings. It recomputes the cached coefficients and gains only when one of those settings
 * differs from the previous call. The tests compare a long-lived filter against fresh ones, check
 * the corner clamps and the gain formula against worked values, and feed it non-finite samples,
 * settings and rates to check that its output and state stay finite.
 */
#include "dsp/reverb/shared/ThreeBandDecayFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Multipliers default to 1, so the low and high bands decay like the mid band unless a test asks
// otherwise.
ReverbFamilyParams decayParams (float lowCrossoverHz, float highCrossoverHz, float lowMultiplier = 1.0f,
                                float highMultiplier = 1.0f)
{
    ReverbFamilyParams p;
    p.lowCrossover = lowCrossoverHz;
    p.highCrossover = highCrossoverHz;
    p.lowDecayMultiplier = lowMultiplier;
    p.highDecayMultiplier = highMultiplier;
    return p;
}
} // namespace

// A filter that lives through changes of one input after another has the coefficients a fresh
// filter works out for the same inputs: nothing it keeps from before goes stale.
TEST (ThreeBandDecayFilter, FollowsEachInput)
{
    struct Step
    {
        const char* name;
        float delaySeconds, decaySeconds, lowCrossover, highCrossover;
        double sampleRate;
    };
    // Each step changes exactly one input from the step before, so a coefficient that ignored that
    // input's change would differ from the fresh filter's.
    const Step steps[] = {
        { "start", 0.05f, 6.0f, 700.0f, 6000.0f, 48000.0 },
        { "decay", 0.05f, 2.0f, 700.0f, 6000.0f, 48000.0 },
        { "delay", 0.08f, 2.0f, 700.0f, 6000.0f, 48000.0 },
        { "high crossover", 0.08f, 2.0f, 700.0f, 3000.0f, 48000.0 },
        { "decay again", 0.08f, 0.5f, 700.0f, 3000.0f, 48000.0 },
        { "low crossover", 0.08f, 0.5f, 300.0f, 3000.0f, 48000.0 },
        { "rate", 0.08f, 0.5f, 300.0f, 3000.0f, 96000.0 },
        { "decay at the new rate", 0.08f, 9.0f, 300.0f, 3000.0f, 96000.0 },
    };
    ThreeBandDecayFilter living;
    for (const auto& step : steps)
    {
        // Low 1.5 and high 0.5 give three different band gains, so a stale or swapped gain cannot
        // match by chance.
        const auto p = decayParams (step.lowCrossover, step.highCrossover, 1.5f, 0.5f);
        ThreeBandDecayFilter fresh;
        living.process (0.0f, step.delaySeconds, step.decaySeconds, p, step.sampleRate);
        fresh.process (0.0f, step.delaySeconds, step.decaySeconds, p, step.sampleRate);
        EXPECT_EQ (living.lowCoef, fresh.lowCoef) << step.name;
        EXPECT_EQ (living.highCoef, fresh.highCoef) << step.name;
        EXPECT_EQ (living.lowGain, fresh.lowGain) << step.name;
        EXPECT_EQ (living.midGain, fresh.midGain) << step.name;
        EXPECT_EQ (living.highGain, fresh.highGain) << step.name;
    }
}

TEST (ThreeBandDecayFilter, Coefficients)
{
    constexpr double fs = 48000.0;
    constexpr double twoPi = 6.283185307179586;
    struct Case
    {
        const char* name;
        ReverbFamilyParams params;
        double sampleRate;
        double expectedLowCornerHz;
        double expectedHighCornerHz;
    };
    // The corners are clamped: low to 20 Hz .. 0.4 fs, high to at least 1.1 x low and at most 0.45
    // fs; at 48 kHz a 30 kHz low becomes 19200 Hz and a 1000/900 pair keeps 1000 and raises the
    // high to 1100.
    const Case cases[] = {
        { "plain corners", decayParams (300.0f, 5000.0f), fs, 300.0, 5000.0 },
        { "high below 1.1 x low", decayParams (1000.0f, 900.0f), fs, 1000.0, 1100.0 },
        { "low below 20 Hz", decayParams (5.0f, 5000.0f), fs, 20.0, 5000.0 },
        { "low above 0.4 fs", decayParams (30000.0f, 40000.0f), fs, 0.4 * fs, 0.45 * fs },
        { "high above 0.45 fs", decayParams (300.0f, 30000.0f), fs, 300.0, 0.45 * fs },
        { "22.05 kHz near Nyquist", decayParams (9000.0f, 20000.0f), 22050.0, 0.4 * 22050.0, 0.45 * 22050.0 },
    };
    for (const auto& c : cases)
    {
        ThreeBandDecayFilter f;
        f.process (0.0f, 0.05f, 2.0f, c.params, c.sampleRate);
        // A one-pole pole at exp(-2 pi fc / fs); for 300 Hz at 48 kHz that is exp(-0.03927), about
        // 0.9615.
        EXPECT_NEAR (f.lowCoef, std::exp (-twoPi * c.expectedLowCornerHz / c.sampleRate), 1e-6) << c.name;
        EXPECT_NEAR (f.highCoef, std::exp (-twoPi * c.expectedHighCornerHz / c.sampleRate), 1e-6) << c.name;
    }

    ThreeBandDecayFilter f;
    f.process (0.0f, 0.05f, 2.0f, decayParams (300.0f, 5000.0f, 0.5f, 4.0f), fs);
    // Gain is 10^(-3 x delay / decay), a 60 dB fall over the decay time spread across delay-long
    // passes: 10^(-0.075) = 0.8414 for 2 s, and the 0.5 and 4 multipliers give 1 s and 8 s for the
    // low and high bands.
    EXPECT_NEAR (f.midGain, 0.841395141645195, 1e-6) << "decay 2 s";
    EXPECT_NEAR (f.lowGain, 0.707945784384138, 1e-6) << "decay 1 s";
    EXPECT_NEAR (f.highGain, std::pow (10.0, -3.0 * 0.05 / 8.0), 1e-6) << "decay 8 s";

    // A zero delay would give a gain of exactly 1, so the gain is capped at 0.99999.
    f.process (0.0f, 0.0f, 2.0f, decayParams (300.0f, 5000.0f), fs);
    EXPECT_FLOAT_EQ (f.midGain, 0.99999f) << "gain stays below 1";
    // A zero decay counts as 1 ms, giving 10^-150, which is effectively zero here.
    f.process (0.0f, 0.05f, 0.0f, decayParams (300.0f, 5000.0f), fs);
    EXPECT_NEAR (f.midGain, std::pow (10.0, -3.0 * 0.05 / 0.001), 1e-12) << "decay floored at 1 ms";

    // The coefficients follow their inputs only when one of them changes.
    f.lowGain = 0.123f;
    f.process (0.0f, 0.05f, 0.0f, decayParams (300.0f, 5000.0f), fs);
    EXPECT_EQ (f.lowGain, 0.123f);
    // Only the sample rate differs from the previous call, and that alone is enough to recompute
    // and overwrite the hand-set gain.
    f.process (0.0f, 0.05f, 0.0f, decayParams (300.0f, 5000.0f), 44100.0);
    EXPECT_NE (f.lowGain, 0.123f);
}

TEST (ThreeBandDecayFilter, BandsAndRecovery)
{
    // A constant input settles to the low band's gain; equal multipliers give a plain gain.
    ThreeBandDecayFilter f;
    const auto p = decayParams (200.0f, 4000.0f, 0.5f, 1.0f);
    float y = 0.0f;
    // One second of a constant 1 at 48 kHz; a constant lies below the 200 Hz corner, so the output
    // settles to the low band's gain alone.
    for (int i = 0; i < 48000; ++i)
        y = f.process (1.0f, 0.05f, 2.0f, p, 48000.0);
    EXPECT_NEAR (y, f.lowGain, 1e-4);

    ThreeBandDecayFilter flat;
    const auto q = decayParams (200.0f, 4000.0f);
    const float samples[] = { 0.5f, -0.25f, 1.0f, 0.0f, -1.0f };
    for (const float x : samples)
    {
        const float out = flat.process (x, 0.05f, 2.0f, q, 48000.0);
        // With all three gains equal, the bands sum back to the input, so the only difference left
        // is float rounding.
        EXPECT_NEAR (out, x * flat.midGain, 1e-5f) << x;
    }

    const float bad[] = { kNaN, kInf, -kInf };
    for (const float x : bad)
    {
        ThreeBandDecayFilter g;
        // A non-finite sample yields 0 and must not leave NaN or infinity in either filter state;
        // the next finite sample must then produce sound again.
        EXPECT_EQ (g.process (x, 0.05f, 2.0f, q, 48000.0), 0.0f);
        EXPECT_TRUE (std::isfinite (g.lowState) && std::isfinite (g.highLowpassState)) << x;
        EXPECT_NE (g.process (1.0f, 0.05f, 2.0f, q, 48000.0), 0.0f) << "recovers after " << x;
    }

    ReverbFamilyParams broken;
    broken.lowCrossover = kNaN;
    broken.highCrossover = kInf;
    broken.lowDecayMultiplier = kNaN;
    broken.highDecayMultiplier = -kInf;
    // Rates of 0, negative and NaN, combined with all-non-finite params, a NaN delay, an infinite
    // decay and an input of 1e30, must still give finite output on every one of four samples.
    const double rates[] = { 48000.0, 0.0, -1.0, std::nan ("") };
    for (const double fs : rates)
    {
        ThreeBandDecayFilter g;
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE (std::isfinite (g.process (1e30f, kNaN, kInf, broken, fs))) << fs;
    }
}
