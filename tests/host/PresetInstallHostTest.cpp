// What a fresh instance leaves in the user's preset folders, and what the next instance in a new
// process repairs. HOME is an empty temporary folder for each test process.
#include "host/HostFixture.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <sys/stat.h>

namespace
{
// Lists one relative path per installed shipped file; the tests read it, append to it and compare
// it byte for byte.
constexpr const char* kManifestName = ".qorSIG-shipped-presets-v1.txt";

// Fourteen folders of 10 presets each, plus 20 in Factory, give the 160 manifest lines checked
// below.
const char* const kShippedFolders[] = {
    "Classics", "Style Tour", "Vocal",    "Chorus & Modulation", "Reverbs & Spaces", "Guitar",  "Bass", "Drums",
    "Solo",     "Rhythmic",   "Vocal FX", "Sound Design",        "Feedbackers",      "Creative"
};

// The preset every instance starts with, exactly as it ships.
const char* const kDefaultPresetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "\n"
                                       "<VYRParamsV2 filterOffSentinelsVersion=\"1\" vyrDampDirectionVersion=\"1\">\n"
                                       "  <PARAM id=\"bypassOn\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"inputGain\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"outputGain\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"clipMode\" value=\"1.0\"/>\n"
                                       "  <PARAM id=\"tubeMix\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayTimeMs\" value=\"250.0\"/>\n"
                                       "  <PARAM id=\"vyrDelaySyncOn\" value=\"1.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayNote\" value=\"5.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayFeedback\" value=\"50.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayMix\" value=\"25.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayType\" value=\"4.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayStyle\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayTone\" value=\"50.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayWidth\" value=\"100.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayDrive\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayDetune\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayMod\" value=\"10.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayModMode\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayDuck\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayWetHpf\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayWetLpf\" value=\"20001.0\"/>\n"
                                       "  <PARAM id=\"vyrDelaySpreadMs\" value=\"10.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayRateHz\" value=\"0.25\"/>\n"
                                       "  <PARAM id=\"vyrDelayReverbMode\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayReverbSend\" value=\"0.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayReverbDecay\" value=\"4.0\"/>\n"
                                       "  <PARAM id=\"vyrDelayReverbDamp\" value=\"50.0\"/>\n"
                                       "</VYRParamsV2>\n";

// Finds files only, never directories, and does not follow symlinks; it recurses only when asked.
juce::Array<juce::File> filesIn (const juce::File& folder, bool recursive = false)
{
    return folder.findChildFiles (juce::File::findFiles, recursive, "*", juce::File::FollowSymlinks::no);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** The XML inside a base64 child of `parent` that holds a JUCE binary XML block. */
std::unique_ptr<juce::XmlElement> xmlInChild (const juce::XmlElement* parent, const char* childName)
{
    // Yields null when the parent is null, the child is missing or the decoded bytes are not
    // binary XML, so liveValues can chain two calls without checking in between.
    const auto* child = parent != nullptr ? parent->getChildByName (childName) : nullptr;
    if (child == nullptr)
        return nullptr;
    juce::MemoryBlock block;
    block.fromBase64Encoding (child->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

/** The real parameter values of the instance, read from the live state it stores for the host:
    the VST3 component state holds the plug-in's state, whose slot A is the live state. */
std::map<juce::String, double> liveValues (juce::AudioPluginInstance& plugin)
{
    // The values are the real parameter values stored in the slot, such as 250.0 for the delay
    // time, not normalised values.
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    std::map<juce::String, double> values;
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    const auto pluginState = xmlInChild (hostState.get(), "IComponent");
    if (const auto params = xmlInChild (pluginState.get(), "STATE_A"))
        for (const auto* param : params->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

void expectDefaultPresetValues (juce::AudioPluginInstance& plugin)
{
    const auto live = liveValues (plugin);
    const auto preset = juce::parseXML (kDefaultPresetText);
    ASSERT_NE (preset, nullptr);
    // The preset lists 27 parameters, bypass included; the slot holds the other 26.
    ASSERT_EQ (live.size(), 26u) << "the live state lists every slot parameter";
    for (const auto* param : preset->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        // Bypass is not in the slots, so it is checked through the host parameter after the loop.
        if (id == parameterId (rawBypassOn))
            continue;
        const auto expected = param->getDoubleAttribute ("value");
        ASSERT_EQ (live.count (id), 1u) << id;
        // The tolerance is relative above 1 and absolute below it; for example, 20001.0 allows
        // ±2.0001, while 0.25 allows ±0.0001.
        EXPECT_NEAR (live.at (id), expected, 1.0e-4 * std::max (1.0, std::abs (expected))) << id;
    }
    EXPECT_EQ (vyrhost::findParameter (plugin, parameterId (rawBypassOn))->getValue(), 0.0f);
}

/** Runs this test program again in a new process on the same HOME, running only `filter`. */
juce::String runInNewProcess (const juce::String& filter, int& exitCode)
{
    // Set before start so the child inherits the variable naming this process's home folder, and
    // unset right after so it does not stay set for later tests in this process.
    setenv ("VYR_TEST_SHARED_HOME",
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess child;
    // The filtered tests are DISABLED_ ones, which gtest runs only with
    // --gtest_also_run_disabled_tests.
    const bool started = child.start (
        juce::StringArray{ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                           "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter });
    unsetenv ("VYR_TEST_SHARED_HOME");
    if (!started)
    {
        // -1 with a message lets the caller's exit code check fail with a readable reason.
        exitCode = -1;
        return "could not start the test program";
    }
    // Reads the output until the child closes it, then waits up to 60 seconds for the exit code.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    exitCode = static_cast<int> (child.getExitCode());
    return output;
}
} // namespace

TEST_F (HostTest, FirstInstanceInstallsTheShippedPresetsAndStartsFromDefault)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const auto root = vyrhost::presetRootFolder();
    ASSERT_TRUE (root.isDirectory()) << root.getFullPathName();

    juce::StringArray folders;
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
        folders.add (folder.getFileName());
    // Both lists are sorted the same way, so the comparison does not depend on the order the
    // folders are listed in.
    folders.sort (false);
    juce::StringArray expectedFolders (kShippedFolders, static_cast<int> (std::size (kShippedFolders)));
    expectedFolders.addArray ({ "Factory", "User" });
    expectedFolders.sort (false);
    EXPECT_EQ (folders, expectedFolders);

    EXPECT_EQ (filesIn (root.getChildFile ("Factory")).size(), 20);
    for (const auto* folder : kShippedFolders)
        EXPECT_EQ (filesIn (root.getChildFile (folder)).size(), 10) << folder;
    EXPECT_TRUE (filesIn (root.getChildFile ("User"), true).isEmpty());
    // Not recursive, so only files directly in the root are counted, and the manifest must be the
    // only one.
    EXPECT_EQ (filesIn (root).size(), 1) << "only the manifest lies in the root";

    const auto defaultFile = root.getChildFile ("Factory/Default.qor");
    // Byte-exact comparison, including the XML declaration and the final newline.
    EXPECT_EQ (bytesOf (defaultFile), juce::MemoryBlock (kDefaultPresetText, std::strlen (kDefaultPresetText)));

    // The manifest: every installed file once, LF after each line, natural order.
    const auto manifest = root.getChildFile (kManifestName).loadFileAsString();
    EXPECT_TRUE (manifest.endsWith (".qor\n"));
    EXPECT_FALSE (manifest.containsChar ('\r'));
    juce::StringArray lines;
    lines.addTokens (manifest.trimCharactersAtEnd ("\n"), "\n", "");
    // 160 = 20 Factory presets + 14 folders × 10.
    EXPECT_EQ (lines.size(), 160);
    auto natural = lines;
    natural.sortNatural();
    EXPECT_EQ (lines, natural);
    juce::StringArray installed;
    // Files in the root itself are skipped, so the manifest does not list itself.
    for (const auto& file : filesIn (root, true))
        if (file.getParentDirectory() != root)
            installed.add (file.getRelativePathFrom (root));
    installed.sortNatural();
    EXPECT_EQ (lines, installed);

    expectDefaultPresetValues (*plugin);
}

/** Run only by ASecondInstanceInANewProcessRepairsShippedPresetsAndKeepsTheUsers, in its own process. */
TEST_F (HostTest, DISABLED_InstanceInANewProcess)
{
    // Runs in a child process on the shared home folder, where it must start from the default
    // preset just as the first instance did.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    expectDefaultPresetValues (*plugin);
}

TEST_F (HostTest, ASecondInstanceInANewProcessRepairsShippedPresetsAndKeepsTheUsers)
{
    {
        // The first instance installs the presets and is destroyed at the end of the block, before
        // the files are changed.
        auto first = load();
        ASSERT_NE (first, nullptr);
    }
    const auto root = vyrhost::presetRootFolder();
    const auto manifest = root.getChildFile (kManifestName);
    ASSERT_TRUE (manifest.existsAsFile());

    const auto edited = filesIn (root.getChildFile ("Vocal"))[0];
    const auto deleted = filesIn (root.getChildFile ("Drums"))[0];
    const auto editedBytes = bytesOf (edited);
    const auto deletedBytes = bytesOf (deleted);
    ASSERT_TRUE (edited.replaceWithText ("my own edit"));
    ASSERT_TRUE (deleted.deleteFile());

    // A preset an earlier version shipped and this one does not: listed in the old manifest.
    const auto retired = root.getChildFile ("Factory/Retired Echo.qor");
    ASSERT_TRUE (retired.replaceWithText (kDefaultPresetText));
    // Written as plain text without a byte-order mark, so the appended line looks like one a
    // former manifest held.
    ASSERT_TRUE (manifest.appendText ("Factory/Retired Echo.qor\n", false, false, nullptr));

    const auto mine = root.getChildFile ("User/Mine.qor");
    const auto myOwnInShippedFolder = root.getChildFile ("Guitar/My Own.qor");
    ASSERT_TRUE (mine.replaceWithText ("mine"));
    ASSERT_TRUE (myOwnInShippedFolder.replaceWithText ("mine too"));
    // Kept with the retired line, so the check below can expect the same text without that last
    // line.
    const auto oldManifest = manifest.loadFileAsString();

    int exitCode = 0;
    const auto output = runInNewProcess ("HostTest.DISABLED_InstanceInANewProcess", exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    // Repair brings back the exact shipped bytes both for an edited file and for a deleted one.
    EXPECT_EQ (bytesOf (edited), editedBytes) << "an edited shipped file is restored";
    EXPECT_EQ (bytesOf (deleted), deletedBytes) << "a deleted shipped file is restored";
    EXPECT_FALSE (retired.exists()) << "a file the old manifest lists and this version does not ship is removed";
    EXPECT_EQ (mine.loadFileAsString(), "mine");
    EXPECT_EQ (myOwnInShippedFolder.loadFileAsString(), "mine too");
    EXPECT_EQ (manifest.loadFileAsString(),
               oldManifest.upToLastOccurrenceOf ("Factory/Retired Echo.qor\n", false, false))
        << "the manifest lists what ships now";
    // Still 20 files in Factory, since the retired preset is gone and the deleted or edited files
    // come back.
    EXPECT_EQ (filesIn (root.getChildFile ("Factory")).size(), 20);

    // Removed so the user files do not stay in the shared home folder.
    mine.deleteFile();
    myOwnInShippedFolder.deleteFile();
}

/** Run only by AProcessesFirstInstanceWritesOnlyWhatDiffersAndUnderAFileSizeLimitKeepsEveryPresetWhole, in its
    own process, under a file size limit smaller than a preset with SIGXFSZ at its default, as a host
    started under such a limit runs: a write past the limit would end this process. */
TEST_F (HostTest, DISABLED_InstanceInANewProcessUnderAFileSizeLimit)
{
    // 600 bytes is below the size of one shipped preset, so writing any preset in full would go
    // past the limit.
    const vyrtest::ScopedFileSizeLimit limit (600); // a shipped preset is about 1.5 KB
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
}

// Two runs in new processes on an already installed folder, the second with Default.qor changed by
// one byte while the file size limit is in force.
TEST_F (HostTest, AProcessesFirstInstanceWritesOnlyWhatDiffersAndUnderAFileSizeLimitKeepsEveryPresetWhole)
{
    {
        auto first = load();
        ASSERT_NE (first, nullptr);
    }
    const auto root = vyrhost::presetRootFolder();
    const auto snapshot = [&root]
    {
        // The inode is recorded with the bytes, so a file replaced by a new one with the same
        // content still counts as changed.
        std::map<juce::String, std::pair<ino_t, juce::MemoryBlock>> files;
        for (const auto& file : filesIn (root, true))
        {
            struct stat info
            {
            };
            // The stat result is not checked, and a failed call leaves the zero-initialised info.
            stat (file.getFullPathName().toRawUTF8(), &info);
            files[file.getRelativePathFrom (root)] = { info.st_ino, bytesOf (file) };
        }
        return files;
    };

    struct Case
    {
        const char* name;
        const char* instance; // the test that makes the instance in a new process
        bool changeDefault;   // one byte added to Factory/Default.qor first
    };
    const Case cases[] = {
        { "over the shipped presets", "HostTest.DISABLED_InstanceInANewProcess", false },
        { "under a file size limit, one preset changed", "HostTest.DISABLED_InstanceInANewProcessUnderAFileSizeLimit",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One space is appended, so Default.qor no longer matches its shipped bytes.
        if (c.changeDefault)
        {
            ASSERT_TRUE (root.getChildFile ("Factory/Default.qor").appendText (" "));
        }
        // The snapshot is taken after the change, so the limited case passes only if the changed
        // preset is left as a whole file rather than partly written.
        const auto before = snapshot();
        // 160 presets plus the manifest.
        ASSERT_EQ (before.size(), 161u);

        int exitCode = 0;
        const auto output = runInNewProcess (c.instance, exitCode);
        // A write past the limit would end the child through a signal and give a non-zero exit
        // code.
        EXPECT_EQ (exitCode, 0) << "no signal ends the process\n" << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        EXPECT_TRUE (snapshot() == before) << "every file as it was, not written again, and no other file";
    }
}
