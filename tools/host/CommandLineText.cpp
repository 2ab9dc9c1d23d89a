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
} // namespace vyrhost
