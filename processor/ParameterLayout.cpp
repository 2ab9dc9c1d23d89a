/*
 * Builds the host parameters from the rows of kParameterTable and places each in one of four
 * groups. createParameterLayout walks the table, and makeParameter picks a switch, a choice or a
 * float parameter by the row's ValueRule. Float parameters take their range from rangeFor and
 * their text conversions from floatAttributesFor; both switch on the same rule and fall back to a
 * 0..100 whole-number percent. Switches use a bool subclass whose range does not snap, and each
 * choice list comes from a name builder whose order fixes the stored index.
 */
#include "processor/ParameterLayout.h"

#include "dsp/engine/DelayTime.h"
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
    // Typed text goes through clampedIntegerParse, so "12.5%" reads 12 (half to even) and anything
    // past the bounds is held at minValue or maxValue; the bounds are captured by value so the
    // lambda outlives this call.
    return FloatAttributes().withStringFromValueFunction (text).withValueFromStringFunction (
        [minValue, maxValue] (const juce::String& typed) { return clampedIntegerParse (typed, minValue, maxValue); });
}

juce::NormalisableRange<float> wholeNumberRange (float start, float end)
{
    // An interval of 1 makes the range itself keep every value on a whole step.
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

    // Each conversion made through the range uses this continuous 0..1 range; the member lives as
    // long as the parameter, so the returned reference stays valid.
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return exactRange; }

private:
    // No interval, so a raw 0.4 converts to 0.4 and back unchanged.
    const juce::NormalisableRange<float> exactRange{ 0.0f, 1.0f };
};

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& identifier, const juce::String& name,
                                                             bool defaultValue, const BoolAttributes& attributes)
{
    // Returned as the base bool type so callers handle it like any switch; version hint 0 matches
    // the other builders.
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
    // The third argument is the separator placed between nested group names.
    return std::make_unique<juce::AudioProcessorParameterGroup> (identifier, name, "/");
}
} // namespace

std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& identifier,
                                                                 const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex)
{
    // makeParameter passes the table's float default cast to int, so a default of 2.0 selects the
    // third choice.
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ identifier, 0 }, name, choices,
                                                         defaultIndex);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& identifier, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range,
                                                               float defaultValue,
                                                               const juce::AudioParameterFloatAttributes& attributes)
{
    // defaultValue is in the range's own units, for example milliseconds for delay time, not a
    // 0..1 position.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ identifier, 0 }, name, range, defaultValue,
                                                        attributes);
}

juce::StringArray noteChoiceNames()
{
    // Labels follow kNoteValues order, so a stored choice index is an index into that table.
    juce::StringArray names;
    for (const auto& note : kNoteValues)
        names.add (note.label);
    return names;
}

juce::StringArray delayTypeChoiceNames()
{
    // Position in this list is the stored choice index; inserting or reordering names changes what
    // saved sessions and automation select.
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
    // One name per kReverbStyles entry in table order, so index i picks style i.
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
    // The 0 lower bound leaves room for the off value below the lowest cut-off; the supplied
    // from/to functions put it in the bottom off zone, and the snap function keeps stored values
    // on allowed points.
    return { 0.0f, 20000.0f, highpassFrom0To1, highpassTo0To1, snapHighpassCutoff };
}

juce::NormalisableRange<float> makeLowpassRange()
{
    // The top bound is the off value, above the highest cut-off, so off has its own zone at the
    // top of the control.
    return { kMinFilterCutoffHz, kLowpassOffHz, lowpassFrom0To1, lowpassTo0To1, snapLowpassCutoff };
}

namespace
{
/** The range of a float parameter's rule. */
juce::NormalisableRange<float> rangeFor (ValueRule rule)
{
    // Plain percent and the non-float rules are listed with break so they reach the 0..100
    // whole-number range after the switch.
    switch (rule)
    {
    case ValueRule::widthPercent:
        return wholeNumberRange (0.0f, 200.0f);
    case ValueRule::feedback:
        // Split-linear: the lower half of the control covers 0..50 % and the upper half 50..150 %,
        // per kFeedbackMapping.
        return { 0.0f, 150.0f, feedbackFrom0To1, feedbackTo0To1, snapFeedback };
    case ValueRule::delayTime:
        // Lower half 1..500 ms, upper half 500..8000 ms; snapDelayTime keeps whole milliseconds.
        return { 1.0f, 8000.0f, delayTimeFrom0To1, delayTimeTo0To1, snapDelayTime };
    case ValueRule::spread:
        return wholeNumberRange (-100.0f, 100.0f);
    case ValueRule::highpass:
        return makeHighpassRange();
    case ValueRule::lowpass:
        return makeLowpassRange();
    case ValueRule::modulationRate:
        // Lower half 0.01..0.25 Hz, upper half 0.25..5 Hz, snapped to 0.01 Hz steps.
        return { 0.01f, 5.0f, modulationRateFrom0To1, modulationRateTo0To1, snapModulationRate };
    case ValueRule::decay:
    {
        // Skewed so that 4 s sits at the middle of the control.
        const float skew = std::log (0.5f) / std::log ((4.0f - 0.3f) / (20.0f - 0.3f));
        // Skew is about 0.414, so position 0.5 gives 0.3 + 19.7 * 0.5^(1/0.414), that is 0.3 +
        // 19.7 * 0.188 = 4 s; the 0.01 interval keeps hundredths of a second.
        return { 0.3f, 20.0f, 0.01f, skew };
    }
    case ValueRule::inputGain:
    case ValueRule::outputGain:
        // Linear and unstepped, in decibels.
        return { -24.0f, 24.0f };
    case ValueRule::percent:
    case ValueRule::onOff:
    case ValueRule::syncMode:
    case ValueRule::modulationMode:
    case ValueRule::noteChoice:
    case ValueRule::typeChoice:
    case ValueRule::styleChoice:
    case ValueRule::reverbChoice:
    case ValueRule::clipChoice:
        break;
    }
    return wholeNumberRange (0.0f, 100.0f);
}

/** Value-to-text and text-to-value rules of a float parameter. The cut-off texts carry their unit
    (and read "Off"), so these two have no unit label. */
FloatAttributes floatAttributesFor (ValueRule rule)
{
    // The bounds given here repeat those in rangeFor, so the two switches must be changed
    // together.
    switch (rule)
    {
    case ValueRule::widthPercent:
        return wholeNumberAttributes (percentText, 0.0f, 200.0f);
    case ValueRule::feedback:
        return wholeNumberAttributes (percentText, 0.0f, 150.0f);
    case ValueRule::delayTime:
        return wholeNumberAttributes (delayTimeText, 1.0f, 8000.0f);
    case ValueRule::spread:
        return wholeNumberAttributes (spreadText, -100.0f, 100.0f);
    case ValueRule::highpass:
        // Cut-off text reads "Off" for the off value and carries " Hz" otherwise; the parser
        // accepts "off", Hz and kHz.
        return FloatAttributes().withStringFromValueFunction (highpassText).withValueFromStringFunction (highpassParse);
    case ValueRule::lowpass:
        return FloatAttributes().withStringFromValueFunction (lowpassText).withValueFromStringFunction (lowpassParse);
    case ValueRule::modulationRate:
        return FloatAttributes()
            .withStringFromValueFunction (modulationRateText)
            .withValueFromStringFunction (modulationRateParse);
    case ValueRule::decay:
        return FloatAttributes().withStringFromValueFunction (decayText).withValueFromStringFunction (decayParse);
    case ValueRule::inputGain:
        // Input gain is hidden from host automation and keeps the framework's default value text,
        // with only the NaN guard on typed input.
        return FloatAttributes().withAutomatable (false).withValueFromStringFunction (frameworkNumberParse);
    case ValueRule::outputGain:
        // Two-decimal value text, with the unit kept in the label rather than in the text.
        return FloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction (outputGainText)
            .withValueFromStringFunction (outputGainParse);
    case ValueRule::percent:
    case ValueRule::onOff:
    case ValueRule::syncMode:
    case ValueRule::modulationMode:
    case ValueRule::noteChoice:
    case ValueRule::typeChoice:
    case ValueRule::styleChoice:
    case ValueRule::reverbChoice:
    case ValueRule::clipChoice:
        break;
    }
    return wholeNumberAttributes (percentText, 0.0f, 100.0f);
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterRow& row)
{
    // A switch defaults to on when the table value exceeds 0.5, so 1.0 is on and 0.0 off.
    const auto switchWith = [&row] (juce::String (*text) (bool, int), bool (*parse) (const juce::String&))
    {
        return makeBoolParameter (
            row.id, row.name, row.defaultValue > 0.5f,
            BoolAttributes().withStringFromValueFunction (text).withValueFromStringFunction (parse));
    };
    // The table holds the choice index as a float; the cast truncates, so 2.0 picks index 2.
    const auto choiceOf = [&row] (const juce::StringArray& choices)
    { return makeChoiceParameter (row.id, row.name, choices, static_cast<int> (row.defaultValue)); };

    switch (row.rule)
    {
    case ValueRule::onOff:
        return switchWith (onOffText, onOffParse);
    case ValueRule::syncMode:
        return switchWith (syncModeText, syncModeParse);
    case ValueRule::modulationMode:
        return switchWith (modulationModeText, modulationModeParse);
    case ValueRule::noteChoice:
        return choiceOf (noteChoiceNames());
    case ValueRule::typeChoice:
        return choiceOf (delayTypeChoiceNames());
    case ValueRule::styleChoice:
        return choiceOf (stereoStyleChoiceNames());
    case ValueRule::reverbChoice:
        return choiceOf (reverbStyleChoiceNames());
    case ValueRule::clipChoice:
        return choiceOf (clipModeChoiceNames());
    case ValueRule::percent:
    case ValueRule::widthPercent:
    case ValueRule::feedback:
    case ValueRule::delayTime:
    case ValueRule::spread:
    case ValueRule::highpass:
    case ValueRule::lowpass:
    case ValueRule::modulationRate:
    case ValueRule::decay:
    case ValueRule::inputGain:
    case ValueRule::outputGain:
        break;
    }
    // Plain percent and every float rule reach here; range and text rules come from the same rule,
    // so they agree.
    return makeFloatParameter (row.id, row.name, rangeFor (row.rule), row.defaultValue, floatAttributesFor (row.rule));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VYRAudioProcessor::createParameterLayout()
{
    // The numeric value of row.group indexes this array, so it must be 0..3 and follow this order.
    std::array<std::unique_ptr<juce::AudioProcessorParameterGroup>, 4> groups{ makeGroup ("vyrDelay", "Delay"),
                                                                               makeGroup ("reverb", "Reverb"),
                                                                               makeGroup ("general", "General"),
                                                                               makeGroup ("advanced", "Advanced") };
    // Parameters join their group in table order, which fixes their order within the group.
    for (const auto& row : kParameterTable)
        groups[static_cast<size_t> (row.group)]->addChild (makeParameter (row));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Groups are added in array order once every row is placed; moving them leaves the array's
    // pointers empty.
    for (auto& group : groups)
        layout.add (std::move (group));
    return layout;
}
