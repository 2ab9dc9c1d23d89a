#pragma once

// An SVG picture in a tint colour. Optionally its third element is split off into a second layer
// whose opacity an animation callback sets every 16 ms (the logo's dot, for instance). Reports plain
// left clicks with the time of the click. A new icon lets clicks through; its user switches clicks
// on when it sets `onClick`. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class VyrSvgIcon : public juce::Component, public juce::Timer
{
public:
    explicit VyrSvgIcon (int insetPixels);
    ~VyrSvgIcon() override;

    /** Called on a left click without Shift, Ctrl or Alt, with the high-resolution time in ms. */
    std::function<void (double)> onClick;

    /** Parts in #231f20 (and, outside the split layer, #2d2d2d) take the tint. */
    void setSvg (const void* svgText, size_t numBytes, bool splitThirdElement);
    void setTint (juce::Colour colour);
    /** The split layer's opacity source; a negative or NaN result keeps the current opacity. */
    void setAnimationCallback (std::function<float()> callback);

    float getOverlayLevel() const noexcept { return overlayLevel; }
    bool hasOverlayLayer() const noexcept { return overlayDrawable != nullptr; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    std::function<float()> animation;
    float overlayLevel = 0.0f;
    std::unique_ptr<juce::Drawable> drawable;
    std::unique_ptr<juce::Drawable> overlayDrawable;
    juce::Colour tint{ 0xFF1C1C1C };
    int inset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VyrSvgIcon)
};
