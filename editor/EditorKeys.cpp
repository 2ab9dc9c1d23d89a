#include "editor/PluginEditor.h"

// Keyboard shortcuts.

bool VYRAudioProcessorEditor::isTextEditorFocused() const
{
    return false;
}

std::unique_ptr<juce::KeyListener> VYRAudioProcessorEditor::makeInfoKeyListener()
{
    return nullptr;
}

void VYRAudioProcessorEditor::handleCommandMessage (int) {}

bool VYRAudioProcessorEditor::keyPressed (const juce::KeyPress&)
{
    return false;
}
