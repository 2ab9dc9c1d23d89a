/*
 * Implements the main look-and-feel. The constructor loads the three embedded knob pictures into a
 * map keyed by name, and drawRotarySlider picks one by the slider's "knob_type" property and draws
 * it rotated over a dark disc. drawLabel adds a stroked bracket for labels flagged "reverbPill".
 * An unknown or empty picture, or an unflagged label, falls back to LookAndFeel_V4's drawing.
 */
#include "ui/PhatLookAndFeel.h"

#include "ui/Fonts.h"

#include "state/EmbeddedResources.h"

namespace
{
// Returns a null image when the resource name is unknown. drawRotarySlider treats a null image as
// missing because its size is zero.
juce::Image loadEmbeddedImage (const char* resourceName)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (resourceName, size);
    if (data == nullptr)
        return {};
    return juce::ImageCache::getFromMemory (data, size);
}

const juce::Colour knobWell (0xFF1C1C1C);
const juce::Colour pillColour (0xFFE6E6E6);
} // namespace

PhatLookAndFeel::PhatLookAndFeel()
{
    preloadTypefaces();
    knobImages["blackSmall"] = loadEmbeddedImage ("PHAT_KNOB_BLACK_SMALL_png");
    knobImages["blackBig"] = loadEmbeddedImage ("PHAT_KNOB_BLACK_BIG_png");
    knobImages["white"] = loadEmbeddedImage ("PHAT_KNOB_WHITE_png");
}

PhatLookAndFeel::~PhatLookAndFeel()
{
    knobImages.clear();
}

juce::Typeface::Ptr PhatLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Typefaces are preloaded before every lookup. When selectTypefaceForFont gives a null
    // pointer, the medium typeface is returned instead.
    preloadTypefaces();
    if (auto typeface = selectTypefaceForFont (font))
        return typeface;
    return montserratMediumTypeface();
}

void PhatLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto found = knobImages.find (slider.getProperties()["knob_type"].toString());
    // Falls back to the stock knob when knob_type is absent or empty, names no loaded picture, or
    // names a picture that failed to load.
    if (found == knobImages.end() || found->second.getWidth() < 1 || found->second.getHeight() < 1)
    {
        juce::LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle,
                                                slider);
        return;
    }

    const auto& picture = found->second;
    // The knob is a d x d square, top-aligned and centred horizontally. d is the smaller of the
    // width and the height minus 5, at least 1. For width 60 and height 50: d = 45 and left = x +
    // 7.5.
    const float d = static_cast<float> (juce::jmax (1, juce::jmin (height - 5, width)));
    const float left = static_cast<float> (x) + (static_cast<float> (width) - d) / 2.0f;
    const float top = static_cast<float> (y);

    g.setColour (knobWell);
    // The well is inset 1 pixel on each side. The size is clamped so that a d below 2 draws
    // nothing rather than a negative ellipse.
    g.fillEllipse (left + 1.0f, top + 1.0f, juce::jmax (0.0f, d - 2.0f), juce::jmax (0.0f, d - 2.0f));

    // Interpolates linearly between the two angles. A sliderPos of 0.5 gives the midpoint.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const float pw = static_cast<float> (picture.getWidth()), ph = static_cast<float> (picture.getHeight());
    const float s = juce::jmin (d / ph, d / pw);
    // Rotates the picture about its own centre, then scales it so that its larger side equals d,
    // then centres it in the square. A 90x90 picture with d = 45 gets s = 0.5 and a zero centring
    // offset.
    const auto transform = juce::AffineTransform::rotation (angle, pw / 2.0f, ph / 2.0f)
                               .scaled (s)
                               .translated (left + (d - s * pw) / 2.0f, top + (d - s * ph) / 2.0f);
    // Skips the costly high-quality transformed draw when nothing is visible.
    if (g.getClipBounds().isEmpty())
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (picture, transform, false);
}

void PhatLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (!static_cast<bool> (label.getProperties()["reverbPill"]))
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const float w = static_cast<float> (label.getWidth()), h = static_cast<float> (label.getHeight());
    // The bracket runs along the top, round an 11-pixel curved corner, down the left side and back
    // along the bottom, leaving the right side open. It sits 1 pixel in so the 2-pixel stroke
    // stays inside the label.
    juce::Path bracket;
    bracket.startNewSubPath (w, 1.0f);
    bracket.lineTo (12.0f, 1.0f);
    bracket.quadraticTo (1.0f, 1.0f, 1.0f, 12.0f);
    bracket.lineTo (1.0f, h - 12.0f);
    bracket.quadraticTo (1.0f, h - 1.0f, 12.0f, h - 1.0f);
    bracket.lineTo (w, h - 1.0f);
    g.setColour (pillColour);
    g.strokePath (bracket, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Draws the stock text 1 pixel higher. The saved state undoes the transform when the method
    // returns.
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::translation (0.0f, -1.0f));
    juce::LookAndFeel_V4::drawLabel (g, label);
}
