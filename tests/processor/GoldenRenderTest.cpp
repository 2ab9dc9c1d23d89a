// Golden renders: every shipped preset and every delay type with every reverb style, rendered by a
// fresh processor at 48 kHz in 64- and 512-sample blocks, must produce exactly the digests stored in
// tests/golden/. A restructuring keeps every digest; a deliberate change of the sound regenerates
// them in the same commit:
//
//     VYR_UPDATE_GOLDEN=1 ctest --test-dir build -R GoldenRender
//
// Each shard writes its own digest file, so the shards can run side by side.

#include "dsp/engine/ReverbStyles.h"
#include "fixtures/reference/DelayEngineProbe.h"
#include "processor/VYRAudioProcessor.h"
#include "state/ShippedPresets.h"
#include "support/TestSupport.h"
#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kRenderSamples = 2 * static_cast<int> (kRate);
constexpr int kBlockSizes[] = { 64, 512 };
constexpr int kPresetShards = 8;
constexpr std::uint32_t kEngineSeed = 1234;

bool updating()
{
    const char* v = std::getenv ("VYR_UPDATE_GOLDEN");
    return v != nullptr && std::string (v) == "1";
}

juce::File goldenFile (const juce::String& name)
{
    return juce::File (VYR_GOLDEN_DIR).getChildFile (name + ".txt");
}

/** Stereo test signal: a decaying noise burst, a click and two enveloped tones, then silence for the tails. */
const juce::AudioBuffer<float>& testSignal()
{
    static const juce::AudioBuffer<float> signal = []
    {
        juce::AudioBuffer<float> x (2, kRenderSamples);
        x.clear();
        std::uint32_t state = 0x2545F491u;
        const auto noise = [&state]
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
        };
        for (int i = 0; i < static_cast<int> (0.25 * kRate); ++i)
        {
            const float envelope = 0.6f * std::exp (-static_cast<float> (i) / (0.08f * static_cast<float> (kRate)));
            x.setSample (0, i, envelope * noise());
            x.setSample (1, i, envelope * noise());
        }
        x.setSample (0, static_cast<int> (0.5 * kRate), 0.8f);
        x.setSample (1, static_cast<int> (0.5 * kRate) + 7, -0.6f);
        const int toneStart = static_cast<int> (0.6 * kRate), toneLength = static_cast<int> (0.3 * kRate);
        for (int i = 0; i < toneLength; ++i)
        {
            const float t = static_cast<float> (i) / static_cast<float> (kRate);
            const float envelope = 0.4f * std::sin (juce::MathConstants<float>::pi * static_cast<float> (i) /
                                                    static_cast<float> (toneLength));
            x.setSample (0, toneStart + i, envelope * std::sin (juce::MathConstants<float>::twoPi * 220.0f * t));
            x.setSample (1, toneStart + i, envelope * std::sin (juce::MathConstants<float>::twoPi * 330.0f * t));
        }
        return x;
    }();
    return signal;
}

/** 64-bit FNV-1a over the output's sample bits plus its level in words, one line per render. */
std::string digest (const juce::AudioBuffer<float>& out)
{
    std::uint64_t hash = 1469598103934665603ull;
    double sumSquares[2] = { 0.0, 0.0 };
    float peak = 0.0f;
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float v = out.getSample (c, i);
            std::uint32_t bits;
            std::memcpy (&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                hash ^= (bits >> (8 * b)) & 0xFFu;
                hash *= 1099511628211ull;
            }
            sumSquares[c] += static_cast<double> (v) * static_cast<double> (v);
            peak = std::max (peak, std::abs (v));
        }
    const auto rmsDb = [&] (int c)
    { return 10.0 * std::log10 (std::max (sumSquares[c] / out.getNumSamples(), 1.0e-20)); };
    char line[160];
    std::snprintf (line, sizeof line, "%016llx rms %.2f %.2f peak %.4f", static_cast<unsigned long long> (hash),
                   rmsDb (0), rmsDb (1), static_cast<double> (peak));
    return line;
}

/** A parameter change applied at the first block boundary at or after `atSample`. */
struct TimedSetting
{
    int atSample;
    const char* id;
    float value;
};

/** One render: what is applied before it starts and what changes while it runs. */
struct RenderCase
{
    std::string name;
    juce::String presetFile; // relative to the preset root; empty: parameters only
    std::vector<std::pair<const char*, float>> settings;
    std::vector<TimedSetting> changes;
    bool analogStage = false;
};

void setParameter (VYRAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::string render (const RenderCase& c, int blockSize)
{
    VYRAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (kRate, blockSize);
    p.prepareToPlay (kRate, blockSize);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&p] { return !p.getSlotBank().isDeferredSpreadPending(); }));

    if (c.presetFile.isNotEmpty())
    {
        auto* store = p.getPresetStore();
        store->mixLevelLocked.store (false);
        EXPECT_TRUE (store->loadPresetFile (store->getRootFolder().getChildFile (c.presetFile))) << c.name;
    }
    for (const auto& [id, value] : c.settings)
        setParameter (p, id, value);
    p.setAnalogStage ({ c.analogStage, 1.0f, true });

    // Settled at the chosen values, with seeded randomness, as a freshly loaded instance.
    p.prepareToPlay (kRate, blockSize);
    for (int i = 0; i < 2; ++i)
        DelayEngineProbe::random (*VYRTestAccess::engine (p, i)).setSeed (kEngineSeed);

    const auto& input = testSignal();
    juce::AudioBuffer<float> out (2, kRenderSamples);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    size_t nextChange = 0;
    for (int start = 0; start < kRenderSamples; start += blockSize)
    {
        while (nextChange < c.changes.size() && c.changes[nextChange].atSample <= start)
        {
            setParameter (p, c.changes[nextChange].id, c.changes[nextChange].value);
            ++nextChange;
        }
        const int n = std::min (blockSize, kRenderSamples - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
    }
    return digest (out);
}

std::vector<RenderCase> presetCases (int shard)
{
    std::vector<RenderCase> cases;
    const auto entries = makeShippedPresetEntries();
    for (size_t i = static_cast<size_t> (shard); i < entries.size(); i += static_cast<size_t> (kPresetShards))
        cases.push_back ({ entries[i].relativePath.toStdString(), entries[i].relativePath, {}, {}, false });
    return cases;
}

const char* const kTypeNames[] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old-Tape",
                                   "Rich-Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
constexpr int kNumTypes = 12;
constexpr int kNumStyles = 5;

/** Each reverb style under one delay type, at a moderate setting and at a driven one with changes of
    time, type and reverb style while it runs. */
std::vector<RenderCase> typeCases (int type)
{
    std::vector<RenderCase> cases;
    for (int style = 0; style < kNumStyles; ++style)
    {
        const std::string name = std::string (kTypeNames[type]) + "/" + kReverbStyles[static_cast<size_t> (style)].name;
        cases.push_back ({ name + "/moderate",
                           {},
                           { { parameterId (rawDelayType), static_cast<float> (type) },
                             { parameterId (rawDelayReverbMode), static_cast<float> (style) },
                             { parameterId (rawDelaySyncOn), 0.0f },
                             { parameterId (rawDelayTimeMs), 180.0f },
                             { parameterId (rawDelayFeedback), 50.0f },
                             { parameterId (rawDelayMix), 50.0f },
                             { parameterId (rawDelayMod), 20.0f },
                             { parameterId (rawDelayReverbSend), 40.0f },
                             { parameterId (rawDelayReverbDecay), 3.0f } },
                           {},
                           false });
        cases.push_back ({ name + "/driven",
                           {},
                           { { parameterId (rawDelayType), static_cast<float> (type) },
                             { parameterId (rawDelayReverbMode), static_cast<float> (style) },
                             { parameterId (rawDelaySyncOn), 1.0f },
                             { parameterId (rawDelayNote), 7.0f },
                             { parameterId (rawDelayFeedback), 110.0f },
                             { parameterId (rawDelayMix), 100.0f },
                             { parameterId (rawDelayStyle), 1.0f },
                             { parameterId (rawDelayTone), 20.0f },
                             { parameterId (rawDelayWidth), 150.0f },
                             { parameterId (rawDelayDrive), 70.0f },
                             { parameterId (rawDelayMod), 80.0f },
                             { parameterId (rawDelayModMode), 1.0f },
                             { parameterId (rawDelayDetune), 50.0f },
                             { parameterId (rawDelayDuck), 30.0f },
                             { parameterId (rawDelayWetHpf), 200.0f },
                             { parameterId (rawDelayWetLpf), 6000.0f },
                             { parameterId (rawDelaySpreadMs), -40.0f },
                             { parameterId (rawDelayRateHz), 2.0f },
                             { parameterId (rawDelayReverbSend), 100.0f },
                             { parameterId (rawDelayReverbDecay), 12.0f },
                             { parameterId (rawDelayReverbDamp), 80.0f },
                             { parameterId (rawTubeMix), 50.0f },
                             { parameterId (rawClipMode), 2.0f } },
                           { { static_cast<int> (0.7 * kRate), parameterId (rawDelaySyncOn), 0.0f },
                             { static_cast<int> (0.7 * kRate), parameterId (rawDelayTimeMs), 90.0f },
                             { static_cast<int> (1.0 * kRate), parameterId (rawDelayType),
                               static_cast<float> ((type + 5) % kNumTypes) },
                             { static_cast<int> (1.3 * kRate), parameterId (rawDelayReverbMode),
                               static_cast<float> ((style + 2) % kNumStyles) },
                             { static_cast<int> (1.3 * kRate), parameterId (rawDelayStyle), 2.0f } },
                           true });
    }
    return cases;
}

std::map<std::string, std::string> readDigests (const juce::File& file)
{
    std::map<std::string, std::string> digests;
    juce::StringArray lines;
    file.readLines (lines);
    for (const auto& line : lines)
    {
        const int split = line.indexOf (" = ");
        if (split > 0)
            digests[line.substring (0, split).toStdString()] = line.substring (split + 3).toStdString();
    }
    return digests;
}

/** Renders every case at both block sizes and compares with (or, when updating, rewrites) `fileName`. */
void checkShard (const juce::String& fileName, const std::vector<RenderCase>& cases)
{
    const auto file = goldenFile (fileName);
    const auto stored = readDigests (file);
    juce::String written;
    for (const auto& c : cases)
        for (const int blockSize : kBlockSizes)
        {
            const std::string key = c.name + " @" + std::to_string (blockSize);
            const std::string got = render (c, blockSize);
            written << key << " = " << got << "\n";
            if (updating())
                continue;
            const auto found = stored.find (key);
            if (found == stored.end())
                ADD_FAILURE() << "no stored digest for " << key << " in " << file.getFullPathName();
            else
                EXPECT_EQ (got, found->second) << key;
        }
    if (updating())
        ASSERT_TRUE (file.replaceWithText (written)) << file.getFullPathName();
    else
        EXPECT_EQ (stored.size(), cases.size() * std::size (kBlockSizes)) << "stale rows in " << fileName;
}

class GoldenRenderPresets : public ::testing::TestWithParam<int>
{
};

class GoldenRenderTypes : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (GoldenRenderPresets, DigestsMatch)
{
    checkShard ("presets-" + juce::String (GetParam()), presetCases (GetParam()));
}

TEST_P (GoldenRenderTypes, DigestsMatch)
{
    checkShard (juce::String ("type-") + kTypeNames[GetParam()], typeCases (GetParam()));
}

INSTANTIATE_TEST_SUITE_P (Shard, GoldenRenderPresets, ::testing::Range (0, kPresetShards));
INSTANTIATE_TEST_SUITE_P (Type, GoldenRenderTypes, ::testing::Range (0, kNumTypes));
