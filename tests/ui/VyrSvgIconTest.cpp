#include "ui/VyrSvgIcon.h"
#include "ui/support/UiTestSupport.h"

#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
const juce::Colour background (0xFFD366AC);
const juce::Colour tint (0xFF10E0F0);

void setEmbeddedSvg (VyrSvgIcon& icon, const char* name, bool split)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (name, size);
    ASSERT_NE (data, nullptr);
    icon.setSvg (data, static_cast<size_t> (size), split);
}

/** The logo at twice its view box: the dot's centre is near (374, 68), the V's foot near (54, 100),
    a chevron near (326, 68). */
struct Logo
{
    VyrSvgIcon icon{ 0 };
    Logo (bool split)
    {
        icon.setSize (386, 136);
        setEmbeddedSvg (icon, "VYR_LOGO_CLEAN_svg", split);
        icon.setTint (tint);
    }
};
} // namespace

TEST (VyrSvgIcon, LogoDotShowsOnlyThroughTheSplitLayerAtItsLevel)
{
    Logo logo (true);
    ASSERT_TRUE (logo.icon.hasOverlayLayer());
    struct Case
    {
        float level;
        juce::Colour dot;
    };
    const Case cases[] = { { 0.0f, background }, { 1.0f, tint }, { 0.5f, background.interpolatedWith (tint, 0.5f) } };
    float level = 0.0f;
    logo.icon.setAnimationCallback ([&level] { return level; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        level = c.level;
        logo.icon.timerCallback();
        const auto image = renderComponent (logo.icon, background);
        EXPECT_TRUE (coloursNear (pixelAt (image, 374, 68), c.dot, 2))
            << pixelAt (image, 374, 68).toDisplayString (true);
        EXPECT_EQ (pixelAt (image, 54, 100).getARGB(), tint.getARGB());
        EXPECT_EQ (pixelAt (image, 326, 68).getARGB(), tint.getARGB()); // a chevron, drawn in #2d2d2d
    }

    Logo whole (false);
    EXPECT_FALSE (whole.icon.hasOverlayLayer());
    EXPECT_EQ (pixelAt (renderComponent (whole.icon, background), 374, 68).getARGB(), tint.getARGB());
}

TEST (VyrSvgIcon, AnimationResultsBelowZeroKeepTheLevel)
{
    Logo logo (true);
    float result = 0.7f;
    logo.icon.setAnimationCallback ([&result] { return result; });
    EXPECT_TRUE (logo.icon.isTimerRunning());
    for (float r : { 0.7f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        result = r;
        logo.icon.timerCallback();
        EXPECT_FLOAT_EQ (logo.icon.getOverlayLevel(), 0.7f);
    }
    result = 0.0f;
    logo.icon.timerCallback();
    EXPECT_EQ (logo.icon.getOverlayLevel(), 0.0f);
    logo.icon.setAnimationCallback ({});
    EXPECT_FALSE (logo.icon.isTimerRunning());
}

TEST (VyrSvgIcon, OnlyPlainLeftClicksReachOnClick)
{
    ScopedManualClock clock (5000.25);
    Logo logo (true);
    logo.icon.setInterceptsMouseClicks (true, false);
    std::vector<double> clicks;
    logo.icon.onClick = [&clicks] (double ms) { clicks.push_back (ms); };
    DesktopWindow window (logo.icon);

    const juce::Point<float> at (100.0f, 60.0f);
    window.click (at, juce::ModifierKeys::rightButtonModifier);
    for (auto modifier :
         { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        window.click (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | modifier));
    EXPECT_TRUE (clicks.empty());

    window.click (at);
    ASSERT_EQ (clicks.size(), 1u);
    EXPECT_DOUBLE_EQ (clicks[0], 5000.25);
}

TEST (VyrSvgIcon, NewIconLetsClicksThrough)
{
    VyrSvgIcon icon (2);
    bool self = true, children = true;
    icon.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
}

TEST (VyrSvgIcon, Screenshots)
{
    struct Scene : juce::Component
    {
        VyrSvgIcon logo{ 0 }, dimLogo{ 0 }, hpf{ 2 }, lpf{ 2 }, note{ 2 };
        Scene()
        {
            setSize (460, 120);
            for (auto* icon : { &logo, &dimLogo })
            {
                int size = 0;
                const char* data = EmbeddedResources::getNamedResource ("VYR_LOGO_CLEAN_svg", size);
                icon->setSvg (data, static_cast<size_t> (size), true);
                icon->setTint (juce::Colour (0xFFF2F0E9));
                addAndMakeVisible (icon);
            }
            logo.setAnimationCallback ([] { return 1.0f; });
            logo.timerCallback();
            logo.setBounds (10, 10, 193, 68);
            dimLogo.setBounds (220, 10, 193, 68);
            const char* names[] = { "VYR_HPF_svg", "VYR_LPF_svg", "VYR_NOTE_CLEAN_svg" };
            VyrSvgIcon* icons[] = { &hpf, &lpf, &note };
            for (int i = 0; i < 3; ++i)
            {
                int size = 0;
                const char* data = EmbeddedResources::getNamedResource (names[i], size);
                icons[i]->setSvg (data, static_cast<size_t> (size), false);
                icons[i]->setTint (juce::Colour (0xFF1C1C1C));
                icons[i]->setBounds (10 + i * 90, 84, 80, 30);
                addAndMakeVisible (icons[i]);
            }
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xFFD366AC));
            g.setColour (juce::Colour (0xFF2D2D2D));
            g.fillRect (0, 0, 460, 82);
        }
    } scene;
    const juce::Colour light (0xFFF2F0E9), dark (0xFF1C1C1C);
    EXPECT_TRUE (saveScreenshot (scene, "icons", juce::Colours::black,
                                 { { "letters of the logo", { 26, 46, 8, 8 }, light },
                                   { "dot of the lit logo", { 195, 40, 8, 8 }, light },
                                   { "chevron of the dim logo", { 396, 41, 8, 8 }, light },
                                   { "curve of the high-pass icon", { 16, 100, 8, 8 }, dark },
                                   { "head of the note", { 226, 103, 8, 8 }, dark } }));
}
