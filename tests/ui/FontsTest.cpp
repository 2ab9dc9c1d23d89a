#include "ui/Fonts.h"
#include "ui/QorGlobalLNF.h"

#include <gtest/gtest.h>

namespace
{
using TypefaceGetter = juce::Typeface::Ptr (*)();
using Maker = juce::FontOptions (*) (float);
} // namespace

TEST (Fonts, FirstMakerCallCreatesAllFourAndEachMakerCarriesItsTypeface)
{
    // Nothing in this process has asked for a font before.
    const auto first = montserratBoldFont (16.0f);
    for (auto getter :
         { &montserratMediumTypeface, &montserratLightTypeface, &montserratBoldTypeface, &jostBlackTypeface })
        ASSERT_NE (getter(), nullptr);

    struct Case
    {
        const char* name;
        Maker maker;
        TypefaceGetter typeface;
        bool fallback;
        bool bold;
    };
    const Case cases[] = {
        { "montserratMediumFont", &montserratMediumFont, &montserratMediumTypeface, false, false },
        { "montserratBoldFont", &montserratBoldFont, &montserratBoldTypeface, false, true },
        { "jostBlackFont", &jostBlackFont, &jostBlackTypeface, false, false },
        { "montserratMediumFontWithFallback", &montserratMediumFontWithFallback, &montserratMediumTypeface, true,
          false },
        { "montserratBoldFontWithFallback", &montserratBoldFontWithFallback, &montserratBoldTypeface, true, true },
        { "montserratLightFontWithFallback", &montserratLightFontWithFallback, &montserratLightTypeface, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto options = c.maker (17.0f);
        EXPECT_EQ (options.getTypeface(), c.typeface());
        EXPECT_EQ (options.getFallbackEnabled(), c.fallback);
        const juce::Font font (options);
        EXPECT_EQ (font.getTypefacePtr(), c.typeface());
        EXPECT_FLOAT_EQ (font.getHeight(), 17.0f);
        EXPECT_EQ (font.isBold(), c.bold);
    }
    EXPECT_EQ (juce::Font (first).getTypefacePtr(), montserratBoldTypeface());
}

TEST (Fonts, EveryRequestedFontMapsToOneOfTheEmbeddedCuts)
{
    struct Case
    {
        const char* family; // nullptr: the framework's default sans-serif
        bool bold;
        TypefaceGetter expected;
    };
    const Case cases[] = {
        { "Montserrat Light", true, &montserratLightTypeface },
        { "Montserrat Light", false, &montserratLightTypeface },
        { "montserrat light", false, &montserratLightTypeface },
        { "Jost", true, &jostBlackTypeface },
        { "Jost Black", false, &jostBlackTypeface },
        { "Arial", true, &montserratMediumTypeface },
        { "Arial", false, &montserratMediumTypeface },
        { "MONTSERRAT", false, &montserratMediumTypeface },
        { "MONTSERRAT", true, &montserratBoldTypeface },
        { "Montserrat", true, &montserratBoldTypeface },
        { "Montserrat", false, &montserratMediumTypeface },
        { nullptr, false, &montserratMediumTypeface },
        { nullptr, true, &montserratMediumTypeface },
    };
    QorGlobalLNF lookAndFeel;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.family != nullptr ? c.family : "<default>") + (c.bold ? " bold" : ""));
        const int style = c.bold ? juce::Font::bold : juce::Font::plain;
        const juce::Font font = c.family != nullptr ? juce::Font (c.family, 15.0f, style) : juce::Font (15.0f, style);
        EXPECT_EQ (selectTypefaceForFont (font), c.expected());
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (font), c.expected());
    }
}
