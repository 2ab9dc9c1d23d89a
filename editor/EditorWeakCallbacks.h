#pragma once

// Callbacks that may outlive the editor (callout actions, dialog results): they reach the editor
// through a weak reference and do nothing once it is gone or closing. Message thread only.

#include "editor/PluginEditor.h"

/** Wraps `action` (called with the editor and the callback's own arguments) so that it runs only
    while `editor` still exists and is not being torn down. */
template <typename Action> auto whileEditorAlive (VYRAudioProcessorEditor& editor, Action action)
{
    return [safeEditor = juce::Component::SafePointer<VYRAudioProcessorEditor> (&editor), action] (auto&&... args)
    {
        if (auto* alive = safeEditor.getComponent(); alive != nullptr && !alive->tearingDown)
            action (*alive, args...);
    };
}
