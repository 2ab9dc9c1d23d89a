#pragma once

// Where a tool's output goes, worked out before anything is rendered. A regular file this user may
// write, or the file a symbolic link leads to (the link itself kept, as cp writes through a link), is
// replaced only by a complete output written beside it. A character device or a FIFO is never
// replaced: it receives the complete output as one stream of bytes, so /dev/null discards it. The
// tool's own standard output or error named as such (/dev/stdout) receives it the same way through the
// descriptor the tool holds, whatever it is open as and whoever opened it; closed, it is refused.
// Anything else is refused, and so is a file the same run reads.

#include "platform/PathStatus.h"
#include "tools/host/PendingWavFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vyrhost
{
class OutputTarget
{
public:
    /** `option` names the output on the command line ("--output") and starts every refusal; `what` is
        what goes there ("the render"); `typed` is the output as the command line gives it, `file` that
        path read from the working folder. */
    OutputTarget (const juce::String& option, const juce::String& what, const juce::String& typed,
                  const juce::File& file);

    /** Why nothing can go there, as a line that starts with the option, or "". */
    const juce::String& getProblem() const { return problem; }

    /** Where the bytes go: the named file, the regular file a link leads to, or the device or FIFO. */
    const juce::File& getDestination() const { return destination; }
    bool isStream() const { return delivery == PendingWavFile::Delivery::intoStream; }

    /** The output is open already as `descriptor` (it is the tool's own standard output or error): a
        stream receives the finished file through it rather than being opened again by its name. */
    void deliverThrough (int descriptor) { openStream = descriptor; }

    /** Opens the temporary file a render goes into; null, with the problem said, when it cannot be
        opened. */
    std::unique_ptr<PendingWavFile> open (double sampleRate, int numChannels);

    /** Opens the temporary file any other output goes into; null, with the problem said, when it
        cannot be opened. */
    std::unique_ptr<platform::ReplacementFile> openFile();

private:
    void resolveStandardStream (const juce::File& file, int stream);
    void resolveExisting (const juce::File& file, const platform::PathStatus& status);
    void resolveNew (const juce::File& file, const platform::PathStatus& status);
    /** The output, or null with the problem said when its temporary file could not be made. */
    template <typename Output> std::unique_ptr<Output> keptIfOpen (std::unique_ptr<Output> output);

    juce::String option, what;
    juce::String problem;
    juce::File destination;
    PendingWavFile::Delivery delivery = PendingWavFile::Delivery::replaceFile;
    int openStream = -1;
};

/** A file a run reads, which its output must never be: what it is ("the input file") and what a
    refusal keeps ("the recording"). */
struct FileTheRunReads
{
    juce::File file;
    juce::String role, kept;
};

/** Why `output` is one of `reads` or a file of the plug-in bundle `bundle`, as a line that starts with
    `option` ("--output: out.wav is the input file; choose another output file, so the recording is
    kept"), or "". Each is compared by device and inode, so another spelling, a symbolic link and a
    hard link all count; the bundle is walked only when it names a .vst3, so a folder such as / never
    is. */
juce::String outputClash (const juce::String& option, const juce::File& output,
                          const std::vector<FileTheRunReads>& reads, const juce::File& bundle);
} // namespace vyrhost
