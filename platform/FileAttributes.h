#pragma once

// What a file carries beside its bytes and its mode, handed from a file that is replaced to the one
// that replaces it: the access control list (POSIX ACL), which says who else may read or write it, and
// the user's own extended attributes (user.*). A new file in a folder with a default ACL gets the list
// the folder hands down, as the shell's > gives it. Linux only: they are read and set as extended
// attributes.

#if defined(__linux__)

#include <sys/types.h>

#include <optional>
#include <vector>

namespace platform
{
/** An access control list in the kernel's extended-attribute form. */
using AccessList = std::vector<char>;

/** The access control list of the file at `path`; none when it has none beyond its mode, or its file
    system keeps none. Any thread. */
std::optional<AccessList> accessListOf (const char* path);

/** The access list a file that open (O_CREAT, `mode`) makes in `folder` gets from the folder's default
    list; none when the folder has no default list (the mode and umask then decide alone). Any thread. */
std::optional<AccessList> inheritedAccessList (const char* folder, mode_t mode);

/** Gives the file open as `fd` the access list `list`, or takes away any it has when `list` is none;
    its mode's permission bits follow the list. Returns 0, or the system's error number. Any thread. */
int setAccessList (int fd, const std::optional<AccessList>& list);

/** Copies the user attributes (user.*) of the file at `path` onto the file open as `fd`, each that the
    file system takes; an attribute it refuses is left out. Any thread. */
void copyUserAttributes (const char* path, int fd);

/** The attribute (as chattr sets it) that keeps what a file or folder holds: an append-only file may only
    be added to, an append-only folder keeps every name it holds (a file may be made in it, but never
    renamed or removed), and an immutable one may not change at all. */
enum class LockingAttribute
{
    none,
    appendOnly,
    immutable
};

/** The locking attribute of the file or folder at `path`; none where it has none or cannot be asked.
    Any thread. */
LockingAttribute lockingAttributeOf (const char* path);

/** "append-only (chattr +a)" or "immutable (chattr +i)"; "" for none. Any thread. */
const char* lockingAttributeText (LockingAttribute attribute);
} // namespace platform

#endif
