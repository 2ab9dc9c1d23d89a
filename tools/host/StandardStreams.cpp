#include "tools/host/StandardStreams.h"

#include "platform/PathStatus.h"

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
#include <memory>
#include <streambuf>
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

/** The buffer under std::cout: writes to descriptor 1, and keeps the error number of the first write
    that fails (what could not be written, and everything after it, is dropped). */
class DescriptorOutput : public std::streambuf
{
public:
    DescriptorOutput() : original (std::cout.rdbuf (this)) { setp (space, space + sizeof (space)); }
    ~DescriptorOutput() override
    {
        sync();
        std::cout.rdbuf (original);
    }
    DescriptorOutput (const DescriptorOutput&) = delete;
    DescriptorOutput& operator= (const DescriptorOutput&) = delete;

    int getError() const { return error; }

protected:
    int overflow (int character) override
    {
        writeOut();
        if (traits_type::eq_int_type (character, traits_type::eof()))
            return traits_type::not_eof (character);
        *pptr() = traits_type::to_char_type (character);
        pbump (1);
        return character;
    }

    int sync() override
    {
        writeOut();
        return error == 0 ? 0 : -1;
    }

private:
    void writeOut()
    {
        for (const char* from = pbase(); error == 0 && from < pptr();)
        {
            const auto written = ::write (STDOUT_FILENO, from, static_cast<size_t> (pptr() - from));
            if (written > 0)
                from += written;
            else if (written < 0 && errno != EINTR)
                error = errno;
            else if (written == 0)
                error = EIO;
        }
        setp (space, space + sizeof (space));
    }

    std::streambuf* const original;
    char space[4096];
    int error = 0;
};

std::unique_ptr<DescriptorOutput> printedOutput; // main thread only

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

/** Opens the null device on `descriptor` (0 to 2) when it is closed; true when it was. */
bool openNowhereIfClosed (int descriptor)
{
    if (::fcntl (descriptor, F_GETFD) >= 0 || errno != EBADF)
        return false;
    // The lowest free number: the closed one itself, unless a pipe's other end took it first.
    const int opened = openNowhere (descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (opened >= 0 && opened != descriptor)
    {
        ::dup2 (opened, descriptor);
        ::close (opened);
    }
    return true;
}
} // namespace

void openClosedStandardStreams()
{
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor)
        if (openNowhereIfClosed (descriptor))
            closedAtStart[static_cast<size_t> (descriptor)] = true;
}

void reopenClosedStandardStreams()
{
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor)
        openNowhereIfClosed (descriptor);
}

void checkStandardOutput()
{
    printedOutput = std::make_unique<DescriptorOutput>();
}

juce::String closeStandardOutput()
{
    std::cout.flush();
    int error = printedOutput != nullptr ? printedOutput->getError() : 0;
    // What a library printed through the C library's stream, which keeps no reason.
    if (std::fflush (stdout) != 0 && error == 0)
        error = errno;
    const bool failedEarlier = std::ferror (stdout) != 0;
    if (::close (STDOUT_FILENO) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (const int nowhere = openNowhere (O_WRONLY, 0); nowhere >= 0 && nowhere != STDOUT_FILENO)
    {
        ::dup2 (nowhere, STDOUT_FILENO);
        ::close (nowhere);
    }
    if (error == EPIPE)
        return {};
    if (error != 0)
        return platform::errorText (error);
    return failedEarlier ? juce::String ("a write failed") : juce::String();
}

bool closeStandardOutputSaying (const juce::String& what, const char* stream)
{
    const auto problem = closeStandardOutput();
    if (problem.isNotEmpty())
        std::cerr << "Could not print " << what << " on " << stream << ": " << problem << "\n";
    return problem.isEmpty();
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
    reportOnError = isOut && !isErr;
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
