#pragma once

#include "state/PresetStoreResult.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** Everything the plug-in keeps on disk: the preset folders under the user's application-data folder
    (qorSIG/<product>/Presets with "Factory", "User" and the shipped folders), the mapping between
    preset keys such as "Factory/Default" or "User/My Echo" and their .qor files, the rules that make a
    typed name a safe file name, listing, and saving and deleting user presets.

    The .qor format is PresetFile's, the shipped-preset installer's functions are in
    ShippedPresets. Every operation looks at the disk afresh; nothing is cached. When the
    application-data folder cannot be determined the store has no root: it installs nothing, lists
    nothing, resolves nothing and every save fails. */
class PresetStore
{
public:
    /** Builds the preset folders and installs the shipped presets. Runs on whichever thread builds
        the processor; several instances may do so at the same time. */
    PresetStore (juce::AudioProcessorValueTreeState& state, juce::String productName); // any thread

    /** The same on a given application-data folder instead of the user's own. */
    PresetStore (juce::AudioProcessorValueTreeState& state, juce::String productName,
                 const juce::File& appDataFolder); // any thread

    /** While true, preset loads leave mix and output level alone, and the randomiser mix and duck. */
    std::atomic<bool> mixLevelLocked{ true };

    /** Counts every preset or slot state applied to the live parameters; the editor's tap tempo
        starts afresh when it changes. */
    std::atomic<int64_t> loadGeneration{ 0 };

    /** The preset root, or an empty File when the application-data folder is unknown. */
    const juce::File& getRootFolder() const noexcept { return rootFolder; } // any thread

    /** A key ("Factory/Default", "User\\X.qor") or a bare name ("Default": User first, then Factory)
        to its file inside the root; empty when it cannot be resolved. The file need not exist. */
    juce::File resolvePresetFile (const juce::String& keyOrName) const; // message thread

    /** A key with a folder part to its file inside the root; empty otherwise. Used to save and delete. */
    juce::File resolvePresetKey (const juce::String& key) const; // message thread

    /** Every preset key under the root (files directly in the root are not presets), sorted
        ignoring letter case. */
    juce::StringArray listPresets() const; // message thread

    /** The safe file name for a typed name, or "" when none can be made of it. */
    static juce::String sanitisePresetName (const juce::String& typedName); // any thread

    /** The file a user preset of this typed name has (or would have); empty when the name is unusable. */
    juce::File getUserPresetFile (const juce::String& typedName) const; // message thread

    /** Writes the live parameters as "User/<sanitised name>", replacing a preset of that name. On
        success fills `savedKey` and `savedPath`; both stay empty on failure. */
    PresetStoreResult saveUserPreset (const juce::String& typedName, juce::String& savedKey,
                                      juce::String& savedPath); // message thread

    /** Deletes a user preset; false for anything outside "User", a missing file or a failed delete. */
    bool deleteUserPreset (const juce::String& key); // message thread

    /** Creates the target's folder when needed and checks that the target can be written. */
    PresetStoreResult prepareTargetFile (const juce::File& target) const; // message thread

    /** Writes the live parameters to `target` through a temporary file beside it; an existing target
        is only ever replaced by a complete file, which keeps its permissions. */
    PresetStoreResult writePresetFile (const juce::File& target); // message thread

    /** Reads, validates and migrates a .qor file and applies it to the live parameters: never
        bypass, and neither mix nor output level while `mixLevelLocked` is set. False, with nothing
        changed, when the file cannot be read or is not a valid preset. */
    bool loadPresetFile (const juce::File& file); // message thread

    /** Writes the shipped presets into the root: on the first call in the process every one whose file
        differs from the shipped bytes, only missing ones afterwards. True when "Factory/Default.qor"
        exists afterwards. */
    bool ensureFactoryPresets(); // any thread

private:
    juce::AudioProcessorValueTreeState& state;
    juce::File rootFolder;
    juce::String productName;
};
