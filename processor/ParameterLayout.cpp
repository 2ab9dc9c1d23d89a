#include "processor/VYRAudioProcessor.h"

// Placeholder layout: every identifier as a plain 0..1 parameter until the real layout lands.
juce::AudioProcessorValueTreeState::ParameterLayout VYRAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* id : rawParameterIds)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, id,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    return layout;
}
