#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** How the modified tracking compares a live parameter value with its baseline (both normalised):
    at the resolution the parameter's text shows. Gains and the modulation rate count as equal to
    the hundredth, the reverb decay to the tenth of a second, the other parameters to the whole unit
    of their real value, so sub-step jitter from a control never marks a slot modified.

    A parameter is unmodified when
    parameterValuesEqual (id, normaliseForDirtyCompare (id, live), normaliseForDirtyCompare (id, base)).

    The overloads taking the parameter object are the allocation-free form the parameter listener
    uses on the audio thread; the state overloads look the parameter up by identifier. */

/** Clamps to 0..1; for every parameter but the gains also rounds the real value to its comparison
    step (halves away from zero) inside the range. */
float normaliseForDirtyCompare (const juce::RangedAudioParameter* parameter, const juce::String& id,
                                float normalised) noexcept; // any thread
float normaliseForDirtyCompare (const juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                float normalised) noexcept; // any thread

/** Real value rounded (halves to even) to the parameter's comparison step; to hundredths for an
    identifier that is not a parameter. */
double quantiseForDirtyCompare (const juce::String& id, double realValue) noexcept; // any thread

/** True when both normalised values quantise to the same real value; without a parameter, when they
    lie within 0.000001 of each other. */
bool parameterValuesEqual (const juce::RangedAudioParameter* parameter, const juce::String& id, float a,
                           float b) noexcept; // any thread
bool parameterValuesEqual (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float a,
                           float b) noexcept; // any thread
