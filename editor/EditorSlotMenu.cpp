/*
 * Runs the A/B state menu and the state clipboard. showStateMenu opens a QorStateMenu in a
 * CallOutBox just above the slot's button, with actions to copy the slot over the other one, copy
 * it to the clipboard, paste the clipboard into it and reset it; each success refreshes the
 * editor's mirrors of the slot and flashes its button. The clipboard is a function-static shared
 * by every editor in the process and is read or written here only under its lock. closeStateMenu
 * fades the box and dismisses it afterwards, while endCalloutAnimations ends every callout child
 * of this editor at once.
 */
#include "editor/EditorCallout.h"
#include "editor/EditorWeakCallbacks.h"
#include "editor/PluginEditor.h"
#include "ui/QorStateMenu.h"

// A/B compare, the state menu and the state clipboard.

namespace
{
// Fixed size of the state menu content.
constexpr int kStateMenuWidth = 160;
constexpr int kStateMenuHeight = 128;
constexpr int kStateMenuLift = 12; // the menu points at the button's area moved up by this
constexpr int kStateMenuFadeMs = 250;

// Any value below 1 is slot 0 and anything else is slot 1, e.g. -3 gives 0 and 7 gives 1.
int clampSlot (int slot) noexcept
{
    return slot < 1 ? 0 : 1;
}
} // namespace

VYRAudioProcessorEditor::StateClipboard& VYRAudioProcessorEditor::stateClipboard()
{
    // Created on first use and shared by all editor instances, which is why every access takes its
    // lock.
    static StateClipboard clipboard;
    return clipboard;
}

void VYRAudioProcessorEditor::showStateMenu (int slot, juce::Component& target)
{
    if (tearingDown)
        return;
    const int menuSlot = clampSlot (slot);
    const int otherSlot = 1 - menuSlot;

    if (auto* open = stateMenuCallout.getComponent(); open != nullptr && open->isShowing())
        closeStateMenu();
    // closePresetBrowser may only post itself when called off the message thread, so the pointer
    // is cleared here as well.
    if (presetBrowserCallout != nullptr)
    {
        closePresetBrowser();
        presetBrowserCallout = nullptr;
    }

    // The blob is copied under the lock and validated after the lock is released.
    juce::MemoryBlock clipboardBlob;
    {
        auto& clipboard = stateClipboard();
        const juce::ScopedLock lock (clipboard.lock);
        clipboardBlob = clipboard.stateBlob;
    }
    // Paste is offered only for a non-empty blob that the bank accepts.
    const bool pasteEnabled = !clipboardBlob.isEmpty() && processor.getSlotBank().isValidStateBlob (clipboardBlob);

    auto menu = std::make_unique<QorDialog::QorStateMenu> (
        menuSlot == 0 ? "Copy A to B" : "Copy B to A", pasteEnabled,
        whileEditorAlive (*this,
                          [menuSlot, otherSlot] (VYRAudioProcessorEditor& editor)
                          {
                              // Slot menuSlot is copied over otherSlot, so the other slot is the
                              // one refreshed and flashed.
                              if (editor.processor.getSlotBank().copySlot (menuSlot, otherSlot))
                              {
                                  editor.refreshSlotFromProcessor (otherSlot);
                                  editor.flashSlotButton (otherSlot);
                              }
                          }),
        whileEditorAlive (*this,
                          [menuSlot] (VYRAudioProcessorEditor& editor)
                          {
                              // A clipboard copy flashes this menu's own slot on success.
                              if (editor.copySlotState (menuSlot))
                                  editor.flashSlotButton (menuSlot);
                          }),
        whileEditorAlive (*this,
                          [menuSlot] (VYRAudioProcessorEditor& editor)
                          {
                              if (editor.pasteSlotState (menuSlot))
                                  editor.flashSlotButton (menuSlot);
                          }),
        whileEditorAlive (*this,
                          [menuSlot] (VYRAudioProcessorEditor& editor)
                          {
                              if (editor.processor.getSlotBank().resetSlotToDefaults (menuSlot))
                              {
                                  editor.refreshSlotFromProcessor (menuSlot);
                                  editor.flashSlotButton (menuSlot);
                              }
                          }),
        whileEditorAlive (*this, [] (VYRAudioProcessorEditor& editor) { editor.closeStateMenu(); }));
    menu->setSize (kStateMenuWidth, kStateMenuHeight);

    // The menu points at the button's bounds lifted 12 pixels.
    const auto area = target.getBounds().translated (0, -kStateMenuLift);
    auto& callout = launchEditorCallout (std::move (menu), area, *this);
    // The look-and-feel is set only when it differs from the one already in use.
    if (calloutLookAndFeel != nullptr && &callout.getLookAndFeel() != calloutLookAndFeel.get())
        callout.setLookAndFeel (calloutLookAndFeel.get());
    callout.setArrowSize (0.0f);
    // Placed again now that the box has neither border nor arrow.
    callout.updatePosition (area, getLocalBounds());
    // As with the preset browser, the box starts fully transparent and fades in, here over 250 ms.
    callout.addComponentListener (this);
    callout.setAlpha (0.0f);
    juce::Desktop::getInstance().getAnimator().fadeIn (&callout, kStateMenuFadeMs);

    stateMenuCallout = &callout;
    raiseOverlays();
}

void VYRAudioProcessorEditor::closeStateMenu()
{
    if (postedToMessageThread (*this, &VYRAudioProcessorEditor::closeStateMenu))
        return;

    if (auto* callout = dynamic_cast<juce::CallOutBox*> (stateMenuCallout.getComponent()))
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        // The fade-in stops where it is rather than jumping to its end.
        animator.cancelAnimation (callout, false);
        callout->removeComponentListener (this);
        // The fading box no longer takes clicks.
        callout->setInterceptsMouseClicks (false, false);

        // During teardown the box is dismissed at once, skipping the fade.
        if (tearingDown)
        {
            callout->setLookAndFeel (nullptr);
            callout->dismiss();
        }
        else
        {
            // The box itself fades (not a proxy image), so it stays one of this editor's children
            // until it goes and the editor's teardown can end its fade.
            if (callout->isShowing())
                animator.animateComponent (callout, callout->getBounds(), 0.0f, kStateMenuFadeMs, false, 1.0, 1.0);
            // After the fade's length the box is hidden and dismissed, unless it was already
            // deleted.
            juce::Timer::callAfterDelay (kStateMenuFadeMs,
                                         [safeCallout = juce::Component::SafePointer<juce::CallOutBox> (callout)]
                                         {
                                             if (auto* fading = safeCallout.getComponent())
                                             {
                                                 fading->setVisible (false);
                                                 fading->setLookAndFeel (nullptr);
                                                 fading->dismiss();
                                             }
                                         });
        }
    }
    stateMenuCallout = nullptr;
}

void VYRAudioProcessorEditor::endCalloutAnimations()
{
    // Only this editor's callouts: other instances' menus may be fading at the same time.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (auto* child : getChildren())
    {
        // Each CallOutBox child has its fade finished and its listener removed, then is dismissed
        // at once.
        if (auto* callout = dynamic_cast<juce::CallOutBox*> (child))
        {
            animator.cancelAnimation (callout, true);
            callout->removeComponentListener (this);
            callout->setLookAndFeel (nullptr);
            callout->dismiss();
        }
    }
}

// Returns false, leaving the clipboard unchanged, when the bank gives no blob for the slot.
// Otherwise the blob, key, dirty flag and baseline are all replaced under one lock, so a paste
// sees them together.
bool VYRAudioProcessorEditor::copySlotState (int slot)
{
    const int s = clampSlot (slot);
    auto& bank = processor.getSlotBank();
    juce::MemoryBlock blob;
    if (!bank.getSlotBlob (s, blob))
        return false;

    auto& clipboard = stateClipboard();
    const juce::ScopedLock lock (clipboard.lock);
    clipboard.stateBlob = std::move (blob);
    const auto key = bank.getSlotPresetKey (s).trim();
    // An empty slot key is stored as the default key.
    clipboard.presetKey = key.isNotEmpty() ? key : juce::String (kDefaultPresetKey);
    clipboard.dirty = bank.isSlotDirty (s);
    clipboard.hasBaseline = bank.slotHasBaseline (s);
    bank.getSlotBaseline (s, clipboard.baseline);
    return true;
}

bool VYRAudioProcessorEditor::pasteSlotState (int slot)
{
    const int s = clampSlot (slot);
    // A snapshot taken under the lock lets the bank work below run without holding it.
    StateClipboard copy;
    {
        auto& clipboard = stateClipboard();
        const juce::ScopedLock lock (clipboard.lock);
        copy.stateBlob = clipboard.stateBlob;
        copy.presetKey = clipboard.presetKey;
        copy.dirty = clipboard.dirty;
        copy.hasBaseline = clipboard.hasBaseline;
        copy.baseline = clipboard.baseline;
    }

    auto& bank = processor.getSlotBank();
    // An empty or invalid clipboard leaves the slot untouched, and the metadata is written only
    // after the blob has loaded.
    if (copy.stateBlob.isEmpty() || !bank.isValidStateBlob (copy.stateBlob))
        return false;
    if (!bank.loadSlotFromBlob (s, copy.stateBlob))
        return false;

    bank.setSlotMetadata (s, copy.presetKey.isNotEmpty() ? copy.presetKey : juce::String (kDefaultPresetKey),
                          copy.dirty, copy.hasBaseline, copy.baseline);
    refreshSlotFromProcessor (s);
    return true;
}

// Copies the bank's view of the slot into the editor's mirrors and relabels the display.
void VYRAudioProcessorEditor::refreshSlotFromProcessor (int slot)
{
    const int s = clampSlot (slot);
    auto& bank = processor.getSlotBank();
    slotPresetNames[static_cast<size_t> (s)] = bank.getSlotPresetKey (s);
    slotMirrors.dirty[static_cast<size_t> (s)].store (bank.isSlotDirty (s));
    slotMirrors.hasBaseline[static_cast<size_t> (s)].store (bank.slotHasBaseline (s));
    // The baselines form one flat array, slot after slot: slot 1, parameter 2 sits at
    // kNumSlotParams + 2.
    for (int k = 0; k < kNumSlotParams; ++k)
        slotMirrors.baseline[static_cast<size_t> (s * kNumSlotParams + k)].store (bank.getSlotBaselineValue (s, k));
    refreshPresetLabel();
}
