#pragma once

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace vyrtest
{
/** Binds a socket at `path` and closes it again: the file stays, a socket. False when it could not. */
bool makeSocketFile (const std::string& path);

/** How long a wait on a condition may take before the test fails. A passing wait returns as soon as
    its condition holds, so the deadline only has to cover a loaded or instrumented machine. */
inline constexpr int kWaitDeadlineMs = 30000;

/** Runs the message loop until `done` returns true or `timeoutMilliseconds` pass; answers whether
    `done` held. `done` is asked once per turn of the loop, so it may keep state of its own. */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMilliseconds = kWaitDeadlineMs);

/** Runs the message loop until every message posted before the call has been delivered (async
    updates, calls posted with callAsync, deletions a component asked for). */
bool pumpPostedMessages();

/** Runs the message loop until a timer of `periodMs`, started here, has fired `ticks` times. Timers
    fire in the order they fall due, so by then every timer of that period or a shorter one that was
    already running has fired at least `ticks - 1` times, and what it posted before its last call has
    been delivered. For checks that something does not happen: the stretch is counted in timer calls,
    which a loaded machine only spreads over more time. */
bool pumpTimerTicks (int periodMs, int ticks);

/** Runs the message loop until the 16 ms pollers of processors and editors that were running have
    each had at least two turns. */
inline bool pumpPollerTicks()
{
    return pumpTimerTicks (16, 3);
}

/** Sets (or, for nullptr, unsets) an environment variable for a scope and puts the value it had
    back afterwards. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToUse, const char* value) : name (nameToUse)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value == nullptr)
            unsetenv (name);
        else
            setenv (name, value, 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
/** For its lifetime, a file size limit of `bytes` on this process (as `ulimit -f` sets one) with SIGXFSZ
    at its default action, as a host runs under such a limit: a write past the limit then ends the
    process with that signal, which fails the test. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
        previousAction = std::signal (SIGXFSZ, SIG_DFL);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousAction);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousAction) (int) = SIG_DFL;
};

/** For a child process of a test (the statement of EXPECT_EXIT): runs `write` under a file size limit
    of `bytes` with SIGXFSZ at its default and ends the process with status 0 when it returned true, 1
    when it returned false. A signal the write raises ends the process with that signal instead. */
[[noreturn]] inline void endAfterWritingUnderFileSizeLimit (rlim_t bytes, const std::function<bool()>& write)
{
    const ScopedFileSizeLimit limit (bytes);
    std::_Exit (write() ? 0 : 1);
}
} // namespace vyrtest
