#pragma once

// Reads a recording block by block, so that what a render holds does not grow with the recording.
// A file shorter than its header says (as a recorder that crashed leaves it) is read up to where it
// ends, never padded with silence; a read that fails before the end of the file, or that finds the file
// shortened since it was opened, stops the reading, saying which.
// A WAV file whose header gives no size (0 or 0xFFFFFFFF) is read as long as the file is; one whose
// samples sit in wider slots (20 bits in 3 bytes) is read at the slot's width, and one whose frames do
// not hold its channels' slots, whose samples are wider than 32 bits, whose floating-point samples are
// of another width than 32 bits (16, 24, 8), or whose header holds a chunk that runs past the end of the
// file, is refused, saying so.

#include "tools/host/BlockSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vyrhost
{
class RecordingReader : public BlockSource
{
public:
    /** Opens a WAV or AIFF file; `isOpen` tells whether it holds audio the reader understands. */
    explicit RecordingReader (const juce::File& file);
    /** Reads the audio file that `stream` holds. */
    explicit RecordingReader (std::unique_ptr<juce::InputStream> stream);
    ~RecordingReader() override;

    /** Why the recording cannot be read, as a clause that follows its path: the file could not be
        opened ("cannot be opened: too many open files"), its layout (see `getLayoutProblem`), it holds
        no samples, or it is no audio the reader understands; "" when it can be read. */
    juce::String getProblem() const;

    /** False when the data is no audio the reader understands, lays out its samples in a way it cannot
        read, or holds no samples. */
    bool isOpen() const { return reader != nullptr; }
    /** The data is audio the reader understands, but holds no samples. */
    bool holdsNoSamples() const { return noSamples; }
    /** Why the file's samples cannot be read, as a clause that follows its path: wider than the reader
        takes ("holds 64-bit floating-point samples, ..."), out of step ("lays out its samples in a way
        the tool cannot read: each frame takes 5 bytes, where ...") or behind a chunk that runs past the
        end of the file ("is damaged: its \"fmt \" chunk runs past the end of the file ..."); "" when
        they can. */
    const juce::String& getLayoutProblem() const { return layoutProblem; }
    /** The header gave no length (a size of 0 or 0xFFFFFFFF); the length is what the file holds. */
    bool isLengthUnknown() const { return lengthUnknown; }

    double getSampleRate() const { return reader->sampleRate; }
    int getNumChannels() const override { return channels; } // a file of more channels is read as its first two
    int getNumFileChannels() const { return static_cast<int> (reader->numChannels); }
    juce::int64 getHeaderLength() const { return reader->lengthInSamples; } // samples, as the header gives them
    juce::int64 getSamplesRead() const { return position; }

    int read (juce::AudioBuffer<float>& block, int count) override;

    /** Reads the rest of the recording, `blockSize` samples at a time, as its own channels. */
    Channels readToEnd (int blockSize);

    /** The file ended before the length its header gives. */
    bool isCutOff() const { return ended && !failed && !shortened; }
    /** A read failed before the end of the file. */
    bool readFailed() const { return failed; }
    /** The file became shorter while it was read (another program cut it), so what was read of it is no
        longer a recording the file holds. */
    bool wasShortened() const { return shortened; }

private:
    void open (std::unique_ptr<juce::InputStream> source);

    class WatchedStream;
    class HeaderFixingStream;

    WatchedStream* stream = nullptr; // owned by `reader`
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0, bytesPerFrame = 0;
    juce::int64 position = 0;
    // A read came back short: at the end of the file, before it, or at an end that came nearer.
    bool ended = false, failed = false, shortened = false;
    bool noSamples = false, lengthUnknown = false;
    int openError = 0; // the system's error number when the file could not be opened
    juce::String layoutProblem;
};
} // namespace vyrhost
