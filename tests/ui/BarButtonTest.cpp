#include "ui/BarButton.h"
#include "ui/Fonts.h"
#include "ui/support/UiTestSupport.h"

#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
const juce::Colour background (0xFF0A64C8);

/** Sets the hover level through the animation, on the test clock. */
void settleHover (BarButton& button, ScopedManualClock& clock, float level)
{
    button.animateHoverTo (level);
    clock.advance (250.0);
    button.timerCallback();
}

void setNoteIcon (BarButton& button)
{
    int size = 0;
    const char* svg = EmbeddedResources::getNamedResource ("VYR_NOTE_CLEAN_svg", size);
    ASSERT_NE (svg, nullptr);
    button.setIconSvg (svg, static_cast<size_t> (size));
}

enum class Style
{
    dark,
    tinted,
    plain
};
} // namespace

TEST (BarButton, FillFollowsStyleHoverAndEnablement)
{
    struct Case
    {
        const char* name;
        Style style;
        float hover;
        bool enabled;
        std::function<void (BarButton&)> setUp;
        juce::uint32 expected;
    };
    const auto hoverArgb = [] (juce::uint32 argb)
    { return [argb] (BarButton& b) { b.getProperties().set ("hoverARGB", static_cast<int> (argb)); }; };
    const Case cases[] = {
        { "dark", Style::dark, 0.0f, true, {}, 0xFF2D2D2D },
        { "dark hovered without a hover colour keeps its fill", Style::dark, 1.0f, true, {}, 0xFF2D2D2D },
        { "dark with hoverARGB at rest", Style::dark, 0.0f, true, hoverArgb (0xFF20C040), 0xFF2D2D2D },
        { "dark with hoverARGB hovered", Style::dark, 1.0f, true, hoverArgb (0xFF20C040), 0xFF20C040 },
        { "dark with an opaque red hoverARGB (negative int)", Style::dark, 1.0f, true, hoverArgb (0xFFE0202A),
          0xFFE0202A },
        { "dark disabled still blends", Style::dark, 1.0f, false, hoverArgb (0xFF20C040), 0xFF20C040 },
        { "dark with hover blend", Style::dark, 1.0f, true, [] (BarButton& b) { b.enableHoverBlend (true); },
          0xFFD368AC },
        { "dark custom fill", Style::dark, 0.0f, true,
          [] (BarButton& b) { b.setColours (juce::Colour (0xFF402010), juce::Colours::white); }, 0xFF402010 },
        { "tinted", Style::tinted, 0.0f, true, {}, 0xFF383838 },
        { "tinted hovered", Style::tinted, 1.0f, true, {}, 0xFF4C4C4C },
        { "tinted hovered but disabled", Style::tinted, 1.0f, false, {}, 0xFF383838 },
        { "tinted custom with hoverARGB hovered", Style::tinted, 1.0f, true,
          [] (BarButton& b)
          {
              b.setColours (juce::Colour (0xFF112233), juce::Colours::white);
              b.getProperties().set ("hoverARGB", static_cast<int> (0xFFFF8000u));
          },
          0xFFFF8000 },
        { "tinted custom with symbolOnlyHover hovered", Style::tinted, 1.0f, true,
          [] (BarButton& b)
          {
              b.setColours (juce::Colour (0xFF112233), juce::Colours::white);
              b.getProperties().set ("hoverARGB", static_cast<int> (0xFFFF8000u));
              b.getProperties().set ("symbolOnlyHover", true);
          },
          0xFF112233 },
        { "default", Style::plain, 0.0f, true, {}, 0xFF4C4C4C },
        { "default hovered", Style::plain, 1.0f, true, {}, 0xFF4C4C4C },
        { "default ignores custom colours", Style::plain, 1.0f, true,
          [] (BarButton& b) { b.setColours (juce::Colours::red, juce::Colours::red); }, 0xFF4C4C4C },
        { "default disabled", Style::plain, 0.0f, false, {}, 0xFF4C4C4C },
    };
    ScopedManualClock clock;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BarButton button ("", montserratMediumFont (15.0f));
        button.setSize (120, 32);
        button.useDarkStyle (c.style == Style::dark);
        button.useTintedStyle (c.style == Style::tinted);
        button.setEnabled (c.enabled);
        if (c.setUp)
            c.setUp (button);
        settleHover (button, clock, c.hover);
        const auto image = renderComponent (button, background);
        EXPECT_EQ (pixelAt (image, 60, 16).getARGB(), c.expected);
        EXPECT_EQ (pixelAt (image, 4, 16).getARGB(), c.expected);

        // Only the default style shows its hover as a 1-pixel white outline.
        const bool outline = c.style == Style::plain && c.hover > 0.5f;
        EXPECT_EQ (pixelAt (image, 60, 0).getARGB(), outline ? 0xFFFFFFFFu : c.expected);
    }
}

TEST (BarButton, CornersAreSquareAtRadiusZeroOrWithoutFlags)
{
    struct Case
    {
        const char* name;
        float radius;
        bool flags;
        bool square;
    };
    const Case cases[] = { { "rounded", 12.0f, true, false },
                           { "radius 0", 0.0f, true, true },
                           { "no corner flags", 12.0f, false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BarButton button ("", montserratMediumFont (15.0f));
        button.setSize (80, 30);
        button.setCornerRadius (c.radius);
        button.setRoundedCorners (c.flags, c.flags, c.flags, c.flags);
        EXPECT_EQ (button.hasRoundedCorners(), !c.square);
        EXPECT_EQ (pixelAt (renderComponent (button, background), 0, 0).getARGB(),
                   c.square ? 0xFF4C4C4Cu : background.getARGB());

        button.setOutlined (true);
        const auto outlined = renderComponent (button, background);
        EXPECT_EQ (pixelAt (outlined, 1, 15).getARGB(), 0xFF1C1C1Cu);
        EXPECT_EQ (pixelAt (outlined, 40, 28).getARGB(), 0xFF1C1C1Cu);
        EXPECT_EQ (pixelAt (outlined, 1, 1).getARGB() == 0xFF1C1C1Cu, c.square);
    }
}

TEST (BarButton, StyleIconCapsules)
{
    struct Case
    {
        const char* name;
        int styleIndex;
        bool dual;
        bool enabled;
        juce::uint32 centre, left, right; // 0: background fill of the button expected there
    };
    const juce::uint32 fill = 0xFF4C4C4C, lit = 0xFFE0202A, white = 0xFFFFFFFF, grey = 0xFF808080;
    const Case cases[] = {
        { "one white capsule", 0, false, true, white, fill, fill },
        { "two unlit capsules", 0, true, true, fill, white, white },
        { "left lit", 1, false, true, fill, lit, white },
        { "right lit", 2, false, true, fill, white, lit },
        { "disabled grey", 2, false, false, fill, grey, grey },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BarButton button ("", montserratMediumFont (15.0f));
        button.setSize (100, 100); // capsules 9.94 wide, centred at 41.03 and 58.97
        button.getProperties().set ("role", "styleIcon");
        button.getProperties().set ("styleIndex", c.styleIndex);
        button.getProperties().set ("dualInput", c.dual);
        button.getProperties().set ("modeARGB", static_cast<int> (lit));
        button.setEnabled (c.enabled);
        const auto image = renderComponent (button, background);
        EXPECT_EQ (pixelAt (image, 50, 50).getARGB(), c.centre);
        EXPECT_EQ (pixelAt (image, 41, 50).getARGB(), c.left);
        EXPECT_EQ (pixelAt (image, 58, 50).getARGB(), c.right);
        EXPECT_EQ (pixelAt (image, 50, 39).getARGB(), fill); // capsules are 16 px high
    }
}

TEST (BarButton, SyncIconShowsTheNoteWhenOnAndTheClockWhenOff)
{
    BarButton button ("", montserratMediumFont (15.0f));
    button.setSize (60, 40);
    button.getProperties().set ("role", "syncIcon");
    const auto plain = juce::Colour (0xFF4C4C4C).getARGB();

    button.setToggleState (true, juce::dontSendNotification);
    auto image = renderComponent (button, background);
    EXPECT_EQ (pixelAt (image, 30, 20).getARGB(), plain) << "on without an icon shows only the fill";

    setNoteIcon (button);
    image = renderComponent (button, background);
    EXPECT_EQ (pixelAt (image, 32, 12).getARGB(), 0xFFF2F0E9u) << "note stem in the light text colour";
    EXPECT_EQ (pixelAt (image, 20, 20).getARGB(), plain);

    button.setToggleState (false, juce::dontSendNotification);
    image = renderComponent (button, background);
    EXPECT_EQ (pixelAt (image, 20, 20).getARGB(), 0xFF1C1C1Cu) << "clock rim on the left of the centre";
    EXPECT_EQ (pixelAt (image, 32, 12).getARGB(), plain);
}

TEST (BarButton, RightClickLightsAndCallsBackWithoutClicking)
{
    ScopedManualClock clock;
    BarButton button ("A", montserratMediumFont (15.0f));
    button.setSize (80, 30);
    button.setClickingTogglesState (true);
    int clicks = 0, rightClicks = 0;
    button.onClick = [&] { ++clicks; };
    DesktopWindow window (button);

    window.click ({ 40.0f, 15.0f }, juce::ModifierKeys::rightButtonModifier); // no callback set
    button.onRightClick = [&] (const juce::MouseEvent& e)
    {
        ++rightClicks;
        EXPECT_TRUE (e.mods.isRightButtonDown());
    };
    window.click ({ 40.0f, 15.0f }, juce::ModifierKeys::rightButtonModifier);
    clock.advance (250.0);
    button.timerCallback();
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FLOAT_EQ (button.getHoverLevel(), 1.0f);

    button.grabKeyboardFocus();
    EXPECT_FALSE (window.pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (clicks, 0);

    window.click ({ 40.0f, 15.0f });
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (button.getAccessibilityHandler()->getTitle(), "A");
}

TEST (BarButton, MenuHoverLockHoldsTheLightUntilAnimatedOut)
{
    ScopedManualClock clock;
    BarButton button ("entry", montserratMediumFont (15.0f));
    button.setSize (120, 30);
    button.getProperties().set ("menuHoverLock", true);
    DesktopWindow window (button);

    window.moveMouse ({ 60.0f, 15.0f });
    clock.advance (250.0);
    button.timerCallback();
    EXPECT_FLOAT_EQ (button.getHoverLevel(), 1.0f);

    window.moveMouseAway();
    clock.advance (250.0);
    button.timerCallback();
    EXPECT_FLOAT_EQ (button.getHoverLevel(), 1.0f);

    button.animateHoverOut();
    clock.advance (250.0);
    button.timerCallback();
    EXPECT_FLOAT_EQ (button.getHoverLevel(), 0.0f);
}

TEST (BarButton, HoverEasesWithSmoothstepAcrossTheCounterWrap)
{
    ScopedManualClock clock (4294967296.0 - 100.0); // the 32-bit counter wraps 100 ms in
    BarButton button ("", montserratMediumFont (15.0f));
    button.animateHoverIn();
    const struct
    {
        double atMs;
        float level;
    } steps[] = { { 0.0, 0.0f },       { 62.5, 0.15625f }, { 125.0, 0.5f },
                  { 187.5, 0.84375f }, { 250.0, 1.0f },    { 400.0, 1.0f } };
    double now = 0.0;
    for (const auto& step : steps)
    {
        clock.advance (step.atMs - now);
        now = step.atMs;
        button.timerCallback();
        EXPECT_NEAR (button.getHoverLevel(), step.level, 0.02f) << step.atMs;
    }
}

TEST (BarButton, Screenshots)
{
    ScopedManualClock clock;
    struct Gallery : juce::Component
    {
        juce::OwnedArray<BarButton> buttons;
        BarButton& add (const juce::String& text, juce::Rectangle<int> bounds)
        {
            auto* b = buttons.add (new BarButton (text, montserratMediumFont (15.0f)));
            b->setButtonText (text);
            b->setBounds (bounds);
            addAndMakeVisible (b);
            return *b;
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFFD366AC)); }
    } gallery;
    gallery.setSize (560, 250);

    // Row 1: the default style off, on, hovered, outlined, disabled.
    gallery.add ("OFF", { 10, 10, 96, 32 });
    gallery.add ("ON", { 116, 10, 96, 32 }).setToggleState (true, juce::dontSendNotification);
    auto& hovered = gallery.add ("HOVER", { 222, 10, 96, 32 });
    settleHover (hovered, clock, 1.0f);
    gallery.add ("OUTLINED", { 328, 10, 110, 32 }).setOutlined (true);
    gallery.add ("DISABLED", { 448, 10, 102, 32 }).setEnabled (false);

    // Row 2: dark style at rest, with a hover colour, and half-way with white text on hover.
    gallery.add ("DARK", { 10, 56, 96, 32 }).useDarkStyle (true);
    auto& darkHover = gallery.add ("HOVER", { 116, 56, 96, 32 });
    darkHover.useDarkStyle (true);
    darkHover.getProperties().set ("hoverARGB", static_cast<int> (0xFFF15A29u));
    settleHover (darkHover, clock, 1.0f);
    auto& darkHalf = gallery.add ("BLEND", { 222, 56, 96, 32 });
    darkHalf.useDarkStyle (true);
    darkHalf.enableHoverBlend (true);
    darkHalf.setColours (juce::Colour (0xFFE6E7E8), juce::Colour (0xFF1C1C1C));
    settleHover (darkHalf, clock, 0.5f);
    // Tinted style: off, on, hovered, disabled.
    gallery.add ("TINT", { 328, 56, 70, 32 }).useTintedStyle (true);
    auto& tintOn = gallery.add ("ON", { 404, 56, 70, 32 });
    tintOn.useTintedStyle (true);
    tintOn.setToggleState (true, juce::dontSendNotification);
    auto& tintHover = gallery.add ("HOV", { 480, 56, 70, 32 });
    tintHover.useTintedStyle (true);
    settleHover (tintHover, clock, 1.0f);

    // Row 3: the A/B pair with single rounded sides, a state-menu entry, a preset display.
    auto& a = gallery.add ("A", { 10, 102, 48, 32 });
    a.setRoundedCorners (true, false, true, false);
    a.setToggleState (true, juce::dontSendNotification);
    gallery.add ("B", { 58, 102, 48, 32 }).setRoundedCorners (false, true, false, true);
    auto& entry = gallery.add ("Copy A to B", { 116, 102, 160, 32 });
    entry.useDarkStyle (true);
    entry.setCornerRadius (0.0f);
    entry.textIndent = 16;
    entry.setJustification (juce::Justification::centredLeft);
    auto& preset = gallery.add ("Factory Default with a very long name", { 286, 102, 264, 32 });
    preset.useDarkStyle (true);
    preset.getProperties().set ("isPresetDisplay", true);

    // Row 4: the stereo-style glyph in its states and the tempo-sync glyph off and on.
    const struct
    {
        int index;
        bool dual, enabled;
    } styles[] = { { 0, false, true }, { 0, true, true }, { 1, false, true }, { 2, false, true }, { 2, false, false } };
    int x = 10;
    for (const auto& s : styles)
    {
        auto& b = gallery.add ("", { x, 148, 60, 46 });
        b.useTintedStyle (true);
        b.getProperties().set ("role", "styleIcon");
        b.getProperties().set ("styleIndex", s.index);
        b.getProperties().set ("dualInput", s.dual);
        b.getProperties().set ("modeARGB", static_cast<int> (0xFFF15A29u));
        b.setEnabled (s.enabled);
        x += 70;
    }
    for (bool on : { false, true })
    {
        auto& b = gallery.add ("", { x, 148, 60, 46 });
        b.useTintedStyle (true);
        b.getProperties().set ("role", "syncIcon");
        setNoteIcon (b);
        b.setToggleState (on, juce::dontSendNotification);
        x += 70;
    }
    gallery.add (juce::String::fromUTF8 ("Montserrat: Ünïcødé ÆØÅ Ω Кириллица 日本語 ✓ ♫"), { 10, 206, 540, 34 })
        .setFont (montserratMediumFontWithFallback (17.0f));
    const juce::Colour orange (0xFFF15A29);
    EXPECT_TRUE (
        saveScreenshot (gallery, "bar-buttons", juce::Colours::black,
                        { { "white hover outline of the default style", { 240, 9, 20, 3 }, juce::Colours::white },
                          { "dark text on the default fill", { 40, 16, 40, 20 }, juce::Colour (0xFF1C1C1C) },
                          { "dark style's hover colour", { 124, 60, 20, 8 }, orange },
                          { "one white capsule", { 30, 160, 20, 24 }, juce::Colours::white },
                          { "the lit left capsule", { 165, 160, 14, 24 }, orange },
                          { "the note of the sync glyph", { 455, 150, 20, 35 }, juce::Colour (0xFFF2F0E9) } }));
}
