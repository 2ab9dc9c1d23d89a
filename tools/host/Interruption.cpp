#include "tools/host/Interruption.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>

namespace vyrhost
{
namespace
{
constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
constexpr int kSignalExitBase = 128;

// Read by the signal handler, which may run on any of the process's threads: lock-free atomics only.
std::atomic<bool> interruptionRequested{ false }, heldBack{ false };
std::atomic<int> interruptingSignal{ SIGINT };
std::atomic<const char*> pendingFilePath{ nullptr };
std::atomic<const char*> farewellLine{ "Stopped before the end; nothing was written" };

struct sigaction previousActions[std::size (kSignals)];
bool caught[std::size (kSignals)] = {};

/** Removes the pending file, says why and ends the process. Only async-signal-safe calls (unlink,
    write and _exit), as the signal handler makes it. */
void endNow()
{
    if (const char* path = pendingFilePath; path != nullptr)
        unlink (path);
    const char* line = farewellLine;
    [[maybe_unused]] const auto written = write (STDERR_FILENO, line, std::strlen (line));
    [[maybe_unused]] const auto ended = write (STDERR_FILENO, "\n", 1);
    _exit (InterruptionWatch::exitStatus());
}

void onInterruption (int signal)
{
    interruptingSignal = signal;
    interruptionRequested = true;
    if (!heldBack)
        endNow();
}
} // namespace

InterruptionWatch::InterruptionWatch()
{
    interruptionRequested = false;
    struct sigaction action
    {
    };
    action.sa_handler = onInterruption;
    action.sa_flags = SA_RESTART; // a held-back interruption lets the system call it came in go on
    sigemptyset (&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset (&action.sa_mask, signal); // one handler at a time
    // A signal ignored when the tool starts stays ignored, as the caller asked: nohup ignores SIGHUP so
    // that a render outlives its terminal, and a shell starts a script's background job with SIGINT and
    // SIGQUIT ignored so that a Ctrl-C meant for the foreground leaves it alone.
    for (size_t i = 0; i < std::size (kSignals); ++i)
    {
        caught[i] = sigaction (kSignals[i], nullptr, &previousActions[i]) == 0 &&
                    previousActions[i].sa_handler != SIG_IGN && sigaction (kSignals[i], &action, nullptr) == 0;
    }
}

InterruptionWatch::~InterruptionWatch()
{
    for (size_t i = 0; i < std::size (kSignals); ++i)
        if (caught[i])
            sigaction (kSignals[i], &previousActions[i], nullptr);
    pendingFilePath = nullptr;
}

void InterruptionWatch::setPendingFile (const juce::File& file)
{
    pendingFilePath = nullptr; // the handler never reads the text while it changes
    pendingPath = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
    if (!pendingPath.empty())
        pendingFilePath = pendingPath.c_str();
}

void InterruptionWatch::setFarewell (const char* lineWithoutNewline)
{
    farewellLine = lineWithoutNewline;
}

bool InterruptionWatch::requested()
{
    return interruptionRequested;
}

int InterruptionWatch::exitStatus()
{
    return kSignalExitBase + interruptingSignal;
}

void InterruptionWatch::endIfRequested() const
{
    if (interruptionRequested)
        endNow();
}

InterruptionWatch::HeldBack::HeldBack()
{
    heldBack = true;
}

InterruptionWatch::HeldBack::~HeldBack()
{
    heldBack = false;
}
} // namespace vyrhost
