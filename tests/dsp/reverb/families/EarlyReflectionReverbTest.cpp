// Reverb family 4 on its own: the line mix and its rotation stay orthogonal, the width stage,
// the first reflection's arrival, the slow width drift of the models that have it, and every
// model through a family engine.

#include "dsp/reverb/families/EarlyReflectionReverb.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace familytest;

TEST (EarlyReflectionReverb, LineMixAndRotationAreOrthogonal)
{
    // Columns of the mix (and of the mix followed by the rotation at the widest angle): unit
    // length and mutually orthogonal.
    for (const float coupling : { 0.0f, 0.42f })
    {
        const float c = std::cos (0.08f * coupling);
        const float s = std::sin (0.08f * coupling);
        float columns[12][12];
        for (int k = 0; k < 12; ++k)
        {
            float x[12] = {};
            x[k] = 1.0f;
            mixTwelveLines (x);
            rotateTwelveLines (x, c, s);
            for (int i = 0; i < 12; ++i)
                columns[k][i] = x[i];
        }
        for (int a = 0; a < 12; ++a)
            for (int b = a; b < 12; ++b)
            {
                double dot = 0.0;
                for (int i = 0; i < 12; ++i)
                    dot += static_cast<double> (columns[a][i]) * columns[b][i];
                EXPECT_NEAR (dot, a == b ? 1.0 : 0.0, 1e-6)
                    << "coupling " << coupling << ", columns " << a << ", " << b;
            }
    }
    float bad[12] = { std::numeric_limits<float>::infinity(), 1.0f };
    mixTwelveLines (bad);
    for (const float v : bad)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (EarlyReflectionReverb, WidthStage)
{
    struct Case
    {
        const char* name;
        float width;
        float left; // for the pair (1, 0)
        float right;
    };
    const float wide = 1.0f / std::sqrt (1.0f + 0.16f * (1.65f * 1.65f - 1.0f));
    const Case cases[] = {
        { "width 1 leaves the pair", 1.0f, 1.0f, 0.0f },
        { "width 0 makes it mono", 0.0f, 0.5f, 0.5f },
        { "width 0.5", 0.5f, 0.75f, 0.25f },
        { "width 1.65 with its level correction", 1.65f, (0.5f + 0.825f) * wide, (0.5f - 0.825f) * wide },
        { "width 3 stops at 1.65", 3.0f, (0.5f + 0.825f) * wide, (0.5f - 0.825f) * wide },
        { "negative width is mono", -1.0f, 0.5f, 0.5f },
        { "NaN width is mono", std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f },
    };
    for (const auto& c : cases)
    {
        float l = 1.0f;
        float r = 0.0f;
        applyWidth (l, r, c.width);
        EXPECT_NEAR (l, c.left, 1e-6f) << c.name;
        EXPECT_NEAR (r, c.right, 1e-6f) << c.name;
    }
}

TEST (EarlyReflectionReverb, FirstReflectionArrivesAtTapZero)
{
    // Tap 0 lies at 0.018 x sqrt(size) x earlySpanMs; its left read is 0.6 per mille shorter.
    struct Case
    {
        int modelId;
        float size;
        double spanMs;
    };
    const Case cases[] = { { 54, 1.0f, 68.0 }, { 64, 1.0f, 166.0 }, { 71, 2.0f, 24.0 }, { 50, 0.5f, 38.0 } };
    for (const auto& c : cases)
    {
        auto family = makeFamily<EarlyReflectionReverb> (48000.0, c.modelId, c.size);
        const auto frames = impulseResponse (*family, 4800, unmodulatedParams (2.0f));
        const double delay = 0.018 * std::sqrt (c.size) * c.spanMs * 48.0 * (1.0 - 0.006 * 0.12);
        int first = -1;
        for (std::size_t n = 0; n < frames.size() && first < 0; ++n)
            if (frames[n].earlyL != 0.0f)
                first = static_cast<int> (n);
        EXPECT_GE (first, static_cast<int> (std::floor (delay)) - 1) << c.modelId;
        EXPECT_LE (first, static_cast<int> (std::ceil (delay)) + 1) << c.modelId;
    }
}

TEST (EarlyReflectionReverb, WidthDriftsOnlyWhereTheModelAsksForIt)
{
    // The width LFO moves the early pair with the modulation depth for the models with width
    // modulation; without it the early pair ignores the depth.
    for (const int modelId : { 54, 55, 61, 71 })
    {
        const bool drifts = modelId != 54;
        auto still = makeFamily<EarlyReflectionReverb> (48000.0, modelId, 1.0f);
        auto moving = makeFamily<EarlyReflectionReverb> (48000.0, modelId, 1.0f);
        Noise a;
        Noise b;
        bool same = true;
        ReverbOutputFrame fa;
        ReverbOutputFrame fb;
        auto deep = productParams (2.0f);
        deep.modDepth = 1.0f;
        for (int n = 0; n < 24000; ++n)
        {
            const float xa = a.next();
            const float xb = b.next();
            still->process (fa, xa, -xa, unmodulatedParams (2.0f));
            moving->process (fb, xb, -xb, deep);
            same = same && fa.earlyL == fb.earlyL && fa.earlyR == fb.earlyR;
        }
        EXPECT_EQ (same, !drifts) << modelId;
    }
}

TEST (EarlyReflectionReverb, EveryModelRunsInTheFamilyEngine)
{
    for (int modelId = 50; modelId <= 72; ++modelId)
    {
        auto engine = std::make_unique<ReverbFamilyEngine>();
        engine->prepare (48000.0, 1 << 4);
        engine->setModel (modelId, 1.0f);
        engine->reset();
        Noise noise;
        ReverbOutputFrame frame;
        double energy = 0.0;
        bool finite = true;
        for (int n = 0; n < 24000; ++n)
        {
            const float x = n < 4800 ? noise.next() : 0.0f;
            engine->process (frame, x, 0.5f * x, productParams (3.0f));
            finite = finite && isFinite (frame);
            energy += n > 12000 ? static_cast<double> (frame.lateL) * frame.lateL : 0.0;
        }
        EXPECT_TRUE (finite) << modelId;
        EXPECT_GT (energy, 1e-6) << modelId;
    }
}
