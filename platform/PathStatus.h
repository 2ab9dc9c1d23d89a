#pragma once

// What a path names for the user this program runs as, as the file system answers, so that a
// refusal names the true cause: a FIFO is not an empty file, and a file in a folder the user may
// not enter is not a missing one.

#include <juce_core/juce_core.h>

namespace platform
{
enum class PathKind
{
    missing,
    unreachable, // a folder on the way may not be entered by this user
    regularFile,
    folder,
    fifo,
    characterDevice,
    blockDevice,
    socket,
    otherKind
};

struct PathStatus
{
    PathKind kind = PathKind::missing;
    juce::File closedFolder;  // unreachable: the first folder on the way this user may not enter
    int error = 0;            // missing: the system's error number (a loop of links, a name too long, ...)
    juce::String linkTarget;  // missing: what the path holds when it is a symbolic link that leads nowhere
    bool pathTooLong = false; // missing: the whole path is longer than the system takes, not one name in it
};

/** What `path` names once symbolic links are followed. Any thread. */
PathStatus pathStatus (const juce::File& path);

/** "a FIFO", "a character device", "a socket", ...: a kind of file other than a regular one or a
    folder, as a sentence names it. Any thread. */
juce::String kindName (PathKind kind);

/** True for a FIFO, a device, a socket or another kind of file that is neither a regular file nor a
    folder. Any thread. */
bool isSpecialFile (PathKind kind);

/** Why a missing path names nothing, as a clause that follows it: "does not exist", "is a symbolic link
    to a file that does not exist (gone.wav)", "is a loop of symbolic links", "is a longer path than the
    system allows: it takes paths of up to 4095 bytes" or "is a longer name than the file system allows"
    (one name in the path is). Any thread. */
juce::String missingText (const PathStatus& status);

/** What a system error number says, as a clause: "no space left on the device", "the reader went
    away", "an input/output error", ... Any thread. */
juce::String errorText (int error);

/** "cannot be reached: no permission to enter /srv/private", of an unreachable path. Any thread. */
juce::String unreachableText (const PathStatus& status);

/** Why this user cannot open `file` to read it as a regular file, as a clause that follows its path
    (what `missingText` says of a missing one, "is a folder", "is a FIFO, not a regular file", "cannot be
    reached: no permission to enter /srv/private", "cannot be read: no permission to read it"), or ""
    when they can. Any thread. */
juce::String readProblem (const juce::File& file);

/** The same, for a `status` that `pathStatus (file)` gave. Any thread. */
juce::String readProblem (const juce::File& file, const PathStatus& status);

/** True when `bytes` (a name or a path as the system gives it, ending in a zero) is UTF-8 text. The
    framework holds names as Unicode text, so one in another encoding (Latin-1, say) would become
    another name, or a path whose slashes its path walks misread. Any thread. */
bool isUtf8 (const char* bytes);

/** True when this user may read the file, or list the folder and enter it. Any thread. */
bool mayRead (const juce::File& item);

/** True when this user may write into the file (a device, say). Any thread. */
bool mayWrite (const juce::File& file);

/** Why this user may not write into an existing file, as a clause that follows its path ("cannot be
    written: no permission to write it", "cannot be written: the file system is read-only"), or "" when
    they may. Any thread. */
juce::String writeProblem (const juce::File& file);

/** True when this user may create and remove files in `folder`. Any thread. */
bool mayWriteInto (const juce::File& folder);
} // namespace platform
