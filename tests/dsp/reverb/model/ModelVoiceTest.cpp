// The model voice: setup sanitising with the allowed families, the model crossfade (hold, fade,
// cancel, restart, queue), the model after preparation, the size factors, the mix and the stereo
// width helper.

#include "dsp/reverb/model/ModelVoice.h"
#include "fixtures/reference/ModelVoiceProbe.h"
#include "fixtures/reference/ModelVoiceReference.h"
#include "fixtures/reference/RetunableAllpassReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// What of a front end the tests reach: the late allpasses' runs.
struct ModelVoiceFrontEndProbe
{
    static bool lateAllpassRun (ModelVoiceFrontEnd& f, float* lateL, float* lateR, int count, double sampleRate,
                                float decaySeconds)
    {
        return f.lateAllpassRun (lateL, lateR, count, sampleRate, decaySeconds);
    }
};

namespace
{
constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

VoiceSetup setupFor (int modelId)
{
    VoiceSetup s;
    s.modelId = modelId;
    s.variant = 0;
    return s;
}

// A voice prepared at 48 kHz on `modelId`; one sample has run, so later changes crossfade.
std::unique_ptr<ModelVoice> makeRunningVoice (int modelId, int familyMask = -1)
{
    auto voice = std::make_unique<ModelVoice>();
    voice->allowedFamilyMask = familyMask;
    voice->characterEnabled = false;
    voice->applySetup (setupFor (modelId));
    voice->prepare (kRate, 512);
    voice->processSample (0.0f, 0.0f);
    return voice;
}

void run (ModelVoice& voice, int samples)
{
    for (int i = 0; i < samples; ++i)
    {
        const float x = (i % 97 == 0) ? 0.5f : 0.0f;
        voice.processSample (x, -x);
    }
}

int samplesOf (double milliseconds)
{
    return static_cast<int> (kRate * 0.001 * milliseconds);
}

// The forms of the voice that must give the same bits, each on a voice of its own: the plain
// reference, processSample one sample after another, and processBlock with its runs in four lanes
// and in the widest lanes the processor has. Every voice takes the same setups; their outputs go
// to one channel pair per form.
struct VoiceForms
{
    enum Form : int
    {
        kReference,
        kSingle,
        kFourLanes,
        kWidestLanes,
        kFormCount
    };
    static constexpr const char* kNames[kFormCount] = { "reference", "processSample", "processBlock, four lanes",
                                                        "processBlock, widest lanes" };

    ModelVoice voices[kFormCount];
    ModelVoiceReference reference{ voices[kReference] };

    // Prepares every voice on `setup`, with or without the character stages.
    void prepare (const VoiceSetup& setup, bool characterEnabled, double rate, int maximumBlock)
    {
        for (int f = 0; f < kFormCount; ++f)
        {
            voices[f].characterEnabled = characterEnabled;
            voices[f].applySetup (setup);
            voices[f].prepare (rate, maximumBlock, f == kFourLanes ? VectorWidth::sse2 : widestVectorWidth());
        }
    }

    void applySetup (const VoiceSetup& setup)
    {
        for (auto& v : voices)
            v.applySetup (setup);
    }

    void reset()
    {
        for (auto& v : voices)
            v.reset();
    }

    // n samples of each form: out[f] receives form f's output (the block forms process in place).
    void process (const float* inL, const float* inR, float* const (&outL)[kFormCount],
                  float* const (&outR)[kFormCount], int n)
    {
        reference.processBlock (inL, inR, outL[kReference], outR[kReference], n);
        for (int j = 0; j < n; ++j)
        {
            const auto y = voices[kSingle].processSample (inL[j], inR[j]);
            outL[kSingle][j] = y.first;
            outR[kSingle][j] = y.second;
        }
        for (const int f : { kFourLanes, kWidestLanes })
        {
            std::copy (inL, inL + n, outL[f]);
            std::copy (inR, inR + n, outR[f]);
            voices[f].processBlock (outL[f], outR[f], outL[f], outR[f], n);
        }
    }
};

// The first sample at which form `f` (or, with `against`, that form instead of the reference)
// gives other bits than the reference in either channel, -1 when none does.
int firstDifference (const std::vector<float> (&left)[VoiceForms::kFormCount],
                     const std::vector<float> (&right)[VoiceForms::kFormCount], int f,
                     int against = VoiceForms::kReference)
{
    const auto a = static_cast<std::size_t> (against), b = static_cast<std::size_t> (f);
    for (std::size_t j = 0; j < left[a].size(); ++j)
        if (std::memcmp (&left[a][j], &left[b][j], sizeof (float)) != 0 ||
            std::memcmp (&right[a][j], &right[b][j], sizeof (float)) != 0)
            return static_cast<int> (j);
    return -1;
}

// Every form gives the reference's bits, and the block forms processSample's.
void expectFormsMatch (const std::vector<float> (&left)[VoiceForms::kFormCount],
                       const std::vector<float> (&right)[VoiceForms::kFormCount])
{
    for (int f = VoiceForms::kSingle; f < VoiceForms::kFormCount; ++f)
    {
        EXPECT_EQ (firstDifference (left, right, f), -1) << VoiceForms::kNames[f] << " against the reference";
        if (f != VoiceForms::kSingle)
        {
            EXPECT_EQ (firstDifference (left, right, f, VoiceForms::kSingle), -1)
                << VoiceForms::kNames[f] << " against processSample";
        }
    }
}
} // namespace

TEST (ModelVoice, SanitiseSetupSubstitutesClampsAndKeepsToAllowedFamilies)
{
    ModelVoice voice;
    VoiceSetup bad;
    bad.mix = kNaN;
    bad.decay = kInf;
    bad.predelayMs = -5.0f;
    bad.dampingHz = 1e9f;
    bad.highDecayDb = kNaN;
    bad.sizePercent = 5.0f;
    bad.modRateHz = -kInf;
    bad.lowCutHz = 4000.0f;
    bad.modelId = 900;
    bad.variant = -3;
    const auto s = voice.sanitiseSetup (bad);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.decay, 3.5f);
    EXPECT_EQ (s.predelayMs, 0.0f);
    EXPECT_EQ (s.dampingHz, 22000.0f);
    EXPECT_EQ (s.highDecayDb, -14.0f);
    EXPECT_EQ (s.sizePercent, 10.0f);
    EXPECT_EQ (s.modRateHz, 1.2f);
    EXPECT_EQ (s.lowCutHz, 1800.0f);
    EXPECT_EQ (s.modelId, 750);
    EXPECT_EQ (s.variant, 0);

    struct Case
    {
        const char* name;
        std::int32_t mask;
        int model;
        int expected;
    };
    const Case cases[] = {
        { "style families keep a style model", 0b111, 34, 34 },
        { "style families replace family 4", 0b111, 50, 0 },
        { "style families replace the multi-type model", 0b111, 749, 0 },
        { "style families replace an FDN model", 0b111, 493, 0 },
        { "family 2 alone gives its first model", 0b100, 6, 22 },
        { "family 10 alone gives 749", 1 << 10, 6, 749 },
        { "every family keeps any model", -1, 600, 600 },
        { "no family leaves the model", 0, 12, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        voice.allowedFamilyMask = c.mask;
        EXPECT_EQ (voice.sanitiseSetup (setupFor (c.model)).modelId, c.expected);
    }
}

// A model change holds for the new model's hold time, then fades over 250 ms. Asking for the
// model heard during the hold cancels; another model during the hold restarts the hold with it;
// a model asked for during the fade waits for the fade's end.
TEST (ModelVoice, ModelChangesHoldFadeCancelRestartAndQueue)
{
    constexpr int kFade = 12000; // 0.25 s
    const int hold12 = samplesOf (getModelInfo (12).holdMs);
    const int hold18 = samplesOf (getModelInfo (18).holdMs);
    ASSERT_EQ (hold12, 2400); // 50 ms

    struct Step
    {
        int model;   // asked for before running (-1: nothing asked)
        int samples; // then run
        int state;
        int current;
        int idle;   // model loaded into the engine not heard (-1: not checked)
        int queued; // -1: none
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const int steady = ModelVoice::kSteady, hold = ModelVoice::kHold, fade = ModelVoice::kFade;
    const Case cases[] = {
        { "hold, then fade, then the new model is heard",
          { { 12, 0, hold, 6, 12, -1 },
            { -1, hold12 - 1, hold, 6, 12, -1 },
            { -1, 1, fade, 6, 12, -1 },
            { -1, kFade - 10, fade, 6, 12, -1 },
            { -1, 20, steady, 12, -1, -1 } } },
        { "the model heard again during the hold cancels",
          { { 12, 100, hold, 6, 12, -1 }, { 6, 0, steady, 6, -1, -1 }, { -1, 3000, steady, 6, -1, -1 } } },
        { "another model during the hold restarts the hold",
          { { 12, 1000, hold, 6, 12, -1 },
            { 18, 0, hold, 6, 18, -1 },
            { -1, hold18 + kFade + 20, steady, 18, -1, -1 } } },
        { "a model during the fade waits, then crossfades",
          { { 12, hold12 + 10, fade, 6, 12, -1 },
            { 18, 0, fade, 6, 12, 18 },
            { -1, kFade, hold, 12, 18, -1 },
            { -1, hold18 + kFade + 20, steady, 18, -1, -1 } } },
        { "the incoming model again during the fade queues nothing",
          { { 12, hold12 + 10, fade, 6, 12, -1 }, { 12, 0, fade, 6, 12, -1 }, { -1, kFade, steady, 12, -1, -1 } } },
        { "the newest model asked for during the fade wins",
          { { 12, hold12 + 10, fade, 6, 12, -1 },
            { 18, 0, fade, 6, 12, 18 },
            { 34, 0, fade, 6, 12, 34 },
            { -1, kFade, hold, 12, 34, -1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto voice = makeRunningVoice (6);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE (testing::Message() << "step " << i);
            const auto& step = c.steps[i];
            if (step.model >= 0)
                voice->applySetup (setupFor (step.model));
            run (*voice, step.samples);
            EXPECT_EQ (ModelVoiceProbe::crossfadeState (*voice), step.state);
            EXPECT_EQ (ModelVoiceProbe::currentModelId (*voice), step.current);
            if (step.idle >= 0)
            {
                EXPECT_EQ (ModelVoiceProbe::idleModelId (*voice), step.idle);
            }
            EXPECT_EQ (ModelVoiceProbe::queuedModelId (*voice), step.queued);
        }
    }
}

TEST (ModelVoice, HoldTimesFollowTheNewModel)
{
    struct Case
    {
        const char* name;
        int model;
        float decay;
        int expectedHold;
    };
    const Case cases[] = {
        { "quad-line model 12: 50 ms", 12, 3.5f, samplesOf (50.0) },
        { "allpass-chain model 34: its own hold", 34, 3.5f, samplesOf (getModelInfo (34).holdMs) },
        { "model 48 holds its decay", 48, 2.0f, 96000 },
        { "model 48 holds at most 2.4 s", 48, 10.0f, 115200 },
        { "model 48 holds at least its table hold", 48, 0.02f, std::max (samplesOf (getModelInfo (48).holdMs), 4800) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto voice = makeRunningVoice (6);
        auto s = setupFor (c.model);
        s.decay = c.decay;
        voice->applySetup (s);
        EXPECT_EQ (ModelVoiceProbe::crossfadeState (*voice), ModelVoice::kHold);
        EXPECT_EQ (ModelVoiceProbe::holdSamples (*voice), c.expectedHold);
    }
}

// Preparing leaves the voice steady on the model of its setup, and a setup that arrives before
// the first sample is taken at once: the first tail after loading starts on the right model.
TEST (ModelVoice, PreparationSettlesOnTheModelOfTheSetup)
{
    ModelVoice voice;
    voice.allowedFamilyMask = 0b111;
    voice.applySetup (setupFor (18));
    voice.prepare (kRate, 512);
    EXPECT_EQ (ModelVoiceProbe::crossfadeState (voice), ModelVoice::kSteady);
    EXPECT_EQ (ModelVoiceProbe::currentModelId (voice), 18);
    EXPECT_EQ (ModelVoiceProbe::idleModelId (voice), 18);

    voice.applySetup (setupFor (34));
    EXPECT_EQ (ModelVoiceProbe::crossfadeState (voice), ModelVoice::kSteady);
    EXPECT_EQ (ModelVoiceProbe::currentModelId (voice), 34);
    EXPECT_EQ (ModelVoiceProbe::idleModelId (voice), 34);

    voice.processSample (0.0f, 0.0f);
    voice.applySetup (setupFor (35));
    EXPECT_EQ (ModelVoiceProbe::crossfadeState (voice), ModelVoice::kHold);
    EXPECT_EQ (ModelVoiceProbe::currentModelId (voice), 34);

    // A reset puts both engines on the setup's model at once.
    voice.reset();
    EXPECT_EQ (ModelVoiceProbe::crossfadeState (voice), ModelVoice::kSteady);
    EXPECT_EQ (ModelVoiceProbe::currentModelId (voice), 35);
}

TEST (ModelVoice, SizePercentGivesTheSizeFactor)
{
    struct Case
    {
        float percent;
        float factor;
    };
    const Case cases[] = { { 10.0f, 0.35f }, { 25.0f, 0.68f }, { 100.0f, 1.0f }, { 200.0f, 1.55f }, { 5.0f, 0.35f } };
    ModelVoice voice;
    voice.prepare (kRate, 64);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.percent << " %");
        auto s = setupFor (0);
        s.sizePercent = c.percent;
        voice.applySetup (s);
        EXPECT_NEAR (ModelVoiceProbe::sizeFactor (voice), c.factor, 1e-6f);
    }
}

// Mix 0 hands the input through untouched; mix 1 gives the wet signal alone.
TEST (ModelVoice, MixBlendsInputAndReverb)
{
    auto voice = makeRunningVoice (6, 0b111);
    auto s = setupFor (6);
    s.mix = 0.0f;
    s.predelayMs = 0.0f;
    voice->applySetup (s);
    voice->reset();
    for (int i = 0; i < 4800; ++i)
    {
        const float x = std::sin (0.05f * static_cast<float> (i));
        const auto y = voice->processSample (x, 0.5f * x);
        ASSERT_EQ (y.first, x);
        ASSERT_EQ (y.second, 0.5f * x);
    }

    s.mix = 1.0f;
    voice->applySetup (s);
    voice->reset();
    // The wet signal starts with the reverb, not with the input.
    const auto first = voice->processSample (1.0f, 1.0f);
    EXPECT_LT (std::fabs (first.first), 1e-6f);
    float energy = 0.0f;
    for (int i = 0; i < 4800; ++i)
    {
        const auto y = voice->processSample (0.0f, 0.0f);
        energy += y.first * y.first + y.second * y.second;
    }
    EXPECT_GT (energy, 0.0f);
}

// The colour equaliser of the eight models that have one: two peaking sections whose gain at
// their frequency is the table's; every other model leaves it off.
TEST (ModelVoice, ColourEqualiserPeaksWhereTheTableSays)
{
    struct Case
    {
        int model;
        bool enabled;
        double gainDb1, frequencyHz1, gainDb2, frequencyHz2;
    };
    const Case cases[] = {
        { 1, true, -1.5, 300.0, 2.5, 2500.0 },  { 54, true, 2.0, 350.0, -1.75, 4500.0 },
        { 90, true, 2.5, 180.0, -3.5, 3000.0 }, { 106, true, 2.0, 500.0, -2.0, 5000.0 },
        { 6, false, 0.0, 1000.0, 0.0, 1000.0 }, { 34, false, 0.0, 1000.0, 0.0, 1000.0 },
    };
    const auto gainDb = [] (const ModelVoiceFrontEnd::Biquad& s, double frequencyHz)
    {
        const std::complex<double> z = std::polar (1.0, 2.0 * juce::MathConstants<double>::pi * frequencyHz / kRate);
        const auto h = (s.b0 + s.b1 / z + s.b2 / (z * z)) / (1.0 + s.a1 / z + s.a2 / (z * z));
        return 20.0 * std::log10 (std::abs (h));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "model " << c.model);
        ModelVoiceFrontEnd frontEnd;
        frontEnd.setColourEq (c.model, kRate);
        EXPECT_EQ (frontEnd.colourEqEnabled, c.enabled);
        EXPECT_NEAR (gainDb (frontEnd.colourEq[0], c.frequencyHz1), c.gainDb1, 1e-6);
        EXPECT_NEAR (gainDb (frontEnd.colourEq[1], c.frequencyHz2), c.gainDb2, 1e-6);
    }
}

TEST (ModelVoice, StereoWidthHelper)
{
    struct Case
    {
        const char* name;
        float left, right, width;
        float expectedLeft, expectedRight;
    };
    const float g2 = 1.0f / std::sqrt (3.0f * 0.16f + 1.0f);
    const Case cases[] = {
        { "width 1 keeps the pair", 0.8f, -0.2f, 1.0f, 0.8f, -0.2f },
        { "width 0 folds to mono", 0.8f, -0.2f, 0.0f, 0.3f, 0.3f },
        { "width 2 doubles the side, lowered", 0.8f, -0.2f, 2.0f, (0.3f + 1.0f) * g2, (0.3f - 1.0f) * g2 },
        { "width above 2 counts as 2", 0.8f, -0.2f, 7.0f, (0.3f + 1.0f) * g2, (0.3f - 1.0f) * g2 },
        { "NaN width gives silence", 0.8f, -0.2f, kNaN, 0.0f, 0.0f },
        { "infinite input gives silence", kInf, 0.0f, 1.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        float l = c.left, r = c.right;
        applyStereoWidth (l, r, c.width);
        EXPECT_NEAR (l, c.expectedLeft, 1e-6f);
        EXPECT_NEAR (r, c.expectedRight, 1e-6f);
    }
}

// Blocks match sample-by-sample processing and the plain reference bit for bit, whatever the
// engine and the front end render at once, in four lanes and in the widest the processor has:
// rates from 22.05 to 192 kHz, blocks of 1 to 2048 samples, with and without the character
// stages, moving parameters (predelays from none to long, decays short enough to retune the late
// allpasses), model changes with their crossfades, a reset and non-finite or huge input.
TEST (ModelVoice, BlocksMatchSampleBySampleBitForBit)
{
    // A voiced model of the allpass-chain family besides its base models and a model of another.
    int voicedChainModel = -1;
    for (int model = 100; model <= 750 && voicedChainModel < 0; ++model)
        if (getModelInfo (model).family == ReverbFamily::AllpassChainReverb)
            voicedChainModel = model;
    ASSERT_GT (voicedChainModel, 0);

    const int blockSizes[] = { 1, 64, 2048, 7, 512, 63, 1000, 2, 65, 128 };
    struct Run
    {
        double rate;
        bool characterEnabled;
    };
    constexpr Run kRuns[] = { { 22050.0, true },  { 48000.0, true },  { 96000.0, true },
                              { 192000.0, true }, { 22050.0, false }, { 48000.0, false } };
    for (const auto& run : kRuns)
    {
        const double rate = run.rate;
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        SCOPED_TRACE (run.characterEnabled ? "character stages" : "no character stages");
        auto forms = std::make_unique<VoiceForms>();
        forms->prepare (setupFor (34), run.characterEnabled, rate, 2048);
        ModelVoice& single = forms->voices[VoiceForms::kSingle];
        const int length = static_cast<int> (rate * 2.0);
        std::vector<float> inL (static_cast<std::size_t> (length)), inR (inL.size());
        for (std::size_t n = 0; n < inL.size(); ++n)
        {
            inL[n] = n % 5003 == 0 ? 0.9f : 0.25f * std::sin (0.011f * static_cast<float> (n));
            inR[n] = n % 3001 == 0 ? -0.9f : 0.2f * std::cos (0.017f * static_cast<float> (n));
        }
        const auto at = [length] (double share) { return static_cast<std::size_t> (share * length); };
        inL[at (0.2)] = kNaN;
        inR[at (0.21)] = kInf;
        inL[at (0.22)] = 3.0e38f;
        inR[at (0.22) + 1] = -kInf;

        std::vector<float> outL[VoiceForms::kFormCount], outR[VoiceForms::kFormCount];
        for (int f = 0; f < VoiceForms::kFormCount; ++f)
        {
            outL[f].resize (inL.size());
            outR[f].resize (inL.size());
        }
        int block = 0;
        for (int start = 0; start < length; ++block)
        {
            const int n = std::min (blockSizes[block % 10], length - start);
            const double share = static_cast<double> (start) / length;
            auto s = setupFor (share < 0.2   ? 34
                               : share < 0.3 ? 18
                               : share < 0.5 ? voicedChainModel
                               : share < 0.7 ? 35
                                             : 6);
            s.decay = block % 7 == 4 ? 0.1f : 2.0f + static_cast<float> (block % 3);
            constexpr float kPredelaysMs[] = { 18.0f, 0.0f, 0.2f, 300.0f };
            s.predelayMs = kPredelaysMs[(block / 25) % 4];
            s.modDepth = share < 0.6 ? 35.0f : 100.0f;
            s.sizePercent = share < 0.4 ? 100.0f : 140.0f;
            s.mix = share > 0.8 ? 0.6f : 1.0f;
            if (block % 25 == 15)
            {
                // The predelay alone moves: it crossfades while every ramp rests.
                s = single.setup;
                s.predelayMs = kPredelaysMs[(block / 25 + 2) % 4];
            }
            if (block % 25 == 3 || block % 25 == 15)
                forms->applySetup (s);
            if (block == 140)
                forms->reset();

            const auto k = static_cast<std::size_t> (start);
            float* const l[] = { &outL[0][k], &outL[1][k], &outL[2][k], &outL[3][k] };
            float* const r[] = { &outR[0][k], &outR[1][k], &outR[2][k], &outR[3][k] };
            forms->process (inL.data() + start, inR.data() + start, l, r, n);
            start += n;
        }
        expectFormsMatch (outL, outR);
    }
}

// A voice whose character stages may not run leaves them unsized: it sounds bit for bit like a
// voice whose stages were sized and never run, through model changes and their crossfades, decay
// and size moves, a reset and non-finite or huge input, at rates from 22.05 to 192 kHz.
TEST (ModelVoice, UnsizedCharacterStagesSoundAsSizedOnesThatNeverRun)
{
    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ModelVoice unsized, sized;
        unsized.characterEnabled = false;
        sized.characterEnabled = true;
        for (auto* v : { &unsized, &sized })
        {
            v->applySetup (setupFor (25));
            v->prepare (rate, 512);
        }
        sized.characterEnabled = false; // sized for the stages, which never run

        const int length = static_cast<int> (rate * 1.2);
        const int blockSizes[] = { 1, 16, 512, 7, 64, 129 };
        std::vector<float> left (512), right (512), expectedLeft (512), expectedRight (512);
        int block = 0;
        for (int start = 0; start < length; ++block)
        {
            const int n = std::min (blockSizes[block % 6], length - start);
            const double share = static_cast<double> (start) / length;
            auto s = setupFor (share < 0.25 ? 25 : share < 0.5 ? 37 : share < 0.75 ? 53 : 54);
            s.decay = share < 0.6 ? 4.0f : 1.5f;
            s.sizePercent = share < 0.4 ? 100.0f : 170.0f;
            for (auto* v : { &unsized, &sized })
            {
                v->applySetup (s);
                if (block == 300)
                    v->reset();
            }
            for (int i = 0; i < n; ++i)
            {
                const int k = start + i;
                left[static_cast<size_t> (i)] = k % 4001 == 0   ? kNaN
                                                : k % 3001 == 0 ? 3.0e38f
                                                                : 0.3f * std::sin (0.013f * static_cast<float> (k));
                right[static_cast<size_t> (i)] =
                    k % 2999 == 0 ? -kInf : 0.2f * std::cos (0.007f * static_cast<float> (k));
            }
            expectedLeft = left;
            expectedRight = right;
            sized.processBlock (expectedLeft.data(), expectedRight.data(), expectedLeft.data(), expectedRight.data(),
                                n);
            unsized.processBlock (left.data(), right.data(), left.data(), right.data(), n);
            ASSERT_EQ (std::memcmp (left.data(), expectedLeft.data(), sizeof (float) * static_cast<size_t> (n)), 0)
                << "block at sample " << start;
            ASSERT_EQ (std::memcmp (right.data(), expectedRight.data(), sizeof (float) * static_cast<size_t> (n)), 0)
                << "block at sample " << start;
            start += n;
        }
    }
}

TEST (ModelVoice, OutputChainRunsMatchSampleBySampleWithDriveAndColour)
{
    // Without character stages a settled run takes the output chain stage by stage: the filters
    // of both channels side by side, then the drive, the trim, the colour equaliser and the gain.
    // Each form must give the reference's bits, in four lanes and in the widest.
    struct Case
    {
        const char* name;
        double rate;
        int model;
        int variant;
        float drive;
    };
    constexpr Case kCases[] = {
        { "colour equaliser, no drive", 48000.0, 54, 0, 50.0f },
        { "colour equaliser, drive", 22050.0, 90, 2, 80.0f },
        { "drive, no colour equaliser", 48000.0, 34, 1, 100.0f },
        { "drive amount 0", 192000.0, 35, 2, 0.0f },
    };
    const int blockSizes[] = { 16, 1, 64, 7, 33, 2048, 16, 5 };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        auto forms = std::make_unique<VoiceForms>();
        auto setup = setupFor (c.model);
        setup.variant = c.variant;
        setup.drive = c.drive;
        forms->prepare (setup, false, c.rate, 2048);
        const int length = static_cast<int> (c.rate);
        std::vector<float> inL (static_cast<std::size_t> (length)), inR (inL.size());
        for (std::size_t n = 0; n < inL.size(); ++n)
        {
            // Loud enough for the drive to bend it.
            inL[n] = 2.5f * std::sin (0.013f * static_cast<float> (n));
            inR[n] = n % 2999 == 0 ? -3.0f : 1.5f * std::cos (0.007f * static_cast<float> (n));
        }
        inL[inL.size() / 3] = kNaN;
        inR[inR.size() / 2] = 3.0e38f;
        std::vector<float> outL[VoiceForms::kFormCount], outR[VoiceForms::kFormCount];
        for (int f = 0; f < VoiceForms::kFormCount; ++f)
        {
            outL[f].resize (inL.size());
            outR[f].resize (inL.size());
        }
        int block = 0;
        for (int start = 0; start < length; ++block)
        {
            const int n = std::min (blockSizes[block % 8], length - start);
            if (block == 40)
            {
                // The low and high cuts move.
                auto s = forms->voices[VoiceForms::kSingle].setup;
                s.lowCutHz = 300.0f;
                s.highCutHz = 2500.0f;
                forms->applySetup (s);
            }
            const auto k = static_cast<std::size_t> (start);
            float* const l[] = { &outL[0][k], &outL[1][k], &outL[2][k], &outL[3][k] };
            float* const r[] = { &outR[0][k], &outR[1][k], &outR[2][k], &outR[3][k] };
            forms->process (inL.data() + start, inR.data() + start, l, r, n);
            start += n;
        }
        expectFormsMatch (outL, outR);
    }
}

// Each late allpass's lines hold its own length, the longest delay it takes (a short decay only
// shortens it): a front end gives the bits of one whose lines hold 20 ms, at the longest decay
// and while the allpasses retune to a short decay and back, at every rate.
TEST (ModelVoice, LateAllpassLinesOfTheirOwnLengthSoundAsLongerLines)
{
    constexpr double kLongerLineSeconds = 0.02;
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto engine = std::make_unique<ReverbFamilyEngine>();
        engine->prepare (rate, 0b111);
        engine->setModel (6, 1.0f);
        engine->reset();
        ModelVoiceFrontEnd own, longer;
        own.prepare (rate, false);
        longer.prepare (rate, false);
        const int longest = static_cast<int> (std::ceil (kLongerLineSeconds * rate));
        for (auto& a : longer.lateAllpasses)
        {
            ASSERT_LT (static_cast<float> (a.nominalDelay), static_cast<float> (longest));
            a.lineA.storage.assign (static_cast<std::size_t> (longest + 24), 0.0f);
            a.lineB.storage.assign (static_cast<std::size_t> (longest + 24), 0.0f);
            a.delayLimit = static_cast<float> (longest + 12);
        }
        for (int k = 0; k < ModelVoiceFrontEnd::kLateAllpassCount; ++k)
            EXPECT_LT (own.lateAllpasses[k].lineA.size(), longer.lateAllpasses[k].lineA.size());

        auto params = familytest::productParams (20.0f);
        VoiceOutputParams out;
        out.lowCutCoefficient = 0.995f; // a low cut near 40 Hz, which lets the reverb through
        double energy = 0.0;
        std::uint32_t noise = 12345u;
        ReverbOutputFrame frames[ModelVoiceFrontEnd::kLongestRun];
        float outputs[2][2][ModelVoiceFrontEnd::kLongestRun];
        const int total = static_cast<int> (0.9 * rate);
        for (int start = 0, block = 0; start < total; ++block)
        {
            // The longest decay, a short one the allpasses retune to, and back.
            params.decay = start < total / 3 || start >= 2 * total / 3 ? 20.0f : 0.2f;
            const int count = std::min (1 + (block * 37) % ModelVoiceFrontEnd::kLongestRun, total - start);
            for (int i = 0; i < count; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float x = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
                engine->process (frames[i], x, -0.5f * x, params);
            }
            own.finishRun (*engine, frames, count, params, out, false, rate, outputs[0][0], outputs[0][1]);
            longer.finishRun (*engine, frames, count, params, out, false, rate, outputs[1][0], outputs[1][1]);
            for (int c = 0; c < 2; ++c)
            {
                ASSERT_EQ (
                    0, std::memcmp (outputs[0][c], outputs[1][c], sizeof (float) * static_cast<std::size_t> (count)))
                    << "run at sample " << start << ", channel " << c;
                for (int i = 0; i < count; ++i)
                    energy += outputs[0][c][i] * outputs[0][c][i];
            }
            start += count;
        }
        EXPECT_GT (energy, 1.0);
    }
}

// The late allpasses as finishRun takes them (over a run while each is settled on its delay, else
// sample by sample through the bank) give the bits of plain retunable allpasses
// (fixtures/reference/RetunableAllpassReference.h) in the same two chains, L through allpasses 0
// and 2, R through 1 and 3: settling, retuning to a short decay and back, in runs of every
// length, in four lanes and, where the processor has them, in eight.
TEST (ModelVoice, LateAllpassesMatchPlainAllpasses)
{
    constexpr int kCount = ModelVoiceFrontEnd::kLateAllpassCount;
    constexpr int kLongest = ModelVoiceFrontEnd::kLongestRun;
    constexpr float kGains[kCount] = { 0.45f, -0.45f, -0.4f, 0.4f }; // the voice's late allpasses
    std::vector<VectorWidth> widths = { VectorWidth::sse2 };
    if (widestVectorWidth() == VectorWidth::avx2)
        widths.push_back (VectorWidth::avx2);
    for (const VectorWidth width : widths)
    {
        SCOPED_TRACE (width == VectorWidth::avx2 ? "eight lanes" : "four lanes");
        ModelVoiceFrontEnd frontEnd;
        frontEnd.prepare (kRate, false, width);
        std::vector<RetunableAllpassReference> plain;
        for (const auto& a : frontEnd.lateAllpasses)
            plain.emplace_back (a.lineA.size(), a.delayLimit, a.nominalDelay);
        std::uint32_t noise = 12345u;
        int runs = 0;
        const int total = static_cast<int> (0.9 * kRate);
        for (int start = 0, block = 0; start < total; ++block)
        {
            const float decay = start < total / 3 || start >= 2 * total / 3 ? 20.0f : 0.2f;
            const int count = std::min (1 + (block * 37) % kLongest, total - start);
            float late[2][kLongest];
            float expected[2][kLongest];
            for (int i = 0; i < count; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float x = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
                late[0][i] = x;
                late[1][i] = -0.5f * x;
                for (int c = 0; c < 2; ++c)
                {
                    float v = late[c][i];
                    for (int k = c; k < kCount; k += 2)
                        v = plain[static_cast<std::size_t> (k)].process (v, kGains[k], kRate, decay);
                    expected[c][i] = v;
                }
            }
            if (ModelVoiceFrontEndProbe::lateAllpassRun (frontEnd, late[0], late[1], count, kRate, decay))
                ++runs;
            else
                for (int i = 0; i < count; ++i)
                {
                    const float chainIn[2] = { late[0][i], late[1][i] };
                    float y[kCount];
                    frontEnd.lateAllpassBank.process<2> ([&frontEnd] (std::size_t k) -> RetunableAllpass&
                                                         { return frontEnd.lateAllpasses[k]; },
                                                         chainIn, kGains, kRate, decay, y);
                    late[0][i] = y[2];
                    late[1][i] = y[3];
                }
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (0, std::memcmp (late[c], expected[c], sizeof (float) * static_cast<std::size_t> (count)))
                    << "run at sample " << start << ", channel " << c;
            start += count;
        }
        EXPECT_GT (runs, 0);
    }
}
