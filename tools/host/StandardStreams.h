#pragma once

// Keeps every byte but the output's out of a tool's output when the output is the tool's own standard
// output or standard error (--output /dev/stdout, a pipe that 2>&1 joins to both, a file the shell
// opened as one of them): the stream that is the output is pointed at the other, so the report and
// every message (the tool's, the framework's, a library's) go there; when both are the output, the tool
// says nothing at all and its exit status alone tells how the run went. The null device takes anything,
// so it changes nothing there.
//
// An output named as one of the streams (/dev/stdout, /dev/fd/2, /proc/self/fd/1, or a link to one) is
// the stream the tool was started with: it is written through the descriptor the tool holds, whoever
// made it and whatever its name leads to for this user. A stream closed when the tool starts (as >&-
// leaves it) is opened on the null device before anything else, so that none of the tool's own files
// takes its number; the tools remember it was closed, so that it is never taken as an output.

#include <juce_core/juce_core.h>

namespace vyrhost
{
/** Notes which of descriptors 0 to 2 (standard input, output and error) are closed and opens the null
    device on each of them. Main thread, the first thing in a tool's main, before the framework starts
    or anything is opened. */
void openClosedStandardStreams();

/** Opens the null device again on each of descriptors 0 to 2 that something in the process closed
    since: a plug-in's framework that could not make its own descriptors (too many open files) closes 0
    as it ends, and a file the tool opened next would take that number, which the framework takes for no
    file at all. Main thread, after a plug-in instance has gone and before the next file is opened. */
void reopenClosedStandardStreams();

/** Makes what the tool prints through std::cout go straight to descriptor 1, remembering the first
    write that fails with the system's reason: a C++ stream and the C library remember only that some
    write failed, and a later flush that finds nothing left to write reports success. Main thread, once,
    at the start of main. */
void checkStandardOutput();

/** Writes out what is left of standard output, closes it as the standard tools do at their end (the
    null device then takes its number) and says whether everything printed on it went out: the
    system's reason for the first write that failed ("no space left on the device", "an input/output
    error"), or "" when all of it did. A reader that went away (a closed pipe) ends the output without
    an error, so a reader that needed only the first lines (head) takes nothing from the tool's status.
    Main thread, once the tool has printed all it prints there. */
juce::String closeStandardOutput();

/** `closeStandardOutput`, saying on stderr what could not be printed where, when not all of it went
    out: "Could not print the preset keys on standard output: no space left on the device". `stream` is
    where standard output leads (see `StandardStreams::getReportStreamName`). True when all of it went
    out. Main thread. */
bool closeStandardOutputSaying (const juce::String& what, const char* stream = "standard output");

/** Whether `descriptor` (0 to 2) was closed when the tool started. Any thread, once
    `openClosedStandardStreams` has run. */
bool wasClosedAtStart (int descriptor);

/** The standard stream `path` names (STDOUT_FILENO or STDERR_FILENO), through the process's own
    descriptor folder and any symbolic links to it: /dev/stdout, /dev/fd/1, /proc/self/fd/1; -1 when it
    names neither. Any thread. */
int standardStreamNamed (const juce::File& path);

class StandardStreams
{
public:
    /** Compares `output` with the files standard output and standard error are open as and, where either
        is the output, points it elsewhere. Main thread, before the tool prints anything. */
    explicit StandardStreams (const juce::File& output);
    ~StandardStreams();
    StandardStreams (const StandardStreams&) = delete;
    StandardStreams& operator= (const StandardStreams&) = delete;

    /** A descriptor of the output as the tool was started with it, for the output to be received through
        (its name, /dev/stdout say, now leads elsewhere): the stream `output` names, or a device, FIFO or
        pipe that either stream is open as; -1 when the output is reached by its name (a regular file
        the streams are not named for, or neither stream). Main thread. */
    int getOutputDescriptor() const { return kept; }

    /** Both streams are the output, so the tool says nothing. Main thread. */
    bool isQuiet() const { return quiet; }

    /** Where what the tool prints on standard output goes, as a sentence names it: "standard output",
        or "standard error" when standard output is the output. Main thread. */
    const char* getReportStreamName() const { return reportOnError ? "standard error" : "standard output"; }

private:
    int kept = -1;
    bool quiet = false, reportOnError = false;
};
} // namespace vyrhost
