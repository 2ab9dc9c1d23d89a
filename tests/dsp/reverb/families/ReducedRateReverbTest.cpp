// Family 6 on its own: the held output between runs of the network, the first run after a reset,
// the word length of the input, the models that exchange their sides, and a new rate without a
// new model.

#include "dsp/reverb/families/ReducedRateReverb.h"
#include "fixtures/reference/ReducedRateReverbProbe.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace familytest;

namespace
{
constexpr double kRate = 48000.0;

bool sameFrame (const ReverbOutputFrame& a, const ReverbOutputFrame& b)
{
    return a.earlyL == b.earlyL && a.earlyR == b.earlyR && a.lateL == b.lateL && a.lateR == b.lateR;
}

bool silent (const ReverbOutputFrame& f)
{
    return sameFrame (f, ReverbOutputFrame{});
}
} // namespace

TEST (ReducedRateReverb, OutputIsAStaircaseFromTheFirstRunOn)
{
    // The network runs on the last of every N samples: after a reset the first frames are 0, and
    // the output changes only on those samples.
    struct Case
    {
        int modelId;
        int decimation;
    };
    for (const Case c : { Case{ 76, 3 }, Case{ 77, 2 }, Case{ 79, 4 }, Case{ 85, 5 }, Case{ 108, 5 } })
    {
        auto family = makeFamily<ReducedRateReverb> (kRate, c.modelId, 1.0f);
        EXPECT_DOUBLE_EQ (ReducedRateReverbProbe::reducedRate (*family), kRate / c.decimation) << c.modelId;
        Noise noise;
        const auto frames = render (*family, 9600, productParams (2.0f),
                                    [&noise] (int, float& l, float& r)
                                    {
                                        l = noise.next();
                                        r = noise.next();
                                    });
        int changes = 0;
        for (int n = 0; n < static_cast<int> (frames.size()); ++n)
        {
            const auto& f = frames[static_cast<std::size_t> (n)];
            const bool run = (n + 1) % c.decimation == 0;
            if (n < c.decimation - 1)
                ASSERT_TRUE (silent (f)) << c.modelId << ", sample " << n;
            else if (!run)
                ASSERT_TRUE (sameFrame (f, frames[static_cast<std::size_t> (n - 1)])) << c.modelId << ", sample " << n;
            else if (n > 0 && !sameFrame (f, frames[static_cast<std::size_t> (n - 1)]))
                ++changes;
        }
        EXPECT_GT (changes, 9600 / c.decimation / 2) << c.modelId;
    }
}

TEST (ReducedRateReverb, InputBelowHalfAStepNeverEntersTheNetwork)
{
    // A constant input is averaged and rounded to the model's word length before it enters the
    // lines: below half a step it is 0 there, while the early taps still pass it.
    struct Case
    {
        const char* name;
        int modelId;
        float level;
        bool reachesTheLines;
    };
    const float halfStep8 = 0.5f / 127.0f;   // model 84: 8 bits
    const float halfStep12 = 0.5f / 2047.0f; // model 77: 12 bits
    const Case cases[] = {
        { "8 bits, just below half a step", 84, 0.98f * halfStep8, false },
        { "8 bits, just above half a step", 84, 1.02f * halfStep8, true },
        { "8 bits, negative below half a step", 84, -0.98f * halfStep8, false },
        { "12 bits, just below half a step", 77, 0.98f * halfStep12, false },
        { "12 bits, just above half a step", 77, 1.02f * halfStep12, true },
    };
    for (const auto& c : cases)
    {
        auto family = makeFamily<ReducedRateReverb> (kRate, c.modelId, 1.0f);
        const auto frames =
            render (*family, 24000, productParams (2.0f), [&c] (int, float& l, float& r) { l = r = c.level; });
        EXPECT_EQ (lateEnergy (frames, 0, frames.size()) > 0.0, c.reachesTheLines) << c.name;
        EXPECT_NE (frames.back().earlyL, 0.0f) << c.name;
    }
}

TEST (ReducedRateReverb, SomeModelsExchangeTheirSides)
{
    // A constant input on the left reaches the early pair through the 11 ms tap before any line
    // returns: 0.9 of it on the left and 0.1 on the right, the other way round for the models that
    // exchange their sides; models 84 and 88 add the tap to the left at 0.48 / 0.62 of its
    // weight.
    struct Case
    {
        int modelId;
        float leftOverRight;
    };
    const float extraTaps = (0.9f * 0.62f + 0.48f) / (0.1f * 0.62f);
    const Case cases[] = {
        { 76, 9.0f },      { 79, 1.0f / 9.0f }, { 81, 1.0f / 9.0f }, { 85, 1.0f / 9.0f }, { 108, 1.0f / 9.0f },
        { 84, extraTaps }, { 88, extraTaps },   { 89, 9.0f },        { 80, 9.0f },
    };
    for (const auto& c : cases)
    {
        auto family = makeFamily<ReducedRateReverb> (kRate, c.modelId, 1.0f);
        const auto frames = render (*family, 2400, unmodulatedParams (2.0f), [] (int, float& l, float&) { l = 0.5f; });
        const ReverbOutputFrame* first = nullptr;
        for (const auto& f : frames)
            if (f.earlyL != 0.0f || f.earlyR != 0.0f)
            {
                first = &f;
                break;
            }
        ASSERT_NE (first, nullptr) << c.modelId;
        EXPECT_NEAR (first->earlyL / first->earlyR, c.leftOverRight, 1e-4f * c.leftOverRight) << c.modelId;
    }
}

TEST (ReducedRateReverb, NewRateWithoutANewModelRunsAtTheNewReducedRate)
{
    // Prepared again at 96 kHz and given its size, the family sounds as one set up at 96 kHz from
    // the start: nothing of the 48 kHz reduced rate is left.
    auto family = makeFamily<ReducedRateReverb> (kRate, 80, 1.0f);
    render (*family, 4800, productParams (2.0f), [] (int n, float& l, float& r) { l = r = n % 7 == 0 ? 0.5f : 0.0f; });
    family->prepare (96000.0);
    EXPECT_DOUBLE_EQ (ReducedRateReverbProbe::reducedRate (*family), 32000.0);
    family->setSize (1.0f, true);
    family->reset();
    auto fresh = makeFamily<ReducedRateReverb> (96000.0, 80, 1.0f);
    const auto p = unmodulatedParams (2.0f);
    EXPECT_TRUE (sameFrames (impulseResponse (*family, 19200, p), impulseResponse (*fresh, 19200, p)));
}
