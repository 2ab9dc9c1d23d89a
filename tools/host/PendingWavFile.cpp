#include "tools/host/PendingWavFile.h"

namespace vyrhost
{
PendingWavFile::PendingWavFile (const juce::File& target, double sampleRate, int numChannels, Delivery delivery,
                                int openStream) :
    file (target, delivery, openStream),
    channels (numChannels)
{
    auto stream = file.createOutputStream();
    if (stream == nullptr || numChannels < 1)
        return;
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), 24, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
}

bool PendingWavFile::write (const float* const* channelData, int numSamples)
{
    return writer != nullptr && writer->writeFromFloatArrays (channelData, channels, numSamples);
}

bool PendingWavFile::write (const juce::AudioBuffer<float>& block)
{
    return block.getNumChannels() >= channels && write (block.getArrayOfReadPointers(), block.getNumSamples());
}

bool PendingWavFile::commit()
{
    if (writer == nullptr)
        return false;
    writer.reset(); // writes the header with the final length; every write of it is checked
    return file.commit();
}
} // namespace vyrhost
