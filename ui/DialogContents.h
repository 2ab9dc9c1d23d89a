#pragma once

// The contents of the dialogs shown inside the editor: a confirmation or message, a three-way
// choice, a text input and the one-line preset-name input. Each builds and lays out its children
// only; the presenter that shows it wires the buttons and reads the text field. Message thread only.

#include "ui/BarButton.h"
#include "ui/ModalMessageLabel.h"
#include "ui/QorDialogFramework.h"

#include <functional>

namespace QorDialog
{
/** Sizes shared by every dialog content. */
struct DialogMetrics
{
    static constexpr int buttonWidth = 128;
    static constexpr int buttonHeight = 32;
    /** Distance between the left edges of neighbouring buttons (20 px apart). */
    static constexpr int buttonPitch = 148;
    /** Distance from the button row's top to the content's bottom edge. */
    static constexpr int buttonRowFromBottom = 54;
    static constexpr int twoButtonRowWidth = buttonPitch + buttonWidth;
    static constexpr int threeButtonRowWidth = 2 * buttonPitch + buttonWidth;
};

/** A title line, a message and one or two buttons. An empty cancel label hides the cancel
    button (a message with a single button); an empty confirm label reads "OK". */
class ConfirmContent : public QorModalContent
{
public:
    static constexpr int width = 480;
    static constexpr int minHeight = 180;
    static constexpr int maxHeight = 360;

    ConfirmContent (const juce::String& title, const juce::String& message, const juce::String& confirmLabel,
                    const juce::String& cancelLabel);

    void resized() override;

    juce::Label prefixLabel;
    juce::Label titleLabel;
    qorSIG::ui::ModalMessageLabel messageLabel;
    BarButton confirmButton;
    BarButton cancelButton;
};

/** A confirmation with a third button between the two; the third label keeps its case. */
class ThreeChoiceContent : public ConfirmContent
{
public:
    ThreeChoiceContent (const juce::String& title, const juce::String& message, const juce::String& confirmLabel,
                        const juce::String& thirdLabel, const juce::String& cancelLabel);

    void resized() override;

    BarButton thirdButton;
};

/** A title line, a message, a text field and two or three buttons. A one-line input submits on
    Return through `onSubmit`; a multi-line input needs Ctrl+Return to confirm and shows `auxButton`,
    whose text and action belong to its user. */
class TextInputContent : public QorModalContent
{
public:
    TextInputContent (const juce::String& title, const juce::String& message, const juce::String& initialText,
                      bool singleLine);

    bool acceptsReturnKey() const override { return singleLine; }
    void resized() override;

    std::function<void()> onSubmit;
    juce::Label prefixLabel;
    juce::Label titleLabel;
    qorSIG::ui::ModalMessageLabel messageLabel;
    QorDialogTextEditor editor;
    BarButton auxButton;
    BarButton confirmButton;
    BarButton cancelButton;

private:
    bool singleLine;
};

/** The one-line input that names a preset before it is saved. */
class PresetNameContent : public TextInputContent
{
public:
    PresetNameContent (const juce::String& title, const juce::String& message, const juce::String& initialText);

    void resized() override;
};
} // namespace QorDialog
