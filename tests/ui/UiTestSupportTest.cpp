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
