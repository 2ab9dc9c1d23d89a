/*
 * Builds the dialog contents from shared file-local helpers. Each constructor sets up the title
 * line, the message label and buttons that all share one dark, rounded, white-text style, then
 * sets a preferred size. Each resized lays rows out from the top down and centres the buttons in a
 * row 54 px above the bottom edge. ThreeChoiceContent and PresetNameContent call resized() at the
 * end of their constructors, so their own layout runs once their extra child or changed settings
 * exist.
 */
#include "ui/DialogContents.h"

#include "ui/Fonts.h"

namespace QorDialog
{
namespace
{
// Drawn in bold before the title, which uses the medium weight.
const juce::String titlePrefix ("qorSIG  |");
const juce::Colour titleTextColour (0xFFF2F0E9u);

void setUpTitleLine (juce::Component& owner, juce::Label& prefix, juce::Label& title, const juce::String& titleText)
{
    prefix.setText (titlePrefix, juce::dontSendNotification);
    prefix.setFont (juce::Font (montserratBoldFont (16.0f)));
    title.setText (titleText, juce::dontSendNotification);
    title.setFont (juce::Font (montserratMediumFont (16.0f)));
    // Both labels share one colour and left alignment, and both become visible children of owner.
    for (auto* label : { &prefix, &title })
    {
        label->setColour (juce::Label::textColourId, titleTextColour);
        label->setJustificationType (juce::Justification::centredLeft);
        owner.addAndMakeVisible (*label);
    }
}

void setUpMessage (juce::Component& owner, qorSIG::ui::ModalMessageLabel& label, const juce::String& message)
{
    label.setFont (juce::Font (montserratMediumFont (16.0f)));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setText (message, juce::dontSendNotification);
    owner.addAndMakeVisible (label);
}

void styleDialogButton (BarButton& button)
{
    button.setOutlined (false);
    button.setTextAlwaysWhite (true);
    button.useDarkStyle (true);
    button.enableHoverBlend (true);
    button.setCornerRadius (12.0f);
    button.setRoundedCorners (true, true, true, true);
}

juce::Font buttonFont()
{
    return juce::Font (montserratMediumFont (16.0f));
}

/** Lays out the "qorSIG  |" prefix and the title in a line `lineHeight` high at the top. */
void layOutTitleLine (const juce::Component& owner, juce::Label& prefix, juce::Label& title, int lineHeight)
{
    // A 12 px margin on each side. prefixWidth is the prefix's text width plus 10 px, capped at
    // the row width, and the title takes whatever remains.
    const int rowWidth = juce::jmax (owner.getWidth() - 24, 0);
    const int prefixWidth = juce::jmin (rowWidth, textWidth (titlePrefix, prefix.getFont()) + 10);
    // The label height is lineHeight minus 12, placed at y = 6, which leaves 6 px above and below.
    // A 40 px line gives 28 px labels.
    const int height = juce::jmax (lineHeight - 12, 0);
    prefix.setBounds (12, 6, prefixWidth, height);
    title.setBounds (12 + prefixWidth, 6, rowWidth - prefixWidth, height);
}

void placeButtons (std::initializer_list<BarButton*> buttons, int x0, int y)
{
    // Buttons are placed left to right, 148 px apart, starting at x0.
    for (auto* button : buttons)
    {
        button->setBounds (x0, y, DialogMetrics::buttonWidth, DialogMetrics::buttonHeight);
        x0 += DialogMetrics::buttonPitch;
    }
}
} // namespace

ConfirmContent::ConfirmContent (const juce::String& title, const juce::String& message,
                                const juce::String& confirmLabel, const juce::String& cancelLabel) :
    confirmButton (confirmLabel.isNotEmpty() ? confirmLabel : juce::String ("OK"), buttonFont()),
    cancelButton (cancelLabel.isNotEmpty() ? cancelLabel : juce::String ("CANCEL"), buttonFont())
{
    setUpTitleLine (*this, prefixLabel, titleLabel, title);
    setUpMessage (*this, messageLabel, message);

    for (auto* button : { &confirmButton, &cancelButton })
    {
        // Both labels are shown upper-cased, whatever case the caller passed.
        button->setButtonText (button->getName().toUpperCase());
        styleDialogButton (*button);
        addAndMakeVisible (*button);
    }
    // The cancel button exists either way. It is only hidden, and resized checks its visibility to
    // choose the layout.
    cancelButton.setVisible (cancelLabel.isNotEmpty());

    // Height is the message height at width 452, plus 112, clamped to 180..360. A 40 px message
    // gives 152, which is raised to 180.
    setPreferredSize (width,
                      juce::jlimit (minHeight, maxHeight, messageLabel.getTextHeightForWidth (width - 28) + 112));
}

void ConfirmContent::resized()
{
    // The title line is 40 px, or the whole height if that is smaller.
    const int titleLineHeight = juce::jmin (getHeight(), 40);
    layOutTitleLine (*this, prefixLabel, titleLabel, titleLineHeight);

    // With a height of 180: min(140, 80) - 12 = 68 px of message, placed at y = 46. Taking 100 off
    // the height leaves room for the button row.
    const int messageHeight = juce::jmin (getHeight() - titleLineHeight, juce::jmax (getHeight() - 100, 0)) - 12;
    messageLabel.setBounds (14, titleLineHeight + 6, juce::jmax (getWidth() - 28, 0), juce::jmax (messageHeight, 0));

    const int y = getHeight() - DialogMetrics::buttonRowFromBottom;
    if (cancelButton.isVisible())
        placeButtons ({ &confirmButton, &cancelButton }, (getWidth() - DialogMetrics::twoButtonRowWidth) / 2, y);
    else
        placeButtons ({ &confirmButton }, (getWidth() - DialogMetrics::buttonWidth) / 2, y);
}

ThreeChoiceContent::ThreeChoiceContent (const juce::String& title, const juce::String& message,
                                        const juce::String& confirmLabel, const juce::String& thirdLabel,
                                        const juce::String& cancelLabel) :
    ConfirmContent (title, message, confirmLabel, cancelLabel),
    thirdButton (thirdLabel, buttonFont())
{
    // Unlike confirm and cancel, this text is not upper-cased.
    thirdButton.setButtonText (thirdLabel);
    styleDialogButton (thirdButton);
    addAndMakeVisible (thirdButton);
    resized();
}

void ThreeChoiceContent::resized()
{
    // The base layout places confirm and cancel first. The call below then moves all three into
    // one 424 px row, starting at x = 28 when the width is 480.
    ConfirmContent::resized();
    // The cancel position is kept even while that button is hidden.
    placeButtons ({ &confirmButton, &thirdButton, &cancelButton },
                  (getWidth() - DialogMetrics::threeButtonRowWidth) / 2,
                  getHeight() - DialogMetrics::buttonRowFromBottom);
}

TextInputContent::TextInputContent (const juce::String& title, const juce::String& message,
                                    const juce::String& initialText, bool isSingleLine) :
    auxButton ({}, buttonFont()),
    confirmButton ("OK", buttonFont()), cancelButton ("CANCEL", buttonFont()), singleLine (isSingleLine)
{
    setUpTitleLine (*this, prefixLabel, titleLabel, title);
    setUpMessage (*this, messageLabel, message);

    // A multi-line editor also gets a vertical scroll bar. Return only starts a new line in that
    // case.
    editor.setMultiLine (!singleLine, !singleLine);
    editor.setReturnKeyStartsNewLine (!singleLine);
    editor.setFont (juce::Font (montserratMediumFont (16.0f)));
    editor.setText (initialText, true);
    editor.setJustification (juce::Justification::centred);
    editor.setPopupMenuEnabled (true);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF2D2D2Du));
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x42D368ACu));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    editor.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xFFD368ACu));
    editor.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x80FFFFFFu));
    editor.setColour (juce::ScrollBar::trackColourId, juce::Colour (0xFF383838u));
    addAndMakeVisible (editor);

    for (auto* button : { &auxButton, &confirmButton, &cancelButton })
    {
        button->setButtonText (button->getName());
        styleDialogButton (*button);
        addAndMakeVisible (*button);
    }
    // auxButton is only shown for multi-line input. resized uses its visibility to choose between
    // a row of two buttons and a row of three.
    auxButton.setVisible (!singleLine);

    // Return submits only in the one-line form. In the multi-line form, Return stays inside the
    // editor.
    if (singleLine)
        editor.onReturn = [this]
        {
            // Called through a copy: the function may replace itself or close this dialog.
            if (auto submit = onSubmit)
                submit();
        };

    setPreferredSize (640, 384);
}

void TextInputContent::resized()
{
    // The title line is 48 px, or the whole height if that is smaller.
    const int titleLineHeight = juce::jmin (getHeight(), 48);
    layOutTitleLine (*this, prefixLabel, titleLabel, titleLineHeight);

    // The message block is its text height plus 12, clamped to 40..80 and capped by the height
    // left below the title. A 20 px message gets 40.
    const int messageBlock =
        juce::jmin (juce::jlimit (40, 80, messageLabel.getTextHeightForWidth (getWidth() - 24) + 12),
                    getHeight() - titleLineHeight);
    messageLabel.setBounds (12, titleLineHeight + 6, juce::jmax (getWidth() - 24, 0),
                            juce::jmax (messageBlock - 12, 0));

    const int rest = getHeight() - titleLineHeight - messageBlock;
    // Reserves 72 px for the button row. At the preferred height of 384 with a 40 px message
    // block, rest is 296, which gives a 212 px editor at y = 94.
    const int editorBlock = juce::jmin (rest, juce::jmax (rest - 72, 0));
    editor.setBounds (24, titleLineHeight + 6 + messageBlock, juce::jmax (getWidth() - 48, 0),
                      juce::jmax (editorBlock - 12, 0));

    const int y = getHeight() - DialogMetrics::buttonRowFromBottom;
    // Three buttons at width 640 start at x = 108. Two buttons start at x = 182.
    if (auxButton.isVisible())
        placeButtons ({ &auxButton, &confirmButton, &cancelButton },
                      (getWidth() - DialogMetrics::threeButtonRowWidth) / 2, y);
    else
        placeButtons ({ &confirmButton, &cancelButton }, (getWidth() - DialogMetrics::twoButtonRowWidth) / 2, y);
}

PresetNameContent::PresetNameContent (const juce::String& title, const juce::String& message,
                                      const juce::String& initialText) :
    TextInputContent (title, message, initialText, true)
{
    // A smaller font than the base's 16 px for the message.
    messageLabel.setFont (juce::Font (montserratMediumFont (15.0f)));
    confirmButton.setButtonText ("SAVE");
    setPreferredSize (640, 224);
    // Lays out again with this class's resized now that the font and text have changed.
    resized();
}

void PresetNameContent::resized()
{
    const int titleLineHeight = juce::jmin (getHeight(), 48);
    layOutTitleLine (*this, prefixLabel, titleLabel, titleLineHeight);

    // Here the message block is clamped to 36..48, and the editor is fixed at 32 px high.
    const int messageBlock = juce::jlimit (36, 48, messageLabel.getTextHeightForWidth (getWidth() - 24) + 12);
    // Centres the message and editor vertically between the title and the buttons. With a height
    // of 224 and a 36 px block, top = (224 - 48 - 36 - 94) / 2 = 23, so the message sits at y = 77
    // and the editor at y = 115.
    const int top = juce::jmax ((getHeight() - titleLineHeight - messageBlock - 94) / 2, 0);
    messageLabel.setBounds (12, titleLineHeight + 6 + top, juce::jmax (getWidth() - 24, 0),
                            juce::jmax (messageBlock - 12, 0));
    editor.setBounds (24, titleLineHeight + 8 + messageBlock + top, juce::jmax (getWidth() - 48, 0), 32);

    // Always two buttons, since the one-line base hides auxButton.
    placeButtons ({ &confirmButton, &cancelButton }, (getWidth() - DialogMetrics::twoButtonRowWidth) / 2,
                  getHeight() - DialogMetrics::buttonRowFromBottom);
}
} // namespace QorDialog
