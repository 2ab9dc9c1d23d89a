#include "tools/host/OfflineRender.h"

#include "tools/host/HostPlayHead.h"
#include "tools/host/PendingWavFile.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RecordingReader.h"

#include <cmath>
#include <limits>

namespace vyrhost
{
std::unique_ptr<juce::AudioPluginInstance> openPreparedInstance (const juce::File& bundle,
                                                                 const RenderSettings& settings, juce::String& error)
{
    auto plugin = loadVst3 (bundle, settings.sampleRate, settings.blockSize, error);
    if (plugin == nullptr)
        return nullptr;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (layout);
    plugin->setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    plugin->prepareToPlay (settings.sampleRate, settings.blockSize);
    return plugin;
}

namespace
{
/** Fills `block` with the render's next block from `start` on: the input's samples, then silence once
    the input has ended, until the tail's room is used up. Fills in `inputLength` when the input ends.
    Returns the block's length, 0 when the render is done. */
int fillNextBlock (BlockSource& input, juce::AudioBuffer<float>& inputBlock, juce::AudioBuffer<float>& block,
                   juce::int64 start, juce::int64& inputLength, juce::int64 tailLength)
{
    const int blockSize = inputBlock.getNumSamples();
    int fromInput = 0;
    if (inputLength < 0)
    {
        fromInput = input.read (inputBlock, blockSize);
        if (fromInput < blockSize)
            inputLength = start + fromInput;
    }
    const auto end = inputLength < 0 ? start + blockSize : std::min (start + blockSize, inputLength + tailLength);
    const auto length = static_cast<int> (std::max<juce::int64> (0, end - start));

    block.setSize (2, length, false, false, true);
    for (int c = 0; c < 2; ++c)
    {
        if (fromInput > 0)
            block.copyFrom (c, 0, inputBlock, c, 0, fromInput);
        if (length > fromInput)
            block.clear (c, fromInput, length - fromInput);
    }
    return length;
}

/** Counts the run of digitally silent stereo frames that ends the block; only frames from the end of
    the input on count (`inputLength` < 0: the input has not ended yet). */
int silentRunAfter (const juce::AudioBuffer<float>& block, juce::int64 start, juce::int64 inputLength, int silentRun)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const bool silent =
            std::abs (block.getSample (0, i)) < kDigitalSilence && std::abs (block.getSample (1, i)) < kDigitalSilence;
        silentRun = silent && inputLength >= 0 && start + i >= inputLength ? silentRun + 1 : 0;
    }
    return silentRun;
}
} // namespace

juce::int64 renderBlocks (juce::AudioPluginInstance& plugin, BlockSource& input, const RenderSettings& settings,
                          const std::function<bool (const juce::AudioBuffer<float>&)>& take)
{
    const auto tailLength = static_cast<juce::int64> (std::lround (settings.maxTailSeconds * settings.sampleRate));
    const int silenceToStop = static_cast<int> (std::lround (settings.silenceToStopSeconds * settings.sampleRate));

    HostPlayHead playHead (settings.bpm, settings.sampleRate);
    plugin.setPlayHead (&playHead);
    juce::AudioBuffer<float> inputBlock (2, settings.blockSize), block (2, settings.blockSize);
    juce::MidiBuffer midi;
    juce::int64 rendered = 0, inputLength = -1; // the input's length is known once it has ended
    int silentRun = 0;
    for (;;)
    {
        const int length = fillNextBlock (input, inputBlock, block, rendered, inputLength, tailLength);
        if (length == 0)
            break;
        plugin.processBlock (block, midi);
        playHead.advance (length);
        silentRun = silentRunAfter (block, rendered, inputLength, silentRun);
        rendered += length;
        if (!take (block) || (silenceToStop > 0 && silentRun >= silenceToStop))
            break;
    }
    plugin.setPlayHead (nullptr);
    return rendered;
}

Channels renderWithTail (juce::AudioPluginInstance& plugin, const Channels& input, const RenderSettings& settings)
{
    ChannelsSource source (input);
    Channels out (2);
    renderBlocks (plugin, source, settings,
                  [&out] (const juce::AudioBuffer<float>& block)
                  {
                      for (int c = 0; c < 2; ++c)
                          out[static_cast<size_t> (c)].insert (out[static_cast<size_t> (c)].end(),
                                                               block.getReadPointer (c),
                                                               block.getReadPointer (c) + block.getNumSamples());
                      return true;
                  });
    return out;
}

bool readWav (const juce::File& file, Channels& audio, double& sampleRate)
{
    RecordingReader recording (file);
    if (!recording.isOpen() || recording.getHeaderLength() > std::numeric_limits<int>::max())
        return false;

    audio = recording.readToEnd (1 << 16);
    sampleRate = recording.getSampleRate();
    return !recording.readFailed();
}

bool writeWav (const juce::File& file, const Channels& audio, double sampleRate)
{
    PendingWavFile output (file, sampleRate, static_cast<int> (audio.size()));
    std::vector<const float*> channels;
    for (const auto& channel : audio)
        channels.push_back (channel.data());
    const int length = audio.empty() ? 0 : static_cast<int> (audio[0].size());
    return output.isOpen() && output.write (channels.data(), length) && output.commit();
}
} // namespace vyrhost
