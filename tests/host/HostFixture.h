#pragma once

#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>

/** Loads the built VST3 fresh for each test, as a DAW creates a new instance. */
class HostTest : public ::testing::Test
{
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
        vyrhost::pumpMessages (100);
    }
};
