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

/** For close functions that any thread may call: on the message thread answers false and the
    caller goes on; elsewhere posts `close` to the message thread for `editor` (unless it is closing
    or there is no message loop any more) and answers true, so the caller returns. */
inline bool postedToMessageThread (VYRAudioProcessorEditor& editor, void (VYRAudioProcessorEditor::*close)())
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return true;
    if (messageManager->isThisTheMessageThread())
        return false;
    if (!editor.tearingDown)
        juce::MessageManager::callAsync (
            whileEditorAlive (editor, [close] (VYRAudioProcessorEditor& alive) { (alive.*close)(); }));
    return true;
}
