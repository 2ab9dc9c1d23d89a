// Changes a musician makes while audio plays, heard through the built VST3 on a steady tone: a
// whole preset or a host state applied in one block, and sweeps of the delay time. A click or a
// tick is broadband; a 227 Hz tone and its echoes have nothing above 6 kHz, so the output's level
// above 6 kHz measures it.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kToneHz = 227.0;
constexpr float kToneLevel = 0.1f; // -20 dBFS

using Settings = std::vector<std::pair<const char*, const char*>>;

float toDb (float x)
{
    return 20.0f * std::log10 (std::max (x, 1.0e-12f));
}

/** Fourth-order high-pass at 6 kHz: what is left of a low tone is a click's broadband energy. */
class ClickMeter
{
public:
    ClickMeter()
    {
        for (auto& f : stages)
            f.setCoefficients (juce::IIRCoefficients::makeHighPass (kRate, 6000.0));
    }

    float process (float x)
    {
        for (auto& f : stages)
            x = f.processSingleSampleRaw (x);
        return x;
    }

private:
    juce::IIRFilter stages[2];
};

class ClickFreeChangesTest : public HostTest
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> freshInstance (int blockSize = kBlock)
    {
        auto plugin = load (kRate, blockSize);
        if (plugin != nullptr)
            prepare (*plugin, kRate, blockSize);
        return plugin;
    }

    static void apply (juce::AudioPluginInstance& plugin, const Settings& settings)
    {
        for (const auto& [id, text] : settings)
            vyrhost::setParameterText (plugin, id, text);
    }

    /** Plays the tone for `seconds` in blocks of `blockSize`; `beforeBlock(index, startSample)` may
        change things between blocks. Returns the largest output above 6 kHz after `measureFrom`
        seconds, in dB relative to the tone's level. */
    static float clickLevelDb (juce::AudioPluginInstance& plugin, double seconds, double measureFrom,
                               const std::function<void (int, int)>& beforeBlock, int blockSize = kBlock)
    {
        const int total = (int)(seconds * kRate);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        ClickMeter meter;
        float peak = 0.0f;
        for (int start = 0, index = 0; start < total; start += blockSize, ++index)
        {
            if (beforeBlock)
                beforeBlock (index, start);
            const int n = std::min (blockSize, total - start);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const auto x = kToneLevel *
                               (float)std::sin (2.0 * juce::MathConstants<double>::pi * kToneHz * (start + i) / kRate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                const float h = meter.process (buffer.getSample (0, i));
                if (start + i >= (int)(measureFrom * kRate))
                    peak = std::max (peak, std::abs (h));
            }
        }
        return toDb (peak / kToneLevel);
    }
};

// From "Factory/Default" (mix 25, "SMOOTH", "Tape") to a preset with mix 96 and style "VYR".
const Settings kMixOnly = { { parameterId (rawDelayMix), "96%" } };
const Settings kMixAndStyle = { { parameterId (rawDelayMix), "96%" }, { parameterId (rawDelayReverbMode), "VYR" } };
const Settings kWholePreset = {
    { parameterId (rawDelayMix), "96%" },        { parameterId (rawDelayReverbMode), "VYR" },
    { parameterId (rawDelayType), "Rich Mod" },  { parameterId (rawDelaySyncOn), "Time" },
    { parameterId (rawDelayTimeMs), "310" },     { parameterId (rawDelayFeedback), "75%" },
    { parameterId (rawDelayReverbSend), "55%" }, { parameterId (rawDelayTone), "35%" },
    { parameterId (rawDelayMod), "40%" },        { parameterId (rawDelayWidth), "150%" },
    { parameterId (rawTubeMix), "20%" },         { parameterId (rawDelayDuck), "10%" },
};
} // namespace

TEST_F (ClickFreeChangesTest, APresetOrAHostStateAppliedInOneBlockIsAsSmoothAsOneSmoothedChange)
{
    constexpr double kChangeAt = 1.0, kLength = 1.6;
    const int changeBlock = (int)(kChangeAt * kRate) / kBlock;
    const auto changeIn = [&] (juce::AudioPluginInstance& plugin, const Settings& settings, int delayBlocks = 0)
    {
        return clickLevelDb (plugin, kLength, kChangeAt - 0.1,
                             [&] (int block, int)
                             {
                                 if (block == changeBlock)
                                     apply (plugin, { settings.front() });
                                 if (block == changeBlock + delayBlocks)
                                     apply (plugin, settings);
                             });
    };
    // The same changes made one at a time, one block apart.
    const auto oneAtATime = [&] (const Settings& settings)
    {
        auto plugin = freshInstance();
        return clickLevelDb (*plugin, kLength, kChangeAt - 0.1,
                             [&] (int block, int)
                             {
                                 const int k = block - changeBlock;
                                 if (k >= 0 && k < (int)settings.size())
                                     apply (*plugin, { settings[(size_t)k] });
                             });
    };
    const float single = oneAtATime (kMixOnly);
    const float presetStepByStep = oneAtATime (kWholePreset);

    // The host state of an instance that holds the new settings.
    auto source = freshInstance();
    ASSERT_NE (source, nullptr);
    apply (*source, kMixAndStyle);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    struct Case
    {
        const char* name;
        std::function<float (juce::AudioPluginInstance&)> run;
        float reference;
    };
    const Case cases[] = {
        { "mix and style in one block", [&] (auto& p) { return changeIn (p, kMixAndStyle); }, single },
        { "style one block after mix", [&] (auto& p) { return changeIn (p, kMixAndStyle, 1); }, single },
        { "a whole preset in one block", [&] (auto& p) { return changeIn (p, kWholePreset); }, presetStepByStep },
        { "a host state",
          [&] (auto& p)
          {
              return clickLevelDb (p, kLength, kChangeAt - 0.1,
                                   [&] (int block, int)
                                   {
                                       if (block == changeBlock)
                                           p.setStateInformation (state.getData(), (int)state.getSize());
                                   });
          },
          single },
    };
    for (const auto& c : cases)
    {
        auto plugin = freshInstance();
        ASSERT_NE (plugin, nullptr);
        const float level = c.run (*plugin);
        // Within 6 dB of the same changes made one at a time (for mix and style: the mix change alone,
        // since a style change by itself is silent).
        EXPECT_LT (level, c.reference + 6.0f) << c.name << ": " << level << " dB against " << c.reference << " dB";
        std::printf ("%s: %.1f dB above 6 kHz re the tone (one at a time %.1f dB)\n", c.name, level, c.reference);
    }
}

TEST_F (ClickFreeChangesTest, SweepsOfTheDelayTimeBendThePitchWithoutTicks)
{
    // The wet echo of the tone while Time moves from 100 to 600 ms, one small step per block as a
    // host's automation moves it. A smooth change of read speed is a pitch bend, all of it near
    // 227 Hz; a kink in the read speed is a tick with energy above 6 kHz. Measure: the largest
    // output above 6 kHz during and after the sweep, against the same type's echo of the tone at a
    // fixed time (its quantisation, sample-and-hold and modulation have their own): no more than
    // 6 dB above it, and below -60 dB re the tone where the type adds nothing of its own there.
    struct Case
    {
        const char* type;
        double sweepSeconds;
        int blockSize;
    };
    std::vector<Case> cases = { { "Clean", 0.2, 64 }, { "Digital", 0.2, 64 }, { "Clean", 2.0, 64 } };
    for (const char* type : { "Clean", "Digital", "Slap", "Analog", "Tape", "Old Tape", "Rich Mod", "Phasey", "BBD",
                              "Lo-Fi", "Diffused", "Quartz" })
        for (const double seconds : { 0.2, 2.0 })
            cases.push_back ({ type, seconds, kBlock });

    for (const auto& c : cases)
    {
        float levels[2] = {};
        for (const bool sweep : { false, true })
        {
            auto plugin = freshInstance (c.blockSize);
            ASSERT_NE (plugin, nullptr);
            apply (*plugin, { { parameterId (rawDelayType), c.type },
                              { parameterId (rawDelaySyncOn), "Time" },
                              { parameterId (rawDelayTimeMs), sweep ? "100" : "350" },
                              { parameterId (rawDelayFeedback), "0%" },
                              { parameterId (rawDelayMix), "100%" },
                              { parameterId (rawDelayMod), "0%" },
                              { parameterId (rawDelaySpreadMs), "0" } });
            auto* time = vyrhost::findParameter (*plugin, parameterId (rawDelayTimeMs));
            ASSERT_NE (time, nullptr);
            constexpr double kSweepFrom = 1.0;
            levels[sweep ? 1 : 0] = clickLevelDb (
                *plugin, kSweepFrom + c.sweepSeconds + 0.8, kSweepFrom,
                [&] (int, int start)
                {
                    const double t = std::clamp ((start / kRate - kSweepFrom) / c.sweepSeconds, 0.0, 1.0);
                    if (sweep && start / kRate >= kSweepFrom)
                        time->setValueNotifyingHost (
                            time->getValueForText (juce::String (std::lround (100.0 + 500.0 * t))));
                },
                c.blockSize);
        }
        std::printf ("%-8s %.1f s sweep, %3d-sample blocks: %.1f dB above 6 kHz re the tone (fixed time %.1f dB)\n",
                     c.type, c.sweepSeconds, c.blockSize, levels[1], levels[0]);
        EXPECT_LT (levels[1], std::max (levels[0], -66.0f) + 6.0f)
            << c.type << ", " << c.sweepSeconds << " s, blocks of " << c.blockSize;
    }
}
