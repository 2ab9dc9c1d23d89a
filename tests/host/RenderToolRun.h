#pragma once

// Runs the built render tool as a user does: with juce::ChildProcess for what it prints and how it
// ends, or as a process of the test's own for what needs its pid (a signal) or its resource use.

#include "support/TemporaryFolders.h"
#include "support/TestSupport.h"
#include "tools/host/PendingWavFile.h"
#include "tools/host/PresetState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyrtest
{
/** A scratch folder, removed with everything in it (sockets and devices too) at the end of the test. */
struct ScratchFolder
{
    explicit ScratchFolder (const char* name) : folder (juce::File::createTempFile (name)) { folder.createDirectory(); }
    ~ScratchFolder() { removeTree (folder.getFullPathName().toStdString()); }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;
    juce::File operator/ (const char* child) const { return folder.getChildFile (child); }

    juce::File folder;
};

/** Writes `audio` (one vector per channel) to `file` through the framework's writer of `format`, as
    another program would write a recording. */
inline bool writeRecording (juce::AudioFormat& format, const juce::File& file,
                            const std::vector<std::vector<float>>& audio, double sampleRate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr
            ? format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.size()), bits, {}, 0)
            : nullptr);
    if (writer == nullptr)
        return false;
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& channel : audio)
        pointers.push_back (channel.data());
    return writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()),
                                         static_cast<int> (audio[0].size()));
}

/** The type bits of what `item` names itself (a link is a link), or 0 where there is nothing. */
inline mode_t fileType (const juce::File& item)
{
    struct stat info
    {
    };
    return lstat (item.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

inline bool makeFifo (const juce::File& file)
{
    return mkfifo (file.getFullPathName().toRawUTF8(), 0666) == 0;
}

inline bool makeLink (const juce::File& link, const juce::String& target)
{
    return symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

/** Writes `seconds` of a mono 220 Hz tone at 48 kHz, block by block. */
inline bool writeLongTone (const juce::File& file, double seconds)
{
    constexpr double rate = 48000.0;
    vyrhost::PendingWavFile output (file, rate, 1);
    std::vector<float> block (4800);
    const auto total = static_cast<juce::int64> (seconds * rate);
    for (juce::int64 start = 0; start < total && output.isOpen(); start += static_cast<juce::int64> (block.size()))
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] =
                static_cast<float> (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 *
                                                    static_cast<double> (start + static_cast<juce::int64> (i)) / rate));
        const float* channels[] = { block.data() };
        if (!output.write (channels, static_cast<int> (std::min<juce::int64> (4800, total - start))))
            return false;
    }
    return output.commit();
}

/** A file's permission bits (set-user, set-group and sticky too), owner and group. */
struct FileStatus
{
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

inline FileStatus statusOf (const juce::File& file)
{
    struct stat info
    {
    };
    stat (file.getFullPathName().toRawUTF8(), &info);
    return { static_cast<mode_t> (info.st_mode & 07777), info.st_uid, info.st_gid };
}

/** The memory device `systemPath` (/dev/null, 1 3; /dev/full, 1 7) to give a tool as its output. As root
    it is a node of the test's own in `folder`, the same device, so that a tool that replaced it could
    not touch the system's; an ordinary user cannot replace the system's, so it is that one. An empty
    File when the node cannot be made. */
inline juce::File memoryDevice (const juce::File& folder, const char* systemPath, unsigned int minorNumber)
{
    if (geteuid() != 0)
        return juce::File (systemPath);
    const auto node = folder.getChildFile (juce::File (systemPath).getFileName());
    return mknod (node.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, minorNumber)) == 0 ? node
                                                                                                     : juce::File();
}

/** How a run of the render tool ended, and what it printed on the streams it was started with. */
struct ToolRun
{
    bool finished = false;
    juce::uint32 exitCode = 0;
    juce::String printed;
};

/** Runs `command` (a program and its arguments) to its end. */
inline ToolRun runCommand (const juce::StringArray& command,
                           int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::ChildProcess tool;
    ToolRun run;
    if (!tool.start (command, streams))
        return run;
    run.printed = tool.readAllProcessOutput();
    run.finished = tool.waitForProcessToFinish (60000);
    run.exitCode = tool.getExitCode();
    return run;
}

inline ToolRun runRenderTool (const juce::StringArray& args,
                              int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command{ VYR_RENDER_PATH };
    command.addArray (args);
    return runCommand (command, streams);
}

constexpr const char* kTapeEchoKey = "Classics/01-Studio Tape Echo";

/** True when both files hold the same bytes. */
inline bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock first, second;
    return a.loadFileAsData (first) && b.loadFileAsData (second) && first == second;
}

/** The factory preset file of `key`, installed for this test's user by a first run of the tool. */
inline juce::File installedPreset (const juce::String& key)
{
    runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" }, juce::ChildProcess::wantStdOut);
    return vyrhost::resolvePreset (key);
}

/** The render tool (or `program`, another of the tools) and the built bundle copied into `folder`,
    where an ordinary user can reach them, and run as such a user: as "nobody" through setpriv when the
    tests run as root (root reads every file whatever its mode, so a permission proves nothing there),
    otherwise as the user the tests run as. Each run has XDG_CONFIG_HOME unset and HOME set as it asks. */
class OrdinaryUserTool
{
public:
    explicit OrdinaryUserTool (const juce::File& folder, const juce::File& program = juce::File (VYR_RENDER_PATH)) :
        tool (folder.getChildFile (program.getFileName())), bundle (folder.getChildFile ("VYR.vst3"))
    {
        ready = program.copyFileTo (tool) && tool.setExecutePermission (true) &&
                juce::File (VYR_VST3_PATH).copyDirectoryTo (bundle);
    }

    bool isReady() const { return ready; }

    /** The command that runs the copied tool with `args` in the home `home`; as "nobody", a member of
        `groups` (a comma-separated list of group ids) besides its own group. */
    juce::StringArray command (const juce::String& home, const juce::StringArray& args,
                               const juce::String& groups = {}) const
    {
        juce::StringArray words;
        if (geteuid() == 0)
            words.addArray (juce::StringArray{ "setpriv", "--reuid=65534", "--regid=65534",
                                               groups.isEmpty() ? "--clear-groups" : "--groups=" + groups });
        words.addArray (juce::StringArray{ "env", "-u", "XDG_CONFIG_HOME", "HOME=" + home, tool.getFullPathName() });
        words.addArray (args);
        return words;
    }

    ToolRun run (const juce::String& home, const juce::StringArray& args, const juce::String& groups = {}) const
    {
        return runCommand (command (home, args, groups));
    }

    const juce::File tool, bundle;

private:
    bool ready = false;
};

/** A folder every user may write into. */
inline bool makeSharedFolder (const juce::File& folder)
{
    return folder.createDirectory().wasOk() && chmod (folder.getFullPathName().toRawUTF8(), 0777) == 0;
}

/** Takes every permission from `item` for its lifetime, then gives back the ones it had. */
class LockedItem
{
public:
    explicit LockedItem (const juce::File& itemToLock) : item (itemToLock)
    {
        struct stat info
        {
        };
        const auto path = item.getFullPathName().toStdString();
        locked = stat (path.c_str(), &info) == 0 && chmod (path.c_str(), 0) == 0;
        mode = info.st_mode & 07777;
    }
    ~LockedItem()
    {
        if (locked)
            chmod (item.getFullPathName().toRawUTF8(), mode);
    }
    LockedItem (const LockedItem&) = delete;
    LockedItem& operator= (const LockedItem&) = delete;

    bool isLocked() const { return locked; }

private:
    juce::File item;
    mode_t mode = 0;
    bool locked = false;
};

/** The status of the temporary file in `folder` that the process `pid` writes a render into, seen
    through the process's descriptors: one made without a name (as the tools make it where the file
    system can) shows only there, as "<folder>/#<inode> (deleted)", one with a name as
    "<folder>/vyr-XXXXXX.part". None while the process holds no such file open. */
inline std::optional<struct stat> openFileIn (pid_t pid, const juce::File& folder)
{
    const juce::File descriptors ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& descriptor :
         descriptors.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        char linked[4096] = {};
        const auto size = readlink (descriptor.getFullPathName().toRawUTF8(), linked, sizeof (linked) - 1);
        const auto path = juce::String::fromUTF8 (linked, static_cast<int> (std::max<ssize_t> (size, 0)));
        const auto name = path.fromLastOccurrenceOf ("/", false, false);
        struct stat info
        {
        };
        if (path.upToLastOccurrenceOf ("/", false, false) == folder.getFullPathName() &&
            (name.startsWith ("#") || name.startsWith ("vyr-")) &&
            stat (descriptor.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
            return info;
    }
    return std::nullopt;
}

/** The argument vector posix_spawn takes, ending in a null pointer: pointers into `words`, which must
    outlive it. */
inline std::vector<char*> argumentVector (std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);
    return argv;
}

/** The render tool (or `program`, another of the tools) started as a process of its own, what it prints
    going to files in `folder`. It starts with SIGINT, SIGTERM, SIGHUP and SIGQUIT at their default
    action and none blocked, whatever the test process has, unless `launcher` (words run before the
    tool, which must end by running it: `env --ignore-signal=HUP`, `nohup`, a shell) sets them
    otherwise. */
class SpawnedRenderTool
{
public:
    SpawnedRenderTool (const juce::StringArray& args, const juce::File& folder, const juce::StringArray& launcher = {},
                       const char* program = VYR_RENDER_PATH) :
        stdoutFile (folder.getNonexistentChildFile ("tool-stdout", ".txt")),
        stderrFile (folder.getNonexistentChildFile ("tool-stderr", ".txt"))
    {
        std::vector<std::string> words;
        for (const auto& word : launcher)
            words.push_back (word.toStdString());
        words.push_back (program);
        for (const auto& arg : args)
            words.push_back (arg.toStdString());
        auto argv = argumentVector (words);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, stdoutFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, stderrFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t interruptions, none;
        sigemptyset (&interruptions);
        sigemptyset (&none);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
            sigaddset (&interruptions, signal);
        posix_spawnattr_setsigdefault (&attributes, &interruptions);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        running = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

    ~SpawnedRenderTool()
    {
        if (running)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        stdoutFile.deleteFile();
        stderrFile.deleteFile();
    }

    SpawnedRenderTool (const SpawnedRenderTool&) = delete;
    SpawnedRenderTool& operator= (const SpawnedRenderTool&) = delete;

    bool isRunning() const { return running; }
    void sendSignal (int signal) const { kill (pid, signal); }

    /** The process the launcher started the tool as, where the launcher stays (a shell that waits for
        a background job): its first child, or 0 while it has none. */
    pid_t firstChild() const
    {
        const auto children = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/children")
                                  .loadFileAsString()
                                  .trim();
        return static_cast<pid_t> (children.upToFirstOccurrenceOf (" ", false, false).getIntValue());
    }
    pid_t getPid() const { return pid; }

    /** The system call the tool waits in, as the kernel gives it ("257 0xffffff9c ..." for openat
        with its arguments, "running" while it runs), or "". */
    juce::String currentSystemCall() const
    {
        return juce::File ("/proc/" + juce::String (pid) + "/syscall").loadFileAsString().trim();
    }

    /** Waits until the tool has ended; false when it has not within the deadline. */
    bool waitToEnd()
    {
        return pumpMessagesUntil (
            [this]
            {
                int status = 0;
                rusage usage{};
                if (!running || wait4 (pid, &status, WNOHANG, &usage) != pid)
                    return !running;
                running = false;
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                endingSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
                peakResidentKiB = usage.ru_maxrss;
                return true;
            },
            120000);
    }

    int exitCode = -1;
    int endingSignal = 0; // the signal that ended the tool, where one did
    long peakResidentKiB = 0;
    juce::String printedOut() const { return stdoutFile.loadFileAsString(); }
    juce::String printedErr() const { return stderrFile.loadFileAsString(); }

private:
    juce::File stdoutFile, stderrFile;
    pid_t pid = 0;
    bool running = false;
};

/** Reads everything a FIFO delivers on a thread of its own, as a player at the other end would. It
    holds the FIFO open for reading from the start, so a writer's open returns at once. */
class FifoReader
{
public:
    explicit FifoReader (const juce::File& fifo) :
        fd (open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK)), thread ([this] { readAll(); })
    {
    }

    /** Once the writer has ended: everything the FIFO delivered. A FIFO that never had a writer (a tool
        that replaced it by a file, say) delivers nothing. */
    juce::MemoryBlock finish()
    {
        writerEnded = true;
        if (thread.joinable())
            thread.join();
        return bytes;
    }

    ~FifoReader()
    {
        finish();
        if (fd >= 0)
            close (fd);
    }

    FifoReader (const FifoReader&) = delete;
    FifoReader& operator= (const FifoReader&) = delete;

private:
    /** Reads until the writer has closed its end, or until `finish` is called with nothing left to
        read (a writer that never came). */
    void readAll()
    {
        char buffer[1 << 16];
        while (fd >= 0)
        {
            pollfd waiting{ fd, POLLIN, 0 };
            const int ready = poll (&waiting, 1, 100);
            if (ready == 0 && writerEnded)
                return;
            if (ready <= 0)
                continue;
            const auto got = read (fd, buffer, sizeof (buffer));
            if (got > 0)
                bytes.append (buffer, static_cast<size_t> (got));
            else if ((waiting.revents & POLLHUP) != 0)
                return;
        }
    }

    const int fd;
    juce::MemoryBlock bytes;
    std::atomic<bool> writerEnded{ false };
    std::thread thread;
};
} // namespace vyrtest
