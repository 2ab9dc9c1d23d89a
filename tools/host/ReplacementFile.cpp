#include "tools/host/ReplacementFile.h"

#include "platform/PathStatus.h"
#include "tools/host/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vyrhost
{
namespace
{
// Short and fixed, so that any output name the file system takes can be written beside it.
constexpr const char* kTemporaryName = "vyr-XXXXXX.part";
constexpr int kTemporarySuffixLength = 5; // ".part"
constexpr size_t kCopyBufferBytes = 1 << 16;
constexpr mode_t kPermissionBits = 0777; // a render never takes set-user or set-group bits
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
} // namespace

/** Writes straight into the temporary file's descriptor, so that every write is checked where it
    happens; the format writer writes whole blocks, so there is nothing worth buffering. */
class ReplacementFile::CheckedStream : public juce::OutputStream
{
public:
    explicit CheckedStream (ReplacementFile& fileToWrite) : file (fileToWrite) {}

    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (file.fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return file.fail (errno);
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t bytes) override
    {
        if (!file.writeAll (file.fd, static_cast<const char*> (data), bytes))
            return false;
        position += static_cast<juce::int64> (bytes);
        return true;
    }

private:
    ReplacementFile& file;
    juce::int64 position = 0;
};

ReplacementFile::ReplacementFile (const juce::File& targetFile, Delivery deliveryToUse, int openStreamToUse) :
    target (targetFile), delivery (deliveryToUse), openStream (openStreamToUse)
{
    // mkostemps makes a file no file or link held before (O_EXCL), readable by this user only.
    auto path = folderFor (target, delivery).getChildFile (kTemporaryName).getFullPathName().toStdString();
    fd = ::mkostemps (path.data(), kTemporarySuffixLength, O_CLOEXEC);
    if (fd < 0)
        fail (errno);
    else
        temporary = juce::File (juce::String::fromUTF8 (path.c_str()));
}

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

bool ReplacementFile::commit()
{
    delivering = true;
    const bool delivered =
        isOpen() && error.isEmpty() && (delivery == Delivery::replaceFile ? putInPlace() : writeIntoStream());
    discard();
    return delivered;
}

bool ReplacementFile::fail (int systemError)
{
    if (error.isEmpty())
    {
        error = platform::errorText (systemError);
        failedDelivering = delivering;
    }
    return false;
}

bool ReplacementFile::writeAll (int destination, const char* bytes, size_t count, bool* wroteAny)
{
    if (error.isNotEmpty())
        return false;
    while (count > 0)
    {
        const auto written = ::write (destination, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail (written < 0 ? errno : EIO);
        if (wroteAny != nullptr)
            *wroteAny = true;
        bytes += written;
        count -= static_cast<size_t> (written);
    }
    return true;
}

bool ReplacementFile::takeTargetsPermissions()
{
    struct stat old
    {
    };
    if (::stat (pathOf (target), &old) != 0 || !S_ISREG (old.st_mode))
        return takeNewFilesPermissions();
    if (::geteuid() == 0 && ::fchown (fd, old.st_uid, old.st_gid) != 0)
        return fail (errno);
    return (::fchmod (fd, old.st_mode & kPermissionBits) == 0 || fail (errno)) && takeTargetsAttributes();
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
    return ::fchmod (fd, kNewFileMode & ~currentUmask()) == 0 || fail (errno);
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

bool ReplacementFile::closeTemporary()
{
    const int closed = ::close (fd);
    fd = -1;
    // Linux closes the descriptor even when close is interrupted.
    return closed == 0 || errno == EINTR || fail (errno);
}

bool ReplacementFile::putInPlace()
{
    if (!takeTargetsPermissions())
        return false;
    while (::fsync (fd) != 0)
        if (errno != EINTR)
            return fail (errno);
    if (!closeTemporary())
        return false;
    if (::rename (pathOf (temporary), pathOf (target)) != 0)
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
        copied = writeAll (stream, buffer.data(), static_cast<size_t> (got), &targetTouched);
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
} // namespace vyrhost
