#pragma once

// A 24-bit WAV file written block by block into a temporary file, which reaches its target only when
// the whole file is committed: a render that stops early (a failed read or write, an interruption)
// leaves an existing target as it was and no temporary file behind. A regular file is replaced by
// the temporary file written beside it; a device or FIFO, which must never be replaced, receives the
// finished file's bytes, written from a temporary file in the system's temporary folder.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vyrhost
{
class PendingWavFile
{
public:
    enum class Delivery
    {
        replaceFile, // the target is a regular file, or none yet
        intoStream   // the target is a character device or a FIFO, opened for writing on commit
    };

    /** Opens the temporary file; `isOpen` tells whether that worked. Destroyed uncommitted, it
        removes its temporary file. */
    PendingWavFile (const juce::File& target, double sampleRate, int numChannels,
                    Delivery delivery = Delivery::replaceFile);

    bool isOpen() const { return writer != nullptr; }
    const juce::File& getTemporaryFile() const { return temporary->getFile(); }

    /** Appends `numSamples` samples of each channel; false when they could not be written. */
    bool write (const float* const* channels, int numSamples);
    bool write (const juce::AudioBuffer<float>& block);

    /** Finishes the file and hands it to the target: moved over a regular file, or written into a
        device or FIFO (which waits for a FIFO's reader). False when that fails; the temporary file is
        removed either way, and a regular target is then left as it was. */
    bool commit();

private:
    // Declared first: the writer closes its file before this removes it.
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::File target;
    Delivery delivery;
    int channels;
};
} // namespace vyrhost
