#include "ui/DialogContents.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;

namespace
{
/** A preset-name dialog shown over a stand-in editor in a real desktop window, as the presenter
    shows it: host over the editor, the content's look-and-feel on the host, focus in the field. */
struct ShownPresetNameDialog
{
    ScopedManualClock clock;
    juce::Component editor;
    std::unique_ptr<EmbeddedDialogHost> host;
    PresetNameContent* content = nullptr;
    std::vector<int> results;
    int submits = 0;
    std::unique_ptr<DesktopWindow> window;

    ShownPresetNameDialog()
    {
        editor.setSize (704, 304);
        auto made = std::make_unique<PresetNameContent> ("Save preset", "Name your preset.", "Warm Tape");
        content = made.get();
        host = std::make_unique<EmbeddedDialogHost> (std::move (made), [this] (int r) { results.push_back (r); });
        host->setLookAndFeel (&content->getDialogLookAndFeel());
        editor.addAndMakeVisible (*host);
        host->setBounds (editor.getLocalBounds());
        content->onSubmit = [this]
        {
            ++submits;
            host->dismiss ({});
        };
        window = std::make_unique<DesktopWindow> (editor);
        host->show();
        for (int i = 0; i < 20; ++i)
        {
            clock.advance (16.0);
            host->timerCallback();
        }
    }
    ~ShownPresetNameDialog()
    {
        host->setLookAndFeel (nullptr);
        window.reset();
    }

    /** The middle of the field's top edge, where the focus outline runs. */
    juce::Colour fieldTopEdge()
    {
        const auto image = renderComponent (editor, juce::Colour (0xFF303030u));
        const auto field = content->editor.getBounds() + content->getPosition();
        return pixelAt (image, field.getCentreX(), field.getY());
    }
};
} // namespace

TEST (DialogTextField, FocusShowsTheWhiteOutlineOnlyWhileFocused)
{
    ShownPresetNameDialog dialog;
    dialog.content->editor.grabKeyboardFocus();
    ASSERT_TRUE (dialog.content->editor.hasKeyboardFocus (true));
    EXPECT_GT (dialog.fieldTopEdge().getBrightness(), 0.9f);

    dialog.host->grabKeyboardFocus();
    ASSERT_FALSE (dialog.content->editor.hasKeyboardFocus (true));
    EXPECT_TRUE (coloursNear (dialog.fieldTopEdge(), juce::Colour (0xFF2D2D2Du), 24));
}

TEST (DialogTextField, ReturnSubmitsAndTheFieldOutlivesItsKeyHandling)
{
    ShownPresetNameDialog dialog;
    dialog.content->editor.grabKeyboardFocus();
    juce::Component::SafePointer<juce::Component> field (&dialog.content->editor);

    EXPECT_TRUE (dialog.window->pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (dialog.submits, 1);
    EXPECT_NE (field.getComponent(), nullptr);
    EXPECT_TRUE (dialog.host->isDismissing());
    EXPECT_TRUE (dialog.results.empty());

    // The closing dialog reacts to nothing more.
    dialog.window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (dialog.submits, 1);
}

TEST (DialogTextField, EscapeStaysWithTheFocusedField)
{
    ShownPresetNameDialog dialog;
    dialog.content->editor.grabKeyboardFocus();
    dialog.window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (dialog.results.empty());
    EXPECT_FALSE (dialog.host->isDismissing());

    dialog.host->grabKeyboardFocus();
    dialog.window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (dialog.results, std::vector<int>{ 0 });
}
