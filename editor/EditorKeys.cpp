#include "editor/PluginEditor.h"
#include "state/ParameterTable.h"

#include <cmath>

// Keyboard shortcuts.

namespace
{
enum ShortcutCommand : int
{
    togglePanelCommand = 65233,
    switchSlotCommand = 65234,
    toggleBypassCommand = 65235,
    copySlotCommand = 65236,
    nextDelayTypeCommand = 65238,
    togglePresetBrowserCommand = 65242,
    nextPresetCommand = 65243,
    previousPresetCommand = 65244,
    randomiseCommand = 65245
};

constexpr int kSlotSwitchHoldOffMs = 60;
constexpr int kNumDelayTypes = 12;

/** The command of a shortcut key, or 0 when the key is none. */
int commandForKey (const juce::KeyPress& key)
{
    const auto character = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    const auto modifiers = key.getModifiers();

    if (character == 'n')
        return (modifiers.isCtrlDown() || modifiers.isAltDown()) ? 0 : randomiseCommand;

    switch (character)
    {
    case 'i':
        return togglePanelCommand;
    case 'a':
        return switchSlotCommand;
    case 'b':
        return toggleBypassCommand;
    case 'c':
        return copySlotCommand;
    case 'm':
        return nextDelayTypeCommand;
    case 'p':
        return togglePresetBrowserCommand;
    default:
        break;
    }

    if (modifiers.isShiftDown())
    {
        if (key.getKeyCode() == juce::KeyPress::rightKey)
            return nextPresetCommand;
        if (key.getKeyCode() == juce::KeyPress::leftKey)
            return previousPresetCommand;
    }
    return 0;
}

/** Turns the editor's shortcut keys into commands. Registered on the editor, so it sees every key
    that the focused component inside the window leaves unused. */
class InfoKeyListener : public juce::KeyListener
{
public:
    explicit InfoKeyListener (VYRAudioProcessorEditor& owner) : editor (&owner) {}

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        auto* owner = dynamic_cast<VYRAudioProcessorEditor*> (editor.getComponent());
        if (owner == nullptr || owner->modalHostCount > 0 || owner->isTextEditorFocused() ||
            !owner->processor.getSlotBank().areShortcutsEnabled())
            return false;

        const int command = commandForKey (key);
        if (command == 0)
            return false;
        owner->handleCommandMessage (command);
        return true;
    }

private:
    juce::Component::SafePointer<juce::Component> editor;
};

/** Writes a normalised value as one host gesture. */
void setWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

/** The keyboard's slot switch: to the other slot, with the highlight following the outcome. */
void switchToOtherSlot (VYRAudioProcessorEditor& editor)
{
    auto& bank = editor.processor.getSlotBank();
    editor.holdOffParameterTracking (kSlotSwitchHoldOffMs);
    if (bank.isStateA())
        bank.selectSlotB();
    else
        bank.selectSlotA();

    const bool stateA = bank.isStateA();
    editor.slotAButton.setHighlightLocked (stateA);
    editor.slotBButton.setHighlightLocked (!stateA);
    editor.syncSlotPresetName (stateA ? 0 : 1);
    editor.refreshPresetLabel();
}

void copyCurrentSlotToOther (VYRAudioProcessorEditor& editor)
{
    const int current = editor.processor.isStateA() ? 0 : 1;
    const int other = 1 - current;
    if (editor.processor.getSlotBank().copySlot (current, other))
    {
        editor.refreshSlotFromProcessor (other);
        editor.flashSlotButton (other);
    }
}

void toggleBypass (juce::AudioProcessorValueTreeState& state)
{
    if (auto* bypass = state.getParameter (parameterId (rawBypassOn)))
        setWithGesture (*bypass, bypass->getValue() < 0.5f ? 1.0f : 0.0f);
}

void stepDelayType (juce::AudioProcessorValueTreeState& state)
{
    auto* type = state.getParameter (parameterId (rawDelayType));
    if (type == nullptr)
        return;
    // nearbyint rounds halves to even under the default rounding mode.
    const int current = juce::jlimit (0, kNumDelayTypes - 1,
                                      static_cast<int> (std::nearbyint (type->convertFrom0to1 (type->getValue()))));
    setWithGesture (*type, type->convertTo0to1 (static_cast<float> ((current + 1) % kNumDelayTypes)));
}
} // namespace

bool VYRAudioProcessorEditor::isTextEditorFocused() const
{
    for (auto* component = juce::Component::getCurrentlyFocusedComponent(); component != nullptr;
         component = component->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (component) != nullptr)
            return true;
    return false;
}

std::unique_ptr<juce::KeyListener> VYRAudioProcessorEditor::makeInfoKeyListener()
{
    // Hosts pass keys only while something inside the window has the focus: the editor takes it on
    // any click in the window, though not by itself on opening, so the host keeps its keys until then.
    setWantsKeyboardFocus (true);
    return std::make_unique<InfoKeyListener> (*this);
}

void VYRAudioProcessorEditor::focusGained (juce::Component::FocusChangeType)
{
    // The window takes the focus itself when it becomes active again, which must not take it away
    // from an open dialog.
    if (modalHostCount > 0)
        if (auto* host = topModalHost.getComponent(); host != nullptr && host->isShowing())
            host->grabKeyboardFocus();
}

void VYRAudioProcessorEditor::handleCommandMessage (int commandId)
{
    auto& state = processor.getParameterTree();
    switch (commandId)
    {
    case togglePanelCommand:
        setExpanded (!expanded);
        raiseOverlays();
        break;
    case switchSlotCommand:
        switchToOtherSlot (*this);
        break;
    case toggleBypassCommand:
        toggleBypass (state);
        break;
    case copySlotCommand:
        copyCurrentSlotToOther (*this);
        break;
    case nextDelayTypeCommand:
        stepDelayType (state);
        break;
    case togglePresetBrowserCommand:
        togglePresetBrowser();
        break;
    case nextPresetCommand:
        buttonClicked (&nextPresetButton);
        break;
    case previousPresetCommand:
        buttonClicked (&prevPresetButton);
        break;
    case randomiseCommand:
        if (processor.getSlotBank().areShortcutsEnabled() && !isTextEditorFocused() && modalHostCount == 0)
            if (auto randomise = randomiseButton.onClick)
                randomise();
        break;
    default:
        break;
    }
}

bool VYRAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (modalHostCount > 0 || isTextEditorFocused())
        return false;

    if (juce::CharacterFunctions::toLowerCase (key.getTextCharacter()) == 'g')
    {
        toggleHiddenPanel();
        return true;
    }
    return false;
}
