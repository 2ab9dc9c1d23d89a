// The render tool as its caller sets it up: signals the caller started the tool with ignored (nohup, a
// script's background job), the tool's own standard output or error as its output, a replaced file's
// access list and attributes, and messages that name the true cause.
#include "host/RenderToolRun.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

using vyrtest::FifoReader;
using vyrtest::runRenderTool;
using vyrtest::sameBytes;
using vyrtest::ScratchFolder;
using vyrtest::statusOf;

namespace
{
constexpr const char* kYesterday = "the render of yesterday";

/** Whether the process `pid` ignores `signal`, as the kernel shows it (SigIgn: a bit per signal). */
bool ignores (pid_t pid, int signal)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto mask = status.fromFirstOccurrenceOf ("SigIgn:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return ((static_cast<std::uint64_t> (mask.trim().getHexValue64()) >> (signal - 1)) & 1u) != 0;
}

/** Whether the process `pid` holds a file in `folder` open that has grown past 100 KB: a render's
    temporary file, once the render runs. */
bool rendersInto (pid_t pid, const juce::File& folder)
{
    const auto temporary = vyrtest::openFileIn (pid, folder);
    return temporary && temporary->st_size > 100000;
}

/** A WAV file of 64-bit floating-point samples (format 3), as some editors write: `frames` stereo frames
    of a quiet tone. */
bool writeDoubleWav (const juce::File& file, int frames)
{
    constexpr int channels = 2, bytesPerSample = 8, rate = 48000;
    const int dataBytes = frames * channels * bytesPerSample;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE floating point
    out.writeShort (channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * bytesPerSample);
    out.writeShort (channels * bytesPerSample);
    out.writeShort (8 * bytesPerSample);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < frames * channels; ++i)
        out.writeDouble (0.1 * std::sin (0.05 * i));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** `from` copied to `to` with the size of its first chunk named `chunk` set to `size`, as a damaged
    file holds it. */
bool copyWithChunkSize (const juce::File& from, const juce::File& to, const char* chunk, juce::uint32 size)
{
    juce::MemoryBlock bytes;
    if (!from.loadFileAsData (bytes))
        return false;
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto at = std::search (data, data + bytes.getSize(), chunk, chunk + 4) - data;
    if (static_cast<size_t> (at) + 8 > bytes.getSize())
        return false;
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<size_t> (at + 4 + k)] = static_cast<char> ((size >> (8 * k)) & 0xffu);
    return to.replaceWithData (bytes.getData(), bytes.getSize());
}

/** One entry of an access control list: its tag (the owner 1, a named user 2, the owning group 4, the
    mask 16, others 32), its read, write and execute bits, and the named user's id. */
struct AccessEntry
{
    std::uint16_t tag, permissions;
    std::uint32_t id = 0xffffffffu;
};

/** The list as the kernel takes it in the system.posix_acl_access (or _default) attribute. */
std::string accessListBytes (std::initializer_list<AccessEntry> entries)
{
    std::string bytes;
    const auto put = [&bytes] (std::uint32_t value, int count)
    {
        for (int k = 0; k < count; ++k)
            bytes += static_cast<char> ((value >> (8 * k)) & 0xffu);
    };
    put (2, 4); // the version
    for (const auto& entry : entries)
    {
        put (entry.tag, 2);
        put (entry.permissions, 2);
        put (entry.id, 4);
    }
    return bytes;
}

/** An extended attribute's value, or none. */
std::optional<std::string> attribute (const juce::File& file, const char* name)
{
    char value[1024];
    const auto size = getxattr (file.getFullPathName().toRawUTF8(), name, value, sizeof (value));
    return size < 0 ? std::nullopt : std::optional<std::string> (std::string (value, static_cast<size_t> (size)));
}

bool setAttribute (const juce::File& file, const char* name, const std::string& value)
{
    return setxattr (file.getFullPathName().toRawUTF8(), name, value.data(), value.size(), 0) == 0;
}

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";
constexpr uid_t kDaemonUser = 1; // Debian's daemon
} // namespace

// A signal the caller started the tool with ignored stays ignored: the render finishes as a plain one.
// One the caller left at its default still ends the tool, with the old output kept.
TEST (RenderToolCallerTest, ASignalIgnoredWhenTheToolStartsStaysIgnoredAndOneAtItsDefaultEndsIt)
{
    const ScratchFolder scratch ("render-ignored-signals"), logs ("render-ignored-signals-logs");
    const auto input = scratch / "in.wav", plain = scratch / "plain.wav", output = scratch / "out.wav";
    ASSERT_TRUE (vyrtest::writeLongTone (input, 120.0));
    const juce::StringArray renderArgs{ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output" };
    auto plainArgs = renderArgs;
    plainArgs.add (plain.getFullPathName());
    ASSERT_EQ (runRenderTool (plainArgs).exitCode, 0u);

    struct Case
    {
        const char* name;
        juce::StringArray launcher;
        std::vector<int> signals;
        bool throughShell; // the launcher is a shell that starts the tool as its background job
        int exitCode;
    };
    const auto backgroundJob = [] (const char* before) {
        return juce::StringArray{ "sh", "-c", juce::String (before) + "\"$0\" \"$@\" & wait $!" };
    };
    const Case cases[] = {
        { "nohup, then the terminal closes", { "nohup" }, { SIGHUP }, false, 0 },
        { "SIGINT and SIGQUIT ignored",
          { "env", "--ignore-signal=INT", "--ignore-signal=QUIT" },
          { SIGINT, SIGQUIT },
          false,
          0 },
        { "SIGTERM ignored", { "env", "--ignore-signal=TERM" }, { SIGTERM }, false, 0 },
        { "a script's background job, then Ctrl-C", backgroundJob (""), { SIGINT }, true, 0 },
        { "SIGHUP at its default", {}, { SIGHUP }, false, 129 },
        { "a background job with SIGINT set to its default, then Ctrl-C",
          backgroundJob ("env --default-signal=INT "),
          { SIGINT },
          true,
          130 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (output.replaceWithText (kYesterday));
        auto args = renderArgs;
        args.add (output.getFullPathName());
        vyrtest::SpawnedRenderTool tool (args, logs.folder, c.launcher);
        ASSERT_TRUE (tool.isRunning());
        // The render of 120 s takes far longer than this wait's turn, so the signals come while it runs.
        const auto renderer = [&] { return c.throughShell ? tool.firstChild() : tool.getPid(); };
        ASSERT_TRUE (
            vyrtest::pumpMessagesUntil ([&] { return renderer() > 0 && rendersInto (renderer(), scratch.folder); }));
        for (const int signal : c.signals)
        {
            EXPECT_EQ (ignores (renderer(), signal), c.exitCode == 0) << "as the launcher set it: signal " << signal;
            kill (renderer(), signal);
        }
        ASSERT_TRUE (tool.waitToEnd());
        EXPECT_EQ (tool.exitCode, c.exitCode) << tool.printedErr();
        if (c.exitCode == 0)
            EXPECT_TRUE (sameBytes (output, plain)) << "the plain render, byte for byte";
        else
            EXPECT_EQ (output.loadFileAsString(), kYesterday);
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 3) << "no temporary file left";
    }
}

// Whichever of the tool's standard output and error is the output receives the render alone; the
// report and every message go to the other, and where both are the output the tool says nothing.
TEST (RenderToolCallerTest, ItsOwnStandardStreamsAsTheOutputReceiveTheRenderAndNothingElse)
{
    const ScratchFolder scratch ("render-own-streams");
    const auto input = scratch / "four-channels.wav", plain = scratch / "plain.wav", piped = scratch / "piped.wav";
    std::vector<std::vector<float>> fourChannels (4, std::vector<float> (96000));
    for (size_t i = 0; i < fourChannels[0].size(); ++i)
        for (size_t ch = 0; ch < 4; ++ch)
            fourChannels[ch][i] = static_cast<float> (0.2 * std::sin (0.01 * static_cast<double> ((ch + 1) * i)));
    juce::WavAudioFormat wav;
    ASSERT_TRUE (vyrtest::writeRecording (wav, input, fourChannels, 48000.0, 24));
    const auto reference = runRenderTool (
        { "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output", plain.getFullPathName() });
    ASSERT_EQ (reference.exitCode, 0u);
    ASSERT_TRUE (reference.printed.contains ("has 4 channels")) << "the input draws a warning";

    struct Case
    {
        const char* name;
        const char* pipeline; // "$0" the tool, "$1" the bundle, "$2" the input, "$3" the file the output lands in
        juce::uint32 exitCode;
        bool rendered;
        const char* printedElsewhere; // what reaches the stream that is not the output, or ""
    };
    const Case cases[] = {
        { "standard output and error into one pipe",
          "\"$0\" --vst3 \"$1\" --input \"$2\" --output /dev/stdout 2>&1 | cat > \"$3\"", 0, true, "" },
        { "standard error into the pipe, standard output discarded",
          "\"$0\" --vst3 \"$1\" --input \"$2\" --output /dev/stderr 2>&1 >/dev/null | cat > \"$3\"", 0, true, "" },
        { "both into one pipe, and a preset key that names no preset",
          "\"$0\" --vst3 \"$1\" --input \"$2\" --preset No/Such --output /dev/stdout 2>&1 | cat > \"$3\"", 1, false,
          "" },
        { "standard error into a file, the report on standard output",
          "\"$0\" --vst3 \"$1\" --input \"$2\" --output /dev/stderr 2> \"$3\"", 0, true, "has 4 channels" },
        { "standard output into a file, the report on standard error",
          "\"$0\" --vst3 \"$1\" --input \"$2\" --output /dev/stdout > \"$3\"", 0, true, "Rendered 12.00 s" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        piped.deleteFile();
        const auto run =
            vyrtest::runCommand ({ "bash", "-c", juce::String ("set -o pipefail; ") + c.pipeline, VYR_RENDER_PATH,
                                   VYR_VST3_PATH, input.getFullPathName(), piped.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.printed;
        if (c.rendered)
            EXPECT_TRUE (sameBytes (piped, plain))
                << "byte for byte the plain render: " << piped.getSize() << " bytes of " << plain.getSize();
        else
            EXPECT_EQ (piped.getSize(), 0) << piped.loadFileAsString();
        EXPECT_TRUE (run.printed.contains (c.printedElsewhere)) << run.printed;
    }
}

// Run as another user than the one that made the pipe or the file it is given as standard output or
// error (as under sudo -u): that user may not open either by its name, but the tool holds it open for
// writing, and the render goes there whichever way the stream is named.
TEST (RenderToolCallerTest, AStreamItWasGivenReceivesTheRenderThoughAnotherUserMadeIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the tool a pipe or a file another user made";
    const ScratchFolder scratch ("render-given-streams");
    const vyrtest::OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady());
    const auto shared = scratch / "shared", plain = scratch / "plain.wav", got = scratch / "got.wav";
    ASSERT_TRUE (vyrtest::makeSharedFolder (shared));
    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", plain.getFullPathName() }).exitCode, 0u);

    struct Case
    {
        const char* name;
        const char* output;
        const char* into; // what follows the tool's command line in the shell; "$0" is the file the render lands in
    };
    const Case cases[] = {
        { "a pipe as /dev/stdout", "/dev/stdout", "| cat > \"$0\"" },
        { "a pipe as /dev/fd/1", "/dev/fd/1", "| cat > \"$0\"" },
        { "a pipe as /proc/self/fd/1", "/proc/self/fd/1", "| cat > \"$0\"" },
        { "a pipe as /dev/stderr", "/dev/stderr", "2>&1 >/dev/null | cat > \"$0\"" },
        { "a file the shell made as /dev/stdout", "/dev/stdout", "> \"$0\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (!got.exists() || got.deleteFile());
        juce::StringArray command{ "bash",
                                   "-c",
                                   juce::String ("set -o pipefail; \"$@\" --output ") + c.output + " " + c.into,
                                   got.getFullPathName(),
                                   "env",
                                   "TMPDIR=" + shared.getFullPathName() };
        command.addArray (user.command (shared.getFullPathName(), { "--vst3", user.bundle.getFullPathName() }));
        const auto run = vyrtest::runCommand (command);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (sameBytes (got, plain))
            << "byte for byte the plain render: " << got.getSize() << " bytes of " << plain.getSize();
        EXPECT_EQ (statusOf (got).owner, 0u) << "made by root, not by the tool";
    }
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file left";
}

// A standard stream closed when the tool starts would be taken by the first file the tool opens (the
// framework's own socket, say), and whatever went to the stream would go into that file: each is opened
// on the null device first.
TEST (RenderToolCallerTest, StandardStreamsClosedWhenItStartsAreOpenedOnTheNullDevice)
{
    const ScratchFolder scratch ("render-closed-streams"), logs ("render-closed-streams-logs");
    const auto input = scratch / "in.wav", output = scratch / "out.wav";
    ASSERT_TRUE (vyrtest::writeLongTone (input, 120.0));
    vyrtest::SpawnedRenderTool tool (
        { "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output", output.getFullPathName() },
        logs.folder, { "sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-" });
    ASSERT_TRUE (tool.isRunning());
    // Held while its descriptors are looked at, once the render runs.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return rendersInto (tool.getPid(), scratch.folder); }));
    tool.sendSignal (SIGSTOP);
    for (int descriptor = 0; descriptor < 3; ++descriptor)
    {
        std::error_code error;
        const auto open = "/proc/" + std::to_string (tool.getPid()) + "/fd/" + std::to_string (descriptor);
        EXPECT_EQ (std::filesystem::read_symlink (open, error).string(), "/dev/null") << "descriptor " << descriptor;
    }
    tool.sendSignal (SIGTERM);
    tool.sendSignal (SIGCONT);
    ASSERT_TRUE (tool.waitToEnd());
    EXPECT_EQ (tool.exitCode, 128 + SIGTERM);
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
}

TEST (RenderToolCallerTest, AReplacedFileKeepsItsAccessListAndAttributesAndANewOneGetsWhatTheShellGives)
{
    const ScratchFolder scratch ("render-access-lists");
    const auto output = scratch / "private.wav";
    ASSERT_TRUE (output.replaceWithText (kYesterday));
    ASSERT_EQ (chmod (output.getFullPathName().toRawUTF8(), 0600), 0);
    // A private file that one other user may read: the mask, and so the group's bits, become r.
    const auto readableByDaemon = accessListBytes ({ { 1, 6 }, { 2, 4, kDaemonUser }, { 4, 0 }, { 16, 4 }, { 32, 0 } });
    if (!setAttribute (output, kAccessList, readableByDaemon))
        GTEST_SKIP() << "the file system of " << scratch.folder.getFullPathName()
                     << " keeps no access control lists: " << std::strerror (errno);
    const bool keepsUserAttributes = setAttribute (output, "user.comment", "take 3");
    const auto listBefore = attribute (output, kAccessList);
    ASSERT_TRUE (listBefore.has_value());
    ASSERT_EQ (statusOf (output).mode, 0640u);

    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", output.getFullPathName() }).exitCode, 0u);
    EXPECT_EQ (attribute (output, kAccessList), listBefore) << "daemon may read it, the group may not";
    EXPECT_EQ (statusOf (output).mode, 0640u);
    if (keepsUserAttributes)
    {
        EXPECT_EQ (attribute (output, "user.comment"), std::optional<std::string> ("take 3"));
    }

    // A folder whose default list hands daemon read and write access to what is made in it.
    const auto shared = scratch / "shared";
    ASSERT_TRUE (shared.createDirectory().wasOk());
    ASSERT_TRUE (setAttribute (shared, kDefaultList,
                               accessListBytes ({ { 1, 7 }, { 2, 6, kDaemonUser }, { 4, 5 }, { 16, 7 }, { 32, 0 } })));
    const auto byShell = shared.getChildFile ("by-shell.wav"), byTool = shared.getChildFile ("by-tool.wav");
    ASSERT_EQ (vyrtest::runCommand ({ "sh", "-c", "umask 027; : > \"$0\"", byShell.getFullPathName() }).exitCode, 0u);
    ASSERT_EQ (vyrtest::runCommand ({ "sh", "-c", "umask 027; exec \"$0\" --vst3 \"$1\" --output \"$2\"",
                                      VYR_RENDER_PATH, VYR_VST3_PATH, byTool.getFullPathName() })
                   .exitCode,
               0u);
    EXPECT_EQ (statusOf (byTool).mode, statusOf (byShell).mode) << "the umask plays no part under a default list";
    EXPECT_EQ (attribute (byTool, kAccessList), attribute (byShell, kAccessList));
    EXPECT_TRUE (attribute (byTool, kAccessList).has_value()) << "daemon may read and write it";

    // A file there that has no list of its own keeps none: the temporary file's inherited one is dropped.
    const auto plainFile = shared.getChildFile ("plain.wav");
    ASSERT_TRUE (plainFile.replaceWithText (kYesterday));
    ASSERT_EQ (removexattr (plainFile.getFullPathName().toRawUTF8(), kAccessList), 0);
    ASSERT_EQ (chmod (plainFile.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", plainFile.getFullPathName() }).exitCode, 0u);
    EXPECT_FALSE (attribute (plainFile, kAccessList).has_value());
    EXPECT_EQ (statusOf (plainFile).mode, 0644u);
}

TEST (RenderToolCallerTest, MessagesNameTheirTrueCause)
{
    const ScratchFolder scratch ("render-true-causes");
    const auto plain = scratch / "plain.wav", fifo = scratch / "fifo.wav", doubles = scratch / "doubles.wav";
    const auto damaged = scratch / "damaged.wav", readable = scratch / "readable.wav";
    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", plain.getFullPathName() }).exitCode, 0u);
    ASSERT_TRUE (vyrtest::makeFifo (fifo));
    ASSERT_TRUE (writeDoubleWav (doubles, 48000));
    ASSERT_TRUE (copyWithChunkSize (plain, damaged, "fmt ", 0x7ffffff0u));
    ASSERT_TRUE (readable.replaceWithText (kYesterday));
    const auto full = vyrtest::memoryDevice (scratch.folder, "/dev/full", 7);
    ASSERT_NE (full, juce::File());

    struct Case
    {
        const char* name;
        juce::StringArray command; // "$0" the tool, "$1" the bundle, "$3" the device that takes nothing
        juce::uint32 exitCode;
        juce::String said;
        bool intoFifo = false;
    };
    const auto shell = [&] (const juce::String& script)
    {
        return juce::StringArray{ "bash",
                                  "-c",
                                  "cd \"$2\" && " + script,
                                  VYR_RENDER_PATH,
                                  VYR_VST3_PATH,
                                  scratch.folder.getFullPathName(),
                                  full.getFullPathName() };
    };
    const Case cases[] = {
        { "an empty TMPDIR, for a FIFO's render", shell ("TMPDIR= exec \"$0\" --vst3 \"$1\" --output fifo.wav"), 0,
          "Rendered 6.00 s", true },
        { "an output name that is not UTF-8", shell ("exec \"$0\" --vst3 \"$1\" --output $'caf\\xe9.wav'"), 2,
          "\"caf\\xE9.wav\" is not UTF-8 text" },
        { "a device that takes nothing", shell ("exec \"$0\" --vst3 \"$1\" --output \"$3\""), 1,
          "Could not write " + full.getFullPathName() + ": no space left on the device; nothing was written into it" },
        { "a recording of 64-bit floating-point samples",
          shell ("exec \"$0\" --vst3 \"$1\" --input doubles.wav --output out.wav"), 1,
          "--input: " + doubles.getFullPathName() +
              " holds 64-bit floating-point samples, which the tool cannot read: it reads samples of up to 32 bits" },
        { "a recording whose format chunk runs past the end of the file",
          shell ("exec \"$0\" --vst3 \"$1\" --input damaged.wav --output out.wav"), 1,
          "--input: " + damaged.getFullPathName() +
              " is damaged: its \"fmt \" chunk runs past the end of the file (it gives 2147483632 bytes" },
        { "an input name that ends in a slash, though a file has the name",
          shell ("exec \"$0\" --vst3 \"$1\" --input plain.wav/ --output out.wav"), 1,
          "--input: plain.wav/ ends in a slash, so it names a folder; name a file" },
        { "a preset name that ends in a slash", shell ("exec \"$0\" --vst3 \"$1\" --preset Factory/ --output out.wav"),
          1, "--preset: \"Factory/\" ends in a slash, so it names a folder; name a preset key or a .qor file" },
        { "\"-\" as the input", shell ("exec \"$0\" --vst3 \"$1\" --input - --output out.wav"), 2,
          "--input: \"-\" is not read as standard input; name /dev/stdin for that, or ./- for a file named -" },
        { "\"-\" as the output, into a pipe",
          shell ("set -o pipefail; \"$0\" --vst3 \"$1\" --output - | cat > /dev/null"), 2,
          "--output: \"-\" is not read as standard output; name /dev/stdout for that, or ./- for a file named -" },
        { "\"-\" as the output after the bundle", shell ("exec \"$0\" \"$1\" -"), 2,
          "the output file: \"-\" is not read as standard output; name /dev/stdout for that" },
        { "a closed standard output as the output", shell ("exec \"$0\" --vst3 \"$1\" --output /dev/stdout >&-"), 1,
          "--output: /dev/stdout is the tool's standard output, which is closed" },
        { "a closed standard error as the output, said on standard output",
          shell ("exec \"$0\" --vst3 \"$1\" --output /dev/stderr 2>&-"), 1,
          "--output: /dev/stderr is the tool's standard error, which is closed" },
        { "a standard output open for reading only as the output",
          shell ("exec \"$0\" --vst3 \"$1\" --output /dev/fd/1 1<readable.wav"), 1,
          "--output: /dev/fd/1 is the tool's standard output, which is open for reading only" },
    };
    juce::MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<FifoReader> reader;
        if (c.intoFifo)
            reader.emplace (fifo);
        const auto run = vyrtest::runCommand (c.command);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.printed;
        EXPECT_TRUE (run.printed.contains (c.said)) << run.printed;
        if (c.intoFifo)
        {
            EXPECT_TRUE (reader->finish() == expected) << "the FIFO's reader gets the plain render";
        }
    }
    EXPECT_EQ (readable.loadFileAsString(), kYesterday) << "a file open for reading only is not written";
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), geteuid() == 0 ? 6 : 5)
        << "no file made, none left";
}

// Under a low limit on open files (ulimit -n) an open fails wherever the limit strikes: each tool
// then says "too many open files", never a cause that is not the cause (a recording that is not audio,
// a bundle without a plug-in, a preset that is not XML), and a run that ends well gives its whole
// result. Which open fails depends on the limit, so a few are tried, each in a child process of its own.
// Below the 16 files hosting the plug-in needs, the tools refuse to load it rather than let an open
// inside its framework fail unseen (its message queue then never ran, and the load waited for ever);
// from 16 on, every run ends well.
TEST (RenderToolCallerTest, UnderALowLimitOnOpenFilesTheCauseIsSaidAsSuch)
{
    const ScratchFolder scratch ("render-open-files");
    const auto recording = scratch / "recording.wav", output = scratch / "out.wav";
    ASSERT_EQ (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--output", recording.getFullPathName() }).exitCode, 0u);
    const auto keyCount = juce::StringArray::fromLines (runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" },
                                                                       juce::ChildProcess::wantStdOut)
                                                            .printed.trimEnd())
                              .size();
    ASSERT_GT (keyCount, 100);

    struct Tool
    {
        const char* name;
        juce::StringArray command;
        juce::String whole; // in what a run that ends well prints
    };
    const Tool tools[] = {
        { "a render of a recording",
          { VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--input", recording.getFullPathName(), "--tail", "0", "--output",
            output.getFullPathName() },
          "Rendered 6.00 s" },
        { "a render through a preset",
          { VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--preset", "Bass/Bass Slap Tight", "--output",
            output.getFullPathName() },
          "Rendered 6.00 s" },
        { "the list of presets",
          { VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--list-presets" },
          "Bass/Bass Slap Tight\n" },
        { "the preset report",
          { VYR_PRESET_REPORT_PATH, "--vst3", VYR_VST3_PATH, "--material", recording.getFullPathName(), "--only",
            "Factory/Default" },
          "1 preset rendered" },
    };
    constexpr int kFilesToHostThePlugIn = 16;
    for (const int limit : { 4, 5, 6, 7, 8, 15, kFilesToHostThePlugIn })
        for (const auto& tool : tools)
        {
            SCOPED_TRACE (juce::String (tool.name) + " with at most " + juce::String (limit) + " open files");
            // Only the standard streams open, as from a terminal: the test's own descriptors are closed.
            juce::StringArray command{
                "bash", "-c",
                "for fd in $(ls /proc/$$/fd); do if [ $fd -gt 2 ]; then eval \"exec $fd>&-\"; fi; "
                "done; exec prlimit --nofile=" +
                    juce::String (limit) + " -- \"$@\"",
                "bash"
            };
            command.addArray (tool.command);
            const auto run = vyrtest::runCommand (command);
            ASSERT_TRUE (run.finished);
            for (const char* wrongCause :
                 { "not an audio file", "no plug-in found", "not XML", "left out", "must be a 48 kHz" })
                EXPECT_FALSE (run.printed.contains (wrongCause)) << run.printed;
            if (limit >= kFilesToHostThePlugIn)
            {
                EXPECT_EQ (run.exitCode, 0u) << run.printed;
            }
            if (run.exitCode == 0)
            {
                EXPECT_TRUE (run.printed.contains (tool.whole)) << run.printed;
                if (juce::String (tool.name) == "the list of presets")
                {
                    EXPECT_EQ (juce::StringArray::fromLines (run.printed.trimEnd()).size(), keyCount) << run.printed;
                }
            }
            else
            {
                EXPECT_TRUE (run.printed.contains ("too many open files")) << run.printed;
            }
        }
}
