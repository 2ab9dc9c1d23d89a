#include "editor/PluginEditor.h"

// Dialog presenters and the modal stack.

void VYRAudioProcessorEditor::showConfirmDialog (const juce::String&, const juce::String&, const juce::String&,
                                                 const juce::String&, std::function<void (int)>)
{
}

void VYRAudioProcessorEditor::showPresetNameDialog (const juce::String&, const juce::String&, const juce::String&,
                                                    std::function<void (int, const juce::String&)>)
{
}

void VYRAudioProcessorEditor::registerModalComponent (juce::Component*) {}

void VYRAudioProcessorEditor::unregisterModalComponent (juce::Component*) {}
