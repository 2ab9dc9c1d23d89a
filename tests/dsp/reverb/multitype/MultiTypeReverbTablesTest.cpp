/*
 * Checks the multi-type reverb's lookup tables, keyed by type or variant. Types sort into groups
 * 0, 1 and 2, and a type's early-reflection pattern, cluster line times and input taps are the
 * very tables of its group. Types outside the table fall back in two ways: their profile is the
 * default one, and their record is type 0's. The tests also check which types switch the early
 * stages on, that the records hold usable values for the stages they switch on, and that the
 * diffuser's lengths are converted to samples at a given rate and size.
 */
#include "dsp/reverb/multitype/MultiTypeReverbTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace rc = recordColumn;

TEST (MultiTypeReverbTables, LookupsByTypeAndVariant)
{
    struct Case
    {
        const char* name;
        int type;
        int group;
        int diffuserKind;
        float span;        // profile field 0
        float outputLift;  // profile field 22
        // An out-of-range type reads type 0's record but not type 0's profile: type 1000 gives 3.2
        // here, like type 0, yet span 180 and lift 0.22, like type 19, rather than type 0's 110
        // and 0.
        float outputLevel; // record column 41 (type 0's for a type out of range)
    };
    const Case cases[] = {
        { "type 0", 0, 0, 1, 110.0f, 0.0f, 3.2f },    { "type 1", 1, 1, 2, 72.0f, 0.0f, 2.9f },
        { "type 3", 3, 2, 3, 48.0f, 0.0f, 2.75f },    { "type 4", 4, 0, 1, 125.0f, 0.0f, 3.35f },
        { "type 6", 6, 2, 3, 78.0f, 0.04f, 2.9f },    { "type 7", 7, 0, 0, 270.0f, 0.22f, 3.25f },
        { "type 10", 10, 2, 0, 34.0f, 0.22f, 2.35f }, { "type 12", 12, 1, 0, 135.0f, 0.22f, 2.85f },
        { "type 16", 16, 1, 0, 54.0f, 0.22f, 2.48f }, { "type 17", 17, 1, 0, 28.0f, 0.22f, 2.42f },
        { "type 18", 18, 2, 0, 42.0f, 0.22f, 2.56f }, { "type 19", 19, 0, 0, 180.0f, 0.22f, 3.2f },
        { "type -1", -1, 0, 0, 180.0f, 0.22f, 3.2f }, { "type 1000", 1000, 0, 0, 180.0f, 0.22f, 3.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (typeGroup (c.type), c.group);
        EXPECT_EQ (diffuserKind (c.type), c.diffuserKind);
        EXPECT_FLOAT_EQ (getReverbTypeProfile (c.type)[0], c.span);
        EXPECT_FLOAT_EQ (getReverbTypeProfile (c.type)[22], c.outputLift);
        EXPECT_FLOAT_EQ (getReverbTypeRecord (c.type)[rc::outputLevel], c.outputLevel);
        // The tables are compared by address, so a type must share its group's storage and not
        // just equal values. The group number is passed as a type, so type 1 stands for group 1
        // and type 2 for group 2.
        EXPECT_EQ (&getEarlyReflectionPattern (c.type), &getEarlyReflectionPattern (c.group == 1   ? 1
                                                                                    : c.group == 2 ? 2
                                                                                                   : 0));
        EXPECT_EQ (&clusterLineTimesMs (c.type), &clusterLineTimesMs (c.group == 1 ? 1 : c.group == 2 ? 2 : 0));
        EXPECT_EQ (&inputClusterTapPositions (c.type), &inputClusterTapPositions (c.group == 1   ? 1
                                                                                  : c.group == 2 ? 2
                                                                                                 : 0));
    }

    struct VariantCase
    {
        int variant;
        float modulation;
        float highCutCap;
    };
    // Variants 3 and -1 get variant 0's voicing: modulation 0.88 and no high-cut below 20 kHz.
    const VariantCase variants[] = { { 0, 0.88f, 20000.0f },
                                     { 1, 1.28f, 12000.0f },
                                     { 2, 1.08f, 7000.0f },
                                     { 3, 0.88f, 20000.0f },
                                     { -1, 0.88f, 20000.0f } };
    for (const auto& v : variants)
    {
        SCOPED_TRACE (v.variant);
        EXPECT_FLOAT_EQ (getVariantVoicing (v.variant).modulationFactor, v.modulation);
        EXPECT_FLOAT_EQ (getVariantVoicing (v.variant).highCutCapHz, v.highCutCap);
    }
    // Spot values from inside the tables: the fourth cluster time of type 2, the first tap of type
    // 16, and the last reflection tap of group 0.
    EXPECT_FLOAT_EQ (clusterLineTimesMs (2)[3], 18.1f);
    EXPECT_FLOAT_EQ (inputClusterTapPositions (16)[0], 0.035f);
    EXPECT_FLOAT_EQ (longestTapTimeMs (getEarlyReflectionPattern (0)), 34.7f);
}

// Types 7-18 (and the default profile) run neither early reflections, cluster network nor
// diffuser; types 0-6 run all three.
TEST (MultiTypeReverbTables, OnlyTypesZeroToSixRunTheEarlyStages)
{
    // The loop runs from -1 to 19, so the default profile is checked on both sides of the table.
    // Any positive value among the early fields counts as the stages being on.
    for (int type = -1; type <= 19; ++type)
    {
        SCOPED_TRACE (type);
        const auto prof = getReverbTypeProfile (type);
        const bool early = type >= 0 && type <= 6;
        float earlyFields = 0.0f;
        for (int f : { 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19 })
            earlyFields += prof[f];
        EXPECT_EQ (earlyFields > 0.0f, early);
        EXPECT_EQ (diffuserKind (type) != 0, early);
    }
}

// The rows every type shares, and working values wherever a row switches a stage on; every time
// fits its line at the largest size.
TEST (MultiTypeReverbTables, RecordsHaveWorkingValuesForTheirStages)
{
    // Largest size factor: a time in columns 0-7 scales linearly with it, so 400 ms becomes 620
    // ms, which fits under the 650 ms line. Columns 8-39 scale with its square root, about 1.245.
    const float largestSize = 1.55f;
    for (int type = 0; type < kReverbTypeCount; ++type)
    {
        SCOPED_TRACE (type);
        const auto& rec = getReverbTypeRecord (type);
        EXPECT_FLOAT_EQ (rec[rc::echoTimeFactor], 1.0f);
        EXPECT_FLOAT_EQ (rec[rc::duckerRecoveryMs], type == 14 ? 1850.0f : type == 15 ? 720.0f : 400.0f);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_GT (rec[k], 4.0f);
            EXPECT_LT (rec[k] * largestSize, 650.0f);
        }
        for (int k = 8; k < 40; ++k)
        {
            EXPECT_GT (rec[k], 0.0f);
            EXPECT_LT (rec[k] * std::sqrt (largestSize), 120.0f);
        }
        // The echo stage is on only when its level is positive. Its eight times, stretched by 1.6,
        // must stay under 3.2 s, and its gains together must exceed 0.5.
        if (rec[rc::echoLevel] > 0.0f)
        {
            float gains = 0.0f;
            for (int k = 0; k < 8; ++k)
            {
                EXPECT_GT (rec[rc::echoTimesMs + k], 0.0f);
                EXPECT_LT (rec[rc::echoTimesMs + k] * 1.6f, 3200.0f);
                gains += rec[rc::echoGains + k];
            }
            EXPECT_GT (gains, 0.5f);
            EXPECT_GT (rec[rc::echoFeedback], 0.0f);
        }
        // A row with the resonator off keeps the default frequencies 220, 330, 440 and 660 Hz.
        if (rec[rc::resonatorLevel] > 0.0f)
            EXPECT_TRUE (rec[rc::resonatorHz] != 220.0f && rec[rc::resonatorRadius] > 0.99f);
        else
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ (rec[rc::resonatorHz + k],
                                 (std::array<float, 4>{ 220, 330, 440, 660 })[static_cast<std::size_t> (k)]);
        // A bloom amount is positive exactly when its length and its decay are both positive.
        EXPECT_EQ (rec[rc::bloomAmount] > 0.0f, rec[rc::bloomLengthMs] > 0.0f && rec[rc::bloomDecayMs] > 0.0f);
    }
    // Records for types 19 and -1 are the same object as type 0's record.
    EXPECT_EQ (&getReverbTypeRecord (19), &getReverbTypeRecord (0));
    EXPECT_EQ (&getReverbTypeRecord (-1), &getReverbTypeRecord (0));
}

TEST (MultiTypeReverbTables, DiffuserConfigInSamplesAtTheVoiceRate)
{
    struct Case
    {
        const char* name;
        int type;
        float scale;
        double rate;
        int kind;
        float gainA, gainB;
        float firstA, lastB; // samples
    };
    // Expected lengths are ms × rate / 1000 × size: type 0 at 48 kHz gives 1.3 × 48 = 62.4
    // samples. A tiny size still keeps one sample per line. Types without a diffuser report kind
    // 0, both stages off, zero gains and lengths of 1.
    const Case cases[] = {
        { "type 0 at 48 kHz", 0, 1.0f, 48000.0, 1, 0.46f, 0.54f, 1.3f * 48.0f, 11.1f * 48.0f },
        { "type 1 at 96 kHz, size 1.2", 1, 1.2f, 96000.0, 2, 0.56f, 0.62f, 0.9f * 96.0f * 1.2f, 8.6f * 96.0f * 1.2f },
        { "type 5 at 22.05 kHz", 5, 1.0f, 22050.0, 3, 0.24f, 0.3f, 0.7f * 22.05f, 6.3f * 22.05f },
        { "tiny scale keeps one sample", 2, 1e-6f, 44100.0, 3, 0.42f, 0.5f, 1.0f, 1.0f },
        { "type 7 has none", 7, 1.0f, 48000.0, 0, 0.0f, 0.0f, 1.0f, 1.0f },
        { "type 19 has none", 19, 1.0f, 48000.0, 0, 0.0f, 0.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = makeDiffuserConfig (c.type, c.scale, c.rate);
        EXPECT_EQ (d.kind, c.kind);
        EXPECT_EQ (d.stageAOn, c.kind != 0);
        EXPECT_EQ (d.stageBOn, c.kind != 0);
        EXPECT_FLOAT_EQ (d.stageAGain, c.gainA);
        EXPECT_FLOAT_EQ (d.stageBGain, c.gainB);
        // The tolerance is relative, 0.1% of the expected length.
        EXPECT_NEAR (d.stageALengths[0], c.firstA, 1e-3f * c.firstA);
        EXPECT_NEAR (d.stageBLengths[7], c.lastB, 1e-3f * c.lastB);
    }
}
