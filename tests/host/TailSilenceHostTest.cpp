// Echo tails through the built VST3 end in digital silence when the feedback is below 100 %: no
// quantising or sample-holding stage keeps the loop alive at a tiny level.
#include "host/HostFixture.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using Settings = std::vector<std::pair<const char*, const char*>>;

struct TailReport
{
    double silentFromSeconds = -1.0; // output exactly 0 from here to the end; -1 when never
    float lastSecondPeakDb = -999.0f;
};

/** Sets a parameter from a text as a host would type it, or, for a preset's stored number of a
    choice or a switch, from that number. */
void setValue (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text)
{
    static const std::map<juce::String, int> choices{ { "vyrDelayNote", 15 },
                                                      { "vyrDelayType", 12 },
                                                      { "vyrDelayStyle", 3 },
                                                      { "vyrDelayReverbMode", 5 },
                                                      { "clipMode", 3 } };
    const bool number = text.containsOnly ("0123456789.-");
    if (const auto found = choices.find (id); found != choices.end() && number)
        vyrhost::setParameterNormalised (plugin, id, text.getFloatValue() / (float)(found->second - 1));
    else if ((id == "vyrDelaySyncOn" || id == "vyrDelayModMode" || id == "bypassOn") && number)
        vyrhost::setParameterNormalised (plugin, id, text.getFloatValue());
    else
        vyrhost::setParameterText (plugin, id, text);
}

class TailSilenceTest : public HostTest
{
protected:
    /** A noise burst and a tone burst, then silence; where the output goes exactly 0 for good. */
    TailReport kickAndListen (const Settings& settings, double seconds)
    {
        auto plugin = load (kRate, kBlock);
        EXPECT_NE (plugin, nullptr);
        if (plugin == nullptr)
            return {};
        prepare (*plugin, kRate, kBlock);
        for (const auto& [id, text] : settings)
            setValue (*plugin, id, text);
        const int total = (int)(seconds * kRate);
        std::vector<float> input ((size_t)total, 0.0f);
        juce::Random random (7);
        for (int i = 0; i < (int)(0.5 * kRate); ++i)
            input[(size_t)i] = i < (int)(0.2 * kRate)
                                   ? 0.3f * (random.nextFloat() * 2.0f - 1.0f)
                                   : 0.3f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 227.0 * i / kRate);
        const auto out = renderStereo (*plugin, input, input, kBlock);

        TailReport report;
        int lastNonZero = -1;
        float peak = 0.0f;
        for (int i = 0; i < total; ++i)
            for (const auto& channel : out)
            {
                if (channel[(size_t)i] != 0.0f)
                    lastNonZero = i;
                if (i >= total - (int)kRate)
                    peak = std::max (peak, std::abs (channel[(size_t)i]));
            }
        report.silentFromSeconds = lastNonZero < total - 1 ? (lastNonZero + 1) / kRate : -1.0;
        report.lastSecondPeakDb = 20.0f * std::log10 (std::max (peak, 1.0e-30f));
        return report;
    }
};

const char* const kTypes[] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                               "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };

Settings delayAt (const char* type, const char* feedback)
{
    return { { "vyrDelayType", type },
             { "vyrDelaySyncOn", "Time" },
             { "vyrDelayTimeMs", "140" },
             { "vyrDelayFeedback", feedback },
             { "vyrDelayMix", "100%" } };
}

/** A shipped preset's values, set through the host's parameters as a host sets them. */
Settings presetSettings (const char* relativePath, std::vector<juce::String>& texts)
{
    const auto file =
        juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory().getChildFile (
            juce::String ("resources/presets/") + relativePath);
    const auto xml = juce::XmlDocument::parse (file);
    Settings settings;
    if (xml == nullptr)
        return settings;
    texts.reserve (64);
    for (const auto* param : xml->getChildIterator())
    {
        const auto id = param->getStringAttribute ("id");
        if (vyrhost::hostParameterOrder.contains (id))
        {
            texts.push_back (id);
            texts.push_back (param->getStringAttribute ("value"));
        }
    }
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
        settings.push_back ({ texts[i].toRawUTF8(), texts[i + 1].toRawUTF8() });
    return settings;
}
} // namespace

TEST_F (TailSilenceTest, EveryTypeAt85PercentFeedbackEndsInDigitalSilence)
{
    // "Lo-Fi" howls from 80 % (below): the one type whose own loop keeps itself going at 85 %.
    for (const char* type : kTypes)
    {
        if (juce::String (type) == "Lo-Fi")
            continue;
        const auto r = kickAndListen (delayAt (type, "85%"), 20.0);
        EXPECT_GE (r.silentFromSeconds, 0.0) << type << ": last second peak " << r.lastSecondPeakDb << " dBFS";
        EXPECT_LT (r.silentFromSeconds, 15.0) << type;
    }
}

TEST_F (TailSilenceTest, PresetsWhoseLoopsCrackledOnEndInDigitalSilence)
{
    for (const char* preset : { "Sound Design/Glitch Grains.qor", "Vocal FX/Robot Flutter.qor" })
    {
        std::vector<juce::String> texts;
        const auto settings = presetSettings (preset, texts);
        ASSERT_FALSE (settings.empty()) << preset;
        const auto r = kickAndListen (settings, 30.0);
        EXPECT_GE (r.silentFromSeconds, 0.0) << preset << ": last second peak " << r.lastSecondPeakDb << " dBFS";
    }
}

TEST_F (TailSilenceTest, TypesThatHowlBelowFullFeedbackStartAtTheirMeasuredThresholds)
{
    // The level-matched feedback of these types (the loop's power is restored to what the delay
    // read, up to +6 dB, before the feedback gain) with their saturation and quantisation sustains
    // a howl below 100 %: part of the types' sound, with these onsets at a 140 ms delay.
    struct Case
    {
        const char* type;
        const char* lastSilent;
        const char* firstHowling;
    };
    for (const auto& c : { Case{ "Lo-Fi", "75%", "80%" }, Case{ "BBD", "85%", "90%" }, Case{ "Phasey", "85%", "90%" },
                           Case{ "Old Tape", "90%", "95%" }, Case{ "Analog", "90%", "95%" } })
    {
        EXPECT_GE (kickAndListen (delayAt (c.type, c.lastSilent), 20.0).silentFromSeconds, 0.0) << c.type;
        const auto howl = kickAndListen (delayAt (c.type, c.firstHowling), 20.0);
        EXPECT_LT (howl.silentFromSeconds, 0.0) << c.type;
        EXPECT_GT (howl.lastSecondPeakDb, -40.0f) << c.type;
    }
}
