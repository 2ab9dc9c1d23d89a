#include "processor/ParameterLayout.h"

#include "processor/ParameterMappings.h"
#include "processor/VYRAudioProcessor.h"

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

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto delay = makeGroup ("vyrDelay", "Delay");
    delay->addChild (makeFloatParameter ("vyrDelayTimeMs", "Time", delayTimeRange, 250.0f, timeAttributes));
    delay->addChild (makeBoolParameter ("vyrDelaySyncOn", "Time Mode", true, timeModeAttributes));
    delay->addChild (makeChoiceParameter ("vyrDelayNote", "Note",
                                          { "1 Bar", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8",
                                            "1/8T", "1/16D", "1/16", "1/16T", "1/32", "2 Bars" },
                                          5));
    delay->addChild (makeFloatParameter ("vyrDelayFeedback", "Feedback", feedbackRange, 50.0f, feedbackAttributes));
    delay->addChild (makeFloatParameter ("vyrDelayMix", "Mix", percentRange, 25.0f, percentAttributes));
    delay->addChild (makeChoiceParameter ("vyrDelayType", "Mode",
                                          { "Clean", "Digital", "Slap", "Analog", "Tape", "Old Tape", "Rich Mod",
                                            "Phasey", "BBD", "Lo-Fi", "Diffused", "Quartz" },
                                          4));
    delay->addChild (
        makeChoiceParameter ("vyrDelayStyle", "Style", { "Normal", "Ping Pong Left", "Ping Pong Right" }, 0));
    delay->addChild (makeFloatParameter ("vyrDelayTone", "Tone", percentRange, 50.0f, percentAttributes));
    delay->addChild (
        makeFloatParameter ("vyrDelayWidth", "Width", wholeNumberRange (0.0f, 200.0f), 100.0f, widthAttributes));
    delay->addChild (makeFloatParameter ("vyrDelayDrive", "Drive", percentRange, 0.0f, percentAttributes));
    delay->addChild (makeFloatParameter ("vyrDelayMod", "Modulation Depth", percentRange, 10.0f, percentAttributes));
    delay->addChild (makeFloatParameter ("vyrDelayDetune", "Detune", percentRange, 0.0f, percentAttributes));
    delay->addChild (makeBoolParameter ("vyrDelayModMode", "Modulation Type", false, modulationTypeAttributes));
    delay->addChild (makeFloatParameter ("vyrDelayDuck", "Duck", percentRange, 0.0f, percentAttributes));
    delay->addChild (
        makeFloatParameter ("vyrDelayWetHpf", "HPF", makeHighpassRange(), kHighpassOffHz, highpassAttributes));
    delay->addChild (
        makeFloatParameter ("vyrDelayWetLpf", "LPF", makeLowpassRange(), kLowpassOffHz, lowpassAttributes));
    delay->addChild (
        makeFloatParameter ("vyrDelaySpreadMs", "Spread", wholeNumberRange (-100.0f, 100.0f), 10.0f, spreadAttributes));
    delay->addChild (
        makeFloatParameter ("vyrDelayRateHz", "Modulation Rate", modulationRateRange, 0.25f, modulationRateAttributes));
    delay->addChild (makeFloatParameter ("tubeMix", "Tube", percentRange, 0.0f, percentAttributes));
    layout.add (std::move (delay));

    auto reverb = makeGroup ("reverb", "Reverb");
    reverb->addChild (
        makeChoiceParameter ("vyrDelayReverbMode", "Reverb Style", { "SMOOTH", "DENSE", "LARGE", "STUDIO", "VYR" }, 0));
    reverb->addChild (makeFloatParameter ("vyrDelayReverbSend", "Reverb Send", percentRange, 0.0f, percentAttributes));
    reverb->addChild (makeFloatParameter ("vyrDelayReverbDecay", "Reverb Decay", decayRange, 4.0f, decayAttributes));
    reverb->addChild (makeFloatParameter ("vyrDelayReverbDamp", "Reverb Damp", percentRange, 50.0f, percentAttributes));
    layout.add (std::move (reverb));

    auto general = makeGroup ("general", "General");
    general->addChild (makeBoolParameter ("bypassOn", "Bypass", false, bypassAttributes));
    general->addChild (makeFloatParameter ("inputGain", "Input", gainRangeDb, 0.0f, inputGainAttributes));
    general->addChild (makeFloatParameter ("outputGain", "Level", gainRangeDb, 0.0f, outputGainAttributes));
    layout.add (std::move (general));

    auto advanced = makeGroup ("advanced", "Advanced");
    advanced->addChild (makeChoiceParameter ("clipMode", "Limiter Mode", { "OFF", "SAFE", "AGGRO" }, 1));
    layout.add (std::move (advanced));

    return layout;
}
