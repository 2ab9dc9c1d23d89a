// Screenshots of the window with the message of a preset that could not be loaded, at both heights,
// at 1x and 2x, written to build/ui-screenshots for a look by eye.
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using EditorDialogScreenshotsTest = EditorFixture;
} // namespace

TEST_F (EditorDialogScreenshotsTest, WritesTheWindowWithADialogAtBothSizes)
{
    ScopedManualClock clock;
    processor.getSlotBank().setLowerPanelOpen (false);
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    auto& e = openEditor();
    e.loadPreset ("User/Missing Preset");
    auto* host = topDialog (e);
    ASSERT_NE (host, nullptr);

    // The fade-in runs to its end before the picture is taken.
    clock.advance (qorSIG::ui::ModalTransitionHost::transitionMs + 50.0);
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return host->getContentComponent()->getAlpha() >= 1.0f; }));
    EXPECT_TRUE (saveScreenshot (e, "editor-closed-dialog", juce::Colours::black));

    e.setExpanded (true);
    poll();
    EXPECT_EQ (host->getBounds(), e.getLocalBounds());
    EXPECT_TRUE (saveScreenshot (e, "editor-open-dialog", juce::Colours::black));
}

// The longest message a dialog can be given, in the closed and the open window: the whole card,
// its title first, lies inside the window; the message scrolls.
TEST_F (EditorDialogScreenshotsTest, WritesTheLongestMessageAtBothHeights)
{
    ScopedManualClock clock;
    processor.getSlotBank().setLowerPanelOpen (false);
    auto& e = openEditor();
    const auto longName = juce::String::repeatedString ("Long Name ", 7).substring (0, 64);
    e.showConfirmDialog (
        "Delete preset",
        juce::String::repeatedString ("Are you sure you want to permanently delete\n\"" + longName + "\"? ", 6),
        "Delete", "Cancel", {});
    auto* host = topDialog (e);
    ASSERT_NE (host, nullptr);
    clock.advance (qorSIG::ui::ModalTransitionHost::transitionMs + 50.0);
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return host->getContentComponent()->getAlpha() >= 1.0f; }));

    for (const bool open : { false, true })
    {
        e.setExpanded (open);
        const auto card = host->getContentComponent()->getBoundsInParent();
        EXPECT_TRUE (e.getLocalBounds().reduced (QorDialog::EmbeddedDialogHost::contentMargin).contains (card))
            << (open ? "open: " : "closed: ") << card.toString();
        EXPECT_TRUE (
            saveScreenshot (e, open ? "editor-open-long-message" : "editor-closed-long-message", juce::Colours::black));
    }
}
