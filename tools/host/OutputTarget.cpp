#include "tools/host/OutputTarget.h"

#include "platform/FileAttributes.h"
#include "tools/host/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vyrhost
{
namespace
{
using platform::PathKind;

/** Every link on the way resolved; the file itself when that fails. */
juce::File resolvedPath (const juce::File& file)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
    return error ? file : juce::File (juce::String (resolved.string()));
}

/** The attribute (as chattr sets it) that keeps `item` from being replaced, as a phrase, or "". */
juce::String lockingAttribute (const juce::File& item)
{
    return platform::lockingAttributeText (platform::lockingAttributeOf (item.getFullPathName().toRawUTF8()));
}

/** Why the attributes of `file` or of its folder keep it from being replaced, or "": an append-only file
    may only be added to, and an append-only folder keeps every entry it holds. */
juce::String attributeProblem (const juce::File& file)
{
    if (const auto attribute = lockingAttribute (file); attribute.isNotEmpty())
        return "is " + attribute + ", so it cannot be replaced";
    const auto folder = file.getParentDirectory();
    if (const auto attribute = lockingAttribute (folder); attribute.isNotEmpty())
        return "lies in the folder " + folder.getFullPathName() + ", which is " + attribute +
               ", so no file in it can be replaced";
    return {};
}

/** Why a new file cannot be made in `folder`, or "". */
juce::String folderProblem (const juce::String& option, const juce::File& folder)
{
    const auto status = platform::pathStatus (folder);
    const auto named = option + ": the folder " + folder.getFullPathName();
    if (status.kind == PathKind::folder)
    {
        const auto attribute = lockingAttribute (folder);
        return attribute.startsWith ("immutable") ? named + " is " + attribute + ", so no file can be made in it"
                                                  : juce::String();
    }
    if (status.kind == PathKind::missing)
        return named + " " + platform::missingText (status);
    if (status.kind == PathKind::unreachable)
        return named + " " + platform::unreachableText (status);
    return named + " is not a folder";
}

/** Why this user may not replace `file` by a rename, though they may write it, or "": in a folder with
    the sticky bit (as /tmp has) only the file's owner, the folder's owner or root may, so another user's
    file there stays, however writable. Said before anything is rendered, as a read-only file is. */
juce::String stickyFolderProblem (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    struct stat fileInfo
    {
    }, folderInfo{};
    const auto user = ::geteuid();
    if (user == 0 || ::stat (file.getFullPathName().toRawUTF8(), &fileInfo) != 0 ||
        ::stat (folder.getFullPathName().toRawUTF8(), &folderInfo) != 0 || (folderInfo.st_mode & S_ISVTX) == 0 ||
        fileInfo.st_uid == user || folderInfo.st_uid == user)
        return {};
    return "belongs to another user, and its folder " + folder.getFullPathName() +
           " is sticky (as /tmp is): there only the file's owner may replace it; choose another output file";
}

/** True when both name one existing file: the same device and inode once links are resolved. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}
} // namespace

OutputTarget::OutputTarget (const juce::String& optionName, const juce::String& whatGoesThere,
                            const juce::String& typed, const juce::File& file) :
    option (optionName),
    what (whatGoesThere), destination (file)
{
    const auto status = platform::pathStatus (file);
    if (typed.endsWithChar ('/'))
        problem = option + ": " + typed + " ends in a slash, so it names a folder; name a file";
    else if (const int stream = standardStreamNamed (file); stream >= 0)
        resolveStandardStream (file, stream);
    else if (status.kind == PathKind::missing)
        resolveNew (file, status);
    else
        resolveExisting (file, status);
}

void OutputTarget::resolveNew (const juce::File& file, const platform::PathStatus& status)
{
    if (status.error == ELOOP || status.error == ENAMETOOLONG)
        problem = option + ": " + file.getFullPathName() + " " + platform::missingText (status);
    else if (status.linkTarget.isNotEmpty())
        problem =
            option + ": " + file.getFullPathName() + " " + platform::missingText (status) + "; name the file itself";
    else
        problem = folderProblem (option, file.getParentDirectory());
}

void OutputTarget::resolveStandardStream (const juce::File& file, int stream)
{
    // Judged by the descriptor the tool was started with: what its name leads to may be another file
    // for this user (one the tool took the number of) or one this user may not open by its name.
    const auto named = option + ": " + file.getFullPathName() + " is the tool's standard " +
                       (stream == STDOUT_FILENO ? "output" : "error");
    struct stat info
    {
    };
    const int flags = ::fcntl (stream, F_GETFL);
    if (wasClosedAtStart (stream) || flags < 0 || ::fstat (stream, &info) != 0)
        problem = named + ", which is closed (as >&- leaves it); give the tool an open one, or name a file";
    else if ((flags & O_ACCMODE) == O_RDONLY)
        problem = named + ", which is open for reading only";
    else if (S_ISBLK (info.st_mode))
        problem = named + ", which is a block device; " + what +
                  " goes into a regular file, a character device, a FIFO, a pipe or a socket";
    else
        delivery = PendingWavFile::Delivery::intoStream;
}

void OutputTarget::resolveExisting (const juce::File& file, const platform::PathStatus& status)
{
    const auto named = option + ": " + file.getFullPathName();
    if (status.kind == PathKind::regularFile)
    {
        // As cp refuses a file the user may not write, rather than replacing it.
        destination = resolvedPath (file);
        // Said of the file itself, and of a link's file as the file it leads to.
        const auto whatItLeadsTo =
            named + (destination == file ? " " : " leads to " + destination.getFullPathName() + ", which ");
        if (const auto locked = attributeProblem (destination); locked.isNotEmpty())
            problem = whatItLeadsTo + locked;
        else if (const auto why = platform::writeProblem (destination); why.isNotEmpty())
            problem = whatItLeadsTo + why;
        else if (const auto sticky = stickyFolderProblem (destination); sticky.isNotEmpty())
            problem = whatItLeadsTo + sticky;
        else if (const auto owner = platform::ReplacementFile::ownershipProblem (destination); owner.isNotEmpty())
            problem = whatItLeadsTo + owner + "; choose another output file";
    }
    else if (status.kind == PathKind::unreachable)
        problem = named + " " + platform::unreachableText (status);
    else if (status.kind == PathKind::folder)
        problem = named + " is a folder; name a file in it";
    else if (status.kind != PathKind::fifo && status.kind != PathKind::characterDevice)
        problem = named + " is " + platform::kindName (status.kind) + "; " + what +
                  " goes into a regular file, a character device (such as /dev/null) or a FIFO";
    else if (!platform::mayWrite (file))
        problem = named + " is " + platform::kindName (status.kind) + " this user may not write into";
    else
        delivery = PendingWavFile::Delivery::intoStream;
}

template <typename Output> std::unique_ptr<Output> OutputTarget::keptIfOpen (std::unique_ptr<Output> output)
{
    if (output->isOpen())
        return output;
    const auto folder = platform::ReplacementFile::folderFor (destination, delivery).getFullPathName();
    if (output->hasRefusedTarget())
        problem =
            option + ": " + destination.getFullPathName() + ": " + output->getError() + "; choose another output file";
    else
        problem = (isStream() ? option + ": cannot make a temporary file in " + folder
                              : option + ": cannot write into the folder " + folder) +
                  ": " + output->getError();
    return nullptr;
}

std::unique_ptr<PendingWavFile> OutputTarget::open (double sampleRate, int numChannels)
{
    if (problem.isNotEmpty())
        return nullptr;
    return keptIfOpen (std::make_unique<PendingWavFile> (destination, sampleRate, numChannels, delivery, openStream));
}

std::unique_ptr<platform::ReplacementFile> OutputTarget::openFile()
{
    if (problem.isNotEmpty())
        return nullptr;
    return keptIfOpen (std::make_unique<platform::ReplacementFile> (destination, delivery, openStream));
}

juce::String outputClash (const juce::String& option, const juce::File& output,
                          const std::vector<FileTheRunReads>& reads, const juce::File& bundle)
{
    const auto named = option + ": " + output.getFullPathName();
    const auto keep = [] (const juce::String& kept) { return "; choose another output file, so " + kept + " is kept"; };
    for (const auto& read : reads)
        if (read.file != juce::File() && isSameFile (read.file, output))
            return named + " is " + read.role + keep (read.kept);
    if (!bundle.hasFileExtension ("vst3"))
        return {}; // not a bundle, so nothing loads from it; a folder such as / is never walked
    for (const auto& file :
         bundle.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles))
        if (isSameFile (file, output))
            return named + " is " + file.getRelativePathFrom (bundle) + " of the plug-in bundle " +
                   bundle.getFullPathName() + keep ("the plug-in");
    return {};
}
} // namespace vyrhost
