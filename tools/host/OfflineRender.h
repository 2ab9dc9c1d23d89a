#pragma once

// Renders audio through a hosted instance offline, as a DAW's bounce does: a playing transport,
// fixed blocks, then the tail until it has ended or a time limit is reached. The input is read and
// the output handed on block by block, so a long recording costs no more memory than a short one.

#include "tools/host/AudioMeasures.h"
#include "tools/host/BlockSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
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

/** Renders `input` and then its tail through `plugin`, handing each rendered stereo block to `take`,
    which returns false to stop the render there. Returns the number of samples rendered. Any thread,
    once the instance is prepared. */
juce::int64 renderBlocks (juce::AudioPluginInstance& plugin, BlockSource& input, const RenderSettings& settings,
                          const std::function<bool (const juce::AudioBuffer<float>&)>& take);

/** Renders `input` (one or two channels) and its tail through `plugin`; returns both output
    channels. Any thread, once the instance is prepared. */
Channels renderWithTail (juce::AudioPluginInstance& plugin, const Channels& input, const RenderSettings& settings);

/** Reads a WAV (or AIFF) file as float channels, the first two of a file of more; false when it cannot
    be read, or a read fails part-way. A file cut off short of its header's length gives what it holds. */
bool readWav (const juce::File& file, Channels& audio, double& sampleRate);

/** Writes 24-bit WAV through a temporary file that replaces `file` once complete; false when the file
    cannot be written. */
bool writeWav (const juce::File& file, const Channels& audio, double sampleRate);
} // namespace vyrhost
