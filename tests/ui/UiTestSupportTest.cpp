#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
struct KeyCounter : juce::Component
{
    int keys = 0;
    KeyCounter() { setWantsKeyboardFocus (true); }
    bool keyPressed (const juce::KeyPress&) override { return ++keys > 0; }
};

/** A red square in the middle of a grey field. */
struct RedSquare : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::grey);
        g.setColour (juce::Colours::red);
        g.fillRect (8, 4, 4, 4);
    }
};
} // namespace

TEST (UiTestSupport, PaintsOverTheBackgroundAtBothScales)
{
    juce::Component blank;
    blank.setSize (10, 6);
    for (float scale : { 1.0f, 2.0f })
    {
        auto image = renderComponent (blank, juce::Colour (0xFF102030), scale);
        EXPECT_EQ (image.getWidth(), static_cast<int> (10 * scale));
        EXPECT_EQ (pixelAt (image, 3, 3).getARGB(), 0xFF102030u);
    }
}

TEST (UiTestSupport, ScreenshotChecksTellSizeFlatnessAndMarks)
{
    RedSquare square;
    square.setSize (20, 12);
    juce::Component blank;
    blank.setSize (20, 12);
    const ScreenshotMark red{ "red square", { 8, 4, 4, 4 }, juce::Colours::red };
    const ScreenshotMark redAtTheEdge{ "red square", { 0, 0, 4, 4 }, juce::Colours::red };
    const ScreenshotMark noRed{ "red square", { 8, 4, 4, 4 }, juce::Colours::red, 12, false };
    struct Case
    {
        const char* name;
        juce::Component& painted;
        float paintedScale;
        ScreenshotMark mark;
        bool passes;
    };
    const Case cases[] = {
        { "the drawing with its mark", square, 2.0f, red, true },
        { "a picture of the wrong size", square, 1.0f, red, false },
        { "one flat colour", blank, 2.0f, red, false },
        { "a mark where the drawing is not", square, 2.0f, redAtTheEdge, false },
        { "a mark that should be absent", square, 2.0f, noRed, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = renderComponent (c.painted, juce::Colours::black, c.paintedScale);
        EXPECT_EQ (static_cast<bool> (checkScreenshot (image, square, 2.0f, { c.mark })), c.passes);
    }
}

TEST (UiTestSupport, ClicksAndKeysTravelThroughTheWindowPeer)
{
    juce::TextButton button ("b");
    button.setSize (80, 30);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    DesktopWindow window (button);
    window.click ({ 40.0f, 15.0f });
    EXPECT_EQ (clicks, 1);

    KeyCounter keyTarget;
    keyTarget.setSize (40, 40);
    DesktopWindow keyWindow (keyTarget);
    keyTarget.grabKeyboardFocus();
    window.moveMouseAway();
    EXPECT_TRUE (keyWindow.pressKey (juce::KeyPress ('a')));
    EXPECT_EQ (keyTarget.keys, 1);
}
