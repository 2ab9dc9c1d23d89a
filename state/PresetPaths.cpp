#include "state/PresetPaths.h"

namespace
{
/** Enough attempts for each level of qorSIG/<product>/Presets/<folder> to be created by someone else
    between our check and our own creation. */
constexpr int kFolderCreationAttempts = 5;

/** Windows drops the trailing dots and spaces of a path segment, and "." names the folder itself. */
bool isAliasedSegment (const juce::String& segment)
{
    return segment == "." || segment.endsWithChar ('.') || segment.endsWithChar (' ');
}
} // namespace

juce::File childFileInside (const juce::File& folder, const juce::String& relativePath)
{
    if (folder == juce::File() || relativePath.isEmpty())
        return {};

    // getChildFile treats a leading '/' or '~' as an absolute path; "./" keeps the name relative.
    const auto child = folder.getChildFile (relativePath.startsWithChar ('~') ? "./" + relativePath : relativePath);
    return child.isAChildOf (folder) ? child : juce::File();
}

juce::String normaliseRelativePresetPath (const juce::String& path)
{
    auto n = path.trim().replaceCharacter ('\\', '/');
    while (n.startsWithChar ('/'))
        n = n.substring (1);
    while (n.contains ("//"))
        n = n.replace ("//", "/");
    return n;
}

bool isValidShippedPath (const juce::String& path)
{
    const auto n = normaliseRelativePresetPath (path);
    if (n.isEmpty() || !n.containsChar ('/') || n.endsWithChar ('/') || n.contains ("..") || n.containsChar (':') ||
        n.startsWithIgnoreCase ("User/"))
        return false;

    for (const auto& segment : juce::StringArray::fromTokens (n, "/", ""))
        if (isAliasedSegment (segment))
            return false;
    return true;
}

bool createFolderIfMissing (const juce::File& folder)
{
    // createDirectory fails when a folder on the way appears between its check and its mkdir; the
    // next attempt finds that level and goes on from there.
    for (int attempt = 0; attempt < kFolderCreationAttempts; ++attempt)
        if (folder.isDirectory() || folder.createDirectory().wasOk())
            return true;
    return folder.isDirectory();
}
