#pragma once

// Where the render tool's output goes, worked out before anything is rendered. A regular file this user
// may write, or the file a symbolic link leads to (the link itself kept, as cp writes through a link),
// is replaced only by a complete render written beside it. A character device or a FIFO is never replaced: it receives
// the complete render as one stream of bytes, so /dev/null discards it. Anything else is refused.

#include "platform/PathStatus.h"
#include "tools/host/PendingWavFile.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vyrhost
{
class OutputTarget
{
public:
    /** `typed` is the output as the command line gives it, `file` that path read from the working folder. */
    OutputTarget (const juce::String& typed, const juce::File& file);

    /** Why no render can go there, as a line that starts with "--output: ", or "". */
    const juce::String& getProblem() const { return problem; }

    /** Where the render's bytes go: the named file, the regular file a link leads to, or the device or
        FIFO. */
    const juce::File& getDestination() const { return destination; }
    bool isStream() const { return delivery == PendingWavFile::Delivery::intoStream; }

    /** Opens the temporary file the render goes into; null, with the problem said, when it cannot be
        opened. */
    std::unique_ptr<PendingWavFile> open (double sampleRate, int numChannels);

private:
    void resolveExisting (const juce::File& file, const platform::PathStatus& status);
    void resolveNew (const juce::File& file, const platform::PathStatus& status);

    juce::String problem;
    juce::File destination;
    PendingWavFile::Delivery delivery = PendingWavFile::Delivery::replaceFile;
};
} // namespace vyrhost
