#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vyrhost
{
/** Loads the first plug-in of a VST3 bundle through JUCE's VST3 hosting, as a DAW does. Returns null
    and fills `error` when the bundle cannot be loaded. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

/** Runs the message loop for `milliseconds`, so the plug-in's timers fire as they would in a host. */
void pumpMessages (int milliseconds);

/** The plug-in's parameter identifiers in the order hosts list them. VST3 hosting only exposes
    numeric parameter IDs, so a host finds a parameter by its index in this list. */
extern const juce::StringArray hostParameterOrder;

/** Finds a host parameter by its identifier, through its index in `hostParameterOrder`. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

/** Sets a parameter from its real value through the host's normalised interface. */
void setParameterText (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text);
void setParameterNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised);
} // namespace vyrhost
