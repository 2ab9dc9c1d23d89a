#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** The preset folders and .qor files of one instance. */
class PresetStore
{
public:
    PresetStore (juce::AudioProcessorValueTreeState& state, juce::String productName); // message thread

    /** Turns a preset key such as "Factory/Default" into its file under the preset root; a rejected
        key gives an empty file. */
    juce::File resolvePresetFile (const juce::String& key) const; // message thread

    /** Reads, validates and applies a preset file to the live parameters (never bypass). */
    bool loadPresetFile (const juce::File& file); // message thread

    /** While true, preset loads and the randomiser leave mix (and duck) alone. */
    std::atomic<bool> mixLevelLocked{ true };

    /** Counts every preset or slot state applied to the live parameters; the editor's tap tempo
        starts afresh when it changes. */
    std::atomic<int64_t> loadGeneration{ 0 };

private:
    juce::AudioProcessorValueTreeState& parameterState;
    juce::String product;
};
