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

namespace
{
constexpr juce::int64 kLargestChunkSize = 0xffffffff;
constexpr int kMostChunksBeforeData = 64; // a WAV file's header holds a handful

/** A size field of the header, and the size to read in its place. */
struct SizeField
{
    juce::int64 offset = -1; // in the stream; -1: nothing to replace
    juce::uint32 size = 0;
};

/** The size fields of a WAV file's header that give no size, with the sizes the file's own length
    gives: 0, as a recorder stopped mid-take leaves them, or 0xFFFFFFFF, as a program writing to a
    stream does. Only the data chunk's size tells the length of the audio. */
struct UnknownWavSizes
{
    SizeField riff, data;
};

juce::uint32 sizeUpTo (juce::int64 bytes)
{
    return static_cast<juce::uint32> (juce::jlimit<juce::int64> (0, kLargestChunkSize, bytes));
}

/** A chunk's identifier as `readInt` reads it. */
int chunkId (const char* name)
{
    return static_cast<int> (juce::ByteOrder::littleEndianInt (name));
}

bool givesNoSize (juce::uint32 size)
{
    return size == 0 || size == kLargestChunkSize;
}

/** Walks the chunks of a WAV file's header up to its data chunk, then returns the stream to where it
    was. A file that is no WAV file gives no fields. */
UnknownWavSizes findUnknownWavSizes (juce::InputStream& stream)
{
    UnknownWavSizes found;
    const auto start = stream.getPosition(), total = stream.getTotalLength();
    if (stream.readInt() == chunkId ("RIFF"))
    {
        const auto riffSize = static_cast<juce::uint32> (stream.readInt());
        if (stream.readInt() == chunkId ("WAVE"))
        {
            if (riffSize == 0)
                found.riff = { start + 4, sizeUpTo (total - start - 8) };
            for (int chunk = 0; chunk < kMostChunksBeforeData && !stream.isExhausted(); ++chunk)
            {
                const auto id = stream.readInt();
                const auto sizeAt = stream.getPosition();
                const auto size = static_cast<juce::uint32> (stream.readInt());
                if (id == chunkId ("data"))
                {
                    if (givesNoSize (size))
                        found.data = { sizeAt, sizeUpTo (total - sizeAt - 4) };
                    break;
                }
                if (!stream.setPosition (sizeAt + 4 + size + (size & 1)))
                    break;
            }
        }
    }
    stream.setPosition (start);
    return found;
}
} // namespace

/** Reads a WAV file with the sizes its header leaves unknown replaced by the sizes its length gives,
    so that the format reader takes in every sample the file holds. */
class RecordingReader::SizedStream : public juce::InputStream
{
public:
    SizedStream (std::unique_ptr<juce::InputStream> sourceToUse, const UnknownWavSizes& sizesToUse) :
        source (std::move (sourceToUse)), sizes (sizesToUse)
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int bytes) override
    {
        const auto from = source->getPosition();
        const int got = source->read (destination, bytes);
        for (const auto& field : { sizes.riff, sizes.data })
            if (field.offset >= 0)
                overlay (static_cast<char*> (destination), from, got, field);
        return got;
    }

private:
    /** Puts the field's little-endian size over the bytes of it that a read from `from` brought. */
    static void overlay (char* bytes, juce::int64 from, int count, const SizeField& field)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto at = field.offset + k - from;
            if (at >= 0 && at < count)
                bytes[at] = static_cast<char> ((field.size >> (8 * k)) & 0xff);
        }
    }

    std::unique_ptr<juce::InputStream> source;
    UnknownWavSizes sizes;
};

RecordingReader::RecordingReader (const juce::File& file) : RecordingReader (file.createInputStream()) {}

RecordingReader::RecordingReader (std::unique_ptr<juce::InputStream> source)
{
    if (source == nullptr)
        return;
    const auto unknownSizes = findUnknownWavSizes (*source);
    lengthUnknown = unknownSizes.data.offset >= 0;
    auto watched = std::make_unique<WatchedStream> (std::make_unique<SizedStream> (std::move (source), unknownSizes));
    stream = watched.get();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (std::move (watched)));
    const bool understood =
        reader != nullptr && reader->numChannels >= 1 && reader->sampleRate > 0.0 && reader->bitsPerSample >= 8u;
    if (!understood || reader->lengthInSamples <= 0)
    {
        noSamples = understood;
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
