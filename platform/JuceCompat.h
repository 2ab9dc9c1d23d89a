#pragma once

// The product is written against the JUCE 8 API; this header maps the few JUCE 8-only names it uses
// onto their JUCE 7 equivalents, so the rest of the code reads the same on both.

#include <juce_core/juce_core.h>

#if JUCE_MAJOR_VERSION < 8
#include <juce_graphics/juce_graphics.h>

namespace juce
{
/** JUCE 8 builds fonts from a FontOptions record; JUCE 7 takes the same values directly. */
class FontOptions
{
public:
    FontOptions() = default;
    explicit FontOptions (float heightToUse) : height (heightToUse) {}
    FontOptions (const String& typefaceName, float heightToUse, int styleFlags) :
        name (typefaceName), height (heightToUse), style (styleFlags)
    {
    }
    explicit FontOptions (Typeface::Ptr typefaceToUse) : typeface (std::move (typefaceToUse)) {}

    FontOptions withHeight (float h) const
    {
        auto c = *this;
        c.height = h;
        return c;
    }
    FontOptions withTypeface (Typeface::Ptr t) const
    {
        auto c = *this;
        c.typeface = std::move (t);
        return c;
    }
    FontOptions withStyle (const String& s) const
    {
        auto c = *this;
        c.styleName = s;
        return c;
    }
    FontOptions withName (const String& n) const
    {
        auto c = *this;
        c.name = n;
        return c;
    }
    /** JUCE 7 has no per-font fallback: the flag is kept for JUCE 8 and has no effect here. */
    FontOptions withFallbackEnabled (bool enabled = true) const
    {
        auto c = *this;
        c.fallbackEnabled = enabled;
        return c;
    }

    String getName() const { return name; }
    float getHeight() const { return height; }
    Typeface::Ptr getTypeface() const { return typeface; }
    bool getFallbackEnabled() const { return fallbackEnabled; }

    operator Font() const
    {
        Font f = typeface != nullptr ? Font (typeface) : Font (name, height, style);
        f.setHeight (height);
        if (styleName.isNotEmpty())
            f.setTypefaceStyle (styleName);
        return f;
    }

private:
    String name;
    String styleName;
    float height = 14.0f;
    int style = Font::plain;
    Typeface::Ptr typeface;
    bool fallbackEnabled = true;
};
} // namespace juce
#endif
