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

TEST (ProcessorObject, FirstPrepareSchedulesTheSpreadDefaultByOutputWidth)
{
    struct Case
    {
        const char* name;
        int ins, outs;
        bool restoreFirst;
        float expectedSpread;
    };
    const Case cases[] = {
        { "stereo output gets 10 ms", 2, 2, false, 10.0f },
        { "mono output gets 0 ms", 1, 1, false, 0.0f },
        { "restored instance keeps its stored spread", 2, 2, true, -37.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        setLayout (p, c.ins, c.outs);
        if (c.restoreFirst)
        {
            VYRAudioProcessor source;
            source.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f);
            juce::MemoryBlock state;
            source.getStateInformation (state);
            p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        else
        {
            p.setParameterWithGesture (parameterId (rawDelaySpreadMs), -37.0f);
        }
        p.prepareToPlay (48000.0, 256);
        vyrtest::pumpMessagesUntil ([&] { return realValue (p, parameterId (rawDelaySpreadMs)) == c.expectedSpread; });
        EXPECT_FLOAT_EQ (realValue (p, parameterId (rawDelaySpreadMs)), c.expectedSpread);

        // Only the first prepare of an instance decides it.
        p.setParameterWithGesture (parameterId (rawDelaySpreadMs), 55.0f);
        p.prepareToPlay (48000.0, 256);
        vyrtest::pumpPollerTicks();
        EXPECT_FLOAT_EQ (realValue (p, parameterId (rawDelaySpreadMs)), 55.0f);
        p.releaseResources();
    }
}
