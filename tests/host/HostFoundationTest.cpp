// What a DAW sees of a fresh instance: its parameter list, texts, bus layouts, state and processing.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    bool automatable;
    float defaultNormalised;
    const char* defaultText; // nullptr: the framework's own text
    const char* label;
};

// The order is the contract: hosts store automation by index.
const ParameterRow kParameterRows[] = {
    { parameterId (rawDelayTimeMs), "Time", true, 0.24949900f, "250", "" },
    { parameterId (rawDelaySyncOn), "Time Mode", true, 1.0f, "Note", "" },
    { parameterId (rawDelayNote), "Note", true, 5.0f / 14.0f, "1/4", "" },
    { parameterId (rawDelayFeedback), "Feedback", true, 0.5f, "50%", "" },
    { parameterId (rawDelayMix), "Mix", true, 0.25f, "25%", "" },
    { parameterId (rawDelayType), "Mode", true, 4.0f / 11.0f, "Tape", "" },
    { parameterId (rawDelayStyle), "Style", true, 0.0f, "Normal", "" },
    { parameterId (rawDelayTone), "Tone", true, 0.5f, "50%", "" },
    { parameterId (rawDelayWidth), "Width", true, 0.5f, "100%", "" },
    { parameterId (rawDelayDrive), "Drive", true, 0.0f, "0%", "" },
    { parameterId (rawDelayMod), "Modulation Depth", true, 0.1f, "10%", "" },
    { parameterId (rawDelayDetune), "Detune", true, 0.0f, "0%", "" },
    { parameterId (rawDelayModMode), "Modulation Type", true, 0.0f, "Chorus", "" },
    { parameterId (rawDelayDuck), "Duck", true, 0.0f, "0%", "" },
    { parameterId (rawDelayWetHpf), "HPF", true, 0.0f, "Off", "" },
    { parameterId (rawDelayWetLpf), "LPF", true, 1.0f, "Off", "" },
    { parameterId (rawDelaySpreadMs), "Spread", true, 0.55f, "+10ms", "" },
    { parameterId (rawDelayRateHz), "Modulation Rate", true, 0.5f, "0.25 Hz", "" },
    { parameterId (rawTubeMix), "Tube", true, 0.0f, "0%", "" },
    { parameterId (rawDelayReverbMode), "Reverb Style", true, 0.0f, "SMOOTH", "" },
    { parameterId (rawDelayReverbSend), "Reverb Send", true, 0.0f, "0%", "" },
    { parameterId (rawDelayReverbDecay), "Reverb Decay", true, 0.5f, "4.00 s", "" },
    { parameterId (rawDelayReverbDamp), "Reverb Damp", true, 0.5f, "50%", "" },
    { parameterId (rawBypassOn), "Bypass", true, 0.0f, "Off", "" },
    { parameterId (rawInputGain), "Input", false, 0.5f, nullptr, "" },
    { parameterId (rawOutputGain), "Level", true, 0.5f, "0.00", "dB" },
    { parameterId (rawClipMode), "Limiter Mode", true, 0.5f, "SAFE", "" },
};

juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST_F (HostTest, ListsTheParametersInOrderWithNamesFlagsDefaultsAndTexts)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VYR");

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (kParameterRows)))
        << "the host must see no extra bypass parameter";

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = kParameterRows[i];
        const auto* p = parameters[i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->isAutomatable(), row.automatable);
        EXPECT_NEAR (p->getDefaultValue(), row.defaultNormalised, 2.0e-6f);
        EXPECT_EQ (p->getLabel(), row.label);
        if (row.defaultText != nullptr)
        {
            EXPECT_EQ (p->getText (p->getDefaultValue(), 100), row.defaultText);
        }
    }
}

TEST_F (HostTest, ConvertsTypedTextThroughTheHostInterface)
{
    struct Case
    {
        const char* id;
        const char* typed;
        const char* shownAfter;
    };
    const Case cases[] = {
        { parameterId (rawDelayTimeMs), "250ms", "250" },
        { parameterId (rawDelayTimeMs), "9000", "8000" },
        { parameterId (rawDelayFeedback), "100", "100%" },
        { parameterId (rawDelayFeedback), "-5", "0%" },
        { parameterId (rawDelayMix), "  50 % ", "50%" },
        { parameterId (rawDelayMix), "abc", "0%" },
        { parameterId (rawDelayWidth), "250", "200%" },
        { parameterId (rawDelaySpreadMs), "-5", "-5ms" },
        { parameterId (rawDelayWetHpf), "OFF", "Off" },
        { parameterId (rawDelayWetHpf), "250 Hz", "250 Hz" },
        { parameterId (rawDelayWetHpf), "2kHz", "2000 Hz" },
        { parameterId (rawDelayWetHpf), "9.4", "Off" },
        { parameterId (rawDelayWetLpf), "off", "Off" },
        { parameterId (rawDelayWetLpf), "5", "10 Hz" },
        { parameterId (rawDelayWetLpf), "2khz", "2000 Hz" },
        { parameterId (rawDelayRateHz), "1.234", "1.23 Hz" },
        { parameterId (rawDelayReverbDecay), "2.5 sec", "2.50 s" },
        { parameterId (rawDelayReverbDecay), "30", "20.00 s" },
        { parameterId (rawDelayReverbDecay), "500ms", "0.50 s" },
        { parameterId (rawOutputGain), "-3.5 dB", "-3.50" },
        { parameterId (rawDelaySyncOn), "Time", "Time" },
        { parameterId (rawDelaySyncOn), " ON ", "Note" },
        { parameterId (rawDelayModMode), "vibrato", "Vibrato" },
        { parameterId (rawBypassOn), "on", "On" },
    };

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- '" + c.typed + "'");
        auto* p = vyrhost::findParameter (*plugin, c.id);
        ASSERT_NE (p, nullptr);
        const float normalised = p->getValueForText (c.typed);
        EXPECT_TRUE (std::isfinite (normalised));
        EXPECT_EQ (p->getText (normalised, 100), c.shownAfter);
    }
}

TEST_F (HostTest, AcceptsMonoAndStereoLayoutsAndRefusesTheRest)
{
    using Set = juce::AudioChannelSet;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (makeLayout (Set::mono(), Set::mono())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (makeLayout (Set::mono(), Set::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (makeLayout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (makeLayout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (makeLayout (Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (makeLayout (Set::stereo(), Set::quadraphonic())));
}

TEST_F (HostTest, StateSavedByOneInstanceRestoresEveryParameterInAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepare (*first, 48000.0, 512);

    // Move every parameter away from its default to a legal value of its own.
    for (auto* p : first->getParameters())
        p->setValueNotifyingHost (p->getValueForText (p->getText (0.37f, 100)));
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    prepare (*second, 48000.0, 512);

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        SCOPED_TRACE (kParameterRows[i].id);
        EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText());
        EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 1.0e-6f);
    }
}

TEST_F (HostTest, ProcessesStereoBlocksToFiniteOutput)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int block = 0; block < 50; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    plugin->releaseResources();
}
