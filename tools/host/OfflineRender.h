#pragma once

// Renders audio through a hosted instance offline, as a DAW's bounce does: a playing transport,
// fixed blocks, then the tail until it has ended or a time limit is reached.

#include "tools/host/AudioMeasures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vyrhost
{
struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    double maxTailSeconds = 120.0;     // rendered after the input at most
    double silenceToStopSeconds = 2.0; // the tail ends after this much digital silence (0: never)
};

/** Loads the bundle and prepares a stereo instance as a host does. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> openPreparedInstance (const juce::File& bundle,
                                                                 const RenderSettings& settings, juce::String& error);

/** Renders `input` (one or two channels) and its tail through `plugin`; returns both output
    channels. Any thread, once the instance is prepared. */
Channels renderWithTail (juce::AudioPluginInstance& plugin, const Channels& input, const RenderSettings& settings);

/** Reads a WAV file as float channels; false when it cannot be read. */
bool readWav (const juce::File& file, Channels& audio, double& sampleRate);

/** Writes 24-bit stereo WAV; false when the file cannot be written. */
bool writeWav (const juce::File& file, const Channels& audio, double sampleRate);
} // namespace vyrhost
