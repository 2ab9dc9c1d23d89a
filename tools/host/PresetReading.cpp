#include "tools/host/PresetReading.h"

#include "fixtures/LayoutOnlyProcessor.h"
#include "state/PresetFile.h"

#include <cmath>
#include <map>

namespace vyrhost
{
namespace
{
/** A stored value within this share of its parameter's range is the value the file sets: the
    instance keeps each value as a normalised float and writes it back as a real number. */
constexpr double kStoredValueTolerance = 1.0e-5;

/** The real value of each PARAM entry of `parameterState`, by identifier (the first entry wins). */
std::map<juce::String, double> storedValues (const juce::XmlElement& parameterState)
{
    std::map<juce::String, double> values;
    for (const auto* entry : parameterState.getChildWithTagNameIterator ("PARAM"))
        values.emplace (entry->getStringAttribute ("id"), entry->getDoubleAttribute ("value"));
    return values;
}
} // namespace

PresetReading::PresetReading (const juce::File& file)
{
    LayoutOnlyProcessor layout;
    PresetFile::ParameterValues values;
    if (!PresetFile::read (file, layout.state, values, problem))
        return;
    for (const auto& [parameter, normalised] : values)
    {
        const auto& range = parameter->getNormalisableRange();
        settings.push_back ({ parameter->getParameterID(), static_cast<double> (range.convertFrom0to1 (normalised)),
                              kStoredValueTolerance * static_cast<double> (range.end - range.start) });
    }
}

juce::String PresetReading::differenceFrom (const juce::XmlElement& parameterState) const
{
    const auto stored = storedValues (parameterState);
    for (const auto& setting : settings)
    {
        const auto found = stored.find (setting.id);
        if (found == stored.end())
            return "it holds no " + setting.id + ", the file sets " + juce::String (setting.value);
        if (std::abs (found->second - setting.value) > setting.tolerance)
            return "it holds " + setting.id + " " + juce::String (found->second) + ", the file sets " +
                   juce::String (setting.value);
    }
    return {};
}
} // namespace vyrhost
