/*
 * Measures the input and output of a render as blocks pass through. MeasuredInput reads each block
 * from its source, hands what came back to its SignalMeasures, and remembers whether a read came
 * back short. SignalMeasures keeps a running peak, a count of non-finite samples and a loudness
 * meter. StoredMeasures keeps the peak of each sample as PendingWavFile stores it and counts the
 * clipped ones. The text methods turn these running totals into the strings the tool prints.
 */
#include "tools/host/RenderMeasures.h"

#include "tools/host/PendingWavFile.h"

#include <cmath>

namespace vyrhost
{
namespace
{
/** "-12.67 dBFS", or "-inf dBFS" for a peak of digital silence. */
juce::String peakText (float peak)
{
    // The floor of -1000 dB is never reached, since zero goes to the other branch; a peak of 0.5
    // gives "-6.02 dBFS".
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) + " dBFS"
                       : juce::String ("-inf dBFS");
}
} // namespace

SignalMeasures::SignalMeasures (double sampleRate, int numChannels) :
    loudness (sampleRate, numChannels), channels (numChannels)
{
}

void SignalMeasures::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            // A NaN or infinity is left out of the peak, and only counted.
            if (std::isfinite (samples[i]))
                peak = std::max (peak, std::abs (samples[i]));
            else
                ++nonFinite;
        }
    }
    // The meter sees every channel of the block, not only the first `channels`.
    loudness.add (block.getArrayOfReadPointers(), numSamples);
    length += numSamples;
}

juce::String SignalMeasures::peakText() const
{
    return vyrhost::peakText (peak);
}

juce::String SignalMeasures::nonFiniteText() const
{
    return nonFinite == 1 ? juce::String ("1 sample that is not a finite number")
                          : juce::String (nonFinite) + " samples that are not finite numbers";
}

juce::String SignalMeasures::loudnessText() const
{
    // Non-finite samples are checked first, then silence, then length. A silent file under 0.4 s
    // therefore still reads "-inf LUFS".
    if (nonFinite > 0)
        return "not measured: it holds " + nonFiniteText();
    if (peak == 0.0f)
        return "-inf LUFS";
    if (!loudness.holdsABlock())
        return "too short to measure: under 0.4 s";
    const double lufs = loudness.integrated();
    // A non-finite result means every block fell below the meter's gate.
    return std::isfinite (lufs) ? juce::String (lufs, 2) + " LUFS"
                                : juce::String ("too quiet to measure: below -70 LUFS");
}

void StoredMeasures::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            // Non-finite samples are neither measured here nor counted as clipped.
            if (!std::isfinite (samples[i]))
                continue;
            peak = std::max (peak, std::abs (PendingWavFile::storedValue (samples[i])));
            clipped += PendingWavFile::clips (samples[i]) ? 1 : 0;
        }
    }
    length += numSamples;
}

juce::String StoredMeasures::peakText() const
{
    return vyrhost::peakText (peak);
}

MeasuredInput::MeasuredInput (BlockSource& sourceToRead, double sampleRate) :
    source (sourceToRead), measured (sampleRate, sourceToRead.getNumChannels())
{
}

int MeasuredInput::read (juce::AudioBuffer<float>& block, int count)
{
    const int got = source.read (block, count);
    measured.add (block, got);
    // Once a read comes back short, `ended` stays true.
    ended = ended || got < count;
    return got;
}
} // namespace vyrhost
