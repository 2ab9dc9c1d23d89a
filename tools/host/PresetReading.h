#pragma once

// A preset file read by the plug-in's own preset reader, the code its preset browser runs when a user
// loads a file, and the check that a hosted instance holds what the file sets: a render is never
// reported through a preset the plug-in refused.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace vyrhost
{
class PresetReading
{
public:
    /** Reads `file` as the plug-in does when a user loads it. Message thread. */
    explicit PresetReading (const juce::File& file);

    /** Why the plug-in refuses the file, as a clause that follows its path ("does not exist", "is not
        a preset file: it is not XML", ...); "" when it takes it. */
    const juce::String& getProblem() const { return problem; }

    /** Where a parameter state ("VYRParamsV2" with its PARAM entries, as an instance stores a slot)
        differs from what the file sets: "it holds vyrDelayMix 25, the file sets 55", or "". */
    juce::String differenceFrom (const juce::XmlElement& parameterState) const;

private:
    /** A parameter's real value as the file sets it, and how far a stored value may lie from it
        after the round trip through the parameter's normalised float. */
    struct Setting
    {
        juce::String id;
        double value = 0.0, tolerance = 0.0;
    };

    std::vector<Setting> settings;
    juce::String problem;
};
} // namespace vyrhost
