#include "tools/host/OutputTarget.h"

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

/** What a symbolic link holds, as it holds it. */
juce::String linkText (const juce::File& link)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink (link.getFullPathName().toStdString(), error);
    return error ? juce::String() : juce::String (target.string());
}

/** Why a new file cannot be made in `folder`, or "". */
juce::String folderProblem (const juce::File& folder)
{
    const auto status = platform::pathStatus (folder);
    const auto named = "--output: the folder " + folder.getFullPathName();
    if (status.kind == PathKind::folder)
        return {};
    if (status.kind == PathKind::missing)
        return named + " " + platform::missingText (status);
    if (status.kind == PathKind::unreachable)
        return named + " " + platform::unreachableText (status);
    return named + " is not a folder";
}
} // namespace

OutputTarget::OutputTarget (const juce::String& typed, const juce::File& file) : destination (file)
{
    const auto status = platform::pathStatus (file);
    if (typed.endsWithChar ('/'))
        problem = "--output: " + typed + " ends in a slash, so it names a folder; name a file";
    else if (status.kind == PathKind::missing)
        resolveNew (file, status);
    else
        resolveExisting (file, status);
}

void OutputTarget::resolveNew (const juce::File& file, const platform::PathStatus& status)
{
    if (status.error == ELOOP || status.error == ENAMETOOLONG)
        problem = "--output: " + file.getFullPathName() + " " + platform::missingText (status);
    else if (file.isSymbolicLink())
        problem = "--output: " + file.getFullPathName() + " is a symbolic link to a file that does not exist (" +
                  linkText (file) + "); name the file itself";
    else
        problem = folderProblem (file.getParentDirectory());
}

void OutputTarget::resolveExisting (const juce::File& file, const platform::PathStatus& status)
{
    const auto named = "--output: " + file.getFullPathName();
    if (status.kind == PathKind::regularFile)
    {
        // As cp refuses a file the user may not write, rather than replacing it.
        destination = resolvedPath (file);
        if (const auto why = platform::writeProblem (destination); why.isNotEmpty())
            problem = named + " " + why;
    }
    else if (status.kind == PathKind::unreachable)
        problem = named + " " + platform::unreachableText (status);
    else if (status.kind == PathKind::folder)
        problem = named + " is a folder; name a file in it";
    else if (status.kind != PathKind::fifo && status.kind != PathKind::characterDevice)
        problem = named + " is " + platform::kindName (status.kind) +
                  "; the render goes into a regular file, a character device (such as /dev/null) or a FIFO";
    else if (!platform::mayWrite (file))
        problem = named + " is " + platform::kindName (status.kind) + " this user may not write into";
    else
        delivery = PendingWavFile::Delivery::intoStream;
}

std::unique_ptr<PendingWavFile> OutputTarget::open (double sampleRate, int numChannels)
{
    if (problem.isNotEmpty())
        return nullptr;
    auto pending = std::make_unique<PendingWavFile> (destination, sampleRate, numChannels, delivery);
    if (pending->isOpen())
        return pending;
    const auto folder = ReplacementFile::folderFor (destination, delivery).getFullPathName();
    problem = (isStream() ? "--output: cannot make a temporary file in " + folder
                          : "--output: cannot write into the folder " + folder) +
              ": " + pending->getError();
    return nullptr;
}
} // namespace vyrhost
