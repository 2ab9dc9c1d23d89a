#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The current user's application-data folder, without creating it: the roaming one on Windows; on
    Linux $XDG_CONFIG_HOME when that is a usable absolute folder, otherwise ~/.config. Gives an empty
    File when the folder cannot be determined: no answer, a path that is not absolute or not UTF-8
    text, or one that would put our folders at the top of the file system (as an empty home folder
    does). Callers must then store nothing. */
juce::File getUserAppDataFolder(); // any thread

/** The path as a usable application-data folder, or an empty File when it is empty, not absolute
    or the file-system root itself. */
juce::File usableAppDataFolder (const juce::String& path); // any thread
} // namespace platform
