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

enum class SpreadWrite
{
    nothing,
    value,
    valueWhileTrackingIsSuppressed,
    preset,
    slotReset,
    restore
};

/** Writes the spread of `p` (to -37 ms, or to what a load brings); false when the write failed. */
bool writeSpread (VYRAudioProcessor& p, SpreadWrite write)
{
    auto& bank = p.getSlotBank();
    switch (write)
    {
    case SpreadWrite::nothing:
        return true;
    case SpreadWrite::valueWhileTrackingIsSuppressed:
        bank.suppressDirtyTracking (60000);
        [[fallthrough]];
    case SpreadWrite::value:
        p.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f);
        return true;
    case SpreadWrite::preset:
        return bank.loadPreset ("Factory/Default");
    case SpreadWrite::slotReset:
        return bank.resetSlotToDefaults (0);
    case SpreadWrite::restore:
    {
        VYRAudioProcessor source;
        source.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return VYRTestAccess::hostStateRestored (p);
    }
    }
    return false;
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
    struct Case
    {
        const char* name;
        int outs;
        SpreadWrite write;
        bool afterPrepare; // right after it, before the poller runs
        float expectedSpread;
    };
    // Mono rows show the default moving away from the 10 ms of "Factory/Default"; a preset or slot
    // load writes the spread even when it leaves the value as it was.
    const Case cases[] = {
        { "untouched stereo output gets 10 ms", 2, SpreadWrite::nothing, false, 10.0f },
        { "untouched mono output gets 0 ms: the constructor's preset load does not count", 1, SpreadWrite::nothing,
          false, 0.0f },
        { "stereo spread written before prepare", 2, SpreadWrite::value, false, -37.0f },
        { "mono spread written before prepare", 1, SpreadWrite::value, false, -37.0f },
        { "spread written after prepare", 2, SpreadWrite::value, true, -37.0f },
        { "spread written while the modified tracking is suppressed", 2, SpreadWrite::valueWhileTrackingIsSuppressed,
          true, -37.0f },
        { "preset loaded before prepare", 1, SpreadWrite::preset, false, 10.0f },
        { "preset loaded after prepare", 1, SpreadWrite::preset, true, 10.0f },
        { "current slot reset after prepare", 1, SpreadWrite::slotReset, true, 10.0f },
        { "restored instance keeps its stored spread", 2, SpreadWrite::restore, false, -37.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        setLayout (p, c.outs, c.outs);
        if (!c.afterPrepare)
        {
            ASSERT_TRUE (writeSpread (p, c.write));
        }
        p.prepareToPlay (48000.0, 256);
        if (c.afterPrepare)
        {
            ASSERT_TRUE (writeSpread (p, c.write));
        }

        ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&p] { return !p.getSlotBank().isDeferredSpreadPending(); }));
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
