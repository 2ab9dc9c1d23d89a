#include "processor/ParameterLayout.h"

#include "dsp/engine/ReverbStyles.h"
#include "processor/ParameterMappings.h"
#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
using FloatAttributes = juce::AudioParameterFloatAttributes;
using BoolAttributes = juce::AudioParameterBoolAttributes;

/** Whole-number parameter: its own text, typed numbers rounded and held to the bounds. */
FloatAttributes wholeNumberAttributes (juce::String (*text) (float, int), float minValue, float maxValue)
{
    return FloatAttributes().withStringFromValueFunction (text).withValueFromStringFunction (
        [minValue, maxValue] (const juce::String& typed) { return clampedIntegerParse (typed, minValue, maxValue); });
}

juce::NormalisableRange<float> wholeNumberRange (float start, float end)
{
    return { start, end, 1.0f };
}

/** A switch that keeps the exact raw value a host gives it (0.4 reads back 0.4, and means off).
    The framework's switch range snaps to 0 or 1 when the value is stored in the state tree, so a
    restore would hand back another value than the host set, or skip it when its on/off meaning is
    unchanged; a continuous 0..1 range stores the value as it is. */
class ExactSwitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return exactRange; }

private:
    const juce::NormalisableRange<float> exactRange{ 0.0f, 1.0f };
};

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& identifier, const juce::String& name,
                                                             bool defaultValue, const BoolAttributes& attributes)
{
    return std::make_unique<ExactSwitchParameter> (juce::ParameterID{ identifier, 0 }, name, defaultValue, attributes);
}

/** The framework's own reading of a typed number, except that text it reads as NaN ("nan") gives 0
    instead of a NaN parameter value. */
float frameworkNumberParse (const juce::String& text)
{
    const float value = text.getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeGroup (const juce::String& identifier, const juce::String& name)
{
    return std::make_unique<juce::AudioProcessorParameterGroup> (identifier, name, "/");
}
} // namespace

std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& identifier,
                                                                 const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ identifier, 0 }, name, choices,
                                                         defaultIndex);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& identifier, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range,
                                                               float defaultValue,
                                                               const juce::AudioParameterFloatAttributes& attributes)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ identifier, 0 }, name, range, defaultValue,
                                                        attributes);
}

juce::StringArray noteChoiceNames()
{
    return { "1 Bar", "1/2D", "1/2",   "1/2T", "1/4D",  "1/4",  "1/4T",  "1/8D",
             "1/8",   "1/8T", "1/16D", "1/16", "1/16T", "1/32", "2 Bars" };
}

juce::StringArray delayTypeChoiceNames()
{
    return { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
             "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
}

juce::StringArray stereoStyleChoiceNames()
{
    return { "Normal", "Ping Pong Left", "Ping Pong Right" };
}

juce::StringArray reverbStyleChoiceNames()
{
    juce::StringArray names;
    for (const auto& style : kReverbStyles)
        names.add (style.name);
    return names;
}

juce::StringArray clipModeChoiceNames()
{
    return { "OFF", "SAFE", "AGGRO" };
}

juce::NormalisableRange<float> makeHighpassRange()
{
    return { 0.0f, 20000.0f, highpassFrom0To1, highpassTo0To1, snapHighpassCutoff };
}

juce::NormalisableRange<float> makeLowpassRange()
{
    return { kMinFilterCutoffHz, kLowpassOffHz, lowpassFrom0To1, lowpassTo0To1, snapLowpassCutoff };
}

juce::AudioProcessorValueTreeState::ParameterLayout VYRAudioProcessor::createParameterLayout()
{
    // Value-to-text and text-to-value rules.
    // The cut-off texts carry their unit (and read "Off"), so these two have no unit label.
    const auto highpassAttributes =
        FloatAttributes().withStringFromValueFunction (highpassText).withValueFromStringFunction (highpassParse);
    const auto lowpassAttributes =
        FloatAttributes().withStringFromValueFunction (lowpassText).withValueFromStringFunction (lowpassParse);
    const auto outputGainAttributes = FloatAttributes()
                                          .withLabel ("dB")
                                          .withStringFromValueFunction (outputGainText)
                                          .withValueFromStringFunction (outputGainParse);
    const auto percentAttributes = wholeNumberAttributes (percentText, 0.0f, 100.0f);
    const auto bypassAttributes =
        BoolAttributes().withStringFromValueFunction (onOffText).withValueFromStringFunction (onOffParse);
    const auto timeModeAttributes =
        BoolAttributes().withStringFromValueFunction (syncModeText).withValueFromStringFunction (syncModeParse);
    const auto modulationTypeAttributes = BoolAttributes()
                                              .withStringFromValueFunction (modulationModeText)
                                              .withValueFromStringFunction (modulationModeParse);
    const auto widthAttributes = wholeNumberAttributes (percentText, 0.0f, 200.0f);
    const auto feedbackAttributes = wholeNumberAttributes (percentText, 0.0f, 150.0f);
    const auto timeAttributes = wholeNumberAttributes (delayTimeText, 1.0f, 8000.0f);
    const auto spreadAttributes = wholeNumberAttributes (spreadText, -100.0f, 100.0f);
    const auto modulationRateAttributes = FloatAttributes()
                                              .withStringFromValueFunction (modulationRateText)
                                              .withValueFromStringFunction (modulationRateParse);
    const auto decayAttributes =
        FloatAttributes().withStringFromValueFunction (decayText).withValueFromStringFunction (decayParse);
    const auto inputGainAttributes =
        FloatAttributes().withAutomatable (false).withValueFromStringFunction (frameworkNumberParse);

    // Ranges with their own mappings.
    const juce::NormalisableRange<float> delayTimeRange{ 1.0f, 8000.0f, delayTimeFrom0To1, delayTimeTo0To1,
                                                         snapDelayTime };
    const juce::NormalisableRange<float> feedbackRange{ 0.0f, 150.0f, feedbackFrom0To1, feedbackTo0To1, snapFeedback };
    const juce::NormalisableRange<float> modulationRateRange{ 0.01f, 5.0f, modulationRateFrom0To1, modulationRateTo0To1,
                                                              snapModulationRate };
    // Skewed so that 4 s sits at the middle of the control.
    const float decaySkew = std::log (0.5f) / std::log ((4.0f - 0.3f) / (20.0f - 0.3f));
    const juce::NormalisableRange<float> decayRange{ 0.3f, 20.0f, 0.01f, decaySkew };
    const juce::NormalisableRange<float> gainRangeDb{ -24.0f, 24.0f };
    const auto percentRange = wholeNumberRange (0.0f, 100.0f);

    const auto makeParameter = [&] (const ParameterRow& row) -> std::unique_ptr<juce::RangedAudioParameter>
    {
        switch (row.raw)
        {
        case rawDelayTimeMs:
            return makeFloatParameter (row.id, row.name, delayTimeRange, 250.0f, timeAttributes);
        case rawDelaySyncOn:
            return makeBoolParameter (row.id, row.name, true, timeModeAttributes);
        case rawDelayNote:
            return makeChoiceParameter (row.id, row.name, noteChoiceNames(), 5);
        case rawDelayFeedback:
            return makeFloatParameter (row.id, row.name, feedbackRange, 50.0f, feedbackAttributes);
        case rawDelayMix:
            return makeFloatParameter (row.id, row.name, percentRange, 25.0f, percentAttributes);
        case rawDelayType:
            return makeChoiceParameter (row.id, row.name, delayTypeChoiceNames(), 4);
        case rawDelayStyle:
            return makeChoiceParameter (row.id, row.name, stereoStyleChoiceNames(), 0);
        case rawDelayTone:
            return makeFloatParameter (row.id, row.name, percentRange, 50.0f, percentAttributes);
        case rawDelayWidth:
            return makeFloatParameter (row.id, row.name, wholeNumberRange (0.0f, 200.0f), 100.0f, widthAttributes);
        case rawDelayDrive:
            return makeFloatParameter (row.id, row.name, percentRange, 0.0f, percentAttributes);
        case rawDelayMod:
            return makeFloatParameter (row.id, row.name, percentRange, 10.0f, percentAttributes);
        case rawDelayDetune:
            return makeFloatParameter (row.id, row.name, percentRange, 0.0f, percentAttributes);
        case rawDelayModMode:
            return makeBoolParameter (row.id, row.name, false, modulationTypeAttributes);
        case rawDelayDuck:
            return makeFloatParameter (row.id, row.name, percentRange, 0.0f, percentAttributes);
        case rawDelayWetHpf:
            return makeFloatParameter (row.id, row.name, makeHighpassRange(), kHighpassOffHz, highpassAttributes);
        case rawDelayWetLpf:
            return makeFloatParameter (row.id, row.name, makeLowpassRange(), kLowpassOffHz, lowpassAttributes);
        case rawDelaySpreadMs:
            return makeFloatParameter (row.id, row.name, wholeNumberRange (-100.0f, 100.0f), 10.0f, spreadAttributes);
        case rawDelayRateHz:
            return makeFloatParameter (row.id, row.name, modulationRateRange, 0.25f, modulationRateAttributes);
        case rawTubeMix:
            return makeFloatParameter (row.id, row.name, percentRange, 0.0f, percentAttributes);
        case rawDelayReverbMode:
            return makeChoiceParameter (row.id, row.name, reverbStyleChoiceNames(), 0);
        case rawDelayReverbSend:
            return makeFloatParameter (row.id, row.name, percentRange, 0.0f, percentAttributes);
        case rawDelayReverbDecay:
            return makeFloatParameter (row.id, row.name, decayRange, 4.0f, decayAttributes);
        case rawDelayReverbDamp:
            return makeFloatParameter (row.id, row.name, percentRange, 50.0f, percentAttributes);
        case rawBypassOn:
            return makeBoolParameter (row.id, row.name, false, bypassAttributes);
        case rawInputGain:
            return makeFloatParameter (row.id, row.name, gainRangeDb, 0.0f, inputGainAttributes);
        case rawOutputGain:
            return makeFloatParameter (row.id, row.name, gainRangeDb, 0.0f, outputGainAttributes);
        case rawClipMode:
            return makeChoiceParameter (row.id, row.name, clipModeChoiceNames(), 1);
        case numRawParams:
            break;
        }
        return {};
    };

    std::array<std::unique_ptr<juce::AudioProcessorParameterGroup>, 4> groups{ makeGroup ("vyrDelay", "Delay"),
                                                                               makeGroup ("reverb", "Reverb"),
                                                                               makeGroup ("general", "General"),
                                                                               makeGroup ("advanced", "Advanced") };
    for (const auto& row : kParameterTable)
        groups[(size_t)row.group]->addChild (makeParameter (row));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (auto& group : groups)
        layout.add (std::move (group));
    return layout;
}
