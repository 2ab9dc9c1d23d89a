// Reverb family 3 on its own: the first early tap, the reverse gate's latency and reversed order,
// the transient bursts with their retrigger hold, the word-length threshold of the feedback, and
// every model through a family engine.

#include "dsp/reverb/shared/WordLengthReduction.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "dsp/reverb/families/TappedGateReverb.h"
#include "fixtures/reference/TappedGateReverbProbe.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace familytest;

namespace
{
constexpr double kRate = 48000.0;

int firstNonZero (const std::vector<ReverbOutputFrame>& frames)
{
    for (std::size_t n = 0; n < frames.size(); ++n)
    {
        const auto& f = frames[n];
        if (f.earlyL != 0.0f || f.earlyR != 0.0f || f.lateL != 0.0f || f.lateR != 0.0f)
            return static_cast<int> (n);
    }
    return -1;
}

int lastNonZero (const std::vector<ReverbOutputFrame>& frames)
{
    for (std::size_t n = frames.size(); n-- > 0;)
    {
        const auto& f = frames[n];
        if (f.earlyL != 0.0f || f.earlyR != 0.0f || f.lateL != 0.0f || f.lateR != 0.0f)
            return static_cast<int> (n);
    }
    return -1;
}

// Impulses of 1 on the left at the given samples.
std::vector<ReverbOutputFrame> clicks (TappedGateReverb& family, int length, const ReverbFamilyParams& p,
                                       std::vector<int> at)
{
    return render (family, length, p,
                   [&at] (int n, float& l, float&)
                   {
                       for (const int k : at)
                           l = n == k ? 1.0f : l;
                   });
}
} // namespace

TEST (TappedGateReverb, FirstEarlyTapArrivesAtItsDelay)
{
    // Tap 0 lies at 0.035 x sqrt(size) x tapSpanMs.
    struct Case
    {
        int modelId;
        float size;
        double spanMs;
    };
    const Case cases[] = { { 46, 1.0f, 48.0 }, { 44, 1.0f, 72.0 }, { 46, 2.0f, 48.0 }, { 103, 0.5f, 58.0 } };
    for (const auto& c : cases)
    {
        auto family = makeFamily<TappedGateReverb> (kRate, c.modelId, c.size);
        auto p = unmodulatedParams (2.0f);
        const auto frames = impulseResponse (*family, 4800, p);
        const double delay = 0.035 * std::sqrt (c.size) * c.spanMs * 48.0;
        int first = -1;
        for (std::size_t n = 0; n < frames.size() && first < 0; ++n)
            if (frames[n].earlyL != 0.0f)
                first = static_cast<int> (n);
        EXPECT_GE (first, static_cast<int> (std::floor (delay))) << c.modelId;
        EXPECT_LE (first, static_cast<int> (std::ceil (delay)) + 1) << c.modelId;
    }
}

TEST (TappedGateReverb, ReverseGatePlaysEachBurstBackwards)
{
    // Model 45 (sub-mode 2): silence until a burst of the decay length (at most 2.4 s) has been
    // recorded, then the recording from its end: the loudest early tap (tap 0, 0.035 x 110 ms
    // after the click) comes out that long before the playback ends.
    struct Case
    {
        float decay;
        int length;
    };
    for (const Case c : { Case{ 0.5f, 24000 }, Case{ 1.0f, 48000 }, Case{ 6.0f, 115200 } })
    {
        auto family = makeFamily<TappedGateReverb> (kRate, 45, 1.0f);
        ASSERT_EQ (TappedGateReverbProbe::subMode (*family), 2);
        const auto p = unmodulatedParams (c.decay);
        const auto frames = clicks (*family, 2 * c.length + 4800, p, { 0 });
        // The burst's last samples may already have died away to 0.
        EXPECT_GE (firstNonZero (frames), c.length - 1) << c.decay;
        EXPECT_LE (firstNonZero (frames), c.length + 480) << c.decay;
        std::size_t loudest = 0;
        for (std::size_t n = 0; n < frames.size(); ++n)
            if (std::fabs (frames[n].earlyL) > std::fabs (frames[loudest].earlyL))
                loudest = n;
        const double tap0 = 0.035 * 110.0 * 48.0;
        EXPECT_NEAR (static_cast<double> (loudest), 2.0 * (c.length - 1) - tap0, 2.0) << c.decay;
        EXPECT_LE (lastNonZero (frames), 2 * c.length - 1) << "one burst, played once";
    }
}

TEST (TappedGateReverb, TransientBurstsGateTheTail)
{
    // Model 47 (sub-mode 3), decay 0.5 s: a click opens a burst of 0.5 s whose envelope fades out
    // at its end; from then on the output is exactly 0. A click within 60 ms of the last one is ignored; a later one
    // restarts the burst.
    struct Case
    {
        const char* name;
        std::vector<int> at;
        int burstStart;
    };
    const Case cases[] = {
        { "one click", { 0 }, 0 },
        { "second click within the hold", { 0, 1440 }, 0 },
        { "second click after the hold", { 0, 4800 }, 4800 },
    };
    for (const auto& c : cases)
    {
        auto family = makeFamily<TappedGateReverb> (kRate, 47, 1.0f);
        ASSERT_EQ (TappedGateReverbProbe::subMode (*family), 3);
        const auto frames = clicks (*family, 48000, unmodulatedParams (0.5f), c.at);
        EXPECT_EQ (lastNonZero (frames), c.burstStart + 24000 - 1) << c.name;
    }

    // A burst held by a steady noise input keeps the tail sounding.
    auto gated = makeFamily<TappedGateReverb> (kRate, 47, 1.0f);
    auto p = unmodulatedParams (4.0f);
    p.diffusion = 0.5f;
    Noise noise;
    std::vector<float> input (24000);
    for (auto& x : input)
        x = noise.next();
    const auto frames =
        render (*gated, 24000, p, [&input] (int n, float& l, float&) { l = input[static_cast<std::size_t> (n)]; });
    EXPECT_GT (lateEnergy (frames, 12000, 24000), 1e-3);
}

TEST (TappedGateReverb, FeedbackWordLengthThreshold)
{
    // Model 102's 10 bits: 511 steps per unit once the value exceeds 64 of its 512 steps, the
    // value itself below 8 steps.
    struct Case
    {
        const char* name;
        float w;
        float expected;
    };
    const Case cases[] = {
        { "below 8 steps untouched", 7.0f / 512.0f + 1e-6f, 7.0f / 512.0f + 1e-6f },
        { "above 64 steps rounded", 0.2f, std::round (0.2f * 511.0f) / 511.0f },
        { "full scale clipped to 1", 3.0f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (reduceToWordLength (c.w, 10), c.expected, 1e-7f) << c.name;
}

TEST (TappedGateReverb, EveryModelRunsInTheFamilyEngine)
{
    const int models[] = { 44, 45, 46, 47, 48, 49, 99, 100, 101, 102, 103 };
    for (const int modelId : models)
    {
        auto engine = std::make_unique<ReverbFamilyEngine>();
        engine->prepare (kRate, 1 << 3);
        engine->setModel (modelId, 1.0f);
        engine->reset();
        Noise noise;
        ReverbOutputFrame frame;
        double energy = 0.0;
        bool finite = true;
        for (int n = 0; n < 48000; ++n)
        {
            const float x = n < 4800 ? noise.next() : 0.0f;
            engine->process (frame, x, -0.5f * x, productParams (0.3f));
            finite = finite && isFinite (frame);
            energy += static_cast<double> (frame.lateL) * frame.lateL;
        }
        EXPECT_TRUE (finite) << modelId;
        EXPECT_GT (energy, 1e-6) << modelId;
    }
}
