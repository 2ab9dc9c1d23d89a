/*
 * Implements the dialog pieces: a one-line text measure, rounded text fields, the card-painted
 * content base, a text field whose Return runs a function, and the host that centres its content
 * and turns keys into results. The host keeps a plain pointer to its content, taken from the
 * transition base at construction. It reads the content's preferred size in resized() and its
 * acceptsReturnKey() in keyPressed(). Results reach the owner only through report(), which runs a
 * copy of the callback.
 */
#include "ui/QorDialogFramework.h"

#include "ui/PanelPainter.h"

namespace QorDialog
{
int textWidth (const juce::String& text, const juce::Font& font)
{
    // Empty text gives 0 without laying out any glyphs.
    if (text.isEmpty())
        return 0;
    juce::GlyphArrangement glyphs;
    // The 1e10 width keeps the line from being curtailed, so the bounding box spans every visible
    // glyph; ceil rounds up, e.g. 41.2 px gives 42.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
    return static_cast<int> (std::ceil (glyphs.getBoundingBox (0, -1, false).getWidth()));
}

QorDialogLookAndFeel::QorDialogLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xFF4C4C4Cu));
}

void QorDialogLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), cornerRadius);
}

void QorDialogLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The outline is skipped unless the editor or one of its children has focus, so an unfocused
    // field shows only its filled background.
    if (!editor.hasKeyboardFocus (true))
        return;
    juce::Path outline;
    outline.addRoundedRectangle (0.5f, 0.5f, static_cast<float> (width) - 1.0f, static_cast<float> (height) - 1.0f,
                                 cornerRadius);
    g.setColour (juce::Colours::white);
    g.strokePath (outline, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

QorModalContent::QorModalContent()
{
    setOpaque (false);
}

void QorModalContent::setPreferredSize (int width, int height)
{
    // Negative sizes clamp to 0, and a 0 side later makes the host use its default width or height
    // for that side.
    preferredSize = { juce::jmax (width, 0), juce::jmax (height, 0) };
    setSize (preferredSize.getWidth(), preferredSize.getHeight());
}

void QorModalContent::paint (juce::Graphics& g)
{
    auto style = makeDefaultPanelStyle();
    // The card uses the same 12 px radius as the text fields.
    style.cornerRadius = QorDialogLookAndFeel::cornerRadius;
    drawPanel (g, getLocalBounds().toFloat(), style);
}

void QorDialogTextEditor::returnPressed()
{
    if (!onReturn)
    {
        juce::TextEditor::returnPressed();
        return;
    }
    // Called through a copy: the function may replace itself or delete this field.
    auto callback = onReturn;
    callback();
}

// The content pointer is read back from the base after the base has taken the unique_ptr; the cast
// holds because only a QorModalContent can be passed in.
EmbeddedDialogHost::EmbeddedDialogHost (std::unique_ptr<QorModalContent> contentToOwn,
                                        std::function<void (int)> onResult) :
    qorSIG::ui::ModalTransitionHost (std::move (contentToOwn)),
    content (static_cast<QorModalContent*> (getContentComponent())), resultCallback (std::move (onResult))
{
}

EmbeddedDialogHost::~EmbeddedDialogHost()
{
    // The callback is cleared before the base is destroyed, so a report() during teardown finds it
    // empty and does nothing.
    resultCallback = nullptr;
}

void EmbeddedDialogHost::setResultCallback (std::function<void (int)> onResult)
{
    resultCallback = std::move (onResult);
}

void EmbeddedDialogHost::report (int result)
{
    if (!resultCallback)
        return;
    // Called through a copy: the callback may replace itself or delete this host.
    auto callback = resultCallback;
    callback (result);
}

bool EmbeddedDialogHost::keyPressed (const juce::KeyPress& key)
{
    // While the host is dismissing, every key is consumed and nothing is reported, so a second
    // Escape or Return cannot fire the callback again.
    if (isDismissing())
        return true;

    // Key codes and modifiers are compared separately: KeyPress equality includes the modifiers.
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        report (cancelled);
        return true;
    }
    // Return confirms only if there is content and it accepts a plain Return; otherwise
    // Ctrl+Return is needed, and a plain Return falls through to the final return false.
    if (code == juce::KeyPress::returnKey && content != nullptr &&
        (content->acceptsReturnKey() || key.getModifiers().isCtrlDown()))
    {
        report (confirmed);
        return true;
    }
    // Other keys are not consumed and can reach other handlers.
    return false;
}

void EmbeddedDialogHost::resized()
{
    if (content == nullptr)
        return;
    const auto preferred = content->getPreferredSize();
    // Example: preferred 800x500 in a 700x400 host gives w = min(800, 684) = 684 and h = min(500,
    // 384) = 384, placed at (8, 8).
    const int w = juce::jmin (preferred.getWidth() > 0 ? preferred.getWidth() : defaultContentWidth,
                              juce::jmax (getWidth() - 2 * contentMargin, 0));
    const int h = juce::jmin (preferred.getHeight() > 0 ? preferred.getHeight() : defaultContentHeight,
                              juce::jmax (getHeight() - 2 * contentMargin, 0));
    content->setBounds ((getWidth() - w) / 2, (getHeight() - h) / 2, w, h);
}
} // namespace QorDialog
