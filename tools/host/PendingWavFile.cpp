#include "tools/host/PendingWavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vyrhost
{
namespace
{
constexpr int kCopyBufferBytes = 1 << 16;

/** Writes all `count` bytes to `fd`, however the device or pipe takes them. */
bool writeAll (int fd, const char* bytes, int count)
{
    while (count > 0)
    {
        const auto written = ::write (fd, bytes, static_cast<size_t> (count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<int> (written);
    }
    return true;
}

/** Writes the bytes of `file` into `stream`, a character device or FIFO that is opened here for
    writing only: never created, truncated or replaced. */
bool copyIntoStream (const juce::File& file, const juce::File& stream)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return false;
    const int fd = ::open (stream.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    juce::HeapBlock<char> buffer (kCopyBufferBytes);
    bool copied = true;
    for (int got = 0; copied && (got = in.read (buffer, kCopyBufferBytes)) > 0;)
        copied = writeAll (fd, buffer, got);
    return ::close (fd) == 0 && copied && in.isExhausted();
}
} // namespace

PendingWavFile::PendingWavFile (const juce::File& targetFile, double sampleRate, int numChannels,
                                Delivery deliveryToUse) :
    temporary (deliveryToUse == Delivery::replaceFile ? std::make_unique<juce::TemporaryFile> (targetFile)
                                                      : std::make_unique<juce::TemporaryFile> (juce::String (".wav"))),
    target (targetFile), delivery (deliveryToUse), channels (numChannels)
{
    auto stream = temporary->getFile().createOutputStream();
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
    writer.reset(); // writes the header with the final length and closes the file
    const bool delivered = delivery == Delivery::replaceFile ? temporary->overwriteTargetFileWithTemporary()
                                                             : copyIntoStream (temporary->getFile(), target);
    if (!delivered || delivery == Delivery::intoStream)
        temporary->deleteTemporaryFile();
    return delivered;
}
} // namespace vyrhost
