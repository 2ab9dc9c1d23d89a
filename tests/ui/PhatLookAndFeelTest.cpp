#include "ui/Fonts.h"
#include "ui/PhatLookAndFeel.h"
#include "ui/support/UiTestSupport.h"

#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
const juce::Colour background (0xFF20A040);

struct Knob
{
    juce::Slider slider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    Knob (juce::LookAndFeel& lookAndFeel, const juce::String& type, int w, int h, double value = 0.0)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.getProperties().set ("knob_type", type);
        slider.setRange (0.0, 1.0);
        slider.setValue (value, juce::dontSendNotification);
        slider.setSize (w, h);
    }
    ~Knob() { slider.setLookAndFeel (nullptr); }
};

/** Bounds of the pixels that differ from the background. */
juce::Rectangle<int> paintedBounds (const juce::Image& image)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getARGB() != background.getARGB())
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : bounds.getUnion (juce::Rectangle<int> (x, y, 1, 1));
    return bounds;
}

juce::Point<int> brightestPixel (const juce::Image& image)
{
    juce::Point<int> best;
    float brightness = -1.0f;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (auto b = image.getPixelAt (x, y).getPerceivedBrightness(); b > brightness)
            {
                brightness = b;
                best = { x, y };
            }
    return best;
}
// The knobs' pointer dots as the screenshots show them, on the black and on the white knob.
const juce::Colour pointerOnBlack (0xFFF4F4F2), pointerOnWhite (0xFF1C1C1C);
} // namespace

TEST (PhatLookAndFeel, KnobSquareFitsTheAreaAtItsTop)
{
    struct Case
    {
        int w, h;
        float d, left;
    };
    const Case cases[] = { { 40, 60, 40.0f, 0.0f }, { 100, 30, 25.0f, 37.5f }, { 64, 69, 64.0f, 0.0f } };
    PhatLookAndFeel lookAndFeel;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        Knob knob (lookAndFeel, "blackSmall", c.w, c.h);
        const auto bounds = paintedBounds (renderComponent (knob.slider, background));
        EXPECT_GE (bounds.getX(), static_cast<int> (std::floor (c.left)));
        EXPECT_LE (bounds.getRight(), static_cast<int> (std::ceil (c.left + c.d)));
        EXPECT_GE (bounds.getWidth(), static_cast<int> (c.d) - 2);
        EXPECT_LE (bounds.getY(), 1);
        EXPECT_LE (bounds.getBottom(), static_cast<int> (std::ceil (c.d)));
        EXPECT_GE (bounds.getHeight(), static_cast<int> (c.d) - 2);
    }
}

TEST (PhatLookAndFeel, PointerDotFollowsTheRotaryAngles)
{
    PhatLookAndFeel lookAndFeel;
    for (const char* type : { "blackSmall", "blackBig" })
        for (double value : { 0.0, 1.0 })
        {
            SCOPED_TRACE (juce::String (type) + " at " + juce::String (value));
            Knob knob (lookAndFeel, type, 80, 85, value);
            knob.slider.setRotaryParameters (0.0f, juce::MathConstants<float>::pi, true);
            const auto dot = brightestPixel (renderComponent (knob.slider, background));
            EXPECT_NEAR (dot.x, 40, 3);
            if (value == 0.0)
                EXPECT_LT (dot.y, 20);
            else
                EXPECT_GT (dot.y, 60);
        }
}

TEST (PhatLookAndFeel, FallsBackToTheFrameworkLook)
{
    PhatLookAndFeel phat;
    juce::LookAndFeel_V4 plain;
    for (const char* type : { "", "chrome" })
    {
        SCOPED_TRACE (type);
        Knob ours (phat, type, 60, 70, 0.3), reference (plain, type, 60, 70, 0.3);
        EXPECT_TRUE (
            imagesEqual (renderComponent (ours.slider, background), renderComponent (reference.slider, background)));
    }

    juce::Label ourLabel ("l", "SMOOTH"), referenceLabel ("l", "SMOOTH");
    for (auto* label : { &ourLabel, &referenceLabel })
    {
        label->setFont (montserratMediumFont (15.0f));
        label->setSize (90, 26);
    }
    ourLabel.setLookAndFeel (&phat);
    referenceLabel.setLookAndFeel (&plain);
    EXPECT_TRUE (imagesEqual (renderComponent (ourLabel, background), renderComponent (referenceLabel, background)));

    // With "reverbPill" the bracket closes the left side and the text moves up a pixel.
    ourLabel.getProperties().set ("reverbPill", true);
    const auto pill = renderComponent (ourLabel, background);
    EXPECT_EQ (pixelAt (pill, 1, 13).getARGB(), 0xFFE6E6E6u);
    EXPECT_EQ (pixelAt (pill, 40, 0).getARGB(), 0xFFE6E6E6u);
    EXPECT_EQ (pixelAt (pill, 40, 25).getARGB(), 0xFFE6E6E6u);
    auto plainText = renderComponent (referenceLabel, background);
    juce::Image shifted (juce::Image::ARGB, 90, 26, true);
    {
        juce::Graphics g (shifted);
        g.fillAll (background);
        g.drawImageAt (plainText, 0, -1);
    }
    for (int y = 4; y < 20; ++y)
        for (int x = 20; x < 80; ++x)
            ASSERT_EQ (pill.getPixelAt (x, y).getARGB(), shifted.getPixelAt (x, y).getARGB()) << x << "," << y;
    ourLabel.setLookAndFeel (nullptr);
    referenceLabel.setLookAndFeel (nullptr);
}

TEST (PhatLookAndFeel, AnswersFontsWithTheEmbeddedTypefaces)
{
    PhatLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font ("Jost", 12.0f, juce::Font::bold)), jostBlackTypeface());
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (12.0f)), montserratMediumTypeface());
}

TEST (PhatLookAndFeel, Screenshots)
{
    PhatLookAndFeel lookAndFeel;
    struct Row : juce::Component
    {
        juce::OwnedArray<juce::Slider> knobs;
        juce::Label pill{ "pill", "SMOOTH" };
        void paint (juce::Graphics& g) override
        {
            g.setGradientFill (
                juce::ColourGradient (juce::Colour (0xFFD366AC), 0, 0, juce::Colour (0xFFB84F93), 0, 260, false));
            g.fillAll();
            g.setColour (juce::Colour (0xFF292929));
            g.fillRoundedRectangle (8.0f, 8.0f, 544.0f, 244.0f, 12.0f);
        }
    } row;
    row.setSize (560, 260);
    // One column per picture, rows at the minimum, the middle and the maximum.
    const struct
    {
        const char* type;
        int size;
    } types[] = { { "blackSmall", 56 }, { "blackBig", 72 }, { "white", 56 } };
    for (int column = 0; column < 3; ++column)
        for (int position = 0; position < 3; ++position)
        {
            const auto& t = types[column];
            auto* knob =
                row.knobs.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
            knob->setLookAndFeel (&lookAndFeel);
            knob->getProperties().set ("knob_type", t.type);
            knob->setRotaryParameters (juce::degreesToRadians (-135.0f), juce::degreesToRadians (135.0f), true);
            knob->setRange (0.0, 1.0);
            knob->setValue (position * 0.5, juce::dontSendNotification);
            knob->setBounds (40 + column * 140 + (72 - t.size) / 2, 14 + position * 80 + (72 - t.size) / 2, t.size,
                             t.size + 5);
            row.addAndMakeVisible (knob);
        }
    row.pill.setFont (montserratMediumFont (14.0f));
    row.pill.setColour (juce::Label::textColourId, juce::Colour (0xFFE6E6E6));
    row.pill.getProperties().set ("reverbPill", true);
    row.pill.setLookAndFeel (&lookAndFeel);
    row.pill.setJustificationType (juce::Justification::centred);
    row.pill.setBounds (440, 226, 100, 24);
    row.addAndMakeVisible (row.pill);
    EXPECT_TRUE (saveScreenshot (row, "knobs", juce::Colours::black,
                                 { { "pointer of the small black knob at the top", { 72, 107, 8, 8 }, pointerOnBlack },
                                   { "pointer of the big black knob at the top", { 212, 102, 8, 8 }, pointerOnBlack },
                                   { "pointer of the white knob at the top", { 352, 107, 8, 8 }, pointerOnWhite },
                                   { "face of the white knob", { 340, 120, 30, 20 }, juce::Colour (0xFFF1F0EC) },
                                   { "text of the pill", { 460, 228, 60, 20 }, juce::Colour (0xFFE6E6E6) } }));
    for (auto* knob : row.knobs)
        knob->setLookAndFeel (nullptr);
    row.pill.setLookAndFeel (nullptr);
}

TEST (PhatLookAndFeel, ScreenshotOnTheMainFace)
{
    PhatLookAndFeel lookAndFeel;
    struct Face : juce::Component
    {
        juce::Image picture;
        void paint (juce::Graphics& g) override
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (picture, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    } face;
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource ("VYR_BG_MAIN_png", size);
    face.picture = juce::ImageCache::getFromMemory (data, size);
    face.setSize (704, 304);

    // The wells of the face: four small ones and the large mix well (centres and diameters).
    const struct
    {
        int cx, cy, d;
        const char* type;
        double value;
    } knobs[] = { { 88, 208, 64, "blackSmall", 0.2 },
                  { 200, 208, 64, "white", 0.5 },
                  { 352, 168, 140, "blackBig", 0.35 },
                  { 504, 208, 64, "blackSmall", 0.8 },
                  { 616, 208, 64, "white", 1.0 } };
    juce::OwnedArray<juce::Slider> sliders;
    for (const auto& k : knobs)
    {
        auto* knob =
            sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
        knob->setLookAndFeel (&lookAndFeel);
        knob->getProperties().set ("knob_type", k.type);
        knob->setRotaryParameters (-0.8f * juce::MathConstants<float>::pi, 0.8f * juce::MathConstants<float>::pi, true);
        knob->setRange (0.0, 1.0);
        knob->setValue (k.value, juce::dontSendNotification);
        knob->setBounds (k.cx - k.d / 2, k.cy - k.d / 2, k.d, k.d + 5);
        face.addAndMakeVisible (knob);
    }
    EXPECT_TRUE (saveScreenshot (face, "knobs-on-face", juce::Colours::black,
                                 { { "pointer of the first small knob", { 62, 202, 8, 8 }, pointerOnBlack },
                                   { "pointer of the first white knob", { 196, 182, 8, 8 }, pointerOnWhite },
                                   { "pointer of the mix knob", { 316, 130, 8, 8 }, pointerOnBlack },
                                   { "body of the mix knob", { 330, 150, 20, 20 }, juce::Colour (0xFF2F2F2F) },
                                   { "pointer of the second small knob", { 520, 202, 8, 8 }, pointerOnBlack } }));
    for (auto* knob : sliders)
        knob->setLookAndFeel (nullptr);
}
