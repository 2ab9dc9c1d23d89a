#include "state/PresetPaths.h"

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
    return n.isNotEmpty() && n.containsChar ('/') && !n.endsWithChar ('/') && !n.contains ("..") &&
           !n.containsChar (':') && !n.startsWithIgnoreCase ("User/");
}
