#pragma once

// The last step of every file the plug-in and its tools write over another. The bytes go into a
// temporary file that this process alone made, readable by its user only and, where the file system
// allows, without a name until it is complete, so that a process killed meanwhile leaves nothing. Every
// write is checked, and the bytes reach the target only when the whole file is committed. A regular
// target is replaced once the file is on the disk (synced, so that a power cut leaves the old file or the
// new one, never a torn one) and holds every byte written, with the old file's permissions, its access
// control list, its user attributes, its owner and its group; a new file gets what the shell's > would
// give it, and takes its name in one step. Where the file system sets no modes (a network share, FAT),
// the mode it gives stands, unless that opens the old file to more users: then the target is refused.
// No name is ever made in an append-only folder, from which it could not be removed. A device or FIFO, which must never
// be replaced, receives the finished file as one stream of bytes instead. Whatever fails, the target is left as it was,
// no temporary file remains, and the system's reason is kept to be said.
//
// A write never reaches past the process's file size limit (ulimit -f): one that would is refused whole,
// so the signal the limit raises (SIGXFSZ, which ends a process by default) never comes, and a write the
// system takes only part of ends the writing. Both matter in the plug-in, which runs in a host's process.

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace platform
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

    /** Whose file it is, which decides what a replacement keeps of the old one. */
    enum class Keeper
    {
        user,   // a file the user names (a tool's output): its mode, owner and group are kept exactly, or
                // the commit fails and the old file stays
        program // a file the program keeps and reads back (the plug-in's presets): its mode is kept, with
                // read and write for its owner; its group where this user may give it and its owner where
                // root runs this; otherwise the file becomes this user's
    };

    /** Makes the temporary file; `isOpen` tells whether that worked, `getError` why not. A stream target
        that is open already (a tool's own standard output) is given as `openStream`, a descriptor the
        finished file is written into instead of opening the target again; the caller keeps it open.
        Any thread; one object is used by one thread at a time. */
    explicit ReplacementFile (const juce::File& target, Delivery delivery = Delivery::replaceFile, int openStream = -1,
                              Keeper keeper = Keeper::user);
    /** Uncommitted, removes the temporary file. */
    ~ReplacementFile();
    ReplacementFile (const ReplacementFile&) = delete;
    ReplacementFile& operator= (const ReplacementFile&) = delete;

    /** The folder the temporary file for `target` is made in: beside it, or for a stream the temporary
        folder ($TMPDIR, or /tmp where it is unset or empty). Any thread. */
    static juce::File folderFor (const juce::File& target, Delivery delivery);

    /** Why a file this process writes could not keep the owner and group of `target`, as a clause that
        follows its path ("belongs to the group audio, which this user is not a member of, ..."), or ""
        when it can, or when `target` is no regular file. Any thread. */
    static juce::String ownershipProblem (const juce::File& target);

    bool isOpen() const;

    /** The temporary file while it has a name: none (an empty File) where the file system made it without
        one, and none once it is removed or committed. */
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

    /** Whether the target itself was refused when the temporary file was made, before anything was
        written: a file whose permissions the file system here cannot keep. `getError` says why. */
    bool hasRefusedTarget() const { return refusedTarget; }

    /** Whether the failure came in the delivery (the move into place, or the writing into the device
        or FIFO) rather than in making or writing the temporary file. */
    bool hasFailedDelivering() const { return failedDelivering; }

    /** Whether the target received any of the file's bytes: a stream may take part of it before a
        failure; a replaced file is never touched by one. */
    bool isTargetTouched() const { return targetTouched; }

private:
    class CheckedStream;

    bool fail (int systemError);
    bool fail (const juce::String& reason);
    bool openTemporary (bool replacing);
    void refuseWherePermissionsCannotBeKept (juce::uint32 oldMode);
    bool writeTemporary (const char* bytes, size_t count);
    bool seekTemporary (juce::int64 newPosition);
    bool writeAll (int destination, const char* bytes, size_t count);
    bool takeTargetsPermissions();
    bool takeTargetsOwnership (juce::uint32 owner, juce::uint32 group);
    bool takeNewFilesPermissions();
    bool giveMode (juce::uint32 mode, std::optional<juce::uint32> oldMode);
    bool mayKeepGivenMode (juce::uint32 oldMode);
    bool takeTargetsAttributes();
    bool holdsEveryByte();
    bool syncTemporary();
    bool putInPlace();
    bool linkAsTarget();
    bool linkIntoPlace();
    bool finishPlacing (bool rename);
    bool writeIntoStream();
    bool closeTemporary();
    void discard();

    juce::File target, temporary; // temporary: empty while it has no name, once removed or moved into place
    Delivery delivery;
    Keeper keeper;
    int fd = -1, openStream = -1;
    juce::int64 position = 0, length = 0; // where the next write goes, and the furthest any reached
    bool delivering = false, failedDelivering = false, targetTouched = false, refusedTarget = false;
    juce::String error;
#if !JUCE_LINUX
    std::unique_ptr<juce::FileOutputStream> frameworkFile; // the temporary file, where no descriptors are used
#endif
};
} // namespace platform
