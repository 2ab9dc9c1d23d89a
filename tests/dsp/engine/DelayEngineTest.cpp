// The delay engine on its own, without a processor: prepared and rendered from settings records
// as the block road hands them.

#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/DelayTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

EngineBlockSettings cleanEcho (float delayMs, float stereoStyle)
{
    EngineBlockSettings s;
    s.values = { delayMs, 0.0f, 5.0f, 0.0f, 100.0f,   0.0f, stereoStyle, 50.0f, 100.0f, 0.0f, 0.0f,
                 0.0f,    0.0f, 0.0f, 0.0f, 20001.0f, 0.0f, 0.25f,       0.0f,  0.0f,   4.0f, 50.0f };
    s.values[kType] = static_cast<float> (kDelayTypeClean);
    s.delayTimeMs = delayMs;
    return s;
}

// Renders an impulse followed by silence and returns both output channels.
std::array<std::vector<float>, 2> renderImpulse (DelayEngine& engine, const EngineBlockSettings& settings, int total)
{
    std::array<std::vector<float>, 2> out{ std::vector<float> (static_cast<size_t> (total)),
                                           std::vector<float> (static_cast<size_t> (total)) };
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        buffer.clear();
        if (start == 0)
            buffer.setSample (0, 0, 0.5f);
        engine.renderBlock (buffer, 2, kBlock, settings);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock && start + i < total; ++i)
                out[static_cast<size_t> (c)][static_cast<size_t> (start + i)] = buffer.getSample (c, i);
    }
    return out;
}

int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int> (x.size()); ++i)
        if (std::abs (x[static_cast<size_t> (i)]) > std::abs (x[static_cast<size_t> (best)]))
            best = i;
    return best;
}
} // namespace

TEST (DelayEngine, RendersItsEchoFromASettingsRecordAlone)
{
    struct Case
    {
        const char* name;
        float delayMs;
        float stereoStyle; // 0 "Normal", 2 "Ping Pong Right"
    };
    const Case cases[] = { { "120 ms, normal", 120.0f, 0.0f },
                           { "300 ms, normal", 300.0f, 0.0f },
                           { "250 ms, ping-pong right", 250.0f, 2.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = std::make_unique<DelayEngine>();
        const auto settings = cleanEcho (c.delayMs, c.stereoStyle);
        engine->prepare (kRate, kBlock, settings);
        const auto out = renderImpulse (*engine, settings, static_cast<int> (0.5 * kRate));

        // The first repeat sits at the delay time, on the left for a straight write and on the
        // right for a ping-pong write to the right.
        const auto& loud = out[c.stereoStyle > 1.5f ? 1 : 0];
        const int peak = peakIndex (loud);
        EXPECT_NEAR (peak / kRate * 1000.0, c.delayMs, 1.0);
        EXPECT_GT (std::abs (loud[static_cast<size_t> (peak)]), 0.05f);
        for (const auto& channel : out)
            for (const float x : channel)
                ASSERT_TRUE (std::isfinite (x));
    }
}
