#include "state/PresetStore.h"

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& state, juce::String productName) :
    parameterState (state), product (std::move (productName))
{
}

juce::File PresetStore::resolvePresetFile (const juce::String&) const
{
    return {};
}

bool PresetStore::loadPresetFile (const juce::File&)
{
    return false;
}
