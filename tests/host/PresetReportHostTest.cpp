// The preset report as a user runs it: a command line it does not take, refused before anything is
// rendered; --help; a filter that matches no preset; a figure with nothing to measure; its --out held
// to the render tool's rules, refused before the render where it cannot be written; and an
// interruption, which leaves --out as it was and no temporary file. Each run renders one preset on a
// short recording.
#include "host/RenderToolRun.h"
#include "tools/host/OfflineRender.h"

#include <gtest/gtest.h>

using vyrtest::FifoReader;
using vyrtest::fileType;
using vyrtest::runRenderTool;
using vyrtest::sameBytes;
using vyrtest::ScratchFolder;

namespace
{
// The old report's text; every refusal must leave a file holding it unchanged, which shows the
// report wrote nothing to --out.
constexpr const char* kYesterday = "the report of yesterday";
// The key given to --only in every run, so that each run renders just this one preset and stays
// short.
constexpr const char* kOnePreset = "Factory/Default";

/** What a figure with nothing to measure shows: an en dash. */
juce::String nothingMeasured()
{
    return juce::String::fromUTF8 ("\xe2\x80\x93");
}

/** A scratch folder holding a short recording for the report to render on: the render tool's phrase. */
struct ReportFolder
{
    // Renders the render tool's phrase into material.wav inside the scratch folder. The
    // initialiser of material reads scratch, which works because members are built in the order
    // they are declared, scratch first.
    explicit ReportFolder (const char* name) : scratch (name), material (scratch / "material.wav")
    {
        ready = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", material.getFullPathName() }).exitCode == 0;
    }

    ScratchFolder scratch;
    const juce::File material;
    // True only when the render tool exited with 0; every test asserts it, since without the
    // recording the report has nothing to read.
    bool ready = false;
};

/** `word` quoted for the shell, as one word even when empty. */
juce::String shellWord (const juce::String& word)
{
    // Wraps the word in single quotes and turns each quote inside it into '\'' (close, escaped
    // quote, reopen): it's becomes 'it'\''s', and an empty word becomes '', which bash still
    // passes on as one argument.
    return "'" + word.replace ("'", "'\\''") + "'";
}

/** Runs the report on the built bundle with `args`, in `folder`, where a relative name leads. Through a
    shell, which passes on an empty argument (juce::ChildProcess leaves one out). */
vyrtest::ToolRun runReport (const juce::File& folder, const juce::StringArray& args,
                            int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    // The report's binary and the built bundle come first and the test's arguments after, so no
    // case has to give --vst3 itself.
    juce::StringArray words{ VYR_PRESET_REPORT_PATH, "--vst3", VYR_VST3_PATH };
    words.addArray (args);
    // Every word is quoted, the program's path too, so spaces and empty values reach the report as
    // written.
    for (auto& word : words)
        word = shellWord (word);
    // cd makes relative names such as material.wav and old.txt resolve inside the folder; exec
    // replaces the shell with the report, so the exit code the test reads is the report's own.
    return vyrtest::runCommand (
        { "bash", "-c", "cd " + shellWord (folder.getFullPathName()) + " && exec " + words.joinIntoString (" ") },
        streams);
}

/** The report of the one preset on the folder's recording, into `out`. */
vyrtest::ToolRun reportOnePreset (const ReportFolder& folder, const juce::File& out,
                                  int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    // Absolute paths for --material and --out, so the result does not depend on the folder the run
    // starts in.
    return runReport (
        folder.scratch.folder,
        { "--material", folder.material.getFullPathName(), "--only", kOnePreset, "--out", out.getFullPathName() },
        streams);
}

/** The end of the report's line for each recording once its one preset is rendered ("material: 1 preset
    rendered"), into a log or a pipe. */
constexpr const char* kRenderedLine = " 1 preset rendered\n";
} // namespace

TEST (PresetReportTest, ACommandLineItDoesNotTakeIsRefusedNamingTheArgumentBeforeAnythingIsRendered)
{
    const ReportFolder folder ("preset-report-command-lines");
    ASSERT_TRUE (folder.ready);
    const auto old = folder.scratch / "old.txt";
    // old.txt stands for the report of an earlier run, which every refused command line must leave
    // alone.
    ASSERT_TRUE (old.replaceWithText (kYesterday));

    struct Case
    {
        const char* name;
        juce::StringArray args; // after a command line that reports the one preset on the recording
        juce::String said;
        // True where the case's arguments replace the usual prefix of --material material.wav
        // --only, as the case with no recording needs.
        bool withoutRecording = false;
    };
    // Named only to build the expected message; nothing creates this file, and its absence is what
    // the last case is refused for.
    const auto missing = folder.scratch / "allowances.txt";
    // Each case must be refused with exit code 2 and its text: "a stray argument" gives rep.txt
    // with no option before it, and "--out as the allowances file" names old.txt for both, which
    // the report resolves to the same full path.
    const Case cases[] = {
        { "a typo for --out", { "--output", "rep.txt" }, "--output: unknown option" },
        { "a stray argument", { "rep.txt", "--out", "old.txt" }, "\"rep.txt\": an argument without an option" },
        { "an option without its value", { "--out", "old.txt", "--out" }, "--out: needs a value" },
        { "an empty file name", { "--out", "" }, "--out: needs a value" },
        { "a tempo that is no number",
          { "--tempo", "fast", "--material", "material.wav", "--out", "old.txt" },
          "--tempo: \"fast\" is not a number from 20 to 999" },
        { "a tempo no host runs at",
          { "--tempo", "1000", "--material", "material.wav", "--out", "old.txt" },
          "--tempo: \"1000\" is not a number from 20 to 999" },
        { "a tempo after the last recording",
          { "--out", "old.txt", "--tempo", "92" },
          "--tempo: \"92\" follows the last --material, and a tempo applies to the recordings after it" },
        { "no jobs", { "--jobs", "0", "--out", "old.txt" }, "--jobs: \"0\" is not a whole number from 1 to 64" },
        { "a fraction of a job",
          { "--jobs", "1.5", "--out", "old.txt" },
          "--jobs: \"1.5\" is not a whole number from 1 to 64" },
        { "no recording", { "--only", kOnePreset, "--out", "old.txt" }, "--material: no recording given", true },
        { "- as --out",
          { "--out", "-" },
          "--out: \"-\" is not read as standard output; name /dev/stdout for that, or ./- for a file named -" },
        { "- as --material",
          { "--material", "-", "--out", "old.txt" },
          "--material: \"-\" is not read as standard input; name /dev/stdin for that, or ./- for a file named -" },
        { "- as --allowances",
          { "--allowances", "-", "--out", "old.txt" },
          "--allowances: \"-\" is not read as standard input; name /dev/stdin for that, or ./- for a file named -" },
        { "a tempo in another notation",
          { "--tempo", "1e2", "--material", "material.wav", "--out", "old.txt" },
          "--tempo: \"1e2\" is not written in plain digits: give a number from 20 to 999 in digits alone" },
        { "--out as the allowances file",
          { "--allowances", "old.txt", "--out", "old.txt" },
          "--out: " + old.getFullPathName() +
              " is the allowances file; choose another output file, so the allowances file is kept" },
        { "an argument after --", { "--out", "old.txt", "--", "--only" }, "\"--only\": an argument without an option" },
        { "an allowances file that is not there",
          { "--allowances", "allowances.txt", "--out", "old.txt" },
          "--allowances: " + missing.getFullPathName() + " does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args;
        // Every case but "no recording" follows a command line that would otherwise render the one
        // preset, so the refusal must come from the case's own arguments.
        if (!c.withoutRecording)
            args.addArray (juce::StringArray{ "--material", "material.wav", "--only", kOnePreset });
        args.addArray (c.args);
        const auto run = runReport (folder.scratch.folder, args);
        ASSERT_TRUE (run.finished);
        // 2 is the exit code these tests expect of a refused command line, against 0 for a report
        // that ran.
        EXPECT_EQ (run.exitCode, 2u) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        // kRenderedLine is printed only once a preset has been rendered, so its absence shows the
        // refusal came first.
        EXPECT_FALSE (run.printed.contains (kRenderedLine)) << "nothing rendered: " << run.printed;
        EXPECT_EQ (old.loadFileAsString(), kYesterday);
        // The folder holds material.wav and old.txt alone, so a count of 2 shows no rep.txt, no
        // file named -, and no temporary file was left.
        EXPECT_EQ (folder.scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2)
            << "no file made (rep.txt, -, a temporary file)";
    }
}

TEST (PresetReportTest, HelpPrintsTheUsageOnStandardOutput)
{
    for (const char* help : { "--help", "-h" })
    {
        SCOPED_TRACE (help);
        // Only standard output is captured; no --vst3 is given, so the help must not need the
        // bundle.
        const auto run = vyrtest::runCommand ({ VYR_PRESET_REPORT_PATH, help }, juce::ChildProcess::wantStdOut);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (run.printed.startsWith ("usage: vyr_preset_report")) << run.printed;
        for (const char* option : { "--material FILE", "--tempo BPM", "--only TEXT", "--out FILE", "--allowances FILE",
                                    "--jobs N", "--vst3 PATH", "-h, --help" })
            EXPECT_TRUE (run.printed.contains (option)) << option;
        EXPECT_TRUE (run.printed.contains ("\nFull rules: docs/preset-report.md in the project's folder.\n"))
            << run.printed;
        // A second run capturing only standard error; an empty capture shows nothing was written
        // there.
        EXPECT_EQ (vyrtest::runCommand ({ VYR_PRESET_REPORT_PATH, help }, juce::ChildProcess::wantStdErr).printed, "")
            << "nothing on stderr";
    }
}

// Each recording it cannot use as reference material is said with its own cause, before anything is
// rendered. Run as an ordinary user: root reads every file whatever its mode.
TEST (PresetReportTest, AMaterialItCannotUseIsRefusedNamingTheCause)
{
    const ReportFolder folder ("preset-report-materials");
    ASSERT_TRUE (folder.ready);
    const auto& scratch = folder.scratch;
    // A user other than root, since root reads a file whatever its mode and the locked case would
    // not be refused.
    const vyrtest::OrdinaryUserTool user (scratch.folder, juce::File (VYR_PRESET_REPORT_PATH));
    const auto home = scratch / "home";
    ASSERT_TRUE (user.isReady() && vyrtest::makeSharedFolder (home));
    // missing.wav is named but never made; each of the others is made below with the one fault its
    // case names.
    const auto missing = scratch / "missing.wav", locked = scratch / "locked.wav", notes = scratch / "notes.txt",
               slow = scratch / "44k.wav", fifo = scratch / "fifo.wav";
    ASSERT_TRUE (folder.material.copyFileTo (locked));
    ASSERT_TRUE (notes.replaceWithText ("the take we liked"));
    // One second of stereo at 44100 Hz: a readable WAV file, refused only for its rate.
    ASSERT_TRUE (vyrhost::writeWav (slow, vyrhost::Channels (2, std::vector<float> (44100, 0.1f)), 44100.0));
    ASSERT_TRUE (vyrtest::makeFifo (fifo));
    // Held for the rest of the test, so the locked copy stays unreadable through every case.
    const vyrtest::LockedItem lock (locked);
    ASSERT_TRUE (lock.isLocked());

    struct Case
    {
        const char* name;
        juce::File material;
        juce::String said; // after "--material: " and its path
    };
    const Case cases[] = {
        { "a file that is not there", missing, " does not exist" },
        { "a file it may not read", locked, " cannot be read: no permission to read it" },
        { "a folder", home, " is a folder" },
        { "a text file", notes, " is not an audio file the tool can read" },
        { "a WAV file at 44.1 kHz", slow, " is at 44100 Hz; reference material is a 48 kHz WAV file" },
        { "a FIFO", fifo, " is a FIFO, not a regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = user.run (home.getFullPathName(), { "--vst3", user.bundle.getFullPathName(), "--material",
                                                             c.material.getFullPathName(), "--only", kOnePreset });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 2u) << run.printed;
        // The message is "--material: ", the full path, then the case's cause; for the 44.1 kHz
        // file, its path and " is at 44100 Hz; reference material is a 48 kHz WAV file".
        EXPECT_TRUE (run.printed.contains ("--material: " + c.material.getFullPathName() + c.said)) << run.printed;
        // A generic wording must not take the place of the cause the case names.
        EXPECT_FALSE (run.printed.contains ("must be a 48 kHz WAV file")) << run.printed;
        EXPECT_FALSE (run.printed.contains (kRenderedLine)) << "nothing rendered: " << run.printed;
    }
}

// An empty filter is a mistake rather than "every preset", which the report gives without --only.
TEST (PresetReportTest, AFilterThatMatchesNoPresetIsRefusedAndTheOldReportKept)
{
    const ReportFolder folder ("preset-report-no-match");
    ASSERT_TRUE (folder.ready);
    const auto old = folder.scratch / "old.txt";
    ASSERT_TRUE (old.replaceWithText (kYesterday));
    struct Case
    {
        const char* name;
        const char* only;
        juce::String said;
    };
    // "User/" matches only presets outside the factory set, so it is refused like a key that names
    // nothing; an empty filter gets its own message, which points to leaving --only out.
    const Case cases[] = {
        { "a key that is no preset", "NoSuchPreset",
          "--only: \"NoSuchPreset\" matches no factory preset; vyr_render --list-presets prints their keys" },
        { "only the user's presets", "User/", "--only: \"User/\" matches no factory preset" },
        { "an empty filter", "", "--only: the filter is empty; leave --only out to report on every factory preset" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run =
            runReport (folder.scratch.folder, { "--material", "material.wav", "--only", c.only, "--out", "old.txt" });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 2u) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        EXPECT_FALSE (run.printed.contains (kRenderedLine)) << run.printed;
        EXPECT_EQ (old.loadFileAsString(), kYesterday) << "the old report kept byte for byte";
        // material.wav and old.txt; a third file would be a temporary file left behind.
        EXPECT_EQ (folder.scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";
    }
}

TEST (PresetReportTest, APresetRenderedAloneShowsNoNearestPresetAndNoFigureStandsInForOne)
{
    const ReportFolder folder ("preset-report-alone");
    ASSERT_TRUE (folder.ready);
    // "--" ends the options.
    const auto run = runReport (folder.scratch.folder, { "--material", "material.wav", "--only", kOnePreset, "--" },
                                juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 0u) << run.printed;

    // The last line of standard output that starts with the preset's key is taken as its row of
    // the table.
    juce::String row;
    for (const auto& line : juce::StringArray::fromLines (run.printed))
        if (line.startsWith (kOnePreset))
            row = line;
    // With one preset there is no other to be nearest, so the nearest column holds the dash from
    // nothingMeasured and the row ends with ok.
    EXPECT_TRUE (row.endsWith (" | " + nothingMeasured() + " | ok")) << "no nearest preset: " << row;
    // A closest pair needs two presets, so the summary shows the same dash.
    EXPECT_TRUE (run.printed.contains ("; closest pair " + nothingMeasured() + "; ")) << run.printed;
    // No such large number may appear where no distance was measured.
    EXPECT_FALSE (run.printed.contains ("1000000000")) << run.printed;
}

// The report's --out is held to the render tool's rules for --output.
TEST (PresetReportTest, ItsOutputFollowsTheRenderToolsRules)
{
    const ReportFolder folder ("preset-report-outputs");
    ASSERT_TRUE (folder.ready);
    const auto& scratch = folder.scratch;
    const auto& material = folder.material;
    const auto written = scratch / "written.txt";
    const auto report = [&] (const juce::String& out) { return reportOnePreset (folder, juce::File (out)); };
    const auto first = report (written.getFullPathName());
    // Exit code 2 would mean the report refused its arguments; a regular file must be accepted.
    ASSERT_NE (first.exitCode, 2u) << first.printed;
    EXPECT_TRUE (first.printed.contains ("material: 1 preset rendered\n")) << first.printed;
    juce::MemoryBlock expected;
    // The bytes of a report into a regular file, which the FIFO's reader must receive below.
    ASSERT_TRUE (written.loadFileAsData (expected) && expected.getSize() > 0);

    const auto device = vyrtest::memoryDevice (scratch.folder, "/dev/null", 3);
    ASSERT_NE (device, juce::File());
    const auto intoDevice = report (device.getFullPathName());
    EXPECT_NE (intoDevice.exitCode, 2u) << intoDevice.printed;
    // The report writes through the device; the node must still be a character device, not a file
    // put in its place.
    EXPECT_EQ (fileType (device), static_cast<mode_t> (S_IFCHR)) << "the device is still a device";

    const auto fifo = scratch / "fifo.txt";
    ASSERT_TRUE (vyrtest::makeFifo (fifo));
    // Made before the report runs, so that the FIFO has a reader when the report opens it.
    FifoReader reader (fifo);
    const auto intoFifo = report (fifo.getFullPathName());
    EXPECT_NE (intoFifo.exitCode, 2u) << intoFifo.printed;
    // finish gives what the reader took from the FIFO, which must equal the report written to
    // written.txt.
    EXPECT_TRUE (reader.finish() == expected) << "the FIFO's reader gets the report";
    EXPECT_EQ (fileType (fifo), static_cast<mode_t> (S_IFIFO)) << "the FIFO is still a FIFO";

    const auto target = scratch / "target.txt", link = scratch / "link.txt";
    ASSERT_TRUE (target.replaceWithText (kYesterday));
    // A relative link, which the report must follow to target.txt in the same folder.
    ASSERT_TRUE (vyrtest::makeLink (link, "target.txt"));
    EXPECT_NE (report (link.getFullPathName()).exitCode, 2u);
    EXPECT_EQ (fileType (link), static_cast<mode_t> (S_IFLNK)) << "the link is still a link";
    // The target holds the same bytes as written.txt, and the link itself is kept.
    EXPECT_TRUE (sameBytes (target, written)) << "the link's target holds the report";

    juce::MemoryBlock recording;
    ASSERT_TRUE (material.loadFileAsData (recording));
    struct Refusal
    {
        const char* name;
        juce::String out, said;
    };
    // Both are refused with exit code 2: naming the material would overwrite the recording being
    // measured, and a name ending in a slash names a folder.
    const Refusal refusals[] = {
        { "its material", material.getFullPathName(),
          "--out: " + material.getFullPathName() +
              " is the material file; choose another output file, so the recording is kept" },
        { "a name that ends in a slash", scratch.folder.getFullPathName() + "/newdir/",
          "--out: " + scratch.folder.getFullPathName() +
              "/newdir/ ends in a slash, so it names a folder; name a file" },
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.name);
        const auto run = runReport (scratch.folder,
                                    { "--material", material.getFullPathName(), "--only", kOnePreset, "--out", r.out });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 2u) << run.printed;
        EXPECT_TRUE (run.printed.contains (r.said)) << run.printed;
    }
    juce::MemoryBlock after;
    EXPECT_TRUE (material.loadFileAsData (after) && after == recording) << "the material kept byte for byte";
    // The refused name with a trailing slash must not cause its folder to be made.
    EXPECT_FALSE ((scratch / "newdir").exists());
    // The expected count differs between root and other users; one more file would be a temporary
    // file left.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), geteuid() == 0 ? 6 : 5)
        << "no temporary file left";
}

TEST (PresetReportTest, SaysWhyItsReportCouldNotBeWrittenAndExitsNonZero)
{
    const ReportFolder folder ("preset-report-out");
    ASSERT_TRUE (folder.ready);
    const auto& scratch = folder.scratch;

    const auto written = scratch / "report.txt";
    const auto run = reportOnePreset (folder, written, juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    EXPECT_NE (run.exitCode, 2u) << run.printed;
    // The file holds the printed text with each line ending in "\r\n" where standard output ends
    // it with "\n".
    EXPECT_EQ (written.loadFileAsString(), run.printed.replace ("\n", "\r\n")) << "the report as printed";

    // A folder that is not there is said before anything is rendered; a write that fails is said with
    // the system's reason.
    const auto missing = scratch.folder.getChildFile ("missing/report.txt");
    // Only standard error is captured; missing/ was never made.
    const auto refused = reportOnePreset (folder, missing, juce::ChildProcess::wantStdErr);
    ASSERT_TRUE (refused.finished);
    EXPECT_EQ (refused.exitCode, 2u) << refused.printed;
    EXPECT_TRUE (refused.printed.contains ("--out: the folder " + missing.getParentDirectory().getFullPathName() +
                                           " does not exist"))
        << refused.printed;
    // The report must not create the missing folder in order to write into it.
    EXPECT_FALSE (missing.getParentDirectory().exists());

    // A device like /dev/full, on which every write fails for lack of space, so the failure comes
    // only when the finished report is written.
    const auto full = vyrtest::memoryDevice (scratch.folder, "/dev/full", 7);
    ASSERT_NE (full, juce::File());
    const auto failed = reportOnePreset (folder, full, juce::ChildProcess::wantStdErr);
    ASSERT_TRUE (failed.finished);
    // The same exit code as a refused command line, though this failure comes after the render.
    EXPECT_EQ (failed.exitCode, 2u) << failed.printed;
    EXPECT_TRUE (
        failed.printed.contains ("--out: could not write " + full.getFullPathName() + ": no space left on the device"))
        << failed.printed;
}

// As the render tool does, the report makes its temporary file before the plug-in loads, so that a
// folder the user may not write into is refused at once rather than after every preset's render.
TEST (PresetReportTest, AsAnOrdinaryUserAFolderItMayNotWriteIntoIsRefusedBeforeTheRender)
{
    const ReportFolder folder ("preset-report-locked-folder");
    ASSERT_TRUE (folder.ready);
    const vyrtest::OrdinaryUserTool user (folder.scratch.folder, juce::File (VYR_PRESET_REPORT_PATH));
    ASSERT_TRUE (user.isReady());
    const auto home = folder.scratch / "home", locked = folder.scratch / "locked";
    ASSERT_TRUE (vyrtest::makeSharedFolder (home));
    // Mode 0555 lets everyone read and enter the folder but only root write into it.
    ASSERT_TRUE (locked.createDirectory().wasOk() && chmod (locked.getFullPathName().toRawUTF8(), 0555) == 0);

    const auto run =
        user.run (home.getFullPathName(),
                  { "--vst3", user.bundle.getFullPathName(), "--material", folder.material.getFullPathName(), "--only",
                    kOnePreset, "--out", locked.getChildFile ("report.txt").getFullPathName() });
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 2u) << run.printed;
    // The message ends with ": " and the system's reason, which the test leaves open.
    EXPECT_TRUE (run.printed.contains ("--out: cannot write into the folder " + locked.getFullPathName() + ": "))
        << run.printed;
    EXPECT_FALSE (run.printed.contains (kRenderedLine)) << "refused before the render: " << run.printed;
    // No report and no temporary file inside the locked folder.
    EXPECT_EQ (locked.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Ctrl-C, a polite kill and a closed terminal end the report while a FIFO's reader keeps it waiting,
// with the signal's status and without its temporary file, which holds the whole report; a kill that
// cannot be caught leaves no file either.
TEST (PresetReportTest, AnInterruptionWhileAFifoWaitsForItsReaderLeavesNoTemporaryFile)
{
    const ReportFolder folder ("preset-report-fifo");
    // The tool's logs go to their own folder, so only the report's temporary file can appear in
    // temporary.
    const ScratchFolder logs ("preset-report-fifo-logs"), temporary ("preset-report-fifo-tmp");
    ASSERT_TRUE (folder.ready);
    const auto plain = folder.scratch / "plain.txt", fifo = folder.scratch / "fifo.txt";
    // A report into a regular file first; its size is the size of the whole report the temporary
    // file must reach below.
    ASSERT_EQ (reportOnePreset (folder, plain).exitCode, 0u);
    ASSERT_TRUE (vyrtest::makeFifo (fifo));

    // Set for the spawned report, so its temporary file is made in temporary, where the test finds
    // and counts it.
    const vyrtest::ScopedEnvironmentVariable tmp ("TMPDIR", temporary.folder.getFullPathName().toRawUTF8());
    struct Case
    {
        const char* name;
        int signal, exitCode;
    };
    // Exit codes as a shell gives them, 128 plus the signal's number: SIGINT 2, SIGTERM 15, SIGHUP
    // 1; -1 means the signal itself ended the process.
    const Case cases[] = {
        { "Ctrl-C", SIGINT, 130 },
        { "a polite kill", SIGTERM, 143 },
        { "a closed terminal", SIGHUP, 129 },
        { "killed, as the out-of-memory killer does", SIGKILL, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last argument runs the preset report in place of the render tool.
        vyrtest::SpawnedRenderTool tool ({ "--vst3", VYR_VST3_PATH, "--material", folder.material.getFullPathName(),
                                           "--only", kOnePreset, "--out", fifo.getFullPathName() },
                                         logs.folder, {}, VYR_PRESET_REPORT_PATH);
        ASSERT_TRUE (tool.isRunning());
        // Once its temporary file holds the whole report, the tool opens the FIFO (openat, call 257 on
        // x86-64), which waits for a reader.
        ASSERT_TRUE (vyrtest::pumpMessagesUntil (
            [&]
            {
                const auto report = vyrtest::openFileIn (tool.getPid(), temporary.folder);
                // All three must hold at once: a file open in temporary, as long as the whole
                // report, while the report waits in openat on the FIFO; so the signal comes while
                // it waits for a reader.
                return report && report->st_size == plain.getSize() && tool.currentSystemCall().startsWith ("257 ");
            }))
            << tool.currentSystemCall();
        // No reader ever opens the FIFO, so only the signal ends the wait.
        tool.sendSignal (c.signal);
        ASSERT_TRUE (tool.waitToEnd());
        EXPECT_EQ (tool.exitCode, c.exitCode) << tool.printedErr();
        // SIGKILL cannot be caught, so there is no exit code and no message; the signal that ended
        // the process is checked instead.
        if (c.exitCode < 0)
            EXPECT_EQ (tool.endingSignal, c.signal);
        else
            EXPECT_TRUE (tool.printedErr().contains ("Stopped before the output received the whole report"))
                << tool.printedErr();
        // Even after SIGKILL, which allows no cleanup, temporary holds no file.
        EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file left";
        // The FIFO is not replaced by a regular file holding the report.
        EXPECT_EQ (fileType (fifo), static_cast<mode_t> (S_IFIFO));
    }
}

// Anywhere before the report is whole (loading the plug-in, rendering), an interruption ends it at
// once: the old report stays and the temporary file beside it goes.
TEST (PresetReportTest, CtrlCBeforeTheReportIsWholeEndsItKeepingTheOldOne)
{
    const ScratchFolder scratch ("preset-report-ctrl-c"), logs ("preset-report-ctrl-c-logs");
    const auto material = scratch / "long.wav", outputs = scratch / "out";
    ASSERT_TRUE (vyrtest::writeLongTone (material, 60.0)); // so that the render takes a while
    ASSERT_TRUE (outputs.createDirectory().wasOk());
    // The report gets a folder of its own, where the temporary file beside it is the only other
    // file.
    const auto out = outputs.getChildFile ("report.txt");
    ASSERT_TRUE (out.replaceWithText (kYesterday));

    vyrtest::SpawnedRenderTool tool ({ "--vst3", VYR_VST3_PATH, "--material", material.getFullPathName(), "--only",
                                       kOnePreset, "--out", out.getFullPathName() },
                                     logs.folder, {}, VYR_PRESET_REPORT_PATH);
    ASSERT_TRUE (tool.isRunning());
    // The temporary file is made beside --out before the render, so an open file in outputs shows
    // the run under way and the report not yet whole.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return vyrtest::openFileIn (tool.getPid(), outputs).has_value(); }))
        << "the temporary file beside the report, made before the render";
    tool.sendSignal (SIGINT);
    ASSERT_TRUE (tool.waitToEnd());
    // 128 plus SIGINT's number, 2.
    EXPECT_EQ (tool.exitCode, 130) << tool.printedErr();
    EXPECT_TRUE (tool.printedErr().contains ("Stopped before the end; nothing was written")) << tool.printedErr();
    EXPECT_EQ (out.loadFileAsString(), kYesterday);
    // Only report.txt remains: the temporary file is gone and the old report kept.
    EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
}
