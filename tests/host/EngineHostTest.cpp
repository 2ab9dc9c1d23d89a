// The delay as a DAW hears it through the built VST3: echo times free and in tempo, "Slap",
// ping-pong, runaway feedback, the twelve types, time-knob sweeps and a reverb-style change.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using Settings = std::vector<std::pair<const char*, const char*>>;
using Channels = HostTest::Channels;

// A neutral echo: one clean repeat, fully wet, no spread, modulation, ducking or reverb.
const Settings kNeutral = {
    { parameterId (rawDelaySyncOn), "Time" }, { parameterId (rawDelayTimeMs), "300" },
    { parameterId (rawDelayFeedback), "0%" }, { parameterId (rawDelayMix), "100%" },
    { parameterId (rawDelayType), "Clean" },  { parameterId (rawDelayStyle), "Normal" },
    { parameterId (rawDelayTone), "50%" },    { parameterId (rawDelayWidth), "100%" },
    { parameterId (rawDelayDrive), "0%" },    { parameterId (rawDelayMod), "0%" },
    { parameterId (rawDelayDetune), "0%" },   { parameterId (rawDelayDuck), "0%" },
    { parameterId (rawDelayWetHpf), "Off" },  { parameterId (rawDelayWetLpf), "Off" },
    { parameterId (rawDelaySpreadMs), "0" },  { parameterId (rawDelayReverbSend), "0%" },
    { parameterId (rawTubeMix), "0%" },       { parameterId (rawBypassOn), "Off" },
    { parameterId (rawOutputGain), "0" },     { parameterId (rawClipMode), "SAFE" },
};

class FixedTempo : public juce::AudioPlayHead
{
public:
    explicit FixedTempo (double bpm) : tempo (bpm) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        return info;
    }
    double tempo;
    juce::int64 samples = 0;
};

class EngineHostTest : public HostTest
{
protected:
    void SetUp() override
    {
        plugin = load (kRate, kBlock);
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, kRate, kBlock);
        apply (kNeutral);
    }

    void apply (const Settings& settings)
    {
        for (const auto& [id, text] : settings)
        {
            ASSERT_NE (vyrhost::findParameter (*plugin, id), nullptr) << id;
            vyrhost::setParameterText (*plugin, id, text);
        }
    }

    Channels render (const std::vector<float>& left, const std::vector<float>& right)
    {
        const juce::int64 playHeadStart = playHead != nullptr ? playHead->samples : 0;
        const auto out = renderStereo (*plugin, left, right, kBlock,
                                       [this, playHeadStart] (int start)
                                       {
                                           if (playHead != nullptr)
                                               playHead->samples = playHeadStart + start;
                                       });
        if (playHead != nullptr)
            playHead->samples = playHeadStart + static_cast<juce::int64> (left.size());
        return out;
    }

    Channels render (const std::vector<float>& mono) { return render (mono, mono); }

    static std::vector<float> silence (double seconds)
    {
        return std::vector<float> (static_cast<size_t> (seconds * kRate), 0.0f);
    }

    static std::vector<float> impulse (double seconds)
    {
        auto x = silence (seconds);
        x[0] = 0.5f;
        return x;
    }

    // Lets the settings reach the engine before the measured signal starts.
    void settle() { render (silence (0.3)); }

    static int peakIndex (const std::vector<float>& x, int from = 0, int to = -1)
    {
        to = to < 0 ? static_cast<int> (x.size()) : std::min (to, static_cast<int> (x.size()));
        int best = from;
        for (int i = from; i < to; ++i)
            if (std::abs (x[static_cast<size_t> (i)]) > std::abs (x[static_cast<size_t> (best)]))
                best = i;
        return best;
    }

    static double ms (int index) { return index * 1000.0 / kRate; }
    static int at (double milliseconds) { return static_cast<int> (std::lround (milliseconds * kRate / 1000.0)); }

    static float peakIn (const std::vector<float>& x, double fromMs, double toMs)
    {
        float peak = 0.0f;
        for (int i = at (fromMs); i < std::min (at (toMs), static_cast<int> (x.size())); ++i)
            peak = std::max (peak, std::abs (x[static_cast<size_t> (i)]));
        return peak;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<FixedTempo> playHead;
};
} // namespace

TEST_F (EngineHostTest, CleanEchoesAnImpulseAtTheSetTime)
{
    settle();
    const auto out = render (impulse (1.0));
    EXPECT_NEAR (ms (peakIndex (out[0])), 300.0, 1.0);
    EXPECT_NEAR (ms (peakIndex (out[1])), 300.0, 1.0);
    EXPECT_GT (peakIn (out[0], 290.0, 310.0), 0.1f);
    EXPECT_LT (peakIn (out[0], 0.0, 280.0), 1.0e-3f) << "fully wet: nothing before the echo";
}

TEST_F (EngineHostTest, TempoSynchronisedNotesEchoAtTheirNoteLengths)
{
    struct Row
    {
        const char* note;
        double expectedMs;
    };
    const Row rows[] = { { "1/4", 500.0 }, { "1/2T", 666.6667 }, { "2 Bars", 4000.0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.note);
        SetUp();
        playHead = std::make_unique<FixedTempo> (120.0);
        plugin->setPlayHead (playHead.get());
        apply ({ { parameterId (rawDelaySyncOn), "Note" }, { parameterId (rawDelayNote), row.note } });
        settle();
        const auto out = render (impulse (row.expectedMs / 1000.0 + 0.5));
        EXPECT_NEAR (ms (peakIndex (out[0])), row.expectedMs, 1.0);
        plugin->setPlayHead (nullptr);
        playHead.reset();
    }
}

TEST_F (EngineHostTest, SlapLimitsItsDelayTo250Ms)
{
    apply ({ { parameterId (rawDelayType), "Slap" }, { parameterId (rawDelayTimeMs), "400" } });
    settle();
    const auto out = render (impulse (0.8));
    EXPECT_NEAR (ms (peakIndex (out[0])), 250.0, 1.0);
}

TEST_F (EngineHostTest, PingPongLeftAlternatesLeftRightLeft)
{
    apply ({ { parameterId (rawDelayStyle), "Ping Pong Left" },
             { parameterId (rawDelayFeedback), "70%" },
             { parameterId (rawDelayTimeMs), "200" } });
    render (silence (0.6)); // past the 0.3 s ramp into ping-pong
    const auto out = render (impulse (0.75));
    const double echoes[] = { 200.0, 400.0, 600.0 };
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (k);
        const float left = peakIn (out[0], echoes[k] - 5.0, echoes[k] + 5.0);
        const float right = peakIn (out[1], echoes[k] - 5.0, echoes[k] + 5.0);
        const bool expectLeft = k % 2 == 0;
        EXPECT_GT (expectLeft ? left : right, 0.02f);
        EXPECT_LT (expectLeft ? right : left, 0.1f * (expectLeft ? left : right));
    }
}

TEST_F (EngineHostTest, FeedbackAt150PercentStaysBoundedAndFinite)
{
    apply ({ { parameterId (rawDelayFeedback), "150%" },
             { parameterId (rawDelayTimeMs), "120" },
             { parameterId (rawClipMode), "SAFE" },
             { parameterId (rawDelayType), "Tape" } });
    settle();
    std::vector<float> burst (size_t (kRate * 0.05), 0.0f);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
    render (burst);
    float peak = 0.0f;
    bool finite = true;
    for (int second = 0; second < 20; ++second)
    {
        const auto out = render (silence (1.0));
        for (const auto& ch : out)
            for (float v : ch)
            {
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }
    }
    EXPECT_TRUE (finite);
    EXPECT_LT (peak, 1.5f);
    EXPECT_GT (peak, 0.01f) << "the loop keeps ringing";
}

TEST_F (EngineHostTest, EveryTypeGivesFiniteAudibleAndDistinctWetOutput)
{
    const char* types[] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                            "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
    std::vector<float> input (size_t (kRate * 1.0), 0.0f);
    juce::Random noise (7);
    for (size_t i = 0; i < size_t (kRate * 0.1); ++i)
        input[i] = 0.4f * (noise.nextFloat() * 2.0f - 1.0f);

    std::vector<std::vector<float>> wet;
    for (const char* type : types)
    {
        SCOPED_TRACE (type);
        SetUp();
        apply ({ { parameterId (rawDelayType), type },
                 { parameterId (rawDelayFeedback), "50%" },
                 { parameterId (rawDelayMod), "30%" },
                 { parameterId (rawDelayTimeMs), "200" } });
        settle();
        const auto out = render (input);
        double energy = 0.0;
        bool finite = true;
        for (float v : out[0])
        {
            finite = finite && std::isfinite (v);
            energy += static_cast<double> (v) * v;
        }
        EXPECT_TRUE (finite);
        EXPECT_GT (energy, 1.0e-3);
        wet.push_back (out[0]);
    }
    for (size_t a = 0; a < wet.size(); ++a)
        for (size_t b = a + 1; b < wet.size(); ++b)
        {
            double diff = 0.0, norm = 0.0;
            for (size_t i = 0; i < wet[a].size(); ++i)
            {
                diff += std::pow (static_cast<double> (wet[a][i]) - wet[b][i], 2.0);
                norm += static_cast<double> (wet[a][i]) * wet[a][i];
            }
            EXPECT_GT (diff, 1.0e-4 * norm) << types[a] << " and " << types[b] << " sound the same";
        }
}

TEST_F (EngineHostTest, SweepingTheTimeKnobOnCleanDoesNotClick)
{
    apply ({ { parameterId (rawDelayFeedback), "40%" }, { parameterId (rawDelayMix), "100%" } });
    // A low sine: its largest step per sample bounds what a click-free output may do.
    const double frequency = 220.0;
    const float level = 0.5f;
    const int total = int (kRate * 3.0);
    std::vector<float> input (static_cast<size_t> (total));
    for (int i = 0; i < total; ++i)
        input[static_cast<size_t> (i)] =
            level * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / kRate));
    const float signalStep = level * static_cast<float> (2.0 * juce::MathConstants<double>::pi * frequency / kRate);

    auto* time = vyrhost::findParameter (*plugin, parameterId (rawDelayTimeMs));
    ASSERT_NE (time, nullptr);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    float worstStep = 0.0f, previous = 0.0f;
    int worstAt = 0;
    for (int start = 0, block = 0; start < total; start += kBlock, ++block)
    {
        // From 300 ms towards about 700 ms and back, one small move per block as a knob turns.
        const float ms = 300.0f + 400.0f * static_cast<float> (std::sin (block * 0.02));
        time->setValueNotifyingHost (time->getValueForText (juce::String (std::lround (ms))));
        const int n = std::min (kBlock, total - start);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, input[static_cast<size_t> (start + i)]),
                buffer.setSample (1, i, input[static_cast<size_t> (start + i)]);
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            const float v = buffer.getSample (0, i);
            if (start + i > 0 && std::abs (v - previous) > worstStep)
            {
                worstStep = std::abs (v - previous);
                worstAt = start + i;
            }
            previous = v;
        }
    }
    // Echoes of the sine sum with feedback (at most about 1 / (1 - 0.4) of the level); a click
    // would jump by a large part of the level in one sample.
    EXPECT_LT (worstStep, 3.0f * signalStep / (1.0f - 0.4f)) << "at " << ms (worstAt) << " ms";
}

TEST_F (EngineHostTest, StyleChangeLetsOldEchoesRingWhileNewInputGoesToTheNewEngine)
{
    apply ({ { parameterId (rawDelayReverbMode), "SMOOTH" }, { parameterId (rawDelayFeedback), "60%" } });
    settle();
    // Reference: the echoes of one impulse with no style change.
    const auto reference = render (impulse (1.2));
    render (silence (6.0)); // let the old echoes die away

    // The impulse, then the style change 150 ms later, then a second impulse 250 ms after that.
    auto first = impulse (0.15);
    const auto head = render (first);
    apply ({ { parameterId (rawDelayReverbMode), "VYR" } });
    auto tail = impulse (1.2);
    std::vector<float> rest (size_t (kRate * 0.25), 0.0f);
    const auto middle = render (rest);
    const auto out = render (tail);

    // The old echoes go on: the second repeat of the first impulse sounds at 600 ms, that is
    // 200 ms into `out`, at the level it has without any change.
    const float oldEcho = peakIn (out[0], 195.0, 205.0);
    const float referenceSecond = peakIn (reference[0], 595.0, 605.0);
    EXPECT_NEAR (oldEcho, referenceSecond, 0.1f * referenceSecond);
    // The second impulse echoes once through the new engine only: its first repeat has the level
    // of a single engine's repeat.
    const float newEcho = peakIn (out[0], 295.0, 305.0);
    const float referenceFirst = peakIn (reference[0], 295.0, 305.0);
    EXPECT_NEAR (newEcho, referenceFirst, 0.1f * referenceFirst);
}
