#pragma once

// The one button class of the interface: painted completely by itself in a dark, tinted or default
// fill style, with a hover level that eases over 250 ms, optional rounded corners and outline, a
// right-click callback, and a text, stereo-style or tempo-sync content chosen by its "role" property.
// Further options are component properties: "hoverARGB", "whiteTextOnHover", "symbolOnlyHover",
// "styleIndex", "dualInput", "modeARGB", "isPresetDisplay" and "menuHoverLock". Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class BarButton : public juce::Button, private juce::Timer
{
public:
    BarButton (const juce::String& name, const juce::Font& font);
    ~BarButton() override;

    /** Called on a right-button press; the press neither clicks nor toggles the button. */
    std::function<void (const juce::MouseEvent&)> onRightClick;

    /** The glyph the "syncIcon" role shows while the button is on; its paths take the text colour. */
    void setIconSvg (const void* svgData, size_t numBytes);

    void setTextAlwaysWhite (bool shouldBeWhite) { textAlwaysWhite = shouldBeWhite; }
    void setFont (const juce::Font& font) { buttonFont = font; }
    void setJustification (int justificationFlags) { justification = justificationFlags; }
    /** Fill and text colours of the dark and tinted styles. */
    void setColours (juce::Colour fill, juce::Colour textColour);
    void useDarkStyle (bool shouldUseDark) { darkStyle = shouldUseDark; }
    void useTintedStyle (bool shouldUseTinted);
    /** In the dark style, blend the fill to the hover colour as the hover level rises. */
    void enableHoverBlend (bool shouldBlend) { hoverBlend = shouldBlend; }
    void setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);
    void setCornerRadius (float radius);
    float getCornerRadius() const noexcept { return cornerRadius; }
    bool getRoundedCorners (bool& topLeft, bool& topRight, bool& bottomLeft, bool& bottomRight) const;
    bool hasRoundedCorners() const noexcept;
    void setOutlined (bool shouldBeOutlined) { outlined = shouldBeOutlined; }
    /** Draws the text as if the button were on. */
    void setHighlightLocked (bool locked);
    bool isHighlightLocked() const noexcept { return highlightLocked; }

    /** Eases the hover level to `target` (0..1) over 250 ms. */
    void animateHoverTo (float target);
    void animateHoverIn() { animateHoverTo (1.0f); }
    void animateHoverOut() { animateHoverTo (0.0f); }
    float getHoverLevel() const noexcept { return hoverLevel; }

    /** Pixels taken off the text area on the left and on the right. */
    int textIndent = 0;

    /** One step of the hover animation; the button's own 16 ms timer calls it. */
    void timerCallback() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Keys never click the button (Return included). */
    bool keyPressed (const juce::KeyPress&) override;

protected:
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

private:
    struct Palette
    {
        juce::Colour fill, text;
    };
    Palette computePalette (float level) const;
    void fillShape (juce::Graphics&, juce::Colour fill) const;
    void paintStyleIcon (juce::Graphics&) const;
    void paintSyncIcon (juce::Graphics&, juce::Colour textColour);
    void paintText (juce::Graphics&, juce::Colour textColour) const;
    juce::Path cornerPath (juce::Rectangle<float> area, float radius) const;

    std::unique_ptr<juce::Drawable> icon;
    juce::Colour iconColour{ 0xFF231F20 };
    juce::Font buttonFont;
    bool highlightLocked = false;
    bool outlined = false;
    bool textAlwaysWhite = false;
    float cornerRadius = 12.0f;
    bool roundTopLeft = true, roundTopRight = true, roundBottomLeft = true, roundBottomRight = true;
    bool darkStyle = false;
    bool tintedStyle = false;
    bool hoverBlend = false;
    bool hasCustomColours = false;
    juce::Colour customFill;
    juce::Colour customText;
    bool rightClickInProgress = false;
    float hoverLevel = 0.0f;
    float hoverFrom = 0.0f;
    float hoverTo = 0.0f;
    juce::uint32 hoverStartMs = 0;
    int justification = juce::Justification::centred;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarButton)
};
