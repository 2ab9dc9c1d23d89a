#pragma once

#include "tools/host/PluginHost.h"
#include "state/ParameterTable.h"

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
        const int total = (int)left.size();
        Channels out (2, std::vector<float> ((size_t)total));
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
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t)c].begin() + start);
        }
        return out;
    }

protected:
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto plugin = vyrhost::loadVst3 (juce::File (VYR_VST3_PATH), sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    /** Prepares as a host does, then lets the instance's first-prepare work run on the message thread. */
    static void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int ins = 2, int outs = 2)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        plugin.setBusesLayout (layout);
        plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
        // A fresh instance applies its spread default from its poller shortly after the first prepare;
        // wait for it (a loaded machine can delay the timer) so tests set their values after it.
        if (auto* spread = vyrhost::findParameter (plugin, parameterId (rawDelaySpreadMs)))
        {
            const float expected = spread->getValueForText (outs >= 2 ? "10" : "0");
            const auto deadline = juce::Time::getMillisecondCounter() + 1000;
            while (std::abs (spread->getValue() - expected) > 1.0e-6f && juce::Time::getMillisecondCounter() < deadline)
                vyrhost::pumpMessages (5);
        }
        vyrhost::pumpMessages (100);
    }
};
