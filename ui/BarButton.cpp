/*
 * A self-painted JUCE button: each paint works out its look from style flags, custom colours,
 * component properties and a hover level. The mouse handlers call animateHoverTo, which records a
 * start level, a target and a start time and starts a 16 ms timer. timerCallback eases hoverLevel
 * toward the target with smoothstep and repaints. paintButton turns that level into a fill and
 * text palette, fills the shape, and then draws an icon or the button text, as picked by the
 * "role" property. A right press goes to onRightClick instead of the base button, and the
 * rightClickInProgress flag makes the matching release skip the base as well.
 */
#include "ui/BarButton.h"

#include "ui/UiClock.h"

namespace
{
// The length of every hover ease. At the 16 ms timer interval, a full ease from 0 to 1 takes about
// 16 ticks.
constexpr float hoverDurationMs = 250.0f;
constexpr int animationIntervalMs = 16;

const juce::Colour darkFill (0xFF2D2D2D);
const juce::Colour defaultFill (0xFF4C4C4C);
const juce::Colour tintedFill (0xFF383838);
const juce::Colour tintedFillLit (0xFF4C4C4C);
const juce::Colour lightText (0xFFF2F0E9);
const juce::Colour darkText (0xFF1C1C1C);
const juce::Colour white (0xFFFFFFFF);
const juce::Colour disabledGlyph (0xFF808080);
const juce::Colour defaultHover (0xFFD368AC);
const juce::Colour outlineColour (0xFF1C1C1C);
const juce::Colour symbolHoverText (0xFF2D2D2D);
const juce::Colour whiteTextFill (0xFFE6E7E8);

// Eases a 0..1 progress so the hover level starts and ends slowly. For example, t = 0.25 gives
// 0.15625, t = 0.5 gives 0.5 and t = 1 gives 1.
float smoothstep (float t)
{
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

BarButton::BarButton (const juce::String& name, const juce::Font& font) : juce::Button (name), buttonFont (font) {}

BarButton::~BarButton()
{
    // Stops the hover timer so that no timerCallback runs on a button that is being destroyed.
    stopTimer();
}

void BarButton::setIconSvg (const void* svgData, size_t numBytes)
{
    // createFromImageData yields null for data it cannot parse. In that case paintSyncIcon draws
    // nothing while the button is on.
    icon = juce::Drawable::createFromImageData (svgData, numBytes);
}

void BarButton::setColours (juce::Colour fill, juce::Colour textColour)
{
    customFill = fill;
    customText = textColour;
    // Custom colours only take effect in the dark and tinted styles. The default style in
    // computePalette ignores them.
    hasCustomColours = true;
    repaint();
}

void BarButton::useTintedStyle (bool shouldUseTinted)
{
    tintedStyle = shouldUseTinted;
    repaint();
}

void BarButton::setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    roundTopLeft = topLeft;
    roundTopRight = topRight;
    roundBottomLeft = bottomLeft;
    roundBottomRight = bottomRight;
    repaint();
}

void BarButton::setCornerRadius (float radius)
{
    cornerRadius = radius;
    repaint();
}

bool BarButton::getRoundedCorners (bool& topLeft, bool& topRight, bool& bottomLeft, bool& bottomRight) const
{
    topLeft = roundTopLeft;
    topRight = roundTopRight;
    bottomLeft = roundBottomLeft;
    bottomRight = roundBottomRight;
    // Always returns true, so the result says nothing beyond the four flags written out.
    return true;
}

bool BarButton::hasRoundedCorners() const noexcept
{
    // Rounding needs both a positive radius and at least one flagged corner. Otherwise fillShape
    // and both outlines in paintText draw plain rectangles.
    return cornerRadius > 0.0f && (roundTopLeft || roundTopRight || roundBottomLeft || roundBottomRight);
}

void BarButton::setHighlightLocked (bool locked)
{
    // Skips the repaint when the state does not change.
    if (highlightLocked == locked)
        return;
    highlightLocked = locked;
    repaint();
}

//==============================================================================
void BarButton::animateHoverTo (float target)
{
    // The ease starts from the current level rather than from 0 or 1, so reversing halfway stays
    // smooth. Leaving at 0.6 eases from 0.6 to 0 over a full 250 ms.
    hoverFrom = hoverLevel;
    hoverTo = juce::jlimit (0.0f, 1.0f, target);
    hoverStartMs = qorSIG::ui::UiClock::getMillisecondCounter();
    startTimer (animationIntervalMs);
}

void BarButton::timerCallback()
{
    // Progress comes from clock time since hoverStartMs, not from a tick count, so late timer
    // ticks still end the ease at 250 ms.
    const auto elapsed = qorSIG::ui::UiClock::elapsedMs (hoverStartMs, qorSIG::ui::UiClock::getMillisecondCounter());
    const float t = juce::jlimit (0.0f, 1.0f, static_cast<float> (elapsed) / hoverDurationMs);
    hoverLevel = hoverFrom + (hoverTo - hoverFrom) * smoothstep (t);
    // The timer stops only once progress reaches 1, which leaves hoverLevel exactly at hoverTo.
    if (t >= 1.0f)
        stopTimer();
    repaint();
}

void BarButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    animateHoverTo (1.0f);
}

void BarButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    // While the menuHoverLock property is true, the level is left as it is and stays lit until
    // animateHoverTo is called again.
    if (!static_cast<bool> (getProperties()["menuHoverLock"]))
        animateHoverTo (0.0f);
}

void BarButton::mouseDown (const juce::MouseEvent& e)
{
    // A right press skips Button::mouseDown, so the button never enters its down state and cannot
    // click or toggle. The flag makes mouseUp skip the base too. With no onRightClick set, only
    // the hover changes.
    if (e.mods.isRightButtonDown())
    {
        rightClickInProgress = true;
        animateHoverTo (1.0f);
        if (onRightClick)
            onRightClick (e);
        return;
    }
    rightClickInProgress = false;
    juce::Button::mouseDown (e);
    animateHoverTo (1.0f);
}

void BarButton::mouseUp (const juce::MouseEvent& e)
{
    // Swallows the release that ends a right press, so the base never sees an unmatched mouseUp.
    if (rightClickInProgress)
    {
        rightClickInProgress = false;
        return;
    }
    juce::Button::mouseUp (e);
}

bool BarButton::keyPressed (const juce::KeyPress&)
{
    // Returning false leaves every key unconsumed, so no key press ever triggers the button.
    return false;
}

//==============================================================================
BarButton::Palette BarButton::computePalette (float level) const
{
    // level is the clamped hover level passed in by paintButton. The dark style takes precedence
    // over the tinted one. With neither set, a fixed fill is used and hover shows only as the
    // outline drawn in paintText.
    const auto& props = getProperties();
    const bool hasHoverColour = props.contains ("hoverARGB");
    // hoverARGB is stored as an int property. The cast to uint32 recovers its ARGB bits.
    const auto hoverColour = hasHoverColour
                                 ? juce::Colour (static_cast<juce::uint32> (static_cast<int> (props["hoverARGB"])))
                                 : defaultHover;
    const bool whiteTextOnHover = props["whiteTextOnHover"];
    // A locked highlight counts as on, exactly like the toggle state.
    const bool on = getToggleState() || highlightLocked;

    if (darkStyle)
    {
        Palette p{ hasCustomColours ? customFill : darkFill, hasCustomColours ? customText : white };
        // The fill blends toward the hover colour only when hover blending is enabled or a
        // hoverARGB property is set.
        if ((hoverBlend || hasHoverColour) && hoverLevel > 0.001f)
            p.fill = p.fill.interpolatedWith (hoverColour, level);
        if (textAlwaysWhite)
            p.text = white;
        // The text eases toward white with hover either when whiteTextOnHover is set or when the
        // custom fill equals whiteTextFill.
        if (whiteTextOnHover || customFill == whiteTextFill)
            p.text = p.text.interpolatedWith (white, level);
        return p;
    }

    if (tintedStyle)
    {
        const bool enabled = isEnabled();
        const bool symbolOnlyHover = props["symbolOnlyHover"];
        // A disabled tinted button ignores hover: l = 0 keeps every blend below at its base
        // colour.
        const float l = enabled ? level : 0.0f;
        Palette p{ tintedFill.interpolatedWith (tintedFillLit, l), enabled && on ? lightText : darkText };
        if (hasCustomColours)
        {
            p.fill = customFill;
            // With symbolOnlyHover, the hover colour never reaches the fill. Hover then shows only
            // through the text blend further down.
            if (hasHoverColour && !symbolOnlyHover)
                p.fill = p.fill.interpolatedWith (hoverColour, l);
            p.text = customText;
        }
        // The disabled text colour overrides both the custom text colour and textAlwaysWhite.
        if (!enabled)
            p.text = darkText;
        else if (textAlwaysWhite)
            p.text = lightText;
        if (symbolOnlyHover)
            p.text = p.text.interpolatedWith (symbolHoverText, l);
        if (whiteTextOnHover)
            p.text = p.text.interpolatedWith (white, l);
        return p;
    }

    // Default style: the fill never changes, and the text is light only when forced white or on.
    return { defaultFill, textAlwaysWhite || on ? lightText : darkText };
}

juce::Path BarButton::cornerPath (juce::Rectangle<float> area, float radius) const
{
    juce::Path path;
    // Only the flagged corners are rounded; the others stay square.
    path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), radius, radius, roundTopLeft,
                              roundTopRight, roundBottomLeft, roundBottomRight);
    return path;
}

void BarButton::fillShape (juce::Graphics& g, juce::Colour fill) const
{
    g.setColour (fill);
    const auto b = getLocalBounds().toFloat();
    if (hasRoundedCorners())
        g.fillPath (cornerPath (b, cornerRadius));
    else
        g.fillRect (b);
}

void BarButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto palette = computePalette (juce::jlimit (0.0f, 1.0f, hoverLevel));
    // The fill is drawn first. paintStyleIcon sets its own colours, and the other roles draw in
    // palette.text.
    fillShape (g, palette.fill);
    g.setColour (palette.text);

    // Any role other than the two icon roles, including no role at all, draws the button text.
    const auto role = getProperties()["role"].toString();
    if (role == "styleIcon")
        paintStyleIcon (g);
    else if (role == "syncIcon")
        paintSyncIcon (g, palette.text);
    else
        paintText (g, palette.text);
}

void BarButton::paintStyleIcon (juce::Graphics& g) const
{
    const auto& props = getProperties();
    const int styleIndex = props["styleIndex"];
    // A non-zero styleIndex always shows two capsules. With index 0, the dualInput property
    // decides.
    const bool dual = styleIndex != 0 || static_cast<bool> (props["dualInput"]);
    const auto lit = juce::Colour (static_cast<juce::uint32> (static_cast<int> (props["modeARGB"])));
    const float width = static_cast<float> (getWidth()), height = static_cast<float> (getHeight());
    // Capsule width scales with height. For example, a height of 46 gives w = 36 * 4 / 36.214,
    // about 3.98 px.
    const float w = (height - 10.0f) * 4.0f / 36.214f;
    // Capsules are 16 px tall and centred vertically.
    const float top = height / 2.0f - 8.0f;

    auto capsule = [&] (float centreX, bool isLit)
    {
        g.setColour (!isEnabled() ? disabledGlyph : (isLit ? lit : white));
        g.fillRoundedRectangle (centreX - w / 2.0f, top, w, 16.0f, w / 2.0f);
    };
    if (dual)
    {
        // The capsule centres are w + 8 apart, which leaves an 8 px gap. styleIndex 1 lights the
        // left capsule, 2 the right one, and other values neither.
        capsule (width / 2.0f - (w + 8.0f) / 2.0f, styleIndex == 1);
        capsule (width / 2.0f + (w + 8.0f) / 2.0f, styleIndex == 2);
    }
    else
    {
        // The single capsule is never lit.
        capsule (width / 2.0f, false);
    }
}

void BarButton::paintSyncIcon (juce::Graphics& g, juce::Colour textColour)
{
    const float width = static_cast<float> (getWidth()), height = static_cast<float> (getHeight());
    const juce::Point<float> c (width / 2.0f, height / 2.0f);
    if (getToggleState())
    {
        if (icon == nullptr)
            return;
        // Swaps the colour the drawable currently holds for the text colour and then remembers it,
        // so each paint recolours from the previous paint's colour.
        icon->replaceColour (iconColour, textColour);
        iconColour = textColour;
        // The icon is drawn within an area inset 5 px on the left, top and bottom and 9 px on the
        // right.
        icon->drawWithin (g, { 5.0f, 5.0f, juce::jmax (0.0f, width - 14.0f), juce::jmax (0.0f, height - 10.0f) },
                          juce::RectanglePlacement::centred, 1.0f);
        return;
    }

    // When off, draws a circle of radius 9.6 with a 2.4 px stroke, plus two strokes meeting at its
    // centre.
    g.drawEllipse (c.x - 9.6f, c.y - 9.6f, 19.2f, 19.2f, 2.4f);
    juce::Path hands;
    hands.startNewSubPath (c.x, c.y - 6.08f);
    hands.lineTo (c);
    hands.lineTo (c.x + 4.48f, c.y + 3.52f);
    g.strokePath (hands, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void BarButton::paintText (juce::Graphics& g, juce::Colour textColour) const
{
    const int width = getWidth(), height = getHeight();
    g.setFont (buttonFont);
    // The text area is inset 1 px on each side, and jmax keeps sizes from going negative on tiny
    // buttons.
    juce::Rectangle<int> area (1, 0, juce::jmax (0, width - 2), juce::jmax (0, height));
    if (static_cast<bool> (getProperties()["isPresetDisplay"]))
    {
        g.setColour (textColour);
        // A preset display is always centred; it ignores both textIndent and the justification
        // setting.
        g.drawText (getButtonText(), area, juce::Justification::centred, true);
    }
    else
    {
        if (textIndent > 0)
            area = { 1 + textIndent, 0, juce::jmax (0, width - 2 - 2 * textIndent), juce::jmax (0, height) };
        g.drawText (getButtonText(), area, juce::Justification (justification), true);
    }

    const auto b = getLocalBounds().toFloat();
    if (outlined)
    {
        // The 2 px stroke is centred on a rectangle inset 1 px, so it stays within the bounds. The
        // radius shrinks by 1 so the outline follows the filled corner.
        const juce::Rectangle<float> r (1.0f, 1.0f, juce::jmax (0.0f, b.getWidth() - 2.0f),
                                        juce::jmax (0.0f, b.getHeight() - 2.0f));
        juce::Path path;
        if (hasRoundedCorners())
            path = cornerPath (r, juce::jmax (0.0f, cornerRadius - 1.0f));
        else
            path.addRectangle (r);
        g.setColour (outlineColour);
        g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The default style shows hover as a white 1 px outline whose alpha is the hover level. This
    // is only drawn for the text role, because the icon roles never call paintText.
    if (!darkStyle && !tintedStyle && hoverLevel > 0.001f)
    {
        g.setColour (white.withAlpha (juce::jlimit (0.0f, 1.0f, hoverLevel)));
        // The half-pixel inset puts the 1 px line on whole device pixels at 1x scale.
        const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                        juce::jmax (0.0f, b.getHeight() - 1.0f));
        if (hasRoundedCorners())
            g.strokePath (cornerPath (r, juce::jmax (0.0f, cornerRadius - 0.5f)),
                          juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        else
            g.drawRect (r, 1.0f);
    }
}
