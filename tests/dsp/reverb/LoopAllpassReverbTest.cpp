#include "dsp/reverb/LoopAllpassReverb.h"

#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

using namespace familytest;

// The input drive of model 6 (drive scale 0.025) is bypassed exactly while 0.025 x drive is at
// most 1e-6; the feedback drive (scale 0.025 + 0.035) starts earlier. A bypassed stage keeps the
// family linear, so twice the input gives exactly twice the output.
TEST (LoopAllpassReverb, DriveStagesBypassBelowTheirThresholds)
{
    struct Case
    {
        const char* name;
        float drive;
        bool earlyLinear;
        bool lateLinear;
    };
    const Case cases[] = {
        { "drive 0", 0.0f, true, true },
        { "drive 3.9e-5: only the feedback drive acts", 3.9e-5f, true, false },
        { "drive 1: both act", 1.0f, false, false },
    };
    for (const auto& c : cases)
    {
        auto p = unmodulatedParams (2.0f);
        p.drive = c.drive;
        auto once = makeFamily<LoopAllpassReverb> (48000.0, 6, 1.0f);
        auto twice = makeFamily<LoopAllpassReverb> (48000.0, 6, 1.0f);
        const auto a = impulseResponse (*once, 12000, p, 0.5f);
        const auto b = impulseResponse (*twice, 12000, p, 1.0f);
        bool earlyLinear = true;
        bool lateLinear = true;
        for (std::size_t n = 0; n < a.size(); ++n)
        {
            earlyLinear = earlyLinear && 2.0f * a[n].earlyL == b[n].earlyL && 2.0f * a[n].earlyR == b[n].earlyR;
            lateLinear = lateLinear && 2.0f * a[n].lateL == b[n].lateL && 2.0f * a[n].lateR == b[n].lateR;
        }
        EXPECT_EQ (earlyLinear, c.earlyLinear) << c.name;
        EXPECT_EQ (lateLinear, c.lateLinear) << c.name;
    }
}
