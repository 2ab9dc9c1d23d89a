// The render tool at the edges of the file system, used as an ordinary user uses it: a presets folder
// it cannot make or read, files and folders the user may not read or enter, inputs and outputs that
// are not regular files (a FIFO, a device, a symbolic link), Ctrl-C while it waits for a FIFO's
// reader, a render holding samples that are no finite number, and figures said only when true.
#include "host/HostFixture.h"
#include "host/RenderToolRun.h"
#include "tools/host/OfflineRender.h"

#include <fcntl.h>

#include <limits>
#include <optional>

using vyrtest::FifoReader;
using vyrtest::fileType;
using vyrtest::kTapeEchoKey;
using vyrtest::makeFifo;
using vyrtest::makeLink;
using vyrtest::OrdinaryUserTool;
using vyrtest::runRenderTool;
using vyrtest::sameBytes;
using vyrtest::ScratchFolder;

namespace
{
/** Mono 48 kHz audio: a 440 Hz tone at -10 dBFS. */
std::vector<std::vector<float>> tone (double seconds)
{
    // The sample count is truncated from seconds times 48000, so 0.2 s gives 9600 samples and 1.0
    // s gives 48000.
    std::vector<float> wave (static_cast<size_t> (seconds * 48000.0));
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<float> (
            0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * static_cast<double> (i) / 48000.0));
    // The one wave is wrapped in an outer vector, so callers get one channel, indexed as
    // audio[channel][sample].
    return { wave };
}

} // namespace

TEST (RenderToolTest, AsAnOrdinaryUserAPresetsFolderItCannotMakeOrReadIsNamedWithWhyAndAPresetFileStillRenders)
{
    const ScratchFolder scratch ("render-homes");
    const OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady());
    // A copy of the installed preset, given by path later, so the third run of each case can
    // render without the presets folder.
    const auto copy = scratch / "tape.qor";
    ASSERT_TRUE (vyrtest::installedPreset (kTapeEchoKey).copyFileTo (copy));
    const auto outputs = scratch / "out";
    ASSERT_TRUE (vyrtest::makeSharedFolder (outputs));
    // The first case needs /nonexistent to be absent, so that the tool must try to create the
    // presets folder there and fail at the root.
    ASSERT_FALSE (juce::File ("/nonexistent").exists()) << "the home of Debian's nobody does not exist";

    const auto readOnlyHome = scratch / "read-only-home";
    ASSERT_TRUE (readOnlyHome.createDirectory().wasOk());
    // With mode 0555 nothing can be made in this home, so creating .config inside it fails and the
    // message names the home as the folder it cannot write in.
    ASSERT_EQ (chmod (readOnlyHome.getFullPathName().toRawUTF8(), 0555), 0);
    const auto lockedHome = scratch / "locked-presets";
    const auto lockedPresets = lockedHome.getChildFile (".config/qorSIG/VYR/Presets");
    ASSERT_TRUE (lockedPresets.createDirectory().wasOk());
    const vyrtest::LockedItem lock (lockedPresets);
    // This case expects "cannot be read" rather than "could not be created", because the folder
    // already exists.
    ASSERT_TRUE (lock.isLocked());

    struct Case
    {
        const char* name;
        juce::String home, why;
    };
    const Case cases[] = {
        { "a home that does not exist", "/nonexistent",
          "/nonexistent/.config/qorSIG/VYR/Presets could not be created: no permission to write in /" },
        { "a read-only home", readOnlyHome.getFullPathName(),
          readOnlyHome.getFullPathName() +
              "/.config/qorSIG/VYR/Presets could not be created: no permission to "
              "write in " +
              readOnlyHome.getFullPathName() },
        { "a presets folder it may not read", lockedHome.getFullPathName(),
          lockedPresets.getFullPathName() + " cannot be read: no permission to read it" },
    };
    const auto output = outputs.getChildFile ("out.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the --list-presets check appends this advice; the --preset key check matches just
        // up to c.why.
        const auto environment = "HOME is \"" + c.home +
                                 "\" and XDG_CONFIG_HOME is not set; set HOME to a home "
                                 "folder you can write in, or XDG_CONFIG_HOME to an "
                                 "absolute folder you can write in";
        const auto list = user.run (c.home, { "--vst3", user.bundle.getFullPathName(), "--list-presets" });
        ASSERT_TRUE (list.finished);
        EXPECT_EQ (list.exitCode, 1u) << list.printed;
        EXPECT_TRUE (list.printed.contains ("--list-presets: the presets folder " + c.why + ". " + environment))
            << list.printed;

        const auto key = user.run (c.home, { "--vst3", user.bundle.getFullPathName(), "--preset", kTapeEchoKey,
                                             "--output", output.getFullPathName() });
        ASSERT_TRUE (key.finished);
        EXPECT_EQ (key.exitCode, 1u) << key.printed;
        EXPECT_TRUE (key.printed.contains ("--preset: \"" + juce::String (kTapeEchoKey) +
                                           "\" is a preset key, but the presets folder " + c.why))
            << key.printed;
        EXPECT_FALSE (output.exists());

        // A preset named by its path needs no presets folder, so this run must succeed with every
        // broken home.
        const auto file = user.run (c.home, { "--vst3", user.bundle.getFullPathName(), "--preset",
                                              copy.getFullPathName(), "--output", output.getFullPathName() });
        ASSERT_TRUE (file.finished);
        EXPECT_EQ (file.exitCode, 0u) << file.printed;
        EXPECT_TRUE (file.printed.contains ("through VYR (tape)")) << file.printed;
        EXPECT_TRUE (output.deleteFile());
    }
}

TEST (RenderToolTest, WhatAnOrdinaryUserMayNotReadOrEnterIsSaidAsSuch)
{
    const ScratchFolder scratch ("render-permissions");
    const OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady());
    const auto outputs = scratch / "out";
    ASSERT_TRUE (vyrtest::makeSharedFolder (outputs));
    const auto preset = scratch / "tape.qor", recording = scratch / "in.wav", closed = scratch / "closed";
    ASSERT_TRUE (vyrtest::installedPreset (kTapeEchoKey).copyFileTo (preset));
    ASSERT_TRUE (vyrhost::writeWav (recording, tone (1.0), 48000.0));
    ASSERT_TRUE (closed.createDirectory().wasOk());
    ASSERT_TRUE (preset.copyFileTo (closed.getChildFile ("tape.qor")));
    // One output path is shared by every case, and no case may create it.
    const auto output = outputs.getChildFile ("out.wav").getFullPathName();
    // A folder of the user's own presets, in the presets folder the tool installs in the user's home.
    ASSERT_EQ (
        user.run (outputs.getFullPathName(), { "--vst3", user.bundle.getFullPathName(), "--list-presets" }).exitCode,
        0u);
    // This folder exists only because the --list-presets run above used outputs as HOME and
    // installed the presets folder under it.
    const auto userClosed = outputs.getChildFile (".config/qorSIG/VYR/Presets/User/closed");
    ASSERT_TRUE (userClosed.createDirectory().wasOk() && preset.copyFileTo (userClosed.getChildFile ("tape.qor")));

    struct Case
    {
        const char* name;
        juce::StringArray args;
        juce::File locked; // gets no permissions at all
        juce::String said;
    };
    // The two folder cases share this text, which names the folder that cannot be entered rather
    // than the file inside it.
    const auto closedNamed = " cannot be reached: no permission to enter " + closed.getFullPathName();
    const Case cases[] = {
        { "a preset it may not read",
          { "--preset", preset.getFullPathName(), "--output", output },
          preset,
          "--preset: " + preset.getFullPathName() + " cannot be read: no permission to read it" },
        { "a preset in a folder it may not enter",
          { "--preset", closed.getChildFile ("tape.qor").getFullPathName(), "--output", output },
          closed,
          "--preset: " + closed.getChildFile ("tape.qor").getFullPathName() + closedNamed },
        { "a recording it may not read",
          { "--input", recording.getFullPathName(), "--output", output },
          recording,
          "--input: " + recording.getFullPathName() + " cannot be read: no permission to read it" },
        { "an output in a folder it may not enter",
          { "--output", closed.getChildFile ("out.wav").getFullPathName() },
          closed,
          "--output: " + closed.getChildFile ("out.wav").getFullPathName() + closedNamed },
        { "a preset key in a folder of presets it may not enter",
          { "--preset", "User/closed/tape", "--output", output },
          userClosed,
          "--preset: \"User/closed/tape\" names " + userClosed.getChildFile ("tape.qor").getFullPathName() +
              ", which cannot be reached: no permission to enter " + userClosed.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case is const, so its arguments are copied before the bundle options are added.
        auto args = c.args;
        args.addArray (juce::StringArray{ "--vst3", user.bundle.getFullPathName() });
        // The run result is declared outside the inner block so that it outlives the lock.
        vyrtest::ToolRun run;
        {
            // The inner block limits the lock to this one run; the checks after it then run with
            // the lock gone.
            const vyrtest::LockedItem lock (c.locked);
            ASSERT_TRUE (lock.isLocked());
            run = user.run (outputs.getFullPathName(), args);
        }
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        // A refused run must print no "Rendered" report as well as the error.
        EXPECT_FALSE (run.printed.contains ("Rendered")) << run.printed;
        EXPECT_FALSE (juce::File (output).exists());
    }

    // The lock is taken again for the listing: one unreadable user folder still leaves exit code
    // 0, and the folder is named as left out.
    const vyrtest::LockedItem lock (userClosed);
    ASSERT_TRUE (lock.isLocked());
    const auto listed =
        user.run (outputs.getFullPathName(), { "--vst3", user.bundle.getFullPathName(), "--list-presets" });
    EXPECT_EQ (listed.exitCode, 0u) << listed.printed;
    EXPECT_TRUE (listed.printed.contains ("--list-presets: left out the folder \"User/closed\": " +
                                          userClosed.getFullPathName() + " cannot be read: no permission to read it"))
        << listed.printed;
}

// A FIFO without a writer would hold the tool in its open for ever: the tool is started as a process
// of the test's own, which ends it when it has not ended in time, so the suite never hangs.
TEST (RenderToolTest, AnInputOrPresetThatIsNotARegularFileIsRefusedBeforeItIsOpened)
{
    const ScratchFolder scratch ("render-special-inputs"), logs ("render-special-inputs-logs");
    const auto fifo = scratch / "f.wav", presetFifo = scratch / "f.qor", randomPreset = scratch / "random.qor";
    ASSERT_TRUE (makeFifo (fifo) && makeFifo (presetFifo));
    // The link points at a character device, and the expected message calls the preset a character
    // device, so the tool judges what the link points to.
    ASSERT_TRUE (makeLink (randomPreset, "/dev/urandom"));

    struct Case
    {
        const char* option;
        juce::String path;
        const char* said;
    };
    const char* seekable = "; the tool reads a recording from a file it can seek in";
    const Case cases[] = {
        { "--input", fifo.getFullPathName(), "is a FIFO, not a regular file" },
        { "--input", "/dev/zero", "is a character device, not a regular file" },
        { "--preset", presetFifo.getFullPathName(), "is a FIFO, not a regular file" },
        { "--preset", randomPreset.getFullPathName(), "is a character device, not a regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        vyrtest::SpawnedRenderTool tool (
            { "--vst3", VYR_VST3_PATH, c.option, c.path, "--output", (scratch / "out.wav").getFullPathName() },
            logs.folder);
        // Exit code 1 after waitToEnd, with no writer ever opened on the FIFO, shows the tool
        // refused the path instead of blocking in its open.
        ASSERT_TRUE (tool.isRunning());
        ASSERT_TRUE (tool.waitToEnd());
        EXPECT_EQ (tool.exitCode, 1) << tool.printedErr();
        const auto said = juce::String (c.option) + ": " + c.path + " " + c.said +
                          (juce::String (c.option) == "--input" ? seekable : "");
        EXPECT_TRUE (tool.printedErr().contains (said)) << tool.printedErr();
        // A refused special file must never be reported as an empty file.
        EXPECT_FALSE (tool.printedErr().contains ("empty")) << tool.printedErr();
    }
    EXPECT_EQ (fileType (fifo), static_cast<mode_t> (S_IFIFO));
    EXPECT_FALSE ((scratch / "out.wav").exists());
}

TEST (RenderToolTest, ADeviceAFifoAndALinkGivenAsOutputStaySoAndReceiveTheRender)
{
    const ScratchFolder scratch ("render-special-outputs");
    const auto plain = scratch / "plain.wav";
    const auto render = [] (const juce::File& output) {
        return runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", output.getFullPathName() });
    };
    const auto reference = render (plain);
    ASSERT_EQ (reference.exitCode, 0u) << reference.printed;

    const auto device = vyrtest::memoryDevice (scratch.folder, "/dev/null", 3);
    // A default-constructed File marks that no device could be made.
    ASSERT_NE (device, juce::File());
    const auto run = render (device);
    EXPECT_EQ (run.exitCode, 0u) << run.printed;
    EXPECT_TRUE (run.printed.contains ("to " + device.getFullPathName())) << run.printed;
    EXPECT_EQ (fileType (device), static_cast<mode_t> (S_IFCHR)) << "the device is still a device";

    const auto fifo = scratch / "fifo.wav";
    ASSERT_TRUE (makeFifo (fifo));
    // The reader is opened before the render, so the tool's open of the FIFO finds a partner;
    // finish() returns every byte read once the tool is done.
    FifoReader reader (fifo);
    const auto intoFifo = render (fifo);
    const auto received = reader.finish();
    EXPECT_EQ (intoFifo.exitCode, 0u) << intoFifo.printed;
    juce::MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));
    EXPECT_TRUE (received == expected) << "the FIFO's reader gets the file a plain output holds: " << received.getSize()
                                       << " bytes of " << expected.getSize();
    EXPECT_EQ (fileType (fifo), static_cast<mode_t> (S_IFIFO)) << "the FIFO is still a FIFO";

    const auto target = scratch / "target.wav", link = scratch / "link.wav";
    ASSERT_TRUE (target.replaceWithText ("the render of yesterday"));
    // The relative target "target.wav" resolves in the link's own folder, so the render lands in
    // target.wav and replaces its text.
    ASSERT_TRUE (makeLink (link, "target.wav"));
    const auto throughLink = render (link);
    EXPECT_EQ (throughLink.exitCode, 0u) << throughLink.printed;
    EXPECT_EQ (fileType (link), static_cast<mode_t> (S_IFLNK)) << "the link is still a link";
    EXPECT_TRUE (sameBytes (target, plain)) << "the link's target holds the render";

    const auto socketFile = scratch / "socket.wav";
    ASSERT_TRUE (vyrtest::makeSocketFile (socketFile.getFullPathName().toStdString()));
    const auto intoSocket = render (socketFile);
    EXPECT_EQ (intoSocket.exitCode, 1u) << intoSocket.printed;
    EXPECT_TRUE (intoSocket.printed.contains ("--output: " + socketFile.getFullPathName() +
                                              " is a socket; the render "
                                              "goes into a regular file, a character device (such as /dev/null) or "
                                              "a FIFO"))
        << intoSocket.printed;
    EXPECT_EQ (fileType (socketFile), static_cast<mode_t> (S_IFSOCK)) << "the socket is still a socket";
    // The test makes six names: plain.wav, the device, fifo.wav, target.wav, link.wav and
    // socket.wav; without root one fewer is expected, and any extra name would be a left-over
    // temporary file.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), geteuid() == 0 ? 6 : 5)
        << "no temporary file left";
}

// Unless the caller started the tool with the signal ignored (nohup): then the tool goes on waiting,
// and the reader that comes gets the whole render.
TEST (RenderToolTest, CtrlCOrAClosedTerminalEndsTheToolWhileItWaitsForTheReaderOfAFifo)
{
    const ScratchFolder scratch ("render-fifo-wait"), logs ("render-fifo-wait-logs"), temporary ("render-fifo-tmp");
    const auto plain = scratch / "plain.wav", fifo = scratch / "fifo.wav";
    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", plain.getFullPathName() }).exitCode, 0u);
    ASSERT_TRUE (makeFifo (fifo));
    juce::MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));

    const vyrtest::ScopedEnvironmentVariable tmp ("TMPDIR", temporary.folder.getFullPathName().toRawUTF8());
    struct Case
    {
        const char* name;
        int signal, exitCode;
        juce::StringArray launcher;
    };
    const Case cases[] = {
        { "Ctrl-C", SIGINT, 130, {} },
        { "a closed terminal", SIGHUP, 129, {} },
        { "a closed terminal, SIGHUP ignored as nohup does", SIGHUP, 0, { "env", "--ignore-signal=HUP" } },
        { "killed, as the out-of-memory killer does", SIGKILL, -1, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vyrtest::SpawnedRenderTool tool ({ "--vst3", VYR_VST3_PATH, "--output", fifo.getFullPathName() }, logs.folder,
                                         c.launcher);
        ASSERT_TRUE (tool.isRunning());
        // The render goes into a temporary file first; once that holds the whole render, the tool opens
        // the FIFO (openat, call 257 on x86-64), which waits for a reader.
        ASSERT_TRUE (vyrtest::pumpMessagesUntil (
            [&]
            {
                const auto rendered = vyrtest::openFileIn (tool.getPid(), temporary.folder);
                // All three must hold at once, so the signal arrives only after the whole render
                // sits in the temporary file and the tool is blocked opening the FIFO.
                return rendered && rendered->st_size == plain.getSize() && tool.currentSystemCall().startsWith ("257 ");
            }))
            << tool.currentSystemCall();
        tool.sendSignal (c.signal);
        std::optional<FifoReader> reader;
        // Only the row that ignores SIGHUP gets a reader, opened after the signal, so the blocked
        // open completes and the tool writes the whole render.
        if (c.exitCode == 0)
            reader.emplace (fifo);
        ASSERT_TRUE (tool.waitToEnd());
        EXPECT_EQ (tool.exitCode, c.exitCode) << tool.printedErr();
        if (reader)
        {
            EXPECT_TRUE (reader->finish() == expected) << "the reader gets the plain render";
        }
        else if (c.exitCode < 0)
        {
            // A SIGKILLed process cannot print, so only the signal that ended it is checked.
            EXPECT_EQ (tool.endingSignal, c.signal);
        }
        else
        {
            EXPECT_TRUE (tool.printedErr().contains ("Stopped before the output received the whole render"))
                << tool.printedErr();
        }
        // Every row, SIGKILL included, must end with an empty temporary folder.
        EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file left";
        // Whatever ended the tool, the output path is still a FIFO and was not replaced by a
        // regular file.
        EXPECT_EQ (fileType (fifo), static_cast<mode_t> (S_IFIFO));
    }
}

TEST (RenderToolTest, ARenderHoldingSamplesThatAreNoFiniteNumberIsNeverWritten)
{
    const ScratchFolder scratch ("render-non-finite");
    const auto output = scratch / "out.wav";
    ASSERT_TRUE (output.replaceWithText ("the render of yesterday"));
    const auto run = runRenderTool ({ "--vst3", VYR_NONFINITE_VST3_PATH, "--output", output.getFullPathName() });
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 1u) << run.printed;
    // The count of two in the expected message is what this plug-in's render produces.
    EXPECT_TRUE (run.printed.contains ("The render holds 2 samples that are not finite numbers; nothing was written"))
        << run.printed;
    EXPECT_FALSE (run.printed.contains ("Rendered")) << run.printed;
    EXPECT_EQ (output.loadFileAsString(), "the render of yesterday");
    // The one file expected is out.wav, so the refused render must leave no temporary file beside
    // it.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
}

TEST (RenderToolTest, AnInputsLoudnessIsMinusInfinityOnlyForSilence)
{
    const ScratchFolder scratch ("render-input-loudness");
    // Two seconds of tone is 96000 samples, far above the 0.4 s measuring minimum; the two NaNs at
    // indices 1000 and 30000 give the "2 samples" in the expected text.
    auto withNaN = tone (2.0);
    withNaN[0][1000] = std::numeric_limits<float>::quiet_NaN();
    withNaN[0][30000] = std::numeric_limits<float>::quiet_NaN();
    juce::WavAudioFormat wav;
    struct Case
    {
        const char* file;
        std::vector<std::vector<float>> audio;
        const char* said;
    };
    // 0.2 s is 9600 samples, under the 0.4 s minimum, while a full second of zeros is long enough
    // to measure and gives -inf LUFS.
    const Case cases[] = {
        { "short.wav", tone (0.2), "(input too short to measure: under 0.4 s)" },
        { "nan.wav", withNaN, "(input not measured: it holds 2 samples that are not finite numbers)" },
        { "silence.wav", { std::vector<float> (48000) }, "(input -inf LUFS)" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (vyrtest::writeRecording (wav, scratch / c.file, c.audio, 48000.0, 32)) << c.file;
        // Only stdout is captured, so each loudness remark must be printed there; a one-second
        // tail keeps the render short.
        const auto run = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", (scratch / c.file).getFullPathName(),
                                          "--tail", "1", "--output", (scratch / "out.wav").getFullPathName() },
                                        juce::ChildProcess::wantStdOut);
        ASSERT_TRUE (run.finished) << c.file;
        EXPECT_EQ (run.exitCode, 0u) << c.file << "\n" << run.printed;
        // Every case still renders with exit code 0: an unmeasurable input changes only the
        // loudness remark.
        EXPECT_TRUE (run.printed.contains (c.said)) << c.file << "\n" << run.printed;
    }
}
