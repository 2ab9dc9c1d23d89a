// Entry point of every test program. Each test process gets its own empty HOME, because a
// processor installs its presets under the user's application-data folder (~/.config), and a
// JUCE message manager, because processors and editors start timers on the message thread.
// A test that runs a second process on the same home sets VYR_TEST_SHARED_HOME for it: that process
// then uses the given folder and leaves it in place for its parent.
#include "support/TemporaryFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
/** Waits until every child process of this program has ended, so that none writes into the home
    after it is removed: JUCE stops waiting for gsettings after 200 ms and leaves it running, and a
    test that failed may leave a tool it started. One still running at the deadline is left to run. */
void waitForChildProcesses()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (vyrtest::kWaitDeadlineMs);
    for (;;)
    {
        const pid_t ended = waitpid (-1, nullptr, WNOHANG);
        if (ended > 0)
            continue;
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
} // namespace

int main (int argc, char** argv)
{
    // An empty TMPDIR means /tmp, to JUCE and to the programs the tests start as well.
    if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp == 0)
        unsetenv ("TMPDIR");

    const char* sharedHome = std::getenv ("VYR_TEST_SHARED_HOME");
    const bool ownsHome = sharedHome == nullptr || *sharedHome == 0;
    const std::string home = ownsHome ? vyrtest::makeTemporaryFolder ("vyr-test-home-") : sharedHome;
    if (home.empty())
        return 2;
    vyrtest::useAsHome (home);
    unsetenv ("VYR_TEST_SHARED_HOME");

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = RUN_ALL_TESTS();
    }
    waitForChildProcesses();
    if (ownsHome)
        vyrtest::removeTree (home);
    return result;
}
