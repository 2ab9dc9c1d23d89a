#pragma once

#include <juce_core/juce_core.h>

/** Path and file rules shared by the preset store and the shipped-preset installers. Every text that comes
    from outside (a preset key, a typed name, a manifest line) becomes a file only through
    childFileInside, so it can never name a file outside the folder it was meant for. */

/** The file `relativePath` names below `folder`, or an empty File when it would lie anywhere else
    (an absolute path, "..", an empty folder). A leading '~' is an ordinary character of a name. */
juce::File childFileInside (const juce::File& folder, const juce::String& relativePath); // any thread

/** Trims, turns '\\' into '/', removes leading '/' and collapses "//" runs. */
juce::String normaliseRelativePresetPath (const juce::String& path); // any thread

/** True for a normalised path with a folder part that stays inside the preset root and outside the
    user's own presets: not empty, has '/', no trailing '/', no "..", no ':', not under "User/", and
    no segment that the file system reads as another one ("." or a trailing dot or space, which
    Windows drops, so that "./User/x" and "User./x" both name "User/x"). */
bool isValidShippedPath (const juce::String& path); // any thread

/** Creates `folder` with its missing parents unless it is a directory already; true when it is one
    afterwards. Another instance creating the same folders at the same moment is no failure. */
bool createFolderIfMissing (const juce::File& folder); // any thread
