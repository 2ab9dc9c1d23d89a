#include "dsp/reverb/families/LoopAllpassReverb.h"

#include "fixtures/reference/LoopAllpassReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "dsp/reverb/PlainFormComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

using namespace familytest;

using NarrowLoopAllpassReverb = familytest::NarrowFamily<LoopAllpassReverb>;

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

// process works eight lines to a vector where the processor has AVX2 and four otherwise; the
// reference works them one by one. Every form must give the same bits at every rate, for the
// product's model and the deepest-modulated one, through moving parameters, glides, resets, model
// switches and bad input.
TEST (LoopAllpassReverb, LanesMatchTheReferenceBitForBit)
{
    struct Case
    {
        const char* name;
        double rate;
        int firstModel;
        int secondModel;
        float size;
    };
    const Case cases[] = {
        { "SMOOTH at 48 kHz", 48000.0, 6, 107, 1.0f },
        { "SMOOTH at 22.05 kHz", 22050.0, 6, 0, 1.0f },
        { "SMOOTH at 192 kHz", 192000.0, 6, 10, 1.0f },
        { "model 107 at 44.1 kHz, size 1.6", 44100.0, 107, 11, 1.6f },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ ((firstPlainFormDifference<LoopAllpassReverb, LoopAllpassReference> (c.rate, c.firstModel,
                                                                                       c.secondModel, c.size)),
                   "")
            << c.name;
        EXPECT_EQ ((firstPlainFormDifference<NarrowLoopAllpassReverb, LoopAllpassReference> (c.rate, c.firstModel,
                                                                                             c.secondModel, c.size)),
                   "")
            << c.name << ", four lanes";
        // The same script with each block given to processRun in runs.
        EXPECT_EQ ((firstPlainFormDifference<LoopAllpassReverb, LoopAllpassReference, true> (c.rate, c.firstModel,
                                                                                             c.secondModel, c.size)),
                   "")
            << c.name << ", in runs";
        EXPECT_EQ ((firstPlainFormDifference<NarrowLoopAllpassReverb, LoopAllpassReference, true> (
                       c.rate, c.firstModel, c.secondModel, c.size)),
                   "")
            << c.name << ", in runs with four lanes";
    }
}

// A run of samples with one set of parameters gives what the reference gives sample by sample,
// in eight and in four lanes: runs of 1 to 64 samples, parameters that change from run to run
// (the modulation rate too, so the kept LFO steps change), a glide, a model change, a reset and
// non-finite inputs. At the smallest sizes the first input allpass of line 0 lies 10 samples back
// (its oldest read sample), too near for eight samples of it to run side by side, or 11, just far
// enough.
TEST (LoopAllpassReverb, RunsMatchTheReferenceBitForBit)
{
    struct Case
    {
        const char* name;
        double rate;
        int firstModel;
        int secondModel;
        float size;
    };
    const Case cases[] = {
        { "SMOOTH at 22.05 kHz", 22050.0, 6, 0, 1.0f },
        { "SMOOTH at 48 kHz", 48000.0, 6, 107, 1.0f },
        { "model 107 at 192 kHz", 192000.0, 107, 6, 1.0f },
        { "SMOOTH at 22.05 kHz, size 0.02 (10 samples back)", 22050.0, 6, 0, 0.02f },
        { "SMOOTH at 22.05 kHz, size 0.025 (11 samples back)", 22050.0, 6, 0, 0.025f },
    };
    for (const auto& c : cases)
    {
        auto wide = makeFamily<LoopAllpassReverb> (c.rate, c.firstModel, c.size);
        auto narrow = makeNarrowFamily<LoopAllpassReverb> (c.rate, c.firstModel, c.size);
        auto plain = makeFamily<LoopAllpassReference> (c.rate, c.firstModel, c.size);
        const int difference =
            firstRunFormDifference (*wide, *narrow, *plain, c.rate, c.secondModel, true,
                                    [] (LoopAllpassReference& f, ReverbOutputFrame& out, float l, float r,
                                        const ReverbFamilyParams& p) { f.process (out, l, r, p); });
        EXPECT_EQ (difference, -1) << c.name << ": first difference at that sample";
    }
}

// The loop allpasses leave out their finiteness checks only where no value can leave the finite
// range. With their states at the largest float, some second allpasses overflow: the run forms
// must then flush them as the reference does, and carry on alike.
TEST (LoopAllpassReverb, LoopAllpassStatesAtTheLargestFloatMatchTheReference)
{
    auto wide = makeFamily<LoopAllpassReverb> (48000.0, 6, 1.0f);
    auto narrow = makeNarrowFamily<LoopAllpassReverb> (48000.0, 6, 1.0f);
    auto plain = makeFamily<LoopAllpassReference> (48000.0, 6, 1.0f);
    const auto p = productParams (3.0f);
    Noise noise;
    for (int n = 0; n < 24000; n += 16)
    {
        if (n == 12000)
            for (auto* f : { wide.get(), narrow.get(), &plain->state() })
                LoopAllpassReverbProbe::setLoopAllpassStates (*f, std::numeric_limits<float>::max());
        float inL[16], inR[16];
        for (int j = 0; j < 16; ++j)
        {
            inL[j] = 0.5f * noise.next();
            inR[j] = 0.5f * noise.next();
        }
        ReverbOutputFrame a[16], b[16];
        wide->processRun (a, inL, inR, 16, p);
        narrow->processRun (b, inL, inR, 16, p);
        for (int j = 0; j < 16; ++j)
        {
            ReverbOutputFrame r;
            plain->process (r, inL[j], inR[j], p);
            ASSERT_EQ (std::memcmp (&a[j], &r, sizeof (r)), 0) << "sample " << n + j;
            ASSERT_EQ (std::memcmp (&b[j], &r, sizeof (r)), 0) << "sample " << n + j << ", four lanes";
        }
    }
}
