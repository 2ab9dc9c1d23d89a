// Preset folders, keys, typed names, listing, saving and deleting, on a temporary preset root.
#include "state/PresetStoreFixture.h"
#include "state/ShippedPresets.h"
#include "state/ParameterTable.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace
{
// Lets table rows write "" for "no file": an empty juce::File becomes an empty string, and any
// other file becomes its path under root, such as "Factory/Default.qor".
juce::String relativeOrEmpty (const juce::File& file, const juce::File& root)
{
    return file == juce::File() ? juce::String() : file.getRelativePathFrom (root);
}
} // namespace

// The rows encode the rules sanitisePresetName must keep: a trailing .qor in any case is dropped,
// reserved and control characters become spaces, whitespace runs collapse to one space, and
// trailing dots and spaces are trimmed. A Windows device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9), with or without an extension, yields an empty name, but COM0, COM10, CONSOLE and
// "CON x" pass.
TEST (PresetNames, SanitisingMakesSafeFileNames)
{
    struct Row
    {
        const char* name;
        const char* typed;
        const char* expected;
    };
    // Ten letters repeated seven times gives 70 characters, so the cut to 64 is visible.
    const juce::String seventy = juce::String::repeatedString ("abcdefghij", 7);
    // 62 + 3 + 4 = 69 characters; the cut at 64 keeps 62 x's and two dots, and trimming trailing
    // dots must then leave just the 62 x's.
    const juce::String cutAtDots = juce::String::repeatedString ("x", 62) + "..." + "tail";
    const Row rows[] = {
        { "spaces and capital extension", "  My Preset.QOR  ", "My Preset" },
        { "reserved characters", "a:b?c", "a b c" },
        { "all reserved characters", "a\"b*c/d<e>f|g\\h", "a b c d e f g h" },
        { "tab between words", "a\tb", "a b" },
        { "double space", "a  b", "a b" },
        { "control characters",
          "a\x01\x02"
          "b",
          "a b" },
        { "trailing dots", "Name...", "Name" },
        { "trailing dots and spaces", "Name. . .", "Name" },
        { "three dots", "...", "" },
        { "one dot", ".", "" },
        { "only spaces", "     ", "" },
        { "only an extension", ".qor", "" },
        { "empty", "", "" },
        { "dots inside survive", "a..b", "a..b" },
        { "leading dot kept", ".hidden", ".hidden" },
        { "tilde kept", "~Lead", "~Lead" },
        { "path separators", "../../escape", ".. .. escape" },
        { "CON", "CON", "" },
        { "con any case", "con", "" },
        { "PRN", "Prn", "" },
        { "AUX", "aux", "" },
        { "NUL", "NUL", "" },
        { "COM1", "COM1", "" },
        { "lpt9", "lpt9", "" },
        { "con with extension", "con.txt", "" },
        { "COM9 with extension", "COM9.bak", "" },
        { "COM0 accepted", "COM0", "COM0" },
        { "COM10 accepted", "COM10", "COM10" },
        { "CONSOLE accepted", "CONSOLE", "CONSOLE" },
        { "CON x accepted", "CON x", "CON x" },
        { "unicode kept", "Caf\xc3\xa9 \xe2\x98\x85", "Caf\xc3\xa9 \xe2\x98\x85" },
    };
    // Both typed and expected text go through CharPointer_UTF8, so the multi-byte row is compared
    // as characters rather than raw bytes.
    for (const auto& row : rows)
        EXPECT_EQ (PresetStore::sanitisePresetName (juce::CharPointer_UTF8 (row.typed)),
                   juce::String (juce::CharPointer_UTF8 (row.expected)))
            << row.name;

    EXPECT_EQ (PresetStore::sanitisePresetName (seventy), seventy.substring (0, 64)) << "70 characters keep 64";
    EXPECT_EQ (PresetStore::sanitisePresetName (cutAtDots), juce::String::repeatedString ("x", 62))
        << "dots exposed by the cut are removed";
}

// resolvePresetFile and resolvePresetKey must agree on every row. Backslashes act as separators,
// outer spaces and a .qor extension in any case are stripped, "." segments vanish, and a leading
// slash stays under the root. Any "..", drive or colon, and any blank or extension-only key gives
// an empty file. A key with a folder resolves even when its file is missing.
TEST_F (PresetStoreTest, KeysResolveOnlyInsideTheRoot)
{
    struct Row
    {
        const char* key;
        const char* file;    // resolvePresetFile, relative to the root; "" = empty File
        const char* keyFile; // resolvePresetKey
    };
    const Row rows[] = {
        { "Factory/Default", "Factory/Default.qor", "Factory/Default.qor" },
        { "\\Factory\\Default", "Factory/Default.qor", "Factory/Default.qor" },
        { "  Factory/Default.QOR  ", "Factory/Default.qor", "Factory/Default.qor" },
        { "User/Not There", "User/Not There.qor", "User/Not There.qor" },
        { "Factory/./Default", "Factory/Default.qor", "Factory/Default.qor" },
        { "/etc/passwd", "etc/passwd.qor", "etc/passwd.qor" },
        { "~/x", "~/x.qor", "~/x.qor" },
        { "..", "", "" },
        { "../x", "", "" },
        { "Factory/../../x", "", "" },
        { "User/..", "", "" },
        { "C:\\x", "", "" },
        { "User/a:b", "", "" },
        { "", "", "" },
        { "   ", "", "" },
        { "/", "", "" },
        { ".qor", "", "" },
        { "Missing", "", "" }, // a bare name that names no preset
    };
    for (const auto& row : rows)
    {
        const auto file = store->resolvePresetFile (row.key);
        const auto keyFile = store->resolvePresetKey (row.key);
        EXPECT_EQ (relativeOrEmpty (file, root), row.file) << "resolvePresetFile " << row.key;
        EXPECT_EQ (relativeOrEmpty (keyFile, root), row.keyFile) << "resolvePresetKey " << row.key;
        // Whatever spelling is accepted, a non-empty result must sit below the root, never at it
        // or outside it.
        for (const auto& f : { file, keyFile })
        {
            if (f != juce::File())
            {
                EXPECT_TRUE (f.isAChildOf (root)) << row.key;
            }
        }
    }
}

// A bare name is looked up in User before Factory, and only resolvePresetFile accepts one.
TEST_F (PresetStoreTest, BareNamesFindUserPresetsBeforeFactoryOnes)
{
    EXPECT_EQ (store->resolvePresetFile ("Default"), root.getChildFile ("Factory/Default.qor"));
    EXPECT_EQ (store->resolvePresetKey ("Default"), juce::File()) << "a key needs a folder";

    // Once a user copy exists, the same bare name, here with its extension, switches to the User
    // file.
    writeText (root.getChildFile ("User/Default.qor"), "x");
    EXPECT_EQ (store->resolvePresetFile ("Default.qor"), root.getChildFile ("User/Default.qor"));

    // A leading tilde is an ordinary character, not the home folder.
    writeText (root.getChildFile ("User/~Lead.qor"), "x");
    EXPECT_EQ (store->resolvePresetFile ("~Lead"), root.getChildFile ("User/~Lead.qor"));

    // A directory whose name ends in .qor must not be taken for a preset.
    ASSERT_TRUE (root.getChildFile ("User/Folder.qor").createDirectory().wasOk());
    EXPECT_EQ (store->resolvePresetFile ("Folder"), juce::File()) << "a folder is not a preset";
}

TEST_F (PresetStoreTest, ListsEveryPresetKeyOnceSortedAndSurvivesSymlinkCycles)
{
    writeText (root.getChildFile ("User/b second.qor"), "x");
    writeText (root.getChildFile ("User/A first.qor"), "x");
    writeText (root.getChildFile ("User/Sub/Deep.qor"), "x");
    writeText (root.getChildFile ("User/notes.txt"), "x");
    writeText (root.getChildFile ("Loose.qor"), "x");
    ASSERT_TRUE (root.getChildFile ("User/Looks Like.qor").createDirectory().wasOk());
    // Makes User/Loop a link back to the root, so a listing that followed links would walk User
    // again forever.
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("User/Loop"), true));
    // Names in another encoding than UTF-8, which the framework cannot hold, and a link to nothing: none
    // is a preset the browser could load.
    const auto user = root.getChildFile ("User").getFullPathName().toStdString();
    for (const auto& name : { std::string ("caf\xE9.qor"), std::string ("caf\xE9/In Latin-1.qor") })
    {
        const auto path = user + "/" + name;
        // For the first name the parent is User itself, which already exists; the mkdir result is
        // ignored either way.
        mkdir (path.substr (0, path.rfind ('/')).c_str(), 0755);
        FILE* file = std::fopen (path.c_str(), "w");
        ASSERT_NE (file, nullptr) << name;
        std::fclose (file);
    }
    // A dangling link: the name ends in .qor but no file stands behind it.
    ASSERT_TRUE (juce::File (juce::String ("/nowhere/at/all.qor"))
                     .createSymbolicLink (root.getChildFile ("User/Gone.qor"), false));

    const auto keys = store->listPresets();
    // The three user presets counted are A first, b second and Sub/Deep; notes.txt, Loose, the
    // Looks Like folder, Loop, the undecodable names and Gone must add nothing.
    EXPECT_EQ (keys.size(), 160 + 3) << keys.joinIntoString (" | ");
    for (const auto* key : { "User/A first", "User/b second", "User/Sub/Deep", "Factory/Default" })
        EXPECT_TRUE (keys.contains (key)) << key;
    EXPECT_FALSE (keys.contains ("Loose")) << "files directly in the root are not presets";

    // sort(true) ignores case, so the listing must already be in case-insensitive order, with "A
    // first" before "b second".
    auto sorted = keys;
    sorted.sort (true);
    EXPECT_EQ (keys, sorted);
    // Any key under User/Loop would mean the cycle was entered.
    int throughTheLink = 0;
    for (const auto& key : keys)
        throughTheLink += key.startsWith ("User/Loop") ? 1 : 0;
    EXPECT_EQ (throughTheLink, 0) << "followed a symlink back into the root";
}

TEST_F (PresetStoreTest, AnExtensionInCapitalsIsAPresetUnderItsOwnSpelling)
{
    // File names ignore letter case on Windows, so X.QOR is a preset there, listed under its own
    // spelling, and loads and deletes through that key; the same holds where names are case-sensitive.
    const auto upper = root.getChildFile ("User/X.QOR");
    // A copy of Default with feedback changed from 50 to 77, so a load through the X.QOR key can
    // be seen in the parameter.
    writeText (upper, root.getChildFile ("Factory/Default.qor")
                          .loadFileAsString()
                          .replace ("\"vyrDelayFeedback\" value=\"50.0\"", "\"vyrDelayFeedback\" value=\"77.0\""));
    writeText (root.getChildFile ("User/ab.qor"), "x");
    writeText (root.getChildFile ("User/AB.qor"), "x");

    const auto keys = store->listPresets();
    // A capital extension is kept in the key, while ab and AB stay two keys.
    for (const auto* key : { "User/X.QOR", "User/ab", "User/AB" })
        EXPECT_TRUE (keys.contains (key)) << key;
    EXPECT_EQ (store->resolvePresetFile ("User/X.QOR"), upper);
    EXPECT_EQ (store->resolvePresetFile ("X.QOR"), upper) << "as a bare name";
    EXPECT_EQ (store->resolvePresetKey ("User/X.QOR"), upper);

    // Starting from 10 proves that the load, not a default, set 77.
    setReal (parameterId (rawDelayFeedback), 10.0f);
    EXPECT_TRUE (store->loadPresetFile (store->resolvePresetFile ("User/X.QOR")));
    EXPECT_NEAR (real (parameterId (rawDelayFeedback)), 77.0f, 1.0e-3f);
    EXPECT_TRUE (store->deleteUserPreset ("User/X.QOR"));
    EXPECT_FALSE (upper.exists());
    // With the capitalised file gone, the key falls back to the lower-case .qor form, as for any
    // missing preset.
    EXPECT_EQ (store->resolvePresetFile ("User/X.QOR"), root.getChildFile ("User/X.qor")) << "gone: the usual form";
}

// Code 0 is success and code 1 a bad name. "a..b" survives sanitising but is refused as a path,
// and "C:\evil" saves as "C evil" because the colon and backslash become spaces.
TEST_F (PresetStoreTest, SavingReportsEveryOutcome)
{
    struct Row
    {
        const char* typed;
        int code;
        const char* message;
        const char* key;
    };
    const Row rows[] = {
        { "My Echo.qor", 0, "", "User/My Echo" },
        { "  spaced   out  ", 0, "", "User/spaced out" },
        { "C:\\evil", 0, "", "User/C evil" },
        { "     ", 1, "Preset name cannot be empty.", "" },
        { "CON", 1, "Preset name cannot be empty.", "" },
        { "a..b", 1, "Invalid user preset path.", "" },
        { "../../escape", 1, "Invalid user preset path.", "" },
    };
    for (const auto& row : rows)
    {
        // Seeding key and path with "stale" shows that a failed save clears both rather than
        // leaving them untouched.
        juce::String key = "stale", path = "stale";
        const auto result = store->saveUserPreset (row.typed, key, path);
        EXPECT_EQ (result.code, row.code) << row.typed;
        EXPECT_EQ (result.message, row.message) << row.typed;
        EXPECT_EQ (key, row.key) << row.typed;
        if (row.code == 0)
        {
            const juce::File saved (path);
            EXPECT_EQ (saved, store->resolvePresetFile (key)) << row.typed;
            EXPECT_TRUE (saved.isAChildOf (root.getChildFile ("User"))) << row.typed;
            EXPECT_GT (saved.getSize(), 0) << row.typed;
            // The typed name, before sanitising, must map to the same file through
            // getUserPresetFile.
            EXPECT_EQ (store->getUserPresetFile (row.typed), saved) << row.typed;
        }
        else
        {
            EXPECT_TRUE (path.isEmpty()) << row.typed;
        }
    }
    EXPECT_EQ (root.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 0)
        << "nothing may land beside the root";
    // "..." sanitises to nothing, so there is no user file for it.
    EXPECT_EQ (store->getUserPresetFile ("..."), juce::File());
}

TEST_F (PresetStoreTest, SavingAgainReplacesThePreset)
{
    juce::String key, path;
    setReal (parameterId (rawDelayFeedback), 20.0f);
    ASSERT_EQ (store->saveUserPreset ("Twice", key, path).code, 0);
    setReal (parameterId (rawDelayFeedback), 70.0f);
    ASSERT_EQ (store->saveUserPreset ("Twice", key, path).code, 0);
    // 70.0 is the second value, so the file holds the later save.
    EXPECT_TRUE (juce::File (path).loadFileAsString().contains ("value=\"70.0\""));
    // One file in User means the second save left no temporary or backup file beside the preset.
    EXPECT_EQ (root.getChildFile ("User").findChildFiles (juce::File::findFiles, false).size(), 1)
        << "no temporary file is left behind";
}

// Order matters: the backslash and leading-slash rows must run before "user/Mine", since they
// check that Mine.qor still exists. Deleting accepts a lower-case "user" folder but rejects other
// spellings that resolving accepts, and it never removes Factory files or folders.
TEST_F (PresetStoreTest, DeletesOnlyExistingUserPresets)
{
    struct Row
    {
        const char* key;
        bool deleted;
        const char* file; // the file that must be gone (deleted) or still there
    };
    const Row rows[] = {
        { "Factory/Default", false, "Factory/Default.qor" },
        { "User/../Factory/Default", false, "Factory/Default.qor" },
        { "User/Missing", false, "" },
        { "User/Folder", false, "User/Folder.qor" },
        { "User\\Mine", false, "User/Mine.qor" },
        { "/User/Mine", false, "User/Mine.qor" },
        { "user/Mine", true, "User/Mine.qor" },
        { "User/Other.qor", true, "User/Other.qor" },
        { "User/Link", true, "User/Link.qor" }, // a link to a shipped preset: the link goes, not its target
    };
    // User/Link.qor is a link whose target is the shipped Default preset.
    ASSERT_TRUE (
        root.getChildFile ("Factory/Default.qor").createSymbolicLink (root.getChildFile ("User/Link.qor"), true));
    writeText (root.getChildFile ("User/Mine.qor"), "x");
    writeText (root.getChildFile ("User/Other.qor"), "x");
    ASSERT_TRUE (root.getChildFile ("User/Folder.qor").createDirectory().wasOk());

    for (const auto& row : rows)
    {
        EXPECT_EQ (store->deleteUserPreset (row.key), row.deleted) << row.key;
        if (juce::String (row.file).isNotEmpty())
        {
            EXPECT_EQ (root.getChildFile (row.file).exists(), !row.deleted) << row.key;
        }
    }
    // Deleting the link must leave its target in place.
    EXPECT_TRUE (root.getChildFile ("Factory/Default.qor").existsAsFile());
}

// writePresetFile codes: 2 when the parent cannot be made or the file is empty, 3 when the target
// is read-only, and 4 when no temporary file can be opened beside it.
TEST_F (PresetStoreTest, UnwritableTargetsReportTheirCodeAndKeepTheOldFile)
{
    // Blocked parent: a regular file stands where the folder would be created.
    writeText (root.getChildFile ("Blocker"), "x");
    const auto blocked = store->writePresetFile (root.getChildFile ("Blocker/Sub/x.qor"));
    EXPECT_EQ (blocked.code, 2);
    EXPECT_EQ (blocked.message, "Failed to create preset parent directory.");
    EXPECT_EQ (store->writePresetFile (juce::File()).code, 2);

    // The super-user bypasses permission bits, so the read-only rows would succeed and give false
    // failures.
    if (runningAsRoot())
        GTEST_SKIP() << "running as root: write permissions are not enforced, so the read-only cases "
                        "cannot fail here; run the unit tests as an unprivileged user to cover them";

    struct Row
    {
        const char* name;
        bool fileReadOnly;
        bool folderReadOnly;
        int code;
        const char* message;
    };
    const Row rows[] = {
        { "read-only file", true, false, 3, "Write access denied for preset target." },
        { "read-only folder", false, true, 4, "Failed to open temporary preset file." },
    };
    for (const auto& row : rows)
    {
        const auto folder = root.getChildFile ("User").getChildFile (row.name);
        const auto target = folder.getChildFile ("Old.qor");
        writeText (target, "old contents");
        target.setReadOnly (row.fileReadOnly);
        folder.setReadOnly (row.folderReadOnly);

        const auto result = store->writePresetFile (target);
        EXPECT_EQ (result.code, row.code) << row.name;
        EXPECT_EQ (result.message, row.message) << row.name;
        EXPECT_EQ (target.loadFileAsString(), "old contents") << row.name;
        // Still one file: the failed write left no temporary file in the folder.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1) << row.name;

        // Write access is restored so the next row and TearDown can change the folder.
        folder.setReadOnly (false);
        target.setReadOnly (false);
    }

    // The same through a save: a read-only user preset is not replaced.
    const auto mine = root.getChildFile ("User/Locked.qor");
    writeText (mine, "old contents");
    mine.setReadOnly (true);
    juce::String key, path;
    // Through a save, the read-only target gives code 3, and key and path are left empty.
    EXPECT_EQ (store->saveUserPreset ("Locked", key, path).code, 3);
    EXPECT_TRUE (key.isEmpty() && path.isEmpty());
    EXPECT_EQ (mine.loadFileAsString(), "old contents");
}

namespace
{
// A missing file leaves the block empty, so for a new preset, "before" and "after" are both empty.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Keeps the permission, setuid, setgid and sticky bits (07777); 0 means stat failed.
mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Links are listed but not followed, and the names are sorted so two listings compare regardless
// of directory order.
juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// A host may run under a file size limit (ulimit -f, a service's LimitFSIZE) smaller than a preset: the
// write falls short, and a write past the limit would end the host (SIGXFSZ). The save runs in a child
// process under such a limit, so a signal it raised would end the child, not the test.
TEST_F (PresetStoreTest, UnderAFileSizeLimitASaveFailsKeepsTheOldFileAndRaisesNoSignal)
{
    // 600 bytes is well below a whole preset, so every complete write must run into the limit.
    constexpr rlim_t kLimitBytes = 600; // a saved preset is about 1.5 KB
    struct Row
    {
        const char* name;
        bool existing;
    };
    const Row rows[] = { { "over an existing preset", true }, { "a new preset", false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto userFolder = root.getChildFile ("User");
        const auto target = userFolder.getChildFile ("Limited.qor");
        // Each row starts without the file, so the new-preset row really creates one.
        target.deleteFile();
        juce::String key, path;
        if (row.existing)
        {
            ASSERT_EQ (store->saveUserPreset ("Limited", key, path).code, 0);
        }
        // Different feedback values ensure a save that went through would change the bytes.
        setReal (parameterId (rawDelayFeedback), row.existing ? 71.0f : 72.0f);
        const auto before = bytesOf (target);
        const auto namesBefore = fileNamesIn (userFolder);

        // EXPECT_EXIT runs this in a child process. The lambda returns true only when the save
        // reports a nonzero code, and the child must exit normally with code 0.
        EXPECT_EXIT (vyrtest::endAfterWritingUnderFileSizeLimit (
                         kLimitBytes, [&] { return store->saveUserPreset ("Limited", key, path).code != 0; }),
                     ::testing::ExitedWithCode (0), "")
            << "the save fails, and raises no signal";
        EXPECT_EQ (bytesOf (target), before) << "the old preset is kept byte for byte";
        // A failed new save must not leave a partial file under the preset name.
        EXPECT_EQ (target.existsAsFile(), row.existing);
        EXPECT_EQ (fileNamesIn (userFolder), namesBefore) << "and no other file is left";
    }
}

TEST_F (PresetStoreTest, ASavedOverPresetKeepsItsModeAndANewOneGetsTheUmasksMode)
{
    const auto target = root.getChildFile ("User/Private.qor");
    juce::String key, path;
    ASSERT_EQ (store->saveUserPreset ("Private", key, path).code, 0);
    float feedback = 60.0f;
    // Each mode is set with chmod before saving again; the replaced file must keep exactly that
    // mode.
    for (const mode_t mode : { 0600u, 0640u, 0604u, 0664u })
    {
        // Traced in hex, so 0600 shows as 180.
        SCOPED_TRACE (juce::String::toHexString (static_cast<int> (mode)));
        ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), mode), 0);
        // Pre-increment gives 61, 62, 63 and 64, so each save changes the bytes.
        setReal (parameterId (rawDelayFeedback), ++feedback);
        const auto before = bytesOf (target);
        ASSERT_EQ (store->saveUserPreset ("Private", key, path).code, 0);
        EXPECT_NE (bytesOf (target), before) << "saved over";
        EXPECT_EQ (modeOf (target), mode);
    }

    // With umask 027, 0666 & ~027 = 0640 for a file that did not exist before.
    const auto previousMask = umask (027);
    ASSERT_EQ (store->saveUserPreset ("Brand New", key, path).code, 0);
    umask (previousMask);
    EXPECT_EQ (modeOf (root.getChildFile ("User/Brand New.qor")), 0640u) << "0666 less the umask";
}

TEST_F (PresetStoreTest, WithoutAnApplicationDataFolderNothingIsStored)
{
    // Both an empty file and the file-system root count as having no application-data folder.
    for (const auto& folder : { juce::File(), juce::File ("/") })
    {
        SCOPED_TRACE (folder.getFullPathName());
        PresetStore homeless (processor.getParameterTree(), "VYR", folder);
        EXPECT_EQ (homeless.getRootFolder(), juce::File());
        // The shared flag must be set once construction finds no place to install shipped presets.
        EXPECT_TRUE (shippedPresetInstallFailed.load()) << "the browser must warn";
        EXPECT_FALSE (homeless.ensureFactoryPresets());
        EXPECT_TRUE (homeless.listPresets().isEmpty());
        EXPECT_EQ (homeless.resolvePresetFile ("Factory/Default"), juce::File());
        EXPECT_EQ (homeless.resolvePresetFile ("Default"), juce::File());
        EXPECT_EQ (homeless.getUserPresetFile ("Mine"), juce::File());
        EXPECT_FALSE (homeless.deleteUserPreset ("User/Mine"));

        juce::String key, path;
        const auto result = homeless.saveUserPreset ("Mine", key, path);
        // Without a root, a save fails with the same code as an unwritable parent.
        EXPECT_EQ (result.code, 2);
        EXPECT_TRUE (key.isEmpty() && path.isEmpty());
    }
    // For the "/" case, nothing may be created directly in the file-system root.
    EXPECT_FALSE (juce::File ("/qorSIG").exists()) << "never falls back to the file-system root";
}
