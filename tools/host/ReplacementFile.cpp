#include "tools/host/ReplacementFile.h"

#include "platform/PathStatus.h"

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

ReplacementFile::ReplacementFile (const juce::File& targetFile, Delivery deliveryToUse) :
    target (targetFile), delivery (deliveryToUse)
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
    return delivery == Delivery::replaceFile ? target.getParentDirectory()
                                             : juce::File::getSpecialLocation (juce::File::tempDirectory);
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

bool ReplacementFile::writeAll (int destination, const char* bytes, size_t count)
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
        return ::fchmod (fd, kNewFileMode & ~currentUmask()) == 0 || fail (errno);
    if (::geteuid() == 0 && ::fchown (fd, old.st_uid, old.st_gid) != 0)
        return fail (errno);
    return ::fchmod (fd, old.st_mode & kPermissionBits) == 0 || fail (errno);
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
    // Opened for writing only: a device or FIFO is never created, truncated or replaced.
    const int stream = ::open (pathOf (target), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
        targetTouched = true;
        copied = writeAll (stream, buffer.data(), static_cast<size_t> (got));
    }
    const bool closed = ::close (stream) == 0 || errno == EINTR || fail (errno);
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
