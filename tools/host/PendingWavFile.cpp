#include "tools/host/PendingWavFile.h"

#include <limits>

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
    writer.reset (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), kBitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
}

float PendingWavFile::storedValue (float sample)
{
    // As the framework's writer converts it: to a 32-bit integer of full range, clipped at full scale,
    // then its top bits; and as its reader reads that back, over 2^(bits - 1).
    constexpr int kDroppedBits = 32 - kBitsPerSample;
    constexpr double kSteps = 1 << (kBitsPerSample - 1);
    const double value = sample;
    const int full = value <= -1.0  ? std::numeric_limits<int>::min()
                     : value >= 1.0 ? std::numeric_limits<int>::max()
                                    : juce::roundToInt (std::numeric_limits<int>::max() * value);
    return static_cast<float> ((full >> kDroppedBits) / kSteps);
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
