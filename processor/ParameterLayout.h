#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Builders for the host parameters; VYRAudioProcessor::createParameterLayout (defined with them in
    ParameterLayout.cpp) uses them to lay out the 27 parameters. All run on the thread that builds the
    processor (message thread). */

/** A choice parameter with version hint 0 and default attributes. */
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& identifier,
                                                                 const juce::String& name,
                                                                 const juce::StringArray& choices,
                                                                 int defaultIndex); // message thread

/** A float parameter with version hint 0. */
std::unique_ptr<juce::AudioParameterFloat>
makeFloatParameter (const juce::String& identifier, const juce::String& name,
                    const juce::NormalisableRange<float>& range, float defaultValue,
                    const juce::AudioParameterFloatAttributes& attributes); // message thread

/** Choice lists of the choice parameters, in choice order. */
juce::StringArray noteChoiceNames();        // any thread
juce::StringArray delayTypeChoiceNames();   // any thread
juce::StringArray stereoStyleChoiceNames(); // any thread
juce::StringArray reverbStyleChoiceNames(); // any thread
juce::StringArray clipModeChoiceNames();    // any thread

/** Wet high-pass range: 0 (off) or 10 to 20000 Hz, off zone at the bottom of the control. */
juce::NormalisableRange<float> makeHighpassRange(); // any thread

/** Wet low-pass range: 10 to 20000 Hz or 20001 (off), off zone at the top of the control. */
juce::NormalisableRange<float> makeLowpassRange(); // any thread
