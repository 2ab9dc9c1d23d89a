#include "state/DirtyCompare.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
constexpr float kUnknownParameterTolerance = 0.000001f;
constexpr double kHundredths = 100.0;

bool comparesInWholeUnits (const juce::String& id) noexcept
{
    return id == parameterId (rawTubeMix) || id.startsWith ("vyrDelay");
}
} // namespace

float normaliseForDirtyCompare (const juce::RangedAudioParameter* parameter, const juce::String& id,
                                float normalised) noexcept
{
    const float a = juce::jlimit (0.0f, 1.0f, normalised);
    if (parameter == nullptr || !comparesInWholeUnits (id))
        return a;

    const auto& range = parameter->getNormalisableRange();
    float real = range.convertFrom0to1 (a);
    if (std::isfinite (real))
        real = std::round (real);
    real = juce::jlimit (range.start, range.end, real);
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (real));
}

float normaliseForDirtyCompare (const juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                float normalised) noexcept
{
    return normaliseForDirtyCompare (state.getParameter (id), id, normalised);
}

double quantiseForDirtyCompare (const juce::String& id, double realValue) noexcept
{
    if (comparesInWholeUnits (id) || id == parameterId (rawClipMode))
        return std::nearbyint (realValue);
    return std::nearbyint (realValue * kHundredths) / kHundredths;
}

bool parameterValuesEqual (const juce::RangedAudioParameter* parameter, const juce::String& id, float a,
                           float b) noexcept
{
    if (parameter == nullptr)
        return std::abs (a - b) <= kUnknownParameterTolerance;

    const auto& range = parameter->getNormalisableRange();
    const double qa = quantiseForDirtyCompare (id, (double)range.convertFrom0to1 (a));
    const double qb = quantiseForDirtyCompare (id, (double)range.convertFrom0to1 (b));
    return qa == qb;
}

bool parameterValuesEqual (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float a,
                           float b) noexcept
{
    return parameterValuesEqual (state.getParameter (id), id, a, b);
}
