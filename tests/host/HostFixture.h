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

    /** Prepares as a host does. An untouched new instance with a mono output moves its spread to its
        0 ms default from its own message thread after the first prepare: that is waited for, so a test
        starts from the instance as it settles. (A spread written before or after the prepare is kept.) */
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
