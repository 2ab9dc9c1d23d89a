#include "tools/host/RecordingReader.h"

namespace vyrhost
{
/** Passes reads through and counts the bytes they bring, noting the first read that brings fewer
    than asked: at the end of the stream (a file cut off) or before it (a failed read). The format
    readers fill what such a read left out with silence, so the count is what tells real samples. */
class RecordingReader::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        delivered += std::max (got, 0);
        if (got < bytes && !ranShort)
        {
            ranShort = true;
            failedBeforeTheEnd = got < 0 || source->getPosition() < source->getTotalLength();
        }
        return got;
    }

    /** Forgets what the reads so far brought (the header's reads). */
    void restartCount()
    {
        delivered = 0;
        ranShort = failedBeforeTheEnd = false;
    }

    juce::int64 delivered = 0;
    bool ranShort = false, failedBeforeTheEnd = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

RecordingReader::RecordingReader (const juce::File& file) : RecordingReader (file.createInputStream()) {}

RecordingReader::RecordingReader (std::unique_ptr<juce::InputStream> source)
{
    if (source == nullptr)
        return;
    auto watched = std::make_unique<WatchedStream> (std::move (source));
    stream = watched.get();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (std::move (watched)));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 ||
        reader->bitsPerSample < 8u)
    {
        reader.reset();
        stream = nullptr;
        return;
    }
    channels = static_cast<int> (std::min (2u, reader->numChannels));
    bytesPerFrame = static_cast<int> (reader->numChannels * reader->bitsPerSample / 8);
    stream->restartCount();
}

RecordingReader::~RecordingReader() = default;

int RecordingReader::read (juce::AudioBuffer<float>& block, int count)
{
    if (reader == nullptr || ended)
        return 0;
    const auto wanted = static_cast<int> (std::min<juce::int64> (count, getHeaderLength() - position));
    if (wanted <= 0)
        return 0;

    const auto deliveredBefore = stream->delivered;
    reader->read (&block, 0, wanted, position, true, channels > 1);
    int got = wanted;
    if (stream->ranShort)
    {
        ended = true;
        failed = stream->failedBeforeTheEnd;
        got = static_cast<int> (std::min<juce::int64> (wanted, (stream->delivered - deliveredBefore) / bytesPerFrame));
    }
    position += got;
    return got;
}

Channels RecordingReader::readToEnd (int blockSize)
{
    Channels audio (static_cast<size_t> (channels));
    juce::AudioBuffer<float> block (2, blockSize);
    for (int got = blockSize; got == blockSize;)
    {
        got = read (block, blockSize);
        for (size_t c = 0; c < audio.size(); ++c)
            audio[c].insert (audio[c].end(), block.getReadPointer (static_cast<int> (c)),
                             block.getReadPointer (static_cast<int> (c)) + got);
    }
    return audio;
}
} // namespace vyrhost
