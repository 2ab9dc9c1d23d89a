#pragma once

// Runs the built render tool as a user does: with juce::ChildProcess for what it prints and how it
// ends, or as a process of the test's own for what needs its pid (a signal) or its resource use.

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace vyrtest
{
/** A scratch folder, removed with everything in it at the end of the test. */
struct ScratchFolder
{
    explicit ScratchFolder (const char* name) : folder (juce::File::createTempFile (name)) { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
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

/** The render tool started as a process of its own, what it prints going to files in `folder`. */
class SpawnedRenderTool
{
public:
    SpawnedRenderTool (const juce::StringArray& args, const juce::File& folder) :
        stdoutFile (folder.getNonexistentChildFile ("tool-stdout", ".txt")),
        stderrFile (folder.getNonexistentChildFile ("tool-stderr", ".txt"))
    {
        std::vector<std::string> words{ VYR_RENDER_PATH };
        for (const auto& arg : args)
            words.push_back (arg.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, stdoutFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, stderrFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        running = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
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
                peakResidentKiB = usage.ru_maxrss;
                return true;
            },
            120000);
    }

    int exitCode = -1;
    long peakResidentKiB = 0;
    juce::String printedOut() const { return stdoutFile.loadFileAsString(); }
    juce::String printedErr() const { return stderrFile.loadFileAsString(); }

private:
    juce::File stdoutFile, stderrFile;
    pid_t pid = 0;
    bool running = false;
};
} // namespace vyrtest
