#include "platform/PathStatus.h"

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform
{
#if JUCE_WINDOWS
// Windows gives no kinds of file beside files and folders that a user names here, and no folder a
// user can see but not enter; the framework's own answers are the whole story.
PathStatus pathStatus (const juce::File& path)
{
    if (path.isDirectory())
        return { PathKind::folder, {} };
    return { path.existsAsFile() ? PathKind::regularFile : PathKind::missing, {} };
}

bool mayRead (const juce::File& item)
{
    return item.hasReadAccess();
}

bool mayWrite (const juce::File& file)
{
    return file.hasWriteAccess();
}

bool mayWriteInto (const juce::File& folder)
{
    return folder.hasWriteAccess();
}
#else
namespace
{
/** Judged by the effective user, as opening the file is. */
bool hasAccess (const juce::File& item, int mode)
{
    return faccessat (AT_FDCWD, item.getFullPathName().toRawUTF8(), mode, AT_EACCESS) == 0;
}

PathKind kindOf (mode_t mode)
{
    if (S_ISREG (mode))
        return PathKind::regularFile;
    if (S_ISDIR (mode))
        return PathKind::folder;
    if (S_ISFIFO (mode))
        return PathKind::fifo;
    if (S_ISCHR (mode))
        return PathKind::characterDevice;
    if (S_ISBLK (mode))
        return PathKind::blockDevice;
    if (S_ISSOCK (mode))
        return PathKind::socket;
    return PathKind::otherKind;
}

/** The first folder from the top of the file system down to `path` that this user may not enter. */
juce::File firstClosedFolder (const juce::File& path)
{
    juce::Array<juce::File> folders;
    for (auto folder = path.getParentDirectory(); folders.isEmpty() || folder != folders.getLast();
         folder = folder.getParentDirectory())
        folders.add (folder);
    for (int i = folders.size(); --i >= 0;)
        if (!hasAccess (folders[i], X_OK))
            return folders[i];
    return path.getParentDirectory();
}
} // namespace

PathStatus pathStatus (const juce::File& path)
{
    struct stat info
    {
    };
    if (stat (path.getFullPathName().toRawUTF8(), &info) == 0)
        return { kindOf (info.st_mode), {} };
    if (errno == EACCES)
        return { PathKind::unreachable, firstClosedFolder (path) };
    return {};
}

bool mayRead (const juce::File& item)
{
    return hasAccess (item, item.isDirectory() ? R_OK | X_OK : R_OK);
}

bool mayWrite (const juce::File& file)
{
    return hasAccess (file, W_OK);
}

bool mayWriteInto (const juce::File& folder)
{
    return hasAccess (folder, W_OK | X_OK);
}
#endif

juce::String kindName (PathKind kind)
{
    switch (kind)
    {
    case PathKind::fifo:
        return "a FIFO";
    case PathKind::characterDevice:
        return "a character device";
    case PathKind::blockDevice:
        return "a block device";
    case PathKind::socket:
        return "a socket";
    case PathKind::regularFile:
        return "a regular file";
    case PathKind::folder:
        return "a folder";
    case PathKind::missing:
    case PathKind::unreachable:
    case PathKind::otherKind:
        break;
    }
    return "a special file";
}

bool isSpecialFile (PathKind kind)
{
    return kind != PathKind::missing && kind != PathKind::unreachable && kind != PathKind::regularFile &&
           kind != PathKind::folder;
}

juce::String unreachableText (const PathStatus& status)
{
    return "cannot be reached: no permission to enter " + status.closedFolder.getFullPathName();
}

juce::String readProblem (const juce::File& file)
{
    return readProblem (file, pathStatus (file));
}

juce::String readProblem (const juce::File& file, const PathStatus& status)
{
    if (status.kind == PathKind::missing)
        return "does not exist";
    if (status.kind == PathKind::unreachable)
        return unreachableText (status);
    if (status.kind == PathKind::folder)
        return "is a folder";
    if (isSpecialFile (status.kind))
        return "is " + kindName (status.kind) + ", not a regular file";
    return mayRead (file) ? juce::String() : juce::String ("cannot be read: no permission to read it");
}
} // namespace platform
