#include "ui/EphemeralOverlay.h"
#include "ui/InfoPanel.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vyrtest::ui;

namespace
{
/** Alpha after every tick until the timer stops (at most `limit` ticks). */
std::vector<float> runToEnd (EphemeralOverlay& overlay, int limit = 400)
{
    std::vector<float> alphas;
    while (overlay.isTimerRunning() && static_cast<int> (alphas.size()) < limit)
    {
        overlay.timerCallback();
        alphas.push_back (overlay.getAlpha());
    }
    return alphas;
}

/** Number of flashes in a run: rises from zero. */
int countFlashes (const std::vector<float>& alphas)
{
    int flashes = 0;
    float previous = 0.0f;
    bool rising = false;
    for (float a : alphas)
    {
        if (a > previous && !rising)
        {
            ++flashes;
            rising = true;
        }
        if (a < previous)
            rising = false;
        previous = a;
    }
    return flashes;
}
} // namespace

TEST (EphemeralOverlay, StartsHiddenTransparentAndClickThrough)
{
    EphemeralOverlay overlay;
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getAlpha(), 0.0f);
    bool self = true, children = true;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (EphemeralOverlay, FadeInHoldsAndRepeatsNothing)
{
    juce::Component parent;
    EphemeralOverlay overlay;
    parent.addChildComponent (overlay);

    overlay.fadeIn (0.4f);
    const auto ramp = runToEnd (overlay);
    EXPECT_GE (ramp.size(), 15u);
    EXPECT_LE (ramp.size(), 16u);
    EXPECT_NEAR (overlay.getAlpha(), 0.4f, 0.003f);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.fadeOutMs, 0);

    overlay.elapsedSeconds = 123.0f;
    overlay.fadeIn (0.4f); // already holding 0.4
    EXPECT_FALSE (overlay.isTimerRunning());
    EXPECT_EQ (overlay.elapsedSeconds, 123.0f);

    overlay.fadeIn (1.5f);
    EXPECT_FLOAT_EQ (overlay.targetAlpha, 1.0f);
    runToEnd (overlay);
    EXPECT_EQ (overlay.getAlpha(), 1.0f);
    EXPECT_TRUE (overlay.isVisible());

    overlay.fadeOut();
    const auto fall = runToEnd (overlay);
    EXPECT_GE (fall.size(), 15u);
    EXPECT_EQ (overlay.getAlpha(), 0.0f);
    EXPECT_FALSE (overlay.isVisible());
}

TEST (EphemeralOverlay, FadeOutOfAnInvisibleOverlayHidesAtOnce)
{
    EphemeralOverlay overlay;
    overlay.fadeOut();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isTimerRunning());

    overlay.setVisible (true);
    overlay.setAlpha (0.001f);
    overlay.fadeOut();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getAlpha(), 0.0f);
}

TEST (EphemeralOverlay, FlashesPlayTheirCountFromZero)
{
    struct Case
    {
        int repeats, flashes;
    };
    for (const auto& c : { Case{ 0, 1 }, Case{ 1, 1 }, Case{ 3, 3 } })
    {
        SCOPED_TRACE (c.repeats);
        EphemeralOverlay overlay;
        overlay.flash (60, 260, 0.5f, c.repeats);
        EXPECT_TRUE (overlay.isVisible());
        const auto alphas = runToEnd (overlay);
        EXPECT_EQ (countFlashes (alphas), c.flashes);
        EXPECT_NEAR (*std::max_element (alphas.begin(), alphas.end()), 0.5f, 0.003f);
        EXPECT_FALSE (overlay.isVisible());
        EXPECT_EQ (alphas.back(), 0.0f);
    }
}

TEST (EphemeralOverlay, FlashWithoutFadeOutTimeEndsInOneTick)
{
    EphemeralOverlay overlay;
    overlay.fadeIn (0.3f); // leaves fadeOutMs at 0
    overlay.mode = 0;
    overlay.startAlpha = 0.0f;
    overlay.elapsedSeconds = 0.0f;
    overlay.repeatCount = 1;
    overlay.fadeInMs = 60;
    const auto alphas = runToEnd (overlay);
    ASSERT_GE (alphas.size(), 2u);
    EXPECT_NEAR (alphas[alphas.size() - 2], 0.3f, 0.003f); // the peak
    EXPECT_EQ (alphas.back(), 0.0f);                       // then gone in a single tick
    EXPECT_FALSE (overlay.isVisible());
}

TEST (EphemeralOverlay, PanelModeNeedsFourRoundedCorners)
{
    const juce::Colour background (0xFF808080);
    EphemeralOverlay overlay;
    overlay.setSize (120, 60);
    overlay.setFillColour (juce::Colour (0x80FF0000));
    overlay.panelMode = true;
    const auto card = pixelAt (renderComponent (overlay, background), 60, 30);
    EXPECT_LT (card.getPerceivedBrightness(), 0.2f); // the dark card

    overlay.setRoundedCorners (true, true, true, false);
    const auto flat = renderComponent (overlay, background);
    EXPECT_TRUE (coloursNear (pixelAt (flat, 60, 30), background.overlaidWith (juce::Colour (0x80FF0000)), 1));
    EXPECT_TRUE (coloursNear (pixelAt (flat, 119, 59), background.overlaidWith (juce::Colour (0x80FF0000)), 1));
    EXPECT_EQ (pixelAt (flat, 0, 0).getARGB(), background.getARGB());
}

TEST (EphemeralOverlay, Screenshots)
{
    struct Scene : juce::Component
    {
        EphemeralOverlay flashOverlay, panelOverlay;
        InfoPanel info;
        juce::Label caption{ "caption", "PRESET" };
        Scene()
        {
            setSize (520, 180);
            flashOverlay.setBounds (20, 40, 140, 40);
            flashOverlay.setCornerRadius (8.0f);
            panelOverlay.setBounds (190, 20, 140, 140);
            panelOverlay.panelMode = true;
            panelOverlay.setCornerRadius (14.0f);
            info.setBounds (360, 20, 140, 140);
            addChildComponent (flashOverlay);
            addChildComponent (panelOverlay);
            addAndMakeVisible (info);
            flashOverlay.flash (60, 260, 1.0f, 1);
            for (int i = 0; i < 4; ++i)
                flashOverlay.timerCallback();
            panelOverlay.fadeIn (1.0f);
            while (panelOverlay.isTimerRunning())
                panelOverlay.timerCallback();
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xFFD366AC));
            g.setColour (juce::Colour (0xFF2D2D2D));
            g.fillRoundedRectangle (20.0f, 40.0f, 140.0f, 40.0f, 8.0f);
            g.setColour (juce::Colours::white);
            g.drawText ("FLASH", juce::Rectangle<int> (20, 40, 140, 40), juce::Justification::centred);
        }
    } scene;
    const juce::Colour card (0xFF0F080F);
    EXPECT_TRUE (saveScreenshot (scene, "overlays", juce::Colours::black,
                                 { { "the flash lighting the button", { 30, 45, 10, 10 }, juce::Colour (0xFF575757) },
                                   { "the panel overlay's card", { 240, 110, 20, 20 }, card },
                                   { "the info panel's card", { 420, 110, 20, 20 }, card } }));
}
