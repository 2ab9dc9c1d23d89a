#pragma once

// The editor's main look-and-feel: rotary knobs drawn as a rotated knob-cap picture (chosen by the
// slider's "knob_type" property) over a dark disc, labels with "reverbPill" drawn with a rounded
// bracket on their left, and every font drawn in one of the embedded typefaces. Everything else is
// LookAndFeel_V4's. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

class PhatLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PhatLookAndFeel();
    ~PhatLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    std::map<juce::String, juce::Image> knobImages; // "blackSmall", "blackBig", "white"

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhatLookAndFeel)
};
