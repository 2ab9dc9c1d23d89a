/*
 * Tests for VYRAudioProcessor::processBlock covering metering, the splitting of long host blocks,
 * the containment of non-finite input, limiter release glides, settled bypass, first-block gain
 * ramps and bit-exact agreement between the vectorised and plain stage forms. Each test builds its
 * own processor, prepares it, sets parameters with setParameterWithGesture and processes stereo
 * buffers in place through the process helper. Results are read back from the buffer, from the
 * public meters, or from internal state that VYRTestAccess exposes (ramps, the active engine, the
 * block limit and the limiter coefficients). Parameters set before prepareToPlay act as the
 * starting values, and parameters set afterwards take effect in the next processed block.
 */
#include "dsp/primitives/DelayTypeShaping.h"
#include "processor/VYRAudioProcessor.h"
#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

// Writes the same sine shape to every channel, advancing 0.13 rad per sample with a 0.4 rad phase
// offset per channel; startSample continues the phase so consecutive blocks join without a jump.
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int startSample = 0)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                c, i,
                amplitude * std::sin (0.13f * static_cast<float> (startSample + i) + 0.4f * static_cast<float> (c)));
}

// Processes one block in place with an empty MIDI buffer, so only the audio path is exercised.
void process (VYRAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (BlockRoad, MetersReadMinus100OnSilenceAndThePeakOtherwise)
{
    VYRAudioProcessor p;
    p.prepareToPlay (kRate, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    buffer.clear();
    // The meter counter is read before processing, so the test checks how much it grows rather
    // than its absolute value.
    const int count = p.getMeterUpdateCount();
    process (p, buffer);
    // Exact comparison: pure silence must report the -100 dB floor itself, not a very small finite
    // value.
    EXPECT_EQ (p.getOutputLevelDb (0), -100.0f);
    EXPECT_EQ (p.getOutputLevelDb (1), -100.0f);
    EXPECT_EQ (p.getMeterUpdateCount(), count + 1);

    fillSine (buffer, 0.5f);
    process (p, buffer);
    for (int c = 0; c < 2; ++c)
    {
        // The peak is measured on the processed buffer, so the meter is expected to report the
        // processed output's peak in dB, for example 0.5 giving about -6.02 dB.
        const float peak = buffer.getMagnitude (c, 0, 512);
        EXPECT_GT (peak, 0.1f);
        EXPECT_NEAR (p.getOutputLevelDb (c), 20.0f * std::log10 (peak), 1.0e-4f) << "channel " << c;
    }
    EXPECT_EQ (p.getMeterUpdateCount(), count + 2);
}

TEST (BlockRoad, LongHostBlocksRunAsPartsOfThePreparedSize)
{
    constexpr int length = 70000;
    juce::AudioBuffer<float> whole (2, length);
    fillSine (whole, 0.7f);
    // A copy of the same input, used for the run that feeds the processor in slices.
    juce::AudioBuffer<float> parts (whole);

    VYRAudioProcessor a, b;
    for (auto* p : { &a, &b })
    {
        p->prepareToPlay (kRate, 512);
        // Even though the processor is prepared for 512 samples, it reports 32768 as its internal
        // block limit, and longer host blocks are split into chunks of that size.
        ASSERT_EQ (VYRTestAccess::maxBlockSize (*p), 32768);
        p->setParameterWithGesture (parameterId (rawTubeMix), 60.0f);
        p->setParameterWithGesture (parameterId (rawInputGain), 6.0f);
    }

    const int count = a.getMeterUpdateCount();
    process (a, whole);
    // 70000 samples make two full 32768-sample chunks plus 4464, so the meters update three times.
    EXPECT_EQ (a.getMeterUpdateCount(), count + 3); // 32768 + 32768 + 4464

    for (int start = 0; start < length; start += 32768)
    {
        const int n = std::min (32768, length - start);
        // This buffer refers to parts' memory at offset start, so processing it writes the result
        // straight into parts; the starts are 0, 32768 and 65536, with n equal to 32768, 32768 and
        // 4464.
        juce::AudioBuffer<float> part (parts.getArrayOfWritePointers(), 2, start, n);
        process (b, part);
    }
    // Bit-exact equality proves that the internal split behaves the same as the host delivering
    // the same slices one after another.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (whole.getSample (c, i), parts.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST (BlockRoad, NothingNonFiniteLeavesTheProcessor)
{
    struct Case
    {
        const char* name;
        float amplitude;
        float bound; // largest magnitude expected: the output filters ring after a replaced sample
    };
    // The first bound is 2 × amplitude × 15.85², where 15.85 is 10^(24/20) for each of the two 24
    // dB gains, and the factor 2 covers filter ringing. The second case only has to stay finite,
    // so its bound is the float maximum.
    const Case cases[] = {
        { "NaN and infinities in a normal signal", 0.5f, 2.0f * 0.5f * 15.85f * 15.85f },
        { "amplitudes near the float limit", 3.0e38f, std::numeric_limits<float>::max() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        p.prepareToPlay (kRate, 256);
        p.setParameterWithGesture (parameterId (rawInputGain), 24.0f);
        p.setParameterWithGesture (parameterId (rawOutputGain), 24.0f);
        p.setParameterWithGesture (parameterId (rawClipMode), 0.0f);
        p.setAnalogStage ({ true, 5.0f, true });

        juce::AudioBuffer<float> buffer (2, 256);
        for (int block = 0; block < 8; ++block)
        {
            // fillSine overwrites the whole block, so the three non-finite samples are injected
            // again at the same positions in every block.
            fillSine (buffer, c.amplitude, block * 256);
            buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 7, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 100, -std::numeric_limits<float>::infinity());
            process (p, buffer);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const float x = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (x)) << "block " << block << " sample " << i;
                    ASSERT_LE (std::abs (x), c.bound) << "block " << block << " sample " << i;
                }
        }
    }
}

TEST (BlockRoad, LimiterModeChangeGlidesTheRelease)
{
    VYRAudioProcessor p;
    p.prepareToPlay (kRate, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    process (p, buffer);
    EXPECT_EQ (VYRTestAccess::lastClipMode (p), 1);
    // Before any change, the default mode 1 must already use its own release coefficient.
    EXPECT_FLOAT_EQ (VYRTestAccess::limiterRelease (p), limiterReleaseCoefficient (1, static_cast<float> (kRate)));

    p.setParameterWithGesture (parameterId (rawClipMode), 2.0f);
    process (p, buffer);
    EXPECT_EQ (VYRTestAccess::lastClipMode (p), 2);
    EXPECT_FLOAT_EQ (VYRTestAccess::limiterRelease (p), limiterReleaseCoefficient (2, static_cast<float> (kRate)));
    // At 48 kHz the 1104-sample glide is still running after this first 480-sample block.
    EXPECT_TRUE (VYRTestAccess::limiterReleaseRamp (p).isSmoothing()); // 23 ms = 1104 samples
    process (p, buffer);
    EXPECT_TRUE (VYRTestAccess::limiterReleaseRamp (p).isSmoothing());
    // After three blocks, 1440 samples have passed, which is beyond the 1104-sample glide, so the
    // ramp has stopped exactly on the target coefficient.
    process (p, buffer);
    EXPECT_FALSE (VYRTestAccess::limiterReleaseRamp (p).isSmoothing());
    EXPECT_EQ (VYRTestAccess::limiterReleaseRamp (p).getCurrentValue(), VYRTestAccess::limiterRelease (p));

    // "OFF" fades the limiter out over the same time and then skips it.
    p.setParameterWithGesture (parameterId (rawClipMode), 0.0f);
    for (int block = 0; block < 3; ++block)
        process (p, buffer);
    // Three 480-sample blocks (1440 samples) cover the 1104-sample fade, so the limiter mix has
    // reached exactly zero.
    EXPECT_EQ (VYRTestAccess::limiterMixRamp (p).getCurrentValue(), 0.0f);
}

TEST (BlockRoad, SettledBypassResetsTheEnginesOnceAndPassesTheInput)
{
    VYRAudioProcessor p;
    p.prepareToPlay (kRate, 600);
    p.setParameterWithGesture (parameterId (rawInputGain), -12.0f);
    juce::AudioBuffer<float> buffer (2, 600);
    fillSine (buffer, 0.5f);
    process (p, buffer);
    // Running a signal first leaves state in the engine, which gives the later clearing something
    // to prove.
    EXPECT_FALSE (VYRTestAccess::activeEngine (p)->isCleared());

    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    for (int block = 1; block <= 3; ++block) // the 25 ms fade (1200 samples) ends with block 2
    {
        fillSine (buffer, 0.5f, block * 600);
        // The input is copied before processing so the settled-bypass output can be compared with
        // it bit for bit.
        juce::AudioBuffer<float> input (buffer);
        process (p, buffer);
        // With 600-sample blocks the 1200-sample fade ends with block 2, so the engine is cleared
        // from block 2 onwards and stays cleared in block 3.
        EXPECT_EQ (VYRTestAccess::activeEngine (p)->isCleared(), block >= 2) << "block " << block;
        if (block < 3)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 600; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}

TEST (BlockRoad, PreparedGainsNeedNoRampOnTheFirstBlock)
{
    struct Case
    {
        const char* name;
        float inputDb, outputDb;
    };
    const Case cases[] = {
        { "unity", 0.0f, 0.0f },
        { "whole decibels", 6.0f, -12.0f },
        { "fractions that round differently by formula", -23.97f, -23.95f },
        { "more fractions", 17.33f, -0.07f },
        { "extremes", 24.0f, -24.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        // The gains are set before prepareToPlay, so preparation has to start the ramps at these
        // targets. If it recomputed the dB-to-gain factor by a different formula, the fractional
        // cases would differ in the last bit and trigger a ramp.
        p.setParameterWithGesture (parameterId (rawInputGain), c.inputDb);
        p.setParameterWithGesture (parameterId (rawOutputGain), c.outputDb);
        p.prepareToPlay (kRate, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        fillSine (buffer, 0.25f);
        process (p, buffer);
        EXPECT_FALSE (VYRTestAccess::inputGainRamp (p).isSmoothing());
        EXPECT_FALSE (VYRTestAccess::outputGainRamp (p).isSmoothing());
    }
}

// The one-pass forms of the road's stages against the stage-by-stage forms they stand in for: a
// processor handed the scalar vector width (the road's stages one after the other, the engines'
// stages in their narrowest forms) and processors handed the SSE2 and the widest lanes must give
// the same bits on every sample, at every block size and rate, while gains, limiter mode, ducking,
// spread, tube and bypass move, and with non-finite and huge input. The engines' block rendering
// itself is checked against its reference in DelayEngineRenderReferenceTest.
TEST (BlockRoad, OnePassStagesMatchTheStageByStageFormsBitForBit)
{
    struct Change
    {
        double atSeconds;
        RawParam parameter;
        float value;
    };
    struct Scene
    {
        const char* name;
        std::vector<Change> changes;
    };
    // Each scene is a list of parameter changes at given times, applied identically to all three
    // processors.
    const Scene scenes[] = {
        { "factory default", {} },
        { "gains, limiter mode and tube move",
          { { 0.02, rawOutputGain, 12.0f },
            { 0.03, rawInputGain, 9.0f },
            { 0.05, rawClipMode, 2.0f },
            { 0.08, rawTubeMix, 100.0f },
            { 0.1, rawClipMode, 0.0f },
            { 0.13, rawClipMode, 1.0f },
            { 0.14, rawOutputGain, -100.0f },
            { 0.16, rawOutputGain, 0.0f } } },
        { "ducking comes and goes",
          { { 0.01, rawDelayDuck, 80.0f }, { 0.06, rawDelayDuck, 0.0f }, { 0.12, rawDelayDuck, 30.0f } } },
        { "spread and detune move",
          { { 0.01, rawDelayDetune, 60.0f },
            { 0.04, rawDelaySpreadMs, -30.0f },
            { 0.09, rawDelayDetune, 0.0f },
            { 0.12, rawDelaySpreadMs, 4.0f } } },
        { "bypass toggles", { { 0.02, rawBypassOn, 1.0f }, { 0.09, rawBypassOn, 0.0f }, { 0.14, rawBypassOn, 1.0f } } },
        // Resumes after a settled bypass and in the middle of its fade, at a delay the refilling
        // memory reaches within the glide after the resume and with the spread and detune on.
        { "bypass toggles at odd times, short delay",
          { { 0.0, rawDelayTimeMs, 37.3f },
            { 0.0, rawDelaySyncOn, 0.0f },
            { 0.013, rawBypassOn, 1.0f },
            { 0.0717, rawBypassOn, 0.0f },
            { 0.1391, rawBypassOn, 1.0f },
            { 0.1523, rawBypassOn, 0.0f } } },
        { "bypass toggles at odd times, spread and detune",
          { { 0.0, rawDelaySpreadMs, 12.0f },
            { 0.0, rawDelayDetune, 40.0f },
            { 0.011, rawBypassOn, 1.0f },
            { 0.0693, rawBypassOn, 0.0f },
            { 0.1447, rawBypassOn, 1.0f },
            { 0.1581, rawBypassOn, 0.0f } } },
    };

    constexpr double seconds = 0.2;
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
        for (const int blockSize : { 1, 13, 16, 64, 512 })
            for (const auto& scene : scenes)
            {
                // 192 kHz is skipped for 1-sample blocks; only 22.05 and 48 kHz run them.
                if (blockSize == 1 && rate > 50000.0)
                    continue; // the 1-sample blocks at 22.05 and 48 kHz cover the same paths
                // onePass takes the build the processor allows (AVX2 where present), twoOperand the
                // SSE2 build of the same pass.
                VYRAudioProcessor onePass, twoOperand, plain;
                // plain is the reference; onePass keeps whatever width the processor picks and
                // twoOperand is forced to SSE2.
                VYRTestAccess::usePlainStages (plain);
                VYRTestAccess::useVectorWidth (twoOperand, VectorWidth::sse2);
                for (auto* p : { &onePass, &twoOperand, &plain })
                    p->prepareToPlay (rate, blockSize);

                // The number of samples to render: 4410 at 22.05 kHz, 9600 at 48 kHz and 38400 at
                // 192 kHz.
                const int total = static_cast<int> (seconds * rate);
                // A fixed seed makes the noise, and so any failure, repeat exactly from run to
                // run.
                std::mt19937 random (17);
                std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
                juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize), d (2, blockSize);
                size_t nextChange = 0;
                bool same = true;
                // The loop stops at the first block that differs, so the reported block is where
                // the outputs first diverge.
                for (int start = 0; start < total && same; start += blockSize)
                {
                    // A change is applied at the first block whose start is at or after its time.
                    // For example, 0.02 s at 48 kHz is sample 960, which lands on start 1024 with
                    // 512-sample blocks; 0.0 changes apply before the first block.
                    while (nextChange < scene.changes.size() && scene.changes[nextChange].atSeconds * rate <= start)
                    {
                        const auto& change = scene.changes[nextChange++];
                        for (auto* p : { &onePass, &twoOperand, &plain })
                            p->setParameterWithGesture (parameterId (change.parameter), change.value);
                    }
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const int k = start + i;
                            // The NaN test comes first, so sample 0 of every channel is always
                            // NaN; the other multiples place infinities with opposite signs per
                            // channel and near-maximum values. Every other sample is noise, drawn
                            // in the same order for all three buffers.
                            const float x = k % 4001 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                            : k % 3001 == 0
                                                ? (c == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity()
                                            : k % 2003 == 0 ? 3.0e38f
                                                            : noise (random);
                            a.setSample (c, i, x);
                            b.setSample (c, i, x);
                            d.setSample (c, i, x);
                        }
                    process (onePass, a);
                    process (plain, b);
                    process (twoOperand, d);
                    for (int c = 0; c < 2; ++c)
                        for (const auto* fast : { &a, &d })
                            same = same && std::memcmp (fast->getReadPointer (c), b.getReadPointer (c),
                                                        sizeof (float) * static_cast<size_t> (blockSize)) == 0;
                    ASSERT_TRUE (same) << scene.name << ", " << rate << " Hz, blocks of " << blockSize
                                       << ", block at sample " << start;
                }
            }
}
