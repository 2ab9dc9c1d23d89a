// Engine preparation, the parameter rule of the fading engine, the reverb-style switch and the
// staged clearing of a released engine.
#include "dsp/engine/DelayTime.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "processor/EngineTestSupport.h"
#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using vyrtest::EngineHarness;

TEST (EnginePair, PreparationDerivesItsCountsFromTheRate)
{
    struct Row
    {
        double rate;
        int block;
        int clearSpan; // 8.5 s and one block of at least 32768 samples
    };
    const Row rows[] = {
        { 44100.0, 512, 32768 + 374850 + 8 },   { 48000.0, 32768, 32768 + 408000 + 8 },
        { 48000.0, 65536, 65536 + 408000 + 8 }, { 22050.0, 64, 32768 + 187425 + 8 },
        { 192000.0, 128, 32768 + 1632000 + 8 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        SCOPED_TRACE (row.block);
        EngineHarness h (row.rate, row.block);
        h.set ({ { parameterId (rawDelaySyncOn), 0.0f }, { parameterId (rawDelayTimeMs), 250.0f } });
        h.processor.prepareToPlay (row.rate, row.block);
        const float fs = static_cast<float> (row.rate);
        for (int index = 0; index < 2; ++index)
        {
            const auto& e = *VYRTestAccess::engine (h.processor, index);
            const auto& memory = DelayEngineProbe::memory (e);
            const auto& reads = DelayEngineProbe::reads (e);
            const int quietLimit = DelayEngineProbe::wetOutput (e).quietLimit;
            const int memoryLength = static_cast<int> (std::ceil (kDelayReadReachSeconds * row.rate)) + 8;
            EXPECT_EQ (memory.length, memoryLength);
            EXPECT_EQ (memory.buffer.getNumSamples(), memoryLength);
            EXPECT_EQ (memory.clearSpan, row.clearSpan);
            EXPECT_EQ (memory.buffer.getNumChannels(), 2);
            EXPECT_EQ (quietLimit, std::max (1, static_cast<int> (std::lround (0.25f * fs))));
            EXPECT_EQ (DelayEngineProbe::reverbSend (e).tailLimit, quietLimit);
            EXPECT_EQ (reads.glideLength, static_cast<int> (std::lround (0.05f * fs)));
            EXPECT_EQ (reads.settleLength, static_cast<int> (std::lround (0.006f * fs)));
            EXPECT_EQ (reads.spreadMs.length, static_cast<int> (std::lround (0.04f * fs)));
            EXPECT_NEAR (reads.delaySamples, 0.25f * fs, 1.0e-3f * fs);
            EXPECT_FLOAT_EQ (DelayEngineProbe::controls (e).onePole800Hz, 1.0f - std::exp (-5026.548f / fs));
            EXPECT_EQ (memory.clearStep, -1);
            EXPECT_TRUE (e.isCleared());
        }
        EXPECT_EQ (VYRTestAccess::activeEngine (h.processor), VYRTestAccess::engine (h.processor, 0));
    }
}

TEST (EnginePair, PreparationAppliesTheParametersWithoutRamps)
{
    EngineHarness h;
    h.set ({ { parameterId (rawBypassOn), 1.0f },
             { parameterId (rawDelayWetHpf), 0.0f },
             { parameterId (rawDelayWetLpf), 20001.0f },
             { parameterId (rawDelayFeedback), 100.0f },
             { parameterId (rawDelayType), 9.0f },
             { parameterId (rawDelaySpreadMs), -20.0f } });
    h.processor.prepareToPlay (48000.0, 512);
    const auto& e = h.active();
    const auto& controls = DelayEngineProbe::controls (e);
    const auto& reverb = DelayEngineProbe::reverbSend (e);
    EXPECT_EQ (controls.engineGain.getCurrentValue(), 0.0f) << "bypass: silent at once";
    EXPECT_FALSE (controls.engineGain.isSmoothing());
    EXPECT_EQ (controls.wetHighPassHz.getCurrentValue(), 10.0f);
    EXPECT_EQ (controls.wetHighPassOn.getCurrentValue(), 0.0f);
    EXPECT_EQ (controls.wetLowPassOn.getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (controls.feedbackGain.getCurrentValue(), 1.0f);
    EXPECT_EQ (DelayEngineProbe::typeSwitch (e).delayType, 9);
    EXPECT_EQ (DelayEngineProbe::typeSwitch (e).targetDelayType, 9);
    EXPECT_EQ (DelayEngineProbe::reads (e).spreadMs.value, -20.0f);
    EXPECT_EQ (controls.typeSwitchGain.getCurrentValue(), 1.0f);
    // Every setter cache starts unset, the six of the "VYR" reverb among them.
    const auto& fdn = reverb.fdnReverb;
    const auto& wet = DelayEngineProbe::wetOutput (e);
    EXPECT_EQ (fdn.fdnModeCache, -1);
    for (float cache : { fdn.fdnDecayCache, fdn.fdnDampingCache, fdn.fdnSizeCache, fdn.fdnPredelayCache,
                         fdn.fdnInputGainCache, reverb.modelDecayCache, wet.highPassCacheHz, wet.lowPassCacheHz })
        EXPECT_EQ (cache, -1.0f);
    EXPECT_EQ (reverb.modelStyleCache, -1);
    EXPECT_FALSE (DelayEngineProbe::wetStages (e).stageSetupCacheValid);
    // The model voice may only play the families of the four style models.
    EXPECT_EQ (reverb.reverbModel.modelVoice.allowedFamilyMask, 0b111);
    EXPECT_FALSE (reverb.reverbModel.directVoiceEnabled);
    EXPECT_FALSE (reverb.reverbModel.modelVoice.characterEnabled);
}

TEST (EnginePair, SmoothedControlsRampOverFloorOfTheirTimeInSamples)
{
    struct Row
    {
        const char* name;
        DelayEngine::Smoothed DelayEngine::Controls::*control;
        double seconds;
    };
    const Row rows[] = {
        { "delayTimeSmoothed", &DelayEngine::Controls::delayTimeSmoothed, 0.05 },
        { "feedbackGain", &DelayEngine::Controls::feedbackGain, 0.03 },
        { "mixAmount", &DelayEngine::Controls::mixAmount, 0.02 },
        { "toneAmount", &DelayEngine::Controls::toneAmount, 0.04 },
        { "widthAmount", &DelayEngine::Controls::widthAmount, 0.02 },
        { "driveAmount", &DelayEngine::Controls::driveAmount, 0.02 },
        { "modDepth", &DelayEngine::Controls::modDepth, 0.05 },
        { "modModeAmount", &DelayEngine::Controls::modModeAmount, 0.025 },
        { "modRateHz", &DelayEngine::Controls::modRateHz, 0.03 },
        { "reverbSendAmount", &DelayEngine::Controls::reverbSendAmount, 0.05 },
        { "reverbDecaySeconds", &DelayEngine::Controls::reverbDecaySeconds, 0.08 },
        { "reverbDampAmount", &DelayEngine::Controls::reverbDampAmount, 0.08 },
        { "wetHighPassHz", &DelayEngine::Controls::wetHighPassHz, 0.04 },
        { "wetLowPassHz", &DelayEngine::Controls::wetLowPassHz, 0.03 },
        { "wetHighPassOn", &DelayEngine::Controls::wetHighPassOn, 0.04 },
        { "wetLowPassOn", &DelayEngine::Controls::wetLowPassOn, 0.03 },
        { "engineGain", &DelayEngine::Controls::engineGain, 0.025 },
        { "typeSwitchGain", &DelayEngine::Controls::typeSwitchGain, 0.03 },
        { "timeChangeDuck", &DelayEngine::Controls::timeChangeDuck, 0.08 },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        EngineHarness h (rate, 512);
        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.name);
            SCOPED_TRACE (rate);
            auto& control = DelayEngineProbe::controls (h.active()).*row.control;
            control.setTargetValue (control.getCurrentValue() + 1.0f);
            int steps = 0;
            while (control.isSmoothing() && steps < 1000000)
            {
                control.getNextValue();
                ++steps;
            }
            // 30 ms at 48 kHz is 1440 samples, not the 1439 that the float 0.03 would give.
            EXPECT_EQ (steps, static_cast<int> (std::floor (row.seconds * rate)));
        }
    }
}

TEST (EnginePair, RepeatedPreparationKeepsTheDelayMemoryAndZeroesIt)
{
    EngineHarness h;
    h.set ({ { parameterId (rawDelayMix), 100.0f }, { parameterId (rawDelayFeedback), 90.0f } });
    h.render (h.impulse (0.5));
    const float* before = DelayEngineProbe::memory (h.active()).buffer.getReadPointer (0);
    h.processor.prepareToPlay (48000.0, 512);
    const auto& memory = DelayEngineProbe::memory (h.active());
    EXPECT_EQ (memory.buffer.getReadPointer (0), before) << "no new allocation at an unchanged rate";
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (memory.buffer.findMinMax (ch, 0, memory.length), juce::Range<float> (0.0f, 0.0f));
}

TEST (EnginePair, FadingEngineKeepsItsSettingsExceptFeedbackMixAndStyle)
{
    EngineHarness h;
    auto& p = h.processor;
    auto& e = h.active();
    DelayEngineProbe::controls (e).parameters.fill (-7.0f);
    VYRTestAccess::parameterSnapshot (p).fill (3.0f);
    const auto fading = VYRTestAccess::engineSettings (p, e, true);
    for (int i = 0; i < kNumEngineParams; ++i)
    {
        SCOPED_TRACE (i);
        const bool shared = i == kFeedback || i == kMix || i == kStyle;
        EXPECT_EQ (fading.values[static_cast<size_t> (i)], shared ? 3.0f : -7.0f);
    }
    const auto active = VYRTestAccess::engineSettings (p, e, false);
    for (int i = 0; i < kNumEngineParams; ++i)
        EXPECT_EQ (active.values[static_cast<size_t> (i)], i == kReverbMode ? -7.0f : 3.0f) << i;
}

TEST (EnginePair, NonFiniteHostValuesReadAsDefaults)
{
    EngineHarness h;
    auto& p = h.processor;
    VYRTestAccess::rawValue (p, rawDelayTimeMs)->store (std::numeric_limits<float>::quiet_NaN());
    VYRTestAccess::rawValue (p, rawDelayFeedback)->store (std::numeric_limits<float>::infinity());
    const auto out = h.render (h.impulse (0.5));
    for (const auto& ch : out)
        for (float v : ch)
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (VYRTestAccess::parameterSnapshot (p)[kTimeMs], kEngineParameterDefaults[kTimeMs]);
    EXPECT_EQ (VYRTestAccess::parameterSnapshot (p)[kFeedback], kEngineParameterDefaults[kFeedback]);
}

TEST (EnginePair, StyleChangeSwitchesEnginesAndClearsTheOldOneInStages)
{
    EngineHarness h (48000.0, 64);
    auto& p = h.processor;
    h.set ({ { parameterId (rawDelayReverbMode), 0.0f },
             { parameterId (rawDelayMix), 100.0f },
             { parameterId (rawDelayFeedback), 30.0f },
             { parameterId (rawDelaySyncOn), 0.0f },
             { parameterId (rawDelayTimeMs), 100.0f },
             { parameterId (rawDelayTone), 30.0f } });
    h.render (h.impulse (0.2));
    auto* first = VYRTestAccess::activeEngine (p);

    h.set (parameterId (rawDelayReverbMode), 4.0f);
    h.set (parameterId (rawDelayTone), 80.0f);
    h.render (h.silence (64.0 / 48000.0));
    ASSERT_NE (VYRTestAccess::activeEngine (p), first);
    EXPECT_EQ (VYRTestAccess::fadingEngine (p), first);
    EXPECT_EQ (VYRTestAccess::activeEngine (p)->getParameters()[kReverbMode], 4.0f);
    EXPECT_EQ (first->getParameters()[kReverbMode], 0.0f) << "an engine keeps the style it was configured for";
    EXPECT_EQ (first->getParameters()[kTone], 30.0f) << "frozen while it fades";
    EXPECT_GE (DelayEngineProbe::wetOutput (*first).quietLimit, static_cast<int> (std::ceil (4.0 * 48000.0)))
        << "at least 4 s of tail";

    // Feedback reaches both engines; tone only the new one.
    h.set (parameterId (rawDelayFeedback), 70.0f);
    h.render (h.silence (0.05));
    EXPECT_EQ (first->getParameters()[kFeedback], 30.0f);
    EXPECT_FLOAT_EQ (DelayEngineProbe::controls (*first).feedbackGain.getTargetValue(), feedbackPercentToGain (70.0f));
    EXPECT_EQ (DelayEngineProbe::controls (*first).toneAmount.getTargetValue(), 30.0f);
    EXPECT_EQ (DelayEngineProbe::controls (*VYRTestAccess::activeEngine (p)).toneAmount.getTargetValue(), 80.0f);

    // The old echoes die away; then the engine is released and cleared one step per block.
    h.set (parameterId (rawDelayFeedback), 0.0f);
    int blocks = 0;
    while (VYRTestAccess::fadingEngine (p) != nullptr && blocks < 48000 * 10 / 64)
    {
        h.render (h.silence (64.0 / 48000.0));
        ++blocks;
    }
    ASSERT_EQ (VYRTestAccess::fadingEngine (p), nullptr);
    const auto& firstMemory = DelayEngineProbe::memory (*first);
    EXPECT_EQ (firstMemory.clearStep, 0);

    // 64-sample blocks walk 4096 samples of the clearing span each; nine more blocks finish the
    // other stages.
    const int zeroingBlocks = (firstMemory.clearSpan + 4095) / 4096;
    int steps = 0;
    while (firstMemory.clearStep != -1 && steps < 1000)
    {
        h.render (h.silence (64.0 / 48000.0));
        ++steps;
    }
    EXPECT_EQ (steps, zeroingBlocks + 9);
    EXPECT_TRUE (first->isCleared());
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstMemory.buffer.findMinMax (ch, 0, firstMemory.length), juce::Range<float> (0.0f, 0.0f));
}

TEST (EnginePair, SecondStyleChangeWaitsForTheFirstTailToFadeAndClear)
{
    EngineHarness h (48000.0, 512);
    auto& p = h.processor;
    h.set ({ { parameterId (rawDelayReverbMode), 0.0f },
             { parameterId (rawDelayMix), 100.0f },
             { parameterId (rawDelayFeedback), 95.0f } });
    h.render (h.impulse (0.2));
    auto* first = VYRTestAccess::activeEngine (p);
    h.set (parameterId (rawDelayReverbMode), 1.0f);
    h.render (h.silence (0.2));
    auto* second = VYRTestAccess::activeEngine (p);
    ASSERT_NE (second, first);

    h.set (parameterId (rawDelayReverbMode), 2.0f);
    h.render (h.silence (0.05));
    EXPECT_EQ (VYRTestAccess::activeEngine (p), second) << "waits while the old tail still rings";
    EXPECT_FLOAT_EQ (VYRTestAccess::fadingEngineGain (p).getTargetValue(), 0.0f) << "the old tail fades out";
    h.render (h.silence (1.0));
    EXPECT_EQ (VYRTestAccess::activeEngine (p), first) << "switched once the old engine was cleared";
    EXPECT_EQ (VYRTestAccess::activeEngine (p)->getParameters()[kReverbMode], 2.0f);
}

TEST (EnginePair, BypassResetLeavesEnginesSilentWithoutClearingInOneBlock)
{
    EngineHarness h (48000.0, 256);
    auto& p = h.processor;
    h.set ({ { parameterId (rawDelayMix), 100.0f },
             { parameterId (rawDelayFeedback), 90.0f },
             { parameterId (rawDelayReverbSend), 60.0f },
             { parameterId (rawDelayReverbMode), 4.0f },
             { parameterId (rawDelaySyncOn), 0.0f },
             { parameterId (rawDelayTimeMs), 200.0f } });
    h.render (h.impulse (1.0));
    h.set (parameterId (rawBypassOn), 1.0f);
    int blocks = 0;
    while (!h.active().isCleared() && blocks++ < 100)
        h.render (h.silence (256.0 / 48000.0));
    ASSERT_TRUE (h.active().isCleared());
    EXPECT_EQ (DelayEngineProbe::memory (h.active()).writtenSamples, 0) << "the delay memory reads as silent";
    // The heavy members are reset over the following blocks, not in the block of the reset.
    const auto pendingResets = [&p]
    {
        return DelayEngineProbe::memory (*VYRTestAccess::engine (p, 0)).pendingResets |
               DelayEngineProbe::memory (*VYRTestAccess::engine (p, 1)).pendingResets;
    };
    EXPECT_NE (pendingResets(), 0u);
    h.render (h.silence (0.1));
    EXPECT_EQ (pendingResets(), 0u);

    h.set (parameterId (rawBypassOn), 0.0f);
    const auto out = h.render (h.silence (1.0));
    float peak = 0.0f;
    for (const auto& ch : out)
        for (float v : ch)
            peak = std::max (peak, std::abs (v));
    // The engine's wet output stays exactly silent; the output filters of the road may still
    // ring out far below hearing.
    EXPECT_EQ (DelayEngineProbe::wetOutput (h.active()).peak, 0.0f) << "no old echo returns after the bypass";
    EXPECT_LT (peak, 1.0e-4f);
}

// The engines take turns with one FDN reverb memory, and each borrows what rings it can from its
// own model voice while it plays the FDN style: a road doing so against one whose engines keep
// their own, the same input and parameter moves, bit for bit on every sample. The scenes move the
// memory between the engines at style switches while the old tails ring, at a reset after a bypass
// that leaves the FDN style on the other engine, with the send off and on, with the "Diffused"
// voicing, and across a second preparation.
TEST (EnginePair, EnginesTakingTurnsWithOneFdnMemorySoundAsWithTheirOwn)
{
    constexpr int kPrepareAgain = -1; // a change that prepares both roads again
    struct Change
    {
        double atSeconds;
        int parameter; // a RawParam, or kPrepareAgain
        float value;
    };
    struct Scene
    {
        const char* name;
        std::vector<Change> changes;
    };
    constexpr float smooth = 0.0f, large = 2.0f, studio = 3.0f, vyr = 4.0f;
    const Scene scenes[] = {
        { "FDN to a model style and back while the tails ring",
          { { 0.0, rawDelayReverbMode, vyr },
            { 0.15, rawDelayReverbMode, smooth },
            { 0.3, rawDelayReverbMode, vyr },
            { 0.95, rawDelayReverbMode, large },
            { 1.1, rawDelayReverbMode, vyr } } },
        { "a model style first, the FDN style on the second engine, then prepared again",
          { { 0.0, rawDelayReverbMode, studio },
            { 0.1, rawDelayReverbMode, vyr },
            { 0.25, rawDelayReverbMode, smooth },
            { 0.8, kPrepareAgain, 0.0f },
            { 0.85, rawDelayReverbMode, vyr },
            { 1.0, rawDelayReverbMode, large } } },
        { "reset after a bypass hands the FDN style to the engine that was playing a model",
          { { 0.0, rawDelayReverbMode, vyr },
            { 0.15, rawDelayReverbMode, smooth },
            { 0.2, rawDelayReverbMode, vyr },
            { 0.2, rawBypassOn, 1.0f },
            { 0.35, rawBypassOn, 0.0f },
            { 0.6, rawDelayReverbMode, large },
            { 0.7, rawBypassOn, 1.0f },
            { 0.8, rawDelayReverbMode, vyr },
            { 0.9, rawBypassOn, 0.0f } } },
        { "send off and on, the Diffused voicing",
          { { 0.0, rawDelayReverbSend, 0.0f },
            { 0.0, rawDelayReverbMode, smooth },
            { 0.05, rawDelayType, static_cast<float> (kDelayTypeDiffused) },
            { 0.1, rawDelayReverbMode, vyr },
            { 0.2, rawDelayReverbSend, 90.0f },
            { 0.35, rawDelayReverbMode, studio },
            { 0.4, rawDelayReverbSend, 0.0f },
            { 0.9, rawDelayReverbSend, 70.0f },
            { 0.9, rawDelayReverbMode, vyr },
            { 1.05, rawDelayType, static_cast<float> (kDelayTypeTape) } } },
    };

    constexpr double seconds = 1.3;
    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 13, 64, 512 })
            for (const auto& scene : scenes)
            {
                if (blockSize == 1 && rate > 30000.0)
                    continue; // the 1-sample blocks at 22.05 kHz cover the same paths
                VYRAudioProcessor shared, own;
                const auto prepare = [&] (int block)
                {
                    for (auto* p : { &shared, &own })
                        p->prepareToPlay (rate, block);
                    VYRTestAccess::useEnginesWithTheirOwnFdnMemory (own);
                    // Idle, the shared road's FDN reverbs hold only the one set of rings that no
                    // model voice buffer covers; the rest they borrow while they play.
                    ASSERT_EQ (DelayEngineProbe::fdnMemoryBytes (*VYRTestAccess::engine (shared, 1)), 0u);
                    ASSERT_LT (DelayEngineProbe::fdnMemoryBytes (*VYRTestAccess::engine (shared, 0)),
                               DelayEngineProbe::fdnMemoryBytes (*VYRTestAccess::engine (own, 1)));
                };
                prepare (blockSize);
                for (auto* p : { &shared, &own })
                    for (const auto& [parameter, value] :
                         { std::pair{ rawDelayMix, 100.0f }, std::pair{ rawDelayFeedback, 60.0f },
                           std::pair{ rawDelayReverbSend, 80.0f }, std::pair{ rawDelaySyncOn, 0.0f },
                           std::pair{ rawDelayTimeMs, 90.0f } })
                        p->setParameterWithGesture (parameterId (parameter), value);

                const int total = static_cast<int> (seconds * rate);
                std::mt19937 random (23);
                std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
                juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
                juce::MidiBuffer midi;
                size_t nextChange = 0;
                int handOvers = 0;
                auto* holder = VYRTestAccess::fdnMemoryHolder (shared);
                for (int start = 0; start < total; start += blockSize)
                {
                    while (nextChange < scene.changes.size() && scene.changes[nextChange].atSeconds * rate <= start)
                    {
                        const auto& change = scene.changes[nextChange++];
                        if (change.parameter == kPrepareAgain)
                            prepare (2 * blockSize + 3);
                        else
                            for (auto* p : { &shared, &own })
                                p->setParameterWithGesture (parameterId ((RawParam)change.parameter), change.value);
                    }
                    // Bursts of noise with a non-finite or huge sample now and then, and silence
                    // between, so that tails ring out and die.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const int k = start + i;
                            const bool burst = (k / static_cast<int> (0.12 * rate)) % 3 == 0;
                            const float x = !burst          ? 0.0f
                                            : k % 4001 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                            : k % 3001 == 0 ? std::numeric_limits<float>::infinity()
                                            : k % 2003 == 0 ? 3.0e38f
                                                            : noise (random);
                            a.setSample (c, i, x);
                            b.setSample (c, i, x);
                        }
                    shared.processBlock (a, midi);
                    own.processBlock (b, midi);
                    bool same = true;
                    for (int c = 0; c < 2; ++c)
                        same = same && std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                                                    sizeof (float) * static_cast<size_t> (blockSize)) == 0;
                    ASSERT_TRUE (same) << scene.name << ", " << rate << " Hz, blocks of " << blockSize
                                       << ", block at sample " << start;
                    if (VYRTestAccess::fdnMemoryHolder (shared) != holder)
                    {
                        holder = VYRTestAccess::fdnMemoryHolder (shared);
                        ++handOvers;
                    }
                }
                EXPECT_GT (handOvers, 0) << scene.name << ", " << rate << " Hz, blocks of " << blockSize;
            }
}
