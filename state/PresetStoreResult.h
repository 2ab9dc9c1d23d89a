#pragma once

#include <juce_core/juce_core.h>

/** Outcome of a preset write: code 0 with an empty message on success, otherwise one of the fixed
    codes and messages of the preset store and the preset file. The editor chooses what it shows by
    the code alone. */
struct PresetStoreResult
{
    int code = 0;
    juce::String message;
};
