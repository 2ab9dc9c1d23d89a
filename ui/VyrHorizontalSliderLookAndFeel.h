#pragma once

// The look of the editor's horizontal slider: a dark rounded track in the 8 pixels above the centre
// line and a picture thumb that travels along it. Everything else is LookAndFeel_V4's. Message
// thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class VyrHorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** `thumbWidth` is the thumb's width in component pixels; 0 uses the picture's own width. A
        picture larger than that width (such as twice its size) stays sharp on high-density screens. */
    explicit VyrHorizontalSliderLookAndFeel (juce::Image thumb, float thumbWidth = 0.0f);

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

private:
    juce::Image thumbImage;
    float thumbWidth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VyrHorizontalSliderLookAndFeel)
};
