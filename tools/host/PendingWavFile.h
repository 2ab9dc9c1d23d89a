#pragma once

// A 24-bit WAV file written block by block into a temporary file beside its target, which replaces
// the target only when the whole file is committed: a render that stops early (a failed read or
// write, an interruption) leaves an existing target as it was and no temporary file behind.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vyrhost
{
class PendingWavFile
{
public:
    /** Opens the temporary file beside `target`; `isOpen` tells whether that worked. Destroyed
        uncommitted, it removes its temporary file. */
    PendingWavFile (const juce::File& target, double sampleRate, int numChannels);

    bool isOpen() const { return writer != nullptr; }

    /** Appends `numSamples` samples of each channel; false when they could not be written. */
    bool write (const float* const* channels, int numSamples);
    bool write (const juce::AudioBuffer<float>& block);

    /** Finishes the file and moves it over the target; false when that fails (the temporary file
        is then removed and the target left as it was). */
    bool commit();

private:
    juce::TemporaryFile temporary; // declared first: the writer closes its file before this removes it
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int channels;
};
} // namespace vyrhost
