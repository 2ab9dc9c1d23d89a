/*
 * Classifies a path for the effective user and turns the answer into clause-form text for
 * messages. pathStatus stats the path, following links; on failure it keeps errno and adds what
 * that error needs: the first folder the user may not enter for EACCES, the link's own text for
 * ENOENT or ENOTDIR, and whether the whole path passes the system's length limit. readProblem and
 * missingText then pick one clause from that record through a fixed order of checks. On Windows
 * the framework's existence and access answers are used alone.
 */
#include "platform/PathStatus.h"

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace platform
{
namespace
{
#if JUCE_WINDOWS
constexpr int kLongestPathBytes = 259; // MAX_PATH less its closing zero
#else
// With PATH_MAX at 4096, as on Linux, this is 4095, the figure missingText quotes.
constexpr int kLongestPathBytes = PATH_MAX - 1; // PATH_MAX counts the closing zero
#endif
} // namespace

#if JUCE_WINDOWS
// Windows gives no kinds of file beside files and folders that a user names here, and no folder a
// user can see but not enter; the framework's own answers are the whole story.
PathStatus pathStatus (const juce::File& path)
{
    PathStatus status;
    // The folder test comes first; a path that is neither keeps error 0, so missingText says "does
    // not exist".
    status.kind = path.isDirectory()    ? PathKind::folder
                  : path.existsAsFile() ? PathKind::regularFile
                                        : PathKind::missing;
    return status;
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

juce::String writeProblem (const juce::File& file)
{
    return file.hasWriteAccess() ? juce::String() : juce::String ("cannot be written: no permission to write it");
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
    // Collects each parent from the nearest up to the root, whose parent is itself, which ends the
    // loop: /a/b/c.wav gives /a/b, /a, /.
    for (auto folder = path.getParentDirectory(); folders.isEmpty() || folder != folders.getLast();
         folder = folder.getParentDirectory())
        folders.add (folder);
    // Walks from the root down, so the closed folder nearest the top is the one named.
    for (int i = folders.size(); --i >= 0;)
        if (!hasAccess (folders[i], X_OK))
            return folders[i];
    // Where every folder can be entered, as when permissions changed since stat failed, the
    // immediate parent is named.
    return path.getParentDirectory();
}

/** What the symbolic link `path` holds, or "" when it is no link. */
juce::String linkTextOf (const char* path)
{
    struct stat info
    {
    };
    // lstat does not follow the link, so only a link itself yields text.
    if (lstat (path, &info) != 0 || !S_ISLNK (info.st_mode))
        return {};
    char target[PATH_MAX];
    // readlink writes no closing zero, so the returned length bounds the text; zero or an error
    // gives "".
    const auto length = readlink (path, target, sizeof (target));
    return length > 0 ? juce::String::fromUTF8 (target, static_cast<int> (length)) : juce::String();
}
} // namespace

PathStatus pathStatus (const juce::File& path)
{
    const auto name = path.getFullPathName();
    PathStatus status;
    struct stat info
    {
    };
    // stat follows links, so a link to a FIFO is reported as a FIFO.
    if (stat (name.toRawUTF8(), &info) == 0)
    {
        status.kind = kindOf (info.st_mode);
        return status;
    }
    // errno is taken straight after stat, before any other call can change it.
    status.error = errno;
    if (status.error == EACCES)
    {
        status.kind = PathKind::unreachable;
        status.closedFolder = firstClosedFolder (path);
    }
    if (status.error == ENOENT || status.error == ENOTDIR)
        status.linkTarget = linkTextOf (name.toRawUTF8());
    // The system takes paths up to a length of its own, and each name in them up to the file system's
    // limit; both fail alike.
    status.pathTooLong =
        status.error == ENAMETOOLONG && name.getNumBytesAsUTF8() > static_cast<size_t> (kLongestPathBytes);
    return status;
}

bool mayRead (const juce::File& item)
{
    // Listing a folder needs read permission and entering it needs execute, so a folder needs
    // both.
    return hasAccess (item, item.isDirectory() ? R_OK | X_OK : R_OK);
}

bool mayWrite (const juce::File& file)
{
    return hasAccess (file, W_OK);
}

bool mayWriteInto (const juce::File& folder)
{
    // Making or removing an entry needs write on the folder and search to reach it.
    return hasAccess (folder, W_OK | X_OK);
}

juce::String writeProblem (const juce::File& file)
{
    // errno is read straight after faccessat; any error other than EROFS, a missing file too, is
    // reported as no permission.
    if (faccessat (AT_FDCWD, file.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) == 0)
        return {};
    return "cannot be written: " +
           juce::String (errno == EROFS ? "the file system is read-only" : "no permission to write it");
}
#endif

bool isUtf8 (const char* bytes)
{
    // Scans up to the first zero byte; the count only bounds the scan.
    return juce::CharPointer_UTF8::isValidString (bytes, std::numeric_limits<int>::max());
}

juce::String missingText (const PathStatus& status)
{
    // A loop and an over-long path are checked before the link text, so their own cause is
    // reported; the path-length case precedes the general ENAMETOOLONG one.
    if (status.error == ELOOP)
        return "is a loop of symbolic links";
    if (status.pathTooLong)
        return "is a longer path than the system allows: it takes paths of up to " + juce::String (kLongestPathBytes) +
               " bytes";
    if (status.error == ENAMETOOLONG)
        return "is a longer name than the file system allows";
    if (status.linkTarget.isNotEmpty())
        return "is a symbolic link to a file that does not exist (" + status.linkTarget + ")";
    return "does not exist";
}

juce::String errorText (int error)
{
    switch (error)
    {
    case ENOSPC:
        return "no space left on the device";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EPIPE:
        return "the reader went away";
    case EIO:
        return "an input/output error";
    case EFBIG:
        return "the file would be larger than the file system or the file size limit allows";
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "no permission";
    case ENAMETOOLONG:
        return "the name is longer than the file system allows";
    case ELOOP:
        return "a loop of symbolic links";
    default:
        break;
    }
    // The system's own words, as a clause: "Stale file handle" reads "stale file handle".
    auto text = juce::String (std::strerror (error));
    // Only the first letter is lowered, and only when the second is lowercase: "I/O error" has "/"
    // second, so it stays as it is.
    if (text.length() > 1 && juce::CharacterFunctions::isLowerCase (text[1]))
        text = text.substring (0, 1).toLowerCase() + text.substring (1);
    return text;
}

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
    // missing, unreachable and otherKind all end here; of these, only otherKind is a special file
    // that needs a name in a sentence.
    return "a special file";
}

bool isSpecialFile (PathKind kind)
{
    // otherKind counts as special, so an unrecognised kind is refused as "not a regular file".
    return kind != PathKind::missing && kind != PathKind::unreachable && kind != PathKind::regularFile &&
           kind != PathKind::folder;
}

juce::String unreachableText (const PathStatus& status)
{
    // closedFolder is set only by pathStatus on EACCES, so this is meant only for an unreachable
    // status.
    return "cannot be reached: no permission to enter " + status.closedFolder.getFullPathName();
}

juce::String readProblem (const juce::File& file)
{
    return readProblem (file, pathStatus (file));
}

juce::String readProblem (const juce::File& file, const PathStatus& status)
{
    // Each kind is checked before permission, so a folder is reported as a folder whether or not
    // it can be read.
    if (status.kind == PathKind::missing)
        return missingText (status);
    if (status.kind == PathKind::unreachable)
        return unreachableText (status);
    if (status.kind == PathKind::folder)
        return "is a folder";
    if (isSpecialFile (status.kind))
        return "is " + kindName (status.kind) + ", not a regular file";
    // Only a regular file reaches the permission check.
    return mayRead (file) ? juce::String() : juce::String ("cannot be read: no permission to read it");
}
} // namespace platform
