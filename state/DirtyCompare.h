#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** How the modified tracking compares a live parameter value with its baseline (both normalised).
    Gains count as equal to the hundredth; the other parameters to the whole unit of their real
    value, so sub-unit jitter from a control never marks a slot modified.

    A parameter is unmodified when
    parameterValuesEqual (id, normaliseForDirtyCompare (id, live), normaliseForDirtyCompare (id, base)).

    The overloads taking the parameter object are the allocation-free form the parameter listener
    uses on the audio thread; the state overloads look the parameter up by identifier. */

/** Clamps to 0..1; for "tubeMix" and the "vyrDelay" parameters also rounds the real value to a whole
    number (halves away from zero) inside the range. */
float normaliseForDirtyCompare (const juce::RangedAudioParameter* parameter, const juce::String& id,
                                float normalised) noexcept; // any thread
float normaliseForDirtyCompare (const juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                float normalised) noexcept; // any thread

/** Real value rounded (halves to even) to whole units for "tubeMix", "clipMode" and the "vyrDelay"
    parameters, to hundredths for the others. */
double quantiseForDirtyCompare (const juce::String& id, double realValue) noexcept; // any thread

/** True when both normalised values quantise to the same real value; without a parameter, when they
    lie within 0.000001 of each other. */
bool parameterValuesEqual (const juce::RangedAudioParameter* parameter, const juce::String& id, float a,
                           float b) noexcept; // any thread
bool parameterValuesEqual (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float a,
                           float b) noexcept; // any thread
