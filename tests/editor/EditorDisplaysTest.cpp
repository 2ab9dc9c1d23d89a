#include "editor/support/EditorFixture.h"

#include "support/TestAccess.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
class EditorDisplaysTest : public EditorFixture
{
protected:
    juce::Colour captionColour (juce::Label& label) { return label.findColour (juce::Label::textColourId); }
};

void publishTempo (VYRAudioProcessor& processor, bool playing, double periodMs, double phase, double holdMs,
                   juce::uint32 stampMs, int sequence = 2)
{
    auto& snapshot = VYRTestAccess::tempoSnapshot (processor);
    snapshot.isPlaying.store (playing);
    snapshot.delayMs.store (periodMs);
    snapshot.phase.store (phase);
    snapshot.holdMs.store (holdMs);
    snapshot.stampMs.store (stampMs);
    snapshot.sequence.store (sequence);
}
} // namespace

TEST_F (EditorDisplaysTest, SyncSwapsTheTimeAndNoteKnobs)
{
    auto& e = openEditor();
    for (const bool synced : { true, false, true })
    {
        SCOPED_TRACE (synced);
        setRealValue (processor, parameterId (rawDelaySyncOn), synced ? 1.0f : 0.0f);
        ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return e.noteKnob.isVisible() == synced; }));
        EXPECT_EQ (e.timeKnob.isVisible(), !synced);
        EXPECT_EQ (e.timeLabel.getText(), synced ? "note" : "time");
        EXPECT_EQ (e.syncButton.getToggleState(), synced);
    }
}

TEST_F (EditorDisplaysTest, DelayTypeChangeBlendsOver250Milliseconds)
{
    setRealValue (processor, parameterId (rawDelayType), 4.0f); // "Tape"
    processor.getSlotBank().setLowerPanelOpen (true);
    auto& e = openEditor();
    EXPECT_EQ (e.delayTypeLabel.getText(), "tape");
    EXPECT_EQ (e.modeBackground.getCurrentColour(), juce::Colour (0xFFD366AC));
    EXPECT_TRUE (coloursNear (captionColour (e.toneLabel), juce::Colour (0xFF1C1C1C), 1));

    ScopedManualClock clock;
    setRealValue (processor, parameterId (rawDelayType), 0.0f); // "Clean"
    e.handleAsyncUpdate();
    EXPECT_EQ (e.delayTypeLabel.getText(), "clean");

    clock.advance (125.0);
    e.modeBackground.timerCallback();
    const auto middle = e.modeBackground.getCurrentColour();
    EXPECT_FALSE (coloursNear (middle, juce::Colour (0xFFD366AC), 8));
    EXPECT_FALSE (coloursNear (middle, juce::Colour (0xFF204963), 8));
    const auto middleCaption = captionColour (e.toneLabel);
    EXPECT_GT (middleCaption.getBrightness(), juce::Colour (0xFF1C1C1C).getBrightness() + 0.1f);
    EXPECT_LT (middleCaption.getBrightness(), 0.9f);

    clock.advance (130.0);
    e.modeBackground.timerCallback();
    EXPECT_EQ (e.modeBackground.getCurrentColour(), juce::Colour (0xFF204963));
    for (auto* label : { &e.toneLabel, &e.hpfLabel, &e.dampLabel, &e.spreadLabel })
        EXPECT_TRUE (coloursNear (captionColour (*label), juce::Colours::white, 1));
    EXPECT_EQ (e.toneKnob.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xFF2D2D2D));
}

TEST_F (EditorDisplaysTest, MonoInAndOutDimsTheWidthControls)
{
    prepareProcessor (processor, 1, 1);
    auto& e = openEditor();
    EXPECT_FALSE (e.widthKnob.isEnabled());
    EXPECT_NEAR (e.widthLabel.getAlpha(), 0.35f, 0.005f);
    EXPECT_TRUE (e.stereoOnlyOverlay.isVisible());
    EXPECT_FALSE (e.styleButton.isEnabled());
    EXPECT_EQ (e.styleButton.getTooltip(), "Normal");

    // The layout changes while the window is open: the next 1000 ms check follows it.
    prepareProcessor (processor, 2, 2);
    e.timerCallback();
    EXPECT_TRUE (e.widthKnob.isEnabled());
    EXPECT_NEAR (e.widthLabel.getAlpha(), 1.0f, 0.005f);
    EXPECT_TRUE (e.styleButton.isEnabled());

    prepareProcessor (processor, 1, 2);
    e.timerCallback();
    EXPECT_TRUE (e.widthKnob.isEnabled()); // only mono in and out dims it
    EXPECT_FALSE (e.styleButton.getProperties()["dualInput"]);
}

TEST_F (EditorDisplaysTest, BlinkLevelsFromTempoRecords)
{
    auto& e = openEditor();
    ScopedManualClock clock (10000.0);
    const juce::uint32 now = 10000;
    struct Case
    {
        const char* name;
        bool playing;
        double period, phase, hold;
        juce::uint32 stamp;
        int sequence;
        float level;
    };
    const Case cases[] = {
        { "stopped", false, 500.0, 0.0, 250.0, now - 25, 2, 0.0f },
        { "start of a period", true, 500.0, 0.0, 1000.0, now, 2, 0.0f },
        { "half-way up", true, 500.0, 0.0, 1000.0, now - 25, 2, 0.5f },
        { "peak", true, 500.0, 0.0, 1000.0, now - 50, 2, 1.0f },
        { "half-way down", true, 500.0, 0.0, 1000.0, now - 100, 2, 0.5f },
        { "dark after the flash", true, 500.0, 0.0, 1000.0, now - 200, 2, 0.0f },
        { "beat phase moves the flash", true, 500.0, 0.95, 1000.0, now - 50, 2, 0.5f },
        { "short periods shorten the flash", true, 75.0, 0.0, 1000.0, now - 25, 2, 1.0f },
        { "stale record", true, 500.0, 0.0, 250.0, now - 300, 2, 0.0f },
        { "record being written", true, 500.0, 0.0, 1000.0, now - 50, 3, -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        publishTempo (processor, c.playing, c.period, c.phase, c.hold, c.stamp, c.sequence);
        EXPECT_NEAR (e.tempoBlinkLevel(), c.level, 1.0e-4f);
    }

    // A record stamped just before the millisecond counter wrapped.
    clock.advance (4294967296.0 - 10000.0 + 10.0);
    publishTempo (processor, true, 500.0, 0.0, 1000.0, 0xFFFFFFFFu - 39u);
    EXPECT_NEAR (e.tempoBlinkLevel(), 1.0f, 1.0e-4f);
}
