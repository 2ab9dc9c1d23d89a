#include "tools/host/OfflineRender.h"

#include "tools/host/HostPlayHead.h"
#include "tools/host/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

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

Channels renderWithTail (juce::AudioPluginInstance& plugin, const Channels& input, const RenderSettings& settings)
{
    const int inputLength = input.empty() ? 0 : static_cast<int> (input[0].size());
    const int maxLength = inputLength + static_cast<int> (std::lround (settings.maxTailSeconds * settings.sampleRate));
    const int silenceToStop = static_cast<int> (std::lround (settings.silenceToStopSeconds * settings.sampleRate));

    HostPlayHead playHead (settings.bpm, settings.sampleRate);
    plugin.setPlayHead (&playHead);

    Channels out (2);
    for (auto& channel : out)
        channel.reserve (static_cast<size_t> (inputLength) + static_cast<size_t> (settings.sampleRate) * 8);
    juce::AudioBuffer<float> buffer (2, settings.blockSize);
    juce::MidiBuffer midi;
    int silentRun = 0;
    for (int start = 0; start < maxLength; start += settings.blockSize)
    {
        const int n = std::min (settings.blockSize, maxLength - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
        {
            const auto& source = input[std::min (static_cast<size_t> (c), input.size() - 1)];
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, start + i < inputLength ? source[static_cast<size_t> (start + i)] : 0.0f);
        }
        plugin.processBlock (buffer, midi);
        playHead.advance (n);

        for (int i = 0; i < n; ++i)
        {
            const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            out[0].push_back (l);
            out[1].push_back (r);
            // The tail's silence is counted from the end of the input on.
            const bool silent = std::abs (l) < kDigitalSilence && std::abs (r) < kDigitalSilence;
            silentRun = silent && start + i >= inputLength ? silentRun + 1 : 0;
        }
        if (silenceToStop > 0 && silentRun >= silenceToStop)
            break;
    }
    plugin.setPlayHead (nullptr);
    return out;
}

bool readWav (const juce::File& file, Channels& audio, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0 ||
        reader->lengthInSamples > static_cast<juce::int64> (std::numeric_limits<int>::max()))
        return false;

    const int channels = static_cast<int> (std::min (2u, reader->numChannels));
    juce::AudioBuffer<float> buffer (channels, static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, channels > 1);
    audio.assign (static_cast<size_t> (channels), {});
    for (int c = 0; c < channels; ++c)
        audio[static_cast<size_t> (c)].assign (buffer.getReadPointer (c),
                                               buffer.getReadPointer (c) + buffer.getNumSamples());
    sampleRate = reader->sampleRate;
    return sampleRate > 0.0;
}

bool writeWav (const juce::File& file, const Channels& audio, double sampleRate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr
            ? wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.size()), 24, {}, 0)
            : nullptr);
    if (writer == nullptr)
        return false;
    stream.release();
    const int length = audio.empty() ? 0 : static_cast<int> (audio[0].size());
    std::vector<const float*> pointers;
    for (const auto& channel : audio)
        pointers.push_back (channel.data());
    return writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()), length);
}
} // namespace vyrhost
