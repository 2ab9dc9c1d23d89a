// The delay-type colouring chain on a TypeFilterSet: bounded output for hostile input at every
// rate, twelve distinct characters, "Clean" as plain filters, the "Lo-Fi" hold and the reset.
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/TypeFilterSet.h"
#include "fixtures/reference/TypeStageReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Used both to wrap the modulation phase with fmod and to build the sine test signal.
constexpr float kTwoPi = 6.28318530717958647692f;

// Indexed by type number in failure messages, so its order must match the type indices, with
// exactly kNumDelayTypes entries.
const char* const kTypeNames[kNumDelayTypes] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                                                 "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };

// One filter set driven the way the block rendering drives it: a control tick every 8 samples and
// a seeded random source.
struct Chain
{
    // Each one-pole coefficient is 1 - exp(-1 / (tau * fs)). At 48 kHz the 20 ms one has tau * fs
    // = 960, giving about 0.00104, and the 1 ms one has 48, giving about 0.0206. The delay time
    // stays at 300 ms unless a test overrides it.
    Chain (int typeIn, double sampleRate) : type (typeIn), set (std::make_unique<TypeFilterSet>())
    {
        prepareEngineFilters (*set, sampleRate);
        controls.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (sampleRate)));
        controls.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (sampleRate)));
        controls.delayTimeMs = 300.0f;
    }

    // The post-increment makes the first call a tick, followed by samples 8, 16 and so on, as in
    // the block rendering. The random source carries over between calls, so the output depends on
    // how many frames came before.
    TypeStageOutput step (float left, float right)
    {
        controls.controlTick = (sampleIndex++ % 8) == 0;
        return processTypeStageFrame (*set, type, left, right, controls, random);
    }

    int type;
    std::unique_ptr<TypeFilterSet> set;
    TypeStageControls controls;
    // A fixed seed makes every run of a test draw the same random sequence.
    juce::Random random{ 1 };
    int sampleIndex = 0;
};

// Three sines at 220, 3100 and 9000 Hz with amplitudes 0.45, 0.3 and 0.15, so the peak is at most
// 0.9. All three lie below Nyquist even at 22050 Hz, where Nyquist is 11025 Hz. Time is divided in
// double before the cast.
float testSignal (int i, double sampleRate)
{
    const auto t = static_cast<float> (i / sampleRate);
    return 0.45f * std::sin (kTwoPi * 220.0f * t) + 0.3f * std::sin (kTwoPi * 3100.0f * t) +
           0.15f * std::sin (kTwoPi * 9000.0f * t);
}

TEST (DelayTypesChain, HostileInputGivesFiniteBoundedOutputAndTheChainRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Ten entries, indexed by i % 10 during the attack.
    const float hostile[] = { nan, inf, -inf, 1.0e30f, -3.0e38f, 4.0f, -4.0f, 1.0e-40f, 3.0e38f, -nan };

    struct Setting
    {
        const char* name;
        float drive, over, fbFinal, env, depthAmt, tone;
    };
    // The overloaded row sets every control to its top and fbFinal above 1. The calm row sets
    // everything to its bottom.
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
                    // Once false it stays false, so one failure is reported per combination rather
                    // than one per frame.
                    bool bounded = true;
                    for (int i = 0; i < 1200; ++i)
                    {
                        // The phase advances by 0.01 rad per frame and wraps into [0, 2π).
                        chain.controls.modPhase = std::fmod (0.01f * static_cast<float> (i), kTwoPi);
                        const bool attack = i >= 200 && i < 400;
                        const float x = attack ? hostile[i % 10] : testSignal (i, fs);
                        // During the attack the right channel reads the table three places further
                        // on, so the two channels get different hostile values. Otherwise both
                        // channels get the same sample.
                        const float xr = attack ? hostile[(i + 3) % 10] : x;
                        const auto out = chain.step (x, xr);
                        for (float v : { out.wetLeft, out.wetRight })
                            bounded = bounded && std::isfinite (v) && std::abs (v) <= kTypeChainLimit;
                        for (float v : { out.feedbackLeft, out.feedbackRight })
                            bounded = bounded && std::isfinite (v) && std::abs (v) <= 2.0f * kTypeChainLimit;
                        // The window is the last 200 frames, which begin 600 frames after the
                        // attack ends.
                        if (i >= 1000)
                            recoveredPeak = std::max (recoveredPeak, std::abs (out.wetLeft));
                    }
                    const auto label = ::testing::Message() << kTypeNames[type] << " at " << fs << " Hz, "
                                                            << setting.name << (rational ? ", rational" : ", tanh");
                    EXPECT_TRUE (bounded) << label;
                    EXPECT_GT (recoveredPeak, 0.01f) << label;
                }
}

// Every pair of types is compared on the left wet output at 48 kHz. Only the second half of the
// 4800 samples is used, which leaves out start-up transients.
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
            // The modulation phase moves more slowly here than in the hostile test, at 0.002 rad
            // per frame.
            chain.controls.modPhase = std::fmod (0.002f * static_cast<float> (i), kTwoPi);
            wet.push_back (chain.step (testSignal (i, fs), testSignal (i, fs)).wetLeft);
        }
        outputs.push_back (std::move (wet));
    }

    for (int a = 0; a < kNumDelayTypes; ++a)
        for (int b = a + 1; b < kNumDelayTypes; ++b)
        {
            double difference = 0.0, level = 0.0;
            for (int i = n / 2; i < n; ++i)
            {
                const double d = outputs[static_cast<size_t> (a)][static_cast<size_t> (i)] -
                                 outputs[static_cast<size_t> (b)][static_cast<size_t> (i)];
                difference += d * d;
                level += outputs[static_cast<size_t> (a)][static_cast<size_t> (i)] *
                         outputs[static_cast<size_t> (a)][static_cast<size_t> (i)];
            }
            // A squared difference above 1e-4 times type a's energy means the RMS difference is at
            // least 1% of type a's RMS, since sqrt(1e-4) = 0.01.
            EXPECT_GT (difference, 1.0e-4 * level) << kTypeNames[a] << " vs " << kTypeNames[b];
        }
}

// Drive 100 and input scaled by 1.5 (peaks up to 1.35) push the saturator hard. The summed
// absolute difference between the tanh and rational curves over 2000 samples must exceed 0.05 for
// each saturated type.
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
            const float x = 1.5f * testSignal (i, 48000.0);
            difference += std::abs (tanhChain.step (x, x).wetLeft - rationalChain.step (x, x).wetLeft);
        }
        EXPECT_GT (difference, 0.05) << kTypeNames[type];
    }
}

// The drive and over controls are left at their defaults. The wet output must then match a 18 Hz
// high-pass followed by a low-pass, within ASSERT_FLOAT_EQ's 4 ULPs.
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
            // The spec is sample rate, a maximum block of 1 and one channel, since these filters
            // are only fed single samples.
            f->prepare ({ fs, 1, 1 });
            // A resonance of 0.707 is the Butterworth value of Q.
            f->setResonance (0.707f);
        }
        hp.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        hp.setCutoffFrequency (18.0f);
        lp.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        // At 22050 Hz, 0.45 fs is 9922.5 Hz, which is below 17500, so the cap applies. This
        // matches the "Clean near Nyquist" row of the frame-values test. At 48 kHz the cap is
        // 21600 Hz, so 17500 Hz is used.
        lp.setCutoffFrequency (std::min (17500.0f, static_cast<float> (0.45 * fs)));

        for (int i = 0; i < 3000; ++i)
        {
            const float x = testSignal (i, fs);
            const float expected = lp.processSample (0, hp.processSample (0, x));
            const auto out = chain.step (x, x);
            ASSERT_FLOAT_EQ (out.wetLeft, expected) << fs << " Hz, sample " << i;
            ASSERT_FLOAT_EQ (out.wetRight, expected) << fs << " Hz, sample " << i;
        }
    }
}

// The per-frame values worked out from the controls and the type's rows: the low-pass darkening
// by level, overload and delay time with its 250 Hz floor, the saturator's mix, drive and norms,
// the tape bias. They are the plain reference's (whose samples the chain's forms give bit for bit,
// see DelayTypesChainStereoForm); each row is one set of controls on a fresh reference.
TEST (DelayTypesChain, SharedFrameValuesFollowTheControls)
{
    // Each row gives the twelve expected values in the order of the fields array below.
    struct Case
    {
        const char* name;
        double sampleRate;
        int type;
        float tone, drive, fbFinal, over, env, delayTimeMs;
        bool rational;
        // tone01, envelope, compression, peakBoost, highPassHz, lowPassHz, saturationMix, drive,
        // bias, plainNorm, biasOffset, biasNorm
        float expected[12];
    };
    // clang-format off
    const Case cases[] = {
        { "Tape, moderate drive", 48000.0, kDelayTypeTape, 40.0f, 30.0f, 0.8f, 0.0f, 0.3f, 300.0f, false,
          { 0.4f, 0.72f, 0.0f, 0.0f, 45.0f, 2663.1485f, 0.562467662f, 9.94859581f, 0.01568f, 0.0f, 0.154740853f, 0.102982588f } },
        { "Old Tape in overload", 48000.0, kDelayTypeOldTape, 0.0f, 0.0f, 1.2f, 0.4f, 0.1f, 1500.0f, false,
          { 0.0f, 0.24f, 0.248f, 0.304f, 55.0f, 443.339624f, 0.391392f, 4.62672f, 0.01456f, 0.0f, 0.0672633259f, 0.217118157f } },
        { "Old Tape, rational curve", 48000.0, kDelayTypeOldTape, 60.0f, 50.0f, 0.9f, 0.1f, 0.2f, 400.0f, true,
          { 0.6f, 0.48f, 0.062f, 0.076f, 55.0f, 1994.97366f, 0.715903408f, 12.1434271f, 0.02002f, 0.0f, 0.238936287f, 0.0873350836f } },
        { "BBD at every limit", 48000.0, kDelayTypeBbd, 100.0f, 100.0f, 1.5f, 1.0f, 1.0f, 2500.0f, false,
          { 1.0f, 1.0f, 0.72f, 0.86f, 115.0f, 392.0f, 1.0f, 16.22f, 0.0f, 10.6793107f, 0.0f, 0.0f } },
        { "Analog, long delay darkens", 96000.0, kDelayTypeAnalog, 70.0f, 10.0f, 0.5f, 0.0f, 0.25f, 3000.0f, false,
          { 0.7f, 0.6f, 0.0f, 0.0f, 65.0f, 3619.73248f, 0.228446048f, 5.53616872f, 0.0f, 4.28280124f, 0.0f, 0.0f } },
        { "Quartz ignores drive", 48000.0, kDelayTypeQuartz, 70.0f, 80.0f, 1.1f, 0.2f, 0.2f, 500.0f, false,
          { 0.7f, 0.48f, 0.036f, 0.032f, 50.0f, 10944.7078f, 0.01872f, 1.25848f, 0.0f, 1.21582024f, 0.0f, 0.0f } },
        { "Lo-Fi keeps no norms", 44100.0, kDelayTypeLoFi, 20.0f, 40.0f, 0.6f, 0.3f, 0.4f, 800.0f, false,
          { 0.2f, 0.96f, 0.126f, 0.234f, 150.0f, 665.944237f, 1.0f, 12.5798221f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "Clean near Nyquist", 22050.0, kDelayTypeClean, 100.0f, 0.0f, 0.5f, 0.0f, 0.0f, 100.0f, false,
          { 1.0f, 0.0f, 0.0f, 0.0f, 18.0f, 9922.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "Digital, quiet", 48000.0, kDelayTypeDigital, 55.0f, 5.0f, 0.3f, 0.0f, 0.5f, 50.0f, false,
          { 0.55f, 1.0f, 0.0f, 0.0f, 30.0f, 9505.48536f, 0.243824419f, 4.55529517f, 0.0f, 3.62859957f, 0.0f, 0.0f } },
        { "Lo-Fi fully dark stops at 250 Hz", 48000.0, kDelayTypeLoFi, 0.0f, 0.0f, 1.5f, 1.0f, 1.0f, 2000.0f, false,
          { 0.0f, 1.0f, 0.42f, 0.78f, 150.0f, 250.0f, 1.0f, 12.268f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };
    // clang-format on
    const char* const fields[12] = {
        "tone01",        "envelope", "compression", "peakBoost", "highPassHz", "lowPassHz",
        "saturationMix", "drive",    "bias",        "plainNorm", "biasOffset", "biasNorm"
    };
    // Each case uses a fresh reference. The Chain only supplies the controls and the random source
    // here; its own set is never processed.
    for (const auto& c : cases)
    {
        TypeStageReference reference;
        reference.prepare (c.sampleRate);
        Chain chain (c.type, c.sampleRate);
        chain.controls.tone = c.tone;
        chain.controls.drive = c.drive;
        chain.controls.fbFinal = c.fbFinal;
        chain.controls.over = c.over;
        chain.controls.env = c.env;
        chain.controls.delayTimeMs = c.delayTimeMs;
        chain.controls.analogCurveRational = c.rational;
        // The single frame is a tick frame, as the first step of a Chain would be.
        chain.controls.controlTick = true;
        // The input pair 0.1 / -0.1 is fed once, and only the frame values worked out on this
        // frame are checked.
        reference.frame (c.type, 0.1f, -0.1f, chain.controls, chain.random);

        const auto& s = reference.frameValues();
        const float actual[12] = { s.tone01,        s.envelope, s.compression, s.peakBoost, s.highPassHz, s.lowPassHz,
                                   s.saturationMix, s.drive,    s.bias,        s.plainNorm, s.biasOffset, s.biasNorm };
        // The tolerance is 2e-5 absolute for values up to 1 and relative above that. For example,
        // lowPassHz 2663.1485 may be off by about 0.053.
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR (actual[k], c.expected[k], 2.0e-5f * std::max (1.0f, std::abs (c.expected[k])))
                << c.name << ": " << fields[k];
    }
}

// Between allowed changes the output must repeat the previous value. A change may only happen
// where i % period == period - 1, so with period 8 the output stays 0 until sample 7 and may then
// change at 7, 15 and so on. Every output must also be a whole multiple of 1/128. The right input
// is silent throughout.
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
            if (i % c.period != c.period - 1)
            {
                EXPECT_EQ (out, previous) << c.name << ", sample " << i;
            }
            EXPECT_EQ (out * 128.0f, std::round (out * 128.0f)) << c.name << ": 7-bit steps, sample " << i;
            previous = out;
        }
    }
}

// At tone 0, 165 samples are run: twenty full holds of eight plus five. Then the tone jumps to
// 100.
TEST (DelayTypesChain, LoFiHoldKeepsRunningWhenTheToneShortensItMidway)
{
    Chain chain (kDelayTypeLoFi, 48000.0);
    chain.controls.tone = 0.0f;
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
    // An eight-sample hold would allow at most two changes over samples 166 to 177. A hold of two
    // allows up to six, so five or more shows that the shorter hold took effect inside the hold
    // that had already started.
    EXPECT_GE (changes, 5);
}

// Each type is first driven loud for 2000 samples with drive, overload and modulation depth up.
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
        // Only the filter set is reset. The Chain's sample index and random source carry on, so
        // the tick phase continues across the reset.
        prepareTypeFilterSet (*chain.set);
        // These are the values the reset leaves in the set's gain and peak cache.
        EXPECT_EQ (chain.set->autoGain, 1.0f);
        EXPECT_EQ (chain.set->peakCacheDb, 999.0f);
        for (int i = 0; i < 64; ++i)
        {
            const auto out = chain.step (0.0f, 0.0f);
            // Exact equality is required: any leftover filter state would show up as a non-zero
            // sample within these 64 frames.
            ASSERT_EQ (out.wetLeft, 0.0f) << kTypeNames[type] << ", sample " << i;
            ASSERT_EQ (out.wetRight, 0.0f) << kTypeNames[type] << ", sample " << i;
        }
    }
}
} // namespace
