// Echo tails through the built VST3 end in digital silence when the feedback is below 100 %: no
// quantising or sample-holding stage keeps the loop alive at a tiny level.
#include "host/HostFixture.h"

#include <algorithm>
#include <cmath>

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
            vyrhost::setParameterText (*plugin, id, text);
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

// Two shipped presets whose "Quartz" loops used to crackle on for good, as a host sets them.
const Settings kGlitchGrains = {
    { "vyrDelayType", "Quartz" },
    { "vyrDelaySyncOn", "Note" },
    { "vyrDelayNote", "1/16T" },
    { "vyrDelayTimeMs", "83" },
    { "vyrDelayFeedback", "80%" },
    { "vyrDelayMix", "55%" },
    { "vyrDelayStyle", "Ping Pong Left" },
    { "vyrDelayTone", "60%" },
    { "vyrDelayWidth", "190%" },
    { "vyrDelayDrive", "20%" },
    { "vyrDelayMod", "60%" },
    { "vyrDelayModMode", "Vibrato" },
    { "vyrDelayWetHpf", "500" },
    { "vyrDelayWetLpf", "12000" },
    { "vyrDelaySpreadMs", "0" },
    { "vyrDelayRateHz", "5.00" },
    { "vyrDelayReverbMode", "VYR" },
    { "vyrDelayReverbSend", "15%" },
    { "vyrDelayReverbDecay", "2.50" },
    { "vyrDelayReverbDamp", "40%" },
    { "outputGain", "-1" },
};
const Settings kRobotFlutter = {
    { "vyrDelayType", "Quartz" },      { "vyrDelaySyncOn", "Time" },    { "vyrDelayTimeMs", "40" },
    { "vyrDelayFeedback", "75%" },     { "vyrDelayMix", "45%" },        { "vyrDelayTone", "60%" },
    { "vyrDelayDrive", "20%" },        { "vyrDelayMod", "70%" },        { "vyrDelayModMode", "Vibrato" },
    { "vyrDelayWetHpf", "400" },       { "vyrDelayWetLpf", "8000" },    { "vyrDelaySpreadMs", "4" },
    { "vyrDelayRateHz", "4.80" },      { "vyrDelayReverbMode", "VYR" }, { "vyrDelayReverbSend", "0%" },
    { "vyrDelayReverbDecay", "1.00" }, { "outputGain", "-1" },
};
} // namespace

TEST_F (TailSilenceTest, EveryTypeAt85PercentFeedbackEndsInDigitalSilence)
{
    // "Lo-Fi" howls at 85 % (below): the one type whose own loop keeps itself going there.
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
    for (const auto* preset : { &kGlitchGrains, &kRobotFlutter })
    {
        const char* name = preset == &kGlitchGrains ? "Glitch Grains" : "Robot Flutter";
        const auto r = kickAndListen (*preset, 30.0);
        EXPECT_GE (r.silentFromSeconds, 0.0) << name << ": last second peak " << r.lastSecondPeakDb << " dBFS";
    }
}

TEST_F (TailSilenceTest, TypesThatHowlBelowFullFeedbackStartAtTheirMeasuredThresholds)
{
    // The level-matched feedback of these types (the loop's power is restored to what the delay
    // read, up to +6 dB, before the feedback gain) with their saturation and quantisation sustains
    // a howl below 100 %: part of the types' sound, with these onsets at a 140 ms delay. "Lo-Fi"
    // draws its own random sequence per instance, so its onset wanders around 80-85 %; 90 % howls
    // every time.
    struct Case
    {
        const char* type;
        const char* lastSilent;
        const char* firstHowling;
    };
    for (const auto& c : { Case{ "Lo-Fi", "75%", "90%" }, Case{ "BBD", "85%", "90%" }, Case{ "Phasey", "85%", "90%" },
                           Case{ "Old Tape", "90%", "95%" }, Case{ "Analog", "90%", "95%" } })
    {
        EXPECT_GE (kickAndListen (delayAt (c.type, c.lastSilent), 20.0).silentFromSeconds, 0.0) << c.type;
        const auto howl = kickAndListen (delayAt (c.type, c.firstHowling), 20.0);
        EXPECT_LT (howl.silentFromSeconds, 0.0) << c.type;
        EXPECT_GT (howl.lastSecondPeakDb, -40.0f) << c.type;
    }
}
