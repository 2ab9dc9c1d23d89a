/*
 * Holds the editor's save and delete members reached from the preset browser's action rows; each
 * body shown is empty.
 */
#include "editor/PluginEditor.h"

// Saving and deleting user presets.

void VYRAudioProcessorEditor::promptSavePreset() {}

void VYRAudioProcessorEditor::validatePresetName (int, const juce::String&) {}

void VYRAudioProcessorEditor::savePreset (const juce::String&) {}

void VYRAudioProcessorEditor::confirmDeletePreset() {}

void VYRAudioProcessorEditor::deletePreset (int) {}
