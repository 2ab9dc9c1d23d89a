/*
 * Holds up to two Drawables built from one SVG. Unsplit, it is the whole picture; split, it is a
 * base with the third child hidden plus an overlay with only that child. Tinting swaps fixed ink
 * colours for the tint when the SVG is loaded, and later swaps the old tint for the new one. A 16
 * ms timer polls the animation callback and repaints when the overlay level changes.
 */
#include "ui/VyrSvgIcon.h"

#include "ui/UiClock.h"

namespace
{
constexpr int animationIntervalMs = 16;
constexpr int splitElementIndex = 2;
const juce::Colour tintedDark (0xFF2D2D2D);
const juce::Colour tintedInk (0xFF231F20);

std::unique_ptr<juce::Drawable> drawableFromSvgElement (const juce::XmlElement& element)
{
    // A root that is not an svg element gives null.
    return element.hasTagName ("svg") ? juce::Drawable::createFromSVG (element) : nullptr;
}
} // namespace

VyrSvgIcon::VyrSvgIcon (int insetPixels) : inset (insetPixels)
{
    setInterceptsMouseClicks (false, false);
}

VyrSvgIcon::~VyrSvgIcon()
{
    stopTimer();
}

void VyrSvgIcon::setSvg (const void* svgText, size_t numBytes, bool splitThirdElement)
{
    overlayDrawable.reset();
    // The whole-picture drawable is built first and is kept if splitting is not asked for or the
    // text does not parse.
    drawable = juce::Drawable::createFromImageData (svgText, numBytes);

    if (splitThirdElement && svgText != nullptr)
    {
        if (auto base = juce::XmlDocument::parse (
                juce::String::fromUTF8 (static_cast<const char*> (svgText), static_cast<int> (numBytes))))
        {
            // The copy is taken before the third child is hidden, so the overlay keeps that child
            // visible and hides only the others.
            juce::XmlElement split (*base);
            // With fewer than three children nothing is hidden in the base, and every child of the
            // overlay becomes transparent.
            if (auto* third = base->getChildElement (splitElementIndex))
                third->setAttribute ("opacity", "0");
            for (int i = 0; i < split.getNumChildElements(); ++i)
                if (i != splitElementIndex)
                    split.getChildElement (i)->setAttribute ("opacity", "0");
            // If parsing succeeded but the root is not svg, both layers become null.
            drawable = drawableFromSvgElement (*base);
            overlayDrawable = drawableFromSvgElement (split);
        }
    }

    if (drawable != nullptr)
    {
        // The base takes the tint in both fixed colours, the overlay only in the ink colour.
        drawable->replaceColour (tintedDark, tint);
        drawable->replaceColour (tintedInk, tint);
    }
    if (overlayDrawable != nullptr)
        overlayDrawable->replaceColour (tintedInk, tint);
    repaint();
}

void VyrSvgIcon::setTint (juce::Colour colour)
{
    // Replacing the current tint works because setSvg already turned the fixed colours into it.
    if (drawable != nullptr)
        drawable->replaceColour (tint, colour);
    if (overlayDrawable != nullptr)
        overlayDrawable->replaceColour (tint, colour);
    tint = colour;
    repaint();
}

void VyrSvgIcon::setAnimationCallback (std::function<float()> callback)
{
    animation = std::move (callback);
    if (animation)
        startTimer (animationIntervalMs);
    else
        stopTimer();
}

void VyrSvgIcon::timerCallback()
{
    float level = 0.0f;
    if (animation)
    {
        level = animation();
        // The test is false for negative values and NaN, which leave the level unchanged and skip
        // the repaint.
        if (!(level >= 0.0f))
            return;
    }
    if (level != overlayLevel)
    {
        overlayLevel = level;
        repaint();
    }
}

void VyrSvgIcon::mouseDown (const juce::MouseEvent& e)
{
    // Only a left press with no Shift, Ctrl or Alt is reported, and only while onClick is set.
    if (!onClick || !e.mods.isLeftButtonDown() || e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        return;
    onClick (qorSIG::ui::UiClock::getMillisecondCounterHiRes());
}

void VyrSvgIcon::paint (juce::Graphics& g)
{
    // The inset is removed from each side, and the area clamps to 0 on components smaller than
    // twice the inset.
    const juce::Rectangle<float> area (static_cast<float> (inset), static_cast<float> (inset),
                                       static_cast<float> (juce::jmax (0, getWidth() - 2 * inset)),
                                       static_cast<float> (juce::jmax (0, getHeight() - 2 * inset)));
    if (drawable != nullptr)
        drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
    if (overlayDrawable != nullptr && overlayLevel > 0.0f)
        overlayDrawable->drawWithin (g, area, juce::RectanglePlacement::centred, juce::jmin (1.0f, overlayLevel));
}
