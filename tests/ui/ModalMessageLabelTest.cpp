#include "ui/ModalMessageLabel.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

using qorSIG::ui::ModalMessageLabel;

namespace
{
const juce::String longText =
    juce::String::repeatedString ("Every line of this message is long enough to wrap more than once. ", 8);

void setUp (ModalMessageLabel& label, const juce::String& text, int width, int height)
{
    label.setFont (juce::Font (16.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setText (text, juce::dontSendNotification);
    label.setSize (width, height);
}

juce::MouseWheelDetails wheel (float deltaY, bool smooth)
{
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    details.isSmooth = smooth;
    return details;
}

void roll (ModalMessageLabel& label, float deltaY, bool smooth)
{
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &label, &label, juce::Time(), {}, juce::Time(), 0, false);
    label.mouseWheelMove (e, wheel (deltaY, smooth));
}
} // namespace

TEST (ModalMessageLabel, ScrollBarShowsOnlyWhenTheTextDoesNotFit)
{
    ModalMessageLabel label;
    setUp (label, longText, 300, 100);
    const int needed = label.getTextHeightForWidth (300);
    ASSERT_GT (needed, 100);

    struct Case
    {
        const char* name;
        int height;
        bool barShown;
    };
    for (const Case c : { Case{ "exactly fits", needed, false }, Case{ "one pixel short", needed - 1, true },
                          Case{ "ample room", needed + 50, false }, Case{ "half", needed / 2, true } })
    {
        SCOPED_TRACE (c.name);
        label.setSize (300, c.height);
        EXPECT_EQ (label.getScrollBar().isVisible(), c.barShown);
        EXPECT_EQ (label.getScrollBar().getBounds(), juce::Rectangle<int> (290, 0, 10, c.height));
    }
}

TEST (ModalMessageLabel, WheelScrollsByNotchOrSmoothStepOnlyWhileTheBarShows)
{
    struct Case
    {
        const char* name;
        bool textFits;
        float deltaY;
        bool smooth;
        double expectedStart;
    };
    for (const Case c :
         { Case{ "notched down", false, -0.5f, false, 70.0 }, Case{ "smooth down", false, -0.1f, true, 51.2 },
           Case{ "up at the top is clamped", false, 0.5f, false, 0.0 },
           Case{ "hidden bar drops the wheel", true, -0.5f, false, 0.0 } })
    {
        SCOPED_TRACE (c.name);
        ModalMessageLabel label;
        setUp (label, c.textFits ? juce::String ("Short") : longText, 300, 60);
        ASSERT_EQ (label.getScrollBar().isVisible(), !c.textFits);
        roll (label, c.deltaY, c.smooth);
        EXPECT_NEAR (label.getScrollBar().getCurrentRangeStart(), c.expectedStart, 1.0e-3);
    }

    ModalMessageLabel label;
    setUp (label, longText, 300, 60);
    for (int i = 0; i < 100; ++i)
        roll (label, -1.0f, false);
    EXPECT_NEAR (label.getScrollBar().getCurrentRangeStart(), label.getScrollBar().getMaximumRangeLimit() - 60.0, 1e-3);
}

TEST (ModalMessageLabel, NewTextStartsAtTheTop)
{
    ModalMessageLabel label;
    setUp (label, longText, 300, 60);
    roll (label, -1.0f, false);
    ASSERT_GT (label.getScrollBar().getCurrentRangeStart(), 0.0);

    label.setText (longText + " Again.", juce::dontSendNotification);
    EXPECT_EQ (label.getScrollBar().getCurrentRangeStart(), 0.0);
    EXPECT_TRUE (label.getScrollBar().isVisible());
}

TEST (ModalMessageLabel, ShortTextIsCentredVertically)
{
    ModalMessageLabel label;
    setUp (label, "Centred", 300, 80);
    const auto image = vyrtest::ui::renderComponent (label, juce::Colours::black);
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
            {
                top = top < 0 ? y : top;
                bottom = y;
            }
    ASSERT_GE (top, 0);
    EXPECT_NEAR ((top + bottom) / 2.0, 40.0, 4.0);
    EXPECT_FALSE (label.getScrollBar().isVisible());
}
