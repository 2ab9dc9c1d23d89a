#include "processor/VYRAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float realValue (VYRAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

void setLayout (VYRAudioProcessor& p, int ins, int outs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
}
} // namespace

TEST (ProcessorObject, StartsWithDefaultKeysSilentMetersAndStampedState)
{
    VYRAudioProcessor p;
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "Factory/Default");
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "Factory/Default");
    EXPECT_EQ (p.getOutputLevelDb (0), -100.0f);
    EXPECT_EQ (p.getOutputLevelDb (1), -100.0f);
    EXPECT_EQ (static_cast<int> (p.getParameterTree().state.getProperty ("filterOffSentinelsVersion")), 1);
    EXPECT_EQ (static_cast<int> (p.getParameterTree().state.getProperty ("vyrDampDirectionVersion")), 1);
    EXPECT_TRUE (std::isinf (p.getTailLengthSeconds()));
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter (parameterId (rawBypassOn)));
    EXPECT_EQ (p.getName(), "VYR");
    EXPECT_EQ (p.getNumPrograms(), 1);
}

TEST (ProcessorObject, ProcessingBeforePrepareLeavesAudioUnchanged)
{
    VYRAudioProcessor p;
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, 0.01f * static_cast<float> (i));
        buffer.setSample (1, i, -0.02f * static_cast<float> (i));
    }
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (ProcessorObject, PrepareSizesBuffersForAtLeast32768Samples)
{
    VYRAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (VYRTestAccess::maxBlockSize (p), 32768);
    EXPECT_GE (VYRTestAccess::dryBufferSamples (p), 32768);
    EXPECT_GE (VYRTestAccess::mixLaneCount (p), 4);
    p.prepareToPlay (48000.0, 70000);
    EXPECT_EQ (VYRTestAccess::maxBlockSize (p), 70000);
    p.releaseResources();
}

TEST (ProcessorObject, FirstPrepareGivesTheSpreadItsDefaultOnlyWhenNothingWroteIt)
{
    enum class Write
    {
        nothing,
        valueBeforePrepare,
        valueAfterPrepare,
        valueWhileTrackingIsSuppressed,
        presetBeforePrepare,
        presetAfterPrepare,
        slotResetAfterPrepare,
        restoreBeforePrepare
    };
    struct Case
    {
        const char* name;
        int outs;
        Write write;
        float expectedSpread;
    };
    // Mono rows show the default moving away from the 10 ms of "Factory/Default"; a preset or slot
    // load writes the spread even when it leaves the value as it was.
    const Case cases[] = {
        { "untouched stereo output gets 10 ms", 2, Write::nothing, 10.0f },
        { "untouched mono output gets 0 ms: the constructor's preset load does not count", 1, Write::nothing, 0.0f },
        { "stereo spread written before prepare", 2, Write::valueBeforePrepare, -37.0f },
        { "mono spread written before prepare", 1, Write::valueBeforePrepare, -37.0f },
        { "spread written after prepare, before the poller runs", 2, Write::valueAfterPrepare, -37.0f },
        { "spread written while the modified tracking is suppressed", 2, Write::valueWhileTrackingIsSuppressed,
          -37.0f },
        { "preset loaded before prepare", 1, Write::presetBeforePrepare, 10.0f },
        { "preset loaded after prepare, before the poller runs", 1, Write::presetAfterPrepare, 10.0f },
        { "current slot reset after prepare, before the poller runs", 1, Write::slotResetAfterPrepare, 10.0f },
        { "restored instance keeps its stored spread", 2, Write::restoreBeforePrepare, -37.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        setLayout (p, c.outs, c.outs);
        auto& bank = p.getSlotBank();
        const auto writeSpread = [&p] { p.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f); };

        if (c.write == Write::valueBeforePrepare)
            writeSpread();
        if (c.write == Write::presetBeforePrepare)
            ASSERT_TRUE (bank.loadPreset ("Factory/Default"));
        if (c.write == Write::restoreBeforePrepare)
        {
            VYRAudioProcessor source;
            source.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f);
            juce::MemoryBlock state;
            source.getStateInformation (state);
            p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        p.prepareToPlay (48000.0, 256);
        if (c.write == Write::valueAfterPrepare)
            writeSpread();
        if (c.write == Write::valueWhileTrackingIsSuppressed)
        {
            bank.suppressDirtyTracking (60000);
            writeSpread();
        }
        if (c.write == Write::presetAfterPrepare)
            ASSERT_TRUE (bank.loadPreset ("Factory/Default"));
        if (c.write == Write::slotResetAfterPrepare)
            ASSERT_TRUE (bank.resetSlotToDefaults (0));

        ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&bank] { return !bank.isDeferredSpreadPending(); }));
        vyrtest::pumpPollerTicks();
        EXPECT_FLOAT_EQ (realValue (p, parameterId (rawDelaySpreadMs)), c.expectedSpread);

        // Only the first prepare of an instance decides it.
        p.setParameterWithGesture (parameterId (rawDelaySpreadMs), 55.0f);
        p.prepareToPlay (48000.0, 256);
        vyrtest::pumpPollerTicks();
        EXPECT_FLOAT_EQ (realValue (p, parameterId (rawDelaySpreadMs)), 55.0f);
        p.releaseResources();
    }
}
