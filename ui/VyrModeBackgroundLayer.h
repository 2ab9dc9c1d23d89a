#pragma once

// The editor's mode background: a colour that blends to a new mode's colour over 250 ms, a fixed dark
// column of the 704-pixel layout, and a picture stretched over everything. Reports the blend to its
// callbacks. Lets clicks through. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VyrModeBackgroundLayer : public juce::Component, public juce::Timer
{
public:
    VyrModeBackgroundLayer();
    ~VyrModeBackgroundLayer() override;

    std::function<void (juce::Colour)> onColour;
    std::function<void (float)> onProgress;

    void setImage (juce::Image picture);

    /** Shows mode `index` in `colour`: blended over 250 ms when `animate` and the layer has a size,
        otherwise at once. The mode already shown changes nothing. */
    void showMode (int index, juce::Colour colour, bool animate);
    int getModeIndex() const noexcept { return modeIndex; }
    juce::Colour getCurrentColour() const noexcept { return currentColour; }
    float getProgress() const noexcept { return progress; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Image image;
    juce::Colour startColour{ 0xFFD366AC };
    juce::Colour targetColour{ 0xFFD366AC };
    juce::Colour currentColour{ 0xFFD366AC };
    int modeIndex = -1; // no mode shown yet
    float progress = 1.0f;
    juce::uint32 transitionStartMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VyrModeBackgroundLayer)
};
