#include "editor/PluginEditor.h"

// Preset loading, the preset label and preset keys.

juce::String defaultPresetKey (const std::vector<PresetListEntry>& list)
{
    for (const auto& entry : list)
        if (entry.key.equalsIgnoreCase (kDefaultPresetKey))
            return entry.key;
    if (!list.empty() && list.front().key.isNotEmpty())
        return list.front().key;
    return kDefaultPresetKey;
}

bool splitPresetKey (const juce::String&, juce::String&, juce::String&)
{
    return false;
}

bool isFactoryPresetKey (const juce::String&)
{
    return false;
}

void VYRAudioProcessorEditor::loadPreset (const juce::String&) {}

void VYRAudioProcessorEditor::refreshPresetLabel()
{
    const int current = processor.isStateA() ? 0 : 1;
    presetDisplayButton.setButtonText (slotPresetNames[(size_t)current].fromLastOccurrenceOf ("/", false, false));
}

void VYRAudioProcessorEditor::stepPreset (int) {}
