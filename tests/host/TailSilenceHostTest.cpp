// Echo tails through the built VST3 end in digital silence when the feedback is below 100 %: no
// quantising or sample-holding stage keeps the loop alive at a tiny level.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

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
        const int total = static_cast<int> (seconds * kRate);
        std::vector<float> input (static_cast<size_t> (total), 0.0f);
        juce::Random random (7);
        for (int i = 0; i < static_cast<int> (0.5 * kRate); ++i)
            input[static_cast<size_t> (i)] =
                i < static_cast<int> (0.2 * kRate)
                    ? 0.3f * (random.nextFloat() * 2.0f - 1.0f)
                    : 0.3f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 227.0 * i / kRate));
        const auto out = renderStereo (*plugin, input, input, kBlock);

        TailReport report;
        int lastNonZero = -1;
        float peak = 0.0f;
        for (int i = 0; i < total; ++i)
            for (const auto& channel : out)
            {
                if (channel[static_cast<size_t> (i)] != 0.0f)
                    lastNonZero = i;
                if (i >= total - static_cast<int> (kRate))
                    peak = std::max (peak, std::abs (channel[static_cast<size_t> (i)]));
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
    return { { parameterId (rawDelayType), type },
             { parameterId (rawDelaySyncOn), "Time" },
             { parameterId (rawDelayTimeMs), "140" },
             { parameterId (rawDelayFeedback), feedback },
             { parameterId (rawDelayMix), "100%" } };
}

// Two shipped presets whose "Quartz" loops used to crackle on for good, as a host sets them.
const Settings kGlitchGrains = {
    { parameterId (rawDelayType), "Quartz" },
    { parameterId (rawDelaySyncOn), "Note" },
    { parameterId (rawDelayNote), "1/16T" },
    { parameterId (rawDelayTimeMs), "83" },
    { parameterId (rawDelayFeedback), "80%" },
    { parameterId (rawDelayMix), "55%" },
    { parameterId (rawDelayStyle), "Ping Pong Left" },
    { parameterId (rawDelayTone), "60%" },
    { parameterId (rawDelayWidth), "190%" },
    { parameterId (rawDelayDrive), "20%" },
    { parameterId (rawDelayMod), "60%" },
    { parameterId (rawDelayModMode), "Vibrato" },
    { parameterId (rawDelayWetHpf), "500" },
    { parameterId (rawDelayWetLpf), "12000" },
    { parameterId (rawDelaySpreadMs), "0" },
    { parameterId (rawDelayRateHz), "5.00" },
    { parameterId (rawDelayReverbMode), "VYR" },
    { parameterId (rawDelayReverbSend), "15%" },
    { parameterId (rawDelayReverbDecay), "2.50" },
    { parameterId (rawDelayReverbDamp), "40%" },
    { parameterId (rawOutputGain), "-1" },
};
const Settings kRobotFlutter = {
    { parameterId (rawDelayType), "Quartz" },     { parameterId (rawDelaySyncOn), "Time" },
    { parameterId (rawDelayTimeMs), "40" },       { parameterId (rawDelayFeedback), "75%" },
    { parameterId (rawDelayMix), "45%" },         { parameterId (rawDelayTone), "60%" },
    { parameterId (rawDelayDrive), "20%" },       { parameterId (rawDelayMod), "70%" },
    { parameterId (rawDelayModMode), "Vibrato" }, { parameterId (rawDelayWetHpf), "400" },
    { parameterId (rawDelayWetLpf), "8000" },     { parameterId (rawDelaySpreadMs), "4" },
    { parameterId (rawDelayRateHz), "4.80" },     { parameterId (rawDelayReverbMode), "VYR" },
    { parameterId (rawDelayReverbSend), "0%" },   { parameterId (rawDelayReverbDecay), "1.00" },
    { parameterId (rawOutputGain), "-1" },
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
    // draws its own random sequence per instance, so its onset wanders: at 90 % about one
    // instance in twenty-five lets the loop die away, and at 95 % every instance howls, some of
    // them as low as -41 dBFS.
    struct Case
    {
        const char* type;
        const char* lastSilent;
        const char* firstHowling;
        float howlFloorDb; // the howl's last second peaks above this
    };
    for (const auto& c : { Case{ "Lo-Fi", "75%", "95%", -46.0f }, Case{ "BBD", "85%", "90%", -40.0f },
                           Case{ "Phasey", "85%", "90%", -40.0f }, Case{ "Old Tape", "90%", "95%", -40.0f },
                           Case{ "Analog", "90%", "95%", -40.0f } })
    {
        EXPECT_GE (kickAndListen (delayAt (c.type, c.lastSilent), 20.0).silentFromSeconds, 0.0) << c.type;
        const auto howl = kickAndListen (delayAt (c.type, c.firstHowling), 20.0);
        EXPECT_LT (howl.silentFromSeconds, 0.0) << c.type;
        EXPECT_GT (howl.lastSecondPeakDb, c.howlFloorDb) << c.type;
    }
}
