// Typed text to slider value and slider value to text, steered by "integerDisplay",
// "percentDisplay" and the text value suffix.
#include "ui/InteractiveSlider.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace
{
struct SliderSetup
{
    double lo = 0.0, hi = 100.0;
    bool integer = false, percent = false;
    const char* suffix = "";
    double start = 7.0;
};

void configure (InteractiveSlider& slider, const SliderSetup& s)
{
    slider.setRange (s.lo, s.hi, 0.0);
    slider.setValue (s.start, juce::dontSendNotification);
    slider.getProperties().set ("integerDisplay", s.integer);
    slider.getProperties().set ("percentDisplay", s.percent);
    slider.setTextValueSuffix (s.suffix);
}

struct TextToValueCase
{
    const char* name;
    SliderSetup setup;
    const char* typed;
    double expected;
};

void PrintTo (const TextToValueCase& row, std::ostream* os)
{
    *os << row.name;
}

const SliderSetup unit{ 0.0, 1.0, false, true };
const SliderSetup wide{ -100.0, 100.0 };
const SliderSetup whole{ 0.0, 100.0, true };

const TextToValueCase textToValueCases[] = {
    { "PercentPlain", unit, "50", 0.5 },
    { "PercentSign", unit, "50%", 0.5 },
    { "PercentSpaces", unit, "  50 %  ", 0.5 },
    { "PercentRangeBelowZero", { -1.0, 1.0, false, true, "", 0.0 }, "50", 1.0 },
    { "PercentRangeAboveOne", { 0.0, 2.0, false, true, "", 0.0 }, "50 %", 2.0 },
    { "PercentScaleTruncates", unit, "33.7", 0.33 },
    { "TruncatesPositive", wide, "12.349", 12.34 },
    { "TruncatesNegative", wide, "-1.239", -1.23 },
    { "TwoDecimalsKept", { 0.0, 30.0 }, "2.3", 2.3 },
    { "TwoDecimalsKeptSmall", { 0.0, 10.0 }, "0.29", 0.29 },
    { "IntegerUp", whole, "12.6", 13.0 },
    { "IntegerHalfToEvenDown", whole, "12.5", 12.0 },
    { "IntegerHalfToEvenUp", whole, "13.5", 14.0 },
    { "IntegerBeyondIntRange", { 1.0, 8000.0, true, false, "", 500.0 }, "3000000000", 8000.0 },
    { "IntegerFarBelowRange", { 1.0, 8000.0, true, false, "", 500.0 }, "-3000000000", 1.0 },
    { "CommaDecimal", wide, "1,5", 1.5 },
    { "LeadingPlus", wide, "+5", 5.0 },
    { "LeadingPoint", wide, ".5", 0.5 },
    { "LimitedToRange", wide, "250", 100.0 },
    { "NegativeZeroBecomesZero", { -1.0, 1.0, false, false, "", 0.5 }, "-0.001", 0.0 },
    { "SuffixX", { 0.0, 10.0, false, false, "x" }, "2.5x", 2.5 },
    { "SuffixUpperCase", { 0.0, 10.0, false, false, "x" }, "2.5X", 2.5 },
    { "SuffixAfterSpace", { 0.0, 10.0, false, false, "x" }, "2.5 x", 2.5 },
    { "SuffixWithSpaceTypedWithout", { 0.0, 10.0, false, false, " s" }, "2.5s", 2.5 },
    { "SuffixWithSpaceTypedWith", { 0.0, 10.0, false, false, " s" }, "2.5 s", 2.5 },
    // Rejected: the value stays where it was.
    { "Empty", wide, "", 7.0 },
    { "Blank", wide, "   ", 7.0 },
    { "CommaAndPoint", wide, "1,5.2", 7.0 },
    { "TwoCommas", wide, "1,2,3", 7.0 },
    { "TwoPoints", wide, "1.2.3", 7.0 },
    { "Exponent", wide, "1e3", 7.0 },
    { "InnerSpace", wide, "1 000", 7.0 },
    { "TwoSigns", wide, "+-1", 7.0 },
    { "LoneMinus", wide, "-", 7.0 },
    { "LonePlus", wide, "+", 7.0 },
    { "LonePoint", wide, ".", 7.0 },
    { "Letters", wide, "abc", 7.0 },
    { "InnerSign", wide, "1-2", 7.0 },
    { "OnlySuffix", { 0.0, 10.0, false, false, " s", 7.0 }, "s", 7.0 },
    { "OnlyPercent", { 0.0, 1.0, false, true, "", 0.25 }, "%", 0.25 },
};

class TextToValue : public ::testing::TestWithParam<TextToValueCase>
{
};

TEST_P (TextToValue, GivesExpectedValue)
{
    const auto& c = GetParam();
    InteractiveSlider slider;
    configure (slider, c.setup);

    const auto value = slider.getValueFromText (c.typed);
    EXPECT_EQ (value, c.expected) << "typed \"" << c.typed << "\"";
    EXPECT_FALSE (std::signbit (value) && value == 0.0) << "negative zero";
}

template <typename Case> std::string caseName (const ::testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P (InteractiveSlider, TextToValue, ::testing::ValuesIn (textToValueCases),
                          caseName<TextToValueCase>);

struct ValueToTextCase
{
    const char* name;
    SliderSetup setup;
    double value;
    const char* expected;
};

void PrintTo (const ValueToTextCase& row, std::ostream* os)
{
    *os << row.name;
}

const ValueToTextCase valueToTextCases[] = {
    { "TwoDecimals", wide, 12.345678, "12.35" },
    { "NegativeZeroShownAsZero", wide, -0.001, "0.00" },
    { "NegativeKept", wide, -1.5, "-1.50" },
    { "PercentScale", unit, 0.5, "50.00" },
    { "PercentScaleInteger", { 0.0, 1.0, true, true }, 0.505, "50" },
    { "IntegerHalfToEven", whole, 12.5, "12" },
    { "IntegerLimitedToRange", { 1.0, 8000.0, true }, 3.0e9, "8000" },
    { "SuffixAppended", { 0.0, 10.0, false, false, " s" }, 2.5, "2.50 s" },
    { "IntegerSuffix", { 1.0, 8000.0, true, false, " ms" }, 250.0, "250 ms" },
};

class ValueToText : public ::testing::TestWithParam<ValueToTextCase>
{
};

TEST_P (ValueToText, GivesExpectedText)
{
    const auto& c = GetParam();
    InteractiveSlider slider;
    configure (slider, c.setup);
    EXPECT_EQ (slider.getTextFromValue (c.value), juce::String (c.expected));
}

INSTANTIATE_TEST_SUITE_P (InteractiveSlider, ValueToText, ::testing::ValuesIn (valueToTextCases),
                          caseName<ValueToTextCase>);

TEST (InteractiveSliderText, TextFromValueFunctionComesFirst)
{
    InteractiveSlider slider;
    configure (slider, { 0.0, 1.0, true, true, " s" });
    slider.textFromValueFunction = [] (double v) { return "custom " + juce::String (v, 1); };
    EXPECT_EQ (slider.getTextFromValue (0.5), "custom 0.5");
}

/** Switches LC_NUMERIC for the lifetime of the object; `active` tells whether the locale exists. */
struct ScopedNumericLocale
{
    explicit ScopedNumericLocale (const char* name)
    {
        const char* current = std::setlocale (LC_NUMERIC, nullptr);
        previous = current != nullptr ? current : "C";
        active = std::setlocale (LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }
    std::string previous;
    bool active = false;
};

TEST (InteractiveSliderText, TypedNumbersIgnoreACommaDecimalLocale)
{
    ScopedNumericLocale german ("de_DE.UTF-8");
    if (!german.active)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (tools/install-deps.sh generates it)";
    ASSERT_EQ (std::string (std::localeconv()->decimal_point), ",");

    InteractiveSlider slider;
    configure (slider, { 0.0, 10.0 });
    EXPECT_EQ (slider.getValueFromText ("1.5"), 1.5);
    EXPECT_EQ (slider.getValueFromText ("1,5"), 1.5);
    EXPECT_EQ (slider.getTextFromValue (1.5), "1.50");
}
} // namespace
