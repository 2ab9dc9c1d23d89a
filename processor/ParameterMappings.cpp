/*
 * Converts parameter values between their units, the 0..1 control position, display text and typed
 * text. Delay time, feedback and modulation rate use split-linear mappings with a fixed middle
 * value; the two filter cut-offs reserve an off zone at one end and map the rest linearly up to a
 * midpoint and exponentially above it. Typed text passes through parseParameterText, which strips
 * a percent sign or one unit suffix, accepts only plain decimal numbers and scales kHz to Hz,
 * before each parser clamps or snaps the result. Numbers shown as text are held finite and within
 * 1e9 first, so NaN and infinities display as 0.
 */
#include "processor/ParameterMappings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/** A control whose lower half runs linearly from `lowest` to `middle` and whose upper half runs
    linearly from `middle` to `highest`. */
struct SplitLinearMapping
{
    float lowest;
    // Value at position 0.5; it must lie strictly between lowest and highest, or splitLinearTo0To1
    // divides by zero.
    float middle;
    float highest;
};

// Position 0.25 gives 1 + 0.5 * 499 = 250.5 ms; position 0.75 gives 500 + 0.5 * 7500 = 4250 ms.
constexpr SplitLinearMapping kDelayTimeMapping{ 1.0f, 500.0f, 8000.0f };   // ms
constexpr SplitLinearMapping kFeedbackMapping{ 0.0f, 50.0f, 150.0f };      // percent
constexpr SplitLinearMapping kModulationRateMapping{ 0.01f, 0.25f, 5.0f }; // Hz

// Decay bounds in seconds, the same as the decay range built in ParameterLayout.
constexpr float kMinDecaySeconds = 0.3f;
constexpr float kMaxDecaySeconds = 20.0f;

/** Limits x to lo .. hi; NaN counts as below every bound and gives lo. */
float limitTo (float x, float lo, float hi) noexcept
{
    if (!(x >= lo))
        return lo;
    return x > hi ? hi : x;
}

/** Nearest whole number with halves going to the even neighbour, whatever the FPU rounding mode. */
float nearestIntegerHalfEven (float x) noexcept
{
    // Exact halves are rounded as half the value, so 2.5 gives 2 * round(1.25) = 2 and 3.5 gives 2
    // * round(1.75) = 4; std::round does not depend on the rounding mode.
    if (std::abs (x - std::trunc (x)) == 0.5f)
        return 2.0f * std::round (x * 0.5f);
    return std::round (x);
}

float splitLinearFrom0To1 (const SplitLinearMapping& m, float proportion) noexcept
{
    // A NaN or out-of-range position is held to 0..1 first, so the result stays within
    // lowest..highest.
    const float p = limitTo (proportion, 0.0f, 1.0f);
    if (p <= 0.5f)
        return m.lowest + 2.0f * p * (m.middle - m.lowest);
    return m.middle + 2.0f * (p - 0.5f) * (m.highest - m.middle);
}

float splitLinearTo0To1 (const SplitLinearMapping& m, float value) noexcept
{
    // NaN and values below lowest give 0; values above highest are held at highest and give 1.
    if (!(value >= m.lowest))
        return 0.0f;
    const float v = std::min (value, m.highest);
    if (v <= m.middle)
        return (v - m.lowest) / (m.middle - m.lowest) * 0.5f;
    return 0.5f + (v - m.middle) / (m.highest - m.middle) * 0.5f;
}

/** Cutoff at position t (0 .. 1) of a filter's usable travel: linear from 10 Hz to the midpoint on
    the lower half, exponential from the midpoint to 20000 Hz on the upper half. */
float cutoffFromTravel (float t, float midpointHz) noexcept
{
    // At t = 0.5 both halves give midpointHz, so the curve is continuous; at t = 1 the ratio's
    // power is 1 and the result is kMaxFilterCutoffHz.
    if (t <= 0.5f)
        return kMinFilterCutoffHz + 2.0f * t * (midpointHz - kMinFilterCutoffHz);
    return static_cast<float> (
        static_cast<double> (midpointHz) *
        std::pow (static_cast<double> (kMaxFilterCutoffHz) / midpointHz, 2.0 * (static_cast<double> (t) - 0.5)));
}

/** Inverse of cutoffFromTravel for a cutoff already limited to 10 .. 20000 Hz. */
double travelFromCutoff (float cutoffHz, float midpointHz) noexcept
{
    // The max guard keeps the divisor positive if a midpoint sits at or below kMinFilterCutoffHz.
    if (cutoffHz <= midpointHz)
        return (cutoffHz - kMinFilterCutoffHz) / std::max (midpointHz - kMinFilterCutoffHz, 0.0001f) * 0.5;
    // Log to the base max / midpoint of cutoff / midpoint gives the travel above the middle;
    // kMaxFilterCutoffHz gives exactly 1.
    return 0.5 + 0.5 * std::log (static_cast<double> (cutoffHz) / midpointHz) /
                     std::log (static_cast<double> (kMaxFilterCutoffHz) / midpointHz);
}

//==============================================================================
/** Unit suffixes that parseParameterText removes, tested in this order; `scale` multiplies the
    number in front of the suffix. */
struct UnitSuffix
{
    const char* text;
    double scale;
};

// Order matters: "khz" before "hz" and "ms" before "s", otherwise "2khz" would keep "2k" and
// "500ms" would keep "500m", both of which read 0.
constexpr UnitSuffix kUnitSuffixes[]{
    { "db", 1.0 }, { "ms", 1.0 }, { "khz", 1000.0 }, { "hz", 1.0 }, { "sec", 1.0 }, { "s", 1.0 }, { "x", 1.0 },
};

// Scaled results are rounded to this many significant digits so binary error in the product is
// dropped before the float conversion.
constexpr int kScaledSignificantDigits = 6;

/** Reads text made only of digits, one optional leading sign and at most one point; any other
    text, or a number too large to be finite, gives 0. */
double readPlainNumber (const juce::String& text)
{
    bool anyDigit = false;
    bool seenPoint = false;
    int index = 0;

    // A sign counts only at index 0; a second point, a space, a letter or an exponent mark makes
    // the whole text read 0, so "1e3" gives 0.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++index)
    {
        const auto c = p.getAndAdvance();
        if (c >= '0' && c <= '9')
            anyDigit = true;
        else if ((c == '+' || c == '-') && index == 0)
            continue;
        else if (c == '.' && !seenPoint)
            seenPoint = true;
        else
            return 0.0;
    }

    // A lone sign or point, such as "-" or ".", gives 0.
    if (!anyDigit)
        return 0.0;

    const double value = text.getDoubleValue();
    return std::isfinite (value) ? value : 0.0;
}

double roundToSignificantDigits (double value, int digits) noexcept
{
    if (value == 0.0 || !std::isfinite (value))
        return value;
    // For 1234.5678, floor(log10) is 3 and scale is 10^(6 - 1 - 3) = 100, giving round(123456.78)
    // / 100 = 1234.57.
    const double scale = std::pow (10.0, digits - 1 - static_cast<int> (std::floor (std::log10 (std::abs (value)))));
    return std::round (value * scale) / scale;
}

juce::String withoutSuffixIgnoringCase (const juce::String& text, const char* suffix)
{
    if (!text.endsWithIgnoreCase (suffix))
        return text;
    // The rest is trimmed so "5 ms" leaves "5", not "5 ".
    return text.dropLastCharacters (static_cast<int> (std::strlen (suffix))).trim();
}

/** Drops a trailing "Hz" typed after a cutoff; a "kHz" stays for parseParameterText to scale. */
juce::String withoutHertzSuffix (const juce::String& text)
{
    // kHz text is left whole so the suffix table scales it by 1000; stripping "hz" alone would
    // leave a trailing k that reads 0.
    if (text.endsWithIgnoreCase ("khz"))
        return text;
    return withoutSuffixIgnoringCase (text, "hz");
}

/** Whole-number text; values beyond any parameter's range are held at +-1e9 before conversion. */
juce::String integerText (float value)
{
    // NaN and infinities show as 0; 2.5 shows "2" and 3.5 shows "4".
    const float n = nearestIntegerHalfEven (std::isfinite (value) ? value : 0.0f);
    return juce::String (static_cast<juce::int64> (std::clamp (n, -1.0e9f, 1.0e9f)));
}

juce::String twoDecimalsText (float value)
{
    const float v = std::isfinite (value) ? std::clamp (value, -1.0e9f, 1.0e9f) : 0.0f;
    return juce::String (static_cast<double> (v), 2);
}
} // namespace

//==============================================================================
float delayTimeFrom0To1 (float, float, float proportion) noexcept
{
    // The range's start and end arguments are ignored; kDelayTimeMapping holds the bounds, which
    // must match rangeFor's 1..8000.
    return splitLinearFrom0To1 (kDelayTimeMapping, proportion);
}

float delayTimeTo0To1 (float, float, float delayMs) noexcept
{
    return splitLinearTo0To1 (kDelayTimeMapping, delayMs);
}

float snapDelayTime (float, float, float delayMs) noexcept
{
    // Rounds to whole milliseconds, then holds to 1..8000, so 0.4 ms rounds to 0 and becomes 1.
    return limitTo (std::round (delayMs), kDelayTimeMapping.lowest, kDelayTimeMapping.highest);
}

float feedbackFrom0To1 (float, float, float proportion) noexcept
{
    return splitLinearFrom0To1 (kFeedbackMapping, proportion);
}

float feedbackTo0To1 (float, float, float feedbackPercent) noexcept
{
    return splitLinearTo0To1 (kFeedbackMapping, feedbackPercent);
}

float snapFeedback (float, float, float feedbackPercent) noexcept
{
    // Whole percent, held to 0..150.
    return limitTo (std::round (feedbackPercent), kFeedbackMapping.lowest, kFeedbackMapping.highest);
}

float modulationRateFrom0To1 (float, float, float proportion) noexcept
{
    return splitLinearFrom0To1 (kModulationRateMapping, proportion);
}

float modulationRateTo0To1 (float, float, float rateHz) noexcept
{
    return splitLinearTo0To1 (kModulationRateMapping, rateHz);
}

float snapModulationRate (float, float, float rateHz) noexcept
{
    // Rounds to hundredths: 0.126 Hz gives round(12.6) / 100 = 0.13 Hz.
    return limitTo (std::round (100.0f * rateHz) / 100.0f, kModulationRateMapping.lowest,
                    kModulationRateMapping.highest);
}

float highpassFrom0To1 (float, float, float proportion) noexcept
{
    // Positions below kHighpassOffZone give the off value; the rest of the travel is rescaled to
    // 0..1, so the first on position gives kMinFilterCutoffHz.
    const float x = limitTo (proportion, 0.0f, 1.0f);
    if (x < kHighpassOffZone)
        return kHighpassOffHz;
    return cutoffFromTravel ((x - kHighpassOffZone) / (1.0f - kHighpassOffZone), kHighpassMidpointHz);
}

float highpassTo0To1 (float, float, float cutoffHz) noexcept
{
    // The cut-off is rounded first, so anything that rounds below kMinFilterCutoffHz, NaN
    // included, sits at position 0 in the off zone.
    const float a = std::round (cutoffHz);
    if (!(a >= kMinFilterCutoffHz))
        return 0.0f;
    const double travel = travelFromCutoff (std::min (a, kMaxFilterCutoffHz), kHighpassMidpointHz);
    // The clamp keeps every on value at or above the zone edge, which highpassFrom0To1 treats as
    // on.
    const double p = kHighpassOffZone + (1.0 - kHighpassOffZone) * travel;
    return static_cast<float> (std::clamp (p, static_cast<double> (kHighpassOffZone), 1.0));
}

float lowpassFrom0To1 (float, float, float proportion) noexcept
{
    const float x = limitTo (proportion, 0.0f, 1.0f);
    // Only positions strictly above the edge are off; the edge itself gives kMaxFilterCutoffHz.
    if (x > 1.0f - kLowpassOffZone)
        return kLowpassOffHz;
    return cutoffFromTravel (x / (1.0f - kLowpassOffZone), kLowpassMidpointHz);
}

float lowpassTo0To1 (float, float, float cutoffHz) noexcept
{
    const float a = std::round (cutoffHz);
    // Anything that rounds above kMaxFilterCutoffHz, the off value and NaN included, sits at
    // position 1.
    if (!(a <= kMaxFilterCutoffHz))
        return 1.0f;
    const double travel = travelFromCutoff (std::max (a, kMinFilterCutoffHz), kLowpassMidpointHz);
    const double p = (1.0 - kLowpassOffZone) * travel;
    // Clamped below the off zone so an on value never reads back as off.
    return static_cast<float> (std::clamp (p, 0.0, 1.0 - kLowpassOffZone));
}

//==============================================================================
float parseParameterText (const juce::String& text)
{
    // "2.5 kHz" loses "khz" with scale 1000 and reads 2500; "50 %" loses the percent sign and
    // reads 50.
    auto body = text.trim();
    double scale = 1.0;

    if (body.endsWithChar ('%'))
    {
        body = body.dropLastCharacters (1).trim();
    }
    else
    {
        for (const auto& suffix : kUnitSuffixes)
        {
            if (body.endsWithIgnoreCase (suffix.text))
            {
                body = withoutSuffixIgnoringCase (body, suffix.text);
                scale = suffix.scale;
                break;
            }
        }
    }

    double value = readPlainNumber (body);
    // Unscaled numbers skip the rounding and keep every digit read.
    if (scale != 1.0)
        value = roundToSignificantDigits (value * scale, kScaledSignificantDigits);

    const auto result = static_cast<float> (value);
    // A double beyond float range becomes infinite in the cast and reads 0 here.
    return std::isfinite (result) ? result : 0.0f;
}

float clampedIntegerParse (const juce::String& text, float minValue, float maxValue)
{
    // "150.5" with bounds 0..100 rounds to 150 and is held at 100.
    return limitTo (nearestIntegerHalfEven (parseParameterText (text)), minValue, maxValue);
}

float highpassParse (const juce::String& text)
{
    const auto trimmed = text.trim();
    // "off" in any case gives the off value directly; other text is parsed, so "1.2kHz" reads
    // 1200, and then snapped as the range does.
    if (trimmed.equalsIgnoreCase ("off"))
        return kHighpassOffHz;
    return snapHighpassCutoff (0.0f, 0.0f, parseParameterText (withoutHertzSuffix (trimmed)));
}

float lowpassParse (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.equalsIgnoreCase ("off"))
        return kLowpassOffHz;
    return snapLowpassCutoff (0.0f, 0.0f, parseParameterText (withoutHertzSuffix (trimmed)));
}

float modulationRateParse (const juce::String& text)
{
    // Only a trailing Hz is removed; "2 Hz" reads 2 and "9" is held at 5.
    const auto number = withoutSuffixIgnoringCase (text.trim(), "hz");
    return limitTo (parseParameterText (number), kModulationRateMapping.lowest, kModulationRateMapping.highest);
}

float decayParse (const juce::String& text)
{
    const auto trimmed = text.trim();

    // Milliseconds are read as such ("500ms" is half a second), not as seconds with a stray "m".
    if (trimmed.endsWithIgnoreCase ("ms"))
        return limitTo (parseParameterText (trimmed) / 1000.0f, kMinDecaySeconds, kMaxDecaySeconds);

    // Otherwise "sec" or a single "s" is removed, so "2.5 sec" reads 2.5 and "0.1 s" is held at
    // 0.3.
    const auto number = trimmed.endsWithIgnoreCase ("sec") ? withoutSuffixIgnoringCase (trimmed, "sec")
                                                           : withoutSuffixIgnoringCase (trimmed, "s");
    return limitTo (parseParameterText (number), kMinDecaySeconds, kMaxDecaySeconds);
}

float outputGainParse (const juce::String& text)
{
    // Any trailing dB goes through the suffix table; no bounds are applied here.
    return parseParameterText (text);
}

bool onOffParse (const juce::String& text)
{
    // Only "on" in any case gives true; every other text, "1" included, is off.
    return text.trim().equalsIgnoreCase ("on");
}

bool syncModeParse (const juce::String& text)
{
    const auto trimmed = text.trim();
    // "1" counts as Note; "0", like any other text, selects Time.
    return trimmed.equalsIgnoreCase ("Note") || trimmed.equalsIgnoreCase ("On") || trimmed == "1";
}

bool modulationModeParse (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.equalsIgnoreCase ("vibrato") || trimmed.equalsIgnoreCase ("on");
}

//==============================================================================
juce::String percentText (float value, int)
{
    return integerText (value) + "%";
}

juce::String delayTimeText (float value, int)
{
    return integerText (value);
}

juce::String spreadText (float value, int)
{
    const auto number = integerText (value);
    // Zero and positive values get a "+", so 0 shows "+0ms"; negative numbers keep their own "-".
    return (number.startsWithChar ('-') ? number : "+" + number) + "ms";
}

juce::String highpassText (float value, int)
{
    // Values that isHighpassOn rejects show "Off"; the rest show whole hertz.
    if (!isHighpassOn (value))
        return "Off";
    return integerText (value) + " Hz";
}

juce::String lowpassText (float value, int)
{
    if (!isLowpassOn (value))
        return "Off";
    return integerText (value) + " Hz";
}

juce::String modulationRateText (float value, int)
{
    return twoDecimalsText (value) + " Hz";
}

juce::String decayText (float value, int)
{
    return twoDecimalsText (value) + " s";
}

juce::String outputGainText (float value, int)
{
    // Both zeros read "0.00": a gain of -0 dB is no cut.
    return twoDecimalsText (value == 0.0f ? 0.0f : value);
}

juce::String onOffText (bool value, int)
{
    return value ? "On" : "Off";
}

juce::String syncModeText (bool value, int)
{
    return value ? "Note" : "Time";
}

juce::String modulationModeText (bool value, int)
{
    return value ? "Vibrato" : "Chorus";
}
