#pragma once

// The .qor preset file: an XML document "VYRParamsV2" with one PARAM (id, real value) per parameter.
// Reading checks, repairs and migrates a file into the values it sets; writing serialises the live
// parameters. Knows nothing of where presets live or how a loaded one is applied. Message thread.

#include "state/PresetStoreResult.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace PresetFile
{
/** The parameters a preset sets and their normalised values, every one checked and converted. */
using ParameterValues = std::vector<std::pair<juce::RangedAudioParameter*, float>>;

/** Reads, validates and migrates `file` for the parameters of `state`: every parameter but bypass,
    which a preset never sets. False, with `values` empty, when the file cannot be read or is not a
    valid preset. */
bool read (const juce::File& file, juce::AudioProcessorValueTreeState& state, ParameterValues& values);

/** The same, filling `problem` when the file is refused with why, as a clause that follows the file's
    path ("does not exist", "cannot be read: no permission to read it", "is a FIFO, not a regular file",
    "is not a preset file: it is not XML", ...). */
bool read (const juce::File& file, juce::AudioProcessorValueTreeState& state, ParameterValues& values,
           juce::String& problem);

/** Writes the live parameters of `state` to `target` through a temporary file beside it; an existing
    target is only ever replaced by a complete file that keeps its permissions, and stays as it was
    when any write falls short. The target's folder must exist. */
PresetStoreResult write (juce::AudioProcessorValueTreeState& state, const juce::File& target);
} // namespace PresetFile
