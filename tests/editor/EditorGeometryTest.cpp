#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;

namespace
{
using EditorGeometryTest = EditorFixture;

using Rect = juce::Rectangle<int>;
} // namespace

TEST_F (EditorGeometryTest, OpensAtTheStoredPanelState)
{
    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "open" : "closed");
        processor.getSlotBank().setLowerPanelOpen (open);
        auto& e = openEditor();
        EXPECT_EQ (e.getWidth(), 704);
        EXPECT_EQ (e.getHeight(), open ? 704 : 304);
        EXPECT_EQ (e.expandButton.getButtonText(), open ? "-" : "+");
        EXPECT_EQ (e.expandButton.getToggleState(), open);
        for (auto* c :
             std::initializer_list<juce::Component*>{ &e.toneKnob, &e.dampLabel, &e.levelMeter, &e.hpfIcon,
                                                      &e.versionLabel, &e.randomiseButton, &e.clipModeButton })
            EXPECT_EQ (c->isVisible(), open);
        EXPECT_FALSE (e.inputKnob.isVisible());
        EXPECT_FALSE (e.inputLabel.isVisible());
        EXPECT_FALSE (e.infoPanel.isVisible());
        EXPECT_FALSE (e.hiddenPanel.isVisible());
    }
}

TEST_F (EditorGeometryTest, ExpandButtonWritesThePanelStateAndResizes)
{
    processor.getSlotBank().setLowerPanelOpen (false);
    auto& e = openEditor();

    click (e.expandButton);
    EXPECT_TRUE (processor.getSlotBank().isLowerPanelOpen());
    EXPECT_EQ (e.getHeight(), 704);
    EXPECT_EQ (e.expandButton.getButtonText(), "-");
    EXPECT_TRUE (e.toneKnob.isShowing());
    EXPECT_FALSE (e.inputKnob.isVisible());

    click (e.expandButton);
    EXPECT_FALSE (processor.getSlotBank().isLowerPanelOpen());
    EXPECT_EQ (e.getHeight(), 304);
    EXPECT_EQ (e.expandButton.getButtonText(), "+");
    EXPECT_FALSE (e.toneKnob.isVisible());
    EXPECT_FALSE (e.inputKnob.isVisible());

    // A new window opens as the last one was left.
    click (e.expandButton);
    auto& reopened = openEditor();
    EXPECT_EQ (reopened.getHeight(), 704);
}

TEST_F (EditorGeometryTest, CentralRectanglesAtBothHeights)
{
    auto& e = openEditor();

    struct Row
    {
        const char* name;
        juce::Component& component;
        Rect closed, open;
    };
    const Row rows[] = {
        { "preset display", e.presetDisplayButton, { 206, 15, 274, 34 }, { 206, 15, 274, 34 } },
        { "bypass", e.bypassButton, { 606, 15, 50, 34 }, { 606, 15, 50, 34 } },
        { "slot A", e.slotAButton, { 526, 15, 34, 34 }, { 526, 15, 34, 34 } },
        { "slot B", e.slotBButton, { 560, 15, 34, 34 }, { 560, 15, 34, 34 } },
        { "expand", e.expandButton, { -1, 271, 34, 34 }, { -1, 271, 34, 34 } },
        { "mix", e.mixKnob, { 280, 96, 144, 149 }, { 280, 96, 144, 149 } },
        { "time caption", e.timeLabel, { 46, 244, 84, 24 }, { 46, 244, 84, 24 } },
        { "note shares the time knob", e.noteKnob, { 56, 176, 64, 69 }, { 56, 176, 64, 69 } },
        { "reverb send", e.reverbSendSlider, { 452, 120, 136, 48 }, { 452, 120, 136, 48 } },
        { "stereo-only disc", e.stereoOnlyOverlay, { 584, 176, 64, 64 }, { 584, 176, 64, 64 } },
        { "tone caption", e.toneLabel, { 46, 280, 84, 24 }, { 46, 404, 84, 24 } },
        { "tube caption", e.tubeLabel, { 310, 280, 84, 24 }, { 310, 628, 84, 24 } },
        { "hpf caption", e.hpfLabel, { 46, 280, 84, 24 }, { 46, 516, 84, 24 } },
        { "rate knob", e.rateKnob, { 472, 336, 64, 69 }, { 472, 336, 64, 69 } },
        { "damp caption", e.dampLabel, { 574, 628, 84, 24 }, { 574, 628, 84, 24 } },
        { "drive knob", e.driveKnob, { 168, 336, 64, 69 }, { 168, 336, 64, 69 } },
        { "bypass veil", e.bypassVeil, { 0, 64, 704, 240 }, { 0, 64, 704, 640 } },
        { "level meter", e.levelMeter, { 424, 648, 272, 48 }, { 424, 648, 272, 48 } },
        { "info panel", e.infoPanel, { 8, 72, 240, 224 }, { 8, 72, 240, 224 } },
    };
    for (const bool open : { false, true })
    {
        e.setExpanded (open);
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (open ? " open" : " closed"));
            EXPECT_EQ (row.component.getBounds(), open ? row.open : row.closed);
        }
    }
}

TEST_F (EditorGeometryTest, InfoButtonShowsAndHidesTheInfoPanelInFront)
{
    auto& e = openEditor();
    click (e.infoButton);
    EXPECT_TRUE (e.infoPanel.isVisible());
    EXPECT_EQ (e.getIndexOfChildComponent (&e.infoPanel), e.getNumChildComponents() - 1);
    // The panel's buttons take clicks where they lie over the knobs.
    EXPECT_EQ (e.getComponentAt (e.manualButton.getScreenPosition() - e.getScreenPosition() + juce::Point<int> (5, 5)),
               &e.manualButton);
    click (e.infoButton);
    EXPECT_FALSE (e.infoPanel.isVisible());
}
