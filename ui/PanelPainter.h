#pragma once

// The card that dialogs, the preset callout, the info panel and the flash overlay share: a rounded
// rectangle with two soft shadow layers, a translucent vertical gradient, a light band at the top, a
// dark band at the bottom and a thin light border. Shadow shapes are rendered and blurred once and
// kept in a process-wide cache. Message thread only (called from paint).

#include <juce_graphics/juce_graphics.h>

struct PanelStyle
{
    struct ShadowLayer
    {
        juce::Colour colour;  // alpha 0 switches the layer off
        int blurRadius = 0;   // pixels
        float spread = 0.0f;  // pixels the shape grows on every side
        float offsetY = 0.0f; // pixels the shape moves down
    };

    ShadowLayer wideShadow{ {}, 52, 8.0f, 16.0f };
    ShadowLayer nearShadow{ {}, 28, 2.0f, 3.0f };
    juce::Colour fillTop;
    juce::Colour fillBottom;
    juce::Colour borderColour;
    juce::Colour highlightColour;
    juce::Colour shadeColour;
    float cornerRadius = 18.0f; // pixels
    float borderWidth = 1.0f;   // pixels
};

/** Paints a card over `bounds`; nothing is drawn outside its rounded outline. The graphics state is
    left as it was found. */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PanelStyle& style);

/** Paints one shadow layer of a card with these bounds and corner radius. */
void drawPanelShadow (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius,
                      const PanelStyle::ShadowLayer& layer);

PanelStyle makeDefaultPanelStyle();
PanelStyle makeCalloutPanelStyle (juce::Colour accent);

/** The blurred shadow shape for these values, rendered on the first request and kept for the life
    of the module. */
const juce::Image& getCachedShadowImage (int width, int height, float cornerRadius, juce::Colour colour,
                                         int blurRadius);

/** Number of shadow images the cache holds. */
int getShadowImageCacheSize();

/** A rounded rectangle of width x height in `colour`, with a transparent margin of
    max (2 x blur + 6, 6) pixels on every side, blurred with `blurRadius`. */
juce::Image renderShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius);

/** Blurs an ARGB, RGB or single-channel image in place with a stack blur; the radius is limited to
    2..254. Other formats are left unchanged. Allocates nothing. */
void stackBlurImage (juce::Image& image, int radius);
