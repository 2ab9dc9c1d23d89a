#include "tools/host/RecordingReader.h"

#include "platform/PathStatus.h"
#include "tools/host/CommandLineText.h"

#include <cerrno>

namespace vyrhost
{
/** Passes reads through and counts the bytes they bring, noting the first read that brings fewer
    than asked: at the end of the stream (a file cut off), before it (a failed read), or at an end that
    has come nearer since the stream was opened (a file another program shortened while it was read).
    The format readers fill what such a read left out with silence, so the count is what tells real
    samples. */
class RecordingReader::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> sourceToUse) :
        source (std::move (sourceToUse)), lengthWhenOpened (source->getTotalLength())
    {
    }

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
            const auto length = source->getTotalLength();
            shortened = length < lengthWhenOpened;
            failedBeforeTheEnd = !shortened && (got < 0 || source->getPosition() < length);
        }
        return got;
    }

    /** Forgets what the reads so far brought (the header's reads). */
    void restartCount()
    {
        delivered = 0;
        ranShort = failedBeforeTheEnd = shortened = false;
    }

    juce::int64 delivered = 0;
    bool ranShort = false, failedBeforeTheEnd = false, shortened = false;

private:
    std::unique_ptr<juce::InputStream> source;
    const juce::int64 lengthWhenOpened; // bytes; the file's own length is asked at every short read
};

namespace
{
constexpr juce::int64 kLargestChunkSize = 0xffffffff;
constexpr int kMostChunksBeforeData = 64; // a WAV file's header holds a handful
constexpr juce::uint16 kPcmFormat = 1, kFloatFormat = 3, kExtensibleFormat = 0xfffe;
constexpr juce::uint16 kWidestSampleBits = 64;
constexpr juce::uint16 kWidestReadableBits = 32; // the format reader's widest samples
constexpr juce::uint16 kFloatSampleBits = 32;    // the only floating-point samples the format reader reads

/** A field of the header, and the value to read in its place. */
struct HeaderField
{
    juce::int64 offset = -1; // in the stream; -1: nothing to replace
    juce::uint32 value = 0;
    int bytes = 4;
};

/** What the format reader must be told of a WAV file's header beyond what the header says:
    - the size fields that give no size, with the sizes the file's own length gives: 0, as a recorder
      stopped mid-take leaves them, or 0xFFFFFFFF, as a program writing to a stream does (only the data
      chunk's size tells the length of the audio);
    - the width of samples kept in wider slots (20 bits in 3 bytes, 12 in 2), which the reader would
      take as packed: they are read as the slot's width, since the format keeps them left-aligned;
    - why the samples cannot be read at all: frames that do not hold the channels' slots, samples wider
      than the reader reads, floating-point samples of another width than 32 bits. */
struct WavHeaderReading
{
    HeaderField riffSize, dataSize, sampleBits;
    juce::String layoutProblem;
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

constexpr juce::uint32 kExtensibleSubFormatEnd = 26; // bytes into the chunk: its format's two bytes end there

/** The format an extensible format chunk names in its sub-format, the stream just past the sample
    bits: the first two bytes of the sub-format's identifier, after the extension's size, the valid
    bits and the channel mask. */
juce::uint16 extensibleSubFormat (juce::InputStream& stream)
{
    stream.skipNextBytes (8);
    return static_cast<juce::uint16> (stream.readShort());
}

/** "holds 64-bit floating-point samples, which the tool cannot read: ...", of samples wider than the
    format reader reads. */
juce::String tooWideText (juce::uint16 bits, bool floatingPoint)
{
    return "holds " + juce::String (bits) + "-bit " + (floatingPoint ? "floating-point" : "integer") +
           " samples, which the tool cannot read: it reads samples of up to " + juce::String (kWidestReadableBits) +
           " bits; save the recording with 32-bit floating-point or 24-bit samples";
}

/** "holds 16-bit floating-point samples, which the tool cannot read: ...", of floating-point samples of
    another width than 32 bits below it: the format reader would read their bytes as integers. */
juce::String floatWidthText (juce::uint16 bits)
{
    return "holds " + juce::String (bits) +
           "-bit floating-point samples, which the tool cannot read: it reads floating-point samples only " +
           juce::String (kFloatSampleBits) +
           " bits wide; save the recording with 32-bit floating-point or 24-bit "
           "samples";
}

/** "is damaged: its \"fmt \" chunk runs past the end of the file ...", of a chunk before the data whose
    size the file does not hold: the format reader would look for the data beyond the file's end. */
juce::String pastTheEndText (int id, juce::uint32 size, juce::int64 held)
{
    const char name[] = { static_cast<char> (id & 0xff), static_cast<char> ((id >> 8) & 0xff),
                          static_cast<char> ((id >> 16) & 0xff), static_cast<char> ((id >> 24) & 0xff), 0 };
    return "is damaged: its \"" + shownText (name) + "\" chunk runs past the end of the file (it gives " +
           juce::String (size) + " bytes, of which the file holds " + juce::String (held) +
           "), so the tool cannot find its audio";
}

/** Reads the format chunk's layout, the stream at its first byte; `size` is the chunk's. */
void readSampleLayout (juce::InputStream& stream, juce::uint32 size, WavHeaderReading& found)
{
    const auto format = static_cast<juce::uint16> (stream.readShort());
    const auto channels = static_cast<juce::uint16> (stream.readShort());
    stream.skipNextBytes (8); // the rate and the bytes per second
    const auto frameBytes = static_cast<juce::uint16> (stream.readShort());
    const auto bitsAt = stream.getPosition();
    const auto bits = static_cast<juce::uint16> (stream.readShort());
    const bool samples = format == kPcmFormat || format == kFloatFormat || format == kExtensibleFormat;
    if (!samples || channels == 0 || bits == 0 || bits > kWidestSampleBits)
        return; // no layout of samples this check knows: the format reader judges it
    const int slotBytes = (bits + 7) / 8;
    const bool floatingPoint =
        format == kFloatFormat || (format == kExtensibleFormat && size >= kExtensibleSubFormatEnd &&
                                   extensibleSubFormat (stream) == kFloatFormat);
    if (bits > kWidestReadableBits)
        found.layoutProblem = tooWideText (bits, floatingPoint);
    else if (floatingPoint && bits != kFloatSampleBits)
        found.layoutProblem = floatWidthText (bits);
    else if (frameBytes != channels * slotBytes)
        found.layoutProblem = "lays out its samples in a way the tool cannot read: each frame takes " +
                              juce::String (frameBytes) + " bytes, where " + juce::String (channels) +
                              (channels == 1 ? " channel" : " channels") + " of " + juce::String (bits) +
                              "-bit samples take " + juce::String (channels * slotBytes);
    else if (bits % 8 != 0)
        found.sampleBits = { bitsAt, static_cast<juce::uint32> (slotBytes * 8), 2 };
}

/** Walks the chunks of a WAV file's header up to its data chunk, then returns the stream to where it
    was. A file that is no WAV file gives nothing to change. */
WavHeaderReading readWavHeader (juce::InputStream& stream)
{
    WavHeaderReading found;
    const auto start = stream.getPosition(), total = stream.getTotalLength();
    if (stream.readInt() == chunkId ("RIFF"))
    {
        const auto riffSize = static_cast<juce::uint32> (stream.readInt());
        if (stream.readInt() == chunkId ("WAVE"))
        {
            if (riffSize == 0)
                found.riffSize = { start + 4, sizeUpTo (total - start - 8) };
            for (int chunk = 0; chunk < kMostChunksBeforeData && !stream.isExhausted(); ++chunk)
            {
                const auto id = stream.readInt();
                const auto sizeAt = stream.getPosition();
                const auto size = static_cast<juce::uint32> (stream.readInt());
                if (id == chunkId ("data"))
                {
                    if (givesNoSize (size))
                        found.dataSize = { sizeAt, sizeUpTo (total - sizeAt - 4) };
                    break;
                }
                if (sizeAt + 4 + size > total)
                {
                    found.layoutProblem = pastTheEndText (id, size, std::max<juce::int64> (0, total - sizeAt - 4));
                    break;
                }
                if (id == chunkId ("fmt "))
                    readSampleLayout (stream, size, found);
                if (!stream.setPosition (sizeAt + 4 + size + (size & 1)))
                    break;
            }
        }
    }
    stream.setPosition (start);
    return found;
}
} // namespace

/** Reads a WAV file with the header fields that `WavHeaderReading` names replaced by the values it
    gives, so that the format reader takes in every sample the file holds, at its true width. */
class RecordingReader::HeaderFixingStream : public juce::InputStream
{
public:
    HeaderFixingStream (std::unique_ptr<juce::InputStream> sourceToUse, const WavHeaderReading& header) :
        source (std::move (sourceToUse)), fields{ header.riffSize, header.dataSize, header.sampleBits }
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
        for (const auto& field : fields)
            if (field.offset >= 0)
                overlay (static_cast<char*> (destination), from, got, field);
        return got;
    }

private:
    /** Puts the field's little-endian value over the bytes of it that a read from `from` brought. */
    static void overlay (char* bytes, juce::int64 from, int count, const HeaderField& field)
    {
        for (int k = 0; k < field.bytes; ++k)
        {
            const auto at = field.offset + k - from;
            if (at >= 0 && at < count)
                bytes[at] = static_cast<char> ((field.value >> (8 * k)) & 0xff);
        }
    }

    std::unique_ptr<juce::InputStream> source;
    HeaderField fields[3];
};

RecordingReader::RecordingReader (const juce::File& file)
{
    auto source = std::make_unique<juce::FileInputStream> (file);
    if (source->openedOk())
        open (std::move (source));
    else
        openError = errno; // as the failed open left it: the stream only keeps the system's words
}

RecordingReader::RecordingReader (std::unique_ptr<juce::InputStream> source)
{
    open (std::move (source));
}

juce::String RecordingReader::getProblem() const
{
    if (openError != 0)
        return "cannot be opened: " + platform::errorText (openError);
    if (layoutProblem.isNotEmpty())
        return layoutProblem;
    if (noSamples)
        return "holds no audio: its data has no samples, so there is nothing to render";
    if (reader == nullptr)
        return "is not an audio file the tool can read";
    return {};
}

void RecordingReader::open (std::unique_ptr<juce::InputStream> source)
{
    if (source == nullptr)
        return;
    const auto header = readWavHeader (*source);
    layoutProblem = header.layoutProblem;
    if (layoutProblem.isNotEmpty())
        return;
    lengthUnknown = header.dataSize.offset >= 0;
    auto watched = std::make_unique<WatchedStream> (std::make_unique<HeaderFixingStream> (std::move (source), header));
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
        shortened = stream->shortened;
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
