#include "state/DirtyCompare.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
constexpr float kUnknownParameterTolerance = 0.000001f;
constexpr double kHundredths = 100.0;

/** How finely the modified tracking compares a parameter: in steps of 1 / stepsPerUnit, the step its
    text shows, so that a change a musician can read marks the slot and control jitter below it does
    not. */
struct Resolution
{
    double stepsPerUnit;
    bool roundedWhenNormalised; // the real value is also rounded (halves away) by normaliseForDirtyCompare
};

Resolution resolutionOf (ValueRule rule) noexcept
{
    if (rule == ValueRule::inputGain || rule == ValueRule::outputGain)
        return { kHundredths, false };
    if (rule == ValueRule::modulationRate)
        return { kHundredths, true }; // "0.25 Hz"
    if (rule == ValueRule::decay)
        return { 10.0, true }; // tenths of a second
    return { 1.0, true };      // whole percent, milliseconds, hertz, steps and choices
}

Resolution resolutionOf (const juce::String& id) noexcept
{
    for (const auto& row : kParameterTable)
        if (id == row.id)
            return resolutionOf (row.rule);
    return { kHundredths, false };
}
} // namespace

float normaliseForDirtyCompare (const juce::RangedAudioParameter* parameter, const juce::String& id,
                                float normalised) noexcept
{
    const float a = juce::jlimit (0.0f, 1.0f, normalised);
    if (parameter == nullptr)
        return a;
    const auto resolution = resolutionOf (id);
    if (!resolution.roundedWhenNormalised)
        return a;

    const auto& range = parameter->getNormalisableRange();
    float real = range.convertFrom0to1 (a);
    if (std::isfinite (real))
        real = static_cast<float> (std::round (real * resolution.stepsPerUnit) / resolution.stepsPerUnit);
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
    const double stepsPerUnit = resolutionOf (id).stepsPerUnit;
    return std::nearbyint (realValue * stepsPerUnit) / stepsPerUnit;
}

bool parameterValuesEqual (const juce::RangedAudioParameter* parameter, const juce::String& id, float a,
                           float b) noexcept
{
    if (parameter == nullptr)
        return std::abs (a - b) <= kUnknownParameterTolerance;

    const auto& range = parameter->getNormalisableRange();
    const double qa = quantiseForDirtyCompare (id, static_cast<double> (range.convertFrom0to1 (a)));
    const double qb = quantiseForDirtyCompare (id, static_cast<double> (range.convertFrom0to1 (b)));
    return qa == qb;
}

bool parameterValuesEqual (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float a,
                           float b) noexcept
{
    return parameterValuesEqual (state.getParameter (id), id, a, b);
}
