// Entry point of every test program. Each test process gets its own empty HOME, because a
// processor installs its presets under the user's application-data folder (~/.config), and a
// JUCE message manager, because processors and editors start timers on the message thread.
// A test that runs a second process on the same home sets VYR_TEST_SHARED_HOME for it: that process
// then uses the given folder and leaves it in place for its parent.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    const char* sharedHome = std::getenv ("VYR_TEST_SHARED_HOME");
    const bool ownsHome = sharedHome == nullptr || *sharedHome == 0;
    std::string home = ownsHome ? "/tmp/vyr-test-home-XXXXXX" : sharedHome;
    if (ownsHome && mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);
    unsetenv ("VYR_TEST_SHARED_HOME");
    unsetenv ("XDG_CONFIG_HOME");

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = RUN_ALL_TESTS();
    }
    if (ownsHome)
        juce::File (home).deleteRecursively();
    return result;
}
