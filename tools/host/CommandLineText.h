#pragma once

// The tools take every argument as UTF-8 text, as the framework holds names. An argument in another
// encoding (a name in Latin-1, say) would name another file than the one given, so it is refused
// before anything runs, showing its bytes. Names the tools print (a preset key, a path) are shown the
// same way, so that a byte that is not text, or a control character such as a line break, can neither
// break a line of output nor act on the terminal.

#include <juce_core/juce_core.h>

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
} // namespace vyrhost
