// Screenshots of the plug-in window at both heights, at 1x and 2x, written to build/ui-screenshots
// for a look by eye.
#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using EditorScreenshotsTest = EditorFixture;
} // namespace

TEST_F (EditorScreenshotsTest, WritesTheWindowAtBothSizes)
{
    processor.getSlotBank().setLowerPanelOpen (false);
    setRealValue (processor, "vyrDelaySyncOn", 0.0f);
    auto& e = openEditor();
    poll (100);
    saveScreenshot (e, "editor-closed", juce::Colours::black);

    e.setExpanded (true);
    poll (100);
    saveScreenshot (e, "editor-open", juce::Colours::black);

    // A light delay type, tempo sync, the hidden and info panels, and bypass.
    setRealValue (processor, "vyrDelayType", 0.0f);
    setRealValue (processor, "vyrDelaySyncOn", 1.0f);
    poll (400);
    e.toggleHiddenPanel();
    click (e.infoButton);
    saveScreenshot (e, "editor-open-clean-sync-panels", juce::Colours::black);

    click (e.infoButton);
    e.toggleHiddenPanel();
    setRealValue (processor, "bypassOn", 1.0f);
    poll (400);
    saveScreenshot (e, "editor-open-bypassed", juce::Colours::black);

    EXPECT_TRUE (screenshotFolder().getChildFile ("editor-open@2x.png").existsAsFile());
}
