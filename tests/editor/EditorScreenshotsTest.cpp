// Screenshots of the plug-in window at both heights, at 1x and 2x, written to build/ui-screenshots
// for a look by eye.
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using EditorScreenshotsTest = EditorFixture;
} // namespace

TEST_F (EditorScreenshotsTest, WritesTheWindowAtBothSizes)
{
    ScopedManualClock clock;
    // The window's pollers take the changes, then its animations run `milliseconds` on.
    const auto wait = [&] (double milliseconds)
    {
        poll();
        clock.advance (milliseconds);
        poll();
    };

    // The window of a fresh instance as it opens: the unmodified "Default" in the preset strip and the
    // time knob following the note value. "editor-open" is the README's picture.
    const auto showsTheFreshDefault = [this]
    {
        return editor->presetDisplayButton.getButtonText().trim() == "Default" &&
               realValue (processor, parameterId (rawDelaySyncOn)) > 0.5f;
    };
    auto& e = openEditor();
    wait (100.0);
    ASSERT_FALSE (e.expanded);
    EXPECT_TRUE (showsTheFreshDefault());
    EXPECT_TRUE (saveScreenshot (e, "editor-closed", juce::Colours::black));

    click (e.expandButton);
    wait (100.0);
    ASSERT_TRUE (e.expanded);
    EXPECT_TRUE (showsTheFreshDefault()) << e.presetDisplayButton.getButtonText();
    EXPECT_TRUE (saveScreenshot (e, "editor-open", juce::Colours::black));

    // A light delay type in Time mode, the hidden and info panels, and bypass.
    setRealValue (processor, parameterId (rawDelayType), 0.0f);
    setRealValue (processor, parameterId (rawDelaySyncOn), 0.0f);
    wait (400.0);
    EXPECT_EQ (e.presetDisplayButton.getButtonText().trim(), "Default *") << "a changed preset shows its mark";
    e.toggleHiddenPanel();
    click (e.infoButton);
    EXPECT_TRUE (saveScreenshot (e, "editor-open-clean-time-panels", juce::Colours::black));

    click (e.infoButton);
    e.toggleHiddenPanel();
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    wait (400.0);
    finishOverlayAnimation (e.bypassVeil);
    finishOverlayAnimation (e.buttonFlashOverlay);
    EXPECT_TRUE (saveScreenshot (e, "editor-open-bypassed", juce::Colours::black));

    // Value read-outs while a knob and the reverb send are dragged.
    setRealValue (processor, parameterId (rawBypassOn), 0.0f);
    wait (400.0);
    finishOverlayAnimation (e.bypassVeil);
    for (auto* control : { (juce::Component*)&e.mixKnob, (juce::Component*)&e.reverbSendSlider })
    {
        const auto start = centreOf (*control);
        window->pressMouse (start);
        window->moveMouse (start + juce::Point<float> (30.0f, -30.0f));
        wait (300.0);
        EXPECT_TRUE (
            saveScreenshot (e, control == &e.mixKnob ? "editor-drag-mix" : "editor-drag-reverb", juce::Colours::black));
        window->releaseMouse (start + juce::Point<float> (30.0f, -30.0f));
        wait (50.0);
    }
}

// The README shows a copy of "editor-open@2x.png" from the test above (a fresh instance with its
// lower panel opened); a new window size needs a new copy (no pixel comparison: fonts differ from
// machine to machine).
TEST (EditorReadmePicture, IsTheOpenWindowAtTwiceItsSize)
{
    const auto picture = juce::ImageFileFormat::loadFrom (juce::File (VYR_README_PICTURE));
    ASSERT_TRUE (picture.isValid()) << VYR_README_PICTURE;
    EXPECT_EQ (picture.getWidth(), 2 * VYRAudioProcessorEditor::kWidth);
    EXPECT_EQ (picture.getHeight(), 2 * VYRAudioProcessorEditor::kOpenHeight);
}
