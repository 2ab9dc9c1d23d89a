#include "tools/host/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vyrhost
{
namespace
{
constexpr unsigned int kMemoryDevicesMajor = 1, kNullDeviceMinor = 3; // Linux's /dev/null

bool isOpenAs (const struct stat& output, int descriptor)
{
    struct stat open
    {
    };
    return ::fstat (descriptor, &open) == 0 && open.st_dev == output.st_dev && open.st_ino == output.st_ino;
}

bool isNullDevice (const struct stat& output)
{
    return S_ISCHR (output.st_mode) && major (output.st_rdev) == kMemoryDevicesMajor &&
           minor (output.st_rdev) == kNullDeviceMinor;
}

/** Points both standard streams where nothing is kept: the null device, or where there is none, a
    pipe without a reader (SIGPIPE is ignored, so a write there only fails). */
void silenceBoth()
{
    int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
    {
        int ends[2] = { -1, -1 };
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return;
        ::close (ends[0]);
        nowhere = ends[1];
    }
    ::dup2 (nowhere, STDOUT_FILENO);
    ::dup2 (nowhere, STDERR_FILENO);
    ::close (nowhere);
}
} // namespace

StandardStreams::StandardStreams (const juce::File& output)
{
    struct stat info
    {
    };
    if (::stat (output.getFullPathName().toRawUTF8(), &info) != 0 || isNullDevice (info))
        return;
    const bool isOut = isOpenAs (info, STDOUT_FILENO), isErr = isOpenAs (info, STDERR_FILENO);
    if (!isOut && !isErr)
        return;
    if (!S_ISREG (info.st_mode))
        kept = ::fcntl (isOut ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);
    quiet = isOut && isErr;
    if (quiet)
        silenceBoth();
    else
        ::dup2 (isOut ? STDERR_FILENO : STDOUT_FILENO, isOut ? STDOUT_FILENO : STDERR_FILENO);
}

StandardStreams::~StandardStreams()
{
    if (kept >= 0)
        ::close (kept);
}
} // namespace vyrhost
