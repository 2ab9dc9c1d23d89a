#pragma once

// The tools take every argument as UTF-8 text, as the framework holds names. An argument in another
// encoding (a name in Latin-1, say) would name another file than the one given, so it is refused
// before anything runs, showing its bytes.

#include <juce_core/juce_core.h>

namespace vyrhost
{
/** Why the command line cannot be taken: the first argument after the program's name that is not
    UTF-8 text, shown with its other bytes escaped ("\xE9"); "" when every one is. Any thread. */
juce::String nonUtf8Argument (int argc, const char* const* argv);

/** The arguments after the program's name, each UTF-8 text. Any thread. */
juce::StringArray commandLineArguments (int argc, const char* const* argv);
} // namespace vyrhost
