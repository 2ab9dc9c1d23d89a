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
    saveScreenshot (e, "editor-closed-dialog", juce::Colours::black);

    e.setExpanded (true);
    poll (100);
    EXPECT_EQ (host->getBounds(), e.getLocalBounds());
    saveScreenshot (e, "editor-open-dialog", juce::Colours::black);

    EXPECT_TRUE (screenshotFolder().getChildFile ("editor-open-dialog@2x.png").existsAsFile());
}
