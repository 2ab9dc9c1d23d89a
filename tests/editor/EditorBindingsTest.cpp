#include "editor/support/EditorFixture.h"

#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <thread>

using namespace vyrtest::editor;

namespace
{
class EditorBindingsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        processor.getSlotBank().setLowerPanelOpen (true);
        openEditor();
    }

    /** Drags from the centre of `component` by (dx, dy) through the window's peer. */
    void drag (juce::Component& component, float dx, float dy)
    {
        const auto start = centreOf (component);
        window->pressMouse (start);
        for (int step = 1; step <= 4; ++step)
            window->moveMouse (start + juce::Point<float> (dx, dy) * static_cast<float> (step) / 4.0f);
        window->releaseMouse (start + juce::Point<float> (dx, dy));
        window->moveMouseAway();
    }
};
} // namespace

TEST_F (EditorBindingsTest, DragsMoveParametersByTheirDragDistances)
{
    // A knob crosses its whole range in 500 px of drag; the reverb send in half of that.
    struct Case
    {
        const char* id;
        InteractiveSlider VYRAudioProcessorEditor::*knob;
        float dx, dy;
        float expectedChange;
    };
    const Case cases[] = {
        { parameterId (rawDelayFeedback), &VYRAudioProcessorEditor::feedbackKnob, 0.0f, -50.0f, 0.1f },
        { parameterId (rawDelayTone), &VYRAudioProcessorEditor::toneKnob, 25.0f, 0.0f, 0.05f },
        { parameterId (rawDelayDuck), &VYRAudioProcessorEditor::duckKnob, 0.0f, 40.0f, -0.08f },
        { parameterId (rawDelayReverbSend), &VYRAudioProcessorEditor::reverbSendSlider, 25.0f, 0.0f, 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.getParameterTree().getParameter (c.id);
        parameter->setValueNotifyingHost (0.4f);
        const float before = parameter->getValue();
        drag (editor.get()->*c.knob, c.dx, c.dy);
        EXPECT_NEAR (parameter->getValue() - before, c.expectedChange, 0.012f);
    }
}

TEST_F (EditorBindingsTest, HostChangesMoveKnobsFromAnyThread)
{
    auto& e = *editor;
    setRealValue (processor, parameterId (rawDelayFeedback), 80.0f);
    EXPECT_NEAR (e.feedbackKnob.getValue(), 80.0, 1.0e-3);

    std::thread host ([this] { setRealValue (processor, parameterId (rawDelayMix), 25.0f); });
    host.join();
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return std::abs (e.mixKnob.getValue() - 25.0) < 1.0e-3; }));
}

TEST_F (EditorBindingsTest, NoteKnobRunsFromShortToLongNotes)
{
    auto& e = *editor;
    auto* note = processor.getParameterTree().getParameter (parameterId (rawDelayNote));
    EXPECT_EQ (e.noteKnob.getDoubleClickReturnValue(), 8.0);

    const std::pair<int, int> choiceToPosition[] = { { 0, 13 }, { 14, 14 }, { 13, 0 }, { 5, 8 }, { 3, 9 } };
    for (const auto& [choice, position] : choiceToPosition)
    {
        SCOPED_TRACE (choice);
        note->setValueNotifyingHost (note->convertTo0to1 (static_cast<float> (choice)));
        EXPECT_EQ (e.noteKnob.getValue(), static_cast<double> (position));
        EXPECT_EQ (e.noteKnob.getTextFromValue (e.noteKnob.getValue()),
                   noteNamesBySliderPosition[static_cast<size_t> (position)]);
    }

    e.noteKnob.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (realValue (processor, parameterId (rawDelayNote))), 13);
    e.noteKnob.setValue (11.0, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (realValue (processor, parameterId (rawDelayNote))), 2);
}

TEST_F (EditorBindingsTest, ButtonsAreBound)
{
    auto& e = *editor;
    const bool wasBypassed = realValue (processor, parameterId (rawBypassOn)) > 0.5f;
    click (e.bypassButton);
    EXPECT_EQ (realValue (processor, parameterId (rawBypassOn)) > 0.5f, !wasBypassed);

    const bool wasSynced = realValue (processor, parameterId (rawDelaySyncOn)) > 0.5f;
    click (e.syncButton);
    EXPECT_EQ (realValue (processor, parameterId (rawDelaySyncOn)) > 0.5f, !wasSynced);

    setRealValue (processor, parameterId (rawDelayModMode), 1.0f);
    EXPECT_TRUE (e.modModeButton.getToggleState());
}

TEST_F (EditorBindingsTest, KnobTextsAfterTheAttachmentsExist)
{
    auto& e = *editor;
    struct Case
    {
        InteractiveSlider VYRAudioProcessorEditor::*knob;
        double value;
        const char* text;
    };
    const Case cases[] = {
        { &VYRAudioProcessorEditor::hpfKnob, 9.4, "OFF" },
        { &VYRAudioProcessorEditor::hpfKnob, 10.0, "10" },
        { &VYRAudioProcessorEditor::hpfKnob, 250.5, "250" },
        { &VYRAudioProcessorEditor::lpfKnob, 20000.0, "20000" },
        { &VYRAudioProcessorEditor::lpfKnob, 20001.0, "OFF" },
        { &VYRAudioProcessorEditor::delayTypeKnob, 0.0, "clean" },
        { &VYRAudioProcessorEditor::delayTypeKnob, 4.0, "tape" },
        { &VYRAudioProcessorEditor::delayTypeKnob, 13.0, "quartz" },
        { &VYRAudioProcessorEditor::noteKnob, 16.0, "2 Bars" },
        { &VYRAudioProcessorEditor::noteKnob, 8.0, "1/4" },
        { &VYRAudioProcessorEditor::rateKnob, 1.5, "1.50 Hz" },
        { &VYRAudioProcessorEditor::decayKnob, 2.25, "2.25 s" },
        // Knobs without a text function of their own show the slider's property-based text.
        { &VYRAudioProcessorEditor::feedbackKnob, 55.0, "55%" },
        { &VYRAudioProcessorEditor::timeKnob, 375.0, "375" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ ((e.*c.knob).getTextFromValue (c.value), c.text);
    }
}

TEST_F (EditorBindingsTest, SpreadTextStaysWithinHalfTheDelayTime)
{
    auto& e = *editor;
    auto& published = VYRTestAccess::displayDelayMs (processor);
    struct Case
    {
        float delayMs;
        double spread;
        const char* text;
    };
    const Case cases[] = {
        { 50.0f, 37.0, "+25ms" },     { 300.0f, -12.0, "-12ms" },   { 0.0f, 40.0, "+0ms" },  { 0.0f, -40.0, "+0ms" },
        { 1000.0f, 150.0, "+100ms" }, { 500.0f, 12.34, "+12.3ms" }, { 500.0f, 0.0, "+0ms" }, { -20.0f, 5.0, "+0ms" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        published.store (c.delayMs);
        EXPECT_EQ (e.spreadKnob.getTextFromValue (c.spread), c.text);
    }
}
