#pragma once

// Applies a preset to a hosted instance the way a project restore does: the instance's own state
// document with both compare slots replaced by the preset's parameters and keys. A file the plug-in's
// own preset reader refuses is never handed over, and the state read back afterwards must hold it.

#include "tools/host/PresetReading.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vyrhost
{
/** The folder the plug-in installs its presets into for this user; empty when the user's
    application-data folder cannot be determined (the plug-in then installs none). */
juce::File presetRootFolder();

/** Why there is no presets folder, with what HOME and XDG_CONFIG_HOME hold and what to set; "" when
    there is one. */
juce::String presetFolderProblem();

/** Once an instance of the plug-in has loaded (and installed its factory presets where it could):
    why the presets folder holds no preset, naming the folder, the cause (it could not be created, no
    permission to write in the folder above it; it cannot be read; it is empty) and what to set; ""
    when it holds presets. Any thread. */
juce::String installedPresetsProblem();

/** Once an instance of the plug-in has loaded, in a presets folder that holds presets: why some factory
    presets may be missing from it, naming the folder and, where a write there shows one, the system's
    reason ("no space left on the device"); "" when the plug-in completed them. The plug-in records its
    factory presets in its manifest only once every one is written, so a folder without the manifest
    lacks some. Any thread. */
juce::String incompleteFactoryPresetsText();

/** The preset file for a key such as "Classics/01-Studio Tape Echo", or a .qor path given directly.
    A key that would leave the preset folder gives a non-existent file. */
juce::File resolvePreset (const juce::String& keyOrPath);

/** What the preset folder holds below it, walked by the bytes of its names: a name that is not UTF-8
    text would be read as another name, or none, so no key names what is below it. */
struct PresetFolderListing
{
    /** Every key `resolvePreset` accepts for a preset below the preset folder (factory presets the
        plug-in has installed and the user's own), in natural order. */
    juce::StringArray keys;
    /** The folders this user may not read or enter, whose presets therefore cannot be listed. */
    juce::Array<juce::File> closedFolders;
    /** The preset files and the folders whose names are not UTF-8 text, by their keys with those bytes
        escaped ("User/caf\xE9" for the file User/caf\xE9.qor): no key names them, or what they hold. */
    juce::StringArray nonUtf8Files, nonUtf8Folders;
    /** What is neither a folder nor a preset file, whose name does not end in ".qor" exactly (in lower
        case), by its path below the preset folder shown with `shownText` ("User/UPPER.QOR"). */
    juce::StringArray otherFiles;
};

/** Walks the preset folder. Any thread. */
PresetFolderListing listPresetFolder();

/** The keys of `listPresetFolder`. Any thread. */
juce::StringArray presetKeys();

/** Why this user may not look into `folder`, as a clause that follows its path ("cannot be read: no
    permission to read it"). Any thread. */
juce::String closedFolderText (const juce::File& folder);

/** The plug-in's own state bytes, as JUCE's VST3 host keeps them in its wrapper. */
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin);

/** Hands `bytes` to the plug-in as its state, as a host restoring a project does. */
void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes);

/** Loads the preset file into both compare slots of `plugin` under `key`, after reading it by the
    plug-in's own rules for a preset file, then confirms from the state the instance gives back that it
    holds the file's values and names the key. Returns false and fills `error` (a sentence that names
    the file) when the plug-in refuses the file, the instance gives no state, or it did not take the
    preset. Call on the message thread, after the first prepare. */
bool applyPreset (juce::AudioPluginInstance& plugin, const juce::File& presetFile, const juce::String& key,
                  juce::String& error);

/** Why the state `plugin` gives back does not hold what `reading` sets under `key` ("it holds
    vyrDelayMix 25, the file sets 55", "it names ... in its slot"), or "" when it does. Message thread. */
juce::String presetNotTaken (juce::AudioPluginInstance& plugin, const PresetReading& reading, const juce::String& key);

/** The key the instance names for the compare slot in use ("Factory/Default" on a fresh one), or ""
    when it gives no state. Message thread. */
juce::String currentPresetKey (juce::AudioPluginInstance& plugin);

/** The key the plug-in shows for a preset file: its path below the preset folder without ".qor", or
    the file name for a file elsewhere. */
juce::String presetKeyFor (const juce::File& presetFile);
} // namespace vyrhost
