// Drag distances with real mouse events through a window's peer, the read-out over the knob and the
// value label's phases on the test clock.
#include "ui/InteractiveSlider.h"
#include "ui/PhatLookAndFeel.h"
#include "PeerMouse.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
constexpr float knobSize = 120.0f;
const juce::Point<float> knobCentre{ knobSize / 2, knobSize / 2 };
const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
const juce::ModifierKeys leftShift =
    juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

/** A knob on a 0..1 range, dragged vertically, at 0.5. */
struct KnobFixture
{
    InteractiveSlider slider;

    KnobFixture()
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setRange (0.0, 1.0, 0.0);
        slider.setValue (0.5, juce::dontSendNotification);
        slider.setSize (static_cast<int> (knobSize), static_cast<int> (knobSize));
    }
};

void send (DesktopWindow& window, juce::Point<float> position, juce::ModifierKeys mods)
{
    sendMouse (window, position, mods);
}

void dragUp (DesktopWindow& window, float pixels, juce::ModifierKeys mods)
{
    send (window, knobCentre, mods);
    send (window, knobCentre.translated (0.0f, -pixels), mods);
    send (window, knobCentre.translated (0.0f, -pixels), {});
}

struct DragCase
{
    const char* name;
    float scale;
    bool shift;
    float pixels;
    double expectedChange;
};

void PrintTo (const DragCase& row, std::ostream* os)
{
    *os << row.name;
}

const DragCase dragCases[] = {
    { "PlainFifthOfFullTravel", 1.0f, false, 100.0f, 0.2 }, { "ShiftTenthOfFullTravel", 1.0f, true, 400.0f, 0.1 },
    { "HalfScalePlain", 0.5f, false, 50.0f, 0.2 },          { "HalfScaleShift", 0.5f, true, 200.0f, 0.1 },
    { "ScaleAboveFiveIsFive", 10.0f, false, 250.0f, 0.1 },  { "ScaleBelowTenthIsTenth", 0.01f, false, 10.0f, 0.2 },
};

class SliderDrag : public ::testing::TestWithParam<DragCase>
{
};

TEST_P (SliderDrag, MovesByTheDragDistance)
{
    const auto& c = GetParam();
    KnobFixture knob;
    knob.slider.setDragSensitivityScale (c.scale);
    DesktopWindow window (knob.slider);

    dragUp (window, c.pixels, c.shift ? leftShift : left);
    EXPECT_NEAR (knob.slider.getValue(), 0.5 + c.expectedChange, 1e-9);
}

std::string dragCaseName (const ::testing::TestParamInfo<DragCase>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P (InteractiveSlider, SliderDrag, ::testing::ValuesIn (dragCases), dragCaseName);

TEST (InteractiveSliderDrag, ShiftChangedMidDragContinuesWithoutAJump)
{
    KnobFixture knob;
    DesktopWindow window (knob.slider);

    send (window, knobCentre, left);
    send (window, knobCentre.translated (0.0f, -50.0f), left);
    EXPECT_NEAR (knob.slider.getValue(), 0.6, 1e-9);

    send (window, knobCentre.translated (0.0f, -50.0f), leftShift);
    EXPECT_NEAR (knob.slider.getValue(), 0.6, 1e-9) << "pressing Shift must not move the knob";
    send (window, knobCentre.translated (0.0f, -90.0f), leftShift);
    EXPECT_NEAR (knob.slider.getValue(), 0.61, 1e-9);

    send (window, knobCentre.translated (0.0f, -90.0f), left);
    EXPECT_NEAR (knob.slider.getValue(), 0.61, 1e-9) << "releasing Shift must not move the knob";
    send (window, knobCentre.translated (0.0f, -140.0f), left);
    EXPECT_NEAR (knob.slider.getValue(), 0.71, 1e-9);
    send (window, knobCentre.translated (0.0f, -140.0f), {});
}

TEST (InteractiveSliderDrag, DisabledSliderIgnoresTheMouse)
{
    KnobFixture knob;
    knob.slider.setEnabled (false);
    DesktopWindow window (knob.slider);
    dragUp (window, 100.0f, left);
    EXPECT_EQ (knob.slider.getValue(), 0.5);
    EXPECT_EQ (knob.slider.getHighlightLevel(), 0.0f);
}

TEST (InteractiveSliderDrag, DisablingMidDragEndsTheGesture)
{
    struct GestureCounter : juce::Slider::Listener
    {
        int started = 0, ended = 0;
        void sliderValueChanged (juce::Slider*) override {}
        void sliderDragStarted (juce::Slider*) override { ++started; }
        void sliderDragEnded (juce::Slider*) override { ++ended; }
    } gestures;

    KnobFixture knob;
    knob.slider.addListener (&gestures);
    DesktopWindow window (knob.slider);
    send (window, knobCentre, left);
    send (window, knobCentre.translated (0.0f, -20.0f), left);
    knob.slider.setEnabled (false);
    EXPECT_EQ (gestures.started, 1);
    EXPECT_EQ (gestures.ended, 1);
    send (window, knobCentre.translated (0.0f, -20.0f), {});
    EXPECT_EQ (gestures.ended, 1);
    knob.slider.removeListener (&gestures);
}

//==============================================================================
const juce::Colour readoutColour (0xFF00FF40);

/** Pixels of the read-out colour (at any opacity over black) inside the knob square. */
int readoutPixels (InteractiveSlider& slider)
{
    const auto image = renderComponent (slider, juce::Colours::black);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = pixelAt (image, x, y);
            if (p.getGreen() > 40 && p.getRed() < p.getGreen() / 4 && p.getBlue() < p.getGreen() / 2)
                ++count;
        }
    return count;
}

struct ReadoutKnob : KnobFixture
{
    PhatLookAndFeel lookAndFeel;

    explicit ReadoutKnob (const char* knobType = "blackBig")
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.getProperties().set ("knob_type", knobType);
        slider.setColour (juce::Slider::textBoxTextColourId, readoutColour);
        slider.setInlineEditorFontHeight (24.0f);
    }
    ~ReadoutKnob() { slider.setLookAndFeel (nullptr); }
};

TEST (InteractiveSliderReadout, FullOnPressHeldAfterReleaseThenFadesLinearly)
{
    ScopedManualClock clock;
    ReadoutKnob knob;
    EXPECT_EQ (readoutPixels (knob.slider), 0);

    DesktopWindow window (knob.slider);
    send (window, knobCentre, left);
    EXPECT_EQ (knob.slider.getHighlightLevel(), 1.0f);
    const auto fullPixels = readoutPixels (knob.slider);
    EXPECT_GT (fullPixels, 20);

    send (window, knobCentre, {});
    EXPECT_TRUE (knob.slider.isTimerRunning());
    EXPECT_EQ (knob.slider.getTimerInterval(), 2500);
    EXPECT_EQ (knob.slider.getHighlightLevel(), 1.0f);

    clock.advance (2500.0);
    knob.slider.timerCallback(); // the hold is over: the fade starts now
    EXPECT_EQ (knob.slider.getTimerInterval(), 33);
    EXPECT_EQ (knob.slider.getHighlightLevel(), 1.0f);

    clock.advance (250.0);
    knob.slider.timerCallback();
    EXPECT_NEAR (knob.slider.getHighlightLevel(), 0.5f, 1e-6f);
    EXPECT_GT (readoutPixels (knob.slider), 0);

    clock.advance (250.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getHighlightLevel(), 0.0f);
    EXPECT_FALSE (knob.slider.isTimerRunning());
    EXPECT_EQ (readoutPixels (knob.slider), 0);
}

TEST (InteractiveSliderReadout, ScreenshotsOfBlackAndWhiteKnobsFullAndMidFade)
{
    ScopedManualClock clock;
    struct Look
    {
        const char* name;
        const char* knobType;
        juce::Colour text, halfFadedText, background;
    };
    const juce::Rectangle<int> readoutArea (30, 50, 60, 20);
    for (const auto& look :
         { Look{ "black", "blackBig", juce::Colour (0xFFF2F2F2), juce::Colour (0xFF959596), juce::Colour (0xFF2A2A2A) },
           Look{ "white", "white", juce::Colour (0xFF1C1C1C), juce::Colour (0xFF80807E), juce::Colour (0xFFD9D9D9) } })
    {
        ReadoutKnob knob (look.knobType);
        knob.slider.setColour (juce::Slider::textBoxTextColourId, look.text);
        knob.slider.getProperties().set ("percentDisplay", true);
        knob.slider.setValue (0.42, juce::dontSendNotification);
        DesktopWindow window (knob.slider);
        send (window, knobCentre, left);
        EXPECT_TRUE (saveScreenshot (knob.slider, juce::String ("readout-") + look.name + "-full", look.background,
                                     { { "the read-out in full", readoutArea, look.text, 4 } }));
        send (window, knobCentre, {});
        knob.slider.timerCallback();
        clock.advance (250.0);
        knob.slider.timerCallback();
        EXPECT_TRUE (saveScreenshot (knob.slider, juce::String ("readout-") + look.name + "-midfade", look.background,
                                     { { "the read-out half faded", readoutArea, look.halfFadedText, 4 },
                                       { "the read-out in full", readoutArea, look.text, 4, false } }));
    }
}

//==============================================================================
struct LabelledKnob : KnobFixture
{
    juce::Label label{ {}, "MIX" };

    LabelledKnob()
    {
        slider.getProperties().set ("percentDisplay", true);
        slider.attachValueLabel (&label, 50);
    }
    ~LabelledKnob() { slider.attachValueLabel (nullptr, 0); }
};

TEST (InteractiveSliderValueLabel, CaptionOnPressValueWhileDraggingCaptionAfterRelease)
{
    ScopedManualClock clock;
    LabelledKnob knob;
    DesktopWindow window (knob.slider);

    send (window, knobCentre, left);
    EXPECT_EQ (knob.slider.getLabelPhase(), 1);
    EXPECT_EQ (knob.label.getText(), "MIX");
    EXPECT_EQ (knob.label.getAlpha(), 1.0f);

    clock.advance (25.0);
    knob.slider.timerCallback();
    EXPECT_NEAR (knob.label.getAlpha(), 0.5f, 0.01f) << "caption half faded out";

    clock.advance (25.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 2);
    EXPECT_EQ (knob.label.getText(), "50.00");
    clock.advance (50.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 3) << "the value is in within two steps";
    EXPECT_EQ (knob.label.getAlpha(), 1.0f);
    EXPECT_FALSE (knob.slider.isTimerRunning()) << "held while dragging";

    send (window, knobCentre.translated (0.0f, -50.0f), left);
    EXPECT_EQ (knob.label.getText(), "60.00");
    clock.advance (5000.0);
    send (window, knobCentre.translated (0.0f, -50.0f), {});
    EXPECT_EQ (knob.slider.getTimerInterval(), 16);

    clock.advance (2499.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 3) << "the hold counts from the release";
    clock.advance (1.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 4);
    clock.advance (50.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 5);
    EXPECT_EQ (knob.label.getText(), "MIX");
    clock.advance (50.0);
    knob.slider.timerCallback();
    EXPECT_EQ (knob.slider.getLabelPhase(), 0);
    EXPECT_EQ (knob.label.getAlpha(), 1.0f);
    EXPECT_FALSE (knob.slider.isTimerRunning());
}

TEST (InteractiveSliderValueLabel, DisablingOrDetachingRestoresTheCaption)
{
    ScopedManualClock clock;
    for (const bool detach : { false, true })
    {
        LabelledKnob knob;
        DesktopWindow window (knob.slider);
        send (window, knobCentre, left);
        clock.advance (100.0);
        knob.slider.timerCallback();
        knob.slider.timerCallback();
        ASSERT_EQ (knob.label.getText(), "50.00");
        if (detach)
            knob.slider.attachValueLabel (nullptr, 0);
        else
            knob.slider.setEnabled (false);
        EXPECT_EQ (knob.label.getText(), "MIX") << (detach ? "detached" : "disabled");
        EXPECT_EQ (knob.label.getAlpha(), 1.0f);
        EXPECT_EQ (knob.slider.getLabelPhase(), 0);
        send (window, knobCentre, {});
    }
}
} // namespace

TEST (InteractiveSliderValueLabel, ClosingTheInlineEditorNeverHoldsUpTheLabel)
{
    ScopedManualClock clock;
    LabelledKnob knob;
    DesktopWindow window (knob.slider);
    window.click (knobCentre);
    window.click (knobCentre);
    ASSERT_NE (knob.slider.getInlineEditor(), nullptr);
    ASSERT_NE (knob.slider.getLabelPhase(), 0);

    window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return knob.slider.getInlineEditor() == nullptr; }));
    EXPECT_TRUE (knob.slider.isTimerRunning());
    EXPECT_EQ (knob.slider.getTimerInterval(), 16);

    for (int tick = 0; tick < 10 && knob.slider.getLabelPhase() != 0; ++tick)
    {
        clock.advance (2500.0);
        knob.slider.timerCallback();
    }
    EXPECT_EQ (knob.slider.getLabelPhase(), 0);
    EXPECT_EQ (knob.label.getText(), "MIX");
    EXPECT_EQ (knob.label.getAlpha(), 1.0f);
}
