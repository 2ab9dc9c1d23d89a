#pragma once

// A 24-bit WAV file written block by block into a temporary file, which reaches its target only when
// the whole file is committed (see ReplacementFile): a render that stops early (a failed read or
// write, an interruption) leaves an existing target as it was and no temporary file behind.

#include "platform/ReplacementFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vyrhost
{
class PendingWavFile
{
public:
    using Delivery = platform::ReplacementFile::Delivery;

    /** Opens the temporary file; `isOpen` tells whether that worked. Destroyed uncommitted, it
        removes its temporary file. `openStream`: see ReplacementFile. */
    PendingWavFile (const juce::File& target, double sampleRate, int numChannels,
                    Delivery delivery = Delivery::replaceFile, int openStream = -1);

    static constexpr int kBitsPerSample = 24; // integer samples: the file holds nothing beyond full scale

    /** The value the file holds for `sample`, as a reader gives it back: rounded to the file's steps
        and clipped to its full scale. Any thread. */
    static float storedValue (float sample);

    /** Whether the file clips `sample`: it lies beyond full scale. Any thread. */
    static bool clips (float sample) { return sample > 1.0f || sample < -1.0f; }

    bool isOpen() const { return writer != nullptr; }
    const juce::File& getTemporaryFile() const { return file.getTemporaryFile(); }

    /** Appends `numSamples` samples of each channel; false when they could not be written. */
    bool write (const float* const* channels, int numSamples);
    bool write (const juce::AudioBuffer<float>& block);

    /** Finishes the file (its header with the final length) and hands it to the target: moved over a
        regular file once on the disk, or written into a device or FIFO (which waits for a FIFO's
        reader). False when any of that fails; the temporary file is removed either way, and a regular
        target is then left as it was. */
    bool commit();

    /** Why the file could not be made, written or delivered, as the system says it ("no space left on
        the device"); "" while nothing has failed. */
    const juce::String& getError() const { return file.getError(); }
    /** Whether the target was refused before anything was written: see ReplacementFile. */
    bool hasRefusedTarget() const { return file.hasRefusedTarget(); }
    /** Whether the failure came in handing the finished file to the target. */
    bool hasFailedDelivering() const { return file.hasFailedDelivering(); }
    /** Whether a device or FIFO received part of the file before a failure. */
    bool isTargetTouched() const { return file.isTargetTouched(); }

private:
    platform::ReplacementFile file; // declared first: the writer writes its header into it as it closes
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int channels;
};
} // namespace vyrhost
