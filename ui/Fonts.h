#pragma once

// The four typefaces embedded in the plug-in (Montserrat Medium, Bold and Light, Jost Black), the font
// makers every widget and dialog takes its fonts from, and the rule that maps any requested font to
// one of the four. Message thread in practice; the first-use initialisation is thread-safe.

#include "platform/JuceCompat.h"

#include <juce_graphics/juce_graphics.h>

const juce::String& fontNameMontserrat();      // "Montserrat"
const juce::String& fontNameMontserratLight(); // "Montserrat Light"
const juce::String& fontNameJost();            // "Jost"

/** The embedded typefaces, created on first use and kept while the module is loaded; null when the
    font data could not be turned into a typeface. */
juce::Typeface::Ptr jostBlackTypeface();
juce::Typeface::Ptr montserratBoldTypeface();
juce::Typeface::Ptr montserratLightTypeface();
juce::Typeface::Ptr montserratMediumTypeface();

/** Creates all four typefaces (Medium, Light, Bold, Jost Black) if they do not exist yet. */
void preloadTypefaces();

/** Font makers: the height in pixels, the embedded typeface of the cut. */
juce::FontOptions montserratMediumFont (float height);
juce::FontOptions montserratBoldFont (float height);
juce::FontOptions jostBlackFont (float height);
juce::FontOptions montserratMediumFontWithFallback (float height);
juce::FontOptions montserratBoldFontWithFallback (float height);
juce::FontOptions montserratLightFontWithFallback (float height);

/** The embedded typeface that draws `font`: Jost Black for a family containing "jost", Montserrat
    Light for a Montserrat family containing "light", Montserrat Bold for a bold Montserrat, and
    Montserrat Medium for everything else. Null only when that typeface failed to load. */
juce::Typeface::Ptr selectTypefaceForFont (const juce::Font& font);
