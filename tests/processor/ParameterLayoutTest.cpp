// The 27 host parameters as a host sees them: order, identifiers, names, ranges, defaults, labels,
// groups, texts and typed text, read through a parameter state built from the real layout.
#include "fixtures/LayoutOnlyProcessor.h"
#include "processor/BlockRoad.h"
#include "processor/VYRAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class ParameterLayout : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const char* identifier)
    {
        auto* p = processor.state.getParameter (identifier);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + identifier);
        return *p;
    }

    float rawValue (const char* identifier) { return processor.state.getRawParameterValue (identifier)->load(); }

    LayoutOnlyProcessor processor;
};

struct LayoutRow
{
    const char* identifier;
    const char* name;
    const char* label;
    float rangeStart;
    float rangeEnd;
    float defaultNormalised;
};

// Host order. Choice and switch ranges are their indices.
constexpr LayoutRow kLayoutRows[]{
    { "vyrDelayTimeMs", "Time", "", 1.0f, 8000.0f, 0.24949900f },
    { "vyrDelaySyncOn", "Time Mode", "", 0.0f, 1.0f, 1.0f },
    { "vyrDelayNote", "Note", "", 0.0f, 14.0f, 5.0f / 14.0f },
    { "vyrDelayFeedback", "Feedback", "", 0.0f, 150.0f, 0.5f },
    { "vyrDelayMix", "Mix", "", 0.0f, 100.0f, 0.25f },
    { "vyrDelayType", "Mode", "", 0.0f, 11.0f, 4.0f / 11.0f },
    { "vyrDelayStyle", "Style", "", 0.0f, 2.0f, 0.0f },
    { "vyrDelayTone", "Tone", "", 0.0f, 100.0f, 0.5f },
    { "vyrDelayWidth", "Width", "", 0.0f, 200.0f, 0.5f },
    { "vyrDelayDrive", "Drive", "", 0.0f, 100.0f, 0.0f },
    { "vyrDelayMod", "Modulation Depth", "", 0.0f, 100.0f, 0.1f },
    { "vyrDelayDetune", "Detune", "", 0.0f, 100.0f, 0.0f },
    { "vyrDelayModMode", "Modulation Type", "", 0.0f, 1.0f, 0.0f },
    { "vyrDelayDuck", "Duck", "", 0.0f, 100.0f, 0.0f },
    { "vyrDelayWetHpf", "HPF", "", 0.0f, 20000.0f, 0.0f },
    { "vyrDelayWetLpf", "LPF", "", 10.0f, 20001.0f, 1.0f },
    { "vyrDelaySpreadMs", "Spread", "", -100.0f, 100.0f, 0.55f },
    { "vyrDelayRateHz", "Modulation Rate", "", 0.01f, 5.0f, 0.5f },
    { "tubeMix", "Tube", "", 0.0f, 100.0f, 0.0f },
    { "vyrDelayReverbMode", "Reverb Style", "", 0.0f, 4.0f, 0.0f },
    { "vyrDelayReverbSend", "Reverb Send", "", 0.0f, 100.0f, 0.0f },
    { "vyrDelayReverbDecay", "Reverb Decay", "", 0.3f, 20.0f, 0.5f },
    { "vyrDelayReverbDamp", "Reverb Damp", "", 0.0f, 100.0f, 0.5f },
    { "bypassOn", "Bypass", "", 0.0f, 1.0f, 0.0f },
    { "inputGain", "Input", "", -24.0f, 24.0f, 0.5f },
    { "outputGain", "Level", "dB", -24.0f, 24.0f, 0.5f },
    { "clipMode", "Limiter Mode", "", 0.0f, 2.0f, 0.5f },
};

TEST_F (ParameterLayout, HostSeesTheParametersInOrderWithTheirDescriptions)
{
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (kLayoutRows)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = kLayoutRows[i];
        SCOPED_TRACE (row.identifier);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), row.identifier);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->getNormalisableRange().start, row.rangeStart);
        EXPECT_EQ (p->getNormalisableRange().end, row.rangeEnd);
        EXPECT_NEAR (p->getDefaultValue(), row.defaultNormalised, 1.0e-6f);
        EXPECT_NEAR (p->getValue(), row.defaultNormalised, 1.0e-6f);
        EXPECT_EQ (p->isAutomatable(), std::string (row.identifier) != "inputGain");
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST_F (ParameterLayout, ParametersSitInFourGroups)
{
    struct GroupRow
    {
        const char* identifier;
        const char* name;
        const char* firstParameter;
        int numParameters;
    };
    const GroupRow rows[]{
        { "vyrDelay", "Delay", "vyrDelayTimeMs", 19 },
        { "reverb", "Reverb", "vyrDelayReverbMode", 4 },
        { "general", "General", "bypassOn", 3 },
        { "advanced", "Advanced", "clipMode", 1 },
    };

    const auto groups = processor.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 4);
    EXPECT_TRUE (processor.getParameterTree().getParameters (false).isEmpty());

    for (int i = 0; i < groups.size(); ++i)
    {
        SCOPED_TRACE (rows[i].identifier);
        const auto parameters = groups[i]->getParameters (true);
        EXPECT_EQ (groups[i]->getID(), rows[i].identifier);
        EXPECT_EQ (groups[i]->getName(), rows[i].name);
        EXPECT_EQ (groups[i]->getSeparator(), "/");
        EXPECT_TRUE (groups[i]->getSubgroups (false).isEmpty());
        ASSERT_EQ (parameters.size(), rows[i].numParameters);
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[0])->getParameterID(),
                   rows[i].firstParameter);
    }
}

TEST_F (ParameterLayout, ChoiceListsAndDefaults)
{
    struct ChoiceRow
    {
        const char* identifier;
        const char* choices; // comma-separated
        int defaultIndex;
        const char* defaultText;
    };
    const ChoiceRow rows[]{
        { "vyrDelayNote", "1 Bar,1/2D,1/2,1/2T,1/4D,1/4,1/4T,1/8D,1/8,1/8T,1/16D,1/16,1/16T,1/32,2 Bars", 5, "1/4" },
        { "vyrDelayType", "Clean,Digital,Slap,Analog,Tape,Old Tape,Rich Mod,Phasey,BBD,Lo-Fi,Diffused,Quartz", 4,
          "Tape" },
        { "vyrDelayStyle", "Normal,Ping Pong Left,Ping Pong Right", 0, "Normal" },
        { "vyrDelayReverbMode", "SMOOTH,DENSE,LARGE,STUDIO,VYR", 0, "SMOOTH" },
        { "clipMode", "OFF,SAFE,AGGRO", 1, "SAFE" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.identifier);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (row.identifier));
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (choice->choices, juce::StringArray::fromTokens (row.choices, ",", ""));
        EXPECT_EQ (rawValue (row.identifier), static_cast<float> (row.defaultIndex));
        EXPECT_EQ (choice->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (choice->getLabel(), "");
    }

    auto& reverbMode = parameter ("vyrDelayReverbMode");
    EXPECT_EQ (reverbMode.getText (reverbMode.convertTo0to1 (4.0f), 0), "VYR");
}

TEST_F (ParameterLayout, DefaultTextsAsTheHostShowsThem)
{
    struct TextRow
    {
        const char* identifier;
        float rawDefault;
        const char* text;
    };
    const TextRow rows[]{
        { "vyrDelayTimeMs", 250.0f, "250" },
        { "vyrDelaySyncOn", 1.0f, "Note" },
        { "vyrDelayFeedback", 50.0f, "50%" },
        { "vyrDelayMix", 25.0f, "25%" },
        { "vyrDelayWidth", 100.0f, "100%" },
        { "vyrDelayModMode", 0.0f, "Chorus" },
        { "vyrDelayWetHpf", 0.0f, "Off" },
        { "vyrDelayWetLpf", 20001.0f, "Off" },
        { "vyrDelaySpreadMs", 10.0f, "+10ms" },
        { "vyrDelayRateHz", 0.25f, "0.25 Hz" },
        { "vyrDelayReverbDecay", 4.0f, "4.00 s" },
        { "bypassOn", 0.0f, "Off" },
        { "outputGain", 0.0f, "0.00" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.identifier);
        EXPECT_NEAR (rawValue (row.identifier), row.rawDefault, 1.0e-6f);
        EXPECT_EQ (parameter (row.identifier).getCurrentValueAsText(), row.text);
    }
}

TEST_F (ParameterLayout, TypedTextReachesTheParameterValue)
{
    struct TypedRow
    {
        const char* identifier;
        const char* text;
        float expectedValue;
    };
    const TypedRow rows[]{
        { "vyrDelayTimeMs", "250", 250.0f },
        { "vyrDelayTimeMs", "2 s", 2.0f },
        { "vyrDelayFeedback", "100%", 100.0f },
        { "vyrDelayWidth", "150", 150.0f },
        { "vyrDelaySpreadMs", "-5ms", -5.0f },
        { "vyrDelayMix", "50.5", 50.0f },
        { "vyrDelayWetHpf", "2kHz", 2000.0f },
        { "vyrDelayWetHpf", "Off", 0.0f },
        { "vyrDelayWetHpf", "250 Hz", 250.0f },
        { "vyrDelayWetLpf", "2 kHz", 2000.0f },
        { "vyrDelayWetLpf", "off", 20001.0f },
        { "vyrDelayRateHz", "1.234 Hz", 1.23f },
        { "vyrDelayReverbDecay", "500ms", 0.5f },
        { "vyrDelayReverbDecay", "2.5 s", 2.5f },
        { "outputGain", "-3.5 dB", -3.5f },
        { "outputGain", "-30", -24.0f },
        { "bypassOn", "On", 1.0f },
        { "vyrDelaySyncOn", "Time", 0.0f },
        { "vyrDelayModMode", "Vibrato", 1.0f },
        { "clipMode", "AGGRO", 2.0f },
        { "inputGain", "3", 3.0f },
    };

    for (const auto& row : rows)
    {
        auto& p = parameter (row.identifier);
        const float value = p.convertFrom0to1 (p.getValueForText (row.text));
        EXPECT_NEAR (value, row.expectedValue, 1.0e-4f) << row.identifier << " '" << row.text << "'";
    }
}

TEST_F (ParameterLayout, UnreadableTextGivesALegalValueOnEveryParameter)
{
    const char* hostile[]{ "",     "garbage", "nan", "inf",
                           "-inf", "1e400",   "1,5", "99999999999999999999999999999999999999999" };

    for (auto* p : processor.getParameters())
        for (const char* text : hostile)
        {
            const float normalised = p->getValueForText (text);
            EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f)
                << dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getParameterID() << " '" << text << "' gave "
                << normalised;
        }
}

TEST (ParameterLayoutInProcessor, ProcessorExposesTheLayoutAndFindsEveryParameterItReads)
{
    VYRAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (kLayoutRows)));
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i])->getParameterID(),
                   kLayoutRows[i].identifier);

    for (const char* identifier : BlockRoad::rawParameterIds)
        EXPECT_NE (processor.getParameterTree().getRawParameterValue (identifier), nullptr) << identifier;
}

TEST_F (ParameterLayout, DecayControlIsCentredOnFourSeconds)
{
    const auto& range = parameter ("vyrDelayReverbDecay").getNormalisableRange();
    EXPECT_NEAR (range.skew, 0.41449085f, 1.0e-7f);
    EXPECT_FALSE (range.symmetricSkew);
    EXPECT_EQ (range.interval, 0.01f);
    EXPECT_NEAR (range.convertFrom0to1 (0.5f), 4.0f, 1.0e-4f);
}
} // namespace
