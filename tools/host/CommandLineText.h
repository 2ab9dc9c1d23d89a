#pragma once

// Reading the tools' command lines. The tools take every argument as UTF-8 text, as the framework holds
// names. An argument in another encoding (a name in Latin-1, say) would name another file than the one
// given, so it is refused before anything runs, showing its bytes. Names the tools print (a preset key,
// a path) are shown the same way, so that a byte that is not text, or a control character such as a
// line break, can neither break a line of output nor act on the terminal. A number is taken only as
// plain digits within its option's range, and "-" is never taken for a standard stream.

#include <juce_core/juce_core.h>

#include <functional>

namespace vyrhost
{
/** `bytes` as a line shows them safely: UTF-8 characters as they are, and every byte of a control
    character (a line break, an escape) or that is not UTF-8 as \xNN ("caf\xE9", "two\x0Alines"). Any
    thread. */
juce::String shownText (const char* bytes);

/** The same, of text the tools hold. Any thread. */
juce::String shownText (const juce::String& text);

/** Why the command line cannot be taken: the first argument after the program's name that is not
    UTF-8 text, shown with `shownText` ("\xE9"); "" when every one is. Any thread. */
juce::String nonUtf8Argument (int argc, const char* const* argv);

/** The arguments after the program's name, each UTF-8 text. Any thread. */
juce::StringArray commandLineArguments (int argc, const char* const* argv);

/** An option that takes a number, the range it accepts and whether it takes a fraction. */
struct NumberOption
{
    const char* name;
    int low, high;
    bool whole = false;
};

/** The host's tempo that both tools take, in beats per minute, and its default. */
inline constexpr NumberOption kTempoOption{ "--tempo", 20, 999 };
inline constexpr int kDefaultTempoBpm = 120;

/** "a number from 20 to 999", "a whole number from 1 to 64". Any thread. */
juce::String rangeText (const NumberOption& option);

/** Reads `text` as the value of `option`: decimal digits (with at most one point where a fraction is
    taken; no sign, exponent, spaces or other text) within its range. Returns the complaint about a bad
    one ("--tempo: \"fast\" is not a number from 20 to 999", and of a number in range written otherwise,
    such as 1e2, that it is not written in plain digits), or "", `value` then set. Any thread. */
juce::String parseNumber (const NumberOption& option, const juce::String& text, double& value);

/** What a tool does with one option and its value, or with another argument (`optionsEnded` once "--"
    has come): "" to go on, or the complaint that ends the reading. */
using ValueTaker = std::function<juce::String (const juce::String& option, const juce::String& value)>;
using ArgumentTaker = std::function<juce::String (const juce::String& argument, bool optionsEnded)>;

/** Reads `args` as both tools do: -h or --help ends the reading, and `help` is then set; "--" ends the
    options; each of `valueOptions` before it takes the next argument as its value (or is said to need
    one), handed to `takeValue`; every other argument goes to `takeOther`. Returns the first complaint, or
    "". Any thread. */
juce::String readArguments (const juce::StringArray& args, const juce::StringArray& valueOptions,
                            const ValueTaker& takeValue, const ArgumentTaker& takeOther, bool& help);

/** The standard stream "-" stands for in many audio tools: what a file option reads, or what it writes. */
enum class StandardStream
{
    input,
    output
};

/** Why `value` cannot be the file of `option` (an option, or what an argument without one is: "the
    output file"), or "": "-", which many audio tools take for a standard stream, names no file here (so
    that it is never taken for a file of that name either); the complaint names the device that is the
    stream, and ./- for a file named -. Any thread. */
juce::String dashValueProblem (const juce::String& option, const juce::String& value, StandardStream stream);
} // namespace vyrhost
