// Behaviour that reverb families 0, 1 and 2 share, run for each of them: finite output whatever
// comes in, every sample rate, reset, model and size changes, and a tail that rings for the
// decay time it is given.

#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "dsp/reverb/families/EarlyReflectionReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/families/ReducedRateReverb.h"
#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "dsp/reverb/families/TappedGateReverb.h"
#include "fixtures/reverb/FdnVoiceFamily.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "support/BandDecay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace familytest;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr double kRate = 48000.0;

struct ModelCase
{
    const char* name;
    int modelId;
    float size;
    double firstLineMs; // the shortest line of the model at size 1
};

// The models the product's styles play, another model of the family, and an id without a row
// of its own with the row it falls back to.
template <typename Family> struct FamilyTraits;

// What most families share; a family's traits override what differs.
struct FamilyTraitDefaults
{
    // Scale of the line delays at a size.
    static double lineScale (float size) { return size; }
    // LFO random walks that a reset replays only when asked to (setReseedOnReset); otherwise
    // whether a reset alone replays the response exactly.
    static constexpr bool kReseedable = true;
    static constexpr bool kResetReplays = false;
    // A size change at once empties the lines; a change below 0.25 % of a delay is ignored.
    static constexpr bool kImmediateSizeEmpties = true;
    static constexpr bool kIgnoresTinySizeChange = true;
    // Share of the decay time within which the 1-4 kHz band of the late pair decays.
    static constexpr double kDecayTolerance = 0.1;
    // The early pair comes from the input side only, never from the lines.
    static constexpr bool kEarlyReadsTheLines = false;
    // Whether prepare, setModel and reset give exactly a fresh object's response (without
    // modulation), whatever played before.
    static constexpr bool kReprepareReplays = false;
};

template <> struct FamilyTraits<LoopAllpassReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels() { return { { "SMOOTH (model 6)", 6, 1.0f, 54.7 } }; }
    static ModelCase otherModel() { return { "model 10", 10, 1.0f, 28.9 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 0;
};

template <> struct FamilyTraits<QuadLineReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels()
    {
        return { { "DENSE (model 18, size 170 %)", 18, modelSizeFactor (170.0f), 62.3 } };
    }
    static ModelCase otherModel() { return { "model 16", 16, 1.0f, 19.7 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 12;
};

template <> struct FamilyTraits<AllpassChainReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels()
    {
        return { { "LARGE (model 34)", 34, 1.0f, 83.3 }, { "STUDIO (model 35)", 35, 1.0f, 24.7 } };
    }
    static ModelCase otherModel() { return { "model 42", 42, 1.0f, 21.7 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 22;
};

// Family 3 at its cross-feed sub-mode (the one with modulation); its lines scale with sqrt(size),
// its cross-feed LFOs run on through a reset, and its early taps follow any size change at once.
template <> struct FamilyTraits<TappedGateReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels() { return { { "model 44 (cross-feed)", 44, 1.0f, 31.1 } }; }
    static ModelCase otherModel() { return { "model 46 (plain)", 46, 1.0f, 18.7 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 47;
    static double lineScale (float size) { return std::sqrt (size); }
    static constexpr bool kReseedable = false;
    static constexpr bool kIgnoresTinySizeChange = false;
    static constexpr bool kReprepareReplays = true;
};

// Family 4's early taps follow any size change at once.
template <> struct FamilyTraits<EarlyReflectionReverb> : FamilyTraitDefaults
{
    static constexpr bool kIgnoresTinySizeChange = false;
    static constexpr bool kReprepareReplays = true;
    static std::vector<ModelCase> productModels() { return { { "model 54", 54, 1.0f, 32.1 } }; }
    static ModelCase otherModel() { return { "model 64 (longest)", 64, 1.0f, 82.3 }; }
    static constexpr int kUnlistedId = 7;
    static constexpr int kFallbackId = 50;
};

// The FDN voice has no random walk (a reset replays it exactly), keeps its lines' contents
// through a time change and crossfades any change of at least 0.001 samples.
struct FdnVoiceTraits : FamilyTraitDefaults
{
    static constexpr bool kReseedable = false;
    static constexpr bool kResetReplays = true;
    static constexpr bool kImmediateSizeEmpties = false;
    static constexpr bool kIgnoresTinySizeChange = false;
    static constexpr bool kReprepareReplays = true;
    static constexpr int kUnlistedId = 0;
    static constexpr int kFallbackId = 493;
};

template <> struct FamilyTraits<FdnVoiceMode0> : FdnVoiceTraits
{
    static std::vector<ModelCase> productModels() { return { { "model 494", 494, 1.0f, 0.619 * 18.19 } }; }
    static ModelCase otherModel() { return { "model 493", 493, 1.0f, 0.619 * 13.94 }; }
};

template <> struct FamilyTraits<FdnVoiceMode1> : FdnVoiceTraits
{
    static std::vector<ModelCase> productModels() { return { { "model 557", 557, 1.0f, 0.913 * 38.54 } }; }
    static ModelCase otherModel() { return { "row 493 in mode 1", 493, 1.0f, 0.913 * 13.94 }; }
    // The band gains count the nested units' lengths (x 1.18) as the loop's length, an estimate
    // of its delay: the tail rings within 15 % of the decay time.
    static constexpr double kDecayTolerance = 0.15;
};

// Families 5 to 7 are reached by no style; they are tried at one model, another model, and an id
// without a row. Their `firstLineMs` is the shortest line at size 1 as the family sets it.
// Family 5 shortens lines 0..3 by the row's stereo spread and follows sqrt(size), limited to
// 0.55..1.65; its early pair reads the lines, and its LFOs run on through a reset.
template <> struct FamilyTraits<AllpassDispersionReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels() { return { { "model 74", 74, 1.0f, 73.1 * 0.955 } }; }
    static ModelCase otherModel() { return { "model 105", 105, 1.0f, 42.1 * 0.98 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 73;
    static double lineScale (float size) { return std::sqrt (std::clamp (size, 0.55f, 1.65f)); }
    static constexpr bool kReseedable = false;
    static constexpr bool kEarlyReadsTheLines = true;
    static constexpr bool kReprepareReplays = true;
};

// Family 6 runs its network on the last of every N samples (N = 3 for these models) with lines
// counted in reduced-rate samples: the first late sample lies within N - 1 samples after the
// line's delay. Its early pair reads the lines, and its LFOs run on through a reset.
template <> struct FamilyTraits<ReducedRateReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels() { return { { "model 80", 80, 1.0f, 54.1 } }; }
    static ModelCase otherModel() { return { "model 78", 78, 1.0f, 29.3 }; }
    static constexpr int kUnlistedId = 89;
    static constexpr int kFallbackId = 76;
    static constexpr bool kReseedable = false;
    static constexpr bool kEarlyReadsTheLines = true;
    static constexpr bool kReprepareReplays = true;
};

// Family 7's lines follow the size limited to 0.55..1.65.
template <> struct FamilyTraits<RotatingMatrixReverb> : FamilyTraitDefaults
{
    static std::vector<ModelCase> productModels() { return { { "model 90", 90, 1.0f, 93.1 } }; }
    static ModelCase otherModel() { return { "model 97", 97, 1.0f, 34.7 }; }
    static constexpr int kUnlistedId = 50;
    static constexpr int kFallbackId = 89;
    static double lineScale (float size) { return std::clamp (size, 0.55f, 1.65f); }
};

template <typename Family> class ReverbFamilyTest : public ::testing::Test
{
protected:
    static ModelCase product() { return FamilyTraits<Family>::productModels().front(); }
    static std::unique_ptr<Family> makeProduct (double sampleRate = kRate)
    {
        return makeFamily<Family> (sampleRate, product().modelId, product().size);
    }
};

struct FamilyNames
{
    template <typename Family> static std::string GetName (int)
    {
        if (std::is_same_v<Family, LoopAllpassReverb>)
            return "LoopAllpass";
        if (std::is_same_v<Family, QuadLineReverb>)
            return "QuadLine";
        if (std::is_same_v<Family, TappedGateReverb>)
            return "TappedGate";
        if (std::is_same_v<Family, EarlyReflectionReverb>)
            return "EarlyReflection";
        if (std::is_same_v<Family, FdnVoiceMode0>)
            return "FdnVoiceMode0";
        if (std::is_same_v<Family, FdnVoiceMode1>)
            return "FdnVoiceMode1";
        if (std::is_same_v<Family, AllpassDispersionReverb>)
            return "AllpassDispersion";
        if (std::is_same_v<Family, ReducedRateReverb>)
            return "ReducedRate";
        if (std::is_same_v<Family, RotatingMatrixReverb>)
            return "RotatingMatrix";
        return "AllpassChain";
    }
};

using Families =
    ::testing::Types<LoopAllpassReverb, QuadLineReverb, AllpassChainReverb, TappedGateReverb, EarlyReflectionReverb,
                     AllpassDispersionReverb, ReducedRateReverb, RotatingMatrixReverb, FdnVoiceMode0, FdnVoiceMode1>;
TYPED_TEST_SUITE (ReverbFamilyTest, Families, FamilyNames);

// Expected first late sample of an impulse: the shortest line's delay; the four-point read may
// start a sample or two early.
template <typename Family>
void expectLateOnset (const std::vector<ReverbOutputFrame>& frames, double lineMs, float size, double sampleRate,
                      const std::string& label)
{
    const double delay = FamilyTraits<Family>::lineScale (size) * lineMs * 0.001 * sampleRate;
    const int onset = firstLateSample (frames);
    EXPECT_GE (onset, static_cast<int> (std::floor (delay)) - 2) << label;
    EXPECT_LE (onset, static_cast<int> (std::ceil (delay)) + 1) << label;
}

std::vector<ReverbOutputFrame> noiseBurst (int length, float amplitude = 1.0f)
{
    Noise noise;
    std::vector<ReverbOutputFrame> input (static_cast<std::size_t> (length));
    for (auto& f : input)
    {
        f.earlyL = amplitude * noise.next();
        f.earlyR = amplitude * noise.next();
    }
    return input;
}

// Runs `input` (its early pair used as the left and right input) through the family.
template <typename Family>
std::vector<ReverbOutputFrame> play (Family& family, const std::vector<ReverbOutputFrame>& input,
                                     const ReverbFamilyParams& p)
{
    return render (family, static_cast<int> (input.size()), p,
                   [&input] (int n, float& l, float& r)
                   {
                       l = input[static_cast<std::size_t> (n)].earlyL;
                       r = input[static_cast<std::size_t> (n)].earlyR;
                   });
}

bool allFinite (const std::vector<ReverbOutputFrame>& frames)
{
    for (const auto& f : frames)
        if (!isFinite (f))
            return false;
    return true;
}
} // namespace

TYPED_TEST (ReverbFamilyTest, StaysFiniteForBadInputAndRecovers)
{
    struct Case
    {
        const char* name;
        float left;
        float right;
    };
    const Case cases[] = {
        { "NaN left", kNaN, 0.5f },
        { "NaN both", kNaN, kNaN },
        { "+Inf", kInf, kInf },
        { "-Inf right", 0.5f, -kInf },
        { "huge 1e30", 1e30f, -1e30f },
        { "largest float", kLargest, kLargest },
        { "opposite largest", kLargest, -kLargest },
    };
    const auto p = productParams (6.0f);
    for (const auto& c : cases)
    {
        auto family = this->makeProduct();
        EXPECT_TRUE (allFinite (play (*family, noiseBurst (4800), p))) << c.name;
        const auto bad = render (*family, 256, p,
                                 [&c] (int, float& l, float& r)
                                 {
                                     l = c.left;
                                     r = c.right;
                                 });
        EXPECT_TRUE (allFinite (bad)) << c.name;
        const auto after = render (*family, 2 * 48000, p, [] (int, float&, float&) {});
        EXPECT_TRUE (allFinite (after)) << c.name;

        // Not poisoned: fresh input still rings.
        const auto recovered = play (*family, noiseBurst (24000, 0.5f), p);
        EXPECT_TRUE (allFinite (recovered)) << c.name;
        EXPECT_GT (lateEnergy (recovered, 12000, 24000), 1e-3) << c.name;
    }
}

TYPED_TEST (ReverbFamilyTest, StaysFiniteForBadParameters)
{
    struct Case
    {
        const char* name;
        void (*change) (ReverbFamilyParams&);
    };
    const Case cases[] = {
        { "decay NaN", [] (ReverbFamilyParams& p) { p.decay = kNaN; } },
        { "decay +Inf", [] (ReverbFamilyParams& p) { p.decay = kInf; } },
        { "decay 0", [] (ReverbFamilyParams& p) { p.decay = 0.0f; } },
        { "decay negative", [] (ReverbFamilyParams& p) { p.decay = -4.0f; } },
        { "decay 1e30", [] (ReverbFamilyParams& p) { p.decay = 1e30f; } },
        { "modRate NaN", [] (ReverbFamilyParams& p) { p.modRate = kNaN; } },
        { "modRate +Inf", [] (ReverbFamilyParams& p) { p.modRate = kInf; } },
        { "modDepth NaN", [] (ReverbFamilyParams& p) { p.modDepth = kNaN; } },
        { "modDepth 1e30", [] (ReverbFamilyParams& p) { p.modDepth = 1e30f; } },
        { "modDepth -Inf", [] (ReverbFamilyParams& p) { p.modDepth = -kInf; } },
        { "drive NaN", [] (ReverbFamilyParams& p) { p.drive = kNaN; } },
        { "drive +Inf", [] (ReverbFamilyParams& p) { p.drive = kInf; } },
        { "band multipliers NaN", [] (ReverbFamilyParams& p) { p.highDecayMultiplier = p.lowDecayMultiplier = kNaN; } },
        { "band multipliers 1e30",
          [] (ReverbFamilyParams& p) { p.highDecayMultiplier = p.lowDecayMultiplier = 1e30f; } },
        { "crossovers NaN", [] (ReverbFamilyParams& p) { p.highCrossover = p.lowCrossover = kNaN; } },
        { "crossovers 0", [] (ReverbFamilyParams& p) { p.highCrossover = p.lowCrossover = 0.0f; } },
        { "crossovers +Inf", [] (ReverbFamilyParams& p) { p.highCrossover = p.lowCrossover = kInf; } },
        { "everything NaN", [] (ReverbFamilyParams& p)
          { p = ReverbFamilyParams{ kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN }; } },
    };
    for (const auto& c : cases)
    {
        auto family = this->makeProduct();
        auto p = productParams (2.0f);
        c.change (p);
        EXPECT_TRUE (allFinite (play (*family, noiseBurst (48000), p))) << c.name;
        EXPECT_TRUE (allFinite (render (*family, 48000, p, [] (int, float&, float&) {}))) << c.name;
    }

    // Sizes that are not usable keep the delays where they are or at least 1 sample.
    const float sizes[] = { kNaN, kInf, -kInf, -1.0f, 0.0f, 1e30f };
    for (const float size : sizes)
        for (const bool immediate : { false, true })
        {
            auto family = this->makeProduct();
            const auto p = productParams (2.0f);
            play (*family, noiseBurst (4800), p);
            family->setSize (size, immediate);
            EXPECT_TRUE (allFinite (play (*family, noiseBurst (24000), p))) << size << (immediate ? " at once" : "");
            family->setModel (this->product().modelId, size);
            EXPECT_TRUE (allFinite (play (*family, noiseBurst (24000), p))) << size << " by setModel";
        }
}

TYPED_TEST (ReverbFamilyTest, DelaysFollowTheRateFrom22To192kHz)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const auto model = this->product();
    for (const double rate : rates)
    {
        const std::string label = std::to_string (static_cast<int> (rate)) + " Hz";
        auto family = makeFamily<TypeParam> (rate, model.modelId, model.size);
        const auto frames = impulseResponse (*family, static_cast<int> (0.6 * rate), unmodulatedParams (2.0f));
        EXPECT_TRUE (allFinite (frames)) << label;
        expectLateOnset<TypeParam> (frames, model.firstLineMs, model.size, rate, label);
        // Still ringing after half a second.
        const auto half = static_cast<std::size_t> (0.5 * rate);
        EXPECT_GT (lateEnergy (frames, half, frames.size()), 1e-9) << label;

        auto modulated = makeFamily<TypeParam> (rate, model.modelId, model.size);
        EXPECT_TRUE (allFinite (play (*modulated, noiseBurst (static_cast<int> (0.5 * rate)), productParams (6.0f))))
            << label;
    }

    // A rate that is not a positive number is taken as 44.1 kHz.
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        auto family = makeFamily<TypeParam> (rate, model.modelId, model.size);
        const auto frames = impulseResponse (*family, 22050, unmodulatedParams (2.0f));
        EXPECT_TRUE (allFinite (frames)) << rate;
        expectLateOnset<TypeParam> (frames, model.firstLineMs, model.size, 44100.0, "unusable rate");
    }
}

TYPED_TEST (ReverbFamilyTest, ResetSilencesAndRestartsTheResponse)
{
    const auto p = productParams (6.0f);
    auto family = this->makeProduct();
    play (*family, noiseBurst (24000), p);
    family->reset();
    const auto silence = render (*family, 48000, p, [] (int, float&, float&) {});
    for (const auto& f : silence)
        ASSERT_TRUE (f.earlyL == 0.0f && f.earlyR == 0.0f && f.lateL == 0.0f && f.lateR == 0.0f);

    // With the LFOs reseeded on reset, a reset leaves nothing of the past: the same impulse gives
    // the same response, bit for bit. Without reseeding the random walk carries on.
    if constexpr (!FamilyTraits<TypeParam>::kReseedable)
    {
        auto replaying = this->makeProduct();
        const auto first = impulseResponse (*replaying, 24000, p);
        play (*replaying, noiseBurst (12000), p);
        replaying->reset();
        EXPECT_EQ (sameFrames (first, impulseResponse (*replaying, 24000, p)), FamilyTraits<TypeParam>::kResetReplays);
    }
    else
        for (const bool reseed : { true, false })
        {
            auto replaying = this->makeProduct();
            replaying->setReseedOnReset (reseed);
            replaying->reset();
            const auto first = impulseResponse (*replaying, 24000, p);
            play (*replaying, noiseBurst (12000), p);
            replaying->reset();
            const auto second = impulseResponse (*replaying, 24000, p);
            EXPECT_EQ (sameFrames (first, second), reseed) << (reseed ? "reseeded" : "not reseeded");
        }
}

TYPED_TEST (ReverbFamilyTest, ModelChangeLoadsItsRowAtOnce)
{
    using Traits = FamilyTraits<TypeParam>;
    const auto p = unmodulatedParams (2.0f);

    std::vector<ModelCase> models = Traits::productModels();
    models.push_back (Traits::otherModel());
    auto family = this->makeProduct();
    for (const auto& model : models)
    {
        play (*family, noiseBurst (4800), p);
        family->setModel (model.modelId, model.size);
        family->reset();
        expectLateOnset<TypeParam> (impulseResponse (*family, 24000, p), model.firstLineMs, model.size, kRate,
                                    model.name);
    }

    // An id without a row of its own sounds exactly like the fallback row, and unlike another.
    const auto respond = [] (int modelId)
    {
        auto f = makeFamily<TypeParam> (kRate, modelId, 1.0f);
        return impulseResponse (*f, 12000, productParams (2.0f));
    };
    const auto fallback = respond (Traits::kFallbackId);
    EXPECT_TRUE (sameFrames (respond (Traits::kUnlistedId), fallback));
    EXPECT_TRUE (sameFrames (respond (-7), fallback));
    EXPECT_FALSE (sameFrames (respond (this->product().modelId), fallback));
}

TYPED_TEST (ReverbFamilyTest, SizeChangesAtOnceOrByGliding)
{
    const auto model = this->product();
    const auto p = unmodulatedParams (2.0f);

    // At once: the delays scale with the size.
    for (const float size : { 0.5f, 1.0f, 1.5f })
    {
        auto family = this->makeProduct();
        family->setSize (size, true);
        expectLateOnset<TypeParam> (impulseResponse (*family, 24000, p), model.firstLineMs, size, kRate,
                                    "size " + std::to_string (size));
    }

    // Gliding: the same delays once the glide (0.1 s) and the allpass retunes have run.
    {
        auto family = this->makeProduct();
        family->setSize (1.5f, false);
        render (*family, 24000, p, [] (int, float&, float&) {});
        expectLateOnset<TypeParam> (impulseResponse (*family, 24000, p), model.firstLineMs, 1.5f, kRate,
                                    "glided to 1.5");
    }

    // A running tail survives a glide; a change at once empties the lines (what is left in the
    // one-sample states of the allpasses inside a loop dies within a few milliseconds).
    struct Case
    {
        const char* name;
        bool immediate;
    };
    for (const Case c : { Case{ "glide", false }, Case{ "at once", true } })
    {
        auto family = this->makeProduct();
        const auto before = play (*family, noiseBurst (24000), productParams (4.0f));
        family->setSize (1.3f, c.immediate);
        const auto after = render (*family, 960, productParams (4.0f), [] (int, float&, float&) {});
        const double ratio = lateEnergy (after, 240, 960) / lateEnergy (before, 24000 - 720, 24000);
        if (c.immediate && FamilyTraits<TypeParam>::kImmediateSizeEmpties)
            EXPECT_LT (ratio, 1e-3) << c.name;
        else
            EXPECT_GT (ratio, 0.1) << c.name;
    }

    // A change within the retune threshold (0.25 % of a delay) changes nothing at all.
    auto steady = this->makeProduct();
    auto nudged = this->makeProduct();
    const auto input = noiseBurst (4800);
    play (*steady, input, productParams (2.0f));
    play (*nudged, input, productParams (2.0f));
    nudged->setSize (model.size * 1.001f, false);
    EXPECT_EQ (FamilyTraits<TypeParam>::kIgnoresTinySizeChange,
               sameFrames (play (*steady, noiseBurst (24000), productParams (2.0f)),
                           play (*nudged, noiseBurst (24000), productParams (2.0f))));
}

TYPED_TEST (ReverbFamilyTest, EarlyPairIgnoresTheLoop)
{
    // The line-read modulation acts only inside the loop: the early pair stays bit-identical while
    // the late pair changes.
    auto still = this->makeProduct();
    auto moving = this->makeProduct();
    auto deep = productParams (2.0f);
    deep.modDepth = 2.0f;
    const auto input = noiseBurst (12000);
    const auto a = play (*still, input, unmodulatedParams (2.0f));
    const auto b = play (*moving, input, deep);
    bool earlySame = true;
    bool lateSame = true;
    for (std::size_t n = 0; n < a.size(); ++n)
    {
        earlySame = earlySame && a[n].earlyL == b[n].earlyL && a[n].earlyR == b[n].earlyR;
        lateSame = lateSame && a[n].lateL == b[n].lateL && a[n].lateR == b[n].lateR;
    }
    EXPECT_EQ (earlySame, !FamilyTraits<TypeParam>::kEarlyReadsTheLines); // some early pairs read the lines
    EXPECT_FALSE (lateSame);
}

TYPED_TEST (ReverbFamilyTest, TailDecayFollowsTheDecayTime)
{
    // The 1-4 kHz band of the late pair decays by 60 dB in the decay time it is given (within
    // 10 %), for the models and sizes the product plays.
    for (const auto& model : FamilyTraits<TypeParam>::productModels())
        for (const float decaySeconds : { 2.0f, 6.0f })
        {
            auto family = makeFamily<TypeParam> (kRate, model.modelId, model.size);
            const int length = static_cast<int> ((1.5 * decaySeconds + 0.5) * kRate);
            const auto frames = impulseResponse (*family, length, productParams (decaySeconds), 0.25f);
            for (const bool left : { true, false })
            {
                const double measured = vyrtest::measureBandDecaySeconds (
                    [&frames, left] (int n)
                    {
                        const auto& f = frames[static_cast<std::size_t> (n)];
                        return left ? f.lateL : f.lateR;
                    },
                    length, kRate);
                EXPECT_NEAR (measured, decaySeconds, FamilyTraits<TypeParam>::kDecayTolerance * decaySeconds)
                    << model.name << ", decay " << decaySeconds << " s, " << (left ? "left" : "right");
            }
        }
}

TYPED_TEST (ReverbFamilyTest, RunsWithoutBuffersBeforePrepare)
{
    // The engine prepares every family it uses; one that is not prepared must still not crash or
    // produce anything but finite samples.
    auto family = std::make_unique<TypeParam>();
    family->setModel (this->product().modelId, 1.0f);
    family->setSize (1.2f, false);
    family->reset();
    EXPECT_TRUE (allFinite (play (*family, noiseBurst (4800), productParams (2.0f))));
    EXPECT_EQ (family->getMemoryBytes(), 0u);
}

TYPED_TEST (ReverbFamilyTest, StaysBoundedForFullScaleInputAtAnyDecay)
{
    // Full-scale DC, a 100 Hz square and alternating +-1 for a second, at the shortest and the
    // longest decay, at the lowest and highest rate: the output stays finite and bounded, and the
    // family sounds again afterwards.
    struct Signal
    {
        const char* name;
        float (*at) (int n, double rate);
    };
    const Signal signals[] = {
        { "DC +1", [] (int, double) { return 1.0f; } },
        { "100 Hz square", [] (int n, double rate) { return std::fmod (n * 100.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f; } },
        { "alternating", [] (int n, double) { return n % 2 == 0 ? 1.0f : -1.0f; } },
    };
    constexpr float kBound = 64.0f;
    for (const double rate : { 22050.0, 192000.0 })
        for (const float decay : { 0.1f, 40.0f })
            for (const auto& s : signals)
            {
                const std::string label =
                    std::string (s.name) + ", decay " + std::to_string (decay) + " s, " + std::to_string (rate) + " Hz";
                auto family = makeFamily<TypeParam> (rate, this->product().modelId, this->product().size);
                const auto p = productParams (decay);
                const auto loud = render (*family, static_cast<int> (rate), p,
                                          [&s, rate] (int n, float& l, float& r) { l = r = s.at (n, rate); });
                float peak = 0.0f;
                for (const auto& f : loud)
                {
                    ASSERT_TRUE (isFinite (f)) << label;
                    peak = std::max (
                        { peak, std::fabs (f.earlyL), std::fabs (f.earlyR), std::fabs (f.lateL), std::fabs (f.lateR) });
                }
                EXPECT_LT (peak, kBound) << label;
                family->reset();
                const auto again = play (*family, noiseBurst (static_cast<int> (0.5 * rate), 0.5f), p);
                EXPECT_GT (lateEnergy (again, 0, again.size()), 1e-6) << label;
            }
}

TYPED_TEST (ReverbFamilyTest, PrepareAtAnotherRateLeavesNothingOfTheOld)
{
    // After playing at 48 kHz, a prepare at 96 kHz, setModel and reset respond (without
    // modulation, which the seeds of a second prepare would change) exactly as a fresh object.
    if (!FamilyTraits<TypeParam>::kReprepareReplays)
        GTEST_SKIP() << "not asked of this family";
    const auto model = this->product();
    auto used = this->makeProduct();
    play (*used, noiseBurst (24000), productParams (6.0f));
    used->prepare (96000.0);
    used->setModel (model.modelId, model.size);
    used->reset();
    auto fresh = makeFamily<TypeParam> (96000.0, model.modelId, model.size);
    const auto p = unmodulatedParams (2.0f);
    EXPECT_TRUE (sameFrames (impulseResponse (*used, 48000, p), impulseResponse (*fresh, 48000, p)));
}
