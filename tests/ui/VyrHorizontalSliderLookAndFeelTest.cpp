#include "ui/VyrHorizontalSliderLookAndFeel.h"
#include "ui/support/UiTestSupport.h"

#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
const juce::Colour background (0xFF20A040);

juce::Image solidThumb (int size, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::Image embeddedThumb()
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource ("TALVE_SLIDER_WHITE_png", size);
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

TEST (VyrHorizontalSliderLookAndFeel, TrackAndThumbTravel)
{
    struct Case
    {
        const char* name;
        double value;
        int thumbLeft;
    };
    const Case cases[] = { { "minimum", 0.0, 0 }, { "middle", 0.5, 80 }, { "maximum", 1.0, 160 } };
    const juce::uint32 track = 0xFF1C1C1C, thumb = 0xFFFF0000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VyrHorizontalSliderLookAndFeel lookAndFeel (solidThumb (40, juce::Colour (thumb)));
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setSize (200, 40);
        const auto image = renderComponent (slider, background);
        slider.setLookAndFeel (nullptr);

        // The track: x 20 to 180, the 8 pixels above the centre line.
        for (int x : { 21, 100, 178 })
            if (x < c.thumbLeft || x >= c.thumbLeft + 40)
            {
                EXPECT_EQ (pixelAt (image, x, 16).getARGB(), track) << x;
                EXPECT_EQ (pixelAt (image, x, 21).getARGB(), background.getARGB()) << x;
            }
        EXPECT_EQ (pixelAt (image, c.thumbLeft == 0 ? 199 : 0, 8).getARGB(), background.getARGB());
        EXPECT_EQ (pixelAt (image, c.thumbLeft, 0).getARGB(), thumb);
        EXPECT_EQ (pixelAt (image, c.thumbLeft + 39, 39).getARGB(), thumb);
        if (c.thumbLeft > 0)
        {
            EXPECT_NE (pixelAt (image, c.thumbLeft - 1, 20).getARGB(), thumb);
        }
    }
}

TEST (VyrHorizontalSliderLookAndFeel, Screenshots)
{
    struct Scene : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFFD366AC)); }
    } scene;
    scene.setSize (260, 150);
    VyrHorizontalSliderLookAndFeel lookAndFeel (embeddedThumb(), 40.0f);
    juce::OwnedArray<juce::Slider> sliders;
    for (int i = 0; i < 3; ++i)
    {
        auto* slider = sliders.add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox));
        slider->setLookAndFeel (&lookAndFeel);
        slider->setRange (0.0, 1.0);
        slider->setValue (i * 0.5, juce::dontSendNotification);
        slider->setBounds (20, 8 + i * 46, 220, 44);
        scene.addAndMakeVisible (slider);
    }
    EXPECT_TRUE (saveScreenshot (scene, "horizontal-slider", juce::Colours::black,
                                 { { "thumb at the minimum", { 30, 16, 12, 12 }, juce::Colour (0xFFF0F0EE) },
                                   { "track left of the middle thumb", { 96, 68, 10, 6 }, juce::Colour (0xFF1C1C1C) },
                                   { "thumb in the middle", { 124, 62, 12, 12 }, juce::Colour (0xFFF2F2EF) },
                                   { "thumb at the maximum", { 214, 108, 12, 12 }, juce::Colour (0xFFF4F3F1) } }));
    for (auto* slider : sliders)
        slider->setLookAndFeel (nullptr);
}
