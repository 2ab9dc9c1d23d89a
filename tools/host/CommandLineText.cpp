#include "tools/host/CommandLineText.h"

#include "platform/PathStatus.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vyrhost
{
namespace
{
using Byte = unsigned char;

/** "\xE9". */
juce::String escapedByte (Byte byte)
{
    return "\\x" + juce::String::toHexString (byte).paddedLeft ('0', 2).toUpperCase();
}

bool isControl (Byte byte)
{
    return byte < 0x20 || byte == 0x7f;
}

/** The length of the UTF-8 sequence a lead byte starts, or 0 for a byte that starts none. */
int sequenceLength (Byte lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

/** The length of the character at `text` when it is UTF-8 and no control character (C1's controls,
    U+0080 to U+009F, act on a terminal as C0's do), or 0. */
int printableCharacterLength (const Byte* text)
{
    const int length = sequenceLength (*text);
    for (int k = 1; k < length; ++k)
        if ((text[k] & 0xc0) != 0x80)
            return 0;
    if (length == 0 || !juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), length))
        return 0;
    const bool c1Control = text[0] == 0xc2 && text[1] < 0xa0;
    return c1Control ? 0 : length;
}

/** Decimal digits with at most one point (none for a whole number). */
bool isPlainNumber (const juce::String& text, bool whole)
{
    return text.containsAnyOf ("0123456789") && text.containsOnly (whole ? "0123456789" : "0123456789.") &&
           text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}
/** The value of `text` when it is a number written otherwise than in plain digits, as the C library
    reads one whole (1e2, +120, 0x78, " 120"), or nothing. */
std::optional<double> otherNotationValue (const juce::String& text)
{
    if (isPlainNumber (text, false) || !text.containsAnyOf ("0123456789"))
        return std::nullopt;
    const auto bytes = text.toStdString();
    char* end = nullptr;
    const double value = std::strtod (bytes.c_str(), &end);
    return end != nullptr && *end == 0 ? std::optional<double> (value) : std::nullopt;
}
} // namespace

juce::String shownText (const char* bytes)
{
    juce::String shown;
    for (const auto* byte = reinterpret_cast<const Byte*> (bytes); *byte != 0;)
    {
        if (*byte < 0x80)
        {
            shown << (isControl (*byte) ? escapedByte (*byte)
                                        : juce::String::charToString (static_cast<juce::juce_wchar> (*byte)));
            ++byte;
        }
        else if (const int length = printableCharacterLength (byte); length > 0)
        {
            shown << juce::String::fromUTF8 (reinterpret_cast<const char*> (byte), length);
            byte += length;
        }
        else
        {
            shown << escapedByte (*byte);
            ++byte;
        }
    }
    return shown;
}

juce::String shownText (const juce::String& text)
{
    return shownText (text.toRawUTF8());
}

juce::String nonUtf8Argument (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (!platform::isUtf8 (argv[i]))
            return "\"" + shownText (argv[i]) +
                   "\" is not UTF-8 text, and the tool takes names and values only as UTF-8; rename the file, "
                   "or give it through a symbolic link whose name is UTF-8";
    return {};
}

juce::StringArray commandLineArguments (int argc, const char* const* argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

juce::String rangeText (const NumberOption& option)
{
    return juce::String (option.whole ? "a whole number" : "a number") + " from " + juce::String (option.low) + " to " +
           juce::String (option.high);
}

juce::String parseNumber (const NumberOption& option, const juce::String& text, double& value)
{
    const double parsed = text.getDoubleValue();
    const auto named = juce::String (option.name) + ": \"" + text + "\" ";
    // A number in range in another notation (1e2, +120) is refused for how it is written.
    if (const auto other = otherNotationValue (text); other && *other >= option.low && *other <= option.high)
        return named + "is not written in plain digits: give " + rangeText (option) +
               " in digits alone, without a sign, an exponent or spaces";
    if (!isPlainNumber (text, option.whole) || parsed < option.low || parsed > option.high)
        return named + "is not " + rangeText (option);
    value = parsed;
    return {};
}

juce::String dashValueProblem (const juce::String& option, const juce::String& value, StandardStream stream)
{
    if (value != "-")
        return {};
    const bool input = stream == StandardStream::input;
    return option + ": \"-\" is not read as standard " + (input ? "input" : "output") + "; name " +
           (input ? "/dev/stdin" : "/dev/stdout") + " for that, or ./- for a file named -";
}
juce::String readArguments (const juce::StringArray& args, const juce::StringArray& valueOptions,
                            const ValueTaker& takeValue, const ArgumentTaker& takeOther, bool& help)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--" && !optionsEnded)
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "-h" || arg == "--help"))
        {
            help = true;
            return {};
        }
        juce::String complaint;
        if (optionsEnded || !valueOptions.contains (arg))
            complaint = takeOther (arg, optionsEnded);
        else if (i + 1 == args.size())
            complaint = arg + ": needs a value";
        else
            complaint = takeValue (arg, args[++i]);
        if (complaint.isNotEmpty())
            return complaint;
    }
    return {};
}
} // namespace vyrhost
