#pragma once

// Reaching the dialogs an editor shows: its top dialog host, that host's content, and running a
// dialog's fades to their end on the UI library's manual clock.

#include "editor/PluginEditor.h"
#include "support/TestSupport.h"
#include "ui/DialogContents.h"
#include "ui/support/UiTestSupport.h"

namespace vyrtest::editor
{
inline QorDialog::EmbeddedDialogHost* topDialog (VYRAudioProcessorEditor& editor)
{
    return dynamic_cast<QorDialog::EmbeddedDialogHost*> (editor.topModalHost.getComponent());
}

template <typename Content> Content* topDialogContent (VYRAudioProcessorEditor& editor)
{
    auto* host = topDialog (editor);
    return host != nullptr ? dynamic_cast<Content*> (host->getContent()) : nullptr;
}

/** The dialog hosts among the editor's children (registered or not). */
inline int dialogHostsOn (juce::Component& parent)
{
    int count = 0;
    for (auto* child : parent.getChildren())
        if (dynamic_cast<QorDialog::EmbeddedDialogHost*> (child) != nullptr)
            ++count;
    return count;
}

/** Waits until the window around `editor` is mapped and holds the X input focus: only then can a
    component inside it take keyboard focus, as a dialog does when it opens. */
inline bool waitForWindowFocus (juce::Component& editor)
{
    return vyrtest::pumpMessagesUntil (
        [&editor]
        {
            auto* peer = editor.getPeer();
            if (peer == nullptr)
                return false;
            if (!peer->isFocused())
                peer->grabFocus();
            return peer->isFocused();
        });
}

/** Moves the manual clock past a dialog transition and lets the timers of the hosts on `parent` see
    it, until no host there is fading out any more. */
inline bool finishDialogTransitions (vyrtest::ui::ScopedManualClock& clock, juce::Component& parent)
{
    clock.advance (qorSIG::ui::ModalTransitionHost::transitionMs + 50.0);
    return vyrtest::pumpMessagesUntil (
        [&parent]
        {
            for (auto* child : parent.getChildren())
                if (auto* host = dynamic_cast<QorDialog::EmbeddedDialogHost*> (child);
                    host != nullptr && host->isDismissing())
                    return false;
            return true;
        });
}
} // namespace vyrtest::editor
