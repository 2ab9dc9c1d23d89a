// The application-data folder the preset root is built on: the homes it refuses, and
// XDG_CONFIG_HOME taken from the environment when it is absolute.
#include "platform/AppDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
juce::File newTemporaryFolderName (const char* prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, "", false);
}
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
    const auto home = newTemporaryFolderName ("vyr-home-");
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
        { "a home named in Latin-1, which the framework would misread", "/home/caf\xE9", "" },
    };
    for (const auto& row : rows)
    {
        vyrtest::ScopedEnvironmentVariable scoped ("HOME", row.home.c_str());
        EXPECT_EQ (platform::getUserAppDataFolder().getFullPathName().toStdString(), row.expected) << row.name;
    }
}

TEST (AppDataFolder, AnAbsoluteXdgConfigHomeIsTheFolderAndAnyOtherValueFallsBackToTheHome)
{
    const auto home = newTemporaryFolderName ("vyr-home-").getFullPathName().toStdString();
    const auto config = newTemporaryFolderName ("vyr-config-").getFullPathName().toStdString();
    const auto homeConfig = home + "/.config";
    struct Row
    {
        const char* name;
        std::optional<std::string> configHome; // nullopt = unset
        std::string home;
        std::string expected; // "" = cannot be determined
    };
    const Row rows[] = {
        { "set to an absolute folder", config, home, config },
        { "set with a trailing slash", config + "/", home, config },
        { "set, with an empty home", config, "", config },
        { "unset", std::nullopt, home, homeConfig },
        { "empty", "", home, homeConfig },
        { "relative", "relative/config", home, homeConfig },
        { "the file-system root", "/", home, homeConfig },
        { "relative, with an empty home", "relative/config", "", "" },
        { "named in Latin-1", "/config/caf\xE9", home, homeConfig },
    };
    for (const auto& row : rows)
    {
        vyrtest::ScopedEnvironmentVariable scopedHome ("HOME", row.home.c_str());
        vyrtest::ScopedEnvironmentVariable scopedConfig ("XDG_CONFIG_HOME",
                                                         row.configHome ? row.configHome->c_str() : nullptr);
        EXPECT_EQ (platform::getUserAppDataFolder().getFullPathName().toStdString(), row.expected) << row.name;
    }
}
