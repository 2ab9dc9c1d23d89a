// The family engine: which family a model id reaches, the plain path of base models, the voiced
// path, the family-10 parameters and what happens without a family-10 voice.

#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "fixtures/reference/ReverbFamilyEngineProbe.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kAllFamilies = -1;
constexpr int kStyleFamilies = 0b111;

std::unique_ptr<ReverbFamilyEngine> makeEngine (int familyMask, int modelId, float size = 1.0f)
{
    auto engine = std::make_unique<ReverbFamilyEngine>();
    engine->prepare (kRate, familyMask);
    engine->setModel (modelId, size);
    engine->reset();
    return engine;
}

// The first derived model (109..492) of a family that renders (0..2).
int findDerivedModel()
{
    for (int id = kFirstDerivedModelId; id <= kLastDerivedModelId; ++id)
        if (static_cast<int> (getModelInfo (id).family) <= 2)
            return id;
    return -1;
}

// The impulse response of a family of its own, prepared, set and reset as the engine does.
template <typename Family>
std::vector<ReverbOutputFrame> familyResponse (int modelId, int length, const ReverbFamilyParams& p)
{
    return familytest::impulseResponse (*familytest::makeFamily<Family> (kRate, modelId, 1.0f), length, p);
}

// The first extended model built on a base family 0..2.
int findExtendedBaseFamilyModel()
{
    for (int id = kFirstExtendedModelId; id <= kLastExtendedModelId; ++id)
        if (const auto* row = getExtendedModelRow (id);
            row->kind == kExtendedKindBaseFamily && static_cast<int> (getModelInfo (id).family) <= 2)
            return id;
    return -1;
}
} // namespace

TEST (ReverbFamilyEngine, ModelIdsReachTheirFamilies)
{
    struct Case
    {
        const char* name;
        int modelId;
        ReverbFamily family;
        int baseModelId;
        bool voiced;
    };
    const Case cases[] = {
        { "SMOOTH", 6, ReverbFamily::LoopAllpassReverb, 6, false },
        { "DENSE", 18, ReverbFamily::QuadLineReverb, 18, false },
        { "LARGE", 34, ReverbFamily::AllpassChainReverb, 34, false },
        { "STUDIO", 35, ReverbFamily::AllpassChainReverb, 35, false },
        { "first derived", 109, getModelInfo (109).family, remapModelId (109), true },
        { "first extended (FDN mode 0)", 493, ReverbFamily::FdnDelayVoiceMode0, remapModelId (493), false },
        { "multi-type 749", 749, ReverbFamily::MultiTypeReverbVoice, 749, false },
        { "multi-type 750", 750, ReverbFamily::MultiTypeReverbVoice, 750, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReverbFamilyEngine engine;
        engine.setModel (c.modelId, 1.0f);
        EXPECT_EQ (engine.getModelId(), c.modelId);
        EXPECT_EQ (engine.getFamily(), c.family);
        EXPECT_EQ (ReverbFamilyEngineProbe::baseModelId (engine), c.baseModelId);
        EXPECT_EQ (ReverbFamilyEngineProbe::isVoiced (engine), c.voiced);
    }

    const int extended = findExtendedBaseFamilyModel();
    ASSERT_GE (extended, 0);
    ReverbFamilyEngine engine;
    engine.setModel (extended, 1.0f);
    EXPECT_TRUE (ReverbFamilyEngineProbe::isVoiced (engine));
    EXPECT_EQ (ReverbFamilyEngineProbe::baseModelId (engine), getExtendedModelRow (extended)->baseModel);
}

// The four style models are not voiced: the engine returns exactly the family's own frame.
TEST (ReverbFamilyEngine, StyleModelsReturnTheFamilyFrameUnchanged)
{
    struct Case
    {
        const char* name;
        int modelId;
        std::vector<ReverbOutputFrame> (*familyResponse) (int modelId, int length, const ReverbFamilyParams& p);
    };
    const Case cases[] = {
        { "SMOOTH", 6, &familyResponse<LoopAllpassReverb> },
        { "DENSE", 18, &familyResponse<QuadLineReverb> },
        { "LARGE", 34, &familyResponse<AllpassChainReverb> },
        { "STUDIO", 35, &familyResponse<AllpassChainReverb> },
    };

    const auto p = familytest::productParams (2.0f);
    constexpr int kLength = 12000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine (kStyleFamilies, c.modelId);
        const auto viaEngine = familytest::impulseResponse (*engine, kLength, p);
        EXPECT_TRUE (familytest::sameFrames (viaEngine, c.familyResponse (c.modelId, kLength, p)));
        EXPECT_GT (familytest::lateEnergy (viaEngine, 0, viaEngine.size()), 0.0);
    }
}

// Whatever goes in (NaN, infinity, huge values, bad parameters), nothing non-finite comes out of
// the voiced path (family, outer loop, motion), and it sounds again afterwards.
TEST (ReverbFamilyEngine, VoicedPathStaysFinite)
{
    const int derived = findDerivedModel();
    const int extended = findExtendedBaseFamilyModel();
    ASSERT_GE (derived, 0);
    ASSERT_GE (extended, 0);
    ASSERT_GT (makeModelVoicing (derived).loopAmount, 0.0f); // the outer loop runs too

    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float input;
        float decay;
        float modRate;
        float size;
    };
    const Case cases[] = {
        { "NaN input", kNaN, 2.0f, 2.53f, 1.0f },          { "infinite input", kInf, 2.0f, 2.53f, 1.0f },
        { "huge input", 1e30f, 2.0f, 2.53f, 1.0f },        { "NaN decay", 0.5f, kNaN, 2.53f, 1.0f },
        { "NaN modulation rate", 0.5f, 2.0f, kNaN, 1.0f }, { "infinite decay", 0.5f, kInf, 2.53f, 1.0f },
        { "NaN size", 0.5f, 2.0f, 2.53f, kNaN },
    };
    for (const int model : { derived, extended })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "model " << model << ", " << c.name);
            auto engine = makeEngine (kStyleFamilies, model, c.size);
            engine->setSize (c.size, false);
            auto p = familytest::productParams (c.decay);
            p.modRate = c.modRate;
            p.size = c.size;
            const auto frames = familytest::render (
                *engine, 4800, p, [&c] (int n, float& l, float& r) { l = r = n % 100 == 0 ? c.input : 0.0f; });
            for (const auto& f : frames)
                ASSERT_TRUE (familytest::isFinite (f));

            const auto after = familytest::impulseResponse (*engine, 4800, familytest::productParams (2.0f));
            for (const auto& f : after)
                ASSERT_TRUE (familytest::isFinite (f));
            EXPECT_GT (familytest::lateEnergy (after, 0, after.size()), 0.0);
        }
}

// Extended models replay the random walks of every LFO (the engine's and the family's) after a
// reset, so the same input after each reset gives the same output.
TEST (ReverbFamilyEngine, ExtendedModelsRepeatAfterReset)
{
    const int extended = findExtendedBaseFamilyModel();
    ASSERT_GE (extended, 0);
    auto engine = makeEngine (kStyleFamilies, extended);
    const auto p = familytest::productParams (2.0f);
    const auto run = [&engine, &p]
    {
        familytest::Noise source;
        return familytest::render (*engine, 24000, p,
                                   [&source] (int, float& l, float& r)
                                   {
                                       l = source.next();
                                       r = source.next();
                                   });
    };
    const auto first = run();
    engine->reset();
    const auto second = run();
    EXPECT_TRUE (familytest::sameFrames (first, second));
}

TEST (ReverbFamilyEngine, MultiTypeParametersReachOnlyTheFamily10Voice)
{
    VoiceSetup setup;
    setup.decay = 35.0f;       // beyond the voice's own 30 s, inside the engine's 40 s
    setup.dampingHz = 600.0f;  // below the voice's own 1000 Hz
    setup.highDecayDb = 6.0f;  // above the voice's own 0 dB
    setup.crossoverHz = 50.0f; // below the voice's own 80 Hz
    setup.bassMultiplier = 2.5f;
    setup.predelayMs = 100.0f;
    setup.earlyLevel = 20.0f;
    setup.lateLevel = 30.0f;
    setup.mix = 0.3f;
    setup.variant = 2;

    struct Case
    {
        const char* name;
        int modelId;
        int type;
    };
    const Case cases[] = { { "model 749", 749, 18 }, { "model 750", 750, 16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine (kAllFamilies, c.modelId);
        engine->setMultiTypeParameters (setup, true);
        const auto* voice = ReverbFamilyEngineProbe::multiTypeVoice (*engine);
        ASSERT_NE (voice, nullptr);
        const auto& v = voice->params;
        EXPECT_EQ (v.type, c.type);
        EXPECT_EQ (v.variant, 2);
        EXPECT_EQ (v.mix, 1.0f);
        EXPECT_EQ (v.predelayMs, 0.0f);
        EXPECT_EQ (v.earlyLevelPercent, 100.0f);
        EXPECT_EQ (v.lateLevelPercent, 100.0f);
        EXPECT_EQ (v.decaySeconds, 35.0f);
        EXPECT_EQ (v.dampingHz, 600.0f);
        EXPECT_EQ (v.highDecayDb, 6.0f);
        EXPECT_EQ (v.crossoverHz, 50.0f);
        EXPECT_EQ (v.bassMultiplier, 2.5f);
        EXPECT_EQ (voice->paramsSnapshot.read().decaySeconds, 35.0f);
    }

    // Another family active: the voice keeps what it had.
    auto engine = makeEngine (kAllFamilies, 6);
    const auto before = ReverbFamilyEngineProbe::multiTypeVoice (*engine)->params;
    engine->setMultiTypeParameters (setup, true);
    EXPECT_EQ (ReverbFamilyEngineProbe::multiTypeVoice (*engine)->params.decaySeconds, before.decaySeconds);
    EXPECT_EQ (ReverbFamilyEngineProbe::multiTypeVoice (*engine)->params.type, before.type);
}

// A rate that is not a usable number prepares the engine for 44.1 kHz; a NaN size keeps the
// family's lengths and gives the outer loop its shortest length.
TEST (ReverbFamilyEngine, BadRateAndSizeLeaveAWorkingEngine)
{
    const int derived = findDerivedModel();
    for (const double rate : { std::numeric_limits<double>::quiet_NaN(), 0.0, -48000.0 })
        for (const int model : { 6, derived })
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << ", model " << model);
            ReverbFamilyEngine engine;
            engine.prepare (rate, kStyleFamilies);
            engine.setModel (model, std::numeric_limits<float>::quiet_NaN());
            engine.reset();
            engine.setSize (std::numeric_limits<float>::quiet_NaN(), false);
            const auto frames = familytest::impulseResponse (engine, 9600, familytest::productParams (2.0f));
            for (const auto& f : frames)
                ASSERT_TRUE (familytest::isFinite (f));
            EXPECT_GT (familytest::lateEnergy (frames, 0, frames.size()), 0.0);
        }
}

// An engine prepared without family 10 has no voice for it: the multi-type models render
// silence and their parameters go nowhere.
TEST (ReverbFamilyEngine, MissingFamily10VoiceGivesSilence)
{
    auto engine = makeEngine (kStyleFamilies, 749);
    EXPECT_EQ (ReverbFamilyEngineProbe::multiTypeVoice (*engine), nullptr);
    engine->setMultiTypeParameters (VoiceSetup{}, true);
    const auto frames = familytest::impulseResponse (*engine, 256, familytest::productParams (2.0f));
    for (const auto& f : frames)
        ASSERT_TRUE (f.earlyL == 0.0f && f.earlyR == 0.0f && f.lateL == 0.0f && f.lateR == 0.0f);
}

TEST (ReverbFamilyEngine, FamiliesFiveToSevenRenderThroughTheEngineAtTheirModels)
{
    // No style reaches families 5 to 7; an engine prepared with only the family's bit renders each
    // of its base models exactly as the family does on its own, and noise stays finite.
    struct Case
    {
        int familyBit;
        int firstModel;
        int lastModel;
        std::vector<ReverbOutputFrame> (*familyResponse) (int modelId, int length, const ReverbFamilyParams& p);
    };
    const Case cases[] = {
        { 5, 73, 75, &familyResponse<AllpassDispersionReverb> },
        { 5, 104, 106, &familyResponse<AllpassDispersionReverb> },
        { 6, 76, 88, &familyResponse<ReducedRateReverb> },
        { 6, 108, 108, &familyResponse<ReducedRateReverb> },
        { 7, 89, 98, &familyResponse<RotatingMatrixReverb> },
    };
    const auto p = familytest::productParams (2.0f);
    constexpr int kLength = 9600;
    for (const auto& c : cases)
        for (int id = c.firstModel; id <= c.lastModel; ++id)
        {
            SCOPED_TRACE (id);
            auto engine = makeEngine (1 << c.familyBit, id);
            const auto viaEngine = familytest::impulseResponse (*engine, kLength, p);
            EXPECT_TRUE (familytest::sameFrames (viaEngine, c.familyResponse (id, kLength, p)));
            EXPECT_GT (familytest::lateEnergy (viaEngine, 0, viaEngine.size()), 0.0);

            familytest::Noise noise;
            const auto noisy = familytest::render (*engine, kLength, p,
                                                   [&noise] (int, float& l, float& r)
                                                   {
                                                       l = noise.next();
                                                       r = noise.next();
                                                   });
            for (const auto& f : noisy)
                ASSERT_TRUE (familytest::isFinite (f));
        }
}

// The outer loop lines hold only the longest loop the prepared families reach: the model of
// families 0-2 with the longest loop, at the largest size and the deepest modulation, sounds the
// same as in an engine whose lines are sized for every family.
TEST (ReverbFamilyEngine, LoopLinesSizedForThePreparedFamiliesKeepTheSound)
{
    int longest = -1;
    for (int id = 0; id <= 750; ++id)
        if (static_cast<int> (getModelInfo (id).family) <= 2 && makeModelVoicing (id).loopAmount > 1e-6f &&
            (longest < 0 || makeModelVoicing (id).loopLengthMs > makeModelVoicing (longest).loopLengthMs))
            longest = id;
    ASSERT_GE (longest, 0);

    constexpr float kLargestSize = 2.4f;
    auto styleEngine = makeEngine (kStyleFamilies, longest, kLargestSize);
    auto fullEngine = makeEngine (kAllFamilies, longest, kLargestSize);
    auto p = familytest::productParams (20.0f);
    p.size = kLargestSize;
    p.modDepth = 4.0f;
    p.modRate = 0.3f;
    familytest::Noise first, second;
    const auto styleFrames = familytest::render (
        *styleEngine, 96000, p, [&first] (int n, float& l, float& r) { l = r = n < 24000 ? first.next() : 0.0f; });
    const auto fullFrames = familytest::render (
        *fullEngine, 96000, p, [&second] (int n, float& l, float& r) { l = r = n < 24000 ? second.next() : 0.0f; });
    EXPECT_GT (familytest::lateEnergy (styleFrames, 48000, 96000), 0.0);
    EXPECT_TRUE (familytest::sameFrames (styleFrames, fullFrames));
}

// Families 0-2 share one set of buffers: an engine going from one style model to another (noise
// left in the lines of the family before) sounds exactly as the families on their own buffers
// taken through the same models, at every rate.
TEST (ReverbFamilyEngine, FamiliesSharingBuffersSoundAsFamiliesOfTheirOwn)
{
    const auto p = familytest::productParams (3.0f);
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ReverbFamilyEngine engine;
        engine.prepare (rate, kStyleFamilies);
        auto loopAllpass = std::make_unique<LoopAllpassReverb>();
        auto quadLine = std::make_unique<QuadLineReverb>();
        auto allpassChain = std::make_unique<AllpassChainReverb>();
        loopAllpass->prepare (rate);
        quadLine->prepare (rate);
        allpassChain->prepare (rate);
        for (const int modelId : { 34, 6, 18, 35, 6, 34 })
        {
            SCOPED_TRACE (modelId);
            engine.setModel (modelId, 1.3f);
            engine.reset();
            familytest::Noise a, b;
            const auto viaEngine =
                familytest::render (engine, 6000, p, [&a] (int, float& l, float& r) { l = r = a.next(); });
            const auto own = [&] (auto& family)
            {
                family.setModel (modelId, 1.3f);
                family.reset();
                return familytest::render (family, 6000, p, [&b] (int, float& l, float& r) { l = r = b.next(); });
            };
            const auto viaFamily =
                modelId == 6 ? own (*loopAllpass) : (modelId == 18 ? own (*quadLine) : own (*allpassChain));
            EXPECT_TRUE (familytest::sameFrames (viaEngine, viaFamily));
        }
    }
}

// Families 0 and 2 prepared for a largest size hold only what their rows reach at it: every model,
// gliding up to that size with the deepest modulation, sounds exactly as with the full buffers.
TEST (ReverbFamilyEngine, BuffersSizedForTheLargestSizeKeepTheSound)
{
    constexpr double kTestRate = 44100.0;
    constexpr float kLargestSize = 1.96f;
    auto p = familytest::productParams (8.0f);
    p.modDepth = 4.0f;
    p.modRate = 7.0f;
    const auto check = [&] (auto sized, auto full, int modelId)
    {
        SCOPED_TRACE (modelId);
        sized->prepare (kTestRate, kLargestSize);
        full->prepare (kTestRate);
        std::vector<ReverbOutputFrame> frames[2];
        int which = 0;
        for (auto* family : { &*sized, &*full })
        {
            family->setModel (modelId, 0.5f);
            family->reset();
            family->setSize (kLargestSize, false);
            familytest::Noise noise;
            frames[which++] =
                familytest::render (*family, 30000, p, [&noise] (int, float& l, float& r) { l = r = noise.next(); });
        }
        EXPECT_TRUE (familytest::sameFrames (frames[0], frames[1]));
    };
    for (int id = 0; id < kFirstDerivedModelId; ++id)
    {
        if (getModelInfo (id).family == ReverbFamily::LoopAllpassReverb)
            check (std::make_unique<LoopAllpassReverb>(), std::make_unique<LoopAllpassReverb>(), id);
        if (getModelInfo (id).family == ReverbFamily::AllpassChainReverb)
            check (std::make_unique<AllpassChainReverb>(), std::make_unique<AllpassChainReverb>(), id);
    }
}

// Prepared for a reach, the outer loop lines hold only the loops its voiced models run: every
// model of the reach, at its largest size with the deepest modulation, sounds as in an engine
// prepared for every model, whether the reach runs a loop or none (the style models), at every
// rate.
TEST (ReverbFamilyEngine, LoopLinesSizedForTheReachKeepTheSound)
{
    int longestLoop = -1;
    for (int id = kFirstDerivedModelId; id <= 750; ++id)
    {
        const auto v = makeModelVoicing (id);
        if (static_cast<int> (getModelInfo (id).family) <= 2 && v.loopAmount > 1e-6f &&
            (longestLoop < 0 || v.loopLengthMs > makeModelVoicing (longestLoop).loopLengthMs))
            longestLoop = id;
    }
    ASSERT_GE (longestLoop, 0);

    struct Case
    {
        const char* name;
        std::vector<int> modelIds;
    };
    const Case cases[] = {
        { "style models, no loop", { 6, 18, 34, 35 } },
        { "the longest loop with a style model", { 6, longestLoop } },
    };
    const float largestSize = modelSizeFactor (200.0f);
    auto p = familytest::productParams (20.0f);
    p.size = largestSize;
    p.modDepth = 4.0f;
    p.modRate = 0.3f;
    for (const auto& c : cases)
        for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
            for (const int modelId : c.modelIds)
            {
                SCOPED_TRACE (std::string (c.name) + ", model " + std::to_string (modelId) + " at " +
                              std::to_string (static_cast<int> (rate)) + " Hz");
                ReverbModelReach reach;
                reach.modelIds = c.modelIds;
                reach.largestSizeFactor = largestSize;
                auto fitted = std::make_unique<ReverbFamilyEngine>();
                auto general = std::make_unique<ReverbFamilyEngine>();
                fitted->prepare (rate, kAllFamilies, &reach);
                general->prepare (rate, kAllFamilies);
                std::vector<ReverbOutputFrame> frames[2];
                int which = 0;
                for (auto* engine : { fitted.get(), general.get() })
                {
                    engine->setModel (modelId, largestSize);
                    engine->reset();
                    familytest::Noise noise;
                    const int length = static_cast<int> (0.5 * rate);
                    frames[which++] =
                        familytest::render (*engine, length, p,
                                            [&noise, rate] (int n, float& l, float& r)
                                            { l = r = n < static_cast<int> (0.2 * rate) ? noise.next() : 0.0f; });
                }
                EXPECT_TRUE (familytest::sameFrames (frames[0], frames[1]));
            }
}
