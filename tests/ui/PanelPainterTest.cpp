#include "ui/PanelPainter.h"
#include "ui/StackBlurTables.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vyrtest::ui;

namespace
{
const juce::Colour background (0xFF6A7A8A);

juce::Image paintCard (juce::Rectangle<float> card, const PanelStyle& style, int width = 320, int height = 200)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    drawPanel (g, card, style);
    return image;
}

float meanBrightness (const juce::Image& image, int x0, int x1, int y0, int y1)
{
    float total = 0.0f;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            total += image.getPixelAt (x, y).getPerceivedBrightness();
    return total / static_cast<float> ((x1 - x0) * (y1 - y0));
}

/** Bytes of an image, line by line, without padding. */
std::vector<juce::uint8> imageBytes (const juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint8> bytes;
    for (int y = 0; y < data.height; ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + data.width * data.pixelStride);
    return bytes;
}

/** The stack blur written out plainly: every output is its triangular window, end pixels repeated. */
std::vector<juce::uint8> referenceBlur (std::vector<juce::uint8> bytes, int width, int height, int channels, int radius)
{
    const int r = juce::jlimit (2, 254, radius);
    auto pass = [&] (int lines, int count, auto index)
    {
        std::vector<juce::uint8> out (bytes.size());
        for (int line = 0; line < lines; ++line)
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    juce::uint64 sum = 0;
                    for (int k = -r; k <= r; ++k)
                        sum += static_cast<juce::uint64> (r + 1 - std::abs (k)) *
                               bytes[index (line, juce::jlimit (0, count - 1, i + k)) * static_cast<size_t> (channels) +
                                     static_cast<size_t> (c)];
                    out[index (line, i) * static_cast<size_t> (channels) + static_cast<size_t> (c)] =
                        static_cast<juce::uint8> ((sum * stackBlurMul[static_cast<size_t> (r)]) >>
                                                  stackBlurShr[static_cast<size_t> (r)]);
                }
        bytes = out;
    };
    pass (height, width, [&] (int y, int x) { return static_cast<size_t> (y * width + x); });
    pass (width, height, [&] (int x, int y) { return static_cast<size_t> (y * width + x); });
    return bytes;
}
} // namespace

TEST (PanelPainter, StylesCarryTheirColours)
{
    const auto d = makeDefaultPanelStyle();
    const auto c = makeCalloutPanelStyle (juce::Colour (0xFF4C4C4C));
    struct Case
    {
        const char* name;
        juce::Colour actual;
        juce::uint32 expected;
    };
    const Case cases[] = {
        { "default wide", d.wideShadow.colour, 0x7A000000 },
        { "default near", d.nearShadow.colour, 0x3B000000 },
        { "default top", d.fillTop, 0xDE0F0F12 },
        { "default bottom", d.fillBottom, 0xD1030305 },
        { "default border", d.borderColour, 0x33FFFFFF },
        { "default highlight", d.highlightColour, 0x1AFFFFFF },
        { "default shade", d.shadeColour, 0x3D000000 },
        { "callout wide", c.wideShadow.colour, 0x4C000000 },
        { "callout near", c.nearShadow.colour, 0x246E6E6E },
        { "callout top", c.fillTop, 0xE6646464 },
        { "callout bottom", c.fillBottom, 0xD63D3D3D },
        { "callout border", c.borderColour, 0x2EFFFFFF },
        { "callout highlight", c.highlightColour, 0x08FFFFFF },
        { "callout shade", c.shadeColour, 0x2E000000 },
    };
    for (const auto& row : cases)
        EXPECT_EQ (row.actual.getARGB(), row.expected) << row.name;

    EXPECT_EQ (d.wideShadow.blurRadius, 52);
    EXPECT_EQ (d.nearShadow.blurRadius, 32);
    EXPECT_EQ (c.wideShadow.blurRadius, 36);
    EXPECT_EQ (c.nearShadow.blurRadius, 24);
    EXPECT_FLOAT_EQ (c.nearShadow.spread, 2.0f);
    EXPECT_FLOAT_EQ (d.wideShadow.offsetY, 16.0f);
    EXPECT_FLOAT_EQ (d.cornerRadius, 18.0f);
}

TEST (PanelPainter, CardStaysInsideItsOutlineWithBorderAndBands)
{
    const juce::Rectangle<float> card (60.0f, 40.0f, 200.0f, 100.0f);
    for (const auto& style : { makeDefaultPanelStyle(), makeCalloutPanelStyle (juce::Colour (0xFF4C4C4C)) })
    {
        const auto image = paintCard (card, style);

        juce::Path grown;
        grown.addRoundedRectangle (card.expanded (1.0f), style.cornerRadius + 1.0f);
        int changedOutside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (!grown.contains (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f) &&
                    image.getPixelAt (x, y).getARGB() != background.getARGB())
                    ++changedOutside;
        EXPECT_EQ (changedOutside, 0);

        // The border is lighter than the fill just inside it, on all four straight edges.
        EXPECT_GT (image.getPixelAt (160, 40).getPerceivedBrightness(),
                   image.getPixelAt (160, 43).getPerceivedBrightness());
        EXPECT_GT (image.getPixelAt (160, 139).getPerceivedBrightness(),
                   image.getPixelAt (160, 136).getPerceivedBrightness());
        EXPECT_GT (image.getPixelAt (60, 90).getPerceivedBrightness(),
                   image.getPixelAt (63, 90).getPerceivedBrightness());
        EXPECT_GT (image.getPixelAt (259, 90).getPerceivedBrightness(),
                   image.getPixelAt (256, 90).getPerceivedBrightness());

        EXPECT_GT (meanBrightness (image, 90, 230, 44, 60), meanBrightness (image, 90, 230, 122, 136));
    }
}

TEST (PanelPainter, ShadowImagesAreRenderedOncePerShape)
{
    auto style = makeDefaultPanelStyle();
    const int before = getShadowImageCacheSize();
    paintCard ({ 20.0f, 20.0f, 120.0f, 80.0f }, style);
    EXPECT_EQ (getShadowImageCacheSize(), before + 2);
    paintCard ({ 20.0f, 20.0f, 120.0f, 80.0f }, style);
    paintCard ({ 150.0f, 60.0f, 120.0f, 80.0f }, style); // same size elsewhere
    EXPECT_EQ (getShadowImageCacheSize(), before + 2);
    paintCard ({ 20.0f, 20.0f, 140.0f, 80.0f }, style);
    EXPECT_EQ (getShadowImageCacheSize(), before + 4);

    style.wideShadow.colour = juce::Colours::transparentBlack;
    style.nearShadow.colour = juce::Colour (0x00FF0000);
    paintCard ({ 20.0f, 20.0f, 90.0f, 33.0f }, style);
    EXPECT_EQ (getShadowImageCacheSize(), before + 4);

    const auto& first = getCachedShadowImage (30, 20, 6.0f, juce::Colours::black, 4);
    EXPECT_EQ (&getCachedShadowImage (30, 20, 6.001f, juce::Colours::black, 4), &first);
    EXPECT_EQ (&getCachedShadowImage (0, 20, 6.0f, juce::Colours::black, 0),
               &getCachedShadowImage (1, 20, 6.0f, juce::Colours::black, 2));
}

TEST (PanelPainter, StackBlurMatchesThePlainWindowedSum)
{
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat format;
        int channels, width, height, radius, comparedRadius;
    };
    const Case cases[] = {
        { "argb r2", juce::Image::ARGB, 4, 17, 11, 2, 2 },
        { "argb r5", juce::Image::ARGB, 4, 23, 9, 5, 5 },
        { "rgb r3", juce::Image::RGB, 3, 13, 14, 3, 3 },
        { "single r4", juce::Image::SingleChannel, 1, 19, 7, 4, 4 },
        { "radius below range", juce::Image::SingleChannel, 1, 9, 9, 0, 2 },
        { "radius larger than image", juce::Image::ARGB, 4, 6, 5, 9, 9 },
        { "radius 300 blurs as 254", juce::Image::SingleChannel, 1, 40, 3, 300, 254 },
    };
    juce::Random random (1234);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (c.format, c.width, c.height, true, juce::SoftwareImageType());
        {
            juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                {
                    auto* p = data.getPixelPointer (x, y);
                    const auto alpha = static_cast<juce::uint8> (random.nextInt (256));
                    for (int ch = 0; ch < c.channels; ++ch)
                        p[ch] = c.channels == 4 ? static_cast<juce::uint8> (random.nextInt (alpha + 1))
                                                : static_cast<juce::uint8> (random.nextInt (256));
                    if (c.channels == 4)
                        p[juce::PixelARGB::indexA] = alpha;
                }
        }
        const auto expected = referenceBlur (imageBytes (image), c.width, c.height, c.channels, c.comparedRadius);
        stackBlurImage (image, c.radius);
        EXPECT_EQ (imageBytes (image), expected);
    }
}

TEST (PanelPainter, ThinBlurShadowIsCentredOnItsCard)
{
    for (int blur : { 0, 1, 2, 9 })
    {
        SCOPED_TRACE (blur);
        juce::Image image (juce::Image::ARGB, 120, 120, true);
        {
            juce::Graphics g (image);
            drawPanelShadow (g, { 40.0f, 30.0f, 40.0f, 60.0f }, 6.0f, { juce::Colours::black, blur, 0.0f, 0.0f });
        }
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
            {
                const double a = image.getPixelAt (x, y).getAlpha();
                sum += a;
                sx += a * (x + 0.5);
                sy += a * (y + 0.5);
            }
        ASSERT_GT (sum, 0.0);
        EXPECT_NEAR (sx / sum, 60.0, 0.5);
        EXPECT_NEAR (sy / sum, 60.0, 0.5);
    }
}

TEST (PanelPainter, Screenshots)
{
    struct Card : juce::Component
    {
        PanelStyle style;
        void paint (juce::Graphics& g) override { drawPanel (g, getLocalBounds().toFloat().reduced (0.0f), style); }
    };
    struct Scene : juce::Component
    {
        Card defaultCard, calloutCard;
        Scene()
        {
            defaultCard.style = makeDefaultPanelStyle();
            defaultCard.style.cornerRadius = 12.0f;
            calloutCard.style = makeCalloutPanelStyle (juce::Colour (0xFF4C4C4C));
            calloutCard.style.cornerRadius = 12.0f;
            addAndMakeVisible (defaultCard);
            addAndMakeVisible (calloutCard);
            setSize (520, 220);
            defaultCard.setBounds (20, 20, 230, 180);
            calloutCard.setBounds (270, 20, 230, 180);
        }
        void paint (juce::Graphics& g) override
        {
            g.setGradientFill (
                juce::ColourGradient (juce::Colour (0xFFD366AC), 0, 0, juce::Colour (0xFF6A3A8A), 520, 220, false));
            g.fillAll();
        }
    } scene;
    EXPECT_TRUE (saveScreenshot (scene, "panel-cards", juce::Colours::black,
                                 { { "the default card's dark foot", { 90, 140, 20, 20 }, juce::Colour (0xFF0F090F) },
                                   { "the callout card's grey", { 340, 140, 20, 20 }, juce::Colour (0xFF443F45) } }));
}
