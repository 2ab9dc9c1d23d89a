#pragma once

// The temporary folders of the test programs, the fuzzer and the benchmarks: made in $TMPDIR (in /tmp
// when it is unset or empty) and removed with everything in them, whatever kind of file that is.
// Header-only and free of JUCE, so that programs built outside the test library use it too.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vyrtest
{
/** $TMPDIR when it is set and not empty, otherwise /tmp. */
inline std::string temporaryDirectory()
{
    const char* tmp = std::getenv ("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

/** A new empty folder in the temporary directory, named `prefix` and six random characters, that only
    this user may enter; "" when it could not be made. */
inline std::string makeTemporaryFolder (const std::string& prefix)
{
    auto path = temporaryDirectory() + "/" + prefix + "XXXXXX";
    return mkdtemp (path.data()) != nullptr ? path : std::string();
}

/** Removes `path` and everything below it without following symbolic links. Unlike
    juce::File::deleteRecursively, which takes a socket or a block device for a folder and leaves it
    (with the folder that holds it), this removes every kind of file. */
inline bool removeTree (const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::remove_all (path, error);
    return !error;
}

/** Makes `home` this process's home, and the home of the programs it starts, with what they keep under
    the user's folders kept in it: the configuration and cache folders follow the home, and programs
    built on GLib (JUCE asks gsettings for the desktop's theme and scale when it opens a display) take
    their settings from memory, so they neither read the machine's dconf database nor write its cache
    into the home. */
inline void useAsHome (const std::string& home)
{
    setenv ("HOME", home.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_CACHE_HOME");
    setenv ("GSETTINGS_BACKEND", "memory", 1);
}
} // namespace vyrtest
