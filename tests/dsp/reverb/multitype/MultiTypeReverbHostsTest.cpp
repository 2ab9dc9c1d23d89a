// The multi-type reverb voice through its two hosts: family 10 of the family engine (models 749
// and 750, four outputs) and the direct voice of the model engine (ids 0-18, mixed output).

#include "dsp/reverb/model/ReverbModelStyles.h"
#include "dsp/reverb/model/ReverbModelEngine.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "fixtures/reference/ReverbFamilyEngineProbe.h"
#include "fixtures/reference/ReverbModelEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kFamily10 = 1 << 10;

float noise (int n, int channel)
{
    auto x = static_cast<std::uint32_t> (n * 2 + channel + 1) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float> (x & 0xFFFFu) / 32768.0f - 1.0f;
}

// The setup at the edges of the family engine's wider ranges.
VoiceSetup wideSetup (bool high)
{
    VoiceSetup s;
    s.decay = high ? 40.0f : 0.1f;
    s.dampingHz = high ? 22000.0f : 500.0f;
    s.highDecayDb = high ? 12.0f : -48.0f;
    s.crossoverHz = high ? 3000.0f : 40.0f;
    s.drive = 100.0f;
    s.sizePercent = high ? 200.0f : 10.0f;
    return s;
}

std::unique_ptr<ReverbFamilyEngine> makeFamilyEngine (double rate, int modelId, const VoiceSetup& setup)
{
    auto engine = std::make_unique<ReverbFamilyEngine>();
    engine->prepare (rate, kFamily10);
    engine->setModel (modelId, 1.0f);
    engine->reset();
    engine->setMultiTypeParameters (setup, true);
    return engine;
}
} // namespace

// Models 749 and 750 render the voice's four outputs: they sound, stay finite and bounded for
// hostile input at the extreme rates and the engine's wide ranges, and are silent after reset.
TEST (MultiTypeReverbHosts, FamilyEngineModelsRenderTheVoice)
{
    struct Signal
    {
        const char* name;
        float (*input) (int n, int channel);
    };
    const Signal signals[] = {
        { "noise", [] (int n, int c) { return n < 4800 ? 0.5f * noise (n, c) : 0.0f; } },
        { "NaN and Inf", [] (int n, int) { return n % 3 == 0 ? kNaN : (n % 3 == 1 ? kInf : -kInf); } },
        { "full-scale DC", [] (int, int) { return 1.0f; } },
        { "alternating", [] (int n, int) { return n % 2 == 0 ? 1.0f : -1.0f; } },
    };
    const ReverbFamilyParams p;
    for (int model : { 749, 750 })
        for (double rate : { 22050.0, 192000.0 })
            for (bool high : { false, true })
                for (const auto& s : signals)
                {
                    SCOPED_TRACE (::testing::Message() << "model " << model << " at " << rate << ", "
                                                       << (high ? "upper" : "lower") << " edges, " << s.name);
                    auto engine = makeFamilyEngine (rate, model, wideSetup (high));
                    ASSERT_EQ (ReverbFamilyEngineProbe::multiTypeVoice (*engine)->params.type, model == 749 ? 18 : 16);
                    double late = 0.0;
                    float loudest = 0.0f;
                    ReverbOutputFrame f;
                    for (int n = 0; n < static_cast<int> (0.2 * rate); ++n)
                    {
                        engine->process (f, s.input (n, 0), s.input (n, 1), p);
                        for (float x : { f.earlyL, f.earlyR, f.lateL, f.lateR })
                        {
                            ASSERT_TRUE (std::isfinite (x));
                            loudest = std::max (loudest, std::fabs (x));
                        }
                        late += std::fabs (f.lateL) + std::fabs (f.lateR);
                    }
                    EXPECT_LT (loudest, 40.0f);
                    if (s.input == signals[0].input)
                    {
                        EXPECT_GT (late, 1.0);
                    }
                    engine->reset();
                    for (int n = 0; n < 2000; ++n)
                    {
                        engine->process (f, 0.0f, 0.0f, p);
                        ASSERT_EQ (f.earlyL + f.earlyR + f.lateL + f.lateR, 0.0f);
                    }
                }
}

// With the direct voice enabled, ids 0-18 play the voice as type = id, and a switch from the
// model path to it is heard after the hold and fade without a drop to silence.
TEST (MultiTypeReverbHosts, ModelEngineSwitchesToTheDirectVoice)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto engine = std::make_unique<ReverbModelEngine>();
    engine->directVoiceEnabled = true;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (rate, block);
    auto p = modelstyles::styleParameters (modelstyles::kStyles[0], 3.0f);
    engine->setParameters (p);
    ASSERT_TRUE (ReverbModelEngineProbe::modelPathActive (*engine));

    juce::AudioBuffer<float> buffer (2, block);
    int sample = 0;
    const auto renderWindow = [&] (int blocks)
    {
        double e = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.3f * noise (sample + i, c));
            engine->process (buffer);
            sample += block;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    e += static_cast<double> (buffer.getSample (c, i)) * buffer.getSample (c, i);
        }
        return std::sqrt (e / (2.0 * blocks * block));
    };
    renderWindow (200);
    const double before = renderWindow (20);
    ASSERT_GT (before, 1e-3);

    p.modelId = 7;
    engine->setParameters (p);
    EXPECT_EQ (ReverbModelEngineProbe::targetModelId (*engine), 7);
    EXPECT_EQ (engine->directVoice.params.type, 7);
    double quietest = 1.0;
    for (int w = 0; w < 60; ++w) // 0.32 s: past the 80 ms hold and the 150 ms fade
        quietest = std::min (quietest, renderWindow (1));
    EXPECT_FALSE (ReverbModelEngineProbe::modelPathActive (*engine));
    EXPECT_EQ (ReverbModelEngineProbe::activeModelId (*engine), 7);
    EXPECT_EQ (ReverbModelEngineProbe::pathState (*engine), ReverbModelEngine::kSteady);
    EXPECT_GT (quietest, 0.2 * before);
    EXPECT_GT (renderWindow (20), 0.2 * before);
}
