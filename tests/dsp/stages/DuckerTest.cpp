/*
 * Tests the Ducker stage, which turns a stereo input level and an amount percentage into a gain
 * and keeps its state in public fields that the tests read and set directly. prepare must set the
 * attack coefficient and the release length from the sample rate and clear the state, and reset
 * must clear it again. Reductions settle to fixed dB values capped at 24 dB, and the release
 * follows a parabola-then-line curve. The gain must stay finite and within (0, 1] for any input.
 * Both computeGain and the run form computeGains must match DuckerReference bit for bit.
 */
#include "dsp/stages/Ducker.h"

#include "fixtures/reference/DuckerReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// The tests feed NaN and infinity as levels, amounts and a sample rate.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs a constant input until the reduction stops moving; returns the samples it took.
int settle (Ducker& ducker, float peak, float amountPercent)
{
    // Convergence is tested by exact equality, so the loop ends only when a step leaves
    // reductionDb unchanged. The cap of ten million samples bounds the loop if that never happens.
    int samples = 0;
    // prepare leaves reductionDb at 0.0, so starting from -1.0 makes the first comparison differ
    // and the loop runs at least once.
    double previous = -1.0;
    while (ducker.reductionDb != previous && samples < 10000000)
    {
        previous = ducker.reductionDb;
        // The channels get opposite signs. The steady test later calls with equal signs and
        // expects the same reduction, so the tests assume the level does not depend on sign.
        ducker.computeGain (peak, -peak, amountPercent);
        ++samples;
    }
    return samples;
}
} // namespace

TEST (Ducker, PrepareSetsAttackAndReleaseAndClears)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int releaseLength;
    };
    // Each release length is 0.32 s of samples, for example 0.32 × 44100 = 14112. A rate of 0 or
    // NaN counts as 1 Hz, and the test expects a length of 1 rather than the rounded 0.32 × 1 = 0.
    const Case cases[] = {
        { "44.1 kHz", 44100.0, 14112 },
        { "48 kHz", 48000.0, 15360 },
        { "96 kHz", 96000.0, 30720 },
        { "22.05 kHz", 22050.0, 7056 },
        { "192 kHz", 192000.0, 61440 },
        { "rate 0 counts as 1 Hz", 0.0, 1 },
        { "NaN rate counts as 1 Hz", std::nan (""), 1 },
    };
    for (const auto& c : cases)
    {
        Ducker ducker;
        // Stale state is set first, so the checks below show that prepare clears it.
        ducker.reductionDb = 5.0;
        ducker.releasing = true;
        ducker.prepare (c.sampleRate);
        EXPECT_EQ (ducker.releaseLength, c.releaseLength) << c.name;
        // Right after prepare the counter equals the length, the state in which no release is
        // running.
        EXPECT_EQ (ducker.releaseCounter, c.releaseLength) << c.name;
        // This repeats the rate handling to build the expected coefficient. At 48 kHz it is
        // exp(-1/288), about 0.99653.
        const double fs = std::isfinite (c.sampleRate) ? std::max (c.sampleRate, 1.0) : 1.0;
        EXPECT_DOUBLE_EQ (ducker.attackCoef, std::exp (-1.0 / (0.006 * fs))) << c.name;
        EXPECT_EQ (ducker.reductionDb, 0.0) << c.name;
        EXPECT_EQ (ducker.lastDb, -1.0) << c.name;
        EXPECT_EQ (ducker.lastGain, 1.0f) << c.name;
        EXPECT_FALSE (ducker.releasing) << c.name;
    }
}

TEST (Ducker, SteadyReductionFollowsAmountAndLevel)
{
    struct Case
    {
        const char* name;
        float peak;
        float amountPercent;
        double expectedDb;
    };
    // At full amount, peaks of 0.5 and 17/60 both reach the 24 dB cap, while 0.1 gives only about
    // 3.49 dB. Half amount at 0.5 gives about 5.49 dB, not 12, so the amount does not scale the dB
    // linearly.
    const Case cases[] = {
        { "silence, full amount", 0.0f, 100.0f, 0.0 },
        { "silence, NaN amount", 0.0f, kNaN, 0.0 },
        { "loud, no amount", 0.9f, 0.0f, 0.0 },
        { "full amount at 0.5 peak: 24 dB", 0.5f, 100.0f, 24.0 },
        { "full amount at 17/60: 24 dB", 17.0f / 60.0f, 100.0f, 24.0 },
        { "amount above 100 % is limited", 1.0f, 250.0f, 24.0 },
        { "half amount at 0.5 peak", 0.5f, 50.0f, 5.4891524013575745 },
        { "full amount at 0.1 peak", 0.1f, 100.0f, 3.487221351747578 },
        { "quarter amount at 0.2 peak", 0.2f, 25.0f, 1.5697668417841528 },
        { "huge input counts as full level", 1e30f, 100.0f, 24.0 },
        { "NaN input counts as silence", kNaN, 100.0f, 0.0 },
        { "infinite input counts as silence", kInf, 100.0f, 0.0 },
        { "NaN amount counts as 0", 0.9f, kNaN, 0.0 },
    };
    for (const auto& c : cases)
    {
        Ducker ducker;
        ducker.prepare (48000.0);
        settle (ducker, c.peak, c.amountPercent);
        // The tolerance is loose because the inputs are floats while the expected values are
        // doubles.
        EXPECT_NEAR (ducker.reductionDb, c.expectedDb, 1e-5) << c.name; // float inputs
        const float gain = ducker.computeGain (c.peak, c.peak, c.amountPercent);
        // The gain is 10^(-dB/20), for example 24 dB gives about 0.0631.
        EXPECT_NEAR (gain, std::pow (10.0, -c.expectedDb / 20.0), 1e-6) << c.name;
        EXPECT_FALSE (ducker.releasing) << c.name;
    }
}

TEST (Ducker, AttackHasA6msTimeConstant)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    for (const double fs : rates)
    {
        Ducker ducker;
        ducker.prepare (fs);
        // tau is one time constant in samples, 288 at 48 kHz. After it a one-pole rise toward 24
        // dB should be near 24 × (1 - e^-1), about 15.17 dB. The 0.05 dB tolerance covers rounding
        // tau to a whole sample.
        const int tau = static_cast<int> (std::lround (0.006 * fs));
        for (int i = 0; i < tau; ++i)
            ducker.computeGain (0.5f, 0.0f, 100.0f);
        EXPECT_NEAR (ducker.reductionDb, 24.0 * (1.0 - std::exp (-1.0)), 0.05) << fs;
    }
}

TEST (Ducker, ReleaseFollowsItsCurveAndEndsAfter320ms)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    for (const double fs : rates)
    {
        Ducker ducker;
        ducker.prepare (fs);
        settle (ducker, 0.5f, 100.0f);
        ASSERT_NEAR (ducker.reductionDb, 24.0, 1e-9);

        const int length = ducker.releaseLength;
        int samples = 0;
        double atTenth = 0.0, atHalf = 0.0;
        // The 10 × length bound keeps the loop finite if the release never reaches zero.
        while (ducker.reductionDb > 0.0 && samples < 10 * length)
        {
            ducker.computeGain (0.0f, 0.0f, 100.0f);
            ++samples;
            if (samples == length / 10)
                atTenth = ducker.reductionDb;
            if (samples == length / 2)
                atHalf = ducker.reductionDb;
        }
        // The release must end after exactly lround(0.32 × fs) samples, 15360 at 48 kHz.
        EXPECT_EQ (samples, static_cast<int> (std::lround (0.32 * fs))) << fs;
        const double uTenth = static_cast<double> (length / 10) / length;
        // With u as the fraction of the release, the curve starts as the parabola u²/0.18. At u =
        // 0.1 it equals the line (u - 0.05)/0.9, both 0.0556 with slope 1.11, so 0.1 is where they
        // join, leaving about 22.67 dB.
        EXPECT_NEAR (atTenth, 24.0 * (1.0 - uTenth * uTenth / 0.18), 1e-9) << fs << ": parabolic start";
        const double uHalf = static_cast<double> (length / 2) / length;
        // Halfway along, the line gives (0.5 - 0.05)/0.9 = 0.5, so 12 dB remains.
        EXPECT_NEAR (atHalf, 24.0 * (1.0 - (uHalf - 0.05) / 0.9), 1e-9) << fs << ": straight middle";
        EXPECT_FALSE (ducker.releasing);
        // A finished release leaves a gain of exactly 1.
        EXPECT_EQ (ducker.computeGain (0.0f, 0.0f, 100.0f), 1.0f);
    }
}

TEST (Ducker, InterruptedReleaseRestartsFromTheCurrentReduction)
{
    Ducker ducker;
    ducker.prepare (48000.0);
    settle (ducker, 0.5f, 100.0f);
    // 5000 samples is about a third of the 15360-sample release at 48 kHz, so the release is still
    // running.
    for (int i = 0; i < 5000; ++i)
        ducker.computeGain (0.0f, 0.0f, 100.0f);
    ASSERT_TRUE (ducker.releasing);
    const double halfway = ducker.reductionDb;
    ASSERT_LT (halfway, 24.0);

    ducker.computeGain (0.5f, 0.5f, 100.0f);
    EXPECT_FALSE (ducker.releasing) << "a louder input switches back to the attack";
    EXPECT_GT (ducker.reductionDb, halfway);

    const double restart = ducker.reductionDb;
    ducker.computeGain (0.0f, 0.0f, 100.0f);
    EXPECT_TRUE (ducker.releasing);
    // The counter reads 1 after the first release sample, so it counts samples from the moment the
    // release started.
    EXPECT_EQ (ducker.releaseStartDb, restart) << "the curve restarts from the reduction at that moment";
    EXPECT_EQ (ducker.releaseCounter, 1);

    // A release towards a non-zero target stops at the target.
    for (int i = 0; i < 20000; ++i)
        ducker.computeGain (0.1f, 0.0f, 100.0f);
    // 20000 samples is longer than one release, so the ducker settles at the steady value for a
    // peak of 0.1 found in the table above.
    EXPECT_NEAR (ducker.reductionDb, 3.487221351747578, 1e-5);
    EXPECT_FALSE (ducker.releasing);

    // reset clears the state but keeps the releaseLength from prepare.
    ducker.reset();
    EXPECT_EQ (ducker.reductionDb, 0.0);
    EXPECT_EQ (ducker.releaseCounter, ducker.releaseLength);
    EXPECT_EQ (ducker.lastGain, 1.0f);
}

TEST (Ducker, GainIsAlwaysFiniteAndWithinRange)
{
    Ducker ducker;
    ducker.prepare (48000.0);
    const float inputs[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, 0.3f, -0.7f };
    const float amounts[] = { kNaN, kInf, -kInf, -50.0f, 0.0f, 100.0f, 1e30f };
    // Two hundred passes carry the state left by one hostile combination into the next, so bad
    // values that build up over time are caught too.
    for (int pass = 0; pass < 200; ++pass)
        for (const float l : inputs)
            for (const float r : inputs)
                for (const float a : amounts)
                {
                    const float g = ducker.computeGain (l, r, a);
                    ASSERT_TRUE (std::isfinite (g) && g > 0.0f && g <= 1.0f) << l << " " << r << " " << a;
                }
}

// The ducker skips its level work while no ducking is asked for and none is left over. Against the
// plain reference, which takes the attack and release formulas on every sample, the gains must be
// the same, with the amount switching between 0 and ducking and a release cut short.
TEST (Ducker, MatchesThePlainReferenceWhileTheAmountComesAndGoes)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Ducker ducker;
        ducker.prepare (fs);
        DuckerReference reference;
        reference.prepare (fs);

        // A fixed seed makes the noise, and therefore any failing sample, reproducible.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
        const int samples = static_cast<int> (3.0 * fs);
        for (int i = 0; i < samples; ++i)
        {
            // Amount: off, on, off long enough for the release to end, on again briefly, off.
            const double t = i / fs;
            // Both pauses between 70 % spells last longer than the 0.32 s release, so each release
            // completes. After 2.5 s a negative amount is used.
            const float amount = (t > 0.5 && t < 0.9) || (t > 1.6 && t < 1.75) ? 70.0f : (t > 2.5 ? -5.0f : 0.0f);
            const float l = noise (random), r = noise (random);
            // Exact float equality means skipping the level work must not change even the
            // rounding.
            ASSERT_EQ (ducker.computeGain (l, r, amount), reference.process (l, r, amount)) << fs << " Hz, sample " << i;
        }
    }
}

// The run form against the plain reference (the same gains) and against sample-by-sample calls (the
// same gains and the same state after every run), over runs of every length, while the amount is off, ducks, ends a release, is negative or NaN,
// and with non-finite input.
TEST (Ducker, RunFormMatchesSampleBySampleCalls)
{
    for (const double fs : { 22050.0, 48000.0, 192000.0 })
        for (const int runLength : { 1, 5, 16, 64, 512 })
        {
            Ducker run, single;
            run.prepare (fs);
            single.prepare (fs);
            DuckerReference reference;
            reference.prepare (fs);
            std::mt19937 random (11);
            std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
            std::vector<float> left (static_cast<size_t> (runLength)), right (static_cast<size_t> (runLength)),
                gains (static_cast<size_t> (runLength));
            // Integer division drops any final partial run. At 48 kHz with runs of 512 this gives
            // 140 runs.
            const int runs = static_cast<int> (1.5 * fs) / runLength;
            for (int k = 0; k < runs; ++k)
            {
                const double t = static_cast<double> (k * runLength) / fs;
                // The amount stays fixed for a whole run and is chosen by the run's start time. It
                // is off, then 60 %, then off for 0.4 s so the release ends, then NaN, then 100 %,
                // then negative.
                const float amount = t < 0.2   ? 0.0f
                                     : t < 0.4 ? 60.0f
                                     : t < 0.9 ? (t < 0.8 ? 0.0f : kNaN)
                                     : t < 1.0 ? 100.0f
                                               : -5.0f;
                for (int i = 0; i < runLength; ++i)
                {
                    // Every 1009th left sample is infinite and every 1013th right sample is NaN.
                    // Both hit at sample 0.
                    left[static_cast<size_t> (i)] = (k * runLength + i) % 1009 == 0 ? kInf : noise (random);
                    right[static_cast<size_t> (i)] = (k * runLength + i) % 1013 == 0 ? kNaN : noise (random);
                }
                run.computeGains (left.data(), right.data(), amount, gains.data(), runLength);
                bool same = true, asReference = true;
                // The results are collected into one flag per run, so a mismatch stops the test
                // with a single message.
                for (int i = 0; i < runLength; ++i)
                    asReference = asReference && reference.process (left[static_cast<size_t> (i)],
                                                                    right[static_cast<size_t> (i)], amount) ==
                                                     gains[static_cast<size_t> (i)];
                asReference = asReference && run.reductionDb == reference.reduction();
                ASSERT_TRUE (asReference) << fs << " Hz, runs of " << runLength << ", run " << k << ": reference";
                for (int i = 0; i < runLength; ++i)
                    same = same && single.computeGain (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)],
                                                       amount) == gains[static_cast<size_t> (i)];
                // Every state field must match exactly, so run and single-sample calls can be
                // mixed on one Ducker.
                same = same && run.reductionDb == single.reductionDb && run.lastDb == single.lastDb &&
                       run.releaseStartDb == single.releaseStartDb && run.releaseCounter == single.releaseCounter &&
                       run.releasing == single.releasing && run.lastGain == single.lastGain;
                ASSERT_TRUE (same) << fs << " Hz, runs of " << runLength << ", run " << k;
            }
        }
}
