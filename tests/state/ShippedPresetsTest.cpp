// The shipped-preset installers: path rules, byte checks, temporary-file writes, the manifest and
// the clean-up of presets an earlier version shipped.
#include "state/EmbeddedResources.h"
#include "state/PresetPaths.h"
#include "state/PresetStoreFixture.h"
#include "state/ShippedPresets.h"
#include "support/TestSupport.h"

#include <atomic>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace
{
// A fixed old timestamp set on files before a run; finding it unchanged afterwards shows the
// installer did not rewrite that file.
const juce::Time kLongAgo (2001, 0, 1, 12, 0);

// Copies the bytes embedded under name; the size starts at zero and a null lookup gives an empty
// block, which the tests compare with what was installed.
juce::MemoryBlock resourceBytes (const juce::String& name)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (name.toRawUTF8(), size);
    return data != nullptr ? juce::MemoryBlock (data, static_cast<size_t> (size)) : juce::MemoryBlock();
}

// The success flag of loadFileAsData is not checked, so callers compare only the bytes that came
// back.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// The manifest text the installer must write: each entry's relative path, naturally sorted, joined
// by "\n" with a final newline. Example: "b/2", "a/10", "a/9" give "a/9\na/10\nb/2\n", since
// natural order puts 9 before 10.
juce::String expectedManifest()
{
    juce::StringArray paths;
    for (const auto& entry : makeShippedPresetEntries())
        paths.add (entry.relativePath);
    paths.sortNatural();
    return paths.joinIntoString ("\n") + "\n";
}

/** A fresh, empty preset root of its own (the fixture's store has already installed into its root). */
class ShippedPresetsTest : public PresetStoreTest
{
protected:
    void SetUp() override
    {
        // The base SetUp builds the fixture's store, whose own root is already installed;
        // installRoot then points at a separate folder under appData.
        PresetStoreTest::SetUp();
        installRoot = appData.getChildFile ("Install/Presets");
    }

    // The manifest lives directly in the install root under kShippedPresetManifestName.
    juce::File manifest() const { return installRoot.getChildFile (kShippedPresetManifestName); }

    // A complete run reports no missing resource, no failed write, no failed delete and a written
    // manifest. The process-wide shippedPresetInstallFailed flag must also be clear.
    void expectComplete (const ShippedPresetInstallReport& report)
    {
        EXPECT_EQ (report.missingResources, 0);
        EXPECT_EQ (report.writeFailures, 0);
        EXPECT_EQ (report.deleteFailures, 0);
        EXPECT_TRUE (report.manifestWritten);
        EXPECT_FALSE (shippedPresetInstallFailed.load());
    }

    juce::File installRoot;
};
} // namespace

// Normalising trims surrounding whitespace, turns backslashes into slashes, collapses repeated
// separators and drops leading ones. Example: "  Factory\\Default.qor\t" becomes
// "Factory/Default.qor", and an empty path stays empty.
TEST (PresetPaths, NormalisesRelativePaths)
{
    struct Row
    {
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        { "Factory/Default.qor", "Factory/Default.qor" },
        { "  Factory\\Default.qor\t", "Factory/Default.qor" },
        { "///Factory//Default.qor", "Factory/Default.qor" },
        { "a////b", "a/b" },
        { "\\\\a\\\\b", "a/b" },
        { "", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (normaliseRelativePresetPath (row.path), row.expected) << row.path;
}

TEST (PresetPaths, ShippedPathsStayInsideTheRootAndOutOfUserPresets)
{
    struct Row
    {
        const char* path;
        bool valid;
    };
    // A valid shipped path needs a folder and a file name, no ".." or drive prefix, and no User
    // first segment in any case. "Factory/" fails for its empty file name, and "a//b" passes once
    // collapsed. "Users/x.qor" passes because only the exact User segment is refused. ".Hidden"
    // passes because a leading dot is not a dropped segment.
    const Row rows[] = {
        { "Factory/Default.qor", true },
        { "\\Chorus & Modulation\\x.qor", true },
        { "a//b", true },
        { "", false },
        { "NoFolder.qor", false },
        { "Factory/", false },
        { "Factory/../x.qor", false },
        { "../x.qor", false },
        { "C:/x.qor", false },
        { "User/Mine.qor", false },
        { "user/Mine.qor", false },
        { "/USER/Mine.qor", false },
        { "Users/x.qor", true },
        // Forms that name the user's presets after all: JUCE drops a "./" segment, and Windows drops
        // the trailing dots and spaces of a path segment ("User./x" is "User/x" there).
        { "./User/Mine.qor", false },
        { "Factory/./x.qor", false },
        { "User./Mine.qor", false },
        { "User /Mine.qor", false },
        { "user. ./Mine.qor", false },
        { "Factory/Default.qor.", false },
        { "Factory /x.qor", false },
        { ".Hidden/x.qor", true },
    };
    // Each failure message names the input path, so a bad row is found at once.
    for (const auto& row : rows)
        EXPECT_EQ (isValidShippedPath (row.path), row.valid) << row.path;
}

// childFileInside joins a relative path onto folder. It gives an empty File for anything landing
// outside the folder or on the folder itself: "..", absolute paths, "" and ".". Example:
// "a/../../x.qor" climbs one level above folder, so it is refused. A leading "~" stays a literal
// name, not the home folder.
TEST (PresetPaths, ChildFilesNeverLeaveTheirFolder)
{
    // Never created; the rows compare full path names only.
    const juce::File folder ("/tmp/vyr-folder");
    struct Row
    {
        const char* relative;
        const char* expected; // "" = empty File
    };
    const Row rows[] = {
        { "x.qor", "/tmp/vyr-folder/x.qor" },
        { "a/b.qor", "/tmp/vyr-folder/a/b.qor" },
        { "~x.qor", "/tmp/vyr-folder/~x.qor" },
        { "~/x.qor", "/tmp/vyr-folder/~/x.qor" },
        { "../x.qor", "" },
        { "a/../../x.qor", "" },
        { "/etc/passwd", "" },
        { "", "" },
        { ".", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (childFileInside (folder, row.relative).getFullPathName(), row.expected) << row.relative;
    // Without a folder there is no child either, whatever the relative path.
    EXPECT_EQ (childFileInside (juce::File(), "x.qor"), juce::File()) << "no folder, no child";
}

// fileMatchesData is true only for an existing file whose length and every byte equal the data. A
// shorter or same-length different buffer fails, and null data fails even with a size. An empty
// File or a folder never matches.
TEST_F (ShippedPresetsTest, FileComparisonNeedsExactlyTheBytes)
{
    const auto file = installRoot.getChildFile ("Factory/x.qor");
    const char data[] = "abcdef";
    // Checked before writeText creates the file, so a missing file does not match.
    EXPECT_FALSE (fileMatchesData (file, data, 6)) << "missing file";
    writeText (file, "abcdef");
    struct Row
    {
        const char* name;
        const char* bytes;
        size_t size;
        bool matches;
    };
    const Row rows[] = {
        { "same bytes", "abcdef", 6, true },
        { "shorter", "abcde", 5, false },
        { "same size, other bytes", "abcdeX", 6, false },
        { "no bytes", "", 0, false },
        { "null data", nullptr, 6, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (fileMatchesData (file, row.bytes, row.size), row.matches) << row.name;
    EXPECT_FALSE (fileMatchesData (juce::File(), data, 6));
    EXPECT_FALSE (fileMatchesData (installRoot.getChildFile ("Factory"), data, 6)) << "a folder";
}

// writeFileViaTemporary creates missing parent folders, replaces the whole file, and refuses null
// data or zero size without touching the old content. writeEmbeddedResourceToFile with overwrite
// false keeps an existing file yet reports success; with true it writes the resource bytes. An
// unknown or empty resource name fails and creates nothing. Neither leaves a temporary file beside
// the target.
TEST_F (ShippedPresetsTest, TemporaryFileWritesReplaceWholeFilesOnly)
{
    const auto file = installRoot.getChildFile ("New Folder/x.qor");
    EXPECT_TRUE (writeFileViaTemporary (file, "first", 5)) << "creates the folder";
    EXPECT_TRUE (writeFileViaTemporary (file, "second!", 7));
    EXPECT_EQ (file.loadFileAsString(), "second!");
    EXPECT_FALSE (writeFileViaTemporary (file, nullptr, 3));
    EXPECT_FALSE (writeFileViaTemporary (file, "x", 0));
    EXPECT_EQ (file.loadFileAsString(), "second!");
    // Only x.qor may be in the folder: any leftover temporary file would raise the count above
    // one.
    EXPECT_EQ (file.getParentDirectory()
                   .findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no)
                   .size(),
               1)
        << "no temporary file is left behind";

    // Overwrite false with the file present returns true and leaves the old text in place.
    EXPECT_TRUE (writeEmbeddedResourceToFile ("Default_qor", file, false)) << "kept";
    EXPECT_EQ (file.loadFileAsString(), "second!");
    EXPECT_TRUE (writeEmbeddedResourceToFile ("Default_qor", file, true));
    EXPECT_EQ (fileBytes (file), resourceBytes ("Default_qor"));
    EXPECT_FALSE (writeEmbeddedResourceToFile ("No_Such_Resource", installRoot.getChildFile ("Factory/y.qor"), true));
    EXPECT_FALSE (writeEmbeddedResourceToFile ("", installRoot.getChildFile ("Factory/y.qor"), true));
    EXPECT_FALSE (installRoot.getChildFile ("Factory/y.qor").exists());
    EXPECT_EQ (file.getParentDirectory()
                   .findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no)
                   .size(),
               1)
        << "no hidden temporary file is left behind";

    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder does not stop root, so the failed-write case "
                        "cannot be shown here; run the unit tests as an unprivileged user to cover it";
    // A read-only parent makes creating the temporary file fail, so both writes report false. The
    // permission is restored before the read-back, which shows x.qor still holds the last
    // successful write.
    file.getParentDirectory().setReadOnly (true);
    EXPECT_FALSE (writeFileViaTemporary (file, "third", 5));
    EXPECT_FALSE (writeEmbeddedResourceToFile ("Default_qor", file.getSiblingFile ("z.qor"), true));
    file.getParentDirectory().setReadOnly (false);
    EXPECT_EQ (fileBytes (file), resourceBytes ("Default_qor"));
}

TEST_F (ShippedPresetsTest, InstallsEveryShippedFileAndTheManifest)
{
    // One install into an empty root writes each entry's resource bytes to its relative path and a
    // manifest of the sorted paths. The manifest uses "\n" line ends and forward slashes only.
    const auto entries = makeShippedPresetEntries();
    // The shipped set is pinned at 160 entries; the manifest line count here and the file totals
    // in later tests rely on it.
    ASSERT_EQ (entries.size(), 160u);
    expectComplete (installShippedPresets (installRoot, entries));

    for (const auto& entry : entries)
        EXPECT_EQ (fileBytes (installRoot.getChildFile (entry.relativePath)), resourceBytes (entry.resourceName))
            << entry.relativePath;
    const auto text = manifest().loadFileAsString();
    EXPECT_EQ (text, expectedManifest());
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_FALSE (text.containsChar ('\\'));
    // trimEnd drops the final newline, so fromLines does not count an empty last line.
    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 160);
}

TEST_F (ShippedPresetsTest, RestoresEditedAndDeletedFilesAndLeavesIntactOnesAlone)
{
    const auto entries = makeShippedPresetEntries();
    // A second run over this root restores a file whose bytes differ and one that was deleted. It
    // leaves a matching file and a manifest with the same list unwritten, as their unchanged
    // timestamps show.
    expectComplete (installShippedPresets (installRoot, entries));

    const auto edited = installRoot.getChildFile (entries[5].relativePath);
    const auto deleted = installRoot.getChildFile (entries[40].relativePath);
    const auto intact = installRoot.getChildFile (entries[90].relativePath);
    writeText (edited, "my own edit");
    ASSERT_TRUE (deleted.deleteFile());
    // Backdating the intact file and the manifest makes any rewrite show up as a newer
    // modification time.
    ASSERT_TRUE (intact.setLastModificationTime (kLongAgo));
    ASSERT_TRUE (manifest().setLastModificationTime (kLongAgo));

    expectComplete (installShippedPresets (installRoot, entries));
    EXPECT_EQ (fileBytes (edited), resourceBytes (entries[5].resourceName));
    EXPECT_EQ (fileBytes (deleted), resourceBytes (entries[40].resourceName));
    EXPECT_EQ (intact.getLastModificationTime(), kLongAgo) << "an intact file is not rewritten";
    EXPECT_EQ (manifest().getLastModificationTime(), kLongAgo) << "nor is a manifest that lists the same";
}

TEST_F (ShippedPresetsTest, OldManifestLinesDeleteOnlyRetiredShippedFiles)
{
    // A line of the old manifest deletes its file only when it normalises to a valid shipped path
    // that the new entries no longer ship. Example: "//Guitar\\\\Retired Too.qor" normalises to
    // "Guitar/Retired Too.qor", and that file goes. A case-different spelling of a shipped path is
    // kept, as are user, escaping, folderless, drive-prefixed and folder-only lines.
    struct Row
    {
        const char* line;
        const char* file; // created before the run
        bool deleted;
    };
    const Row rows[] = {
        { "Factory/Retired.qor", "Factory/Retired.qor", true },
        { "//Guitar\\\\Retired Too.qor", "Guitar/Retired Too.qor", true },
        { "Factory/Default.qor", "Factory/Default.qor", false }, // still shipped
        { "factory/default.QOR", "factory/default.QOR", false }, // may be the same file elsewhere
        { "User/Mine.qor", "User/Mine.qor", false },
        { "user/Mine.qor", "user/Mine.qor", false },
        { "Factory/../User/Mine.qor", "User/Mine.qor", false },
        { "./User/Theirs.qor", "User/Theirs.qor", false },
        { "Loose.qor", "Loose.qor", false },
        { "C:/Factory/x.qor", "Factory/x.qor", false },
        { "Factory/Folder/", "Factory/Folder/x.qor", false },
        { "Factory/Missing.qor", nullptr, false },
    };
    juce::String oldManifest;
    for (const auto& row : rows)
    {
        // The old manifest uses "\r\n" line ends, and its lines are still matched; the rewritten
        // manifest uses "\n".
        oldManifest << row.line << "\r\n";
        if (row.file != nullptr)
            writeText (installRoot.getChildFile (row.file), "user data");
    }
    writeText (installRoot.getChildFile ("Guitar/My Own.qor"), "user data"); // never in a manifest
    writeText (manifest(), oldManifest);

    expectComplete (installShippedPresets (installRoot, makeShippedPresetEntries()));
    for (const auto& row : rows)
    {
        // Default.qor is skipped because the install overwrites its "user data" with the shipped
        // bytes, so its existence says nothing about deletion.
        if (row.file != nullptr && juce::String (row.line) != "Factory/Default.qor")
        {
            EXPECT_EQ (!installRoot.getChildFile (row.file).existsAsFile(), row.deleted) << row.line;
        }
    }
    // A file no manifest ever listed survives next to a deleted one in the same folder.
    EXPECT_TRUE (installRoot.getChildFile ("Guitar/My Own.qor").existsAsFile());
    EXPECT_EQ (manifest().loadFileAsString(), expectedManifest());
}

TEST_F (ShippedPresetsTest, AnIncompleteRunKeepsTheOldManifestAndRaisesTheFlag)
{
    const auto retired = installRoot.getChildFile ("Factory/Retired.qor");
    writeText (retired, "still listed");
    // The old manifest lists a retired file that a complete run would delete.
    writeText (manifest(), "Factory/Retired.qor\n");

    struct Row
    {
        const char* name;
        ShippedPresetEntry extra;
        int missing;
        int writeFailures;
    };
    // Each row adds one bad entry to the full shipped list. A missing resource counts only as
    // missingResources, and a refused path only as a write failure. Either way no manifest is
    // written, the global flag is raised, and the old manifest stays as it was. The retired file
    // it lists is not deleted.
    const Row rows[] = {
        { "missing resource", { "No_Such_Resource_qor", "Factory/Ghost.qor" }, 1, 0 },
        { "path into the user presets", { "Default_qor", "User/Default.qor" }, 0, 1 },
        { "path out of the root", { "Default_qor", "Factory/../../Escape.qor" }, 0, 1 },
        { "path without a folder", { "Default_qor", "Escape.qor" }, 0, 1 },
    };
    for (const auto& row : rows)
    {
        auto entries = makeShippedPresetEntries();
        entries.push_back (row.extra);
        const auto report = installShippedPresets (installRoot, entries);
        EXPECT_EQ (report.missingResources, row.missing) << row.name;
        EXPECT_EQ (report.writeFailures, row.writeFailures) << row.name;
        EXPECT_FALSE (report.manifestWritten) << row.name;
        EXPECT_TRUE (shippedPresetInstallFailed.load()) << row.name;
        EXPECT_EQ (manifest().loadFileAsString(), "Factory/Retired.qor\n") << row.name;
        EXPECT_TRUE (retired.existsAsFile()) << row.name << ": nothing is deleted after a failure";
    }
    // None of the refused targets was created: not in User, not above the install root, not loose
    // in the root.
    EXPECT_FALSE (installRoot.getChildFile ("User/Default.qor").exists());
    EXPECT_FALSE (appData.getChildFile ("Install/Escape.qor").exists());
    EXPECT_FALSE (installRoot.getChildFile ("Escape.qor").exists());

    // A complete run clears the flag raised by the rows above, as expectComplete checks, and only
    // then deletes the retired file.
    expectComplete (installShippedPresets (installRoot, makeShippedPresetEntries()));
    EXPECT_FALSE (retired.exists()) << "a complete run clears what the old manifest listed";
}

TEST_F (ShippedPresetsTest, AnUnreadableManifestIsTreatedAsEmptyAndWrittenAfresh)
{
    const auto retired = installRoot.getChildFile ("Factory/Retired.qor");
    writeText (retired, "listed, but the list cannot be read");
    writeText (manifest(), "Factory/Retired.qor\n");
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a file without read permission can still be read here; run "
                        "the unit tests as an unprivileged user to cover this case";
    // Mode 0 removes every permission bit, so the installer's read of the manifest fails.
    ASSERT_EQ (chmod (manifest().getFullPathName().toRawUTF8(), 0), 0);

    expectComplete (installShippedPresets (installRoot, makeShippedPresetEntries()));
    EXPECT_TRUE (retired.existsAsFile()) << "nothing the unread list named is deleted";
    EXPECT_EQ (manifest().loadFileAsString(), expectedManifest());
}

TEST_F (ShippedPresetsTest, AnUnusableRootWritesNothing)
{
    // The empty File, the filesystem root, a regular file and a path beneath that file are all
    // refused as roots. Each reports a single write failure rather than one per entry, writes no
    // manifest and raises the flag.
    const auto blocker = appData.getChildFile ("Blocker");
    writeText (blocker, "a file, not a folder");
    for (const auto& badRoot : { juce::File(), juce::File ("/"), blocker, blocker.getChildFile ("Presets") })
    {
        const auto report = installShippedPresets (badRoot, makeShippedPresetEntries());
        EXPECT_EQ (report.writeFailures, 1) << badRoot.getFullPathName();
        EXPECT_FALSE (report.manifestWritten);
        EXPECT_TRUE (shippedPresetInstallFailed.load());
    }
    // Nothing was written into the filesystem root, neither a preset folder nor a manifest.
    EXPECT_FALSE (juce::File ("/Factory").exists());
    EXPECT_FALSE (juce::File ("/" + juce::String (kShippedPresetManifestName)).exists());
}

/** Each file under `root` and the inode it is: a file written through a temporary one is a new inode. */
std::map<juce::String, ino_t> inodesUnder (const juce::File& root)
{
    // Recursive and not following symlinks; keys are paths relative to root, and a file whose stat
    // fails is left out.
    std::map<juce::String, ino_t> inodes;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        struct stat info
        {
        };
        if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
            inodes[file.getRelativePathFrom (root)] = info.st_ino;
    }
    return inodes;
}

TEST_F (ShippedPresetsTest, TheFirstStoreInAProcessRestoresEditedFilesAndNoStoreRewritesIntactOnes)
{
    // The fixture's processor and store were built already, so this process has claimed the rewrite.
    ASSERT_EQ (factoryPresetsRewritten.load(), 1);
    const auto defaultFile = root.getChildFile ("Factory/Default.qor");
    // Any file of the Bass folder serves; the first one listed is taken.
    const auto edited = root.getChildFile (
        "Bass/" + root.getChildFile ("Bass").findChildFiles (juce::File::findFiles, false)[0].getFileName());
    ASSERT_TRUE (defaultFile.setLastModificationTime (kLongAgo));
    writeText (edited, "my own edit");

    EXPECT_TRUE (store->ensureFactoryPresets());
    EXPECT_EQ (defaultFile.getLastModificationTime(), kLongAgo) << "an existing file is kept";
    EXPECT_EQ (edited.loadFileAsString(), "my own edit") << "the second installer restores it, not this one";
    ASSERT_TRUE (defaultFile.deleteFile());
    EXPECT_TRUE (store->ensureFactoryPresets()) << "a missing file is written again";
    EXPECT_EQ (fileBytes (defaultFile), resourceBytes ("Default_qor"));

    ASSERT_TRUE (defaultFile.setLastModificationTime (kLongAgo));
    factoryPresetsRewritten.store (0); // as in a freshly loaded module
    EXPECT_TRUE (store->ensureFactoryPresets());
    EXPECT_FALSE (edited.loadFileAsString().contains ("my own edit")) << "the first store restores an edited file";
    EXPECT_EQ (defaultFile.getLastModificationTime(), kLongAgo) << "and leaves an intact one as it is";
    EXPECT_EQ (factoryPresetsRewritten.load(), 1);

    // A new process over a folder that holds the shipped presets: both installers run, nothing is written.
    const auto before = inodesUnder (root);
    // The manifest must already exist, so an identical inode map also shows the manifest was not
    // rewritten.
    ASSERT_EQ (before.count (kShippedPresetManifestName), 1u);
    factoryPresetsRewritten.store (0);
    // Building a store runs both installers; a rewritten file would come back as a new inode.
    PresetStore again (processor.getParameterTree(), "VYR", appData);
    EXPECT_EQ (inodesUnder (root), before) << "no file was written again";
    EXPECT_FALSE (shippedPresetInstallFailed.load());
}

// The first store of a process under a file size limit smaller than a preset, in a child process so
// that a signal it raised (SIGXFSZ, at its default, as in a host) would end the child, not the test.
TEST_F (ShippedPresetsTest, UnderAFileSizeLimitTheFirstStoreKeepsEveryFactoryPresetWhole)
{
    // Any preset rewrite attempted in the child therefore crosses the limit partway.
    constexpr rlim_t kLimitBytes = 600; // a factory preset is about 1.5 KB
    const auto changed = root.getChildFile ("Factory/Default.qor");
    // The appended space makes Default.qor differ from its resource, so the child's first store
    // must try to restore it.
    ASSERT_TRUE (changed.appendText (" "));
    std::map<juce::String, juce::MemoryBlock> bytes;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        bytes[file.getRelativePathFrom (root)] = fileBytes (file);
    const auto inodes = inodesUnder (root);

    // The counter is reset inside the child, so its store is the first of that process. The test
    // asks for a normal exit with code 0, which a default SIGXFSZ would prevent.
    EXPECT_EXIT (vyrtest::endAfterWritingUnderFileSizeLimit (kLimitBytes,
                                                             [&]
                                                             {
                                                                 factoryPresetsRewritten.store (0);
                                                                 PresetStore first (processor.getParameterTree(), "VYR",
                                                                                    appData);
                                                                 return shippedPresetInstallFailed.load();
                                                             }),
                 ::testing::ExitedWithCode (0), "")
        << "the failed write is counted, and raises no signal";
    std::map<juce::String, juce::MemoryBlock> bytesAfter;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        bytesAfter[file.getRelativePathFrom (root)] = fileBytes (file);
    // Comparing whole maps checks names as well as bytes, so a leftover temporary file or a
    // truncated Default.qor would fail. Default.qor still has its appended space: the failed
    // rewrite did not replace it.
    EXPECT_TRUE (bytesAfter == bytes) << "every file kept byte for byte, and no other file left";
    EXPECT_EQ (inodesUnder (root), inodes) << "the intact ones not even written";
}

TEST_F (ShippedPresetsTest, AStoreInstallsIntoItsRoot)
{
    // A store built over another app-data folder installs into its own root beneath it. It creates
    // the User folder, writes the full manifest and lists every shipped preset.
    PresetStore fresh (processor.getParameterTree(), "VYR", appData.getChildFile ("Second"));
    const auto freshRoot = appData.getChildFile ("Second/qorSIG/VYR/Presets");
    EXPECT_EQ (fresh.getRootFolder(), freshRoot);
    EXPECT_TRUE (freshRoot.getChildFile ("User").isDirectory());
    EXPECT_EQ (freshRoot.getChildFile (kShippedPresetManifestName).loadFileAsString(), expectedManifest());
    EXPECT_FALSE (shippedPresetInstallFailed.load());
    EXPECT_EQ (fresh.listPresets().size(), 160);
}

TEST_F (ShippedPresetsTest, TwoInstancesInstallingAtOnceBothSucceedAndCorruptNothing)
{
    // Two instances of a DAW session built at the same time on two threads, into a preset root that
    // does not exist yet, with an old manifest naming a retired file that both try to remove.
    const auto entries = makeShippedPresetEntries();
    // Rounds 0 to 3 call installShippedPresets directly and check both reports; rounds 4 to 7
    // build whole stores. Odd rounds first seed an old manifest naming a retired file.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        const auto appDataNow = appData.getChildFile ("Concurrent" + juce::String (round));
        const auto rootNow = appDataNow.getChildFile ("qorSIG/VYR/Presets");
        if (round % 2 == 1)
        {
            writeText (rootNow.getChildFile ("Factory/Retired.qor"), "retired");
            writeText (rootNow.getChildFile (kShippedPresetManifestName), "Factory/Retired.qor\n");
        }

        // Each thread bumps ready, then yields until both have arrived, so the two installs start
        // as close together as possible.
        std::atomic<int> ready{ 0 };
        // Filled only in the direct-install rounds; the store rounds leave it unread.
        ShippedPresetInstallReport reports[2];
        const auto run = [&] (int which)
        {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            if (round < kRounds / 2)
                reports[which] = installShippedPresets (rootNow, entries);
            else
                PresetStore (processor.getParameterTree(), "VYR", appDataNow); // both installers, as an instance does
        };
        if (round >= kRounds / 2)
            factoryPresetsRewritten.store (0); // one of the two claims the full rewrite
        std::thread first (run, 0), second (run, 1);
        first.join();
        second.join();

        if (round < kRounds / 2)
        {
            for (const auto& report : reports)
            {
                EXPECT_EQ (report.writeFailures, 0);
                EXPECT_EQ (report.deleteFailures, 0);
                EXPECT_TRUE (report.manifestWritten);
            }
        }
        EXPECT_FALSE (shippedPresetInstallFailed.load()) << "no warning for a complete installation";
        for (const auto& entry : entries)
            EXPECT_EQ (fileBytes (rootNow.getChildFile (entry.relativePath)), resourceBytes (entry.resourceName))
                << entry.relativePath;
        EXPECT_EQ (rootNow.getChildFile (kShippedPresetManifestName).loadFileAsString(), expectedManifest());
        EXPECT_FALSE (rootNow.getChildFile ("Factory/Retired.qor").exists());
        // 161 is the 160 shipped presets plus the manifest; folders are not counted, so the User
        // folder a store creates does not change it.
        EXPECT_EQ (rootNow.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(),
                   161)
            << "no temporary file is left behind";
    }
}
