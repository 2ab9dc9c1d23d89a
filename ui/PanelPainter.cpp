/*
 * Paints rounded translucent panels with soft shadows. A shadow is a rounded rectangle filled into
 * a transparent ARGB image with a margin, then blurred by a separable stack blur over rows and
 * then columns. Shadows are kept in a process-wide map keyed by size, corner radius, blur and
 * colour, so equal panels share one image. drawPanel clips to the panel outline, then draws two
 * shadow layers, a vertical gradient fill, a top highlight, a bottom shade and a border; the two
 * factories supply styles.
 */
#include "ui/PanelPainter.h"

#include "ui/StackBlurTables.h"

#include <map>
#include <tuple>

namespace
{
struct ShadowImageKey
{
    int width;
    int height;
    // The radius is stored rounded to hundredths so radii closer than 0.005 share one image.
    int cornerRadiusHundredths;
    int blurRadius;
    int argb; // compared as a signed value like the other fields

    // Orders keys field by field, as std::map needs.
    bool operator<(const ShadowImageKey& other) const
    {
        return std::tie (width, height, cornerRadiusHundredths, blurRadius, argb) <
               std::tie (other.width, other.height, other.cornerRadiusHundredths, other.blurRadius, other.argb);
    }
};

std::map<ShadowImageKey, juce::Image>& shadowImageCache()
{
    static std::map<ShadowImageKey, juce::Image> cache;
    return cache;
}

int clampedBlur (int blurRadius)
{
    // Matches the lower clamp of 2 that stackBlurImage applies.
    return juce::jmax (blurRadius, 2);
}

/** Transparent margin around a shadow shape blurred with `blurRadius`. */
int shadowMargin (int blurRadius)
{
    // Leaves room for the blur to spread outward: radius 52 gives 110 px on each side.
    return juce::jmax (2 * blurRadius + 6, 6);
}

/** One stack-blur pass along a line of `count` pixels that lie `stride` bytes apart. */
void blurLine (juce::uint8* line, int count, int stride, int channels, int radius, juce::uint8* stack)
{
    const int div = 2 * radius + 1;
    const int last = count - 1;
    // The per-radius multiplier and shift turn the weighted sum into an 8-bit value without a
    // division.
    const juce::uint64 mul = stackBlurMul[static_cast<size_t> (radius)];
    const int shr = stackBlurShr[static_cast<size_t> (radius)];

    juce::uint64 sum[4] = {}, sumIn[4] = {}, sumOut[4] = {};
    auto pixel = [&] (int i) { return line + static_cast<size_t> (i) * static_cast<size_t> (stride); };

    // The left half of the stack and the centre repeat the first pixel, weighted 1 to radius + 1,
    // so the edge is extended instead of darkened.
    for (int i = 0; i <= radius; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto v = pixel (0)[c];
            stack[i * channels + c] = v;
            sum[c] += static_cast<juce::uint64> (v) * static_cast<juce::uint64> (i + 1);
            sumOut[c] += v;
        }
    for (int i = 1; i <= radius; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // The right half, weighted radius down to 1; lines shorter than the radius repeat
            // their last pixel.
            const auto v = pixel (juce::jmin (i, last))[c];
            stack[(i + radius) * channels + c] = v;
            sum[c] += static_cast<juce::uint64> (v) * static_cast<juce::uint64> (radius + 1 - i);
            sumIn[c] += v;
        }

    int stackPointer = radius;
    int readIndex = juce::jmin (radius, last);
    for (int x = 0; x < count; ++x)
    {
        auto* out = pixel (x);
        for (int c = 0; c < channels; ++c)
            out[c] = static_cast<juce::uint8> ((sum[c] * mul) >> shr);

        // The slot of the oldest pixel, (stackPointer - radius) modulo div, which the incoming
        // pixel overwrites.
        int stackStart = stackPointer + div - radius;
        if (stackStart >= div)
            stackStart -= div;
        // Stops at the last pixel so the right edge is extended too.
        if (readIndex < last)
            ++readIndex;
        const auto* in = pixel (readIndex);
        auto* leaving = stack + stackStart * channels;
        for (int c = 0; c < channels; ++c)
        {
            // Slides the triangular kernel one pixel: the outgoing side's total leaves the sum,
            // and the new pixel joins the incoming side, whose total is added back.
            sum[c] -= sumOut[c];
            sumOut[c] -= leaving[c];
            leaving[c] = in[c];
            sumIn[c] += in[c];
            sum[c] += sumIn[c];
        }

        if (++stackPointer >= div)
            stackPointer = 0;
        // The new centre moves from the incoming side to the outgoing one.
        const auto* centre = stack + stackPointer * channels;
        for (int c = 0; c < channels; ++c)
        {
            sumOut[c] += centre[c];
            sumIn[c] -= centre[c];
        }
    }
}
} // namespace

void stackBlurImage (juce::Image& image, int radius)
{
    if (!image.isValid())
        return;

    int channels = 0;
    switch (image.getFormat())
    {
    case juce::Image::ARGB:
        channels = 4;
        break;
    case juce::Image::RGB:
        channels = 3;
        break;
    case juce::Image::SingleChannel:
        channels = 1;
        break;
    case juce::Image::UnknownFormat:
        return;
    }

    // The radius is limited to the range the tables cover; the local stack holds one window of up
    // to four channels at the largest radius.
    const int r = juce::jlimit (2, stackBlurMaxRadius, radius);
    juce::uint8 stack[(2 * stackBlurMaxRadius + 1) * 4];

    // Rows are blurred in place first, then columns with the line stride as pixel step, giving a
    // two-dimensional blur.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
        blurLine (data.getLinePointer (y), data.width, data.pixelStride, channels, r, stack);
    for (int x = 0; x < data.width; ++x)
        blurLine (data.getPixelPointer (x, 0), data.height, data.lineStride, channels, r, stack);
}

juce::Image renderShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius)
{
    const int m = shadowMargin (blurRadius);
    juce::Image image (juce::Image::ARGB, width + 2 * m, height + 2 * m, true);
    {
        // The drawing context is scoped so it is gone before the pixels are read and written for
        // the blur.
        juce::Graphics g (image);
        g.setColour (colour);
        g.fillRoundedRectangle (static_cast<float> (m), static_cast<float> (m), static_cast<float> (width),
                                static_cast<float> (height), cornerRadius);
    }
    if (image.isValid() && blurRadius > 0)
        stackBlurImage (image, blurRadius);
    return image;
}

const juce::Image& getCachedShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius)
{
    // Width and height are at least 1 and the blur at least 2, so equal requests map to one key.
    const ShadowImageKey key{ juce::jmax (width, 1), juce::jmax (height, 1), juce::roundToInt (cornerRadius * 100.0f),
                              clampedBlur (blurRadius), static_cast<int> (colour.getARGB()) };
    auto& cache = shadowImageCache();
    auto found = cache.find (key);
    // Renders only on a miss; the returned reference stays valid because inserting into a std::map
    // moves no existing node.
    if (found == cache.end())
        found =
            cache.emplace (key, renderShadowImage (key.width, key.height, cornerRadius, colour, key.blurRadius)).first;
    return found->second;
}

int getShadowImageCacheSize()
{
    return static_cast<int> (shadowImageCache().size());
}

void drawPanelShadow (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius,
                      const PanelStyle::ShadowLayer& layer)
{
    // A fully transparent layer draws nothing and adds no cache entry.
    if (layer.colour.getAlpha() == 0)
        return;

    // The margin follows the blur the cached image was rendered with, so the shape stays centred.
    const int m = shadowMargin (clampedBlur (layer.blurRadius));
    // The shape grows by the spread on every side: a 200 by 100 panel with spread 8 gives 216 by
    // 116, or a 436 by 336 image with blur 52.
    const int sw =
        juce::jmax (1, static_cast<int> (std::nearbyint (juce::jmax (bounds.getWidth() + 2.0f * layer.spread, 0.0f))));
    const int sh =
        juce::jmax (1, static_cast<int> (std::nearbyint (juce::jmax (bounds.getHeight() + 2.0f * layer.spread, 0.0f))));
    const auto& image = getCachedShadowImage (sw, sh, cornerRadius, layer.colour, layer.blurRadius);

    // The shape's top-left after spread and vertical offset; the image is drawn a margin further
    // up and left so its shape lands there.
    const int px = static_cast<int> (std::nearbyint (bounds.getX() - layer.spread));
    const int py = static_cast<int> (std::nearbyint (bounds.getY() - layer.spread + layer.offsetY));
    if (!image.isValid() || g.getClipBounds().isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    // Only the image's own alpha sets the shadow's strength.
    g.setOpacity (1.0f);
    g.drawImageAt (image, px - m, py - m);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PanelStyle& style)
{
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    juce::Path outline;
    outline.addRoundedRectangle (bounds, style.cornerRadius);

    juce::Graphics::ScopedSaveState state (g);
    // Everything below, the shadows included, stays inside the rounded outline.
    g.reduceClipRegion (outline);

    drawPanelShadow (g, bounds, style.cornerRadius, style.wideShadow);
    drawPanelShadow (g, bounds, style.cornerRadius, style.nearShadow);

    g.setGradientFill (juce::ColourGradient (style.fillTop, x, y, style.fillBottom, x, y + h, false));
    g.fillRoundedRectangle (bounds, style.cornerRadius);

    // Highlight and shade cover a rectangle inset 1.5 px on each side.
    const float ix = x + 1.5f, iy = y + 1.5f;
    const float iw = juce::jmax (w - 3.0f, 0.0f), ih = juce::jmax (h - 3.0f, 0.0f);
    const float cx = ix + iw / 2.0f;

    // The highlight fades from its colour at the top to transparent across at most 46% of the
    // height.
    const float hh = juce::jmin (ih, 0.46f * h);
    g.setGradientFill (juce::ColourGradient (style.highlightColour, cx, iy,
                                             style.highlightColour.withAlpha (static_cast<juce::uint8> (0)), cx,
                                             iy + hh, false));
    g.fillRect (juce::Rectangle<float> (ix, iy, iw, hh));

    // The shade rises from transparent to its colour across at most the bottom 52%.
    const float hs = juce::jmin (ih, 0.52f * h);
    const float ts = iy + ih - hs;
    g.setGradientFill (juce::ColourGradient (style.shadeColour.withAlpha (static_cast<juce::uint8> (0)), cx, ts,
                                             style.shadeColour, cx, ts + hs, false));
    g.fillRect (juce::Rectangle<float> (ix, ts, iw, hs));

    g.setColour (style.borderColour);
    // A half-pixel inset keeps the stroke inside the bounds.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f),
                            style.cornerRadius, style.borderWidth);
}

PanelStyle makeDefaultPanelStyle()
{
    PanelStyle s;
    s.wideShadow = { juce::Colour (0x7A000000), 52, 8.0f, 16.0f };
    s.nearShadow = { juce::Colour (0x3B000000), 32, 4.0f, 5.0f };
    s.fillTop = juce::Colour::fromFloatRGBA (0.06f, 0.06f, 0.07f, 0.87f);
    s.fillBottom = juce::Colour::fromFloatRGBA (0.01f, 0.01f, 0.02f, 0.82f);
    s.borderColour = juce::Colours::white.withAlpha (0.2f);
    s.highlightColour = juce::Colours::white.withAlpha (0.1f);
    s.shadeColour = juce::Colour (0x3D000000);
    return s;
}

PanelStyle makeCalloutPanelStyle (juce::Colour accent)
{
    PanelStyle s;
    s.wideShadow = { juce::Colour (0x4C000000), 36, 5.0f, 10.0f };
    // The callout's fills and near shadow are derived from the accent colour.
    s.nearShadow = { accent.brighter (0.24f).withAlpha (static_cast<juce::uint8> (0x24)), 24, 2.0f, 2.0f };
    s.fillTop = accent.brighter (0.16f).withAlpha (static_cast<juce::uint8> (0xE6));
    s.fillBottom = accent.darker (0.24f).withAlpha (static_cast<juce::uint8> (0xD6));
    s.borderColour = juce::Colour (0x2EFFFFFF);
    s.highlightColour = juce::Colour (0x08FFFFFF);
    s.shadeColour = juce::Colour (0x2E000000);
    return s;
}
