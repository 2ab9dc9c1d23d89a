#pragma once

// The last step of every file the tools write: the bytes go into a temporary file that this run alone
// made (as mkstemp makes it, readable by the user only), every write checked, and reach the target
// only when the whole file is committed. A regular target is replaced once the file is on the disk
// (synced, so that a power cut leaves the old file or the new one, never a torn one), with the old
// file's permissions, its access control list and its user attributes and, for root, its owner and
// group; a new file gets what the shell's > would give it. A device or FIFO, which must never be
// replaced, receives the finished file as one stream of bytes instead. Whatever fails, the target is
// left as it was, no temporary file remains, and the system's reason is kept to be said.

#include <juce_core/juce_core.h>

#include <memory>

namespace vyrhost
{
class ReplacementFile
{
public:
    enum class Delivery
    {
        replaceFile, // the target is a regular file, or none yet: the temporary file is made beside it
        intoStream   // the target is a character device or a FIFO: the temporary file is made in the
                     // system's temporary folder, and the target opened for writing on commit
    };

    /** Makes the temporary file; `isOpen` tells whether that worked, `getError` why not. A stream target
        that is open already (the tool's own standard output) is given as `openStream`, a descriptor the
        finished file is written into instead of opening the target again; the caller keeps it open. */
    explicit ReplacementFile (const juce::File& target, Delivery delivery = Delivery::replaceFile, int openStream = -1);
    /** Uncommitted, removes the temporary file. */
    ~ReplacementFile();
    ReplacementFile (const ReplacementFile&) = delete;
    ReplacementFile& operator= (const ReplacementFile&) = delete;

    /** The folder the temporary file for `target` is made in: beside it, or for a stream the temporary
        folder ($TMPDIR, or /tmp where it is unset or empty). */
    static juce::File folderFor (const juce::File& target, Delivery delivery);

    bool isOpen() const { return fd >= 0; }
    /** The temporary file, until it is removed or committed. */
    const juce::File& getTemporaryFile() const { return temporary; }

    /** A stream into the temporary file that checks every write and seek: the first failure is kept
        and every later write fails. It may be handed to an owner (a format writer) but must not
        outlive this object. */
    std::unique_ptr<juce::OutputStream> createOutputStream();

    /** Puts the finished file in the target's place, or writes it into the device or FIFO (which
        waits for a FIFO's reader). False when the file was not wholly written, synced, closed and
        delivered; the temporary file is gone either way. */
    bool commit();

    /** Why making, writing or delivering the file failed, as the system says it ("no space left on
        the device", "the reader went away"); "" while nothing has failed. */
    const juce::String& getError() const { return error; }

    /** Whether the failure came in the delivery (the move into place, or the writing into the device
        or FIFO) rather than in making or writing the temporary file. */
    bool hasFailedDelivering() const { return failedDelivering; }

    /** Whether the target received any of the file's bytes: a stream may take part of it before a
        failure; a replaced file is never touched by one. */
    bool isTargetTouched() const { return targetTouched; }

private:
    class CheckedStream;

    bool fail (int systemError);
    bool writeAll (int destination, const char* bytes, size_t count, bool* wroteAny = nullptr);
    bool takeTargetsPermissions();
    bool takeNewFilesPermissions();
    bool takeTargetsAttributes();
    bool putInPlace();
    bool writeIntoStream();
    bool closeTemporary();
    void discard();

    juce::File target, temporary; // temporary: empty once removed or moved into the target's place
    Delivery delivery;
    int fd = -1, openStream = -1;
    bool delivering = false, failedDelivering = false, targetTouched = false;
    juce::String error;
};
} // namespace vyrhost
