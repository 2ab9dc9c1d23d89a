#include "platform/ReplacementFile.h"

#include "platform/PathStatus.h"

#if JUCE_LINUX
#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#endif

namespace platform
{
/** Writes straight into the temporary file, so that every write is checked where it happens; the
    writers write whole blocks or whole files, so there is nothing worth buffering. */
class ReplacementFile::CheckedStream : public juce::OutputStream
{
public:
    explicit CheckedStream (ReplacementFile& fileToWrite) : file (fileToWrite) {}

    void flush() override {}
    juce::int64 getPosition() override { return file.position; }
    bool setPosition (juce::int64 newPosition) override { return file.seekTemporary (newPosition); }
    bool write (const void* data, size_t bytes) override
    {
        return file.writeTemporary (static_cast<const char*> (data), bytes);
    }

private:
    ReplacementFile& file;
};

juce::File ReplacementFile::folderFor (const juce::File& target, Delivery delivery)
{
    if (delivery == Delivery::replaceFile)
        return target.getParentDirectory();
    // As other programs take it: an empty TMPDIR means the default, a relative one the working folder's.
    const char* folder = std::getenv ("TMPDIR");
    if (folder == nullptr || *folder == 0)
        return juce::File ("/tmp");
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (folder));
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

std::unique_ptr<juce::OutputStream> ReplacementFile::createOutputStream()
{
    return isOpen() ? std::make_unique<CheckedStream> (*this) : nullptr;
}

bool ReplacementFile::fail (int systemError)
{
    return fail (errorText (systemError));
}

bool ReplacementFile::fail (const juce::String& reason)
{
    if (error.isEmpty())
    {
        error = reason;
        failedDelivering = delivering;
    }
    return false;
}

bool ReplacementFile::commit()
{
    const bool complete = isOpen() && error.isEmpty() && holdsEveryByte();
    delivering = true;
    const bool delivered = complete && (delivery == Delivery::replaceFile ? putInPlace() : writeIntoStream());
    discard();
    return delivered;
}

#if JUCE_LINUX
namespace
{
// Short and fixed, so that any target name the file system takes can be written beside it.
constexpr const char* kTemporaryName = "vyr-XXXXXX.part";
constexpr int kTemporarySuffixLength = 5; // ".part"
constexpr int kNameAttempts = 100;
constexpr size_t kCopyBufferBytes = 1 << 16;
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kPermissionBits = 0777; // a replacement never takes set-user or set-group bits
constexpr mode_t kNewFileMode = 0666;    // before the umask, as the shell's > and cp make a file

/** The process's umask, read without setting it (setting it to learn it would race with any other
    thread that makes a file meanwhile). */
mode_t currentUmask()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Umask:", 0) == 0)
            return static_cast<mode_t> (std::strtoul (line.c_str() + 6, nullptr, 8));
    return 022; // the usual mask, where the system gives no /proc
}

const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

/** Puts the folder's new entry on the disk as well, so that the replacement outlasts a power cut. Some
    file systems cannot sync a folder; the file itself is synced already, so that is no failure. */
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (pathOf (folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}

/** The name through which the file open as `fd` can be linked into a folder. */
std::string descriptorPath (int fd)
{
    return "/proc/self/fd/" + std::to_string (fd);
}

/** A file in `folder` that has no name (O_TMPFILE), readable and writable by this user only: nothing can
    find it, and it vanishes with the process however that ends unless it is linked into a folder. -1
    where the file system makes no such file, or where it could not be given a name (no /proc). */
int openNamelessFile (const juce::File& folder)
{
    const int fd = ::open (pathOf (folder), O_TMPFILE | O_RDWR | O_CLOEXEC, kTemporaryMode);
    if (fd >= 0 && ::access (descriptorPath (fd).c_str(), F_OK) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** The size no file of this process may pass (ulimit -f), or RLIM_INFINITY. */
rlim_t fileSizeLimit()
{
    rlimit limit{};
    return ::getrlimit (RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

/** Writes all `count` bytes into `destination`, write after write, as the system expects of a write it
    took only part of; `done` counts the bytes that went in. Returns 0, or the system's error number. */
int writeFully (int destination, const char* bytes, size_t count, size_t& done)
{
    done = 0;
    while (done < count)
    {
        const auto written = ::write (destination, bytes + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += static_cast<size_t> (written);
    }
    return 0;
}

/** Whether chmod's `error` on `fd`, a file this process made, means the file system here sets no modes
    (a network share, FAT through FUSE): each file has the mode the file system gives it, as it does for
    the shell's > and cp. EOPNOTSUPP is ENOTSUP on Linux. */
bool setsNoModes (int fd, int error)
{
    if (error == ENOSYS || error == EOPNOTSUPP)
        return true;
    struct stat made
    {
    };
    return error == EPERM && ::fstat (fd, &made) == 0 && made.st_uid == ::geteuid();
}

/** "0600 (rw-------)". */
juce::String modeText (mode_t mode)
{
    static constexpr char kLetters[] = "rwxrwxrwx";
    char octal[8];
    std::snprintf (octal, sizeof (octal), "%04o", static_cast<unsigned> (mode & kPermissionBits));
    std::string letters;
    for (int bit = 0; bit < 9; ++bit)
        letters += (mode & (0400u >> bit)) != 0 ? kLetters[bit] : '-';
    return juce::String (octal) + " (" + juce::String (letters) + ")";
}

/** Whether `folder` is append-only: a name once made there can be neither renamed nor removed, so no
    temporary name may ever be made in it. */
bool isAppendOnly (const juce::File& folder)
{
    return lockingAttributeOf (pathOf (folder)) == LockingAttribute::appendOnly;
}

/** Why no file in the append-only `folder` can be replaced. */
juce::String appendOnlyReplacementText (const juce::File& folder)
{
    return "the folder " + folder.getFullPathName() + " is append-only (chattr +a), so no file in it can be replaced";
}

/** Whether anything, a dangling symbolic link too, has the name `file`. */
bool pathExists (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (pathOf (file), &info) == 0 || errno != ENOENT;
}

/** Whether the folder of `file` hands its group `group` down to every file made in it (set-group-ID, as a
    team's shared folder is), so that a file this user writes there has it whatever the user's groups. */
bool folderHandsDownGroup (const juce::File& file, gid_t group)
{
    struct stat folder
    {
    };
    return ::stat (pathOf (file.getParentDirectory()), &folder) == 0 && (folder.st_mode & S_ISGID) != 0 &&
           folder.st_gid == group;
}

/** True when this user may give a file the group `group`: its own, or one it is a member of. */
bool mayGiveGroup (gid_t group)
{
    if (::geteuid() == 0 || group == ::getegid())
        return true;
    const int count = ::getgroups (0, nullptr);
    std::vector<gid_t> groups (static_cast<size_t> (std::max (count, 0)));
    const int got = count > 0 ? ::getgroups (count, groups.data()) : 0;
    return got > 0 && std::find (groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

juce::String userName (uid_t user)
{
    passwd entry{}, *found = nullptr;
    std::vector<char> text (4096);
    if (::getpwuid_r (user, &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
        return juce::String::fromUTF8 (found->pw_name);
    return "the user " + juce::String (static_cast<juce::uint64> (user));
}

juce::String groupName (gid_t group)
{
    ::group entry{}, *found = nullptr;
    std::vector<char> text (4096);
    if (::getgrgid_r (group, &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
        return juce::String::fromUTF8 (found->gr_name);
    return juce::String (static_cast<juce::uint64> (group));
}

/** "vyr-k3Xq9a.part": a name of the temporary file's form that no one can foresee. */
juce::String randomTemporaryName (std::random_device& random)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> pick (0, sizeof (kLetters) - 2);
    std::string name = kTemporaryName;
    for (auto& c : name)
        if (c == 'X')
            c = kLetters[pick (random)];
    return juce::String (name);
}
} // namespace

ReplacementFile::ReplacementFile (const juce::File& targetFile, Delivery deliveryToUse, int openStreamToUse,
                                  Keeper keeperToUse) :
    target (targetFile),
    delivery (deliveryToUse), keeper (keeperToUse), openStream (openStreamToUse)
{
    struct stat old
    {
    };
    const bool replacing =
        delivery == Delivery::replaceFile && ::stat (pathOf (target), &old) == 0 && S_ISREG (old.st_mode);
    if (openTemporary (replacing) && replacing)
        refuseWherePermissionsCannotBeKept (old.st_mode);
}

/** Makes the temporary file: without a name where the file system allows, otherwise with a name that no
    file or link held before (mkostemps, O_EXCL), readable by this user only either way. No name is ever
    made in an append-only folder, where it could not be removed again; nor is a file there replaced. */
bool ReplacementFile::openTemporary (bool replacing)
{
    const auto folder = folderFor (target, delivery);
    const bool appendOnly = isAppendOnly (folder);
    if (appendOnly && replacing)
        return fail (appendOnlyReplacementText (folder));
    fd = openNamelessFile (folder);
    if (fd >= 0)
        return true;
    if (appendOnly)
        return fail ("the folder " + folder.getFullPathName() +
                     " is append-only (chattr +a), and its file system makes no file without a name, so the "
                     "temporary file could never be removed from it");
    auto path = folder.getChildFile (kTemporaryName).getFullPathName().toStdString();
    fd = ::mkostemps (path.data(), kTemporarySuffixLength, O_CLOEXEC);
    if (fd < 0)
        return fail (errno);
    temporary = juce::File (juce::String::fromUTF8 (path.c_str()));
    return true;
}

/** Where the file system sets no modes, a replacement has the mode the file system gives every file; one
    that would open the old file to more users is refused now, before anything is written. */
void ReplacementFile::refuseWherePermissionsCannotBeKept (juce::uint32 oldMode)
{
    if (::fchmod (fd, kTemporaryMode) == 0 || !setsNoModes (fd, errno))
        return;
    if (!mayKeepGivenMode (oldMode))
    {
        refusedTarget = true;
        discard();
    }
}

bool ReplacementFile::isOpen() const
{
    return fd >= 0;
}

juce::String ReplacementFile::ownershipProblem (const juce::File& target)
{
    struct stat info
    {
    };
    if (::geteuid() == 0 || ::stat (pathOf (target), &info) != 0 || !S_ISREG (info.st_mode))
        return {};
    if (info.st_uid != ::geteuid())
        return "belongs to " + userName (info.st_uid) +
               ", and a file this user writes is this user's: only root may keep its owner";
    if (!mayGiveGroup (info.st_gid) && !folderHandsDownGroup (target, info.st_gid))
        return "belongs to the group " + groupName (info.st_gid) +
               ", which this user is not a member of, so a file this user writes could not keep it";
    return {};
}

bool ReplacementFile::writeTemporary (const char* bytes, size_t count)
{
    if (!isOpen() || error.isNotEmpty())
        return false;
    // Refused whole: a write that reached the limit would end the process (SIGXFSZ) where the signal
    // is at its default, as it is in a host. Below the limit, the rest of a write the system took only
    // part of is written again, and a full disk then says so itself.
    const auto limit = fileSizeLimit();
    if (limit != RLIM_INFINITY && static_cast<rlim_t> (position) + count > limit)
        return fail (EFBIG);
    size_t done = 0;
    const int why = writeFully (fd, bytes, count, done);
    position += static_cast<juce::int64> (done);
    length = std::max (length, position);
    return why == 0 || fail (why);
}

bool ReplacementFile::seekTemporary (juce::int64 newPosition)
{
    if (!isOpen() || error.isNotEmpty())
        return false;
    if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
        return fail (errno);
    position = newPosition;
    return true;
}

bool ReplacementFile::holdsEveryByte()
{
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        return fail (errno);
    return static_cast<juce::int64> (info.st_size) == length ||
           fail (juce::String ("the temporary file holds fewer bytes than were written into it"));
}

bool ReplacementFile::writeAll (int destination, const char* bytes, size_t count)
{
    size_t done = 0;
    const int why = writeFully (destination, bytes, count, done);
    targetTouched = targetTouched || done > 0;
    return why == 0 || fail (why);
}

bool ReplacementFile::takeTargetsPermissions()
{
    struct stat old
    {
    };
    if (::stat (pathOf (target), &old) != 0 || !S_ISREG (old.st_mode))
        return takeNewFilesPermissions();
    // The owner first: a change of owner clears bits the mode then sets. A file the program reads back
    // stays one its owner may read and write.
    const auto mode = (old.st_mode & kPermissionBits) | (keeper == Keeper::program ? S_IRUSR | S_IWUSR : 0u);
    return takeTargetsOwnership (old.st_uid, old.st_gid) && giveMode (mode, old.st_mode) && takeTargetsAttributes();
}

/** Root may give the file any owner and group; another user keeps the group where it is one of theirs,
    and the owner only where it is theirs already. */
bool ReplacementFile::takeTargetsOwnership (juce::uint32 owner, juce::uint32 group)
{
    struct stat made
    {
    };
    if (::fstat (fd, &made) != 0)
        return fail (errno);
    if (made.st_uid == owner && made.st_gid == group)
        return true;
    const bool mayGiveOwner = ::geteuid() == 0;
    const bool given = ::fchown (fd, mayGiveOwner ? owner : static_cast<uid_t> (-1), group) == 0;
    if ((given && (mayGiveOwner || made.st_uid == owner)) || keeper == Keeper::program)
        return true;
    return fail ("a file this user writes cannot keep its owner " + userName (owner) + " and group " +
                 groupName (group));
}

/** What the shell's > gives a new file: the folder's default access list where it has one (the umask
    then plays no part), otherwise 0666 less the umask. The temporary file was made with a list limited
    to its own mode, 0600, so the list is set whole either way. */
bool ReplacementFile::takeNewFilesPermissions()
{
    if (const auto inherited = inheritedAccessList (pathOf (target.getParentDirectory()), kNewFileMode))
    {
        const int why = setAccessList (fd, inherited);
        return why == 0 || fail (why);
    }
    return giveMode (kNewFileMode & ~currentUmask(), std::nullopt);
}

/** Sets the file's mode. Where the file system sets no modes, the mode it gives stands, as for the shell's
    > and cp, unless it opens the file to more users than `oldMode` did, or (for a file the program reads
    back) closes it to its owner. */
bool ReplacementFile::giveMode (juce::uint32 mode, std::optional<juce::uint32> oldMode)
{
    if (::fchmod (fd, mode) == 0)
        return true;
    const int why = errno;
    if (!setsNoModes (fd, why))
        return fail (why);
    return mayKeepGivenMode (oldMode.value_or (kPermissionBits));
}

bool ReplacementFile::mayKeepGivenMode (juce::uint32 oldMode)
{
    struct stat made
    {
    };
    if (::fstat (fd, &made) != 0)
        return fail (errno);
    constexpr mode_t kOtherUsersAccess = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    const auto given = made.st_mode & kPermissionBits;
    if ((given & ~oldMode & kOtherUsersAccess) != 0)
        return fail ("the file system there cannot keep its permissions: it is " + modeText (oldMode) +
                     ", and a file written there is " + modeText (given) + ", which more users may read or write");
    if (keeper == Keeper::program && (given & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
        return fail ("the file system there gives a file the mode " + modeText (given) +
                     ", which its owner may not read and write");
    return true;
}

/** The old file's access list goes with its mode, or the replacement would open a private file to its
    group and close it to the users the list names; without it, the temporary file keeps none (a
    folder's default list handed it one). The user attributes follow where the file system takes them. */
bool ReplacementFile::takeTargetsAttributes()
{
    if (const int why = setAccessList (fd, accessListOf (pathOf (target))); why != 0)
        return fail (why);
    copyUserAttributes (pathOf (target), fd);
    return true;
}

/** A file system that cannot sync a file (it answers that it does not support it) loses no byte by it:
    only an error in putting the bytes on the disk fails. */
bool ReplacementFile::syncTemporary()
{
    while (::fsync (fd) != 0)
        if (errno != EINTR)
            return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || fail (errno);
    return true;
}

bool ReplacementFile::closeTemporary()
{
    const int closed = ::close (fd);
    fd = -1;
    // Linux closes the descriptor even when close is interrupted.
    return closed == 0 || errno == EINTR || fail (errno);
}

/** Links the finished nameless file straight to the target's name: one step, so that nothing can be left
    between. False with no error when the name is taken (it appeared meanwhile). */
bool ReplacementFile::linkAsTarget()
{
    if (::linkat (AT_FDCWD, descriptorPath (fd).c_str(), AT_FDCWD, pathOf (target), AT_SYMLINK_FOLLOW) == 0)
        return true;
    return errno != EEXIST && fail (errno);
}

/** Gives a nameless temporary file a fresh name beside the target, from which a rename puts it in
    place: there is no call that links a file over another. Never in an append-only folder, from which
    the name could not be removed should the rename fail. */
bool ReplacementFile::linkIntoPlace()
{
    if (isAppendOnly (target.getParentDirectory()))
        return fail (appendOnlyReplacementText (target.getParentDirectory()));
    const auto source = descriptorPath (fd);
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        const auto name = target.getSiblingFile (randomTemporaryName (random));
        if (::linkat (AT_FDCWD, source.c_str(), AT_FDCWD, pathOf (name), AT_SYMLINK_FOLLOW) == 0)
        {
            temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return fail (errno);
    }
    return fail (EEXIST);
}

bool ReplacementFile::putInPlace()
{
    if (!takeTargetsPermissions() || !syncTemporary())
        return false;
    const bool nameless = temporary == juce::File();
    if (nameless && !pathExists (target))
    {
        if (linkAsTarget())
            return finishPlacing (false);
        // The name appeared meanwhile: it is replaced as a file that was there from the start.
        if (error.isNotEmpty() || !takeTargetsPermissions())
            return false;
    }
    if (nameless && !linkIntoPlace())
        return false;
    return finishPlacing (true);
}

/** Closes the temporary file, renames it over the target where it still has a name of its own, and puts
    the folder's new entry on the disk. */
bool ReplacementFile::finishPlacing (bool rename)
{
    if (!closeTemporary())
        return false;
    if (rename && ::rename (pathOf (temporary), pathOf (target)) != 0)
        return fail (errno);
    temporary = juce::File(); // the name is the target's now
    syncFolder (target.getParentDirectory());
    return true;
}

bool ReplacementFile::writeIntoStream()
{
    if (::lseek (fd, 0, SEEK_SET) != 0)
        return fail (errno);
    // Opened for writing only: a device or FIFO is never created, truncated or replaced. One open
    // already is written as it is, and stays open for its owner.
    const bool opened = openStream < 0;
    const int stream = opened ? ::open (pathOf (target), O_WRONLY | O_NOCTTY | O_CLOEXEC) : openStream;
    if (stream < 0)
        return fail (errno);
    std::vector<char> buffer (kCopyBufferBytes);
    bool copied = true;
    while (copied)
    {
        const auto got = ::read (fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            copied = got == 0 || fail (errno);
            break;
        }
        copied = writeAll (stream, buffer.data(), static_cast<size_t> (got));
    }
    const bool closed = !opened || ::close (stream) == 0 || errno == EINTR || fail (errno);
    return copied && closed;
}

void ReplacementFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (temporary != juce::File())
        ::unlink (pathOf (temporary));
    temporary = juce::File();
}

#else
// Where the system's descriptors are not used (Windows): the temporary file is a hidden file beside the
// target, written through the framework with every write checked, confirmed to hold every byte once it
// is closed, and then moved over the target by the framework's replace. Only files are replaced here.

ReplacementFile::ReplacementFile (const juce::File& targetFile, Delivery deliveryToUse, int openStreamToUse,
                                  Keeper keeperToUse) :
    target (targetFile),
    delivery (deliveryToUse), keeper (keeperToUse), openStream (openStreamToUse)
{
    temporary = target.getSiblingFile (".vyr-" + juce::Uuid().toString() + ".part");
    if (delivery == Delivery::replaceFile)
        frameworkFile = std::make_unique<juce::FileOutputStream> (temporary);
    if (frameworkFile == nullptr || !frameworkFile->openedOk())
    {
        frameworkFile.reset();
        temporary.deleteFile();
        temporary = juce::File();
        fail (juce::String ("the temporary file could not be made"));
    }
}

bool ReplacementFile::isOpen() const
{
    return frameworkFile != nullptr;
}

juce::String ReplacementFile::ownershipProblem (const juce::File&)
{
    return {};
}

bool ReplacementFile::writeTemporary (const char* bytes, size_t count)
{
    if (!isOpen() || error.isNotEmpty())
        return false;
    if (!frameworkFile->write (bytes, count))
        return fail (juce::String ("a write into the temporary file failed"));
    position += static_cast<juce::int64> (count);
    length = std::max (length, position);
    return true;
}

bool ReplacementFile::seekTemporary (juce::int64 newPosition)
{
    if (!isOpen() || error.isNotEmpty())
        return false;
    if (!frameworkFile->setPosition (newPosition))
        return fail (juce::String ("a seek in the temporary file failed"));
    position = newPosition;
    return true;
}

bool ReplacementFile::holdsEveryByte()
{
    frameworkFile->flush();
    const auto status = frameworkFile->getStatus();
    frameworkFile.reset();
    if (status.failed())
        return fail (status.getErrorMessage());
    return temporary.getSize() == length ||
           fail (juce::String ("the temporary file holds fewer bytes than were written into it"));
}

bool ReplacementFile::putInPlace()
{
    if (!temporary.replaceFileIn (target))
        return fail (juce::String ("the file could not be moved into place"));
    temporary = juce::File();
    return true;
}

bool ReplacementFile::writeIntoStream()
{
    return fail (juce::String ("only files are replaced here"));
}

void ReplacementFile::discard()
{
    frameworkFile.reset();
    if (temporary != juce::File())
        temporary.deleteFile();
    temporary = juce::File();
}
#endif
} // namespace platform
