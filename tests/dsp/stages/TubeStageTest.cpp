#include "dsp/stages/TubeStage.h"
#include "fixtures/reference/TubeStageReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kTwoPi = 6.283185307179586;

double magnitudeAt (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar (1.0, -kTwoPi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs ((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
}

// The settings every delay-type chain gives its tube stage.
void configureAsTheEngineDoes (TubeStage& stage, double sampleRate)
{
    const double a = std::max (sampleRate, 1000.0);
    stage.eq1 = makePeakingEqCoefficients (a, 800.0, 0.8, 2.5);
    stage.eq2 = makePeakingEqCoefficients (a, 2400.0, 0.8, 2.0);
    stage.dcBlockerPole = std::exp (-kTwoPi * 20.0 / a);
    stage.lowpassCoef = 1.0 - std::exp (-kTwoPi * std::min (0.35 * a, 14000.0) / a);
    resetBiquadState (stage);
}
} // namespace

TEST (TubeStage, ShaperDrivesEvenAtMixZeroAndClampsItsInput)
{
    struct Case
    {
        const char* name;
        float x;
        float mix;
        double shaped; // x + (sin(g x)/sqrt(g) - x) 0.95 f with f = (mix + 0.2) 0.7, g = 63 f^2 + 1
    };
    const Case cases[] = {
        { "mix 0 still drives (f 0.14, g 2.2348)", 0.5f, 0.0f, 0.513478805339011 },
        { "input 100 is clamped to 8", 100.0f, 0.0f, 6.862553738217407 },
        { "input 8", 8.0f, 0.0f, 6.862553738217407 },
        { "full mix", 0.3f, 1.0f, 0.1643994933417102 },
        { "mix above 1 is limited", 0.3f, 7.0f, 0.1643994933417102 },
        { "half mix, negative input", -0.6f, 0.5f, -0.2919088034767344 },
        { "NaN input counts as 0", kNaN, 0.5f, 0.0 },
        { "infinite input counts as 0", kInf, 0.5f, 0.0 },
        { "NaN mix counts as 0", 0.5f, kNaN, 0.513478805339011 },
    };
    for (const auto& c : cases)
    {
        TubeStage stage; // flat: the output is the shaped sample, limited to +-3.2
        const float y = stage.process (0, c.x, c.mix);
        EXPECT_NEAR (stage.channels[0].dcPreviousInput, c.shaped, 1e-7) << c.name;
        EXPECT_NEAR (y, std::clamp (c.shaped, -3.2, 3.2), 1e-6) << c.name;
        EXPECT_EQ (stage.channels[1].dcPreviousInput, 0.0) << c.name << ": the other channel is untouched";
    }

    TubeStage stage;
    stage.process (7, 0.5f, 0.0f);
    EXPECT_NE (stage.channels[1].dcPreviousInput, 0.0) << "channel above 1 uses channel 1";
    stage.process (-3, 0.5f, 0.0f);
    EXPECT_NE (stage.channels[0].dcPreviousInput, 0.0) << "channel below 0 uses channel 0";
}

TEST (TubeStage, ConfiguredStageBlocksDcAndStaysBoundedAndFinite)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    for (const double fs : rates)
    {
        TubeStage stage;
        configureAsTheEngineDoes (stage, fs);
        float y = 0.0f;
        for (int i = 0; i < static_cast<int> (fs); ++i)
            y = stage.process (1, 0.5f, 0.8f);
        EXPECT_NEAR (y, 0.0f, 1e-3f) << fs << ": DC is removed";

        const float bad[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, 100.0f };
        for (int i = 0; i < 2000; ++i)
        {
            const float x = (i % 2 == 0) ? bad[(i / 2) % 6] : 4.0f * std::sin (0.05f * static_cast<float> (i));
            const float out = stage.process (i % 2, x, (i % 7 == 0) ? kNaN : 1.0f);
            ASSERT_TRUE (std::isfinite (out)) << fs << " sample " << i;
            ASSERT_LE (std::fabs (out), 3.2f) << fs << " sample " << i;
        }

        resetBiquadState (stage);
        for (const auto& ch : stage.channels)
            EXPECT_TRUE (ch.eq1S1 == 0.0 && ch.eq1S2 == 0.0 && ch.eq2S1 == 0.0 && ch.eq2S2 == 0.0 &&
                         ch.dcPreviousInput == 0.0 && ch.dcPreviousOutput == 0.0 && ch.lowpass1 == 0.0 &&
                         ch.lowpass2 == 0.0)
                << fs;
        EXPECT_NE (stage.eq1[0], 1.0) << "coefficients stay";
    }

    TubeStage broken; // coefficients that blow up must not leave a NaN behind
    broken.eq1 = { 1.0, 0.0, 0.0, -3.0, 0.0 };
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE (std::isfinite (broken.process (0, 0.5f, 0.5f))) << i;
}

// Both channels side by side, and each channel on its own, give the plain reference's samples bit
// for bit (and so each other's): configured at the lowest and the highest rate, with coefficients
// that blow up (one channel at a time, so a channel starts afresh alone), for moving, NaN and
// out-of-range mixes and hostile input.
TEST (TubeStage, StereoFormGivesTheSamplesOfEachChannelBitForBit)
{
    const auto bitsOf = [] (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return bits;
    };
    const float hostile[] = { kNaN, kInf, -kInf, 9.0f, -1.0e30f, 1.0e-40f };
    for (const int setting : { 0, 1, 2 })
    {
        TubeStage stereo, plain;
        for (auto* stage : { &stereo, &plain })
        {
            configureAsTheEngineDoes (*stage, setting == 1 ? 192000.0 : 22050.0);
            if (setting == 2)
                stage->eq1 = { 1.0, 0.0, 0.0, -3.0, 0.0 };
        }
        TubeStageReference reference (plain);
        for (int i = 0; i < 3000; ++i)
        {
            float left =
                3.0f * std::sin (0.031f * static_cast<float> (i)) + 0.5f * std::sin (0.7f * static_cast<float> (i));
            float right = i % 400 < 200 ? 0.0f : 2.0f * std::cos (0.013f * static_cast<float> (i));
            if (i % 53 == 7)
                left = hostile[(i / 53) % 6];
            if (i % 71 == 9)
                right = hostile[(i / 71) % 6];
            const float mix = i % 29 == 0 ? kNaN : (i % 31 == 0 ? 1.5f : 0.5f + 0.5f * std::sin (0.002f * i));
            // The blown-up setting feeds the right channel only from its second half on.
            if (setting == 2 && i < 1500)
                right = 0.0f;

            const float expectedLeft = reference.process (0, left, mix);
            const float expectedRight = reference.process (1, right, mix);
            const float plainLeft = plain.process (0, left, mix);
            const float plainRight = plain.process (1, right, mix);
            stereo.processStereo (left, right, mix);
            ASSERT_EQ (bitsOf (plainLeft), bitsOf (expectedLeft))
                << "one channel, setting " << setting << ", sample " << i;
            ASSERT_EQ (bitsOf (plainRight), bitsOf (expectedRight))
                << "one channel, setting " << setting << ", sample " << i;
            ASSERT_EQ (bitsOf (left), bitsOf (expectedLeft)) << "setting " << setting << ", sample " << i;
            ASSERT_EQ (bitsOf (right), bitsOf (expectedRight)) << "setting " << setting << ", sample " << i;
        }
        if (setting != 2)
        {
            resetBiquadState (stereo);
            for (const double* word : { stereo.lanes.eq1S1, stereo.lanes.eq2S2, stereo.lanes.lowpass2 })
                EXPECT_TRUE (word[0] == 0.0 && word[1] == 0.0) << "the reset clears the stereo form's state";
        }
    }
}

// A run of frames, and the stereo form frame by frame, give the plain reference's samples bit for
// bit (and so each other's): runs of 1 to 257 frames, each at its own mix (moving, NaN or out of
// range between runs), configured at the lowest and the highest rate and with coefficients that
// blow up one channel, on hostile input.
TEST (TubeStage, RunFormGivesTheStereoFormsSamplesBitForBit)
{
    const auto bitsOf = [] (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return bits;
    };
    const float hostile[] = { kNaN, kInf, -kInf, 9.0f, -1.0e30f, 1.0e-40f };
    const int runLengths[] = { 1, 2, 3, 5, 16, 17, 64, 257 };
    for (const int setting : { 0, 1, 2 })
    {
        TubeStage run, frames;
        for (auto* stage : { &run, &frames })
        {
            configureAsTheEngineDoes (*stage, setting == 1 ? 192000.0 : 22050.0);
            if (setting == 2)
                stage->eq1 = { 1.0, 0.0, 0.0, -3.0, 0.0 };
        }
        TubeStageReference reference (frames);
        int i = 0;
        for (int r = 0; r < 24; ++r)
        {
            const int length = runLengths[r % 8];
            const float mix = r % 7 == 3 ? kNaN : (r % 5 == 4 ? 1.5f : 0.5f + 0.5f * std::sin (0.9f * r));
            float left[257], right[257], expectedLeft[257], expectedRight[257], frameLeft[257], frameRight[257];
            for (int j = 0; j < length; ++j, ++i)
            {
                left[j] =
                    3.0f * std::sin (0.031f * static_cast<float> (i)) + 0.5f * std::sin (0.7f * static_cast<float> (i));
                right[j] = i % 400 < 200 ? 0.0f : 2.0f * std::cos (0.013f * static_cast<float> (i));
                if (i % 53 == 7)
                    left[j] = hostile[(i / 53) % 6];
                if (i % 71 == 9)
                    right[j] = hostile[(i / 71) % 6];
                // The blown-up setting feeds the right channel only from the second half on.
                if (setting == 2 && r < 12)
                    right[j] = 0.0f;
                expectedLeft[j] = reference.process (0, left[j], mix);
                expectedRight[j] = reference.process (1, right[j], mix);
                frameLeft[j] = left[j];
                frameRight[j] = right[j];
                frames.processStereo (frameLeft[j], frameRight[j], mix);
            }
            run.processStereoRun (left, right, length, mix);
            for (int j = 0; j < length; ++j)
            {
                ASSERT_EQ (bitsOf (left[j]), bitsOf (expectedLeft[j]))
                    << "setting " << setting << ", run " << r << ", frame " << j;
                ASSERT_EQ (bitsOf (right[j]), bitsOf (expectedRight[j]))
                    << "setting " << setting << ", run " << r << ", frame " << j;
                ASSERT_EQ (bitsOf (frameLeft[j]), bitsOf (expectedLeft[j]))
                    << "stereo form, setting " << setting << ", run " << r << ", frame " << j;
                ASSERT_EQ (bitsOf (frameRight[j]), bitsOf (expectedRight[j]))
                    << "stereo form, setting " << setting << ", run " << r << ", frame " << j;
            }
        }
    }
}

TEST (TubeStage, PeakingEqualiserCoefficients)
{
    struct Case
    {
        const char* name;
        double sampleRate, frequency, q, gainDb;
        double effectiveFrequency;
    };
    const Case cases[] = {
        { "800 Hz +2.5 dB", 48000.0, 800.0, 0.8, 2.5, 800.0 },
        { "2400 Hz +2 dB", 48000.0, 2400.0, 0.8, 2.0, 2400.0 },
        { "cut", 44100.0, 1000.0, 2.0, -12.0, 1000.0 },
        { "above 0.4 fs is capped", 44100.0, 30000.0, 0.8, 6.0, 17640.0 },
        { "at Nyquist is capped", 22050.0, 11025.0, 0.8, 6.0, 8820.0 },
    };
    for (const auto& c : cases)
    {
        const auto coefficients = makePeakingEqCoefficients (c.sampleRate, c.frequency, c.q, c.gainDb);
        EXPECT_NEAR (20.0 * std::log10 (magnitudeAt (coefficients, c.effectiveFrequency, c.sampleRate)), c.gainDb, 1e-9)
            << c.name;
        EXPECT_NEAR (magnitudeAt (coefficients, 0.0, c.sampleRate), 1.0, 1e-9) << c.name << ": unity at DC";
        EXPECT_DOUBLE_EQ (coefficients[1], coefficients[3]) << c.name;
    }

    const auto flat = makePeakingEqCoefficients (48000.0, 1000.0, 0.7, 0.0);
    EXPECT_NEAR (magnitudeAt (flat, 5000.0, 48000.0), 1.0, 1e-12);

    struct BadCase
    {
        const char* name;
        double sampleRate, frequency, q, gainDb;
    };
    const BadCase bad[] = {
        { "rate 0", 0.0, 800.0, 0.8, 2.0 },
        { "NaN rate", std::nan (""), 800.0, 0.8, 2.0 },
        { "frequency 0", 48000.0, 0.0, 0.8, 2.0 },
        { "negative Q", 48000.0, 800.0, -1.0, 2.0 },
        { "infinite gain", 48000.0, 800.0, 0.8, HUGE_VAL },
        { "gain beyond double range", 48000.0, 800.0, 0.8, 1e6 },
    };
    for (const auto& c : bad)
    {
        const auto coefficients = makePeakingEqCoefficients (c.sampleRate, c.frequency, c.q, c.gainDb);
        EXPECT_EQ (coefficients, (BiquadCoefficients{ 1.0, 0.0, 0.0, 0.0, 0.0 })) << c.name;
    }
}
