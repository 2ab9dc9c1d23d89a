// The model reverb engine: parameter sanitising, the engine ids of the styles and their models,
// the path switch between the direct and the model voice, the model after preparation, the
// per-model blend tables, and the sound: finite output for bad input at every rate, the predelay
// of the return, the decay of the four style models, and blocks on resting ramps against the
// plain per-sample reference.

#include "dsp/reverb/model/ReverbModelEngine.h"
#include "ReverbModelStyles.h"
#include "fixtures/reference/ModelVoiceProbe.h"
#include "fixtures/reference/ReverbModelEngineReference.h"
#include "support/BandDecay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using modelstyles::kStyles;
using modelstyles::styleParameters;

// An engine prepared as the delay engine prepares it: direct voice off, the style families only,
// character stages off.
std::unique_ptr<ReverbModelEngine> makeStyleEngine (double sampleRate, int maxBlock = kBlock)
{
    auto engine = std::make_unique<ReverbModelEngine>();
    engine->directVoiceEnabled = false;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (sampleRate, maxBlock);
    return engine;
}

// Renders `total` samples of stereo through the engine in blocks, the input from input(n, channel).
template <typename Input>
std::vector<float> render (ReverbModelEngine& engine, int total, Input&& input, int channels = 2)
{
    std::vector<float> left (static_cast<std::size_t> (total));
    juce::AudioBuffer<float> block (channels, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min (kBlock, total - start);
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, input (start + i, c));
        engine.process (block);
        for (int i = 0; i < n; ++i)
            left[static_cast<std::size_t> (start + i)] = block.getSample (0, i);
    }
    return left;
}

std::vector<float> impulseResponse (ReverbModelEngine& engine, int total)
{
    return render (engine, total, [] (int n, int) { return n == 0 ? 1.0f : 0.0f; });
}
} // namespace

TEST (ReverbModelEngine, SanitiseParametersSubstitutesAndClamps)
{
    ReverbModelEngine engine;
    ReverbModelParameters bad;
    bad.mix = kNaN;
    bad.decay = 100.0f;
    bad.predelayMs = kInf;
    bad.highDecayDb = -100.0f;
    bad.modRateHz = kNaN;
    bad.stereoInput = 7;
    bad.wetLevelDb = 40.0f;
    bad.width = kNaN;
    bad.tilt = -1.0f;
    bad.modelId = 800;
    bad.variant = 9;
    const auto p = engine.sanitiseParameters (bad);
    EXPECT_EQ (p.mix, 1.0f);
    EXPECT_EQ (p.decay, 40.0f);
    EXPECT_EQ (p.predelayMs, 20.0f);
    EXPECT_EQ (p.highDecayDb, -48.0f);
    EXPECT_EQ (p.modRateHz, 2.53f);
    EXPECT_EQ (p.stereoInput, 1);
    EXPECT_EQ (p.wetLevelDb, 12.0f);
    EXPECT_EQ (p.width, 100.0f);
    EXPECT_EQ (p.tilt, 0.0f);
    EXPECT_EQ (p.modelId, 769);
    EXPECT_EQ (p.variant, 2);

    struct Case
    {
        const char* name;
        bool directVoice;
        int id;
        int expected;
    };
    const Case cases[] = {
        { "direct voice on keeps a direct id", true, 5, 5 },
        { "direct voice off raises a direct id to 19", false, 5, 19 },
        { "direct voice off raises a negative id to 19", false, -4, 19 },
        { "direct voice on clamps a negative id to 0", true, -4, 0 },
        { "a model id stays", false, 54, 54 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.directVoiceEnabled = c.directVoice;
        ReverbModelParameters q;
        q.modelId = c.id;
        EXPECT_EQ (engine.sanitiseParameters (q).modelId, c.expected);
    }
}

// The style ids reach the model voice as models 6, 18, 34 and 35; with the direct voice off a
// direct id plays model 0. Settings sent right after preparation are taken at once: no
// crossfade from the model the engine was prepared with.
TEST (ReverbModelEngine, StyleIdsReachTheirModelsSteadyAfterPreparation)
{
    for (const auto& style : kStyles)
    {
        SCOPED_TRACE (style.name);
        auto engine = makeStyleEngine (kRate);
        engine->setParameters (styleParameters (kStyles[0], 4.0f));
        engine->setParameters (styleParameters (style, 4.0f));
        EXPECT_TRUE (ReverbModelEngineProbe::modelPathActive (*engine));
        EXPECT_EQ (ReverbModelEngineProbe::activeModelId (*engine), style.engineId);
        EXPECT_EQ (ModelVoiceProbe::currentModelId (engine->modelVoice), style.modelId);
        EXPECT_EQ (ModelVoiceProbe::crossfadeState (engine->modelVoice), ModelVoice::kSteady);
        EXPECT_EQ (ModelVoiceProbe::idleModelId (engine->modelVoice), style.modelId);
        EXPECT_EQ (engine->publishedParameters.read().modelId, style.engineId);
    }

    auto engine = makeStyleEngine (kRate);
    auto p = styleParameters (kStyles[0], 4.0f);
    p.modelId = 5;
    engine->setParameters (p);
    EXPECT_EQ (engine->parameters.modelId, 19);
    EXPECT_EQ (ModelVoiceProbe::currentModelId (engine->modelVoice), 0);

    // Once audio has run, a style change is a crossfade inside the model voice, not a path switch.
    render (*engine, 64, [] (int, int) { return 0.0f; });
    engine->setParameters (styleParameters (kStyles[2], 4.0f));
    EXPECT_EQ (ReverbModelEngineProbe::pathState (*engine), ReverbModelEngine::kSteady);
    EXPECT_FALSE (engine->pathSwitchActive);
    EXPECT_EQ (ModelVoiceProbe::crossfadeState (engine->modelVoice), ModelVoice::kHold);
    EXPECT_EQ (ModelVoiceProbe::idleModelId (engine->modelVoice), 34);
}

// Settings that arrive before the first sample after preparation are taken at once: whatever
// came first, the engine then sounds exactly like one that was given only the last settings.
TEST (ReverbModelEngine, SettingsBeforeTheFirstSampleLeaveNoTrace)
{
    struct Case
    {
        const char* name;
        ReverbModelParameters first;
        ReverbModelParameters last;
    };
    const auto with = [] (ReverbModelParameters p, auto change)
    {
        change (p);
        return p;
    };
    const auto smooth = styleParameters (kStyles[0], 4.0f);
    const Case cases[] = {
        { "decay only", smooth, styleParameters (kStyles[0], 2.5f) },
        { "size of another style's room", smooth, with (smooth, [] (auto& p) { p.sizePercent = 170.0f; }) },
        { "predelay", smooth, with (smooth, [] (auto& p) { p.predelayMs = 55.0f; }) },
        { "mix, width, tilt and wet level", smooth,
          with (smooth,
                [] (auto& p)
                {
                    p.mix = 0.6f;
                    p.width = 160.0f;
                    p.tilt = 20.0f;
                    p.wetLevelDb = -6.0f;
                }) },
        { "reflections and mono input", smooth,
          with (smooth,
                [] (auto& p)
                {
                    p.diffusion = 90.0f;
                    p.stereoInput = 0;
                }) },
        { "another style", smooth, styleParameters (kStyles[2], 3.0f) },
        { "another style and back", styleParameters (kStyles[1], 3.0f), styleParameters (kStyles[0], 3.0f) },
    };

    const auto impulse = [] (int n, int c) { return n == 0 || (c == 1 && n == 7) ? 1.0f : 0.0f; };
    const int length = static_cast<int> (0.4 * kRate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto twice = makeStyleEngine (kRate);
        twice->setParameters (c.first);
        twice->setParameters (c.last);
        auto once = makeStyleEngine (kRate);
        once->setParameters (c.last);
        EXPECT_EQ (ModelVoiceProbe::crossfadeState (twice->modelVoice), ModelVoice::kSteady);
        const auto a = render (*twice, length, impulse);
        const auto b = render (*once, length, impulse);
        ASSERT_EQ (a, b);
    }
}

// Crossing between the direct and the model path holds 80 ms and fades 150 ms; an id asked for
// during the switch waits for its end, and asking for the target again drops the waiting id.
TEST (ReverbModelEngine, PathSwitchHoldsFadesAndQueues)
{
    const int hold = static_cast<int> (0.08 * kRate);
    const int fade = static_cast<int> (0.15 * kRate);

    struct Step
    {
        int id;      // asked for before running (-1: nothing)
        int samples; // then run
        int state;
        int active;
        int target;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const int steady = ReverbModelEngine::kSteady, holding = ReverbModelEngine::kHold,
              fading = ReverbModelEngine::kFade;
    const Case cases[] = {
        { "model to direct: hold, fade, then direct",
          { { 5, 0, holding, 19, 5 },
            { -1, hold - 1, holding, 19, 5 },
            { -1, 1, fading, 19, 5 },
            { -1, fade - 1, fading, 19, 5 },
            { -1, 2, steady, 5, 5 } } },
        { "inside the model path: no switch", { { 25, 0, steady, 25, 19 }, { 37, 10, steady, 37, 19 } } },
        { "an id during the switch follows it",
          { { 5, hold + 10, fading, 19, 5 }, { 25, 0, fading, 19, 5 }, { -1, fade, holding, 5, 25 } } },
        { "the target again drops the waiting id",
          { { 5, 100, holding, 19, 5 }, { 25, 0, holding, 19, 5 }, { 5, hold + fade, steady, 5, 5 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReverbModelEngine engine;
        engine.prepare (kRate, 1);
        ReverbModelParameters first;
        first.modelId = 19;
        engine.setParameters (first);
        ASSERT_TRUE (ReverbModelEngineProbe::modelPathActive (engine));
        render (engine, 16, [] (int, int) { return 0.0f; });
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE (testing::Message() << "step " << i);
            const auto& step = c.steps[i];
            if (step.id >= 0)
            {
                ReverbModelParameters p;
                p.modelId = step.id;
                engine.setParameters (p);
            }
            render (engine, step.samples, [] (int, int) { return 0.0f; });
            EXPECT_EQ (ReverbModelEngineProbe::pathState (engine), step.state);
            EXPECT_EQ (engine.pathSwitchActive, step.state != steady);
            EXPECT_EQ (ReverbModelEngineProbe::activeModelId (engine), step.active);
            if (step.state != steady)
            {
                EXPECT_EQ (ReverbModelEngineProbe::targetModelId (engine), step.target);
            }
        }
    }
}

TEST (ReverbModelEngine, DiffusionAndEarlyBlendTables)
{
    struct Case
    {
        int engineId;
        bool usesDiffusion;
        float inputScale;
        float reflectionScale;
    };
    const Case cases[] = {
        { 6, true, 1.0f, 0.0f },      { 3, false, 0.62f, 0.78f },   { 14, false, 0.24f, 1.12f },
        { 0, false, 0.42f, 1.0f },    { 25, false, 0.42f, 0.96f },  { 37, false, 0.48f, 0.92f },
        { 53, false, 0.34f, 1.08f },  { 54, false, 0.34f, 1.08f },  { 64, true, 1.0f, 0.0f },
        { 127, false, 0.46f, 0.94f }, { 126, false, 0.28f, 1.12f }, { 511, false, 0.14f, 1.26f },
        { 512, false, 0.68f, 0.70f }, { 700, false, 0.48f, 0.92f }, { 768, true, 1.0f, 0.0f },
        { 769, true, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "engine id " << c.engineId);
        EXPECT_EQ (modelUsesDiffusion (c.engineId), c.usesDiffusion);
        const auto [input, reflection] = earlyBlendForModel (c.engineId);
        EXPECT_EQ (input, c.inputScale);
        EXPECT_EQ (reflection, c.reflectionScale);
    }

    // Model 45 (engine id 64) takes the diffusion; the style models do not.
    ReverbModelParameters p;
    p.diffusion = 70.0f;
    EXPECT_EQ (makeModelVoiceSetup (p, 64).diffusion, 70.0f);
    EXPECT_EQ (makeModelVoiceSetup (p, 25).diffusion, 0.0f);
    EXPECT_EQ (makeModelVoiceSetup (p, 25).modelId, 6);
    EXPECT_EQ (makeModelVoiceSetup (p, 5).modelId, 0);
    EXPECT_EQ (makeDirectVoiceSetup (p, 40).modelId, 18);
}

// Mix 0 returns the dry input whatever the voice does; an unprepared engine and an empty buffer
// are left alone; a one-channel buffer is read and written on channel 0 only.
TEST (ReverbModelEngine, DryPathUnpreparedAndMonoBuffers)
{
    auto engine = makeStyleEngine (kRate);
    auto p = styleParameters (kStyles[0], 2.0f);
    p.mix = 0.0f;
    engine->setParameters (p);
    const auto dry = render (*engine, 4096, [] (int n, int) { return std::sin (0.01f * static_cast<float> (n)); });
    for (int n = 0; n < 4096; ++n)
        ASSERT_EQ (dry[static_cast<std::size_t> (n)], std::sin (0.01f * static_cast<float> (n)));

    ReverbModelEngine unprepared;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.25f);
    unprepared.process (buffer);
    EXPECT_EQ (buffer.getSample (0, 3), 0.25f);

    auto mono = makeStyleEngine (kRate);
    mono->setParameters (styleParameters (kStyles[0], 2.0f));
    const auto wet = render (
        *mono, 9600, [] (int n, int) { return n == 0 ? 1.0f : 0.0f; }, 1);
    float energy = 0.0f;
    for (const float y : wet)
    {
        ASSERT_TRUE (std::isfinite (y));
        energy += y * y;
    }
    EXPECT_GT (energy, 0.0f);
}

// Nothing non-finite leaves the engine for NaN, infinite or huge input at any rate, blocks of one
// sample or more, through a style crossfade; and it sounds again afterwards.
TEST (ReverbModelEngine, OutputStaysFiniteForBadInputAtEveryRate)
{
    struct Input
    {
        const char* name;
        float value;
    };
    const Input inputs[] = { { "NaN", kNaN }, { "infinity", kInf }, { "-infinity", -kInf }, { "1e30", 1e30f } };
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << input.name);
            auto engine = makeStyleEngine (rate, 1 + static_cast<int> (rate) % 7);
            engine->setParameters (styleParameters (kStyles[0], 6.0f));
            const int length = static_cast<int> (0.2 * rate);
            const auto bad =
                render (*engine, length, [&input] (int n, int) { return n % 50 == 0 ? input.value : 0.1f; });
            engine->setParameters (styleParameters (kStyles[1], 6.0f));
            const auto during =
                render (*engine, length, [&input] (int n, int c) { return n % 70 == c ? input.value : 0.0f; });
            const auto after = render (*engine, length, [] (int n, int) { return n == 0 ? 0.5f : 0.0f; });
            float energy = 0.0f;
            for (const auto* signal : { &bad, &during, &after })
                for (const float y : *signal)
                    ASSERT_TRUE (std::isfinite (y));
            for (const float y : after)
                energy += y * y;
            EXPECT_GT (energy, 0.0f);
        }
}

// The return of every style begins 20 ms (the predelay) after the input that feeds it.
TEST (ReverbModelEngine, ReturnStartsAfterThePredelay)
{
    const int predelay = static_cast<int> (0.02 * kRate);
    for (const auto& style : kStyles)
    {
        SCOPED_TRACE (style.name);
        auto engine = makeStyleEngine (kRate);
        engine->setParameters (styleParameters (style, 2.0f));
        const auto y = impulseResponse (*engine, predelay + 480);
        float before = 0.0f;
        for (int n = 0; n < predelay; ++n)
            before = std::max (before, std::fabs (y[static_cast<std::size_t> (n)]));
        float after = 0.0f;
        for (int n = predelay; n < predelay + 480; ++n)
            after = std::max (after, std::fabs (y[static_cast<std::size_t> (n)]));
        EXPECT_LT (before, 1e-6f); // only the -88 dB dry leak of the equal-power mix at 90 degrees
        EXPECT_GT (after, 1e-3f);
    }
}

// The tails of the four styles ring out in the 1-4 kHz band for about the decay time set.
TEST (ReverbModelEngine, StyleTailsDecayAsSet)
{
    for (const float decay : { 2.0f, 6.0f })
        for (const auto& style : kStyles)
        {
            SCOPED_TRACE (testing::Message() << style.name << ", " << decay << " s");
            auto engine = makeStyleEngine (kRate);
            engine->setParameters (styleParameters (style, decay));
            const auto y = impulseResponse (*engine, static_cast<int> (1.2 * decay * kRate));
            const double measured = vyrtest::measureBandDecaySeconds (
                [&y] (int n) { return y[static_cast<std::size_t> (n)]; }, static_cast<int> (y.size()), kRate);
            EXPECT_NEAR (measured, decay, 0.25 * decay);
        }
}

// Blocks whose input and output ramps rest work out their gains once per block; they give the
// bits of the plain reference, which steps every ramp at every sample: mono and stereo, at 22.05,
// 48 and 192 kHz, in blocks of 1 to 512 samples, while the tilt, width, mix, wet level, side gain
// and reflection amount move and rest, and for input that is not finite or huge.
TEST (ReverbModelEngine, RestingRampsGiveTheBitsOfThePlainReference)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int channels;
    };
    constexpr Case kCases[] = {
        { "stereo, 48 kHz", 48000.0, 2 },
        { "stereo, 22.05 kHz", 22050.0, 2 },
        { "stereo, 192 kHz", 192000.0, 2 },
        { "mono, 48 kHz", 48000.0, 1 },
    };
    const int blockSizes[] = { 16, 1, 64, 7, 512, 16, 33, 2, 16, 100 };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        auto plain = makeStyleEngine (c.sampleRate, 512);
        auto settled = makeStyleEngine (c.sampleRate, 512);
        ReverbModelEngineReference reference (*plain);
        const int total = static_cast<int> (1.5 * c.sampleRate);
        juce::AudioBuffer<float> a (c.channels, 512), b (c.channels, 512);
        int block = 0;
        for (int start = 0; start < total; ++block)
        {
            const int n = std::min (blockSizes[block % 10], total - start);
            if (block % 40 == 5)
            {
                // Now one setting moves, now several, now none (the same settings again).
                auto p = styleParameters (kStyles[static_cast<std::size_t> ((block / 40) % 4)], 2.5f);
                const int step = block / 40;
                p.tilt = step % 3 == 1 ? 80.0f : 50.0f;
                p.width = step % 4 == 2 ? 160.0f : 100.0f;
                p.mix = step % 5 == 3 ? 0.7f : 1.0f;
                p.wetLevelDb = step % 2 == 1 ? -3.0f : 0.0f;
                p.stereoInput = step % 6 == 4 ? 0 : 1;
                p.diffusion = step % 3 == 2 ? 80.0f : 50.0f;
                for (auto* engine : { plain.get(), settled.get() })
                    engine->setParameters (p);
            }
            a.setSize (c.channels, n, false, false, true);
            b.setSize (c.channels, n, false, false, true);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int k = start + i;
                    float x = 0.3f * std::sin (0.013f * static_cast<float> (k) * static_cast<float> (ch + 1));
                    if (k % 9001 == 77)
                        x = ch == 0 ? kNaN : kInf;
                    else if (k % 12007 == 3)
                        x = ch == 0 ? 3.0e38f : -3.0e38f;
                    a.setSample (ch, i, x);
                    b.setSample (ch, i, x);
                }
            ASSERT_EQ (ReverbModelEngineProbe::pathState (*plain), ReverbModelEngine::kSteady)
                << "the reference renders a steady path";
            reference.process (a);
            settled->process (b);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                    ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0)
                        << "channel " << ch << " sample " << start + i << ": " << x << " against " << y;
                }
            start += n;
        }
    }
}
