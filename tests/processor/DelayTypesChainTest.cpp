// The delay-type colouring chain on a TypeFilterSet: bounded output for hostile input at every
// rate, twelve distinct characters, "Clean" as plain filters, the "Lo-Fi" hold and the reset.
#include "processor/DelayTypes.h"
#include "processor/TypeFilterSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Single-precision 2π, used for the test tones and to wrap modPhase.
constexpr float kTwoPi = 6.28318530717958647692f;

// Display names indexed by delay type number, used only in failure messages.
const char* const kTypeNames[kNumDelayTypes] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                                                 "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };

// One filter set driven the way the block rendering drives it: a control tick every 8 samples,
// the shared record zeroed at the start, a seeded random source.
struct Chain
{
    // The one-pole coefficients are 1 - exp(-1/(τ × fs)), with τ of 20 ms and 1 ms; at 48 kHz the
    // 20 ms pole spans 960 samples.
    Chain (int typeIn, double sampleRate) : type (typeIn), set (std::make_unique<TypeFilterSet>())
    {
        prepareEngineFilters (*set, sampleRate);
        controls.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (sampleRate)));
        controls.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (sampleRate)));
        controls.delayTimeMs = 300.0f;
    }

    TypeStageOutput step (float left, float right)
    {
        // The first call (sampleIndex 0) is a control tick, and every eighth call after it is too.
        controls.controlTick = (sampleIndex++ % 8) == 0;
        return processTypeStageFrame (*set, shared, type, left, right, controls, random);
    }

    int type;
    std::unique_ptr<TypeFilterSet> set;
    // Value-initialised, so the shared record starts zeroed before the first frame.
    TypeStageShared shared{};
    TypeStageControls controls;
    // A fixed seed keeps random-driven types repeatable across runs.
    juce::Random random{ 1 };
    int sampleIndex = 0;
};

float testSignal (int i, double sampleRate)
{
    // The three partials at 220, 3100 and 9000 Hz peak at 0.9 in total, and 9000 Hz stays below
    // Nyquist even at 22.05 kHz.
    const auto t = static_cast<float> (i / sampleRate);
    return 0.45f * std::sin (kTwoPi * 220.0f * t) + 0.3f * std::sin (kTwoPi * 3100.0f * t) +
           0.15f * std::sin (kTwoPi * 9000.0f * t);
}

TEST (DelayTypesChain, HostileInputGivesFiniteBoundedOutputAndTheChainRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Includes NaNs of both signs, infinities, values near the float limit and the subnormal
    // 1e-40.
    const float hostile[] = { nan, inf, -inf, 1.0e30f, -3.0e38f, 4.0f, -4.0f, 1.0e-40f, 3.0e38f, -nan };

    struct Setting
    {
        const char* name;
        float drive, over, fbFinal, env, depthAmt, tone;
    };
    const Setting settings[] = {
        { "overloaded", 100.0f, 1.0f, 1.6f, 1.0f, 1.0f, 100.0f },
        { "calm", 0.0f, 0.0f, 0.5f, 0.05f, 0.0f, 0.0f },
    };

    for (double fs : { 22050.0, 48000.0, 192000.0 })
        for (int type = 0; type < kNumDelayTypes; ++type)
            for (bool rational : { false, true })
                for (const auto& setting : settings)
                {
                    Chain chain (type, fs);
                    chain.controls.drive = setting.drive;
                    chain.controls.over = setting.over;
                    chain.controls.fbFinal = setting.fbFinal;
                    chain.controls.env = setting.env;
                    chain.controls.depthAmt = setting.depthAmt;
                    chain.controls.tone = setting.tone;
                    chain.controls.analogCurveRational = rational;

                    float recoveredPeak = 0.0f;
                    bool bounded = true;
                    for (int i = 0; i < 1200; ++i)
                    {
                        chain.controls.modPhase = std::fmod (0.01f * static_cast<float> (i), kTwoPi);
                        // Samples 200–399 are hostile, and the right channel reads the table three
                        // entries further on, so the two channels get different bad values at the
                        // same moment.
                        const bool attack = i >= 200 && i < 400;
                        const float x = attack ? hostile[i % 10] : testSignal (i, fs);
                        const float xr = attack ? hostile[(i + 3) % 10] : x;
                        const auto out = chain.step (x, xr);
                        for (float v : { out.wetLeft, out.wetRight })
                            bounded = bounded && std::isfinite (v) && std::abs (v) <= kTypeChainLimit;
                        for (float v : { out.feedbackLeft, out.feedbackRight })
                            bounded = bounded && std::isfinite (v) && std::abs (v) <= 2.0f * kTypeChainLimit;
                        if (i >= 1000)
                            recoveredPeak = std::max (recoveredPeak, std::abs (out.wetLeft));
                    }
                    const auto label = ::testing::Message() << kTypeNames[type] << " at " << fs << " Hz, "
                                                            << setting.name << (rational ? ", rational" : ", tanh");
                    EXPECT_TRUE (bounded) << label;
                    EXPECT_GT (recoveredPeak, 0.01f) << label;
                }
}

TEST (DelayTypesChain, TheTwelveTypesSoundDifferent)
{
    constexpr double fs = 48000.0;
    constexpr int n = 4800;
    std::vector<std::vector<float>> outputs;

    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        Chain chain (type, fs);
        chain.controls.tone = 40.0f;
        chain.controls.drive = 30.0f;
        chain.controls.fbFinal = 0.8f;
        chain.controls.env = 0.3f;
        chain.controls.depthAmt = 0.5f;
        std::vector<float> wet;
        for (int i = 0; i < n; ++i)
        {
            chain.controls.modPhase = std::fmod (0.002f * static_cast<float> (i), kTwoPi);
            wet.push_back (chain.step (testSignal (i, fs), testSignal (i, fs)).wetLeft);
        }
        outputs.push_back (std::move (wet));
    }

    for (int a = 0; a < kNumDelayTypes; ++a)
        for (int b = a + 1; b < kNumDelayTypes; ++b)
        {
            double difference = 0.0, level = 0.0;
            // Only the second half is compared, which skips the start-up transients; the
            // difference energy must exceed 1e-4 (-40 dB) of type a's energy.
            for (int i = n / 2; i < n; ++i)
            {
                const double d = outputs[(size_t)a][(size_t)i] - outputs[(size_t)b][(size_t)i];
                difference += d * d;
                level += outputs[(size_t)a][(size_t)i] * outputs[(size_t)a][(size_t)i];
            }
            EXPECT_GT (difference, 1.0e-4 * level) << kTypeNames[a] << " vs " << kTypeNames[b];
        }
}

TEST (DelayTypesChain, RationalCurveChangesTheSaturatedTypes)
{
    for (int type : { kDelayTypeTape, kDelayTypeAnalog, kDelayTypeLoFi })
    {
        Chain tanhChain (type, 48000.0), rationalChain (type, 48000.0);
        rationalChain.controls.analogCurveRational = true;
        double difference = 0.0;
        for (auto* chain : { &tanhChain, &rationalChain })
            chain->controls.drive = 100.0f;
        for (int i = 0; i < 2000; ++i)
        {
            // Input at 1.5 times the test signal, with drive 100, pushes both chains into
            // saturation.
            const float x = 1.5f * testSignal (i, 48000.0);
            difference += std::abs (tanhChain.step (x, x).wetLeft - rationalChain.step (x, x).wetLeft);
        }
        EXPECT_GT (difference, 0.05) << kTypeNames[type];
    }
}

TEST (DelayTypesChain, CleanWithoutDriveOrOverloadIsOnlyItsHighAndLowPass)
{
    for (double fs : { 22050.0, 48000.0, 192000.0 })
    {
        Chain chain (kDelayTypeClean, fs);
        chain.controls.tone = 50.0f;
        chain.controls.fbFinal = 1.0f;
        chain.controls.env = 0.5f;

        // 18 Hz high-pass, and a low-pass at 17.5 kHz (tone 50) held below 0.45 fs.
        juce::dsp::StateVariableTPTFilter<float> hp, lp;
        for (auto* f : { &hp, &lp })
        {
            f->prepare ({ fs, 1, 1 });
            f->setResonance (0.707f);
        }
        hp.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        hp.setCutoffFrequency (18.0f);
        lp.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lp.setCutoffFrequency (std::min (17500.0f, static_cast<float> (0.45 * fs)));

        for (int i = 0; i < 3000; ++i)
        {
            const float x = testSignal (i, fs);
            const float expected = lp.processSample (0, hp.processSample (0, x));
            const auto out = chain.step (x, x);
            // ASSERT_FLOAT_EQ allows a few ULPs, so Clean must reproduce the same filter pair with
            // nothing else in the path.
            ASSERT_FLOAT_EQ (out.wetLeft, expected) << fs << " Hz, sample " << i;
            ASSERT_FLOAT_EQ (out.wetRight, expected) << fs << " Hz, sample " << i;
        }
    }
}

TEST (DelayTypesChain, LoFiHoldsForEightSamplesAtToneZeroAndTwoAtToneHundred)
{
    struct Case
    {
        const char* name;
        float tone;
        int period;
    };
    for (const auto& c : { Case{ "tone 0", 0.0f, 8 }, Case{ "tone 100", 100.0f, 2 } })
    {
        Chain chain (kDelayTypeLoFi, 48000.0);
        chain.controls.tone = c.tone;
        float previous = 0.0f;
        for (int i = 0; i < 400; ++i)
        {
            const float out = chain.step (testSignal (i, 48000.0), 0.0f).wetLeft;
            // The output may change only at the last sample of each hold period, for example at
            // samples 7, 15 and so on with period 8. Samples before the first change must equal
            // the initial 0.
            if (i % c.period != c.period - 1)
                EXPECT_EQ (out, previous) << c.name << ", sample " << i;
            // Every output has to be a whole multiple of 1/128.
            EXPECT_EQ (out * 128.0f, std::round (out * 128.0f)) << c.name << ": 7-bit steps, sample " << i;
            previous = out;
        }
    }
}

TEST (DelayTypesChain, LoFiHoldKeepsRunningWhenTheToneShortensItMidway)
{
    Chain chain (kDelayTypeLoFi, 48000.0);
    chain.controls.tone = 0.0f;
    // 165 samples: twenty full 8-sample holds plus five samples into the next one.
    for (int i = 0; i < 8 * 20 + 5; ++i) // five samples into a hold of eight
        chain.step (testSignal (i, 48000.0), 0.0f);

    chain.controls.tone = 100.0f;
    int changes = 0;
    float previous = chain.step (testSignal (165, 48000.0), 0.0f).wetLeft;
    for (int i = 166; i < 178; ++i)
    {
        const float out = chain.step (testSignal (i, 48000.0), 0.0f).wetLeft;
        changes += out != previous ? 1 : 0;
        previous = out;
    }
    // Twelve samples at period 2 allow six changes; requiring at least five shows the shorter
    // period takes over at once instead of waiting for the old hold to finish.
    EXPECT_GE (changes, 5);
}

TEST (DelayTypesChain, ResetLeavesNoTraceOfEarlierSignal)
{
    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        Chain chain (type, 48000.0);
        chain.controls.drive = 60.0f;
        chain.controls.over = 0.5f;
        chain.controls.depthAmt = 0.7f;
        for (int i = 0; i < 2000; ++i)
            chain.step (2.0f * testSignal (i, 48000.0), testSignal (i, 48000.0));

        // Without a reset the filters ring on; after it silence stays exactly silent.
        EXPECT_NE (chain.step (0.0f, 0.0f).wetLeft, 0.0f) << kTypeNames[type];
        // Only the filter set is reset; the shared record and the random source keep running.
        prepareTypeFilterSet (*chain.set);
        EXPECT_EQ (chain.set->autoGain, 1.0f);
        EXPECT_EQ (chain.set->peakCacheDb, 999.0f);
        for (int i = 0; i < 64; ++i)
        {
            const auto out = chain.step (0.0f, 0.0f);
            ASSERT_EQ (out.wetLeft, 0.0f) << kTypeNames[type] << ", sample " << i;
            ASSERT_EQ (out.wetRight, 0.0f) << kTypeNames[type] << ", sample " << i;
        }
    }
}
} // namespace
