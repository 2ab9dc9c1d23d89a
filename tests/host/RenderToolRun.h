#pragma once

// Runs the built render tool as a user does: with juce::ChildProcess for what it prints and how it
// ends, or as a process of the test's own for what needs its pid (a signal) or its resource use.

#include "support/TestSupport.h"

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
/** How a run of the render tool ended, and what it printed on the streams it was started with. */
struct ToolRun
{
    bool finished = false;
    juce::uint32 exitCode = 0;
    juce::String printed;
};

inline ToolRun runRenderTool (const juce::StringArray& args,
                              int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command{ VYR_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess tool;
    ToolRun run;
    if (!tool.start (command, streams))
        return run;
    run.printed = tool.readAllProcessOutput();
    run.finished = tool.waitForProcessToFinish (60000);
    run.exitCode = tool.getExitCode();
    return run;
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
