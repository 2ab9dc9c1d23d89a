#include "platform/FileAttributes.h"

#if defined(__linux__)

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform
{
namespace
{
constexpr const char* kAccessListName = "system.posix_acl_access";
constexpr const char* kDefaultListName = "system.posix_acl_default";
constexpr const char* kUserAttributePrefix = "user.";

// The kernel's form of a list: a 4-byte version, then 8-byte entries of a 2-byte tag, 2-byte
// permissions (read 4, write 2, execute 1) and a 4-byte user or group id, all little-endian.
constexpr size_t kListHeaderBytes = 4, kEntryBytes = 8;
constexpr std::uint16_t kOwnerTag = 0x01, kOwningGroupTag = 0x04, kMaskTag = 0x10, kOthersTag = 0x20;

/** A named extended attribute's value; none where the file has no such attribute or its file system
    keeps none. Read again when it grows between asking its size and reading it. */
std::optional<std::vector<char>> attribute (const char* path, const char* name)
{
    for (;;)
    {
        const auto size = ::getxattr (path, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::vector<char> value (static_cast<size_t> (size));
        const auto got = ::getxattr (path, name, value.data(), value.size());
        if (got >= 0)
        {
            value.resize (static_cast<size_t> (got));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

std::uint16_t readShort (const char* bytes)
{
    return static_cast<std::uint16_t> (static_cast<unsigned char> (bytes[0]) |
                                       (static_cast<unsigned char> (bytes[1]) << 8));
}

void writeShort (char* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<char> (value & 0xff);
    bytes[1] = static_cast<char> (value >> 8);
}

/** Limits a default list to what a file made with `mode` may get, as the kernel does when it creates
    one: the owner, the mask (or, without a mask, the owning group) and others by their bits of the
    mode; named users and groups stay as listed, held in by the mask. */
void limitToMode (AccessList& list, mode_t mode)
{
    bool hasMask = false;
    for (size_t at = kListHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes)
        hasMask = hasMask || readShort (&list[at]) == kMaskTag;
    for (size_t at = kListHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes)
    {
        const auto tag = readShort (&list[at]);
        int shift = -1;
        if (tag == kOwnerTag)
            shift = 6;
        else if (tag == kMaskTag || (tag == kOwningGroupTag && !hasMask))
            shift = 3;
        else if (tag == kOthersTag)
            shift = 0;
        if (shift >= 0)
            writeShort (&list[at + 2], static_cast<std::uint16_t> (readShort (&list[at + 2]) & ((mode >> shift) & 7)));
    }
}
} // namespace

std::optional<AccessList> accessListOf (const char* path)
{
    return attribute (path, kAccessListName);
}

std::optional<AccessList> inheritedAccessList (const char* folder, mode_t mode)
{
    auto list = attribute (folder, kDefaultListName);
    if (list)
        limitToMode (*list, mode);
    return list;
}

int setAccessList (int fd, const std::optional<AccessList>& list)
{
    const bool set = list ? ::fsetxattr (fd, kAccessListName, list->data(), list->size(), 0) == 0
                          : ::fremovexattr (fd, kAccessListName) == 0;
    if (set)
        return 0;
    // A file system that refuses the change (one that keeps no lists, say) may give the file what is
    // asked already: no list to take away, or the same list.
    const int why = errno;
    std::vector<char> held (list ? list->size() + 1 : 0);
    const auto got = ::fgetxattr (fd, kAccessListName, held.data(), held.size());
    if (!list)
        return got < 0 && (errno == ENODATA || errno == ENOTSUP) ? 0 : why;
    return got >= 0 && static_cast<size_t> (got) == list->size() &&
                   std::memcmp (held.data(), list->data(), list->size()) == 0
               ? 0
               : why;
}

void copyUserAttributes (const char* path, int fd)
{
    const auto size = ::listxattr (path, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names (static_cast<size_t> (size));
    const auto got = ::listxattr (path, names.data(), names.size());
    for (size_t at = 0; got > 0 && at < static_cast<size_t> (got); at += std::strlen (&names[at]) + 1)
    {
        const char* name = &names[at];
        if (std::strncmp (name, kUserAttributePrefix, std::strlen (kUserAttributePrefix)) != 0)
            continue;
        if (const auto value = attribute (path, name))
            ::fsetxattr (fd, name, value->data(), value->size(), 0); // best effort: the file system may refuse it
    }
}
LockingAttribute lockingAttributeOf (const char* path)
{
    struct statx info
    {
    };
    if (::statx (AT_FDCWD, path, 0, STATX_BASIC_STATS, &info) != 0)
        return LockingAttribute::none;
    if ((info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0)
        return LockingAttribute::immutable;
    if ((info.stx_attributes & STATX_ATTR_APPEND) != 0)
        return LockingAttribute::appendOnly;
    return LockingAttribute::none;
}

const char* lockingAttributeText (LockingAttribute attribute)
{
    switch (attribute)
    {
    case LockingAttribute::appendOnly:
        return "append-only (chattr +a)";
    case LockingAttribute::immutable:
        return "immutable (chattr +i)";
    case LockingAttribute::none:
        break;
    }
    return "";
}
} // namespace platform

#endif
