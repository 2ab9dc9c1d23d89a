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
    processor.getSlotBank().setLowerPanelOpen (false);
    setRealValue (processor, parameterId (rawDelaySyncOn), 0.0f);
    auto& e = openEditor();
    poll (100);
    saveScreenshot (e, "editor-closed", juce::Colours::black);

    e.setExpanded (true);
    poll (100);
    saveScreenshot (e, "editor-open", juce::Colours::black);

    // A light delay type, tempo sync, the hidden and info panels, and bypass.
    setRealValue (processor, parameterId (rawDelayType), 0.0f);
    setRealValue (processor, parameterId (rawDelaySyncOn), 1.0f);
    poll (400);
    e.toggleHiddenPanel();
    click (e.infoButton);
    saveScreenshot (e, "editor-open-clean-sync-panels", juce::Colours::black);

    click (e.infoButton);
    e.toggleHiddenPanel();
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    poll (400);
    saveScreenshot (e, "editor-open-bypassed", juce::Colours::black);

    // Value read-outs while a knob and the reverb send are dragged.
    setRealValue (processor, parameterId (rawBypassOn), 0.0f);
    poll (400);
    for (auto* control : { (juce::Component*)&e.mixKnob, (juce::Component*)&e.reverbSendSlider })
    {
        const auto start = centreOf (*control);
        window->pressMouse (start);
        window->moveMouse (start + juce::Point<float> (30.0f, -30.0f));
        poll (300);
        saveScreenshot (e, control == &e.mixKnob ? "editor-drag-mix" : "editor-drag-reverb", juce::Colours::black);
        window->releaseMouse (start + juce::Point<float> (30.0f, -30.0f));
        poll (50);
    }

    EXPECT_TRUE (screenshotFolder().getChildFile ("editor-open@2x.png").existsAsFile());
}
