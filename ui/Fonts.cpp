/*
 * Builds the four embedded typefaces from named resource data on first request and wraps them in
 * FontOptions for the font makers. Each typeface sits in a heap-allocated pointer that is never
 * freed, reached through a function-local static, so it is created once. Every maker and
 * selectTypefaceForFont first calls preloadTypefaces, so all four typefaces exist once any font
 * has been asked for. A typeface whose resource is missing or empty stays null, and the makers
 * then carry only the family name, height and style.
 */
#include "ui/Fonts.h"

#include "state/EmbeddedResources.h"

namespace
{
// Returns null when the resource is absent or its size is zero or negative, so the accessor holds
// a null pointer rather than failing.
juce::Typeface::Ptr createEmbeddedTypeface (const char* resourceName)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (resourceName, size);
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}

// The holders are allocated once and never destroyed, so no typeface is released while text may
// still be drawn during the module's unloading.
const juce::Typeface::Ptr& keepForever (const char* resourceName)
{
    return *new juce::Typeface::Ptr (createEmbeddedTypeface (resourceName));
}

juce::FontOptions makeFont (const juce::String& family, float height, int style, const juce::Typeface::Ptr& typeface,
                            bool fallback)
{
    // Creates all four typefaces, not only the requested one, before any font is handed out.
    preloadTypefaces();
    auto options = juce::FontOptions (family, height, style);
    // With a null typeface the options carry only family, height and style.
    if (typeface != nullptr)
        options = options.withTypeface (typeface);
    // The WithFallback makers pass true here, the other makers false.
    return options.withFallbackEnabled (fallback);
}
} // namespace

const juce::String& fontNameMontserrat()
{
    static const juce::String name ("Montserrat");
    return name;
}

const juce::String& fontNameMontserratLight()
{
    static const juce::String name ("Montserrat Light");
    return name;
}

const juce::String& fontNameJost()
{
    static const juce::String name ("Jost");
    return name;
}

juce::Typeface::Ptr jostBlackTypeface()
{
    // The reference binds to the leaked holder once, under the thread-safe static initialisation;
    // each call returns a new counted pointer to the same typeface.
    static const auto& typeface = keepForever ("JostBlack_ttf");
    return typeface;
}

juce::Typeface::Ptr montserratBoldTypeface()
{
    static const auto& typeface = keepForever ("MontserratBold_ttf");
    return typeface;
}

juce::Typeface::Ptr montserratLightTypeface()
{
    static const auto& typeface = keepForever ("MontserratLight_ttf");
    return typeface;
}

juce::Typeface::Ptr montserratMediumTypeface()
{
    static const auto& typeface = keepForever ("MontserratMedium_ttf");
    return typeface;
}

void preloadTypefaces()
{
    montserratMediumTypeface();
    montserratLightTypeface();
    montserratBoldTypeface();
    jostBlackTypeface();
}

juce::FontOptions montserratMediumFont (float height)
{
    return makeFont (fontNameMontserrat(), height, juce::Font::plain, montserratMediumTypeface(), false);
}

juce::FontOptions montserratBoldFont (float height)
{
    return makeFont (fontNameMontserrat(), height, juce::Font::bold, montserratBoldTypeface(), false);
}

juce::FontOptions jostBlackFont (float height)
{
    return makeFont (fontNameJost(), height, juce::Font::plain, jostBlackTypeface(), false);
}

juce::FontOptions montserratMediumFontWithFallback (float height)
{
    return makeFont (fontNameMontserrat(), height, juce::Font::plain, montserratMediumTypeface(), true);
}

juce::FontOptions montserratBoldFontWithFallback (float height)
{
    return makeFont (fontNameMontserrat(), height, juce::Font::bold, montserratBoldTypeface(), true);
}

juce::FontOptions montserratLightFontWithFallback (float height)
{
    return makeFont (fontNameMontserratLight(), height, juce::Font::plain, montserratLightTypeface(), true);
}

juce::Typeface::Ptr selectTypefaceForFont (const juce::Font& font)
{
    preloadTypefaces();
    const auto name = font.getTypefaceName();
    // A family without "montserrat" maps to Jost Black if it contains "jost", otherwise to Medium,
    // so "Arial" gives Montserrat Medium.
    if (!name.containsIgnoreCase ("montserrat"))
        return name.containsIgnoreCase ("jost") ? jostBlackTypeface() : montserratMediumTypeface();
    // Light is tested before bold, so a bold "Montserrat Light" still gives the Light typeface.
    if (name.containsIgnoreCase ("light"))
        return montserratLightTypeface();
    // Bold is read from the style string, not the family, so "Montserrat" with style "Bold Italic"
    // gives Bold.
    return font.getTypefaceStyle().containsIgnoreCase ("Bold") ? montserratBoldTypeface() : montserratMediumTypeface();
}
