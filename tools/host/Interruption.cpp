#include "tools/host/Interruption.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace vyrhost
{
namespace
{
// Read by the signal handler, which may run on any of the process's threads: lock-free atomics only.
std::atomic<bool> interruptionRequested{ false }, heldBack{ false };
std::atomic<const char*> pendingFilePath{ nullptr };
std::atomic<const char*> farewellLine{ "Stopped before the end; nothing was written" };

struct sigaction previousInt, previousTerm;

/** Removes the pending file, says why and ends the process. Only async-signal-safe calls (unlink,
    write and _exit), as the signal handler makes it. */
void endNow()
{
    if (const char* path = pendingFilePath; path != nullptr)
        unlink (path);
    const char* line = farewellLine;
    [[maybe_unused]] const auto written = write (STDERR_FILENO, line, std::strlen (line));
    [[maybe_unused]] const auto ended = write (STDERR_FILENO, "\n", 1);
    _exit (InterruptionWatch::kExitStatus);
}

void onInterruption (int)
{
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
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, &previousInt);
    sigaction (SIGTERM, &action, &previousTerm);
}

InterruptionWatch::~InterruptionWatch()
{
    sigaction (SIGINT, &previousInt, nullptr);
    sigaction (SIGTERM, &previousTerm, nullptr);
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
