#include "platform/AppDataFolder.h"

#include "platform/PathStatus.h"

#include <cstdlib>

namespace platform
{
namespace
{
bool isFileSystemRoot (const juce::File& folder)
{
    return folder.getParentDirectory() == folder;
}
} // namespace

juce::File usableAppDataFolder (const juce::String& path)
{
    if (path.isEmpty() || !path.startsWithChar ('/'))
        return {};
    const juce::File folder (path);
    if (folder == juce::File() || isFileSystemRoot (folder))
        return {};
    return folder;
}

juce::File getUserAppDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // Under the XDG Base Directory rules an absolute XDG_CONFIG_HOME is the configuration folder, and
    // an empty or relative one is ignored. JUCE reads that name only from ~/.config/user-dirs.dirs,
    // never from the environment.
    if (const char* configHome = std::getenv ("XDG_CONFIG_HOME"); configHome != nullptr && isUtf8 (configHome))
        if (const auto folder = usableAppDataFolder (juce::String::fromUTF8 (configHome)); folder != juce::File())
            return folder;
#endif
    // The folder below is derived from the home folder; a home that is set but empty, relative or
    // the file-system root would silently turn it into "/.config" or a folder under the working
    // directory, and one that is not UTF-8 text into another folder, so such a home means the folder
    // cannot be determined.
    if (const char* home = std::getenv ("HOME");
        home != nullptr && (!isUtf8 (home) || usableAppDataFolder (juce::String::fromUTF8 (home)) == juce::File()))
        return {};
    return usableAppDataFolder (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName());
}
} // namespace platform
