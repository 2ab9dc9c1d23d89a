// The render tool's last step, used as a user does: a disk that fills in the render's last kilobytes,
// a file size limit, a temporary folder too small for a stream's render, the permissions and owner of
// the file it replaces, names as long as the file system takes, its own standard output as the
// output, and the files it reads in the same run refused as output.
#include "host/RenderToolRun.h"
#include "host/ScopedMounts.h"
#include "tools/host/OfflineRender.h"

#include <gtest/gtest.h>

#include <optional>

using vyrtest::FileStatus;
using vyrtest::kPageBytes;
using vyrtest::kTapeEchoKey;
using vyrtest::pagesFor;
using vyrtest::runRenderTool;
using vyrtest::sameBytes;
using vyrtest::ScopedFileAttribute;
using vyrtest::ScratchFolder;
using vyrtest::SmallDisk;
using vyrtest::statusOf;

namespace
{
/** Bytes that stand for an earlier render: whatever the tool does, they must stay as they are. */
juce::MemoryBlock earlierRender()
{
    juce::MemoryBlock bytes (40000);
    juce::Random (53).fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

bool holds (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock held;
    return file.loadFileAsData (held) && held == bytes;
}

vyrtest::ToolRun renderPhrase (const juce::File& output, const juce::StringArray& before = {})
{
    auto command = before;
    command.addArray (
        juce::StringArray{ VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--output", output.getFullPathName() });
    return vyrtest::runCommand (command);
}

} // namespace

// As an ordinary user would meet it: the tool runs as nobody (the disk can be mounted only by root),
// writing over a file of its own.
TEST (RenderToolLastStepTest, ADiskThatFillsInTheLastKilobytesFailsWithTheReasonAndKeepsTheOldOutput)
{
    const ScratchFolder scratch ("render-full-disk");
    const auto plain = scratch / "plain.wav", home = scratch / "home";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    const vyrtest::OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady() && vyrtest::makeSharedFolder (home));
    const auto old = earlierRender();
    const auto needed = pagesFor (static_cast<juce::int64> (old.getSize())) + pagesFor (plain.getSize());

    struct Case
    {
        const char* name;
        juce::int64 pagesShort;
    };
    const Case cases[] = {
        { "one page short", 1 }, { "two pages short", 2 }, { "three pages short", 3 },
        { "64 KiB short", 16 },  { "room enough", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const SmallDisk disk (scratch / "disk", needed - c.pagesShort);
        if (!disk.isMounted())
            GTEST_SKIP() << disk.whyNot;
        const auto output = disk.folder.getChildFile ("out.wav");
        ASSERT_TRUE (output.replaceWithData (old.getData(), old.getSize()));
        ASSERT_EQ (chown (output.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        const auto run = user.run (home.getFullPathName(),
                                   { "--vst3", user.bundle.getFullPathName(), "--output", output.getFullPathName() });
        ASSERT_TRUE (run.finished);
        if (c.pagesShort == 0)
        {
            EXPECT_EQ (run.exitCode, 0u) << run.printed;
            EXPECT_TRUE (sameBytes (output, plain)) << "the render as before";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1u) << run.printed;
            EXPECT_TRUE (run.printed.contains ("Could not write " + output.getFullPathName() +
                                               ": no space left on the device; the output was left as it was"))
                << run.printed;
            EXPECT_FALSE (run.printed.contains ("Rendered")) << run.printed;
            EXPECT_TRUE (holds (output, old)) << "the old output byte for byte";
        }
        EXPECT_EQ (disk.countFiles(), 1) << "no temporary file left";
    }
}

// A file size limit (ulimit -f) stops a write as a full disk does, for any user: the tool reports it
// instead of being ended by the limit's signal with its temporary file left behind.
TEST (RenderToolLastStepTest, AFileSizeLimitReachedInTheLastKilobytesFailsWithTheReasonAndKeepsTheOldOutput)
{
    const ScratchFolder scratch ("render-size-limit");
    const auto plain = scratch / "plain.wav", output = scratch / "out.wav";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    const auto old = earlierRender();
    for (const juce::int64 bytesShort : { 1, 4096, 40000 })
    {
        SCOPED_TRACE (bytesShort);
        ASSERT_TRUE (output.replaceWithData (old.getData(), old.getSize()));
        const auto limit = "--fsize=" + juce::String (plain.getSize() - bytesShort);
        const auto run = renderPhrase (output, { "prlimit", limit, "--" });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        EXPECT_TRUE (
            run.printed.contains ("Could not write " + output.getFullPathName() +
                                  ": the file would be larger than the file system or the file size limit allows; "
                                  "the "
                                  "output was left as it was"))
            << run.printed;
        EXPECT_TRUE (holds (output, old));
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";
    }
}

TEST (RenderToolLastStepTest, ATemporaryFolderTooSmallForAStreamsRenderFailsBeforeTheStreamIsOpened)
{
    const ScratchFolder scratch ("render-small-tmp");
    const auto plain = scratch / "plain.wav", fifo = scratch / "fifo.wav";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0666), 0);
    juce::MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));

    for (const juce::int64 pagesShort : { 1, 16, 0 })
    {
        SCOPED_TRACE (pagesShort);
        const SmallDisk disk (scratch / "tmp", pagesFor (plain.getSize()) - pagesShort);
        if (!disk.isMounted())
            GTEST_SKIP() << disk.whyNot;
        const vyrtest::ScopedEnvironmentVariable tmp ("TMPDIR", disk.folder.getFullPathName().toRawUTF8());
        vyrtest::FifoReader reader (fifo);
        const auto run = renderPhrase (fifo);
        const auto received = reader.finish();
        ASSERT_TRUE (run.finished);
        if (pagesShort == 0)
        {
            EXPECT_EQ (run.exitCode, 0u) << run.printed;
            EXPECT_TRUE (received == expected) << "the render as before";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1u) << run.printed;
            EXPECT_TRUE (run.printed.contains (
                "Could not write the render into the temporary folder " + disk.folder.getFullPathName() +
                ": no space left on the device; nothing was written into " + fifo.getFullPathName()))
                << run.printed;
            EXPECT_EQ (received.getSize(), 0u) << "the reader gets no cut-off file";
        }
        EXPECT_EQ (disk.countFiles(), 0) << "no temporary file left";
    }
}

TEST (RenderToolLastStepTest, AReplacedFileKeepsItsPermissionsAndOwnerAndOneTheUserMayNotReplaceIsRefused)
{
    const ScratchFolder scratch ("render-permissions-kept");
    const auto output = scratch / "out.wav";
    const bool root = geteuid() == 0;
    struct Case
    {
        const char* name;
        std::optional<FileStatus> before; // none: no file yet
        FileStatus after;
    };
    const Case cases[] = {
        { "a private file", FileStatus{ 0600, getuid(), getgid() }, { 0600, getuid(), getgid() } },
        { "a file all may read", FileStatus{ 0644, getuid(), getgid() }, { 0644, getuid(), getgid() } },
        { "a new file, under umask 027", std::nullopt, { 0640, getuid(), getgid() } },
        { "another user's file, replaced by root", FileStatus{ 0640, 65534, 65534 }, { 0640, 65534, 65534 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.before && c.before->owner != getuid() && !root)
            continue; // only root may give a file to another user
        output.deleteFile();
        if (c.before)
        {
            ASSERT_TRUE (output.replaceWithText ("the render of yesterday"));
            ASSERT_EQ (chown (output.getFullPathName().toRawUTF8(), c.before->owner, c.before->group), 0);
            ASSERT_EQ (chmod (output.getFullPathName().toRawUTF8(), c.before->mode), 0);
        }
        const auto run = renderPhrase (output, { "sh", "-c", "umask 027; exec \"$0\" \"$@\"" });
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        const auto after = statusOf (output);
        EXPECT_EQ (after.mode, c.after.mode);
        EXPECT_EQ (after.owner, c.after.owner);
        EXPECT_EQ (after.group, c.after.group);
    }

    // Root may write any file, as cp does. An ordinary user is refused a read-only one, as by cp; another
    // user's file in a sticky folder (as /tmp is), which a rename may not replace however writable it
    // is; and a file whose owner or group a file the user writes could not keep: another user's, or one
    // of a group the user is not a member of. All before anything is rendered.
    const vyrtest::OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady());
    constexpr uid_t nobody = 65534, daemon = 1; // Debian's users and groups of those names
    struct Refusal
    {
        const char* name;
        const char* folder;
        mode_t folderMode, fileMode;
        uid_t owner; // the file's owner and group, where root can give them
        gid_t group;
        bool throughOwnLink; // the output is a link of the tool's user that leads to the file
        const char* said;    // after the file's name; the folder's name follows a sticky folder's
    };
    const Refusal refusals[] = {
        { "a read-only file", "shared", 0777, 0444, getuid(), getgid(), false,
          " cannot be written: no permission to write it" },
        { "another user's file in a sticky folder", "sticky", 01777, 0666, getuid(), getgid(), false,
          " belongs to another user, and its folder " },
        { "the user's own link to another user's file in a sticky folder", "sticky-link", 01777, 0666, getuid(),
          getgid(), true, ", which belongs to another user, and its folder " },
        { "another user's file any user may write", "open", 0777, 0666, daemon, daemon, false,
          " belongs to daemon, and a file this user writes is this user's: only root may keep its owner; "
          "choose another output file" },
        { "the user's own file of a group the user is not a member of", "grouped", 0777, 0664, nobody, daemon, false,
          " belongs to the group daemon, which this user is not a member of, so a file this user writes could "
          "not keep it; choose another output file" },
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.name);
        if ((r.folderMode == 01777 || r.owner != getuid()) && !root)
            continue; // only root can make the file another user's than the one the tool runs as
        const auto folder = scratch / r.folder, kept = folder.getChildFile ("kept.wav");
        const auto link = folder.getChildFile ("mine.wav");
        ASSERT_TRUE (folder.createDirectory().wasOk() &&
                     chmod (folder.getFullPathName().toRawUTF8(), r.folderMode) == 0);
        ASSERT_TRUE (kept.replaceWithText ("the render of yesterday"));
        ASSERT_EQ (chown (kept.getFullPathName().toRawUTF8(), r.owner, r.group), 0);
        ASSERT_EQ (chmod (kept.getFullPathName().toRawUTF8(), r.fileMode), 0);
        if (r.throughOwnLink)
        {
            ASSERT_TRUE (vyrtest::makeLink (link, "kept.wav"));
            ASSERT_EQ (lchown (link.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        }
        const auto named = r.throughOwnLink ? link : kept;
        const auto run = user.run (folder.getFullPathName(),
                                   { "--vst3", user.bundle.getFullPathName(), "--output", named.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        const auto said = "--output: " + named.getFullPathName() +
                          (r.throughOwnLink ? " leads to " + kept.getFullPathName() : juce::String()) + r.said +
                          (r.folderMode == 01777
                               ? folder.getFullPathName() + " is sticky (as /tmp is): there only the file's owner may "
                                                            "replace it"
                               : juce::String());
        EXPECT_TRUE (run.printed.contains (said)) << run.printed;
        EXPECT_FALSE (run.printed.contains ("Rendered")) << run.printed;
        EXPECT_EQ (kept.loadFileAsString(), "the render of yesterday");
        EXPECT_EQ (statusOf (kept).mode, r.fileMode);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), r.throughOwnLink ? 2 : 1)
            << "no temporary file left";
    }

    // An ordinary user's replacement keeps the file's group where it is one the user is a member of.
    if (!root)
        return; // only root can run the tool as a member of another group
    const auto folder = scratch / "member";
    ASSERT_TRUE (folder.createDirectory().wasOk() && chmod (folder.getFullPathName().toRawUTF8(), 0777) == 0);
    const auto grouped = folder.getChildFile ("grouped.wav");
    ASSERT_TRUE (grouped.replaceWithText ("the render of yesterday"));
    ASSERT_EQ (chown (grouped.getFullPathName().toRawUTF8(), nobody, daemon), 0);
    ASSERT_EQ (chmod (grouped.getFullPathName().toRawUTF8(), 0640), 0);
    const auto run = user.run (folder.getFullPathName(),
                               { "--vst3", user.bundle.getFullPathName(), "--output", grouped.getFullPathName() },
                               juce::String (daemon));
    EXPECT_EQ (run.exitCode, 0u) << run.printed;
    const auto after = statusOf (grouped);
    EXPECT_EQ (after.mode, 0640u);
    EXPECT_EQ (after.owner, nobody);
    EXPECT_EQ (after.group, daemon) << "the group a member of it may give the file is kept";
    EXPECT_NE (grouped.loadFileAsString(), "the render of yesterday");
}

// An attribute keeps even root from replacing a file: an append-only or immutable file, or any file in an
// append-only folder (whose entries stay) or an immutable one (which takes no new entry either).
TEST (RenderToolLastStepTest, AFileItsAttributesKeepFromBeingReplacedIsRefusedBeforeTheRenderNamingThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may set the attributes chattr sets";
    const ScratchFolder scratch ("render-attributes");
    struct Case
    {
        const char* name;
        const char* attribute;
        bool onFolder, existing;
        const char* said; // after "--output: <file> "; the folder's name follows "the folder "
    };
    const Case cases[] = {
        { "an append-only file", "+a", false, true, "is append-only (chattr +a), so it cannot be replaced" },
        { "an immutable file", "+i", false, true, "is immutable (chattr +i), so it cannot be replaced" },
        { "a file in an append-only folder", "+a", true, true,
          "lies in the folder |, which is append-only (chattr +a), so no file in it can be replaced" },
        { "a new file in an immutable folder", "+i", true, false,
          "is immutable (chattr +i), so no file can be made in it" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = scratch.folder.getNonexistentChildFile ("folder", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto output = folder.getChildFile ("out.wav");
        if (c.existing)
        {
            ASSERT_TRUE (output.replaceWithText ("the render of yesterday"));
        }
        const ScopedFileAttribute attribute (c.onFolder ? folder : output, c.attribute);
        if (!attribute.isSet())
            GTEST_SKIP() << "the file system under " << scratch.folder.getFullPathName() << " takes no chattr "
                         << c.attribute;
        const auto run = renderPhrase (output);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        const auto said = juce::String (c.said).replace ("|", folder.getFullPathName());
        const auto named = c.existing ? "--output: " + output.getFullPathName() + " "
                                      : "--output: the folder " + folder.getFullPathName() + " ";
        EXPECT_TRUE (run.printed.contains (named + said)) << run.printed;
        EXPECT_FALSE (run.printed.contains ("Rendered")) << run.printed;
        EXPECT_EQ (output.existsAsFile() ? output.loadFileAsString() : juce::String(),
                   c.existing ? "the render of yesterday" : "");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), c.existing ? 1 : 0)
            << "nothing left beside it";
    }
}

TEST (RenderToolLastStepTest, AnyNameTheFileSystemTakesIsRenderedTo)
{
    const ScratchFolder scratch ("render-long-names");
    const auto plain = scratch / "plain.wav";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    juce::String cjk;
    for (int i = 0; i < 81; ++i)
        cjk += juce::String::charToString (static_cast<juce::juce_wchar> (0x97f3)); // 3 bytes in UTF-8
    const juce::String names[] = { juce::String::repeatedString ("a", 246) + ".wav", cjk + ".wav" };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.getNumBytesAsUTF8());
        const auto output = scratch.folder.getChildFile (name);
        const auto run = renderPhrase (output);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (sameBytes (output, plain));
        EXPECT_TRUE (output.deleteFile());
    }
}

// "--" ends the options, as with the standard tools: after it a name that starts with a dash is the
// bundle or the output file, --help too; "-" stays refused as the output.
TEST (RenderToolLastStepTest, AfterTwoDashesEveryArgumentIsAFile)
{
    const ScratchFolder scratch ("render-two-dashes");
    const auto plain = scratch / "plain.wav";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    struct Case
    {
        const char* name;
        juce::String arguments, made; // after "--vst3 BUNDLE", in the scratch folder
        juce::uint32 exitCode;
        juce::String said;
    };
    const Case cases[] = {
        { "an output that starts with a dash", "-- \"$1\" -out.wav", "-out.wav", 0, "Rendered 6.00 s" },
        { "--help as the output", "-- \"$1\" --help", "--help", 0, "Rendered 6.00 s" },
        { "a second -- as the output", "-- \"$1\" --", "--", 0, "Rendered 6.00 s" },
        { "- as the output", "-- \"$1\" -", "", 2, "the output file: \"-\" is not read as standard output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = vyrtest::runCommand ({ "bash", "-c", "cd \"$2\" && exec \"$0\" --vst3 \"$1\" " + c.arguments,
                                                VYR_RENDER_PATH, VYR_VST3_PATH, scratch.folder.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        if (c.made.isNotEmpty())
        {
            EXPECT_TRUE (sameBytes (scratch.folder.getChildFile (c.made), plain)) << c.made;
            EXPECT_TRUE (scratch.folder.getChildFile (c.made).deleteFile());
        }
    }
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing else made";
}

TEST (RenderToolLastStepTest, ItsOwnStandardOutputAsTheOutputHoldsOnlyTheRender)
{
    const ScratchFolder scratch ("render-stdout");
    const auto plain = scratch / "plain.wav", piped = scratch / "piped.wav";
    ASSERT_EQ (renderPhrase (plain).exitCode, 0u);
    // As a user pipes it into another program; the report goes to the terminal, here captured.
    const auto run = vyrtest::runCommand ({ "bash", "-c",
                                            "set -o pipefail; \"$0\" --vst3 \"$1\" --output /dev/stdout | cat > \"$2\"",
                                            VYR_RENDER_PATH, VYR_VST3_PATH, piped.getFullPathName() });
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 0u) << run.printed;
    EXPECT_TRUE (sameBytes (piped, plain))
        << "byte for byte the file a plain output holds: " << piped.getSize() << " bytes of " << plain.getSize();
    for (const auto* line : { "Rendered 6.00 s", "Peak level: ", "Loudness: " })
        EXPECT_TRUE (run.printed.contains (line)) << line << "\n" << run.printed;
}

TEST (RenderToolLastStepTest, NoFileTheToolReadsIsTakenAsItsOutput)
{
    const ScratchFolder scratch ("render-read-files");
    const auto mine = scratch / "mine.qor", hardLink = scratch / "hard.qor", bundle = scratch / "VYR.vst3";
    const auto installed = vyrtest::installedPreset (kTapeEchoKey);
    ASSERT_TRUE (installed.copyFileTo (mine));
    ASSERT_EQ (link (mine.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    // A copy of the bundle, so that a tool that wrote into it could not harm the build's.
    ASSERT_TRUE (juce::File (VYR_VST3_PATH).copyDirectoryTo (bundle));
    const auto library = bundle.findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (library.size(), 1);

    struct Case
    {
        const char* name;
        juce::StringArray args;
        juce::File kept;
        juce::String said;
    };
    const auto keepPreset = "; choose another output file, so the preset is kept";
    const Case cases[] = {
        { "the preset file",
          { "--preset", mine.getFullPathName(), "--output", mine.getFullPathName() },
          mine,
          "--output: " + mine.getFullPathName() + " is the preset file" + keepPreset },
        { "a hard link to the preset file",
          { "--preset", mine.getFullPathName(), "--output", hardLink.getFullPathName() },
          mine,
          "--output: " + hardLink.getFullPathName() + " is the preset file" + keepPreset },
        { "the file of a preset key",
          { "--preset", kTapeEchoKey, "--output", installed.getFullPathName() },
          installed,
          "--output: " + installed.getFullPathName() + " is the preset file" + keepPreset },
        { "the plug-in's library",
          { "--output", library[0].getFullPathName() },
          library[0],
          "--output: " + library[0].getFullPathName() + " is " + library[0].getRelativePathFrom (bundle) +
              " of the plug-in bundle " + bundle.getFullPathName() +
              "; choose another output file, so the plug-in is kept" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock before;
        ASSERT_TRUE (c.kept.loadFileAsData (before));
        auto args = c.args;
        args.addArray (juce::StringArray{ "--vst3", bundle.getFullPathName() });
        const auto run = runRenderTool (args);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        EXPECT_TRUE (holds (c.kept, before)) << "kept byte for byte";
    }
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";
}

// What a tool prints on its standard output is what it was run for: the help, the preset keys, the
// report, the lines that report a render. Where standard output cannot take it (a full disk,
// /dev/full) the tool says so on stderr and exits non-zero, as the standard tools do: 1, 2 for the
// report (which then leaves --out as it was) and 3 for a render that is in place all the same. A
// reader that went away (a closed pipe) is no failure.
TEST (RenderToolLastStepTest, WhatCouldNotBePrintedOnStandardOutputIsNeverReportedAsSuccess)
{
    const ScratchFolder scratch ("print-nowhere");
    const auto material = scratch / "material.wav", old = scratch / "old.txt", rendered = scratch / "out.wav";
    ASSERT_EQ (renderPhrase (material).exitCode, 0u);
    ASSERT_TRUE (old.replaceWithText ("the report of yesterday"));
    const auto full = vyrtest::memoryDevice (scratch.folder, "/dev/full", 7);
    ASSERT_NE (full, juce::File());
    // A disk of one page, filled: a file can still be made on it, but nothing written into it.
    const SmallDisk disk (scratch / "disk", 1);
    const juce::MemoryBlock page (static_cast<size_t> (kPageBytes));
    ASSERT_TRUE (!disk.isMounted() ||
                 disk.folder.getChildFile ("filler").replaceWithData (page.getData(), page.getSize()));

    struct Case
    {
        const char* name;
        juce::String script; // "$0" the render tool, "$1" the bundle, "$2" the report, "$3" /dev/full, "$4" the disk
        juce::uint32 exitCode;
        juce::String said;
    };
    const juce::String noSpace = " on standard output: no space left on the device";
    const juce::String report = "\"$2\" --vst3 \"$1\" --material material.wav --only Factory/Default";
    const Case cases[] = {
        { "the help into /dev/full", "\"$0\" --help > \"$3\"", 1, "Could not print the help" + noSpace },
        { "the help onto a full disk", "\"$0\" --help > \"$4/help.txt\"", 1, "Could not print the help" + noSpace },
        { "the preset keys into /dev/full", "\"$0\" --vst3 \"$1\" --list-presets > \"$3\"", 1,
          "Could not print the preset keys" + noSpace },
        { "the preset keys onto a full disk", "\"$0\" --vst3 \"$1\" --list-presets > \"$4/keys.txt\"", 1,
          "Could not print the preset keys" + noSpace },
        { "the preset keys into a pipe its reader closed",
          "set -o pipefail; \"$0\" --vst3 \"$1\" --list-presets | true", 0, "" },
        { "the lines of a render into /dev/full", "\"$0\" --vst3 \"$1\" --output out.wav > \"$3\"", 3,
          "The render was written to " + rendered.getFullPathName() +
              ", but the lines that report it could not be printed" + noSpace },
        { "the report's help into /dev/full", "\"$2\" --help > \"$3\"", 2, "Could not print the help" + noSpace },
        { "the report into /dev/full", report + " > \"$3\"", 2, "Could not print the report" + noSpace },
        { "the report onto a full disk", report + " > \"$4/report.txt\"", 2, "Could not print the report" + noSpace },
        { "the report into /dev/full, with --out", report + " --out old.txt > \"$3\"", 2,
          "Could not print the report" + noSpace + "\n--out: " + old.getFullPathName() + " was left as it was" },
        { "the report into a pipe its reader closed", "set -o pipefail; " + report + " | true", 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.script.contains ("$4") && !disk.isMounted())
            continue; // said at the end
        const auto run = vyrtest::runCommand ({ "bash", "-c", "cd \"$5\" && " + c.script, VYR_RENDER_PATH,
                                                VYR_VST3_PATH, VYR_PRESET_REPORT_PATH, full.getFullPathName(),
                                                disk.folder.getFullPathName(), scratch.folder.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
    }
    EXPECT_TRUE (rendered.existsAsFile()) << "the render is in place";
    EXPECT_EQ (old.loadFileAsString(), "the report of yesterday");
    if (!disk.isMounted())
        GTEST_SKIP() << "the full disk's cases: " << disk.whyNot;
}
