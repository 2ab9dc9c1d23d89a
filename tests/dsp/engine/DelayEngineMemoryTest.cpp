// The memory an engine sizes for what its own settings can reach: an engine prepared with it sounds
// bit for bit like one prepared with its stages' general sizes, at the settings that reach
// furthest into each line.

#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/DelayTime.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/ReverbStyles.h"
#include "fixtures/reference/DelayEngineProbe.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
EngineParameterSnapshot defaultValues()
{
    EngineParameterSnapshot values{};
    for (int i = 0; i < kNumEngineParams; ++i)
        values[static_cast<std::size_t> (i)] = parameterRow ((RawParam)(rawDelayTimeMs + i)).defaultValue;
    values[kSyncOn] = 0.0f;
    return values;
}

// The slowest tempo a host plays at here, which takes every synchronised delay to its limit.
constexpr double kSlowTempoBpm = 20.0;

EngineBlockSettings settingsOf (const EngineParameterSnapshot& values)
{
    EngineBlockSettings s;
    s.values = values;
    double tempo = 120.0;
    s.delayTimeMs = resolveDelayTimeMs (values, kSlowTempoBpm, tempo);
    return s;
}

// A scenario: the settings of every block (by the sample it starts at) and the input.
struct Scenario
{
    std::string name;
    double rate;
    double seconds;
    std::function<EngineParameterSnapshot (int startSample)> valuesAt;
    float inputLevel = 0.5f;
};

// Block sizes cycled through a render: one sample, odd sizes, the sub-block and longer blocks.
constexpr int kBlockPattern[] = { 1, 7, 16, 64, 512, 3, 129 };
constexpr int kMaxBlock = 512;

// Renders the scenario through two prepared engines side by side; the first sample at which they
// differ fails the test.
void expectSameSound (DelayEngine* const (&engines)[2], const Scenario& scenario)
{
    juce::Random random (7);
    juce::AudioBuffer<float> buffers[2] = { juce::AudioBuffer<float> (2, kMaxBlock),
                                            juce::AudioBuffer<float> (2, kMaxBlock) };
    const int total = static_cast<int> (scenario.seconds * scenario.rate);
    int pattern = 0;
    for (int start = 0; start < total;)
    {
        const int n = std::min (kBlockPattern[pattern++ % static_cast<int> (std::size (kBlockPattern))], total - start);
        const auto settings = settingsOf (scenario.valuesAt (start));
        for (int i = 0; i < n; ++i)
        {
            // Noise in bursts, so that the lines fill, ring out and fill again.
            const bool burst = ((start + i) / static_cast<int> (0.2 * scenario.rate)) % 3 == 0;
            for (int c = 0; c < 2; ++c)
            {
                const float x = burst ? scenario.inputLevel * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
                buffers[0].setSample (c, i, x);
                buffers[1].setSample (c, i, x);
            }
        }
        for (int e = 0; e < 2; ++e)
        {
            // The engine keeps its own copy of the values, as the block road gives the engine it
            // renders; its reverb style is read from there.
            engines[e]->setParameters (settings.values);
            engines[e]->renderBlock (buffers[e], 2, n, settings);
        }
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (buffers[0].getReadPointer (c), buffers[1].getReadPointer (c),
                             sizeof (float) * static_cast<size_t> (n)) != 0)
            {
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (buffers[0].getSample (c, i), buffers[1].getSample (c, i))
                        << "channel " << c << ", sample " << start + i;
            }
        start += n;
    }
}

// The scenario through a fitted and a general engine side by side.
void expectFittedSoundsLikeGeneral (const Scenario& scenario)
{
    SCOPED_TRACE (scenario.name + " at " + std::to_string (static_cast<int> (scenario.rate)) + " Hz");
    auto fitted = std::make_unique<DelayEngine>(), general = std::make_unique<DelayEngine>();
    const auto first = settingsOf (scenario.valuesAt (0));
    fitted->setParameters (first.values);
    general->setParameters (first.values);
    fitted->prepare (scenario.rate, kMaxBlock, first);
    DelayEngineProbe::prepareWithGeneralSizes (*general, scenario.rate, kMaxBlock, first);
    expectSameSound ({ fitted.get(), general.get() }, scenario);
}

// Values with the reverb at full send and its longest decay in `style`.
EngineParameterSnapshot reverbValues (int style)
{
    auto v = defaultValues();
    v[kReverbMode] = static_cast<float> (style);
    v[kReverbSend] = 100.0f;
    v[kReverbDecay] = 20.0f;
    v[kFeedback] = 80.0f;
    v[kTimeMs] = 180.0f;
    return v;
}
} // namespace

TEST (DelayEngineMemory, EveryReverbStyleSoundsAsWithTheGeneralSizes)
{
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
        for (int style = 0; style < kNumReverbStyles; ++style)
            for (const int type : { kDelayTypeTape, kDelayTypeDiffused })
            {
                Scenario s;
                s.name = std::string (kReverbStyles[static_cast<std::size_t> (style)].name) + ", type " +
                         std::to_string (type);
                s.rate = rate;
                s.seconds = 0.8;
                s.valuesAt = [style, type] (int)
                {
                    auto v = reverbValues (style);
                    v[kType] = static_cast<float> (type);
                    return v;
                };
                expectFittedSoundsLikeGeneral (s);
            }
}

TEST (DelayEngineMemory, ReverbStyleChangesSoundAsWithTheGeneralSizes)
{
    // Each change crossfades the model reverb from the old model, which then plays at the new
    // style's room size (DENSE's is the largest).
    static constexpr int kStyleOrder[] = { 0, 1, 2, 1, 3, 1, 0, 4, 2 };
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        Scenario s;
        s.name = "style changes";
        s.rate = rate;
        s.seconds = 3.0;
        s.valuesAt = [rate] (int start)
        {
            const int step =
                std::min (static_cast<int> (start / (0.3 * rate)), static_cast<int> (std::size (kStyleOrder)) - 1);
            return reverbValues (kStyleOrder[step]);
        };
        expectFittedSoundsLikeGeneral (s);
    }
}

TEST (DelayEngineMemory, TypeChangesUnderTheFdnStyleSoundAsWithTheGeneralSizes)
{
    // "Diffused" moves the FDN reverb to its larger size and longer predelay, and back, with the
    // lines gliding between the two.
    static constexpr int kTypeOrder[] = { kDelayTypeTape, kDelayTypeDiffused, kDelayTypeClean, kDelayTypeDiffused };
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        Scenario s;
        s.name = "types under the FDN style";
        s.rate = rate;
        s.seconds = 2.0;
        s.valuesAt = [rate] (int start)
        {
            const int step =
                std::min (static_cast<int> (start / (0.45 * rate)), static_cast<int> (std::size (kTypeOrder)) - 1);
            auto v = reverbValues (kReverbStyleFdn);
            v[kType] = static_cast<float> (kTypeOrder[step]);
            return v;
        };
        expectFittedSoundsLikeGeneral (s);
    }
}

TEST (DelayEngineMemory, DiffusedEnsembleSoundsAsWithTheGeneralSizes)
{
    // The ensemble's reads reach furthest at a low modulation depth (its side voices' longest
    // delays); the depth moves through its whole range.
    static constexpr float kDepths[] = { 0.0f, 100.0f, 20.0f, 45.0f, 75.0f, 0.0f };
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        Scenario s;
        s.name = "Diffused, moving depth";
        s.rate = rate;
        s.seconds = 2.4;
        s.valuesAt = [rate] (int start)
        {
            const int step =
                std::min (static_cast<int> (start / (0.4 * rate)), static_cast<int> (std::size (kDepths)) - 1);
            auto v = defaultValues();
            v[kType] = static_cast<float> (kDelayTypeDiffused);
            v[kMod] = kDepths[step];
            v[kDetune] = 100.0f - kDepths[step];
            v[kFeedback] = 90.0f;
            v[kTimeMs] = 90.0f;
            return v;
        };
        expectFittedSoundsLikeGeneral (s);
    }
}

TEST (DelayEngineMemory, LongestDelaysAndWidestSpreadsSoundAsWithTheGeneralSizes)
{
    // Each row holds for 0.5 s: the longest free and synchronised delays with the spread at both
    // ends, and jumps that glide across the whole range.
    struct Step
    {
        float timeMs, syncOn, note, spreadMs, style;
    };
    static constexpr Step kSteps[] = {
        { 8000.0f, 0.0f, 0.0f, 100.0f, 0.0f },  { 8000.0f, 0.0f, 0.0f, -100.0f, 0.0f },
        { 1.0f, 0.0f, 0.0f, 100.0f, 1.0f },     { 8000.0f, 1.0f, 14.0f, 100.0f, 2.0f },
        { 8000.0f, 1.0f, 0.0f, -100.0f, 0.0f }, { 4000.0f, 0.0f, 0.0f, 100.0f, 0.0f },
        { 8000.0f, 0.0f, 0.0f, 100.0f, 2.0f },
    };
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        Scenario s;
        s.name = "longest delays";
        s.rate = rate;
        // Past the longest read, so that the memory has wrapped.
        s.seconds = rate > 100000.0 ? 8.6 : 17.0;
        s.valuesAt = [rate] (int start)
        {
            const int step =
                std::min (static_cast<int> (start / (0.5 * rate)), static_cast<int> (std::size (kSteps)) - 1);
            const auto& row = kSteps[step];
            auto v = defaultValues();
            v[kType] = static_cast<float> (kDelayTypeClean);
            v[kFeedback] = 100.0f;
            v[kTimeMs] = row.timeMs;
            v[kSyncOn] = row.syncOn;
            v[kNote] = row.note;
            v[kSpreadMs] = row.spreadMs;
            v[kStyle] = row.style;
            return v;
        };
        expectFittedSoundsLikeGeneral (s);
    }
}

TEST (DelayEngineMemory, DelayTimeRampsToTheLongestDelaySoundAsWithTheGeneralSizes)
{
    // "Tape" bends to a new delay time along a 0.05 s ramp. A rise whose step lies just above one
    // and a half float steps of 8000 ms rounds up on every step, which carries the ramp past 8 s
    // by almost half a float step per step before it lands; with the widest spread on top, the
    // read reaches furthest there, into the noise burst the memory took 8.1 s before.
    for (const double rate : { 22050.0, 96000.0, 192000.0 })
    {
        Scenario s;
        s.name = "ramps to the longest delay";
        s.rate = rate;
        s.seconds = 8.8;
        const float rampMs = 1.51f * static_cast<float> (std::floor (0.05 * rate)) / 2048.0f;
        s.valuesAt = [rate, rampMs] (int start)
        {
            const double t = start / rate;
            auto v = defaultValues();
            v[kType] = static_cast<float> (kDelayTypeTape);
            v[kFeedback] = 100.0f;
            v[kSpreadMs] = 100.0f;
            v[kTimeMs] = t >= 8.6 && t < 8.7 ? 8000.0f - rampMs : 8000.0f;
            return v;
        };
        expectFittedSoundsLikeGeneral (s);
    }
}

// An engine handed another engine's FDN reverb memory sounds as with its own: whether the engine
// that passes it on has run its FDN reverb (the memory arrives cleared) or not, and through a
// change of the FDN voicing, decay and damping.
TEST (DelayEngineMemory, HandedFdnMemorySoundsAsTheEnginesOwn)
{
    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        for (const bool donorRang : { false, true })
        {
            Scenario s;
            s.name = donorRang ? "after the engine passing it on rang" : "from an engine that never ran it";
            s.rate = rate;
            s.seconds = 0.9;
            s.valuesAt = [rate] (int start)
            {
                auto v = reverbValues (kReverbStyleFdn);
                const double t = start / rate;
                v[kType] = static_cast<float> (t < 0.3 ? kDelayTypeTape : kDelayTypeDiffused);
                v[kReverbDecay] = t < 0.5 ? 20.0f : 2.0f;
                v[kReverbDamp] = t < 0.6 ? 20.0f : 90.0f;
                return v;
            };
            SCOPED_TRACE (s.name + " at " + std::to_string (static_cast<int> (rate)) + " Hz");

            DelayEngine donor, handed, own;
            const auto first = settingsOf (s.valuesAt (0));
            for (auto* engine : { &donor, &handed, &own })
            {
                engine->setParameters (first.values);
                engine->prepare (rate, kMaxBlock, first);
            }
            handed.dropFdnMemory();
            ASSERT_EQ (DelayEngineProbe::fdnMemoryBytes (handed), 0u);
            if (donorRang)
            {
                juce::AudioBuffer<float> noise (2, kMaxBlock);
                juce::Random random (3);
                for (int block = 0; block < static_cast<int> (0.3 * rate) / kMaxBlock; ++block)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < kMaxBlock; ++i)
                            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
                    donor.renderBlock (noise, 2, kMaxBlock, first);
                }
                ASSERT_NE (DelayEngineProbe::memory (donor).usedSinceReset & kDeferFdn, 0u);
            }
            donor.passFdnMemoryTo (handed);
            EXPECT_EQ (DelayEngineProbe::fdnMemoryBytes (donor), 0u);
            EXPECT_EQ (DelayEngineProbe::fdnMemoryBytes (handed), DelayEngineProbe::fdnMemoryBytes (own));
            expectSameSound ({ &handed, &own }, s);
        }
}

// An engine whose FDN reverb borrows its rings from the model voice while it runs the FDN style
// sounds as one with rings of its own, through style changes both ways (each after a reset, as
// the block road makes them): the FDN reverb finds borrowed buffers silent although the model
// reverb played in them, and the model reverb plays again in buffers the FDN reverb rang in: its
// voice's, some of them grown to hold a ring, and its reflection lines.
TEST (DelayEngineMemory, FdnRingsBorrowedFromTheModelVoiceSoundAsTheEnginesOwn)
{
    constexpr int kStyleLarge = 2, kStyleSmooth = 0;
    constexpr int kStyles[] = { kStyleLarge, kReverbStyleFdn, kStyleSmooth, kReverbStyleFdn, kStyleLarge };
    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
    {
        DelayEngine borrowing, own;
        const auto first = settingsOf (reverbValues (kStyles[0]));
        for (auto* engine : { &borrowing, &own })
        {
            engine->setParameters (first.values);
            engine->prepare (rate, kMaxBlock, first);
        }
        const auto ownBytes = DelayEngineProbe::fdnMemoryBytes (own);
        borrowing.borrowFdnMemoryFromModelVoice();
        ASSERT_EQ (DelayEngineProbe::fdnMemoryBytes (borrowing), 0u)
            << "every ring lives in a buffer of the model voice";

        for (const int style : kStyles)
        {
            Scenario s;
            s.name = "style " + std::to_string (style);
            s.rate = rate;
            s.seconds = 0.5;
            s.valuesAt = [style, rate] (int start)
            {
                auto v = reverbValues (style);
                v[kType] = static_cast<float> (start < 0.25 * rate ? kDelayTypeTape : kDelayTypeDiffused);
                return v;
            };
            SCOPED_TRACE (s.name + " at " + std::to_string (static_cast<int> (rate)) + " Hz");
            const auto settings = settingsOf (s.valuesAt (0));
            for (auto* engine : { &borrowing, &own })
            {
                engine->reset (false, settings);
                engine->runPendingResets();
                engine->setParameters (settings.values);
                engine->configure (settings);
            }
            borrowing.followFdnMemory();
            const bool fdn = style == kReverbStyleFdn;
            EXPECT_EQ (DelayEngineProbe::fdnMemoryBytes (borrowing) == ownBytes, fdn)
                << "the FDN reverb holds its rings";
            expectSameSound ({ &borrowing, &own }, s);
        }
    }
}
