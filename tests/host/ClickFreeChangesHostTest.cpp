// Changes a musician makes while audio plays, heard through the built VST3 on a steady tone: a
// whole preset or a host state applied in one block, and sweeps of the delay time. A click or a
// tick is broadband; a 227 Hz tone and its echoes have nothing above 6 kHz, so the output's level
// above 6 kHz measures it.
#include "host/HostFixture.h"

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
const Settings kMixOnly = { { "vyrDelayMix", "96%" } };
const Settings kMixAndStyle = { { "vyrDelayMix", "96%" }, { "vyrDelayReverbMode", "VYR" } };
const Settings kWholePreset = {
    { "vyrDelayMix", "96%" },
    { "vyrDelayReverbMode", "VYR" },
    { "vyrDelayType", "Rich Mod" },
    { "vyrDelaySyncOn", "Time" },
    { "vyrDelayTimeMs", "310" },
    { "vyrDelayFeedback", "75%" },
    { "vyrDelayReverbSend", "55%" },
    { "vyrDelayTone", "35%" },
    { "vyrDelayMod", "40%" },
    { "vyrDelayWidth", "150%" },
    { "tubeMix", "20%" },
    { "vyrDelayDuck", "10%" },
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
