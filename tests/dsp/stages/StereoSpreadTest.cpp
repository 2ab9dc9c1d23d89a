#include "dsp/stages/StereoSpread.h"

#include "dsp/StageTestSupport.h"
#include "dsp/primitives/StageMath.h"
#include "fixtures/reference/StereoSpreadReference.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double testRate = 48000.0;
constexpr int rampSamples = 2400; // 50 ms at 48 kHz

std::uint32_t bitsOf (float x)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

// Centre of gravity (in samples after the impulse) of one channel's impulse response.
struct ImpulseCentres
{
    double left = 0.0;
    double right = 0.0;
};

// Lets the 50 ms ramps arrive, then sends an impulse into both channels.
ImpulseCentres measureImpulse (StereoSpread& spread, double sampleRate, float amount, float spreadMs, bool enabled)
{
    for (int i = 0; i < static_cast<int> (0.05 * sampleRate) + 10; ++i)
    {
        float l = 0.0f, r = 0.0f;
        spread.process (l, r, amount, spreadMs, enabled);
    }
    double sumL = 0.0, weightedL = 0.0, sumR = 0.0, weightedR = 0.0;
    for (int i = 0; i < static_cast<int> (0.02 * sampleRate); ++i)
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
    const Case cases[] = {
        { "amount 0", 0.0f, 20.0f, true },
        { "negative amount", -1.0f, 20.0f, true },
        { "spread 0", 1.0f, 0.0f, true },
        { "disabled", 1.0f, 20.0f, false },
        { "NaN amount", std::numeric_limits<float>::quiet_NaN(), 20.0f, true },
        { "NaN spread", 1.0f, std::numeric_limits<float>::quiet_NaN(), true },
    };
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
            EXPECT_NEAR ((centres.left + centres.right) / rate * 1000.0, c.expectedSumMs, 0.01);
            EXPECT_GT (std::abs (centres.left - centres.right), 0.01) << "the modulation moves the channels apart";
        }
    }
}

TEST (StereoSpread, DisablingRampsBackToTheInput)
{
    StereoSpread spread;
    spread.prepare (testRate);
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
                if (i >= 1000)
                    peak = std::max ({ peak, std::abs (l), std::abs (r) });
            }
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
    spread.reset();
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        spread.process (l, r, 1.0f, 20.0f, true);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}

// The spread reads its line only while the offset is audible and keeps its phase steps. Against a
// plain rendering (JUCE's two-channel delay line, written and read on every sample, the phase steps
// worked out every time), the samples must be the same while the amount and the spread come and
// go, change sign, and the spread is switched off and on.
TEST (StereoSpread, MatchesAPlainRenderingWhileTheOffsetComesAndGoes)
{
    struct Plain
    {
        explicit Plain (double fs) : sampleRate (fs)
        {
            line.setMaximumDelayInSamples (static_cast<int> (std::ceil (0.01 * fs)) + 8);
            line.prepare ({ fs, 16, 2 });
            const auto steps = static_cast<int> (std::floor (0.05 * fs));
            amount.reset (steps);
            ms.reset (steps);
            amount.setCurrentAndTargetValue (0.0f);
            ms.setCurrentAndTargetValue (0.0f);
        }

        void process (float& left, float& right, float amountIn, float spreadMs, bool enabled)
        {
            const auto finite = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
            amount.setTargetValue (juce::jlimit (0.0f, 1.0f, finite (amountIn)));
            ms.setTargetValue (enabled ? juce::jlimit (-1.0e6f, 1.0e6f, finite (spreadMs)) : 0.0f);
            const float a = amount.getNextValue();
            const float s = ms.getNextValue();
            fastPhase += 0.11 / sampleRate;
            fastPhase = fastPhase >= 1.0 ? fastPhase - 1.0 : fastPhase;
            slowPhase += 0.037 / sampleRate;
            slowPhase = slowPhase >= 1.0 ? slowPhase - 1.0 : slowPhase;
            const float offsetMs = std::min (std::abs (s) * 0.25f, 3.0f) * a * a;
            const float inL = finite (left), inR = finite (right);
            float delayL = -1.0f, delayR = -1.0f;
            if (offsetMs > 1.0e-6f)
            {
                const float lfo = 0.9f * sinCycles (static_cast<float> (fastPhase)) +
                                  0.1f * sinCycles (static_cast<float> (slowPhase));
                const float modMs = (s >= 0.0f ? 1.0f : -1.0f) * offsetMs * lfo;
                delayL = static_cast<float> ((offsetMs + modMs) * sampleRate * 0.001);
                delayR = static_cast<float> ((offsetMs - modMs) * sampleRate * 0.001);
            }
            line.pushSample (0, inL);
            const float readL = line.popSample (0, delayL);
            line.pushSample (1, inR);
            const float readR = line.popSample (1, delayR);
            left = offsetMs <= 1.0e-6f ? inL : finite (readL);
            right = offsetMs <= 1.0e-6f ? inR : finite (readR);
        }

        double sampleRate, fastPhase = 0.0, slowPhase = 0.0;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
        juce::SmoothedValue<float> amount, ms;
    };

    for (const double fs : { 44100.0, 96000.0 })
    {
        StereoSpread spread;
        spread.prepare (fs);
        Plain plain (fs);
        std::mt19937 random (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        const int samples = static_cast<int> (4.0 * fs);
        float worst = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / fs;
            const int stretch = static_cast<int> (t / 0.3);
            const float amount = stretch % 3 == 0 ? 0.0f : 0.3f * static_cast<float> (stretch % 4);
            const float spreadMs = stretch % 5 == 2 ? -25.0f : 12.0f + static_cast<float> (stretch);
            const bool enabled = stretch % 7 != 4;
            float l = noise (random), r = noise (random);
            float pl = l, pr = r;
            spread.process (l, r, amount, spreadMs, enabled);
            plain.process (pl, pr, amount, spreadMs, enabled);
            worst = std::max ({ worst, std::abs (l - pl), std::abs (r - pr) });
        }
        EXPECT_LE (worst, 1.0e-6f) << fs << " Hz";
    }
}

// The block form and sample-by-sample calls of process against the plain reference, and the block
// form against those calls: every sample must be bit for bit the same, over runs of every length the engine uses and longer, while
// the amount and the spread rest, move, change sign, switch off, turn non-finite or huge, across
// a reset, and while the modulation phases wrap (at 9.1 s).
TEST (StereoSpread, BlockFormMatchesSampleBySampleCallsBitForBit)
{
    // Controls as functions of the time of the sub-block (16 samples) a sample falls in.
    struct Scene
    {
        const char* name;
        double seconds;
        float (*amount) (double t);
        float (*spreadMs) (double t, int i);
        bool (*enabled) (double t);
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Scene scenes[] = {
        { "no amount", 0.4, [] (double) { return 0.0f; }, [] (double, int) { return 10.0f; },
          [] (double) { return true; } },
        { "amount comes and goes", 0.4, [] (double t) { return std::fmod (t, 0.1) < 0.05 ? 0.0f : 0.6f; },
          [] (double, int) { return 14.0f; }, [] (double) { return true; } },
        { "spread moves every sample", 0.4, [] (double t) { return t < 0.05 ? 0.0f : 0.4f; },
          [] (double t, int i) { return 8.0f + static_cast<float> (100.0 * t) + 0.01f * static_cast<float> (i); },
          [] (double) { return true; } },
        { "spread changes sign and switches off", 0.4, [] (double) { return 0.8f; },
          [] (double t, int) { return std::fmod (t, 0.08) < 0.04 ? -20.0f : 20.0f; },
          [] (double t) { return std::fmod (t, 0.15) < 0.11; } },
        { "non-finite and huge controls", 0.4,
          [] (double t)
          {
              const int k = static_cast<int> (t * 1000.0) % 3;
              return k == 0 ? std::numeric_limits<float>::quiet_NaN() : (k == 1 ? 0.0f : 2.0f);
          },
          [] (double t, int i) { return i == 3 ? inf : (static_cast<int> (t * 1000.0) % 2 == 0 ? 1.0e30f : -0.0f); },
          [] (double t) { return static_cast<int> (t * 1000.0) % 5 != 0; } },
        { "audible spread at rest", 0.4, [] (double) { return 0.5f; }, [] (double, int) { return -12.0f; },
          [] (double) { return true; } },
        // The amount ramps while the spread rests at 0 (or is switched off), then the spread opens
        // onto the amount where its ramp stood.
        { "amount moves at spread 0, then the spread opens", 0.4,
          [] (double t) { return std::fmod (t, 0.07) < 0.03 ? 0.9f : 0.2f + static_cast<float> (t); },
          [] (double t, int i) { return t < 0.3 ? (i % 2 == 0 ? 0.0f : -0.0f) : 16.0f; },
          [] (double) { return true; } },
        { "amount moves while switched off", 0.4,
          [] (double t)
          {
              const int k = static_cast<int> (t / 0.045) % 4;
              return k == 0 ? 1.0f : (k == 1 ? std::numeric_limits<float>::quiet_NaN() : (k == 2 ? 0.35f : 5.0f));
          },
          [] (double t, int) { return t < 0.2 ? 9.0f : -30.0f; },
          [] (double t) { return std::fmod (t, 0.13) > 0.09; } },
        // The spread moves, sample by sample too, while the amount rests at 0; then the amount
        // opens onto the spread where its ramp stood.
        { "spread moves at amount 0, then the amount opens", 0.4,
          [] (double t) { return t < 0.25 ? (std::fmod (t, 0.06) < 0.03 ? 0.0f : -3.0f) : 0.6f; },
          [] (double t, int i) { return std::fmod (t, 0.05) < 0.02 ? -40.0f : 7.0f + 0.3f * static_cast<float> (i); },
          [] (double t) { return std::fmod (t, 0.11) > 0.02; } },
        { "audible while the phases wrap, then silent", 9.6,
          [] (double t) { return t < 8.8 ? 0.0f : (t < 9.3 ? 0.7f : 0.0f); }, [] (double, int) { return 12.0f; },
          [] (double) { return true; } },
    };

    for (const double fs : { 22050.0, 48000.0, 192000.0 })
        for (const int runLength : { 1, 3, 7, 16, 64, 512 })
            for (const auto& scene : scenes)
            {
                StereoSpread block, single;
                block.prepare (fs);
                single.prepare (fs);
                StereoSpreadReference reference;
                reference.prepare (fs);
                std::mt19937 random (5);
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                std::vector<float> l (static_cast<size_t> (runLength)), r (static_cast<size_t> (runLength)),
                    amount (static_cast<size_t> (runLength)), spreadMs (static_cast<size_t> (runLength));
                const int runs = std::max (8, static_cast<int> (scene.seconds * fs) / runLength);
                bool same = true;
                for (int run = 0; run < runs && same; ++run)
                {
                    if (run == runs / 2 && scene.seconds < 1.0)
                    {
                        block.reset();
                        single.reset();
                        reference.reset();
                    }
                    const double t = static_cast<double> (run * runLength / 16 * 16) / fs;
                    for (int i = 0; i < runLength; ++i)
                    {
                        const int k = run * runLength + i;
                        l[static_cast<size_t> (i)] =
                            k % 997 == 0 ? inf : (k % 991 == 0 ? std::nanf ("") : noise (random));
                        r[static_cast<size_t> (i)] = k % 983 == 0 ? -inf : (k % 977 == 0 ? 3.0e38f : noise (random));
                        amount[static_cast<size_t> (i)] = scene.amount (t);
                        spreadMs[static_cast<size_t> (i)] = scene.spreadMs (t, i);
                    }
                    const bool enabled = scene.enabled (t);
                    auto sl = l, sr = r;
                    auto rl = l, rr = r;
                    for (int i = 0; i < runLength; ++i)
                        reference.process (rl[static_cast<size_t> (i)], rr[static_cast<size_t> (i)],
                                           amount[static_cast<size_t> (i)], spreadMs[static_cast<size_t> (i)], enabled);
                    for (int i = 0; i < runLength; ++i)
                        single.process (sl[static_cast<size_t> (i)], sr[static_cast<size_t> (i)],
                                        amount[static_cast<size_t> (i)], spreadMs[static_cast<size_t> (i)], enabled);
                    block.processBlock (l.data(), r.data(), amount.data(), spreadMs.data(), runLength, enabled);
                    bool asReference = true;
                    for (int i = 0; i < runLength; ++i)
                        asReference = asReference &&
                                      bitsOf (rl[static_cast<size_t> (i)]) == bitsOf (sl[static_cast<size_t> (i)]) &&
                                      bitsOf (rr[static_cast<size_t> (i)]) == bitsOf (sr[static_cast<size_t> (i)]) &&
                                      bitsOf (rl[static_cast<size_t> (i)]) == bitsOf (l[static_cast<size_t> (i)]) &&
                                      bitsOf (rr[static_cast<size_t> (i)]) == bitsOf (r[static_cast<size_t> (i)]);
                    EXPECT_TRUE (asReference) << scene.name << ", " << fs << " Hz, runs of " << runLength << ", run "
                                              << run << ": against the reference";
                    same = same && asReference;
                    for (int i = 0; i < runLength; ++i)
                        same = same && bitsOf (l[static_cast<size_t> (i)]) == bitsOf (sl[static_cast<size_t> (i)]) &&
                               bitsOf (r[static_cast<size_t> (i)]) == bitsOf (sr[static_cast<size_t> (i)]);
                    EXPECT_TRUE (same) << scene.name << ", " << fs << " Hz, runs of " << runLength << ", run " << run;
                }
            }
}
