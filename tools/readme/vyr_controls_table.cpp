// Writes the README's table of the plug-in's controls from the real parameter layout: each control's
// name as the host shows it, its range and default in the parameter's own text, and one line on what
// it does. The lines are kept below, one per parameter identifier; a parameter without one (or a
// line for a parameter that does not exist) stops the tool, so the table cannot drift.
//
//   vyr_controls_table                 prints the table
//   vyr_controls_table --write FILE    replaces the table between the two markers in FILE
//   vyr_controls_table --check FILE    exit status 1 when FILE's table differs from the printed one
#include "dsp/engine/WetFilterCutoffs.h"
#include "fixtures/LayoutOnlyProcessor.h"
#include "state/ParameterTable.h"

#include <iostream>
#include <optional>

namespace
{
struct ControlDescription
{
    const char* id;
    const char* text;
};

// clang-format off
constexpr ControlDescription kDescriptions[]{
    { "vyrDelayTimeMs",      "Delay time in milliseconds, heard while Time Mode is Time." },
    { "vyrDelaySyncOn",      "Time: the delay follows Time. Note: it follows Note at the host's tempo." },
    { "vyrDelayNote",        "Delay time as a note value at the host's tempo (D dotted, T triplet), heard while Time Mode is Note." },
    { "vyrDelayFeedback",    "How much of each echo is fed back: more repeats as it rises; above 100 % the echoes grow until they saturate." },
    { "vyrDelayMix",         "Balance between the dry signal and the echoes (an equal-power blend)." },
    { "vyrDelayType",        "The delay's character: clean and digital echoes, slapback, analog, tape, bucket-brigade, lo-fi, diffused and more." },
    { "vyrDelayStyle",       "Normal keeps the echoes in stereo; Ping Pong bounces them from side to side, starting left or right." },
    { "vyrDelayTone",        "Darker echoes below 50 %, brighter above; 50 % leaves them as they are." },
    { "vyrDelayWidth",       "Stereo width of the echoes: 0 % is mono, 100 % as they are, 200 % wider." },
    { "vyrDelayDrive",       "Saturation of the echoes inside the feedback loop, in the character of the Mode." },
    { "vyrDelayMod",         "How strongly the echoes waver, as chorus or vibrato (Modulation Type)." },
    { "vyrDelayDetune",      "A slowly moving offset between the left and right echoes, for a detuned, wider sound." },
    { "vyrDelayModMode",     "Chorus blends a wavering copy with the echoes; Vibrato bends the pitch of the echoes themselves." },
    { "vyrDelayDuck",        "Lowers the echoes while you play and lets them swell back when you stop; higher ducks deeper." },
    { "vyrDelayWetHpf",      "Cuts the lows of the echoes below this frequency; Off at the bottom of the control." },
    { "vyrDelayWetLpf",      "Cuts the highs of the echoes above this frequency; Off at the top of the control." },
    { "vyrDelaySpreadMs",    "Moves the left and right echoes apart in time; the sign decides which side comes first. A new instance on a mono output starts at 0 ms." },
    { "vyrDelayRateHz",      "Speed of the chorus or vibrato." },
    { "tubeMix",             "Tube saturation of the echoes, blended in as it rises, its level kept in check." },
    { "vyrDelayReverbMode",  "Which reverb the echoes are sent into." },
    { "vyrDelayReverbSend",  "How much of the echoes goes into the reverb." },
    { "vyrDelayReverbDecay", "Length of the reverb's tail." },
    { "vyrDelayReverbDamp",  "Softens the reverb's highs: higher is darker." },
    { "bypassOn",            "Passes the input through unchanged, with a short crossfade." },
    { "inputGain",           "Gain of the input before everything else (not automatable)." },
    { "outputGain",          "Output level, before the limiter." },
    { "clipMode",            "The output limiter: OFF, SAFE (gentle, slow release) or AGGRO (fast release, for a harder, denser sound)." },
};
// clang-format on

constexpr const char* kBeginMarker = "<!-- controls table: written by vyr_controls_table; do not edit -->";
constexpr const char* kEndMarker = "<!-- end of controls table -->";

const char* descriptionOf (const juce::String& id)
{
    for (const auto& description : kDescriptions)
        if (id == description.id)
            return description.text;
    return nullptr;
}

const ParameterRow* rowOf (const juce::String& id)
{
    for (const auto& row : kParameterTable)
        if (id == row.id)
            return &row;
    return nullptr;
}

/** The parameter's text for a normalised value, with the unit that text leaves out. The input gain
    has the framework's text (seven decimals), so its number is written plainly here. */
juce::String shownValue (const juce::RangedAudioParameter& parameter, ValueRule rule, float normalised)
{
    if (rule == ValueRule::inputGain)
        return juce::String::formatted ("%g", static_cast<double> (parameter.convertFrom0to1 (normalised))) + " dB";
    const auto text = parameter.getText (normalised, 0);
    if (rule == ValueRule::delayTime)
        return text + " ms";
    return parameter.getLabel().isEmpty() ? text : text + " " + parameter.getLabel();
}

/** "a unit – b unit" becomes "a – b unit"; texts with the unit attached ("0%") stay as they are. */
juce::String joinRange (const juce::String& low, const juce::String& high)
{
    const auto unitOf = [] (const juce::String& text) { return text.fromLastOccurrenceOf (" ", true, false); };
    const bool sameUnit = unitOf (low).isNotEmpty() && unitOf (low) == unitOf (high);
    const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
    return (sameUnit ? low.upToLastOccurrenceOf (" ", false, false) : low) + dash + high;
}

juce::String rangeOf (const juce::RangedAudioParameter& parameter, ValueRule rule)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices.joinIntoString (", ");
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return parameter.getText (0.0f, 0) + " / " + parameter.getText (1.0f, 0);

    const auto shown = [&] (float value) { return shownValue (parameter, rule, parameter.convertTo0to1 (value)); };
    const auto& range = parameter.getNormalisableRange();
    if (rule == ValueRule::highpass)
        return "Off, " + joinRange (shown (kMinFilterCutoffHz), shown (kMaxFilterCutoffHz));
    if (rule == ValueRule::lowpass)
        return joinRange (shown (kMinFilterCutoffHz), shown (kMaxFilterCutoffHz)) + ", Off";
    return joinRange (shown (range.start), shown (range.end));
}

/** The table in host order, or nothing (with the reason on stderr) when a description is missing
    or names no parameter. */
std::optional<juce::String> makeTable()
{
    LayoutOnlyProcessor processor;
    juce::StringArray lines{ "| Control | Range | Default | What it does |", "|---|---|---|---|" };
    bool complete = true;
    for (auto* hostParameter : processor.getParameters())
    {
        const auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (hostParameter);
        const auto id = parameter.getParameterID();
        const auto* description = descriptionOf (id);
        const auto* row = rowOf (id); // the layout is built from the table: every parameter has its row
        if (description == nullptr || row == nullptr)
        {
            std::cerr << "no description for the parameter " << id << " in " << __FILE__ << "\n";
            complete = false;
            continue;
        }
        const auto rule = row->rule;
        lines.add ("| " + parameter.getName (100) + " | " + rangeOf (parameter, rule) + " | " +
                   shownValue (parameter, rule, parameter.getDefaultValue()) + " | " + description + " |");
    }
    for (const auto& description : kDescriptions)
        if (processor.state.getParameter (description.id) == nullptr)
        {
            std::cerr << "a description for " << description.id << ", which is no parameter, in " << __FILE__ << "\n";
            complete = false;
        }
    if (!complete)
        return std::nullopt;
    return lines.joinIntoString ("\n") + "\n";
}

/** `document` with the text between the marker lines replaced by `table`; nothing when a marker
    is missing. */
std::optional<juce::String> withTable (const juce::String& document, const juce::String& table)
{
    const int begin = document.indexOf (kBeginMarker);
    const int end = document.indexOf (kEndMarker);
    if (begin < 0 || end < begin)
        return std::nullopt;
    const int tableStart = document.indexOf (begin, "\n") + 1;
    return document.substring (0, tableStart) + table + document.substring (end);
}

int writeOrCheck (const juce::String& mode, const juce::File& file, const juce::String& table)
{
    const auto document = file.loadFileAsString();
    const auto updated = withTable (document, table);
    if (!updated)
    {
        std::cerr << file.getFullPathName() << " has no marker lines \"" << kBeginMarker << "\" and \"" << kEndMarker
                  << "\"\n";
        return 1;
    }
    if (mode == "--write")
        return file.replaceWithText (*updated, false, false, "\n") ? 0 : 1;
    if (*updated == document)
    {
        std::cout << file.getFullPathName() << ": the table of controls is up to date\n";
        return 0;
    }
    std::cerr << file.getFullPathName() << ": the table of controls differs from the parameter layout; rewrite it "
              << "with ./build/vyr_controls_table --write README.md\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto table = makeTable();
    if (!table)
        return 1;
    if (argc == 1)
    {
        std::cout << *table;
        return 0;
    }
    const juce::String mode (argv[1]);
    if (argc != 3 || (mode != "--write" && mode != "--check"))
    {
        std::cerr << "usage: vyr_controls_table [--write FILE | --check FILE]\n";
        return 2;
    }
    return writeOrCheck (mode, juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), *table);
}
