#include "tools/host/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <string>

namespace vyrhost
{
namespace
{
constexpr unsigned int kMemoryDevicesMajor = 1, kNullDeviceMinor = 3; // Linux's /dev/null
constexpr int kStandardStreams = 3;                                   // input, output and error
constexpr int kMostLinks = 40;                                        // as many as the system follows

// Written once, the first thing in main, before any other thread runs.
std::array<bool, kStandardStreams> closedAtStart{};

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

/** A new descriptor where nothing is kept and nothing comes from, opened with `access` (O_RDONLY or
    O_WRONLY) and `flags`: the null device, or where there is none, a pipe with its other end closed
    (SIGPIPE is ignored, so a write there only fails); -1 when neither can be made. */
int openNowhere (int access, int flags)
{
    const int device = ::open ("/dev/null", access | flags);
    if (device >= 0)
        return device;
    int ends[2] = { -1, -1 };
    if (::pipe2 (ends, flags) != 0)
        return -1;
    const bool reading = access == O_RDONLY;
    ::close (ends[reading ? 1 : 0]);
    return ends[reading ? 0 : 1];
}

/** Points both standard streams where nothing is kept. */
void silenceBoth()
{
    const int nowhere = openNowhere (O_WRONLY, O_CLOEXEC);
    if (nowhere < 0)
        return;
    ::dup2 (nowhere, STDOUT_FILENO);
    ::dup2 (nowhere, STDERR_FILENO);
    ::close (nowhere);
}

/** Whether `folder`, a path with every link resolved, is where this process's open descriptors are
    listed: /proc/<pid>/fd, or /proc/<pid>/task/<tid>/fd of one of its threads. */
bool isOwnDescriptorFolder (const std::string& folder)
{
    const auto own = "/proc/" + std::to_string (::getpid()), tasks = own + "/task/";
    if (folder == own + "/fd")
        return true;
    if (folder.compare (0, tasks.size(), tasks) != 0)
        return false;
    const auto rest = folder.substr (tasks.size());
    const auto slash = rest.find ('/');
    return slash != std::string::npos && slash > 0 && rest.substr (slash) == "/fd" &&
           rest.find_first_not_of ("0123456789") == slash;
}
} // namespace

void openClosedStandardStreams()
{
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor)
    {
        if (::fcntl (descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closedAtStart[static_cast<size_t> (descriptor)] = true;
        // The lowest free number: the closed one itself, unless a pipe's other end took it first.
        const int opened = openNowhere (descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        if (opened >= 0 && opened != descriptor)
        {
            ::dup2 (opened, descriptor);
            ::close (opened);
        }
    }
}

bool wasClosedAtStart (int descriptor)
{
    return descriptor >= 0 && descriptor < kStandardStreams && closedAtStart[static_cast<size_t> (descriptor)];
}

int standardStreamNamed (const juce::File& path)
{
    auto current = path.getFullPathName().toStdString();
    for (int link = 0; link <= kMostLinks; ++link)
    {
        const auto slash = current.rfind ('/');
        if (slash == std::string::npos)
            return -1;
        const auto name = current.substr (slash + 1);
        char folder[PATH_MAX];
        if (::realpath (current.substr (0, std::max<size_t> (slash, 1)).c_str(), folder) == nullptr)
            return -1;
        if (isOwnDescriptorFolder (folder) && (name == "1" || name == "2"))
            return name == "1" ? STDOUT_FILENO : STDERR_FILENO;
        char target[PATH_MAX];
        const auto length = ::readlink (current.c_str(), target, sizeof (target));
        if (length <= 0 || static_cast<size_t> (length) == sizeof (target))
            return -1;
        const std::string leadsTo (target, static_cast<size_t> (length));
        current = leadsTo[0] == '/' ? leadsTo : std::string (folder) + "/" + leadsTo;
    }
    return -1;
}

StandardStreams::StandardStreams (const juce::File& output)
{
    const int named = standardStreamNamed (output);
    struct stat info
    {
    };
    if ((named >= 0 ? ::fstat (named, &info) : ::stat (output.getFullPathName().toRawUTF8(), &info)) != 0)
        return;
    // Named as a stream, the output is that stream whatever it is open as (the null device too), and it
    // is received through the descriptor.
    if (named >= 0)
        kept = ::fcntl (named, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    else if (isNullDevice (info))
        return;
    const bool isOut = named == STDOUT_FILENO || isOpenAs (info, STDOUT_FILENO);
    const bool isErr = named == STDERR_FILENO || isOpenAs (info, STDERR_FILENO);
    if (!isOut && !isErr)
        return;
    if (kept < 0 && !S_ISREG (info.st_mode))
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
