#include "processor/VYRAudioProcessor.h"

void VYRAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A host that processes before preparing hears its input unchanged.
    if (maxBlockSize == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    const int numOut = getTotalNumOutputChannels();
    const int numIn = getTotalNumInputChannels();
    if (numIn == 1 && numOut == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
    {
        const float peak = buffer.getMagnitude (ch, 0, buffer.getNumSamples());
        outputLevelDb[(size_t) ch].store (peak > 1.0e-12f ? 20.0f * std::log10 (peak) : -100.0f,
                                          std::memory_order_relaxed);
    }
    meterUpdateCount.fetch_add (1);
}
