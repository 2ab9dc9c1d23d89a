#pragma once

// What the render tool says of its input and output, measured as their blocks pass: the sample peak,
// the loudness and the samples that are no finite number. Each figure is said only when it is true:
// -inf only of digital silence, and otherwise why no figure can be given.

#include "tools/host/AudioMeasures.h"
#include "tools/host/BlockSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vyrhost
{
class SignalMeasures
{
public:
    SignalMeasures (double sampleRate, int numChannels);

    /** The next `numSamples` samples of channels 0 to numChannels - 1 of `block`. */
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** "-12.67 dBFS", or "-inf dBFS" for digital silence; samples that are no finite number do not count. */
    juce::String peakText() const;

    /** "-16.87 LUFS"; "-inf LUFS" for digital silence; otherwise why there is no figure: "too short to
        measure: under 0.4 s", "too quiet to measure: below -70 LUFS", "not measured: it holds 2
        samples that are not finite numbers". */
    juce::String loudnessText() const;

    /** "2 samples that are not finite numbers", "1 sample that is not a finite number". */
    juce::String nonFiniteText() const;

    juce::int64 getLength() const { return length; }       // samples per channel
    juce::int64 getNonFinite() const { return nonFinite; } // over all channels

private:
    LoudnessMeter loudness;
    int channels;
    float peak = 0.0f;
    juce::int64 length = 0, nonFinite = 0;
};

/** What the output file holds of a render, measured as its blocks pass: the peak of its samples as
    the file stores them, and how many samples it clipped to its full scale. */
class StoredMeasures
{
public:
    explicit StoredMeasures (int numChannels) : channels (numChannels) {}

    /** The next `numSamples` samples of channels 0 to numChannels - 1 of `block`, as the render gives
        them to the file. */
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** The file's peak: "-0.00 dBFS" for a clipped render, "-inf dBFS" for digital silence. */
    juce::String peakText() const;

    juce::int64 getClipped() const { return clipped; }           // over all channels
    juce::int64 getSamples() const { return length * channels; } // over all channels

private:
    int channels;
    float peak = 0.0f;
    juce::int64 length = 0, clipped = 0;
};

/** Passes the input's blocks on, measuring its own channels as they pass. */
class MeasuredInput : public BlockSource
{
public:
    MeasuredInput (BlockSource& sourceToRead, double sampleRate);

    int getNumChannels() const override { return source.getNumChannels(); }
    int read (juce::AudioBuffer<float>& block, int count) override;

    const SignalMeasures& measures() const { return measured; }
    bool hasEnded() const { return ended; }

private:
    BlockSource& source;
    SignalMeasures measured;
    bool ended = false;
};
} // namespace vyrhost
