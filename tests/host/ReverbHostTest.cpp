// The five reverb styles as a DAW hears them through the built VST3: how long each rings, when the
// return starts after the echo that feeds it, style changes while the reverb rings, identical output
// from identical instances, and abusive input at the longest decay with runaway feedback.
#include "host/HostFixture.h"
#include "support/BandDecay.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kEchoMs = 100.0;

using Settings = std::vector<std::pair<const char*, const char*>>;
using Channels = HostTest::Channels;

const char* const kStyles[] = { "SMOOTH", "DENSE", "LARGE", "STUDIO", "VYR" };
constexpr int kModelStyleCount = 4; // the first four styles play the model reverb

// Every parameter the reverb tests depend on: one clean echo 100 ms after the input, fully wet, with
// no colour, modulation, ducking, filtering, saturation or limiting, and all of it sent to the reverb.
const Settings kReverbNeutral = {
    { parameterId (rawDelaySyncOn), "Time" },     { parameterId (rawDelayTimeMs), "100" },
    { parameterId (rawDelayNote), "1/4" },        { parameterId (rawDelayFeedback), "0%" },
    { parameterId (rawDelayMix), "100%" },        { parameterId (rawDelayType), "Clean" },
    { parameterId (rawDelayStyle), "Normal" },    { parameterId (rawDelayTone), "50%" },
    { parameterId (rawDelayWidth), "100%" },      { parameterId (rawDelayDrive), "0%" },
    { parameterId (rawDelayMod), "0%" },          { parameterId (rawDelayModMode), "Chorus" },
    { parameterId (rawDelayDetune), "0%" },       { parameterId (rawDelayDuck), "0%" },
    { parameterId (rawDelayWetHpf), "Off" },      { parameterId (rawDelayWetLpf), "Off" },
    { parameterId (rawDelaySpreadMs), "0" },      { parameterId (rawDelayRateHz), "0.25" },
    { parameterId (rawTubeMix), "0%" },           { parameterId (rawDelayReverbMode), "SMOOTH" },
    { parameterId (rawDelayReverbSend), "100%" }, { parameterId (rawDelayReverbDecay), "4 s" },
    { parameterId (rawDelayReverbDamp), "50%" },  { parameterId (rawBypassOn), "Off" },
    { parameterId (rawInputGain), "0" },          { parameterId (rawOutputGain), "0" },
    { parameterId (rawClipMode), "OFF" },
};

int at (double milliseconds)
{
    return static_cast<int> (std::lround (milliseconds * kRate / 1000.0));
}

double ms (int index)
{
    return index * 1000.0 / kRate;
}

std::vector<float> silence (double seconds)
{
    return std::vector<float> (static_cast<size_t> (seconds * kRate), 0.0f);
}

std::vector<float> impulse (double seconds)
{
    auto x = silence (seconds);
    x[0] = 0.5f;
    return x;
}

std::vector<float> noise (double seconds, float level, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x (static_cast<size_t> (seconds * kRate));
    for (auto& v : x)
        v = level * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    to = std::min (to, static_cast<int> (x.size()));
    for (int i = from; i < to; ++i)
        sum += static_cast<double> (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
    return to > from ? std::sqrt (sum / (to - from)) : 0.0;
}

/** The first sample whose magnitude reaches `fraction` of the signal's peak. */
int onset (const std::vector<float>& x, float fraction)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max (peak, std::abs (v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= fraction * peak)
            return static_cast<int> (i);
    return -1;
}

Channels difference (const Channels& a, const Channels& b)
{
    Channels d = a;
    for (size_t c = 0; c < d.size(); ++c)
        for (size_t i = 0; i < d[c].size(); ++i)
            d[c][i] -= b[c][i];
    return d;
}

/** One hosted instance with its settings applied, rendered block by block as a DAW does. */
class Instance
{
public:
    explicit Instance (std::unique_ptr<juce::AudioPluginInstance> loaded) : plugin (std::move (loaded)) {}

    bool valid() const { return plugin != nullptr; }

    void apply (const Settings& settings)
    {
        for (const auto& [id, text] : settings)
        {
            auto* p = vyrhost::findParameter (*plugin, id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (p->getValueForText (text));
            ASSERT_EQ (p->getCurrentValueAsText(), p->getText (p->getValueForText (text), 100)) << id;
        }
    }

    /** Renders `left`/`right`; `beforeBlock(start)` may change parameters before the block at `start`. */
    Channels render (const std::vector<float>& left, const std::vector<float>& right,
                     const std::function<void (int)>& beforeBlock = {})
    {
        return HostTest::renderStereo (*plugin, left, right, kBlock, beforeBlock);
    }

    Channels render (const std::vector<float>& mono, const std::function<void (int)>& beforeBlock = {})
    {
        return render (mono, mono, beforeBlock);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

class ReverbHostTest : public HostTest
{
protected:
    /** A fresh instance, prepared as a host does, with the neutral settings and then `settings`,
        and a short silence so that the settings have reached the engine. */
    Instance makeInstance (const Settings& settings)
    {
        Instance instance (load (kRate, kBlock));
        if (!instance.valid())
            return instance;
        prepare (*instance.plugin, kRate, kBlock);
        instance.apply (kReverbNeutral);
        instance.apply (settings);
        instance.render (silence (0.2));
        return instance;
    }
};
} // namespace

// The tail after the echo rings in the 1-4 kHz band for about the decay time set: within 25 % for the
// model styles, within 50 % for "VYR", whose damping sits inside its feedback loop.
TEST_F (ReverbHostTest, TailDecaysForTheTimeSetOnEveryStyle)
{
    // The echo alone, without the reverb: subtracted from each response, it leaves the return.
    auto dry = makeInstance ({ { parameterId (rawDelayReverbSend), "0%" } });
    ASSERT_TRUE (dry.valid());
    const double longestSeconds = kEchoMs / 1000.0 + 6.0 * 0.9;
    const auto echo = dry.render (impulse (longestSeconds));

    struct Decay
    {
        const char* text;
        double seconds;
    };
    for (const Decay decay : { Decay{ "2 s", 2.0 }, Decay{ "6 s", 6.0 } })
        for (int s = 0; s < 5; ++s)
        {
            SCOPED_TRACE (testing::Message() << kStyles[s] << ", " << decay.text);
            auto wet = makeInstance ({ { parameterId (rawDelayReverbMode), kStyles[s] },
                                       { parameterId (rawDelayReverbDecay), decay.text } });
            ASSERT_TRUE (wet.valid());
            // Long enough for the tail to fall some 50 dB, well past the end of the fit.
            const int length = at (kEchoMs + decay.seconds * 900.0);
            auto ret = wet.render (impulse (length / kRate));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    ret[static_cast<size_t> (c)][static_cast<size_t> (i)] -=
                        echo[static_cast<size_t> (c)][static_cast<size_t> (i)];
            const double measured = vyrtest::measureBandDecaySeconds (
                [&ret] (int n) { return 0.5f * (ret[0][static_cast<size_t> (n)] + ret[1][static_cast<size_t> (n)]); },
                length, kRate, -35.0);
            EXPECT_NEAR (measured, decay.seconds, (s < kModelStyleCount ? 0.25 : 0.5) * decay.seconds);
        }
}

// The model styles' return begins 20 ms after the echo that feeds it.
TEST_F (ReverbHostTest, ModelStylesReturnStarts20MsAfterTheEcho)
{
    auto dry = makeInstance ({ { parameterId (rawDelayReverbSend), "0%" } });
    ASSERT_TRUE (dry.valid());
    const auto echo = dry.render (impulse (0.4));
    const int echoAt = onset (echo[0], 1.0e-3f);
    EXPECT_NEAR (ms (echoAt), kEchoMs, 0.5);

    for (int s = 0; s < kModelStyleCount; ++s)
    {
        SCOPED_TRACE (kStyles[s]);
        auto wet = makeInstance ({ { parameterId (rawDelayReverbMode), kStyles[s] } });
        ASSERT_TRUE (wet.valid());
        const auto ret = difference (wet.render (impulse (0.4)), echo);
        const int returnAt = std::min (onset (ret[0], 1.0e-3f), onset (ret[1], 1.0e-3f));
        EXPECT_NEAR (ms (returnAt - echoAt), 20.0, 0.5);
    }
}

// A style change while only the reverb tail rings: the old engine's tail goes on as it would have
// without the change, so the return never drops out, and what is fed afterwards rings in the new style.
TEST_F (ReverbHostTest, StyleChangeWhileTheTailRingsKeepsTheReturn)
{
    struct Change
    {
        const char* from;
        const char* to;
    };
    const Change changes[] = {
        { "SMOOTH", "DENSE" }, { "DENSE", "LARGE" }, { "LARGE", "STUDIO" }, { "STUDIO", "VYR" }, { "VYR", "SMOOTH" }
    };
    // A 200 ms burst, whose echo ends at 300 ms, so that only the reverb return is heard until a
    // second burst at 1000 ms; the style changes at 600 ms.
    auto input = noise (0.2, 0.3f, 11);
    input.resize (static_cast<size_t> (at (1000.0)), 0.0f);
    const auto second = noise (0.1, 0.3f, 12);
    input.insert (input.end(), second.begin(), second.end());
    input.resize (static_cast<size_t> (at (1500.0)), 0.0f);
    const int changeAt = at (600.0);
    constexpr int window = 480; // 10 ms

    for (const auto& change : changes)
    {
        SCOPED_TRACE (testing::Message() << change.from << " -> " << change.to);
        auto steady = makeInstance ({ { parameterId (rawDelayReverbMode), change.from } });
        auto switched = makeInstance ({ { parameterId (rawDelayReverbMode), change.from } });
        ASSERT_TRUE (steady.valid() && switched.valid());
        // A style other than the default one was itself a change: its silent predecessor engine is
        // held for its 4 s tail time, and a change before it is released would have to wait.
        if (std::string (change.from) != "SMOOTH")
            for (auto* instance : { &steady, &switched })
                instance->render (silence (4.3));
        const auto reference = steady.render (input);
        const auto out = switched.render (input,
                                          [&] (int start)
                                          {
                                              if (start <= changeAt && changeAt < start + kBlock)
                                                  switched.apply ({ { parameterId (rawDelayReverbMode), change.to } });
                                          });
        double worst = 1.0e9;
        int worstAt = 0;
        for (int from = at (350.0); from + window <= at (1000.0); from += window)
            for (int c = 0; c < 2; ++c)
            {
                const double ratio = rms (out[static_cast<size_t> (c)], from, from + window) /
                                     std::max (rms (reference[static_cast<size_t> (c)], from, from + window), 1.0e-12);
                if (ratio < worst)
                    worst = ratio, worstAt = from;
            }
        EXPECT_GT (worst, 0.9) << "at " << ms (worstAt) << " ms";

        // The second burst's echo (from 1100 ms) feeds the new style's reverb.
        const auto changed = difference (out, reference);
        EXPECT_GT (rms (changed[0], at (1130.0), at (1500.0)), 0.3 * rms (reference[0], at (1130.0), at (1500.0)));
    }
}

// Style changes in quick succession while the reverb is fed all the time: the return (the output
// less that of an instance without reverb send, automated alike) never falls silent.
TEST_F (ReverbHostTest, QuickStyleChangesUnderSteadyInputNeverSilenceTheReturn)
{
    auto wet = makeInstance ({});
    auto dry = makeInstance ({ { parameterId (rawDelayReverbSend), "0%" } });
    ASSERT_TRUE (wet.valid() && dry.valid());
    // Through all five styles and back, some changes only 150 ms apart (they wait for the old tail).
    const std::pair<double, const char*> changes[] = { { 800.0, "DENSE" }, { 950.0, "LARGE" },   { 1700.0, "STUDIO" },
                                                       { 2600.0, "VYR" },  { 2750.0, "SMOOTH" }, { 3500.0, "LARGE" } };
    const auto automate = [&changes] (Instance& instance)
    {
        return [&changes, &instance] (int start)
        {
            for (const auto& [whenMs, style] : changes)
                if (start <= at (whenMs) && at (whenMs) < start + kBlock)
                    instance.apply ({ { parameterId (rawDelayReverbMode), style } });
        };
    };
    const auto left = noise (4.5, 0.2f, 21);
    const auto right = noise (4.5, 0.2f, 22);
    const auto ret = difference (wet.render (left, right, automate (wet)), dry.render (left, right, automate (dry)));

    constexpr int window = 480; // 10 ms
    const double steadyLevel = rms (ret[0], at (500.0), at (800.0));
    ASSERT_GT (steadyLevel, 1.0e-3);
    double worst = 1.0e9;
    int worstAt = 0;
    for (int from = at (500.0); from + window <= static_cast<int> (ret[0].size()); from += window)
        for (int c = 0; c < 2; ++c)
        {
            const double level = rms (ret[static_cast<size_t> (c)], from, from + window);
            if (level < worst)
                worst = level, worstAt = from;
        }
    EXPECT_GT (worst, 0.1 * steadyLevel) << "at " << ms (worstAt) << " ms";
}

// Two fresh instances given the same settings, automation and input produce the same output to the
// last bit, for every style and every delay type but "Lo-Fi" (whose noise is seeded per instance).
TEST_F (ReverbHostTest, IdenticalInstancesGiveBitIdenticalOutput)
{
    const char* const types[] = { "Clean",    "Digital", "Slap", "Analog",   "Tape",  "Old Tape",
                                  "Rich Mod", "Phasey",  "BBD",  "Diffused", "Quartz" };
    const Settings busy = { { parameterId (rawDelayFeedback), "60%" },   { parameterId (rawDelayMix), "50%" },
                            { parameterId (rawDelayMod), "30%" },        { parameterId (rawDelayDetune), "20%" },
                            { parameterId (rawDelaySpreadMs), "10" },    { parameterId (rawTubeMix), "30%" },
                            { parameterId (rawDelayReverbSend), "60%" }, { parameterId (rawDelayReverbDamp), "30%" },
                            { parameterId (rawClipMode), "SAFE" } };
    constexpr double segmentMs = 200.0;
    const auto left = noise (segmentMs * std::size (types) / 1000.0 + 0.3, 0.4f, 31);
    const auto right = noise (segmentMs * std::size (types) / 1000.0 + 0.3, 0.4f, 32);

    for (const char* style : kStyles)
    {
        SCOPED_TRACE (style);
        Settings settings = busy;
        settings.push_back ({ parameterId (rawDelayReverbMode), style });
        auto a = makeInstance (settings);
        auto b = makeInstance (settings);
        ASSERT_TRUE (a.valid() && b.valid());
        const auto typeChanges = [&types] (Instance& instance)
        {
            return [&types, &instance] (int start)
            {
                for (size_t t = 0; t < std::size (types); ++t)
                    if (start <= at (segmentMs * t) && at (segmentMs * t) < start + kBlock)
                        instance.apply ({ { parameterId (rawDelayType), types[t] } });
            };
        };
        const auto outA = a.render (left, right, typeChanges (a));
        const auto outB = b.render (left, right, typeChanges (b));
        for (int c = 0; c < 2; ++c)
        {
            const auto& x = outA[static_cast<size_t> (c)];
            const auto& y = outB[static_cast<size_t> (c)];
            const auto firstDifference =
                std::mismatch (x.begin(), x.end(), y.begin(),
                               [] (float p, float q) { return std::memcmp (&p, &q, sizeof (float)) == 0; });
            EXPECT_TRUE (firstDifference.first == x.end())
                << "channel " << c << " differs from " << ms (static_cast<int> (firstDifference.first - x.begin()))
                << " ms";
            EXPECT_GT (rms (x, 0, static_cast<int> (x.size())), 1.0e-3);
        }
    }
}

// Full-scale square, DC and alternating +-1 input at the longest decay and 150 % feedback: the output
// stays finite and bounded, and afterwards the reverb still rings (it was not silenced by a flush).
TEST_F (ReverbHostTest, AbusiveInputAtLongestDecayAndRunawayFeedbackStaysFinite)
{
    struct Signal
    {
        const char* name;
        float (*sample) (int);
    };
    const Signal signals[] = {
        { "square 100 Hz", [] (int i) { return (i / 240) % 2 == 0 ? 1.0f : -1.0f; } },
        { "DC", [] (int) { return 1.0f; } },
        { "alternating", [] (int i) { return i % 2 == 0 ? 1.0f : -1.0f; } },
    };
    for (const char* style : kStyles)
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (testing::Message() << style << ", " << signal.name);
            auto instance = makeInstance ({ { parameterId (rawDelayReverbMode), style },
                                            { parameterId (rawDelayReverbDecay), "20 s" },
                                            { parameterId (rawDelayFeedback), "150%" } });
            ASSERT_TRUE (instance.valid());
            std::vector<float> abuse (static_cast<size_t> (at (1000.0)));
            for (size_t i = 0; i < abuse.size(); ++i)
                abuse[i] = signal.sample (static_cast<int> (i));
            auto out = instance.render (abuse);
            // Then the loop is opened and the input stops: once the last echo has passed, the
            // 20 s reverb tail alone is left.
            instance.apply ({ { parameterId (rawDelayFeedback), "0%" } });
            const auto tail = instance.render (silence (0.6));
            for (int c = 0; c < 2; ++c)
                out[static_cast<size_t> (c)].insert (out[static_cast<size_t> (c)].end(),
                                                     tail[static_cast<size_t> (c)].begin(),
                                                     tail[static_cast<size_t> (c)].end());

            bool finite = true;
            float peak = 0.0f;
            for (const auto& ch : out)
                for (float v : ch)
                {
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
            const double ringing = rms (tail[0], at (400.0), at (600.0));
            EXPECT_TRUE (finite);
            EXPECT_LT (peak, 20.0f);
            EXPECT_GT (ringing, 1.0e-3) << "the reverb no longer rings";
        }
}
