#pragma once

// File systems and attributes a test sets up as root for its own lifetime: a small tmpfs, a disk image
// of a given file system mounted through a loop device, a FUSE file system (FAT through fusefat, a
// bindfs view of a folder), and a file attribute set with chattr. Each says why it could not be set up
// (not root, no /dev/fuse, a program or package missing, a mount refused), for the test to skip with
// that reason, and each is undone at the end of its scope however the test ends.

#include "host/RenderToolRun.h"
#include "support/ScopedFileAttribute.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vyrtest
{
inline const juce::int64 kPageBytes = sysconf (_SC_PAGESIZE);

inline juce::int64 pagesFor (juce::int64 bytes)
{
    return (bytes + kPageBytes - 1) / kPageBytes;
}

/** `path` as the kernel writes it in a mount table: space, tab, newline and backslash escaped in octal. */
inline std::string mountTablePath (const juce::String& path)
{
    std::string escaped;
    for (const char c : path.toStdString())
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
        {
            char code[5];
            std::snprintf (code, sizeof (code), "\\%03o", static_cast<unsigned char> (c));
            escaped += code;
        }
        else
            escaped += c;
    }
    return escaped;
}

/** True when a file system is mounted on `folder` in this process's mount namespace. Read from the
    mount table, which never waits for a file system (a stat could wait for a FUSE daemon). */
inline bool isMountPoint (const juce::File& folder)
{
    const auto wanted = mountTablePath (folder.getFullPathName());
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/mountinfo").loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, " ", "");
        if (fields.size() > 4 && fields[4].toStdString() == wanted)
            return true;
    }
    return false;
}

/** Where `program` is: on the PATH or in the system's program folders (which an ordinary user's PATH may
    leave out); an empty File when it is nowhere. */
inline juce::File findProgram (const juce::String& program)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", "");
    folders.addArray (
        juce::StringArray{ "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin" });
    for (const auto& folder : folders)
        if (const juce::File candidate (juce::File (folder).getChildFile (program));
            folder.startsWithChar ('/') && candidate.existsAsFile() &&
            access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    return {};
}

/** A program a test runs and the Debian package it comes in. */
struct NeededProgram
{
    const char* program;
    const char* package;
};

/** Why the programs are not all there (the first missing one and its package), or "". */
inline juce::String missingProgram (std::initializer_list<NeededProgram> programs)
{
    for (const auto& needed : programs)
        if (findProgram (needed.program) == juce::File())
            return juce::String (needed.program) + " is not installed (Debian package " + needed.package + ")";
    return {};
}

/** Runs a system program (`command[0]`, found where findProgram looks) to its end. */
inline ToolRun runSystemProgram (juce::StringArray command)
{
    if (const auto program = findProgram (command[0]); program != juce::File())
        command.set (0, program.getFullPathName());
    return runCommand (command);
}

/** Why this process may not mount file systems, or "". */
inline juce::String whyNoMounts()
{
    return geteuid() == 0 ? juce::String() : juce::String ("mounting a file system needs root");
}

/** A file system mounted on `folder` (made when missing), unmounted at the end of the scope: lazily, so
    that it goes even while something still holds a file in it. Subclasses mount it; `whyNot` says what
    stood in the way, and is empty once it is mounted. */
class ScopedMount
{
public:
    virtual ~ScopedMount() { unmount(); }
    ScopedMount (const ScopedMount&) = delete;
    ScopedMount& operator= (const ScopedMount&) = delete;

    bool isMounted() const { return whyNot.isEmpty(); }
    int countFiles() const { return folder.getNumberOfChildFiles (juce::File::findFiles); }

    const juce::File folder;
    juce::String whyNot;

protected:
    explicit ScopedMount (const juce::File& folderToUse) : folder (folderToUse) {}

    /** Marks the mount as made, or says why it was not. */
    void mounted (bool made, const juce::String& otherwise)
    {
        whyNot = made ? juce::String() : otherwise;
        holding = made;
    }

    void unmount()
    {
        if (holding)
            umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        holding = false;
    }

private:
    bool holding = false;
};

/** A tmpfs of `pages` pages mounted on `folder` for its lifetime, open to every user: a small disk to
    fill, or a file system with nameless files and file attributes of the test's own. */
class SmallDisk : public ScopedMount
{
public:
    SmallDisk (const juce::File& folderToUse, juce::int64 pages) : ScopedMount (folderToUse)
    {
        const auto options = "size=" + std::to_string (pages * kPageBytes) + ",mode=0777";
        if (const auto why = whyNoMounts(); why.isNotEmpty())
            mounted (false, why);
        else
            mounted (folder.createDirectory().wasOk() && mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs",
                                                                MS_NOSUID | MS_NODEV, options.c_str()) == 0,
                     "mounting a small tmpfs failed: " + juce::String (std::strerror (errno)));
    }
};

/** A sparse image file of `megabytes`, made into a file system by `makeFileSystem` (a mkfs command to
    which the image's path is added) and mounted on `folder` through a loop device. The image is not
    removed: it lies in the test's scratch folder. */
class LoopImageDisk : public ScopedMount
{
public:
    LoopImageDisk (const juce::File& image, const juce::File& folderToUse, int megabytes,
                   const juce::StringArray& makeFileSystem, const char* package) :
        ScopedMount (folderToUse)
    {
        auto why = whyNoMounts();
        if (why.isEmpty())
            why = missingProgram ({ { makeFileSystem[0].toRawUTF8(), package }, { "mount", "mount" } });
        if (why.isEmpty())
            why = makeSparseFile (image, megabytes);
        if (why.isEmpty())
            why = format (image, makeFileSystem);
        if (why.isEmpty() && !folder.createDirectory().wasOk())
            why = "could not make " + folder.getFullPathName();
        if (why.isNotEmpty())
        {
            mounted (false, why);
            return;
        }
        const auto run =
            runSystemProgram ({ "mount", "-o", "loop", image.getFullPathName(), folder.getFullPathName() });
        mounted (run.finished && run.exitCode == 0 && isMountPoint (folder),
                 "mounting " + makeFileSystem[0] + "'s image through a loop device failed: " + run.printed.trim());
    }

private:
    /** "" when the sparse file is made, otherwise why not. */
    static juce::String makeSparseFile (const juce::File& image, int megabytes)
    {
        const int fd = open (image.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ftruncate (fd, static_cast<off_t> (megabytes) << 20) == 0;
        const juce::String why =
            sized ? juce::String() : "could not make the image: " + juce::String (strerror (errno));
        if (fd >= 0)
            close (fd);
        return why;
    }

    /** "" when `makeFileSystem` made the file system in the image, otherwise what it said. */
    static juce::String format (const juce::File& image, juce::StringArray makeFileSystem)
    {
        makeFileSystem.add (image.getFullPathName());
        const auto run = runSystemProgram (makeFileSystem);
        return run.finished && run.exitCode == 0
                   ? juce::String()
                   : makeFileSystem.joinIntoString (" ") + " failed: " + run.printed.trim();
    }
};

/** How a FUSE file system is served: the daemon's command with the folder it mounts on (run in the
    foreground: -f is added), the Debian package of the daemon, and what stood in the way of preparing
    it (an image that could not be made), if anything. */
struct FuseCommand
{
    juce::StringArray words;
    const char* package = "";
    juce::String whyNot;
};

/** A FUSE file system on `folder`, served by a daemon of this process's own for the scope's lifetime.
    What the daemon prints is discarded (some print a line for every call). At the end the mount is
    lazily unmounted, upon which the daemon ends; one that has not within the deadline is ended by its
    pid. */
class FuseDisk : public ScopedMount
{
public:
    FuseDisk (const juce::File& folderToUse, const FuseCommand& command) : ScopedMount (folderToUse)
    {
        const auto program = command.words[0];
        if (command.whyNot.isNotEmpty())
            mounted (false, command.whyNot);
        else if (const auto why = whyNoMounts(); why.isNotEmpty())
            mounted (false, why);
        else if (const auto missing = missingProgram ({ { program.toRawUTF8(), command.package } });
                 missing.isNotEmpty())
            mounted (false, missing);
        else if (access ("/dev/fuse", R_OK | W_OK) != 0)
            mounted (false, "there is no /dev/fuse here to mount a FUSE file system through");
        else if (!folder.createDirectory().wasOk())
            mounted (false, "could not make " + folder.getFullPathName());
        else
            start (command.words);
    }

    ~FuseDisk() override
    {
        unmount();
        if (daemon > 0 && !pumpMessagesUntil ([this] { return hasDaemonEnded(); }))
        {
            kill (daemon, SIGKILL);
            waitpid (daemon, nullptr, 0);
        }
    }

private:
    void start (const juce::StringArray& command)
    {
        std::vector<std::string> words{ findProgram (command[0]).getFullPathName().toStdString(), "-f" };
        for (int i = 1; i < command.size(); ++i)
            words.push_back (command[i].toStdString());
        auto argv = argumentVector (words);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawn (&daemon, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        if (!spawned)
        {
            daemon = 0;
            mounted (false, "could not start " + command[0]);
            return;
        }
        pumpMessagesUntil ([this] { return isMountPoint (folder) || hasDaemonEnded(); });
        const auto ending =
            daemon == 0 ? " (it ended with status " + juce::String (status) + ")" : juce::String (" in time");
        mounted (isMountPoint (folder), command.joinIntoString (" ") + " did not mount it" + ending);
    }

    /** Reaps the daemon once it has ended. */
    bool hasDaemonEnded()
    {
        if (daemon > 0 && waitpid (daemon, &status, WNOHANG) == daemon)
            daemon = 0;
        return daemon == 0;
    }

    pid_t daemon = 0;
    int status = 0;
};

/** A FAT file system of `megabytes` made in `image` (mkfs.vfat) and mounted on `folder` through fusefat
    for writing. There chmod and chown answer "function not implemented", and no file can be made
    without a name nor linked to a second name. */
inline FuseCommand fatCommand (const juce::File& image, const juce::File& folder, int megabytes)
{
    FuseCommand command{ { "fusefat", "-o", "rw+", image.getFullPathName(), folder.getFullPathName() }, "fusefat", {} };
    command.whyNot = whyNoMounts();
    if (command.whyNot.isEmpty())
        command.whyNot = missingProgram ({ { "mkfs.vfat", "dosfstools" } });
    if (command.whyNot.isEmpty())
    {
        image.deleteFile();
        const auto run =
            runSystemProgram ({ "mkfs.vfat", "-C", image.getFullPathName(), juce::String (megabytes * 1024) });
        if (!run.finished || run.exitCode != 0)
            command.whyNot = "mkfs.vfat failed: " + run.printed.trim();
    }
    return command;
}

/** A view of `source` mounted on `folder` through bindfs with `options` ("--chmod-deny", ...). */
inline FuseCommand bindfsCommand (const juce::File& source, const juce::File& folder, const juce::StringArray& options)
{
    FuseCommand command{ { "bindfs" }, "bindfs", {} };
    command.words.addArray (options);
    command.words.addArray (juce::StringArray{ source.getFullPathName(), folder.getFullPathName() });
    return command;
}
} // namespace vyrtest
