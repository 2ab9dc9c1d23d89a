// The per-type tables, the tone loudness compensation and the switch timings.
#include "dsp/engine/DelayTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Quiet NaN for the case where a non-finite tone must leave the gain at exactly 1.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Converts decibels to a linear amplitude factor, 10^(dB/20); for example -20 dB gives 0.1 and 0
// dB gives 1.
float dbToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

TEST (DelayTypes, TypeGainCurveInterpolatesTheRowInDecibels)
{
    struct Case
    {
        const char* name;
        float tone;
        int type;
        float gain;
    };
    // Each expected gain is a row value in decibels made linear. The between-breakpoint cases
    // average the two neighbouring dB values, so Clean at tone 5 expects the dB halfway between
    // its values at 0 and 10, not the halfway linear gain. Tone is held to 0..100 and type to the
    // table's rows, and a NaN tone yields unity.
    const Case cases[] = {
        { "Tape at tone 0", 0.0f, kDelayTypeTape, dbToGain (-23.0155f) },
        { "Clean at tone 100", 100.0f, kDelayTypeClean, dbToGain (-17.8869f) },
        { "Clean between 0 and 10", 5.0f, kDelayTypeClean, dbToGain (0.5f * (-22.6093f - 17.8110f)) },
        { "Old Tape between 55 and 60", 57.5f, kDelayTypeOldTape, dbToGain (0.5f * (1.3211f + 1.4874f)) },
        { "Quartz on a breakpoint", 90.0f, kDelayTypeQuartz, dbToGain (-13.9943f) },
        { "tone below 0 counts as 0", -20.0f, kDelayTypeBbd, dbToGain (-20.6942f) },
        { "tone above 100 counts as 100", 180.0f, kDelayTypeLoFi, dbToGain (-19.9027f) },
        { "type beyond 11 counts as 11", 0.0f, 40, dbToGain (-21.9940f) },
        { "negative type counts as 0", 0.0f, -3, dbToGain (-22.6093f) },
        { "NaN tone is flat", kNaN, kDelayTypeTape, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (typeGainCurve (c.tone, c.type), c.gain, c.gain * 1.0e-5f) << c.name;

    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        // Every row passes exactly unity gain at tone 50, so the centre of the tone range needs no
        // compensation.
        EXPECT_EQ (typeGainCurve (50.0f, type), 1.0f) << "type " << type;
        // Both ends of the tone range are 15 to 24 dB quieter than the middle.
        for (float tone : { 0.0f, 100.0f })
        {
            const float db = 20.0f * std::log10 (typeGainCurve (tone, type));
            EXPECT_LT (db, -15.0f) << "type " << type << " tone " << tone;
            EXPECT_GT (db, -24.0f) << "type " << type << " tone " << tone;
        }
    }
}

TEST (DelayTypes, SwitchPreRollAndSlapTime)
{
    struct Case
    {
        const char* name;
        int type;
        double sampleRate;
        int samples;
    };
    // The pre-roll is the type's time rounded up to whole samples. The tested non-Diffused types
    // wait 30 ms (1440 at 48 kHz; 661.5 rounds up to 662 at 22.05 kHz). Diffused waits 150 ms
    // (7200 at 48 kHz; 3307.5 rounds up to 3308). A zero rate still gives one sample.
    const Case cases[] = {
        { "Tape at 48 kHz", kDelayTypeTape, 48000.0, 1440 },
        { "Diffused at 48 kHz", kDelayTypeDiffused, 48000.0, 7200 },
        { "Clean at 22.05 kHz rounds up", kDelayTypeClean, 22050.0, 662 },
        { "Diffused at 22.05 kHz rounds up", kDelayTypeDiffused, 22050.0, 3308 },
        { "Quartz at 192 kHz", kDelayTypeQuartz, 192000.0, 5760 },
        { "Diffused at 192 kHz", kDelayTypeDiffused, 192000.0, 28800 },
        { "no rate still waits one sample", kDelayTypeSlap, 0.0, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (typeSwitchPreRollSamples (c.type, c.sampleRate), c.samples) << c.name;
    EXPECT_FLOAT_EQ (kTypeSwitchCrossfadeSeconds, 0.03f);

    // Slap holds its delay time within 30..250 ms, while Tape passes any time through unchanged.
    EXPECT_EQ (typeDelayTimeMs (kDelayTypeSlap, 5.0f), 30.0f);
    EXPECT_EQ (typeDelayTimeMs (kDelayTypeSlap, 900.0f), 250.0f);
    EXPECT_EQ (typeDelayTimeMs (kDelayTypeSlap, 120.0f), 120.0f);
    EXPECT_EQ (typeDelayTimeMs (kDelayTypeTape, 900.0f), 900.0f);
}

TEST (DelayTypes, RowsCarryTheCharacterOfEachType)
{
    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        // Profile and behaviour are separate per-type records; the loop checks each flag against
        // the one type, or family, that should carry it.
        const auto p = makeDelayTypeProfile (type);
        const auto& b = delayTypeBehaviour (type);
        EXPECT_LT (p.lowPassDarkHz, p.lowPassBrightHz) << type;
        EXPECT_LT (p.highPassHz, p.lowPassDarkHz) << type;
        EXPECT_EQ (p.phaser, type == kDelayTypePhasey) << type;
        EXPECT_EQ (p.holdFactor > 1.5f, type == kDelayTypeLoFi) << type;
        // Types 3, 4, 5, 8 and 9 form the analog family; the indices -1 and 12, outside the rows,
        // are outside it.
        EXPECT_EQ (isAnalogFamily (type), type == 3 || type == 4 || type == 5 || type == 8 || type == 9) << type;
        EXPECT_EQ (b.warmthAmount > 0.0f, type == kDelayTypeAnalog || type == kDelayTypeBbd) << type;
        EXPECT_EQ (b.tapeBiasAmount > 0.0f, type == kDelayTypeTape || type == kDelayTypeOldTape) << type;
        EXPECT_EQ (b.wetTrim < 1.0f, type == kDelayTypeAnalog) << type;
        EXPECT_EQ (b.minimumAutoGain, type == kDelayTypeQuartz ? 0.0625f : 0.5f) << type;
    }

    struct Bits
    {
        int type;
        float bits;
    };
    // Expected bits field of the profile for five of the types.
    for (const auto& row :
         { Bits{ kDelayTypeDigital, 13.0f }, Bits{ kDelayTypeAnalog, 18.0f }, Bits{ kDelayTypeBbd, 13.0f },
           Bits{ kDelayTypeLoFi, 7.0f }, Bits{ kDelayTypeClean, 24.0f } })
        EXPECT_EQ (makeDelayTypeProfile (row.type).bits, row.bits) << row.type;

    EXPECT_FALSE (isAnalogFamily (-1));
    EXPECT_FALSE (isAnalogFamily (12));
    // A type far past the last row falls back on a row whose high-pass matches Quartz's.
    EXPECT_EQ (makeDelayTypeProfile (99).highPassHz, makeDelayTypeProfile (kDelayTypeQuartz).highPassHz);
    EXPECT_EQ (kDefaultDelayType, kDelayTypeTape);
}
} // namespace
