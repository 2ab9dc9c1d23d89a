#include "dsp/stages/CharacterStage.h"
#include "dsp/engine/DelayEngine.h"

#include "dsp/StageTestSupport.h"
#include "fixtures/reference/CharacterStageReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

// The tests' one way into a stage's private state.
struct CharacterStageProbe
{
    // The left (0) or right (1) voice.
    static const CharacterVoice& voice (const CharacterStage& stage, int channel)
    {
        return channel == 0 ? stage.voiceL : stage.voiceR;
    }
    // The shelf gain in dB that the tone shelves were last designed with.
    static float toneShelfDb (const CharacterStage& stage) { return stage.toneShelfCacheDb; }
    // The share of the 0.45 ms offset copy in the right channel after the latest sample.
    static float haasAmount (const CharacterStage& stage) { return stage.haasAmountSmoothed.getCurrentValue(); }
};

namespace
{
constexpr double testRate = 48000.0;

using stagetest::noise;

// Runs `numSamples` of independent noise through the stage; returns the largest output magnitude.
float runNoise (CharacterStage& stage, int numSamples, unsigned seed)
{
    const auto left = noise (numSamples, seed);
    const auto right = noise (numSamples, seed + 1);
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float l = 0.0f, r = 0.0f;
        stage.processSample (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)], l, r);
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
    }
    return peak;
}

// The plain reference and the stage's forms side by side, handed the same settings, resets and
// input: processSample, processBlock in the widest lanes the processor has (in place, as the
// engine may call it, and into other outputs) and processBlock in four lanes.
class FormsAndReference
{
public:
    // Hands `change` (a setting, a reset) to the reference and to every form.
    template <typename Change> void change (Change apply)
    {
        apply (reference);
        for (auto& stage : stages)
            apply (stage);
    }

    void prepare (double rate)
    {
        reference.prepare (rate, CharacterStage::kGeneralVoiceLineSeconds);
        for (size_t f = 0; f < stages.size(); ++f)
            stages[f].prepare (rate, CharacterStage::kGeneralVoiceLineSeconds,
                               f == fourLanes ? VectorWidth::sse2 : widestVectorWidth());
    }

    // Samples start .. start + n of `left` and `right` through the reference and every form; fails
    // at the first sample a form gives other bits than the reference.
    testing::AssertionResult process (const float* left, const float* right, int start, int n)
    {
        const float* inL = left + start;
        const float* inR = right + start;
        std::array<std::vector<float>, 4> outL, outR;
        for (size_t f = 0; f < stages.size(); ++f)
        {
            outL[f].assign (inL, inL + n);
            outR[f].assign (inR, inR + n);
        }
        for (int i = 0; i < n; ++i)
            stages[oneSample].processSample (inL[i], inR[i], outL[oneSample][static_cast<size_t> (i)],
                                             outR[oneSample][static_cast<size_t> (i)]);
        stages[inPlace].processBlock (outL[inPlace].data(), outR[inPlace].data(), outL[inPlace].data(),
                                      outR[inPlace].data(), n);
        stages[apart].processBlock (inL, inR, outL[apart].data(), outR[apart].data(), n);
        stages[fourLanes].processBlock (inL, inR, outL[fourLanes].data(), outR[fourLanes].data(), n);

        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            reference.process (inL[i], inR[i], l, r);
            for (size_t f = 0; f < stages.size(); ++f)
                for (const auto& [name, expected, got] : { std::tuple{ "left", l, outL[f][static_cast<size_t> (i)] },
                                                           std::tuple{ "right", r, outR[f][static_cast<size_t> (i)] } })
                    if (bits (expected) != bits (got))
                        return testing::AssertionFailure() << formNames[f] << ", " << name << ", sample " << start + i
                                                           << ": " << got << " where the reference gives " << expected;
        }
        return testing::AssertionSuccess();
    }

private:
    static std::uint32_t bits (float x)
    {
        std::uint32_t b = 0;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    static constexpr size_t oneSample = 0, inPlace = 1, apart = 2, fourLanes = 3;
    static constexpr const char* formNames[] = { "sample by sample", "widest lanes in place",
                                                 "widest lanes into other outputs", "four lanes" };
    CharacterStageReference reference;
    std::array<CharacterStage, 4> stages;
};
} // namespace

TEST (CharacterStage, OutputsSilenceBeforePrepare)
{
    CharacterStage stage;
    float l = 1.0f, r = 1.0f;
    stage.processSample (0.7f, -0.4f, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);

    const float inL[3] = { 0.5f, 0.2f, -0.3f }, inR[3] = { -0.1f, 0.9f, 0.4f };
    float outL[3] = { 1, 1, 1 }, outR[3] = { 1, 1, 1 };
    stage.processBlock (inL, inR, outL, outR, 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (outL[i], 0.0f) << i;
        EXPECT_EQ (outR[i], 0.0f) << i;
    }
}

// The blend law: with the wet level at 0 the output is dryLevel x dryGain x input; with the dry
// level at 0 the output relative to a fully wet twin is the wet gain.
TEST (CharacterStage, BlendLaws)
{
    struct Case
    {
        const char* name;
        bool linear;
        float blend;
        float dryGain;
        float wetGain;
    };
    const Case cases[] = {
        { "equal power, blend 0", false, 0.0f, 1.0f, 0.0f },
        { "equal power, blend 0.5", false, 0.5f, 0.70710678f, 0.70710678f },
        { "equal power, blend 1", false, 1.0f, 0.0f, 1.0f },
        { "equal power, blend above 1 is 1", false, 1.7f, 0.0f, 1.0f },
        { "equal power, blend below 0 is 0", false, -0.5f, 1.0f, 0.0f },
        { "linear, blend 0.5", true, 0.5f, 0.5f, 0.5f },
        { "linear, blend 0.25", true, 0.25f, 0.75f, 0.25f },
        { "linear, blend 1", true, 1.0f, 0.0f, 1.0f },
    };

    const auto input = noise (4000, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Dry part: wet level 0, dry level 0.8.
        CharacterStage dryOnly;
        dryOnly.setLinearBlend (c.linear);
        dryOnly.setBlend (c.blend);
        dryOnly.setWetLevel (0.0f);
        dryOnly.setDryLevel (0.8f);
        dryOnly.prepare (testRate);
        for (size_t i = 0; i < input.size(); i += 97)
        {
            float l = 0.0f, r = 0.0f;
            dryOnly.processSample (input[i], -input[i], l, r);
            EXPECT_NEAR (l, 0.8f * c.dryGain * input[i], 1.0e-6f);
            EXPECT_NEAR (r, -0.8f * c.dryGain * input[i], 1.0e-6f);
        }

        // Wet part against a fully wet twin fed the same input.
        CharacterStage wetOnly, fullyWet;
        for (auto* stage : { &wetOnly, &fullyWet })
        {
            stage->setLinearBlend (c.linear);
            stage->setDryLevel (0.0f);
            stage->setWetLevel (1.0f);
        }
        wetOnly.setBlend (c.blend);
        fullyWet.setBlend (1.0f);
        wetOnly.prepare (testRate);
        fullyWet.prepare (testRate);
        for (size_t i = 0; i < input.size(); ++i)
        {
            float l = 0.0f, r = 0.0f, refL = 0.0f, refR = 0.0f;
            wetOnly.processSample (input[i], 0.3f * input[i], l, r);
            fullyWet.processSample (input[i], 0.3f * input[i], refL, refR);
            EXPECT_NEAR (l, c.wetGain * refL, 1.0e-6f);
            EXPECT_NEAR (r, c.wetGain * refR, 1.0e-6f);
        }
    }
}

TEST (CharacterStage, BlendZeroPassesDryInputExactly)
{
    CharacterStage stage;
    stage.setDryLevel (0.5f);
    stage.prepare (testRate);
    const auto input = noise (2000, 3);
    for (float x : input)
    {
        float l = 0.0f, r = 0.0f;
        stage.processSample (x, 0.25f * x, l, r);
        ASSERT_EQ (l, 0.5f * x);
        ASSERT_EQ (r, 0.5f * 0.25f * x);
    }
}

// The Haas share follows 0.2 x width on a stereo signal and drops to 0.05 (0 at width 0) on a
// signal that is already mono, when folding is on.
TEST (CharacterStage, MonoFoldLowersHaasShare)
{
    struct Case
    {
        const char* name;
        bool monoFold;
        float width;
        float rightScale; // right input = left input x scale
        float expectedHaas;
    };
    const Case cases[] = {
        { "identical inputs fold", true, 1.0f, 1.0f, 0.05f },
        { "near-identical inputs fold", true, 0.6f, 1.00001f, 0.05f },
        { "identical inputs at width 0", true, 0.0f, 1.0f, 0.0f },
        { "stereo inputs keep 0.2 x width", true, 0.5f, -1.0f, 0.1f },
        { "folding off keeps 0.2 x width", false, 1.0f, 1.0f, 0.2f },
    };
    const auto input = noise (4800, 11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CharacterStage stage;
        stage.setMonoFold (c.monoFold);
        stage.setWidth (c.width);
        stage.prepare (testRate);
        for (float x : input)
        {
            float l = 0.0f, r = 0.0f;
            stage.processSample (x, x * c.rightScale, l, r);
        }
        EXPECT_NEAR (CharacterStageProbe::haasAmount (stage), c.expectedHaas, 1.0e-6f);
    }
}

// What the voices receive from the settings: the feedback limit of the linear-blend law, the
// right voice's 1.2 x feedback, the spread of rate, depth and delay between the voices, voicings
// and detune.
TEST (CharacterStage, VoiceConfiguration)
{
    struct Case
    {
        const char* name;
        bool linearBlend;
        int voicing;
        float rate, depth, delayMs, feedback, detune;
        float rateL, rateR, depthL, depthR, delayL, delayR, feedbackL, feedbackR;
    };
    const float down = std::exp2 (-24.0f / 1200.0f), up = std::exp2 (24.0f / 1200.0f);
    const Case cases[] = {
        { "defaults", false, 1, 0.25f, 1.0f, 25.0f, 0.25f, 0.0f, 0.275f, 0.314625f, 1.0f, 1.0f, 25.0f, 25.9f, 0.25f,
          0.3f },
        { "linear blend limits feedback 0.5 to 0.2", true, 1, 1.0f, 0.5f, 8.0f, 0.5f, 0.0f, 1.265f, 1.339275f, 0.675f,
          0.7965f, 8.0f, 8.9f, 0.2f, 0.24f },
        { "equal power keeps feedback 0.5", false, 1, 1.0f, 0.5f, 25.0f, -0.5f, 0.0f, 1.1f, 1.1685f, 0.675f, 0.7965f,
          25.0f, 25.9f, -0.5f, -0.6f },
        { "right feedback limited to 0.95", false, 1, 1.0f, 0.5f, 25.0f, 0.9f, 0.0f, 1.1f, 1.1685f, 0.675f, 0.7965f,
          25.0f, 25.9f, 0.9f, 0.95f },
        { "feedback above 0.95 limited", false, 1, 1.0f, 0.5f, 25.0f, 3.0f, 0.0f, 1.1f, 1.1685f, 0.675f, 0.7965f, 25.0f,
          25.9f, 0.95f, 0.95f },
        { "voicing 0", false, 0, 1.0f, 0.5f, 25.0f, 0.25f, 0.0f, 1.1f, 1.1685f, 0.5265f, 0.62127f, 25.0f, 25.9f, 0.25f,
          0.3f },
        { "voicing 3", false, 3, 1.0f, 0.5f, 25.0f, 0.25f, 0.0f, 0.902f, 0.96357f, 0.621f, 0.73278f, 25.0f, 25.9f,
          0.25f, 0.3f },
        { "unknown voicing", false, 7, 1.0f, 0.5f, 25.0f, 0.25f, 0.0f, 1.1f, 1.1685f, 0.621f, 0.73278f, 25.0f, 25.9f,
          0.25f, 0.3f },
        { "rate limited to 5 Hz", false, 1, 20.0f, 0.5f, 25.0f, 0.25f, 0.0f, 5.0f, 5.0f, 0.675f, 0.7965f, 25.0f, 25.9f,
          0.25f, 0.3f },
        { "full detune", false, 1, 1.0f, 0.5f, 25.0f, 0.25f, 1.0f, 1.1f * down, 1.1685f * up, 0.675f, 0.7965f, 23.7f,
          27.2f, 0.25f, 0.3f },
        { "delays limited to 1..99 ms", false, 1, 1.0f, 0.5f, 0.5f, 0.25f, 0.0f, 1.1f, 1.1685f, 0.675f, 0.7965f, 1.0f,
          1.4f, 0.25f, 0.3f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CharacterStage stage;
        stage.setLinearBlend (c.linearBlend);
        stage.setVoicing (c.voicing);
        stage.setRateHz (c.rate);
        stage.setDepth (c.depth);
        stage.setDelayMs (c.delayMs);
        stage.setFeedback (c.feedback);
        stage.setDetune (c.detune);
        stage.prepare (testRate);

        const auto& left = CharacterStageProbe::voice (stage, 0);
        const auto& right = CharacterStageProbe::voice (stage, 1);
        EXPECT_NEAR (left.rate1Hz, c.rateL, 1.0e-5f);
        EXPECT_NEAR (right.rate1Hz, c.rateR, 1.0e-5f);
        EXPECT_NEAR (left.voiceDepth, c.depthL, 1.0e-5f);
        EXPECT_NEAR (right.voiceDepth, c.depthR, 1.0e-5f);
        EXPECT_NEAR (left.baseDelayMs, c.delayL, 1.0e-4f);
        EXPECT_NEAR (right.baseDelayMs, c.delayR, 1.0e-4f);
        EXPECT_NEAR (left.voiceFeedback, c.feedbackL, 1.0e-6f);
        EXPECT_NEAR (right.voiceFeedback, c.feedbackR, 1.0e-6f);
        EXPECT_EQ (left.lfoSign, 1.0f);
        EXPECT_EQ (right.lfoSign, -1.0f);
        EXPECT_NEAR (left.detuneSquared, c.detune * c.detune, 1.0e-6f);
    }
}

// Without modulation, feedback or tone the stage is two plain delays: the left voice at the set
// delay, the right one 0.9 ms later with its 0.45 ms offset copy mixed in at 0.2 (width 1).
TEST (CharacterStage, ImpulsesArriveAtTheVoiceDelays)
{
    struct Case
    {
        double sampleRate;
        float delayMs;
        int leftSamples;     // delayMs x fs, a whole number here
        double rightSamples; // (delayMs + 0.9) x fs
        int haasSamples;     // round (0.45 ms x fs)
    };
    const Case cases[] = {
        { 48000.0, 25.0f, 1200, 1243.2, 22 },
        { 44100.0, 20.0f, 882, 921.69, 20 },
        { 96000.0, 10.0f, 960, 1046.4, 43 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        for (int channel = 0; channel < 2; ++channel)
        {
            CharacterStage stage;
            stage.setMonoFold (false);
            stage.setDepth (0.0f);
            stage.setFeedback (0.0f);
            stage.setTone (0.85f); // a 0 dB shelf
            stage.setBlend (1.0f);
            stage.setDelayMs (c.delayMs);
            stage.prepare (c.sampleRate);

            // The read point slews from 30 ms to the set delay first.
            float l = 0.0f, r = 0.0f;
            for (int i = 0; i < static_cast<int> (0.2 * c.sampleRate); ++i)
                stage.processSample (0.0f, 0.0f, l, r);

            std::vector<float> out (2000);
            for (size_t i = 0; i < out.size(); ++i)
            {
                const float x = i == 0 ? 1.0f : 0.0f;
                stage.processSample (channel == 0 ? x : 0.0f, channel == 1 ? x : 0.0f, l, r);
                out[i] = channel == 0 ? l : r;
            }
            const auto sumAround = [&out] (int centre)
            {
                float sum = 0.0f;
                for (int i = centre - 3; i <= centre + 3; ++i)
                    sum += out[static_cast<size_t> (i)];
                return sum;
            };
            if (channel == 0)
            {
                EXPECT_NEAR (out[static_cast<size_t> (c.leftSamples)], 1.0f, 1.0e-4f);
                EXPECT_NEAR (sumAround (c.leftSamples), 1.0f, 1.0e-4f);
            }
            else
            {
                const int arrival = static_cast<int> (std::lround (c.rightSamples));
                EXPECT_NEAR (sumAround (arrival), 0.8f, 1.0e-3f);
                EXPECT_NEAR (sumAround (arrival + c.haasSamples), 0.2f, 1.0e-3f);
                EXPECT_NEAR (sumAround (c.leftSamples), 0.0f, 1.0e-6f) << "nothing at the left delay";
            }
        }
    }
}

TEST (CharacterStage, TailSamples)
{
    struct Case
    {
        const char* name;
        bool prepare;
        double sampleRate;
        bool linearBlend;
        float feedback;
        float delayMs;
        int expected;
    };
    const Case cases[] = {
        // Feedback caches 0.25 and 0.3 stay under the 0.42 floor: 14 repeats of the 45 ms floor
        // plus 10 ms, plus 50 ms: 0.82 s.
        { "defaults at 48 kHz", true, 48000.0, false, 0.25f, 25.0f, 39360 },
        { "no feedback uses the 0.42 floor", true, 44100.0, false, 0.0f, 25.0f, 36162 },
        { "linear blend at 8 ms", true, 44100.0, true, 0.5f, 8.0f, 36162 },
        // Right feedback 0.72: 36 repeats; the setting + 5 ms (65 ms) is the longest delay.
        { "feedback 0.6, delay 60 ms at 96 kHz", true, 96000.0, false, 0.6f, 60.0f, 264000 },
        // Feedback caches at 0.9 and 0.95: 225 repeats.
        { "feedback 0.9", true, 48000.0, false, 0.9f, 25.0f, 596400 },
        // Unprepared: caches unset (feedback 999 counts as 0.95), 44.1 kHz.
        { "before prepare", false, 44100.0, false, 0.25f, 25.0f, 547943 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CharacterStage stage;
        stage.setLinearBlend (c.linearBlend);
        stage.setFeedback (c.feedback);
        stage.setDelayMs (c.delayMs);
        if (c.prepare)
            stage.prepare (c.sampleRate);
        EXPECT_EQ (stage.getTailSamples(), c.expected);
    }
}

TEST (CharacterStage, ToneShelfGain)
{
    struct Case
    {
        float tone;
        float expectedDb;
    };
    const Case cases[] = { { 0.55f, -3.0f }, { 1.0f, 1.5f }, { 0.0f, -8.0f }, { 2.0f, 2.0f }, { 0.6f, -2.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tone);
        CharacterStage stage;
        stage.setTone (c.tone);
        stage.prepare (testRate);
        EXPECT_NEAR (CharacterStageProbe::toneShelfDb (stage), c.expectedDb, 1.0e-5f);

        // A change arrives through the 20 ms ramp and the next control update.
        stage.setTone (0.55f);
        runNoise (stage, 2000, 5);
        EXPECT_NEAR (CharacterStageProbe::toneShelfDb (stage), -3.0f, 1.0e-5f);
    }
}

// The 14 kHz shelf is designed below half the sample rate at every rate, and re-preparing at a
// new rate keeps the stage working.
TEST (CharacterStage, LowAndChangingSampleRates)
{
    const double rates[] = { 1000.0, 8000.0, 22050.0, 44100.0, 192000.0, 22050.0 };
    CharacterStage reused;
    reused.setTone (1.0f);
    reused.setBlend (1.0f);
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        CharacterStage fresh;
        fresh.setTone (1.0f);
        fresh.setBlend (1.0f);
        fresh.prepare (rate);
        reused.prepare (rate);
        for (auto* stage : { &fresh, &reused })
        {
            stagetest::expectLiveAndBounded (runNoise (*stage, 20000, 9), 8.0f);
        }
    }
}

// Non-finite and huge samples never leave the stage, the outputs stay within -8..8, and the stage
// recovers once the input is sane again.
TEST (CharacterStage, FlushesAndClampsBadInput)
{
    for (bool linear : { false, true })
    {
        for (const auto& c : stagetest::badSamplePairs)
        {
            SCOPED_TRACE (c.name);
            CharacterStage stage;
            stage.setLinearBlend (linear);
            stage.setBlend (0.6f);
            stage.setFeedback (0.9f);
            stage.setDrive (1.0f);
            stage.setDetune (1.0f);
            stage.prepare (testRate);
            runNoise (stage, 500, 1);
            for (int i = 0; i < 300; ++i)
            {
                float l = 0.0f, r = 0.0f;
                stage.processSample (c.left, c.right, l, r);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
                ASSERT_LE (std::abs (l), 8.0f);
                ASSERT_LE (std::abs (r), 8.0f);
            }
            stagetest::expectLiveAndBounded (runNoise (stage, 20000, 2), 8.0f);
        }
    }
}

TEST (CharacterStage, IgnoresNonFiniteSettings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CharacterStage stage;
    stage.prepare (testRate);
    for (float bad : { nan, inf, -inf })
    {
        stage.setRateHz (bad);
        stage.setDepth (bad);
        stage.setBlend (bad);
        stage.setWidth (bad);
        stage.setTone (bad);
        stage.setDelayMs (bad);
        stage.setFeedback (bad);
        stage.setDetune (bad);
        stage.setWetLevel (bad);
        stage.setDryLevel (bad);
        stage.setDrive (bad);
        stage.setSpread (bad);
        stage.setDepthScale (bad);
    }
    stage.setBlend (1.0f);
    stagetest::expectLiveAndBounded (runNoise (stage, 20000, 4), 8.0f);
    EXPECT_EQ (CharacterStageProbe::voice (stage, 0).voiceFeedback, 0.25f);
}

TEST (CharacterStage, ResetClearsTheEcho)
{
    CharacterStage stage;
    stage.setBlend (1.0f);
    stage.setFeedback (0.9f);
    stage.prepare (testRate);
    runNoise (stage, 5000, 8);
    stage.reset();
    for (int i = 0; i < 10000; ++i)
    {
        float l = 1.0f, r = 1.0f;
        stage.processSample (0.0f, 0.0f, l, r);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}

TEST (CharacterStage, BlockMatchesSamples)
{
    CharacterStage perSample, perBlock;
    for (auto* stage : { &perSample, &perBlock })
    {
        stage->setBlend (0.7f);
        stage->setDrive (0.5f);
        stage->setRateHz (2.0f);
        stage->setDetune (0.5f);
        stage->prepare (testRate);
    }
    const auto left = noise (3000, 21), right = noise (3000, 22);
    std::vector<float> outL (left.size()), outR (left.size());
    perBlock.processBlock (left.data(), right.data(), outL.data(), outR.data(), static_cast<int> (left.size()));
    for (size_t i = 0; i < left.size(); ++i)
    {
        float l = 0.0f, r = 0.0f;
        perSample.processSample (left[i], right[i], l, r);
        ASSERT_EQ (l, outL[i]) << i;
        ASSERT_EQ (r, outR[i]) << i;
    }
}

// processBlock runs settled stretches in passes over the samples (phases, sines, delays, then the
// line reads ahead of the pushes), in eight lanes where the processor has AVX2 and in four
// otherwise; processSample computes one sample at a time. All must give the bits of the plain
// reference, whatever the block sizes, rate, settings, their ramps, resets and bad input.
TEST (CharacterStage, EveryFormMatchesThePlainReferenceBitForBit)
{
    struct Settings
    {
        float rateHz, depth, blend, width, tone, delayMs, feedback, detune, drive;
    };
    struct Case
    {
        const char* name;
        double rate;
        bool linearBlend;
        int voicing;
        Settings first, second; // the second arrives part-way through
        bool monoInput;
        bool badInput;
    };
    const Settings chorus{ 0.275f, 0.16f, 0.4f, 0.75f, 0.55f, 25.9f, 0.25f, 0.0f, 0.0f };
    const Settings detuned{ 1.3f, 0.6f, 0.8f, 1.0f, 0.3f, 14.0f, -0.6f, 0.7f, 0.0f };
    const Settings still{ 0.5f, 0.0f, 1.0f, 0.5f, 0.9f, 40.0f, 0.9f, 0.0f, 0.0f };
    const Settings driven{ 4.0f, 1.0f, 0.6f, 0.0f, 0.1f, 1.0f, 0.95f, 0.3f, 0.8f };
    const Settings overDetuned{ 0.3f, 1.0f, 1.0f, 1.0f, 0.55f, 99.0f, 0.5f, 3.0f, 0.0f }; // the line's longest delay
    const Settings vibrato{ 2.0f, 0.9f, 1.0f, 0.75f, 0.5f, 8.0f, 0.02f, 0.5f, 0.0f };
    // Part of its ramp moves the right voice's depth off 0 and leaves the left one's at 0.
    const Settings oneSwept{ 0.4f, 0.00035f, 0.7f, 1.0f, 0.55f, 20.0f, 0.3f, 0.0f, 0.0f };
    const Case cases[] = {
        { "chorus at 48 kHz", 48000.0, false, 1, chorus, detuned, false, false },
        { "detune to still at 22.05 kHz", 22050.0, false, 2, detuned, still, false, false },
        { "vibrato at 192 kHz", 192000.0, true, 1, vibrato, chorus, false, false },
        { "shortest delay, drive, width 0 at 22.05 kHz", 22050.0, false, 0, driven, vibrato, false, false },
        { "shortest delay at 48 kHz", 48000.0, true, 3, driven, still, false, false },
        { "delays shorter than a run at 1 kHz", 1000.0, false, 1, still, chorus, false, false },
        { "delays at the line's end at 22.05 kHz", 22050.0, false, 1, overDetuned, overDetuned, false, false },
        { "mono input folds", 48000.0, false, 1, chorus, vibrato, true, false },
        { "NaN, infinite and huge input", 44100.0, false, 1, detuned, chorus, false, true },
        { "one voice swept at 44.1 kHz", 44100.0, false, 1, still, oneSwept, false, false },
    };
    const int blockSizes[] = { 1, 3, 16, 64, 512, 7, 15, 2, 33, 1, 1, 100 };

    const auto apply = [] (auto& stage, const Settings& s)
    {
        stage.setRateHz (s.rateHz);
        stage.setDepth (s.depth);
        stage.setBlend (s.blend);
        stage.setWidth (s.width);
        stage.setTone (s.tone);
        stage.setDelayMs (s.delayMs);
        stage.setFeedback (s.feedback);
        stage.setDetune (s.detune);
        stage.setDrive (s.drive);
    };

    constexpr int length = 24000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto left = noise (length, 31), right = noise (length, 32);
        if (c.monoInput)
            right = left;
        if (c.badInput)
            for (int i = 0; i < length; i += 997)
            {
                const auto& bad =
                    stagetest::badSamplePairs[static_cast<size_t> (i / 997) % std::size (stagetest::badSamplePairs)];
                left[static_cast<size_t> (i)] = bad.left;
                right[static_cast<size_t> (i)] = bad.right;
            }

        FormsAndReference forms;
        forms.change (
            [&] (auto& stage)
            {
                stage.setLinearBlend (c.linearBlend);
                stage.setVoicing (c.voicing);
                stage.setSpread (0.5f);
                stage.setDepthScale (1.0f);
                stage.setWetLevel (0.9f);
                stage.setDryLevel (0.7f);
                apply (stage, c.first);
            });
        forms.prepare (c.rate);

        int start = 0;
        for (int b = 0; start < length; ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % std::size (blockSizes)], length - start);
            // New settings mid-ramp of nothing and mid-ramp of themselves, then a reset.
            if (start >= 6000 && start - n < 6000)
                forms.change ([&] (auto& stage) { apply (stage, c.second); });
            if (start >= 6300 && start - n < 6300)
                forms.change ([&] (auto& stage) { apply (stage, c.first); });
            // Settings that reach the voices at the next control step, without a ramp.
            if (start >= 12000 && start - n < 12000)
                forms.change (
                    [&] (auto& stage)
                    {
                        stage.setSpread (0.9f);
                        stage.setDepthScale (0.3f);
                        stage.setVoicing ((c.voicing + 1) % 4);
                    });
            if (start >= 18000 && start - n < 18000)
                forms.change ([] (auto& stage) { stage.reset(); });
            ASSERT_TRUE (forms.process (left.data(), right.data(), start, n));
            start += n;
        }
    }
}

// The settled runs keep the voices' target constants between calls and write whole groups straight
// to the outputs; every change that reaches the voices or the rate must reach those constants at
// once. Settings arrive between blocks of many sizes at odd positions, the stage is reset and
// prepared again at another rate, and bad samples pass through; the eight-lane form in place and
// into its own outputs, the four-lane form and processSample must give the plain reference's bits
// throughout.
TEST (CharacterStage, SettledRunsFollowEveryChangeBitForBit)
{
    struct Event
    {
        int at;
        const char* what;
        void (*apply) (FormsAndReference&);
    };
    const Event events[] = {
        { 1001, "voicing", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setVoicing (3); }); } },
        { 2503, "spread", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setSpread (0.0f); }); } },
        { 3307, "depth scale", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setDepthScale (0.0f); }); } },
        { 4001, "linear blend", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setLinearBlend (true); }); } },
        { 5003, "no depth", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setDepth (0.0f); }); } },
        { 7777, "detune", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setDetune (0.8f); }); } },
        { 9001, "rate", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setRateHz (3.5f); }); } },
        { 11011, "no detune, depth",
          [] (FormsAndReference& f)
          {
              f.change (
                  [] (auto& s)
                  {
                      s.setDetune (0.0f);
                      s.setDepth (0.8f);
                  });
          } },
        { 13003, "reset", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.reset(); }); } },
        { 14001, "drive, non-linear blend",
          [] (FormsAndReference& f)
          {
              f.change (
                  [] (auto& s)
                  {
                      s.setDrive (0.6f);
                      s.setLinearBlend (false);
                  });
          } },
        { 15999, "width 0", [] (FormsAndReference& f) { f.change ([] (auto& s) { s.setWidth (0.0f); }); } },
    };
    const double rates[] = { 22050.0, 48000.0, 192000.0 };
    const int blockSizes[] = { 1, 5, 8, 16, 24, 64, 3, 512, 13, 32, 40 };

    constexpr int length = 20000;
    constexpr int preparedAgainAt = 17005;
    for (std::size_t first = 0; first < std::size (rates); ++first)
    {
        const double rate = rates[first], nextRate = rates[(first + 1) % std::size (rates)];
        SCOPED_TRACE (rate);
        auto left = noise (length, 41), right = noise (length, 42);
        for (int i = 1499; i < length; i += 1499)
        {
            const auto& bad =
                stagetest::badSamplePairs[static_cast<size_t> (i / 1499) % std::size (stagetest::badSamplePairs)];
            left[static_cast<size_t> (i)] = bad.left;
            right[static_cast<size_t> (i)] = bad.right;
        }

        FormsAndReference forms;
        forms.change (
            [] (auto& stage)
            {
                stage.setRateHz (0.7f);
                stage.setDepth (0.5f);
                stage.setBlend (0.6f);
                stage.setWidth (0.8f);
                stage.setFeedback (0.4f);
                stage.setSpread (0.5f);
                stage.setDepthScale (1.0f);
            });
        forms.prepare (rate);

        const char* latest = "none";
        int start = 0;
        for (int b = 0; start < length; ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % std::size (blockSizes)], length - start);
            for (const auto& e : events)
                if (e.at >= start && e.at < start + n)
                {
                    latest = e.what;
                    e.apply (forms);
                }
            if (preparedAgainAt >= start && preparedAgainAt < start + n)
            {
                latest = "prepared at the next rate";
                forms.prepare (nextRate);
            }
            ASSERT_TRUE (forms.process (left.data(), right.data(), start, n)) << "after " << latest;
            start += n;
        }
    }
}

// Settings that change while the stage runs, after its smoothed values have settled (which the
// stage then stops advancing) and again in the middle of a ramp, still ramp in and reach the
// voices, the tone shelf and the offset copy.
TEST (CharacterStage, SettingsChangedWhileRunningReachTheVoices)
{
    CharacterStage stage;
    stage.prepare (testRate);
    const auto input = noise (4800, 5);
    const auto run = [&] (int samples)
    {
        for (int i = 0; i < samples; ++i)
        {
            float l = 0.0f, r = 0.0f;
            const float x = input[static_cast<size_t> (i % static_cast<int> (input.size()))];
            stage.processSample (x, -x, l, r);
        }
    };
    run (4800); // every smoothed value has long settled

    stage.setRateHz (1.0f);
    stage.setDepth (0.5f);
    stage.setFeedback (-0.5f);
    stage.setTone (1.0f);
    run (300); // part of the 20 ms ramps
    stage.setWidth (0.5f);
    run (4800);

    const auto& left = CharacterStageProbe::voice (stage, 0);
    const auto& right = CharacterStageProbe::voice (stage, 1);
    EXPECT_NEAR (left.rate1Hz, 1.1f, 1.0e-5f);
    EXPECT_NEAR (right.rate1Hz, 1.1685f, 1.0e-5f);
    EXPECT_NEAR (left.voiceDepth, 0.675f, 1.0e-5f);
    EXPECT_NEAR (right.voiceDepth, 0.7965f, 1.0e-5f);
    EXPECT_NEAR (left.voiceFeedback, -0.5f, 1.0e-6f);
    EXPECT_NEAR (right.voiceFeedback, -0.6f, 1.0e-6f);
    EXPECT_NEAR (CharacterStageProbe::toneShelfDb (stage), 1.5f, 1.0e-4f);
    EXPECT_NEAR (CharacterStageProbe::haasAmount (stage), 0.1f, 1.0e-6f);
}

// A setting that moves the read point while the stage runs (depth, delay, detune) moves it along a
// line: the read delay of either voice changes no faster than the setting's own 20 ms ramp asks.
// The smoothed settings reach the voices every 32 samples; set at once, each step jumped the read
// point, which the slew limit turned into a burst of read speed at the limit: a tick.
TEST (CharacterStage, SettingsThatMoveTheReadPointGlideWithoutBursts)
{
    struct Case
    {
        const char* name;
        void (*change) (CharacterStage&);
    };
    // Each change asks for well under half the slew limit's speed (0.2 ms per ms).
    const Case cases[] = {
        { "depth 0.2 to 0.05", [] (CharacterStage& s) { s.setDepth (0.05f); } },
        { "delay 25 to 23 ms", [] (CharacterStage& s) { s.setDelayMs (23.0f); } },
        { "detune 0 to 0.6", [] (CharacterStage& s) { s.setDetune (0.6f); } },
    };
    constexpr int kChangeAt = 4800, kLength = 9600;
    for (const auto& c : cases)
    {
        CharacterStage stage;
        stage.setRateHz (0.4f);
        stage.setDepth (0.2f);
        stage.setDelayMs (25.0f);
        stage.setBlend (1.0f);
        stage.prepare (testRate);
        const auto input = noise (kLength, 7);
        float fastestMs[2] = {}, lastMs[2] = {};
        for (int i = 0; i < kLength; ++i)
        {
            if (i == kChangeAt)
                c.change (stage);
            float l = 0.0f, r = 0.0f;
            stage.processBlock (&input[static_cast<size_t> (i)], &input[static_cast<size_t> (i)], &l, &r, 1);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float ms = CharacterStageProbe::voice (stage, ch).smoothedDelayMs;
                if (i >= kChangeAt)
                    fastestMs[ch] = std::max (fastestMs[ch], std::abs (ms - lastMs[ch]));
                lastMs[ch] = ms;
            }
        }
        const float slewLimitMs = CharacterStageProbe::voice (stage, 0).maxStepMs;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT (fastestMs[ch], 0.6f * slewLimitMs) << c.name << ", voice " << ch;
    }
}

// Prepared with the line length fitted to the delay engine's settings, the stage sounds bit for bit
// as with the general length while every setting that moves the read point is at its extreme: the
// engine's longest delay setting, detune 1, full depth and a rate below 1 Hz (where the second sine
// takes its largest share of the detune), with a dip of the delay setting that the smoothing and
// the slew carry back. At the chosen rates the right voice's three sines meet near their peaks
// about 20.4 s in, which takes its read within a few hundredths of a ms of the furthest the fitted
// length allows for.
TEST (CharacterStage, FittedLinesSoundAsTheGeneralOnesAtTheFurthestReads)
{
    struct Case
    {
        bool linearBlend;
        float rateHz;
    };
    const Case cases[] = { { false, 0.791f }, { true, 0.6875f } };
    const float longestDelayMs = DelayEngine::kCharacterDelayMaxMs;
    const double lineSeconds = CharacterStage::fittedVoiceLineSeconds (longestDelayMs);
    constexpr double spareMs = 1.0;
    const int blockSizes[] = { 1, 7, 32, 64, 333 };
    const auto input = noise (44100, 41);
    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (c.linearBlend ? "linear" : "equal power"));
            CharacterStage fitted, general;
            for (auto* stage : { &fitted, &general })
            {
                stage->setMonoFold (false);
                stage->setLinearBlend (c.linearBlend);
                stage->setBlend (1.0f);
                stage->setRateHz (c.rateHz);
                stage->setDepth (1.0f);
                stage->setDelayMs (longestDelayMs);
                stage->setDetune (1.0f);
                stage->setFeedback (0.95f);
            }
            fitted.prepare (rate, lineSeconds);
            general.prepare (rate);
            ASSERT_LT (CharacterStageProbe::voice (fitted, 0).line.getMaximumDelayInSamples(),
                       CharacterStageProbe::voice (general, 0).line.getMaximumDelayInSamples());

            const int length = static_cast<int> (20.6 * rate);
            std::vector<float> outL[2], outR[2];
            for (int s = 0; s < 2; ++s)
            {
                outL[s].resize (static_cast<size_t> (length));
                outR[s].resize (static_cast<size_t> (length));
            }
            float furthestMs = 0.0f;
            for (int start = 0, b = 0; start < length; ++b)
            {
                const int n = std::min (blockSizes[static_cast<size_t> (b) % std::size (blockSizes)], length - start);
                const double t = start / rate;
                for (auto* stage : { &fitted, &general })
                    stage->setDelayMs (t >= 10.0 && t < 10.3 ? 1.0f : longestDelayMs);
                float inL[512], inR[512];
                for (int i = 0; i < n; ++i)
                {
                    inL[i] = input[static_cast<size_t> ((start + i) % static_cast<int> (input.size()))];
                    inR[i] = input[static_cast<size_t> ((start + i + 7919) % static_cast<int> (input.size()))];
                }
                fitted.processBlock (inL, inR, outL[0].data() + start, outR[0].data() + start, n);
                general.processBlock (inL, inR, outL[1].data() + start, outR[1].data() + start, n);
                furthestMs = std::max ({ furthestMs, CharacterStageProbe::voice (fitted, 0).smoothedDelayMs,
                                         CharacterStageProbe::voice (fitted, 1).smoothedDelayMs });
                start += n;
            }
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (outL[0][static_cast<size_t> (i)], outL[1][static_cast<size_t> (i)]) << "left, sample " << i;
                ASSERT_EQ (outR[0][static_cast<size_t> (i)], outR[1][static_cast<size_t> (i)]) << "right, sample " << i;
            }
            EXPECT_GT (furthestMs, lineSeconds * 1000.0 - spareMs - 0.05) << "the run reaches the far end";
            EXPECT_LE (furthestMs, lineSeconds * 1000.0 - spareMs);
        }
}
