// Changes a musician makes while audio plays, heard through the built VST3 on a steady tone: a
// whole preset or a host state applied in one block, and sweeps of the delay time. A click or a
// tick is broadband; a 227 Hz tone and its echoes have next to nothing above a few kHz, so the
// output's level there measures it.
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

/** Eighth-order Butterworth high-pass at 3 kHz, in double precision: the tone and its bent echoes
    are left more than 150 dB down, so what remains is a tick's energy or the type's own grain. */
class TickMeter
{
public:
    TickMeter()
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * 3000.0 / kRate;
        const double c = std::cos (w);
        for (int k = 0; k < kSections; ++k)
        {
            // The Q of each second-order section of an eighth-order Butterworth.
            const double q = 1.0 / (2.0 * std::sin (juce::MathConstants<double>::pi * (2 * k + 1) / (4.0 * kSections)));
            const double alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
            sections[k] = { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
                            (1.0 - alpha) / a0 };
        }
    }

    double process (double x)
    {
        for (auto& s : sections)
        {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x;
    }

private:
    static constexpr int kSections = 4;
    struct Section
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    };
    Section sections[kSections];
};

float toneAt (int sample)
{
    return kToneLevel *
           static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * kToneHz * sample / kRate));
}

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
        change things between blocks. Hands every left output sample to `measure`, with whether it lies
        `measureFrom` seconds or more into the tone (the meters run from the start, so that their
        filters have settled by then). */
    static void playTone (juce::AudioPluginInstance& plugin, double seconds, double measureFrom,
                          const std::function<void (int, int)>& beforeBlock, int blockSize,
                          const std::function<void (float, bool)>& measure)
    {
        const int total = static_cast<int> (seconds * kRate);
        const int first = static_cast<int> (measureFrom * kRate);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0, index = 0; start < total; start += blockSize, ++index)
        {
            if (beforeBlock)
                beforeBlock (index, start);
            const int n = std::min (blockSize, total - start);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const auto x = toneAt (start + i);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                measure (buffer.getSample (0, i), start + i >= first);
        }
    }

    /** The largest output above 6 kHz while playTone plays, in dB relative to the tone's level. */
    static float clickLevelDb (juce::AudioPluginInstance& plugin, double seconds, double measureFrom,
                               const std::function<void (int, int)>& beforeBlock, int blockSize = kBlock)
    {
        ClickMeter meter;
        float peak = 0.0f;
        playTone (plugin, seconds, measureFrom, beforeBlock, blockSize,
                  [&] (float y, bool counted)
                  {
                      const float h = meter.process (y);
                      if (counted)
                          peak = std::max (peak, std::abs (h));
                  });
        return toDb (peak / kToneLevel);
    }

    /** The loudest 2 ms of output above 3 kHz while playTone plays, as energy in dB relative to the
        tone's (dBc). */
    static float tickLevelDb (juce::AudioPluginInstance& plugin, double seconds, double measureFrom,
                              const std::function<void (int, int)>& beforeBlock, int blockSize)
    {
        TickMeter meter;
        std::vector<double> energy;
        playTone (plugin, seconds, measureFrom, beforeBlock, blockSize,
                  [&] (float y, bool counted)
                  {
                      const double h = meter.process (y);
                      if (counted)
                          energy.push_back (h * h);
                  });
        const auto window = static_cast<size_t> (0.002 * kRate);
        double loudest = 0.0, sum = 0.0;
        for (size_t i = 0; i < energy.size(); ++i)
        {
            sum += energy[i];
            if (i >= window)
                sum -= energy[i - window];
            loudest = std::max (loudest, sum / static_cast<double> (window));
        }
        const double tonePower = 0.5 * kToneLevel * kToneLevel;
        return static_cast<float> (10.0 * std::log10 (std::max (loudest / tonePower, 1.0e-20)));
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
    const int changeBlock = static_cast<int> (kChangeAt * kRate) / kBlock;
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
                                 if (k >= 0 && k < static_cast<int> (settings.size()))
                                     apply (*plugin, { settings[static_cast<size_t> (k)] });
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
                                           p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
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
    // The wet echo of the tone while Time moves from 100 to 600 ms, one small step per 64-sample
    // block as a host's automation moves it, along a straight line and along an S-curve (slow at
    // both ends, fastest in the middle). A smooth change of read speed is a pitch bend, all of it
    // near 227 Hz; a kink in the read speed or a jump of the read position is a tick, energy above
    // 3 kHz. Measure: the loudest 2 ms above 3 kHz during and after the sweep, against the same type
    // at a fixed time (its quantisation, sample-and-hold and grain have their own): no more than 6 dB
    // above it, or below -75 dB re the tone. The modulation stays at a fresh instance's 10 %: its
    // chorus eases off while the time moves fast, and that change must not tick either.
    constexpr int kSweepBlock = 64;
    constexpr double kSweepFrom = 1.0;
    enum class Curve
    {
        none,
        linear,
        sCurve
    };
    const auto timeAt = [] (Curve curve, double t)
    {
        if (curve == Curve::sCurve)
            t = t * t * (3.0 - 2.0 * t);
        return 100.0 + 500.0 * t;
    };
    const auto render = [&] (const char* type, Curve curve, double sweepSeconds)
    {
        auto plugin = freshInstance (kSweepBlock);
        EXPECT_NE (plugin, nullptr);
        if (plugin == nullptr)
            return 0.0f;
        apply (*plugin, { { parameterId (rawDelayType), type },
                          { parameterId (rawDelaySyncOn), "Time" },
                          { parameterId (rawDelayTimeMs), curve == Curve::none ? "350" : "100" },
                          { parameterId (rawDelayFeedback), "0%" },
                          { parameterId (rawDelayMix), "100%" },
                          { parameterId (rawDelayMod), "10%" },
                          { parameterId (rawDelaySpreadMs), "0" } });
        auto* time = vyrhost::findParameter (*plugin, parameterId (rawDelayTimeMs));
        EXPECT_NE (time, nullptr);
        if (time == nullptr)
            return 0.0f;
        return tickLevelDb (
            *plugin, kSweepFrom + sweepSeconds + 0.8, kSweepFrom,
            [&] (int, int start)
            {
                const double t = std::clamp ((start / kRate - kSweepFrom) / sweepSeconds, 0.0, 1.0);
                if (curve != Curve::none && start / kRate >= kSweepFrom)
                    time->setValueNotifyingHost (time->getValueForText (juce::String (timeAt (curve, t), 3)));
            },
            kSweepBlock);
    };

    for (const char* type : { "Clean", "Digital", "Slap", "Analog", "Tape", "Old Tape", "Rich Mod", "Phasey", "BBD",
                              "Lo-Fi", "Diffused", "Quartz" })
    {
        const float standing = render (type, Curve::none, 1.0);
        for (const auto curve : { Curve::linear, Curve::sCurve })
            for (const double seconds : { 0.2, 2.0 })
            {
                const float level = render (type, curve, seconds);
                const char* curveName = curve == Curve::linear ? "linear" : "S-curve";
                std::printf ("%-8s %-7s %.1f s: %6.1f dBc above 3 kHz (fixed time %6.1f dBc)\n", type, curveName,
                             seconds, level, standing);
                EXPECT_LT (level, std::max (standing + 6.0f, -75.0f))
                    << type << ", " << curveName << ", " << seconds << " s";
            }
    }
}
