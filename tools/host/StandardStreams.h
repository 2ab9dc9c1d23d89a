#pragma once

// Keeps every byte but the output's out of a tool's output when the output is the tool's own standard
// output or standard error (--output /dev/stdout, a pipe that 2>&1 joins to both, a file the shell
// opened as one of them): the stream that is the output is pointed at the other, so the report and
// every message (the tool's, the framework's, a library's) go there; when both are the output, the tool
// says nothing at all and its exit status alone tells how the run went. The null device takes anything,
// so it changes nothing there.

#include <juce_core/juce_core.h>

namespace vyrhost
{
class StandardStreams
{
public:
    /** Compares `output` with the files standard output and standard error are open as and, where either
        is the output, points it elsewhere. Main thread, before the tool prints anything. */
    explicit StandardStreams (const juce::File& output);
    ~StandardStreams();
    StandardStreams (const StandardStreams&) = delete;
    StandardStreams& operator= (const StandardStreams&) = delete;

    /** A descriptor of the output as the tool was started with it, for a device, FIFO or pipe to receive
        the output through (its name, /dev/stdout say, now leads elsewhere); -1 when the output is a
        regular file, reached by its name, or is neither stream. Main thread. */
    int getOutputDescriptor() const { return kept; }

    /** Both streams are the output, so the tool says nothing. Main thread. */
    bool isQuiet() const { return quiet; }

private:
    int kept = -1;
    bool quiet = false;
};
} // namespace vyrhost
