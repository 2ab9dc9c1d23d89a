#pragma once

#include "tools/host/PluginHost.h"
#include "state/ParameterTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

/** Loads the built VST3 fresh for each test, as a DAW creates a new instance. */
class HostTest : public ::testing::Test
{
public:
    using Channels = std::vector<std::vector<float>>;

    /** Runs `left`/`right` through the plug-in in blocks of `blockSize`, as a host's audio callback
        does, and returns both output channels. `beforeBlock(start)` runs before the block that begins
        at sample `start`, to automate parameters or move a play head. */
    static Channels renderStereo (juce::AudioPluginInstance& plugin, const std::vector<float>& left,
                                  const std::vector<float>& right, int blockSize,
                                  const std::function<void (int)>& beforeBlock = {})
    {
        const int total = static_cast<int> (left.size());
        Channels out (2, std::vector<float> (static_cast<size_t> (total)));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            if (beforeBlock)
                beforeBlock (start);
            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, left.data() + start, n);
            buffer.copyFrom (1, 0, right.data() + start, n);
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n,
                           out[static_cast<size_t> (c)].begin() + start);
        }
        return out;
    }

    /** Lets a plug-in without a window run its 16 ms poller a few times. Such a plug-in runs a
        message thread of its own, whose turns a host cannot count, so this counts three turns of a
        host timer of that period instead. For checks that nothing changes afterwards. */
    static void letThePluginPollerRun() { vyrtest::pumpTimerTicks (16, 3); }

protected:
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto plugin = vyrhost::loadVst3 (juce::File (VYR_VST3_PATH), sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    /** Loads an instance as a DAW reopening a project does: its (fresh) state restored before the
        first prepare. A new instance sets its spread default from its message thread after the
        first prepare, and in stereo, where the default is in place already, a host cannot see when
        that has happened; a reopened instance sets none, so a spread a test writes stays as written. */
    std::unique_ptr<juce::AudioPluginInstance> loadReopened (double sampleRate = 48000.0, int blockSize = 512)
    {
        auto plugin = load (sampleRate, blockSize);
        if (plugin != nullptr)
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        return plugin;
    }

    /** Prepares as a host does. A new instance with a mono output moves its spread default to 0 from
        its message thread after the first prepare: that is waited for, so tests set their values
        after it. */
    static void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int ins = 2, int outs = 2)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        plugin.setBusesLayout (layout);
        plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
        auto* spread = vyrhost::findParameter (plugin, parameterId (rawDelaySpreadMs));
        if (spread != nullptr && plugin.getTotalNumOutputChannels() == 1)
        {
            const float monoDefault = spread->getValueForText ("0");
            EXPECT_TRUE (vyrtest::pumpMessagesUntil (
                [spread, monoDefault] { return std::abs (spread->getValue() - monoDefault) <= 1.0e-6f; }));
        }
    }
};
