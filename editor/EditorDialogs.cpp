// The dialogs of the window: messages and questions drawn inside the editor, and the stack that keeps
// the newest live one on top, at full size and focused.

#include "editor/EmbeddedDialogPresenter.h"
#include "ui/DialogContents.h"
#include "state/ParameterTable.h"

namespace
{
// Same opacity the bypass veil fades to when the bypass parameter turns on, so restoring it
// instantly here looks like a finished fade.
constexpr float kBypassVeilAlpha = 0.8f;

/** The dialog host takes the content's own look-and-feel unless it already uses it. */
void adoptDialogLookAndFeel (juce::Component& host, QorDialog::QorModalContent& content)
{
    // Comparing the pointers first skips setLookAndFeel when the host already uses this
    // look-and-feel, since JUCE sends a look-and-feel change to the whole component tree on every
    // call.
    if (&host.getLookAndFeel() != &content.getDialogLookAndFeel())
        host.setLookAndFeel (&content.getDialogLookAndFeel());
}
} // namespace

namespace QorDialog
{
// Both pointers are SafePointers, so a host that is already deleted makes this do nothing, and a
// parent that is gone only skips the unregistering and removal; the host itself is still deleted.
// Its look-and-feel is cleared first, so the host no longer refers to the content's look-and-feel
// while it is destroyed.
void tearDownEmbeddedDialog (juce::Component::SafePointer<juce::Component> parent,
                             juce::Component::SafePointer<EmbeddedDialogHost> host)
{
    if (host == nullptr)
        return;

    auto* dialog = host.getComponent();
    dialog->setLookAndFeel (nullptr);
    if (parent != nullptr)
    {
        // Only the editor keeps a modal stack; any other parent just loses the child.
        // Unregistering lets the editor raise and focus the next dialog, or restore the bypass
        // veil.
        if (auto* editor = dynamic_cast<VYRAudioProcessorEditor*> (parent.getComponent()))
            editor->unregisterModalComponent (dialog);
        parent->removeChildComponent (dialog);
    }
    delete dialog;
}

// A parent that is not the editor registers nothing, so the stack does not size, raise or focus
// its dialogs.
void registerEmbeddedDialog (juce::Component& parent, EmbeddedDialogHost& host)
{
    if (auto* editor = dynamic_cast<VYRAudioProcessorEditor*> (&parent))
        editor->registerModalComponent (&host);
}
} // namespace QorDialog

// The factory copies the four strings by value. The setup wires each button to finish with its own
// result code, and the result lambda passes that code on to onResult.
void VYRAudioProcessorEditor::showConfirmDialog (const juce::String& title, const juce::String& message,
                                                 const juce::String& confirmLabel, const juce::String& cancelLabel,
                                                 std::function<void (int)> onResult)
{
    using QorDialog::ConfirmContent;
    QorDialog::showEmbedded<ConfirmContent> (
        this, [=] { return new ConfirmContent (title, message, confirmLabel, cancelLabel); },
        [] (ConfirmContent* content, juce::Component* host, std::function<void (int)> finish)
        {
            content->confirmButton.onClick = [finish] { finish (QorDialog::confirmed); };
            content->cancelButton.onClick = [finish] { finish (QorDialog::cancelled); };
            adoptDialogLookAndFeel (*host, *content);
        },
        [callback = std::move (onResult)] (ConfirmContent*, int result)
        {
            // An empty std::function is skipped, so callers may pass no callback at all.
            if (callback)
                callback (result);
        });
}

void VYRAudioProcessorEditor::showPresetNameDialog (const juce::String& title, const juce::String& prompt,
                                                    const juce::String& defaultName,
                                                    std::function<void (int, const juce::String&)> onResult)
{
    using QorDialog::PresetNameContent;
    QorDialog::showEmbedded<PresetNameContent> (
        this, [=] { return new PresetNameContent (title, prompt, defaultName); },
        [] (PresetNameContent* content, juce::Component* host, std::function<void (int)> finish)
        {
            content->confirmButton.onClick = [finish] { finish (QorDialog::confirmed); };
            content->cancelButton.onClick = [finish] { finish (QorDialog::cancelled); };
            adoptDialogLookAndFeel (*host, *content);

            auto& field = content->editor;
            field.grabKeyboardFocus();
            // Selected from the start, so the caret ends at the end of the text and typing
            // replaces it.
            field.setCaretPosition (0);
            // The highlight runs from 0 to the full character count, so the whole default name is
            // selected.
            field.setHighlightedRegion ({ 0, field.getTotalNumChars() });
            // Submitting from the field ends the dialog as confirmed, the same as the confirm
            // button.
            content->onSubmit = [finish] { finish (QorDialog::confirmed); };
        },
        [callback = std::move (onResult)] (PresetNameContent* content, int result)
        {
            // A null content still reports its result code, with an empty string as the name.
            if (callback)
                callback (result, content != nullptr ? content->editor.getText() : juce::String());
        });
}

//==============================================================================
void VYRAudioProcessorEditor::registerModalComponent (juce::Component* host)
{
    // Entries whose host has been deleted read as null through their SafePointer and are pruned
    // first, so modalHostCount counts only live dialogs. Registering the same host twice stores it
    // twice.
    modalHosts.erase (
        std::remove_if (modalHosts.begin(), modalHosts.end(), [] (const auto& entry) { return entry == nullptr; }),
        modalHosts.end());
    modalHosts.emplace_back (host);
    // The newest registration is always the top, whatever else is open.
    topModalHost = host;
    modalHostCount = static_cast<int> (modalHosts.size());

    if (auto* top = topModalHost.getComponent())
    {
        // The top host covers the whole editor, then is raised and given the focus so keys reach
        // it and not the shortcuts.
        top->setBounds (getLocalBounds());
        top->toFront (true);
        top->grabKeyboardFocus();
    }
}

void VYRAudioProcessorEditor::unregisterModalComponent (juce::Component* host)
{
    // Removes every copy of host along with dead entries, so one call is enough even after a
    // duplicate registration.
    modalHosts.erase (std::remove_if (modalHosts.begin(), modalHosts.end(),
                                      [host] (const auto& entry) { return entry == nullptr || entry == host; }),
                      modalHosts.end());
    // The new top is the most recently registered live dialog still on the stack. It gets the same
    // full-size bounds, raise and focus as a new registration.
    topModalHost = modalHosts.empty() ? nullptr : modalHosts.back().getComponent();
    modalHostCount = static_cast<int> (modalHosts.size());

    if (auto* top = topModalHost.getComponent())
    {
        top->setBounds (getLocalBounds());
        top->toFront (true);
        top->grabKeyboardFocus();
        // While another dialog stays open the veil stays hidden, because raiseOverlays hides it
        // whenever the count is above zero.
        return;
    }

    // While a dialog shows, the layout hides the bypass veil; once the last one has gone a bypassed
    // effect must look bypassed again, at once rather than with a fade.
    if (modalHostCount == 0 && !tearingDown)
    {
        // A normalised value above 0.5 counts as bypassed, the same threshold the parameter
        // listener uses.
        auto* bypass = processor.getParameterTree().getParameter (parameterId (rawBypassOn));
        if (bypass != nullptr && bypass->getValue() > 0.5f)
        {
            // Stopping the timer cancels any fade still running, so it cannot overwrite the alpha
            // that is set directly next.
            bypassVeil.stopTimer();
            bypassVeil.mode = 1;
            bypassVeil.targetAlpha = kBypassVeilAlpha;
            bypassVeil.setAlpha (kBypassVeilAlpha);
            bypassVeil.setVisible (true);
            // Puts the now-visible veil back in its place in the overlay stacking order.
            raiseOverlays();
        }
    }
}
