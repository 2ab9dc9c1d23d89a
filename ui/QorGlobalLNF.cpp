/*
 * Falls back to Montserrat Medium whenever selectTypefaceForFont returns null.
 */
#include "ui/QorGlobalLNF.h"

#include "ui/Fonts.h"

juce::Typeface::Ptr QorGlobalLNF::getTypefaceForFont (const juce::Font& font)
{
    if (auto typeface = selectTypefaceForFont (font))
        return typeface;
    return montserratMediumTypeface();
}
