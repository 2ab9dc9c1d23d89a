/*
 * Tests the stereo feedback delay network reverb and its delay line type, against fixed numbers
 * and against the plain reference processor. The helpers drive the reverb one sample at a time
 * with a unit impulse, either to find where its output starts or to hand a mono mix to the shared
 * band-decay measurement. Tests cover decay time, predelay and line lengths by rate and size, the
 * setters' limits, level compensation, the mode blend that configure starts, applySettings's
 * change caches and non-finite input. The last tests require the run and block paths to match
 * sample-by-sample processing bit for bit, so any change to the order of arithmetic in one path
 * must be made in the other.
 */
#include "dsp/reverb/fdn/FdnReverb.h"
#include "fixtures/reference/FdnReference.h"
#include "support/BandDecay.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Fed both to the setters and to process as bad input.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The settings the delay engine gives the reverb for every delay type but "Diffused".
constexpr int kNormalMode = 0;
constexpr float kNormalSize = 0.62f;
constexpr float kNormalPredelayMs = 1.0f;
constexpr float kNormalInputGain = 1.0f;
// ... and for "Diffused".
constexpr int kDiffusedMode = 1;
// The diffused set differs from the normal one in size, predelay and an input gain above 1.
constexpr float kDiffusedSize = 0.82f;
constexpr float kDiffusedPredelayMs = 3.5f;
constexpr float kDiffusedInputGain = 1.18f;

// The line's whole-sample delay as its setters left it; the tests compare it exactly.
int delayOf (const FdnLine& line)
{
    return line.delay;
}

// Converts samples to milliseconds, e.g. 4800 samples at 48 kHz is 100 ms.
double msOf (int samples, double sampleRate)
{
    return 1000.0 * samples / sampleRate;
}

// Index of the first sample whose left or right output is not exactly 0, or -1.
int firstNonZeroOutput (FdnReverb& reverb, int length)
{
    // Feeds an impulse of 1 on both channels at sample 0 and zeros after it, which leaves the
    // reverb's state changed, so a second call needs a reset first.
    for (int n = 0; n < length; ++n)
    {
        float l = 0.0f;
        float r = 0.0f;
        // The test is exact, so even a tiny nonzero output counts as the onset.
        reverb.process (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, l, r);
        if (l != 0.0f || r != 0.0f)
            return n;
    }
    return -1;
}

// Decay time (T60) of the 1-4 kHz band of the impulse response.
double measureBandDecaySeconds (FdnReverb& reverb, double sampleRate, float decaySeconds)
{
    // The response lasts 2.5 decay times plus one second, e.g. decay 2 s at 48 kHz gives 6 s, or
    // 288000 samples.
    const int length = static_cast<int> ((2.5 * decaySeconds + 1.0) * sampleRate);
    return vyrtest::measureBandDecaySeconds (
        [&reverb] (int n)
        {
            float l = 0.0f;
            float r = 0.0f;
            const float in = n == 0 ? 1.0f : 0.0f;
            reverb.process (in, in, l, r);
            // Left and right are averaged into one signal for the band measurement.
            return 0.5f * (l + r);
        },
        length, sampleRate);
}

// Both helpers and tests rely on the first applySettings after prepare setting every value at
// once.
void prepareNormal (FdnReverb& reverb, double sampleRate, float decaySeconds, float damping = 0.5f)
{
    reverb.prepare (sampleRate);
    reverb.applySettings (kNormalMode, kNormalSize, kNormalPredelayMs, kNormalInputGain, decaySeconds, damping);
}
} // namespace

// The loose 0.5 to 1.5 window accepts any measured T60 within that factor of the setting.
TEST (FdnReverb, MeasuredDecayFollowsTheDecaySetting)
{
    struct Case
    {
        const char* name;
        int mode;
        float decaySeconds;
    };
    const Case cases[] = {
        { "normal 2 s", kNormalMode, 2.0f },
        { "normal 6 s", kNormalMode, 6.0f },
        { "diffused 2 s", kDiffusedMode, 2.0f },
        { "normal 0.5 s", kNormalMode, 0.5f },
    };
    for (const auto& c : cases)
    {
        FdnReverb reverb;
        reverb.prepare (48000.0);
        // The diffused case takes the diffused constants; the others take the normal ones.
        if (c.mode == kDiffusedMode)
            reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, c.decaySeconds,
                                  0.5f);
        else
            reverb.applySettings (kNormalMode, kNormalSize, kNormalPredelayMs, kNormalInputGain, c.decaySeconds, 0.5f);
        // Measuring consumes the reverb's state, which is why each case builds a fresh reverb.
        const double measured = measureBandDecaySeconds (reverb, 48000.0, c.decaySeconds);
        EXPECT_GT (measured, 0.5 * c.decaySeconds) << c.name;
        EXPECT_LT (measured, 1.5 * c.decaySeconds) << c.name;
    }
}

TEST (FdnReverb, PredelayLengthsAndOnset)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        float predelayMs;
        int left;
        int right;
    };
    // The right line is the left plus round(0.00065 x rate): 31 samples at 48 kHz, 29 at 44.1 kHz
    // and 62 at 96 kHz. 400 ms is cut to 250 ms, or 12000 samples at 48 kHz. At 500 Hz the rate
    // counts as 1000 Hz, so 100 ms is 100 samples and the offset rounds to 1.
    const Case cases[] = {
        { "0 ms at 44.1 kHz passes the left channel", 44100.0, 0.0f, 0, 29 },
        { "0 ms at 48 kHz", 48000.0, 0.0f, 0, 31 },
        { "10 ms at 48 kHz", 48000.0, 10.0f, 480, 511 },
        { "250 ms at 96 kHz", 96000.0, 250.0f, 24000, 24062 },
        { "above 250 ms is limited", 48000.0, 400.0f, 12000, 12031 },
        { "negative is 0", 48000.0, -5.0f, 0, 31 },
        { "rates below 1 kHz count as 1 kHz", 500.0, 100.0f, 100, 101 },
    };
    for (const auto& c : cases)
    {
        FdnReverb reverb;
        reverb.prepare (c.sampleRate);
        // setPredelay is called straight after prepare, with no applySettings, and the test reads
        // the lines' delay fields directly.
        reverb.setPredelay (c.predelayMs);
        EXPECT_EQ (delayOf (reverb.predelayLines[0]), c.left) << c.name;
        EXPECT_EQ (delayOf (reverb.predelayLines[1]), c.right) << c.name;
    }

    // The whole response moves later by exactly the predelay.
    FdnReverb reverb;
    prepareNormal (reverb, 48000.0, 2.0f);
    // The same reverb is measured twice, so the second predelay is set before the reset that
    // clears the first impulse's tail.
    reverb.setPredelay (0.0f);
    const int onsetWithout = firstNonZeroOutput (reverb, 48000);
    reverb.setPredelay (50.0f);
    reverb.reset();
    const int onsetWith = firstNonZeroOutput (reverb, 48000);
    ASSERT_GE (onsetWithout, 0);
    // 50 ms at 48 kHz is 2400 samples; the rest of the path is unchanged, so the onsets differ by
    // exactly that.
    EXPECT_EQ (onsetWith - onsetWithout, 2400);
}

TEST (FdnReverb, LineLengthsFollowSizeAndFitTheirRings)
{
    struct Case
    {
        const char* name;
        float size;
        double shortestMs;
        double longestMs;
    };
    const Case cases[] = { { "size 0", 0.0f, 65.8, 132.5 },
                           { "size 1", 1.0f, 162.1, 326.2 },
                           { "below 0 is 0", -3.0f, 65.8, 132.5 },
                           { "above 1 is 1", 7.0f, 162.1, 326.2 } };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            FdnReverb reverb;
            reverb.prepare (rate);
            reverb.setSize (c.size);
            EXPECT_NEAR (msOf (delayOf (reverb.feedbackLines[0]), rate), c.shortestMs, 0.06) << c.name << " " << rate;
            EXPECT_NEAR (msOf (delayOf (reverb.feedbackLines[7]), rate), c.longestMs, 0.06) << c.name << " " << rate;
        }

    // At the longest settings every line reads at its computed delay, never limited by its ring,
    // and the rings take a small fraction of the 2 s per line a fixed allocation would.
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        FdnReverb reverb;
        reverb.prepare (rate);
        reverb.setSize (1.0f);
        reverb.setPredelay (250.0f);
        // At 250 ms, the longest predelay, the left line holds lround(0.25 x rate) samples.
        const int predelay = static_cast<int> (std::lround (0.25 * rate));
        const int offset = static_cast<int> (std::lround (0.00065 * rate));
        EXPECT_EQ (reverb.predelayLines[0].delay, predelay) << rate;
        EXPECT_EQ (reverb.predelayLines[1].delay, predelay + offset) << rate;
        // At size 1 the factor is 1.6, e.g. 1.6 x 203.9 ms x 48 = 15659.5, which lround makes
        // 15660 samples at 48 kHz.
        EXPECT_EQ (reverb.feedbackLines[7].delay, static_cast<int> (std::lround (1.6f * 203.9 * 0.001 * rate))) << rate;
        EXPECT_EQ (reverb.diffusionLines[3][7].delay, static_cast<int> (std::lround (1.6f * 163.7 * 0.001 * rate)))
            << rate;

        // A line fits when its delay is below its ring size, because setDelayNow limits the delay
        // to ring size minus 1, as the line test shows with a ring of 16.
        auto fits = [] (const FdnLine& line) { return line.delay < static_cast<int> (line.ring.size()); };
        for (const auto& line : reverb.predelayLines)
            EXPECT_TRUE (fits (line)) << rate;
        for (const auto& row : reverb.diffusionLines)
            for (const auto& line : row)
                EXPECT_TRUE (fits (line)) << rate;
        for (const auto& line : reverb.feedbackLines)
            EXPECT_TRUE (fits (line)) << rate;

        // At 48 kHz, 42 lines of 96008 floats come to about 16.1 MB, so the rings must stay under
        // about 2.69 MB.
        const double fixedTwoSecondBytes = 42.0 * (std::ceil (2.0 * rate) + 8.0) * sizeof (float);
        EXPECT_LT (static_cast<double> (reverb.getMemoryBytes()), fixedTwoSecondBytes / 6.0) << rate;
    }
}

TEST (FdnReverb, SettersLimitTheirValues)
{
    FdnReverb reverb;
    reverb.prepare (48000.0);

    struct DecayCase
    {
        float in;
        float stored;
    };
    // The decay is clamped to 0.1..20 s and inf stores 20. The NaN case follows the 3 s case, so a
    // stored 3 shows that NaN leaves the last value in place.
    const DecayCase decays[] = { { 50.0f, 20.0f }, { 0.0f, 0.1f }, { -1.0f, 0.1f },
                                 { kInf, 20.0f },  { 3.0f, 3.0f }, { kNaN, 3.0f } };
    for (const auto& c : decays)
    {
        reverb.setDecay (c.in);
        EXPECT_FLOAT_EQ (reverb.decaySeconds, c.stored) << "setDecay(" << c.in << ")";
    }

    // No feedback gain reaches 0.995, even with the longest decay on the shortest lines.
    reverb.setSize (0.0f);
    reverb.setDecay (20.0f);
    for (float g : reverb.lineGains)
    {
        EXPECT_LE (g, 0.995f);
        EXPECT_GT (g, 0.95f);
    }
    // Gain of the first line: 10^(-3 t / T).
    reverb.setSize (0.62f);
    reverb.setDecay (2.0f);
    // (0.95 x 0.62 + 0.65) x 101.3 ms x 48 is about 6024.5, which rounds to 6025 samples. That
    // gives t of about 0.1255 s and a gain of about 10^(-0.188), or 0.648.
    const double t = std::lround ((0.95f * 0.62f + 0.65f) * 101.3 * 0.001 * 48000.0) / 48000.0;
    EXPECT_NEAR (reverb.lineGains[0], std::pow (10.0, -3.0 * t / 2.0), 1e-6);

    // Damping 0 is a 1200 Hz one-pole, damping 1 a 16000 Hz one-pole.
    reverb.setDamping (0.0f);
    // At 48 kHz, 1200 Hz gives 1 - exp(-0.157), about 0.145.
    EXPECT_NEAR (reverb.dampCoef, 1.0 - std::exp (-2.0 * 3.14159265358979 * 1200.0 / 48000.0), 1e-6);
    reverb.setDamping (1.0f);
    EXPECT_NEAR (reverb.dampCoef, 1.0 - std::exp (-2.0 * 3.14159265358979 * 16000.0 / 48000.0), 1e-6);
    // This follows damping 1, so a stored 1 matches both keeping the last value and falling back
    // to 1.
    reverb.setDamping (kNaN);
    EXPECT_FLOAT_EQ (reverb.damping, 1.0f);

    // The input gain is clamped to 0..4.
    reverb.setInputGain (9.0f);
    EXPECT_FLOAT_EQ (reverb.inputGain, 4.0f);
    reverb.setInputGain (-1.0f);
    EXPECT_FLOAT_EQ (reverb.inputGain, 0.0f);
}

TEST (FdnReverb, LevelCompensationFollowsDecayAndMode)
{
    struct Case
    {
        const char* name;
        int mode;
        float decaySeconds;
        double expectedDb;
    };
    // The exact points come from the table, and decays between points interpolate linearly in log
    // decay. 20 s lies between 16 and 23 s at ln(1.25)/ln(1.4375), about 0.615, which gives about
    // -3.80 dB. 1.2 s lies at about 0.542 between 1 and 1.4 s, which gives about 4.88 dB.
    const Case cases[] = {
        { "mode 0 at 4 s", 0, 4.0f, 1.063 },
        { "mode 1 at 4 s", 1, 4.0f, 1.445 },
        { "mode 0 at 0.1 s", 0, 0.1f, 7.519 },
        { "mode 1 at 0.3 s", 1, 0.3f, 7.598 },
        { "mode 0 at 20 s", 0, 20.0f, -3.418 + std::log (20.0 / 16.0) / std::log (23.0 / 16.0) * (-4.037 + 3.418) },
        { "mode 0 at 1.2 s", 0, 1.2f, 5.477 + std::log (1.2 / 1.0) / std::log (1.4 / 1.0) * (4.37 - 5.477) },
    };
    for (const auto& c : cases)
    {
        FdnReverb reverb;
        reverb.prepare (48000.0);
        reverb.setMode (c.mode);
        reverb.setDecay (c.decaySeconds);
        float l = 0.0f;
        float r = 0.0f;
        // outputGain is read only after one process call, so the test does not rely on setDecay
        // updating it at once.
        reverb.process (0.0f, 0.0f, l, r);
        EXPECT_NEAR (20.0 * std::log10 (reverb.outputGain), c.expectedDb, 1e-3) << c.name;
    }
}

TEST (FdnReverb, ConfigureGlidesAndHoldsTheModeBlend)
{
    const double rate = 48000.0;
    // At 48 kHz the hold is 17280 samples and the glide is 1440.
    const int hold = static_cast<int> (std::ceil (0.36 * rate));
    const int glide = static_cast<int> (std::lround (0.03 * rate));

    FdnReverb reverb;
    prepareNormal (reverb, rate, 2.0f);
    // This is a copy of the array, compared exactly after configure.
    const auto gainsBefore = reverb.lineGains;
    reverb.configure (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain);
    EXPECT_EQ (reverb.lineGains, gainsBefore) << "the feedback gains glide, they do not jump";

    float l = 0.0f;
    float r = 0.0f;
    int samples = 0;
    for (; samples < glide; ++samples)
        reverb.process (0.1f, -0.1f, l, r);
    EXPECT_FLOAT_EQ (reverb.inputGain, kDiffusedInputGain);
    // After exactly one glide the gains land on their targets bit for bit, not merely close, and
    // the retune countdown is spent.
    EXPECT_EQ (reverb.lineGains, reverb.endGains);
    EXPECT_EQ (reverb.retuneCountdown, 0);

    // The sample count carries on from the glide loop, so the hold is counted from the configure
    // call.
    for (; samples < hold; ++samples)
    {
        reverb.process (0.1f, -0.1f, l, r);
        ASSERT_EQ (reverb.modeBlend, 0.0f) << "blend rose during the hold, sample " << samples;
    }
    // The first sample after the hold raises the blend. glide - 2 more leave it below 1, and the
    // glide-th sample lands it on exactly 1.
    reverb.process (0.1f, -0.1f, l, r);
    EXPECT_GT (reverb.modeBlend, 0.0f);
    for (int n = 1; n < glide - 1; ++n)
        reverb.process (0.1f, -0.1f, l, r);
    EXPECT_LT (reverb.modeBlend, 1.0f);
    reverb.process (0.1f, -0.1f, l, r);
    EXPECT_EQ (reverb.modeBlend, 1.0f);

    // Back to mode 0: no hold, the blend falls over the glide.
    reverb.configure (kNormalMode, kNormalSize, kNormalPredelayMs, kNormalInputGain);
    // Leaving mode 1 starts the fall on the very first sample, and glide samples bring the blend
    // to exactly 0.
    reverb.process (0.1f, -0.1f, l, r);
    EXPECT_LT (reverb.modeBlend, 1.0f);
    for (int n = 1; n < glide; ++n)
        reverb.process (0.1f, -0.1f, l, r);
    EXPECT_EQ (reverb.modeBlend, 0.0f);

    // A reset finishes a running glide at once.
    reverb.configure (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain);
    // The reset lands the input gain, the line gains and the blend on their targets together.
    reverb.reset();
    EXPECT_FLOAT_EQ (reverb.inputGain, kDiffusedInputGain);
    EXPECT_EQ (reverb.lineGains, reverb.endGains);
    EXPECT_EQ (reverb.modeBlend, 1.0f);
}

// The setters called directly here bypass applySettings's caches, so any setter that applySettings
// called would overwrite the values they planted.
TEST (FdnReverb, ApplySettingsOnlyCallsSettersForMovedInputs)
{
    FdnReverb reverb;
    reverb.prepare (48000.0);

    // The first call after prepare sets everything at once, including the mode.
    reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, 3.0f, 0.25f);
    // The mode is applied with no glide, so the blend is already 1 and no retune is pending.
    EXPECT_EQ (reverb.mode, 1);
    EXPECT_EQ (reverb.modeBlend, 1.0f);
    EXPECT_EQ (reverb.retuneCountdown, 0);
    EXPECT_FLOAT_EQ (reverb.size, kDiffusedSize);
    EXPECT_FLOAT_EQ (reverb.predelayMs, kDiffusedPredelayMs);
    EXPECT_FLOAT_EQ (reverb.inputGain, kDiffusedInputGain);
    EXPECT_FLOAT_EQ (reverb.decaySeconds, 3.0f);
    EXPECT_FLOAT_EQ (reverb.damping, 0.25f);

    // Unchanged inputs (and changes inside the tolerances) call nothing.
    reverb.setSize (0.3f);
    reverb.setDecay (9.0f);
    // A size change of 0.0005 and a decay change of 0.004 both fall within the tolerances, so the
    // planted 0.3 and 9 s survive.
    reverb.applySettings (kDiffusedMode, kDiffusedSize + 0.0005f, kDiffusedPredelayMs, kDiffusedInputGain, 3.004f,
                          0.25f);
    EXPECT_FLOAT_EQ (reverb.size, 0.3f);
    EXPECT_FLOAT_EQ (reverb.decaySeconds, 9.0f);
    // A decay change of 0.01 is past the tolerance and reaches setDecay.
    reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, 3.01f, 0.25f);
    EXPECT_FLOAT_EQ (reverb.decaySeconds, 3.01f);

    // A mode change reconfigures mode, size, predelay and input gain together, with a glide.
    reverb.applySettings (kNormalMode, kNormalSize, kNormalPredelayMs, kNormalInputGain, 3.01f, 0.25f);
    // A mode change glides: the countdown runs, and the new input gain waits in nextInputGain
    // while inputGain moves towards it.
    EXPECT_EQ (reverb.mode, 0);
    EXPECT_GT (reverb.retuneCountdown, 0);
    EXPECT_FLOAT_EQ (reverb.size, kNormalSize);
    EXPECT_FLOAT_EQ (reverb.predelayMs, kNormalPredelayMs);
    EXPECT_FLOAT_EQ (reverb.nextInputGain, kNormalInputGain);

    // A new prepare forgets every cache: the engine's own preparation voices the reverb for a
    // normal type, and the next call must bring back the diffused settings.
    reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, 3.01f, 0.25f);
    // After prepare, the next applySettings must reapply values equal to its previous call's, and
    // must set the mode at once rather than glide to it.
    reverb.prepare (48000.0);
    reverb.setMode (kNormalMode);
    reverb.setSize (kNormalSize);
    reverb.setPredelay (kNormalPredelayMs);
    reverb.setInputGain (kNormalInputGain);
    reverb.setDecay (4.0f);
    reverb.setDamping (0.5f);
    reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, 3.01f, 0.25f);
    EXPECT_EQ (reverb.mode, 1);
    EXPECT_EQ (reverb.modeBlend, 1.0f);
    EXPECT_FLOAT_EQ (reverb.size, kDiffusedSize);
    EXPECT_FLOAT_EQ (reverb.predelayMs, kDiffusedPredelayMs);
    EXPECT_FLOAT_EQ (reverb.inputGain, kDiffusedInputGain);
    EXPECT_FLOAT_EQ (reverb.decaySeconds, 3.01f);
    EXPECT_FLOAT_EQ (reverb.damping, 0.25f);
}

TEST (FdnReverb, OutputStaysFiniteForBadInputAtEveryRate)
{
    struct BadInput
    {
        const char* name;
        float value;
        bool isFinite; // huge finite input rings out as a huge (finite) tail
    };
    // A huge finite input stays finite and rings out loud, so only non-finite values get the
    // small-output bound below.
    const BadInput bad[] = { { "NaN", kNaN, false },
                             { "+inf", kInf, false },
                             { "-inf", -kInf, false },
                             { "1e30", 1e30f, true },
                             { "max float", 3.4e38f, true } };

    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto& b : bad)
        {
            FdnReverb reverb;
            reverb.prepare (rate);
            // 20 s with damping 1 and the diffused gain of 1.18 is the longest and least damped
            // setting.
            reverb.applySettings (kDiffusedMode, kDiffusedSize, kDiffusedPredelayMs, kDiffusedInputGain, 20.0f, 1.0f);
            juce::Random random (7);
            float l = 0.0f;
            float r = 0.0f;
            // 50 ms, e.g. 1102 samples at 22050 Hz.
            const int badLength = static_cast<int> (0.05 * rate);
            for (int n = 0; n < badLength; ++n)
            {
                // Every third sample is the bad value and the rest is seed-7 noise, so each run
                // repeats exactly.
                const float x = (n % 3 == 0) ? b.value : random.nextFloat() - 0.5f;
                reverb.process (x, -x, l, r);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << b.name << " at " << rate << ", sample " << n;
            }

            // Afterwards the reverb is still alive: ordinary input gives ordinary output.
            double energy = 0.0;
            const int goodLength = static_cast<int> (0.5 * rate);
            for (int n = 0; n < goodLength; ++n)
            {
                const float x = 0.2f * (random.nextFloat() - 0.5f);
                reverb.process (x, x, l, r);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << b.name << " at " << rate;
                // Once the non-finite values are gone, the output must fall back under 10.
                if (!b.isFinite)
                {
                    ASSERT_LT (std::abs (l) + std::abs (r), 10.0f) << b.name << " at " << rate;
                }
                energy += static_cast<double> (l) * l + static_cast<double> (r) * r;
            }
            // Energy above 1e-3 shows the network still passes ordinary input and was not left
            // silent.
            EXPECT_GT (energy, 1e-3) << b.name << " at " << rate;
        }

    // A reverb that was never prepared writes 0 to both outputs.
    FdnReverb unprepared;
    float l = 1.0f;
    float r = 1.0f;
    unprepared.process (0.5f, 0.5f, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

TEST (FdnReverb, ResetSilencesTheTail)
{
    FdnReverb reverb;
    prepareNormal (reverb, 48000.0, 8.0f);
    float l = 0.0f;
    float r = 0.0f;
    for (int n = 0; n < 24000; ++n)
        reverb.process (n % 100 == 0 ? 1.0f : 0.0f, 0.0f, l, r);
    ASSERT_NE (l + r, 0.0f);
    reverb.reset();
    for (int n = 0; n < 48000; ++n)
    {
        reverb.process (0.0f, 0.0f, l, r);
        ASSERT_EQ (l, 0.0f) << n;
        ASSERT_EQ (r, 0.0f) << n;
    }
}

TEST (FdnReverb, LinePassesCrossfadesAndLimitsItsDelay)
{
    // A line with no ring reads 0, and setDelayNow on it stores 1.
    FdnLine empty;
    EXPECT_EQ (empty.read (5.0f), 0.0f);
    empty.setDelayNow (40);
    EXPECT_EQ (empty.delay, 1);

    FdnLine line;
    line.allocate (16);
    line.setDelayNow (40);
    EXPECT_EQ (line.delay, 15) << "delays are limited to the ring";
    line.setDelayNow (0);
    EXPECT_EQ (line.process (0.75f), 0.75f) << "delay 0 passes its input";

    // Writes 1 to 15 fill a ring of 16 up to its limit.
    for (int n = 1; n <= 15; ++n)
        line.write (static_cast<float> (n));
    line.setDelayNow (1);
    EXPECT_EQ (line.read(), 15.0f) << "delay 1 is the newest sample";

    // From delay 1 to delay 5 over 4 samples: the read moves from the old tap to the new one.
    line.setDelay (5, 4);
    // A read straight after setDelay still gives the old tap; the crossfade moves only with the
    // writes that follow.
    EXPECT_EQ (line.read(), 15.0f);
    std::vector<float> reads;
    for (int n = 16; n < 21; ++n)
    {
        line.write (static_cast<float> (n));
        reads.push_back (line.read());
    }
    // After 16 is written, the old tap (delay 1) reads 16 and the new one (delay 5) reads 12, so
    // the mix lies between them.
    EXPECT_GT (reads[0], 12.0f);
    EXPECT_LT (reads[0], 16.0f);
    // After writes 16 to 19, delay 5 reads 15, and after 20 it reads 16.
    EXPECT_EQ (reads[3], 15.0f) << "the crossfade ended on the new delay";
    EXPECT_EQ (reads[4], 16.0f);

    // A NaN write is read back as 0.
    line.write (kNaN);
    line.setDelayNow (1);
    EXPECT_EQ (line.read(), 0.0f) << "non-finite samples are stored as 0";
}

// The reverb's rows run settled lines through processPlain: it must give process's numbers and
// leave the line as process does, at every delay a ring allows, across the ring's wrap and for
// inputs that are stored as 0 (non-finite, below 1e-30).
TEST (FdnReverb, PlainLineStepMatchesTheGeneralOne)
{
    // The multiplier 1 + i % 3 makes -3.0e38 overflow to -inf at x2 and x3, and 1.0e-31 stays
    // below the 1e-30 floor.
    const float inputs[] = { 0.5f, -0.25f, 1.0e-31f, kNaN, kInf, -3.0e38f, 0.125f };
    for (const int size : { 2, 7, 64 })
        for (int delay = 1; delay < size; delay += std::max (1, size / 5))
        {
            FdnLine general, plain;
            general.allocate (size);
            general.setDelayNow (delay);
            // The copy starts plain with the same ring, write position and delay as general.
            plain = general;
            ASSERT_TRUE (plain.isPlain());
            // 3 x size + 5 samples wrap every ring at least three times.
            for (int i = 0; i < 3 * size + 5; ++i)
            {
                const float x = inputs[i % 7] * static_cast<float> (1 + i % 3);
                const float expected = general.process (x);
                const float actual = plain.processPlain (x);
                // memcmp compares bits, so a -0.0 against a 0.0 or a different NaN pattern also
                // fails.
                ASSERT_EQ (std::memcmp (&expected, &actual, sizeof (float)), 0)
                    << "size " << size << ", delay " << delay << ", sample " << i;
                ASSERT_EQ (plain.writePosition, general.writePosition);
            }
            EXPECT_EQ (plain.ring, general.ring);
        }

    // isPlain must be false for an empty ring, for delay 0 and while a crossfade runs.
    FdnLine line;
    EXPECT_FALSE (line.isPlain()) << "an empty ring";
    line.allocate (16);
    line.setDelayNow (0);
    EXPECT_FALSE (line.isPlain()) << "delay 0 passes its input through";
    line.setDelayNow (4);
    line.setDelay (9, 8);
    EXPECT_FALSE (line.isPlain()) << "a crossfade runs";
}

TEST (FdnReverb, LineRunMatchesSampleBySample)
{
    // Delays shorter and longer than the run, a passing-through delay 0 and a running crossfade:
    // the run takes what it can at once and the rest sample by sample, with the same numbers.
    const float inputs[] = { 0.5f, -0.25f, 1.0e-31f, kNaN, kInf, -3.0e38f, 0.125f };
    // The delays lie below, at and above the longest run of 16, and the runs' 75 samples wrap the
    // ring of 48.
    for (const int delay : { 0, 1, 5, 16, 40 })
        for (const bool crossfading : { false, true })
        {
            FdnLine single, run;
            single.allocate (48);
            // Crossfading cases start at 30 and move to the tested delay over 11 samples, so the
            // change finishes inside the first run of 16.
            single.setDelayNow (crossfading ? 30 : delay);
            if (crossfading)
                single.setDelay (delay, 11);
            run = single;
            int sample = 0;
            for (const int length : { 16, 1, 7, 16, 3, 16, 16 })
            {
                float in[16], expected[16], actual[16];
                for (int t = 0; t < length; ++t, ++sample)
                {
                    in[t] = inputs[sample % 7] * static_cast<float> (1 + sample % 3);
                    expected[t] = single.process (in[t]);
                }
                // The run gets the same inputs in blocks of uneven length, and must leave the same
                // ring and write position as single.
                run.processRun (in, actual, length);
                ASSERT_EQ (std::memcmp (expected, actual, sizeof (float) * static_cast<std::size_t> (length)), 0)
                    << "delay " << delay << (crossfading ? ", crossfading" : "") << ", up to sample " << sample;
                ASSERT_EQ (run.writePosition, single.writePosition);
            }
            EXPECT_EQ (run.ring, single.ring);
        }
}

TEST (FdnReverb, RunsMatchTheReferenceBitForBit)
{
    // Two reverbs take the same input and the same setting changes, one through the plain
    // reference sample by sample, one in runs of uneven lengths: every output matches bit for bit,
    // through mode blends, retunes, predelay 0, reset and input that is not a finite number. Rings
    // sized for a smaller size than the settings reach hold their lines at the ring's last sample,
    // so a run's writes come round to the samples it reads. Runs go both in the four-lane form and,
    // where the processor has AVX2, in the form compiled for it.
    for (const bool wide : { false, true })
        for (const float largestSize : { FdnReverb::kLargestSize, 0.5f })
            for (const double rate : { 22050.0, 48000.0, 192000.0 })
            {
                // The wide pass is skipped where the processor lacks AVX2.
                if (wide && widestVectorWidth() != VectorWidth::avx2)
                    continue;
                FdnReverb reference, run;
                // A largest size of 0.5 sizes the rings below what kNormalSize and the random
                // sizes up to 0.9 ask for.
                reference.prepare (rate, largestSize);
                run.prepare (rate, largestSize, FdnReverb::kLongestPredelayMs,
                             wide ? VectorWidth::avx2 : VectorWidth::sse2);
                for (FdnReverb* reverb : { &reference, &run })
                    reverb->applySettings (kNormalMode, kNormalSize, kNormalPredelayMs, kNormalInputGain, 2.5f, 0.5f);

                juce::Random random (7);
                std::vector<float> inL, inR;
                int runsTaken = 0;
                const int lengths[] = { 16, 16, 7, 16, 1, 64, 16, 13, 512, 16, 3 };
                // Above 100 kHz only one second is rendered, e.g. 192000 samples at 192 kHz.
                const int seconds = rate > 100000.0 ? 1 : 2;
                const int total = static_cast<int> (seconds * rate);
                int sample = 0;
                for (int step = 0; sample < total; ++step)
                {
                    // A setting change now and then, the same on both.
                    const int change = step % 97;
                    // Each change goes to both reverbs in the same order and before the same
                    // sample, so their states stay equal.
                    auto changeBoth = [&] (auto&& apply)
                    {
                        apply (reference);
                        apply (run);
                    };
                    // One random value is drawn on every step, used or not, so the noise that
                    // follows does not depend on which changes fire.
                    const float newSize = 0.3f + 0.6f * random.nextFloat();
                    // Within each 97 steps, changes come at 20, 40, 55, 70 and 90. The reset at 90
                    // fires only when the step is also a multiple of 3, and configure flips the
                    // mode.
                    if (change == 20)
                        changeBoth ([newSize] (FdnReverb& r) { r.configure (1 - r.mode, newSize, 3.5f, 1.18f); });
                    else if (change == 40)
                        changeBoth ([] (FdnReverb& r) { r.setDecay (r.decaySeconds > 3.0f ? 1.2f : 6.0f); });
                    else if (change == 55)
                        changeBoth ([] (FdnReverb& r) { r.setDamping (r.damping > 0.5f ? 0.2f : 0.9f); });
                    else if (change == 70)
                        changeBoth ([] (FdnReverb& r) { r.setPredelay (r.predelayMs > 0.0f ? 0.0f : 20.0f); });
                    else if (change == 90 && step % 3 == 0)
                        changeBoth ([] (FdnReverb& r) { r.reset(); });

                    // The lengths cycle through the 11 entries, cut to the samples left.
                    const int length = std::min (lengths[step % 11], total - sample);
                    inL.resize (static_cast<std::size_t> (length));
                    inR.resize (static_cast<std::size_t> (length));
                    for (int t = 0; t < length; ++t)
                    {
                        // Bursts of noise with gaps of silence, and now and then a value that is not finite.
                        const bool burst = ((sample + t) / 4000) % 3 != 2;
                        // Input comes in blocks of 4000 samples, two of noise and one of silence.
                        inL[static_cast<size_t> (t)] = burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
                        inR[static_cast<size_t> (t)] = burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
                        // The bad samples fall at fixed positions: left gets NaN or 3e38 by
                        // parity, and right gets -inf.
                        if ((sample + t) % 9973 == 5)
                            inL[static_cast<size_t> (t)] = (sample + t) % 2 == 0 ? kNaN : 3.0e38f;
                        if ((sample + t) % 7919 == 5)
                            inR[static_cast<size_t> (t)] = -kInf;
                    }

                    std::vector<float> expectedL (static_cast<size_t> (length)),
                        expectedR (static_cast<size_t> (length));
                    for (int t = 0; t < length; ++t)
                        FdnReference::process (reference, inL[static_cast<size_t> (t)], inR[static_cast<size_t> (t)],
                                               expectedL[static_cast<size_t> (t)], expectedR[static_cast<size_t> (t)]);
                    // This counts the steps where runsAlongTime reports true for up to 16 samples;
                    // the test needs at least one.
                    if (run.runsAlongTime (std::min (length, 16)))
                        ++runsTaken;
                    // In place on every other step: the outputs may be the inputs.
                    std::vector<float> outL (static_cast<size_t> (length)), outR (static_cast<size_t> (length));
                    // The reference already took inL and inR before this overwrite, which keeps
                    // the in-place case valid.
                    if (step % 2 == 0)
                    {
                        run.processRun (inL.data(), inR.data(), inL.data(), inR.data(), length);
                        outL = inL;
                        outR = inR;
                    }
                    else
                    {
                        run.processRun (inL.data(), inR.data(), outL.data(), outR.data(), length);
                    }
                    ASSERT_EQ (
                        std::memcmp (expectedL.data(), outL.data(), sizeof (float) * static_cast<size_t> (length)), 0)
                        << (wide ? "wide, " : "") << "largest size " << largestSize << ", rate " << rate << ", samples "
                        << sample << ".." << sample + length;
                    ASSERT_EQ (
                        std::memcmp (expectedR.data(), outR.data(), sizeof (float) * static_cast<size_t> (length)), 0)
                        << (wide ? "wide, " : "") << "largest size " << largestSize << ", rate " << rate << ", samples "
                        << sample << ".." << sample + length;
                    sample += length;
                }
                // Without any stretch going as a run, the run path would not have been tested at
                // all.
                EXPECT_GT (runsTaken, 0) << "rate " << rate << ": no stretch went as a run";
                // The damping states and every ring must match too, not only the outputs.
                EXPECT_EQ (run.dampStates, reference.dampStates);
                for (std::size_t k = 0; k < FdnReverb::kLineCount; ++k)
                    EXPECT_EQ (run.feedbackLines[k].ring, reference.feedbackLines[k].ring) << "feedback line " << k;
                for (std::size_t c = 0; c < 2; ++c)
                    for (std::size_t d = 0; d < FdnReverb::kDiffusersPerChannel; ++d)
                        EXPECT_EQ (run.diffusers[c][d].ring, reference.diffusers[c][d].ring)
                            << "diffuser " << c << "/" << d;
            }
}
