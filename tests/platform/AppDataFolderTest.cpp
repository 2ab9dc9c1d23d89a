// The application-data folder the preset root is built on, and the homes it refuses.
#include "platform/AppDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** Sets HOME for the scope of one case and puts the test's own HOME back afterwards. */
class ScopedHome
{
public:
    explicit ScopedHome (const char* value)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        if (value == nullptr)
            unsetenv ("HOME");
        else
            setenv ("HOME", value, 1);
    }
    ~ScopedHome()
    {
        if (previous)
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }

private:
    std::optional<std::string> previous;
};
} // namespace

TEST (AppDataFolder, OnlyAbsoluteFoldersBelowTheFileSystemRootAreUsable)
{
    struct Row
    {
        const char* path;
        const char* expected; // "" = unusable
    };
    const Row rows[] = {
        { "/home/someone/.config", "/home/someone/.config" },
        { "/data", "/data" },
        { "", "" },
        { "/", "" },
        { "relative/config", "" },
        { "./config", "" },
        { "~/.config", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (platform::usableAppDataFolder (row.path).getFullPathName(), row.expected) << "'" << row.path << "'";
}

TEST (AppDataFolder, FollowsHomeAndRefusesAHomeThatNamesNoFolder)
{
    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vyr-home-", "", false);
    struct Row
    {
        const char* name;
        std::string home;
        std::string expected; // "" = cannot be determined
    };
    const Row rows[] = {
        { "a home folder", home.getFullPathName().toStdString(),
          home.getChildFile (".config").getFullPathName().toStdString() },
        { "empty home", "", "" },
        { "home at the file-system root", "/", "" },
        { "relative home", "relative/home", "" },
    };
    for (const auto& row : rows)
    {
        ScopedHome scoped (row.home.c_str());
        EXPECT_EQ (platform::getUserAppDataFolder().getFullPathName().toStdString(), row.expected) << row.name;
    }
}
