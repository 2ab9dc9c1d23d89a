// Family 5 on its own: where its resonators are tuned, an input shelf that a bad sample cannot
// switch off, sizes beyond the range, and a network that is exactly linear without drive.

#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "fixtures/reference/AllpassDispersionReverbProbe.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace familytest;

namespace
{
constexpr double kRate = 48000.0;
} // namespace

TEST (AllpassDispersionReverb, ResonatorsAreTunedBetweenAbout100And340Hz)
{
    const AllpassDispersionReverb untuned;
    for (int i = 0; i < AllpassDispersionReverb::kLineCount; ++i)
    {
        EXPECT_EQ (AllpassDispersionReverbProbe::resonator (untuned, i).a1, 0.0f);
        EXPECT_EQ (AllpassDispersionReverbProbe::resonator (untuned, i).a2, 0.0f);
    }

    // Every model at two rates, and once more after a new preparation at another rate without a
    // new model: the same frequencies (within the rounding of a float coefficient), poles inside
    // 0.94..0.978.
    for (const int modelId : { 73, 74, 75, 104, 105, 106 })
    {
        auto at48 = makeFamily<AllpassDispersionReverb> (kRate, modelId, 1.0f);
        auto at96 = makeFamily<AllpassDispersionReverb> (2.0 * kRate, modelId, 1.0f);
        auto moved = makeFamily<AllpassDispersionReverb> (kRate, modelId, 1.0f);
        moved->prepare (2.0 * kRate);
        for (int i = 0; i < AllpassDispersionReverb::kLineCount; ++i)
        {
            const auto frequency = [i] (const AllpassDispersionReverb& f, double rate)
            {
                const auto& r = AllpassDispersionReverbProbe::resonator (f, i);
                return std::acos (r.a1 / (2.0 * r.radius)) * rate / (2.0 * M_PI);
            };
            const auto& r = AllpassDispersionReverbProbe::resonator (*at48, i);
            EXPECT_GE (r.radius, 0.94f);
            EXPECT_LE (r.radius, 0.978f);
            EXPECT_FLOAT_EQ (r.a2, -r.radius * r.radius);
            const double f = frequency (*at48, kRate);
            EXPECT_GE (f, 96.0) << modelId << ", line " << i;
            EXPECT_LE (f, 342.0) << modelId << ", line " << i;
            EXPECT_NEAR (frequency (*at96, 2.0 * kRate), f, 0.5) << modelId << ", line " << i;
            EXPECT_NEAR (frequency (*moved, 2.0 * kRate), f, 0.5) << modelId << ", line " << i;
        }
    }
}

TEST (AllpassDispersionReverb, ABadSampleLeavesTheInputShelfWorking)
{
    // A NaN sample leaves the shelf (and everything else) as a silent sample would: what follows
    // sounds exactly as after a 0, instead of the shelf staying switched off.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::signaling_NaN() };
    const auto p = productParams (2.0f);
    const auto response = [&p] (float first)
    {
        auto family = makeFamily<AllpassDispersionReverb> (kRate, 74, 1.0f);
        return render (*family, 12000, p,
                       [first] (int n, float& l, float& r)
                       {
                           l = n == 0 ? first : (n < 2400 ? 0.3f : 0.0f);
                           r = n == 0 ? first : 0.0f;
                       });
    };
    const auto afterSilence = response (0.0f);
    for (const float x : bad)
        EXPECT_TRUE (sameFrames (response (x), afterSilence)) << x;
}

TEST (AllpassDispersionReverb, SizesBeyondTheRangeActAsItsBounds)
{
    struct Case
    {
        float size;
        float bound;
    };
    const auto p = unmodulatedParams (2.0f);
    for (const Case c : { Case{ 0.2f, 0.55f }, Case{ 0.5f, 0.55f }, Case{ 1.8f, 1.65f }, Case{ 40.0f, 1.65f } })
    {
        auto beyond = makeFamily<AllpassDispersionReverb> (kRate, 104, c.size);
        auto bound = makeFamily<AllpassDispersionReverb> (kRate, 104, c.bound);
        EXPECT_TRUE (sameFrames (impulseResponse (*beyond, 24000, p), impulseResponse (*bound, 24000, p))) << c.size;
    }
}

TEST (AllpassDispersionReverb, WithoutDriveTheNetworkIsExactlyLinear)
{
    // Drive 0 bypasses both soft clips exactly: twice the input gives exactly twice the output.
    // With drive, the loud response is flattened.
    for (const float drive : { 0.0f, 1.0f })
    {
        auto p = productParams (4.0f);
        p.drive = drive;
        auto single = makeFamily<AllpassDispersionReverb> (kRate, 75, 1.0f);
        auto twice = makeFamily<AllpassDispersionReverb> (kRate, 75, 1.0f);
        const auto a = impulseResponse (*single, 24000, p, 0.5f);
        const auto b = impulseResponse (*twice, 24000, p, 1.0f);
        bool exact = true;
        for (std::size_t n = 0; n < a.size(); ++n)
            exact = exact && b[n].earlyL == 2.0f * a[n].earlyL && b[n].earlyR == 2.0f * a[n].earlyR &&
                    b[n].lateL == 2.0f * a[n].lateL && b[n].lateR == 2.0f * a[n].lateR;
        EXPECT_EQ (exact, drive == 0.0f) << "drive " << drive;
    }
}
