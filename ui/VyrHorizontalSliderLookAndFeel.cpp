/*
 * Draws the track and thumb from the slider's own size, ignoring the rectangle and positions
 * passed in. The thumb's left edge moves across travel = slider width minus thumb width, and the
 * track spans that travel starting half a thumb in.
 */
#include "ui/VyrHorizontalSliderLookAndFeel.h"

namespace
{
const juce::Colour trackColour (0xFF1C1C1C);
constexpr float noThumbWidth = 40.0f;
} // namespace

VyrHorizontalSliderLookAndFeel::VyrHorizontalSliderLookAndFeel (juce::Image thumb, float width) :
    thumbImage (std::move (thumb)), thumbWidth (width > 0.0f ? width : static_cast<float> (thumbImage.getWidth()))
{
}

void VyrHorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int, int, int, float, float, float,
                                                       juce::Slider::SliderStyle, juce::Slider& slider)
{
    const bool hasThumb = thumbImage.isValid();
    const float W = static_cast<float> (slider.getWidth()), H = static_cast<float> (slider.getHeight());
    const float tw = hasThumb ? thumbWidth : noThumbWidth;
    const float half = tw / 2.0f;
    // Example: W = 300 and tw = 40 give half = 20 and travel = 260, so the track runs from x = 20
    // to 280; travel never drops below 1.
    const float travel = juce::jmax (1.0f, W - tw);
    const float cy = H / 2.0f;

    g.setColour (trackColour);
    // The track fills the 8 px just above the centre line, with 4 px corners.
    g.fillRoundedRectangle (half, cy - 8.0f, travel, 8.0f, 4.0f);

    // Without a picture only the track is drawn, inset as if the thumb were 40 px wide.
    if (!hasThumb)
        return;
    // The value's proportion is clamped to 0..1; with travel 260, p = 0.5 puts the thumb's left
    // edge at 130.
    const float p =
        juce::jlimit (0.0f, 1.0f, static_cast<float> (slider.valueToProportionOfLength (slider.getValue())));
    // The thumb height keeps the picture's aspect ratio: an 80x40 picture shown 40 px wide is 20
    // px tall, with its top half a thumb width above the centre.
    const float th = tw * static_cast<float> (thumbImage.getHeight()) / static_cast<float> (thumbImage.getWidth());
    const juce::Rectangle<float> area (static_cast<float> (juce::roundToInt (p * travel)),
                                       static_cast<float> (juce::roundToInt (cy - half)), tw, th);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (thumbImage, area, juce::RectanglePlacement::stretchToFit);
}
