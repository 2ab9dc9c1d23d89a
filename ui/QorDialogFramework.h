#pragma once

// The building blocks every dialog shown inside the editor is made of: the dialog look-and-feel
// (text fields and window frames), the card-shaped base of every dialog's content, a text field
// that reports Return to a function, the host that centres a content over the editor and turns
// Escape and Return into results, and a one-line text measure. Message thread only.

#include "ui/ModalTransitionHost.h"
#include "ui/QorGlobalLNF.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace QorDialog
{
/** Results passed to a dialog host's result callback. */
enum Result : int
{
    cancelled = 0,
    confirmed = 1
};

/** Width in whole pixels of the visible glyphs of `text` laid out as one line in `font`. */
int textWidth (const juce::String& text, const juce::Font& font);

class QorDialogLookAndFeel : public QorGlobalLNF
{
public:
    static constexpr float cornerRadius = 12.0f;

    QorDialogLookAndFeel();

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** A 2 px white rounded outline, only while the field or one of its children has focus. */
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawResizableWindowBorder (juce::Graphics&, int, int, const juce::BorderSize<int>&,
                                    juce::ResizableWindow&) override
    {
    }
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int, int, int, int, const juce::Image*,
                                     bool) override
    {
    }
};

/** Base of every dialog's content: a dark card that owns the look-and-feel its presenter installs
    on the host, and says whether a plain Return may confirm it. A content asks for a size; its host
    shows it smaller where the window is smaller, and the content lays itself out in what it gets. */
class QorModalContent : public juce::Component
{
public:
    QorModalContent();

    virtual bool acceptsReturnKey() const { return true; }

    /** The size the content asks for, and takes until a host fits it; empty until set. */
    void setPreferredSize (int width, int height);
    juce::Rectangle<int> getPreferredSize() const noexcept { return preferredSize; }

    QorDialogLookAndFeel& getDialogLookAndFeel() noexcept { return dialogLookAndFeel; }

    void paint (juce::Graphics&) override;

private:
    QorDialogLookAndFeel dialogLookAndFeel;
    juce::Rectangle<int> preferredSize;
};

/** A text field whose Return key runs `onReturn` when that is set. */
class QorDialogTextEditor : public juce::TextEditor
{
public:
    std::function<void()> onReturn;

    void returnPressed() override;
};

/** A dialog shown inside the editor: holds one content centred over its parent, at the size the
    content asks for or smaller, so that the whole dialog stays inside the window with a margin
    around it. Reports Escape as 0 and an accepted Return as 1 to its result callback. Keys arriving
    during the fade-out are swallowed. */
class EmbeddedDialogHost : public qorSIG::ui::ModalTransitionHost
{
public:
    static constexpr int defaultContentWidth = 640;
    static constexpr int defaultContentHeight = 384;
    /** Kept free between the content and each edge of the host. */
    static constexpr int contentMargin = 8;

    EmbeddedDialogHost (std::unique_ptr<QorModalContent> contentToOwn, std::function<void (int)> onResult);
    ~EmbeddedDialogHost() override;

    void setResultCallback (std::function<void (int)> onResult);
    QorModalContent* getContent() const noexcept { return content; }

    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    void report (int result);

    QorModalContent* content;
    std::function<void (int)> resultCallback;
};
} // namespace QorDialog
