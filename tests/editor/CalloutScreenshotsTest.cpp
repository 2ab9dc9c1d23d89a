// Screenshots of the window with the preset browser and with the A/B state menu open, at both
// heights, written to build/ui-screenshots for a look by eye.
#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using CalloutScreenshotsTest = EditorFixture;
} // namespace

TEST_F (CalloutScreenshotsTest, WritesTheWindowWithTheBrowserAndTheStateMenuOpen)
{
    for (const bool open : { false, true })
    {
        processor.getSlotBank().setLowerPanelOpen (open);
        auto& e = openEditor();
        const juce::String size (open ? "open" : "closed");

        e.togglePresetBrowser();
        ASSERT_NE (browserCallout (e), nullptr);
        ASSERT_TRUE (waitForAnimationEnd (*browserCallout (e))); // the fade-in
        EXPECT_TRUE (saveScreenshot (e, "editor-" + size + "-browser", juce::Colours::black));

        e.showStateMenu (1, e.slotBButton);
        ASSERT_NE (stateMenuCallout (e), nullptr);
        ASSERT_TRUE (waitForAnimationEnd (*stateMenuCallout (e)));
        EXPECT_TRUE (saveScreenshot (e, "editor-" + size + "-state-menu", juce::Colours::black));
        closeEditor();
    }
}
