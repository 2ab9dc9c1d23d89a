#include "tools/host/CommandLineText.h"

#include <climits>
#include <cstring>

namespace vyrhost
{
namespace
{
/** The argument's printable ASCII as it is and every other byte as \xNN. */
juce::String escapedBytes (const char* text)
{
    juce::String shown;
    for (const auto* byte = reinterpret_cast<const unsigned char*> (text); *byte != 0; ++byte)
        shown << (*byte >= 0x20 && *byte < 0x7f
                      ? juce::String::charToString (static_cast<juce::juce_wchar> (*byte))
                      : "\\x" + juce::String::toHexString (*byte).paddedLeft ('0', 2).toUpperCase());
    return shown;
}

/** Decimal digits with at most one point (none for a whole number). */
bool isPlainNumber (const juce::String& text, bool whole)
{
    return text.containsAnyOf ("0123456789") && text.containsOnly (whole ? "0123456789" : "0123456789.") &&
           text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}
} // namespace

juce::String nonUtf8Argument (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (!juce::CharPointer_UTF8::isValidString (argv[i], INT_MAX))
            return "\"" + escapedBytes (argv[i]) +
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
    if (!isPlainNumber (text, option.whole) || parsed < option.low || parsed > option.high)
        return juce::String (option.name) + ": \"" + text + "\" is not " + rangeText (option);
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
} // namespace vyrhost
