// The tools' outputs and the plug-in's presets on the file systems and folders people write to, each
// set up by the test itself as root: FAT through FUSE and a bindfs view, where chmod is refused; a view
// where every new file is readable by all; append-only folders; a setgid folder of a group the user is
// not a member of; a full XFS disk; a kill as a new output takes its name; and a fresh home under a file
// size limit. Each skips with its reason where this machine cannot set it up. A short recording keeps
// every render quick.
#include "host/RenderToolRun.h"
#include "host/ScopedMounts.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/statvfs.h>

#include <memory>

using vyrtest::FuseCommand;
using vyrtest::FuseDisk;
using vyrtest::sameBytes;
using vyrtest::ScopedFileAttribute;
using vyrtest::ScopedMount;
using vyrtest::ScratchFolder;
using vyrtest::statusOf;
using vyrtest::ToolRun;

namespace
{
constexpr double kRecordingSeconds = 1.0; // long enough for the one preset to meet the report's limits
constexpr const char* kOnePreset = "Factory/Default";
constexpr int kFactoryPresetCount = 160;

/** What the factory presets folder is below a home. */
juce::File presetsFolderIn (const juce::File& home)
{
    return home.getChildFile (".config/qorSIG/VYR/Presets");
}

/** The names of the files and folders in `folder`, sorted and joined: what a listing shows. */
juce::String namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& item :
         folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (item.getFileName());
    names.sort (false);
    return names.joinIntoString (", ");
}

/** The writers' temporary files (vyr-XXXXXX.part) anywhere below `folder`. */
juce::String temporaryFilesBelow (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, "vyr-*.part", juce::File::FollowSymlinks::no))
        found.add (file.getRelativePathFrom (folder));
    return found.joinIntoString (", ");
}

/** A program and its arguments run with `home` as HOME and XDG_CONFIG_HOME unset, after `launcher` (a
    command that runs the words after it: prlimit, strace). */
juce::StringArray inHome (const juce::File& home, const juce::StringArray& program,
                          const juce::StringArray& launcher = {})
{
    auto words = launcher;
    words.addArray (juce::StringArray{ "env", "-u", "XDG_CONFIG_HOME", "HOME=" + home.getFullPathName() });
    words.addArray (program);
    return words;
}

juce::StringArray listPresets()
{
    return { VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--list-presets" };
}

/** A scratch folder with a short recording and its render written into that ordinary folder: the bytes
    a render must hold wherever it is written. The report of one preset on it, likewise, once asked for. */
struct ShortRender
{
    explicit ShortRender (const char* name) :
        scratch (name), recording (scratch / "recording.wav"), plainRender (scratch / "plain.wav"),
        plainReport (scratch / "plain-report.txt")
    {
        ready = vyrtest::writeLongTone (recording, kRecordingSeconds) && render (plainRender).exitCode == 0;
    }

    /** Writes the report into the ordinary folder too; false when that failed. */
    bool reportIntoOrdinaryFolder() const { return report (plainReport).exitCode == 0; }

    /** The render tool's arguments that render the recording into `output` with `bundle`. */
    juce::StringArray renderArgs (const juce::File& output, const juce::File& bundle = juce::File (VYR_VST3_PATH)) const
    {
        return { "--vst3",   bundle.getFullPathName(), "--input", recording.getFullPathName(), "--tail", "0",
                 "--output", output.getFullPathName() };
    }

    /** Renders the recording into `output`, after `launcher` where one is given. */
    ToolRun render (const juce::File& output, const juce::StringArray& launcher = {}) const
    {
        auto command = launcher;
        command.add (VYR_RENDER_PATH);
        command.addArray (renderArgs (output));
        return vyrtest::runCommand (command);
    }

    /** Reports the one preset on the recording into `out`. */
    ToolRun report (const juce::File& out) const
    {
        return vyrtest::runCommand ({ VYR_PRESET_REPORT_PATH, "--vst3", VYR_VST3_PATH, "--material",
                                      recording.getFullPathName(), "--only", kOnePreset, "--jobs", "1", "--out",
                                      out.getFullPathName() });
    }

    ScratchFolder scratch;
    const juce::File recording, plainRender, plainReport;
    bool ready = false;
};

/** Bytes that stand for an earlier output: where the tool refuses, they must stay as they are. */
juce::MemoryBlock earlierOutput()
{
    juce::MemoryBlock bytes (40000);
    juce::Random (64).fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

bool holds (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock held;
    return file.loadFileAsData (held) && held == bytes;
}

/** The system calls that change what a folder holds, with a path: a name made, removed or moved, a
    mode, owner, time or attribute set. Opening, which changes something only for writing, is told apart
    by its flags. */
const juce::StringArray kChangingCalls{ "creat",       "mkdir",        "mkdirat",   "rename",   "renameat",
                                        "renameat2",   "link",         "linkat",    "symlink",  "symlinkat",
                                        "unlink",      "unlinkat",     "rmdir",     "truncate", "chmod",
                                        "fchmodat",    "chown",        "lchown",    "fchownat", "utime",
                                        "utimes",      "utimensat",    "futimesat", "setxattr", "lsetxattr",
                                        "removexattr", "lremovexattr", "mknod",     "mknodat" };
const juce::StringArray kOpeningCalls{ "open", "openat", "openat2" };

/** strace, writing into `log` every call of the tool (and of what it starts) that could change a file;
    only those calls stop the tool (seccomp-bpf), so it runs nearly at its own pace. */
juce::StringArray straceChanges (const juce::File& log)
{
    juce::StringArray words{ "strace", "-f", "--seccomp-bpf", "-qq", "-s", "4096", "-o", log.getFullPathName() };
    words.add ("-e");
    words.add ("trace=" + kChangingCalls.joinIntoString (",") + "," + kOpeningCalls.joinIntoString (","));
    return words;
}

/** The calls in `log` (of straceChanges) that change something below `folder`. */
juce::StringArray changesBelow (const juce::File& log, const juce::File& folder)
{
    static const juce::StringArray writingFlags{ "O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE" };
    juce::StringArray changes;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
    {
        if (!line.contains ("\"" + folder.getFullPathName()))
            continue;
        const auto call = line.trimCharactersAtStart ("0123456789 ").upToFirstOccurrenceOf ("(", false, false);
        const bool writes = std::any_of (writingFlags.begin(), writingFlags.end(),
                                         [&line] (const juce::String& flag) { return line.contains (flag); });
        if (kChangingCalls.contains (call) || (kOpeningCalls.contains (call) && writes))
            changes.add (line);
    }
    return changes;
}

/** Why strace cannot trace the tools here (not installed, or tracing refused), or "". */
juce::String whyNoStrace()
{
    if (const auto missing = vyrtest::missingProgram ({ { "strace", "strace" } }); missing.isNotEmpty())
        return missing;
    auto probe = straceChanges (juce::File ("/dev/null"));
    probe.add ("true");
    const auto run = vyrtest::runSystemProgram (probe);
    return run.exitCode == 0 ? juce::String() : "strace cannot trace here: " + run.printed.trim();
}

/** A row of a table of file systems by its name: in the test's name and in what a failure prints. */
template <typename FileSystem> std::string fileSystemName (const ::testing::TestParamInfo<FileSystem>& info)
{
    return info.param.name;
}
} // namespace

// Where the file system cannot set a file's mode (chmod answers "function not implemented" on FAT through
// FUSE, "operation not permitted" under bindfs --chmod-deny) but makes, writes and renames files as `cp`
// and `mv` need, the mode it gives stands: every output and every preset is written there.
namespace
{
struct PermissionlessFileSystem
{
    const char* name;
    FuseCommand (*command) (const ScratchFolder& scratch, const juce::File& mountFolder);
};

const PermissionlessFileSystem permissionlessFileSystems[] = {
    { "FatThroughFuse", [] (const ScratchFolder& scratch, const juce::File& mountFolder)
      { return vyrtest::fatCommand (scratch / "fat.img", mountFolder, 32); } },
    { "BindfsChmodDeny",
      [] (const ScratchFolder& scratch, const juce::File& mountFolder)
      {
          const auto source = scratch / "source";
          source.createDirectory();
          return vyrtest::bindfsCommand (source, mountFolder, { "--chmod-deny" });
      } },
};

class PermissionlessFileSystemTest : public ::testing::TestWithParam<PermissionlessFileSystem>
{
};

void PrintTo (const PermissionlessFileSystem& fileSystem, std::ostream* stream)
{
    *stream << fileSystem.name;
}

} // namespace

TEST_P (PermissionlessFileSystemTest, NewAndReplacedRendersAndReportsAreWrittenWithNothingLeftBeside)
{
    const ShortRender plain ("render-permissionless");
    ASSERT_TRUE (plain.ready && plain.reportIntoOrdinaryFolder());
    const FuseDisk disk (plain.scratch / "mount", GetParam().command (plain.scratch, plain.scratch / "mount"));
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot;
    const auto folder = disk.folder.getChildFile ("outputs");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto old = earlierOutput();

    struct Case
    {
        const char* name;
        const char* output;
        bool existing, report;
    };
    const Case cases[] = {
        { "a new render", "new.wav", false, false },
        { "a render over an earlier output", "old.wav", true, false },
        { "a new report", "new.txt", false, true },
        { "a report over an earlier one", "old.txt", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = folder.getChildFile (c.output);
        if (c.existing)
        {
            ASSERT_TRUE (output.replaceWithData (old.getData(), old.getSize()));
        }
        const auto run = c.report ? plain.report (output) : plain.render (output);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (sameBytes (output, c.report ? plain.plainReport : plain.plainRender))
            << "the output holds what the same run writes into an ordinary folder";
    }
    EXPECT_EQ (namesIn (folder), juce::String ("new.txt, new.wav, old.txt, old.wav"))
        << "nothing left beside the outputs";
}

// With HOME there, the plug-in installs its factory presets once: a second start finds them intact and
// writes nothing.
TEST_P (PermissionlessFileSystemTest, AHomeThereGetsEveryFactoryPresetOnceAndKeepsNoTemporaryFile)
{
    const ScratchFolder scratch ("home-permissionless");
    const auto ordinaryHome = scratch / "ordinary-home";
    ASSERT_TRUE (ordinaryHome.createDirectory().wasOk());
    const auto listed = vyrtest::runCommand (inHome (ordinaryHome, listPresets()));
    ASSERT_EQ (listed.exitCode, 0u) << listed.printed;
    ASSERT_EQ (juce::StringArray::fromLines (listed.printed.trimEnd()).size(), kFactoryPresetCount) << listed.printed;
    const auto strace = whyNoStrace();

    const FuseDisk disk (scratch / "mount", GetParam().command (scratch, scratch / "mount"));
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot;
    const auto home = disk.folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto first = vyrtest::runCommand (inHome (home, listPresets()));
    EXPECT_EQ (first.exitCode, 0u) << first.printed;
    EXPECT_EQ (first.printed, listed.printed) << "the keys an ordinary home lists";
    EXPECT_TRUE (temporaryFilesBelow (home).isEmpty()) << temporaryFilesBelow (home);

    if (strace.isNotEmpty())
        GTEST_SKIP() << strace;
    const auto log = scratch / "second-start.strace";
    const auto second = vyrtest::runCommand (inHome (home, listPresets(), straceChanges (log)));
    EXPECT_EQ (second.exitCode, 0u) << second.printed;
    EXPECT_EQ (second.printed, listed.printed);
    ASSERT_TRUE (log.loadFileAsString().contains ("\"" + home.getFullPathName())) << "strace saw the presets read";
    const auto changes = changesBelow (log, home).joinIntoString ("\n");
    EXPECT_TRUE (changes.isEmpty()) << "a second start writes nothing, but:\n" << changes;
    EXPECT_TRUE (temporaryFilesBelow (home).isEmpty()) << temporaryFilesBelow (home);
}

INSTANTIATE_TEST_SUITE_P (RenderToolFileSystems, PermissionlessFileSystemTest,
                          ::testing::ValuesIn (permissionlessFileSystems), fileSystemName<PermissionlessFileSystem>);

// Where every new file is readable by all and no mode can be set (bindfs --chmod-deny
// --create-with-perms=go+r), a private file is never replaced by one that others may read: that is
// refused, the file kept as it was. A file no more private than what the file system makes, and a new
// file, are written.
TEST (RenderToolFileSystemsTest, WhereEveryNewFileIsReadableByAllAPrivateFileIsKeptAndOthersAreWritten)
{
    const ShortRender plain ("render-open-new-files");
    ASSERT_TRUE (plain.ready);
    const auto source = plain.scratch / "source";
    ASSERT_TRUE (source.createDirectory().wasOk());
    const FuseDisk disk (
        plain.scratch / "mount",
        vyrtest::bindfsCommand (source, plain.scratch / "mount", { "--chmod-deny", "--create-with-perms=go+r" }));
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot;
    const auto old = earlierOutput();

    struct Case
    {
        const char* name;
        mode_t before; // 0: no file yet
        bool refused;
    };
    const Case cases[] = {
        { "a private file", 0600, true },
        { "a file all may read", 0644, false },
        { "a new file", 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = disk.folder.getNonexistentChildFile ("folder", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto output = folder.getChildFile ("out.wav");
        if (c.before != 0)
        {
            // Made through the folder below the view, where chmod works.
            const auto below = source.getChildFile (folder.getFileName()).getChildFile ("out.wav");
            ASSERT_TRUE (below.replaceWithData (old.getData(), old.getSize()));
            ASSERT_EQ (chmod (below.getFullPathName().toRawUTF8(), c.before), 0);
        }
        const auto run = plain.render (output);
        ASSERT_TRUE (run.finished);
        if (c.refused)
        {
            EXPECT_NE (run.exitCode, 0u) << run.printed;
            EXPECT_TRUE (run.printed.contains ("cannot keep its permissions")) << run.printed;
            EXPECT_TRUE (holds (output, old)) << "the old file byte for byte";
            EXPECT_EQ (statusOf (output).mode, c.before);
        }
        else
        {
            EXPECT_EQ (run.exitCode, 0u) << run.printed;
            EXPECT_TRUE (sameBytes (output, plain.plainRender));
            if (c.before != 0)
            {
                EXPECT_EQ (statusOf (output).mode, c.before);
            }
        }
        EXPECT_EQ (namesIn (folder), juce::String ("out.wav")) << "nothing left beside it";
    }
}

// A folder whose entries stay (chattr +a) takes a new file, but never gives up a name: a new output there
// is written under its own name in one step, and the plug-in's presets folder collects nothing however
// often it starts. On the file systems that make files without a name (tmpfs, ext4), each mounted by the
// test, so that whatever is left goes with it.
namespace
{
struct AttributeFileSystem
{
    const char* name;
    std::unique_ptr<ScopedMount> (*mount) (const ScratchFolder& scratch);
};

const AttributeFileSystem attributeFileSystems[] = {
    { "Tmpfs",
      [] (const ScratchFolder& scratch) -> std::unique_ptr<ScopedMount>
      { return std::make_unique<vyrtest::SmallDisk> (scratch / "mount", 4096); } },
    { "Ext4",
      [] (const ScratchFolder& scratch) -> std::unique_ptr<ScopedMount>
      {
          return std::make_unique<vyrtest::LoopImageDisk> (scratch / "ext4.img", scratch / "mount", 32,
                                                           juce::StringArray{ "mkfs.ext4", "-q" }, "e2fsprogs");
      } },
};

class AppendOnlyFolderTest : public ::testing::TestWithParam<AttributeFileSystem>
{
};

void PrintTo (const AttributeFileSystem& fileSystem, std::ostream* stream)
{
    *stream << fileSystem.name;
}

} // namespace

TEST_P (AppendOnlyFolderTest, ANewRenderAndANewReportAreWrittenWithNothingElseLeft)
{
    const ShortRender plain ("render-append-only");
    ASSERT_TRUE (plain.ready && plain.reportIntoOrdinaryFolder());
    const auto disk = GetParam().mount (plain.scratch);
    if (!disk->isMounted())
        GTEST_SKIP() << disk->whyNot;
    const auto folder = disk->folder.getChildFile ("append-only");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const ScopedFileAttribute appendOnly (folder, "+a");
    if (!appendOnly.isSet())
        GTEST_SKIP() << "the file system under " << folder.getFullPathName() << " takes no chattr +a";

    const auto render = plain.render (folder.getChildFile ("new.wav"));
    EXPECT_EQ (render.exitCode, 0u) << render.printed;
    EXPECT_TRUE (sameBytes (folder.getChildFile ("new.wav"), plain.plainRender));
    const auto report = plain.report (folder.getChildFile ("new.txt"));
    EXPECT_EQ (report.exitCode, 0u) << report.printed;
    EXPECT_TRUE (sameBytes (folder.getChildFile ("new.txt"), plain.plainReport));
    EXPECT_EQ (namesIn (folder), juce::String ("new.txt, new.wav")) << "nothing left beside the outputs";
}

TEST_P (AppendOnlyFolderTest, APresetsFolderThatIsAppendOnlyCollectsNothingStartAfterStart)
{
    const ScratchFolder scratch ("presets-append-only");
    const auto disk = GetParam().mount (scratch);
    if (!disk->isMounted())
        GTEST_SKIP() << disk->whyNot;
    const auto home = disk->folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    ASSERT_EQ (vyrtest::runCommand (inHome (home, listPresets())).exitCode, 0u);
    const auto classics = presetsFolderIn (home).getChildFile ("Classics");
    const auto edited = classics.getChildFile ("01-Studio Tape Echo.qor");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (edited.loadFileAsData (bytes) && bytes.getSize() > 100);
    static_cast<char*> (bytes.getData())[100] ^= 1; // the user's edit of a factory preset
    ASSERT_TRUE (edited.replaceWithData (bytes.getData(), bytes.getSize()));
    const ScopedFileAttribute appendOnly (classics, "+a");
    if (!appendOnly.isSet())
        GTEST_SKIP() << "the file system under " << classics.getFullPathName() << " takes no chattr +a";

    for (int start = 1; start <= 3; ++start)
    {
        SCOPED_TRACE ("start " + std::to_string (start));
        const auto run = vyrtest::runCommand (inHome (home, listPresets()));
        ASSERT_TRUE (run.finished);
        const auto left = temporaryFilesBelow (classics);
        EXPECT_TRUE (left.isEmpty()) << "left in " << classics.getFullPathName() << ": " << left << "\n" << run.printed;
    }
}

INSTANTIATE_TEST_SUITE_P (RenderToolFileSystems, AppendOnlyFolderTest, ::testing::ValuesIn (attributeFileSystems),
                          fileSystemName<AttributeFileSystem>);

// A setgid folder hands its group to every new file, so a file of that group there can be replaced by a
// user who is not a member of it, as `cp` replaces it: the replacement gets the same group.
TEST (RenderToolFileSystemsTest, InASetgidFolderAUserReplacesItsOwnFileOfTheFoldersGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the tool as another user and give a folder a group it is not in";
    const auto* users = getgrnam ("users");
    if (users == nullptr)
        GTEST_SKIP() << "this system has no group named users";
    const gid_t usersGroup = users->gr_gid;
    const ShortRender plain ("render-setgid");
    ASSERT_TRUE (plain.ready);
    const vyrtest::OrdinaryUserTool user (plain.scratch.folder);
    const auto home = plain.scratch / "home", team = plain.scratch / "team";
    ASSERT_TRUE (user.isReady() && vyrtest::makeSharedFolder (home));
    ASSERT_TRUE (team.createDirectory().wasOk());
    ASSERT_EQ (chown (team.getFullPathName().toRawUTF8(), 0, usersGroup), 0);
    ASSERT_EQ (chmod (team.getFullPathName().toRawUTF8(), 02777), 0);

    const auto output = team.getChildFile ("out.wav");
    for (const auto* render : { "the first render", "a render over it" })
    {
        SCOPED_TRACE (render);
        const auto run = user.run (home.getFullPathName(), plain.renderArgs (output, user.bundle));
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (sameBytes (output, plain.plainRender));
        EXPECT_EQ (statusOf (output).owner, 65534u);
        EXPECT_EQ (statusOf (output).group, usersGroup) << "the folder's group";
        EXPECT_EQ (namesIn (team), juce::String ("out.wav")) << "nothing left beside it";
    }
}

// XFS keeps blocks back for itself, so a write it cuts short leaves free blocks behind: the reason is
// still that the disk is full.
TEST (RenderToolFileSystemsTest, AFullXfsDiskFailsSayingNoSpaceAndKeepsTheOldOutput)
{
    const ShortRender plain ("render-full-xfs");
    ASSERT_TRUE (plain.ready);
    const vyrtest::LoopImageDisk disk (plain.scratch / "xfs.img", plain.scratch / "mount", 320, { "mkfs.xfs", "-q" },
                                       "xfsprogs");
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot;
    const auto old = earlierOutput();

    for (const bool existing : { false, true })
    {
        SCOPED_TRACE (existing ? "over an earlier output" : "a new output");
        const auto folder = disk.folder.getNonexistentChildFile ("folder", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto output = folder.getChildFile ("out.wav"), filler = disk.folder.getChildFile ("filler");
        if (existing)
        {
            ASSERT_TRUE (output.replaceWithData (old.getData(), old.getSize()));
        }
        // Fills the disk but for half of what the render needs.
        struct statvfs space
        {
        };
        ASSERT_EQ (statvfs (disk.folder.getFullPathName().toRawUTF8(), &space), 0);
        const auto room = static_cast<juce::int64> (space.f_bavail) * static_cast<juce::int64> (space.f_frsize);
        const auto fill = juce::String (room - plain.plainRender.getSize() / 2);
        ASSERT_EQ (vyrtest::runSystemProgram ({ "fallocate", "-l", fill, filler.getFullPathName() }).exitCode, 0u);

        const auto run = plain.render (output);
        ASSERT_TRUE (run.finished);
        EXPECT_NE (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (run.printed.contains ("no space left on the device")) << run.printed;
        if (existing)
        {
            EXPECT_TRUE (holds (output, old)) << "the old output byte for byte";
        }
        EXPECT_EQ (namesIn (folder), juce::String (existing ? "out.wav" : "")) << "nothing left";
        EXPECT_TRUE (filler.deleteFile());
    }
}

// A new output takes its name in one step, so a kill at any step leaves nothing but, at most, the
// complete output. strace ends the tool with SIGKILL as it enters the call; the same kill is first seen
// to stop `mv` or `ln`, so that a row cannot pass by a kill that never comes.
TEST (RenderToolFileSystemsTest, AKillAsANewOutputTakesItsNameLeavesNothingButTheCompleteOutput)
{
    const ShortRender plain ("render-killed-naming");
    ASSERT_TRUE (plain.ready);
    if (const auto why = whyNoStrace(); why.isNotEmpty())
        GTEST_SKIP() << why;
    struct Case
    {
        const char* name;
        const char* calls;
        const char* naming; // a program that gives a file a second name through those calls
    };
    const Case cases[] = {
        { "at the rename", "rename,renameat,renameat2", "mv" },
        { "at the link", "link,linkat", "ln" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::StringArray killAtTheCall{ "strace",
                                               "-f",
                                               "-qq",
                                               "-o",
                                               "/dev/null",
                                               "-e",
                                               "trace=" + juce::String (c.calls),
                                               "-e",
                                               "inject=" + juce::String (c.calls) + ":signal=KILL" };
        const auto probe = plain.scratch / "probe", probeName = plain.scratch / "probe-named";
        ASSERT_TRUE (probe.replaceWithText ("a file to name"));
        auto naming = killAtTheCall;
        naming.addArray (juce::StringArray{ c.naming, probe.getFullPathName(), probeName.getFullPathName() });
        vyrtest::runCommand (naming);
        ASSERT_FALSE (probeName.exists()) << "strace did not stop " << c.naming << " at the call";

        const auto folder = plain.scratch.folder.getNonexistentChildFile ("folder", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto output = folder.getChildFile ("new.wav");
        const auto run = plain.render (output, killAtTheCall);
        ASSERT_TRUE (run.finished);
        const auto left = namesIn (folder);
        EXPECT_TRUE (left.isEmpty() || left == "new.wav") << "left: " << left << "\n" << run.printed;
        if (output.existsAsFile())
        {
            EXPECT_TRUE (sameBytes (output, plain.plainRender)) << "only the complete output";
        }
    }
}

// A home whose factory presets cannot be written says why: the system's reason, not advice to move the
// home elsewhere.
TEST (RenderToolFileSystemsTest, AFreshHomeUnderAFileSizeLimitSaysTheLimitWhyItHoldsNoPreset)
{
    if (const auto missing = vyrtest::missingProgram ({ { "prlimit", "util-linux" } }); missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const ScratchFolder scratch ("home-size-limit");
    const auto home = scratch / "home";
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto run = vyrtest::runCommand (
        inHome (home, listPresets(), { vyrtest::findProgram ("prlimit").getFullPathName(), "--fsize=16", "--" }));
    ASSERT_TRUE (run.finished);
    EXPECT_TRUE (run.printed.contains ("the file would be larger than the file system or the file size limit allows"))
        << run.printed;
    EXPECT_FALSE (run.printed.contains ("set HOME to a home folder you can write in")) << run.printed;
}

// A home on a disk that holds only some of the factory presets: the list gives those, says on stderr that
// the plug-in could not complete them, with the system's reason, and a key among the missing ones says so.
TEST (RenderToolFileSystemsTest, AHomeOnADiskThatFillsDuringTheInstallSaysWhySomePresetsAreMissing)
{
    const ScratchFolder scratch ("home-filled");
    const vyrtest::SmallDisk disk (scratch / "disk", 24);
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot;
    const auto home = disk.folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto listed = vyrtest::runCommand (inHome (home, listPresets()), juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (listed.finished);
    EXPECT_EQ (listed.exitCode, 0u);
    const auto keys = juce::StringArray::fromLines (listed.printed.trimEnd());
    ASSERT_GT (keys.size(), 0);
    ASSERT_LT (keys.size(), kFactoryPresetCount) << "the disk holds only some of them";

    const auto said = vyrtest::runCommand (inHome (home, listPresets()), juce::ChildProcess::wantStdErr);
    const juce::String incomplete ("the plug-in could not complete its factory presets in ");
    EXPECT_TRUE (said.printed.contains (incomplete)) << said.printed;
    EXPECT_TRUE (said.printed.contains ("so some may be missing: no space left on the device")) << said.printed;

    const juce::String missingKey =
        keys.contains ("Vocal/Vocal Slap") ? "Classics/01-Studio Tape Echo" : "Vocal/Vocal Slap";
    ASSERT_FALSE (keys.contains (missingKey));
    const auto render =
        vyrtest::runCommand (inHome (home, { VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--preset", missingKey,
                                             "--output", (scratch / "out.wav").getFullPathName() }));
    EXPECT_EQ (render.exitCode, 1u);
    EXPECT_TRUE (render.printed.contains ("\"" + missingKey + "\" is not a preset, and " + incomplete))
        << render.printed;
}
