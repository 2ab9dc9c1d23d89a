#include "editor/PluginEditor.h"

// A/B compare, the state menu and the state clipboard.

void VYRAudioProcessorEditor::showStateMenu (int, juce::Component&) {}

void VYRAudioProcessorEditor::closeStateMenu()
{
    stateMenuCallout = nullptr;
}

bool VYRAudioProcessorEditor::copySlotState (int)
{
    return false;
}

bool VYRAudioProcessorEditor::pasteSlotState (int)
{
    return false;
}

void VYRAudioProcessorEditor::refreshSlotFromProcessor (int) {}

VYRAudioProcessorEditor::StateClipboard& VYRAudioProcessorEditor::stateClipboard()
{
    static StateClipboard clipboard;
    return clipboard;
}
