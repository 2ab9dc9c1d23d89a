/*
 * Checks the reverb model tables through their lookup functions, with each test standing alone.
 * getModelInfo and remapModelId are checked across the base, derived, extended and multi-type id
 * ranges and beyond them. Voicings from makeModelVoicing are compared field by field through a
 * flat 25-float view, against defaults, against extended rows and against reference numbers, and
 * derived voicings are checked against their limits. Further tests check that extended rows
 * without values of their own copy a chosen listed row, how decay-level rows interpolate, and how
 * the size percentage maps to a factor.
 */
#include "dsp/reverb/shared/ReverbModelTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

namespace
{
// Element i of the returned array is the i-th float in the voicing's storage; the 25-element
// reference arrays below and the "field i" messages use this order.
std::array<float, 25> fieldsOf (const ModelVoicing& v)
{
    std::array<float, 25> fields{};
    std::memcpy (fields.data(), &v, sizeof (v));
    return fields;
}

// The family as a plain integer, so cases can list families as numbers and the style test can use
// it as a bit position.
int familyNumber (ReverbFamily family)
{
    return static_cast<int> (family);
}

// c counts from the first derived id, not from model 0; the two index ranges that return true get
// the wider loop limits in the limits test.
bool isStrongIndex (int c)
{
    return (c >= 232 && c <= 255) || (c >= 352 && c <= 383);
}
} // namespace

// Ids outside 0 to 750 fall back to family 0 with a 50 ms hold, which differs from model 0's own
// 55 ms. Model 748 is family 0 yet holds 73 ms, because its row lists a 53 ms loop and 53 + 20 =
// 73 exceeds the base's 55 ms.
TEST (ReverbModelTables, ModelInfoGivesFamilyAndHold)
{
    struct Case
    {
        const char* name;
        int modelId;
        int family;
        float holdMs;
    };
    const Case cases[] = {
        { "SMOOTH style model", 6, 0, 55.0f },
        { "DENSE style model", 18, 1, 50.0f },
        { "LARGE style model", 34, 2, 75.0f },
        { "STUDIO style model", 35, 2, 75.0f },
        { "first base model", 0, 0, 55.0f },
        { "family 0 tail id 107", 107, 0, 55.0f },
        { "first quad-line model", 12, 1, 50.0f },
        { "last allpass-chain model", 43, 2, 75.0f },
        { "tapped-gate model", 44, 3, 55.0f },
        { "tapped-gate upper range", 103, 3, 55.0f },
        { "early-reflection model", 72, 4, 90.0f },
        { "dispersion model", 73, 5, 100.0f },
        { "dispersion upper range", 106, 5, 100.0f },
        { "reduced-rate model", 88, 6, 40.0f },
        { "last base model", 108, 6, 40.0f },
        { "rotating-matrix model", 98, 7, 110.0f },
        { "FDN room row", 493, 8, 49.516f },
        { "FDN tank row", 557, 9, 83.956f },
        { "classic row keeps base hold", 621, 0, 55.0f },
        { "character row on rotating base", 717, 7, 110.0f },
        { "character row raised by its loop", 748, 0, 73.0f },
        { "multi-type model 749", 749, 10, 110.0f },
        { "multi-type model 750", 750, 10, 110.0f },
        { "id above the table", 751, 0, 50.0f },
        { "negative id", -1, 0, 50.0f },
        { "far out of range", 100000, 0, 50.0f },
    };
    for (const auto& c : cases)
    {
        const ModelInfo info = getModelInfo (c.modelId);
        EXPECT_EQ (familyNumber (info.family), c.family) << c.name;
        // The tolerance allows for holds that are not round numbers, such as 49.516 ms.
        EXPECT_NEAR (info.holdMs, c.holdMs, 1e-3f) << c.name;
    }
}

// Base ids map to themselves, derived ids map to a base, and extended rows map to their row's base
// model (716 gives 72, 748 gives 107). Multi-type, out-of-range and negative ids come back
// unchanged.
TEST (ReverbModelTables, RemapGivesTheBaseModel)
{
    struct Case
    {
        int modelId;
        int base;
    };
    const Case cases[] = { { 6, 6 },     { 108, 108 }, { 109, 9 },   { 125, 12 }, { 492, 89 }, { 493, 0 },
                           { 557, 0 },   { 621, 0 },   { 625, 1 },   { 716, 72 }, { 717, 89 }, { 748, 107 },
                           { 749, 749 }, { 750, 750 }, { 751, 751 }, { -7, -7 } };
    for (const auto& c : cases)
        EXPECT_EQ (remapModelId (c.modelId), c.base) << "model " << c.modelId;
}

TEST (ReverbModelTables, StyleModelsReachFamiliesZeroToTwo)
{
    struct Case
    {
        const char* style;
        int engineModelId;
        int modelId;
        int family;
    };
    const Case cases[] = {
        { "SMOOTH", 25, 6, 0 }, { "DENSE", 37, 18, 1 }, { "LARGE", 53, 34, 2 }, { "STUDIO", 54, 35, 2 }
    };
    unsigned mask = 0;
    for (const auto& c : cases)
    {
        // Engine ids are model ids shifted by kEngineModelIdOffset, so SMOOTH's engine id 25 lands
        // on model 6.
        const int modelId = c.engineModelId - kEngineModelIdOffset;
        EXPECT_EQ (modelId, c.modelId) << c.style;
        EXPECT_EQ (familyNumber (getModelInfo (modelId).family), c.family) << c.style;
        EXPECT_EQ (remapModelId (modelId), modelId) << c.style;
        // One bit is set per family reached, so the check below of 0x7 holds only when families 0,
        // 1 and 2 are all reached and no other.
        mask |= 1u << familyNumber (getModelInfo (modelId).family);
    }
    EXPECT_EQ (mask, 0x7u);
}

TEST (ReverbModelTables, IdRangesCoverZeroTo750)
{
    EXPECT_EQ (kFirstModelId, 0);
    EXPECT_EQ (kLastModelId, 750);
    EXPECT_EQ (kDerivedModelCount, 384);
    EXPECT_EQ (kExtendedModelCount, 256);
    // These three checks require the four id ranges to follow one another with no gap or overlap.
    EXPECT_EQ (kLastBaseModelId + 1, kFirstDerivedModelId);
    EXPECT_EQ (kLastDerivedModelId + 1, kFirstExtendedModelId);
    EXPECT_EQ (kLastExtendedModelId + 1, kFirstMultiTypeModelId);

    // Every id from 0 to 750 is swept, each checked by the rule of its range.
    for (int id = kFirstModelId; id <= kLastModelId; ++id)
    {
        const ModelInfo info = getModelInfo (id);
        const int family = familyNumber (info.family);
        ASSERT_GE (family, 0) << id;
        ASSERT_LE (family, 10) << id;
        EXPECT_GT (info.holdMs, 0.0f) << id;
        EXPECT_LE (info.holdMs, 740.0f) << id;

        if (id <= kLastBaseModelId)
        {
            EXPECT_EQ (remapModelId (id), id) << id;
            EXPECT_LT (family, 8) << id;
        }
        else if (id <= kLastDerivedModelId)
        {
            const int base = remapModelId (id);
            ASSERT_GE (base, 0) << id;
            ASSERT_LE (base, kLastBaseModelId) << id;
            const ModelInfo baseInfo = getBaseModelInfo (base);
            EXPECT_EQ (info.family, baseInfo.family) << id;
            const float expectedHold = std::max (baseInfo.holdMs, makeModelVoicing (id).loopLengthMs + 20.0f);
            EXPECT_FLOAT_EQ (info.holdMs, expectedHold) << id;
        }
        else if (id <= kLastExtendedModelId)
        {
            const ExtendedModelRow* row = getExtendedModelRow (id);
            ASSERT_NE (row, nullptr) << id;
            // Kind 0 rows are family 8, kind 1 rows are family 9, and any other kind takes its
            // base model's family.
            EXPECT_EQ (family, row->kind == 0   ? 8
                               : row->kind == 1 ? 9
                                                : familyNumber (getBaseModelInfo (row->baseModel).family))
                << id;
        }
        else
        {
            EXPECT_EQ (family, 10) << id;
        }
    }
    // The ids just below and just above the extended range have no row.
    EXPECT_EQ (getExtendedModelRow (492), nullptr);
    EXPECT_EQ (getExtendedModelRow (749), nullptr);
}

// Defaults cover base models, the kind 0 and kind 1 extended rows (493, 556, 557, 620), the
// multi-type ids and ids out of range. Only derived ids and kind 2 extended rows produce voicings,
// which the next tests check.
TEST (ReverbModelTables, VoicingDefaultsForUnvoicedModels)
{
    const std::array<float, 25> defaults = { 1, 1, 0, 1, 1, 1,  1,     1, 1, 1,    1, 1,   1,
                                             1, 1, 0, 0, 0, 80, 12000, 0, 0, 0.2f, 0, 0.1f };
    EXPECT_EQ (fieldsOf (ModelVoicing{}), defaults);

    const int unvoiced[] = { 0, 6, 18, 34, 35, 108, 493, 556, 557, 620, 749, 750, -1, 751 };
    for (int id : unvoiced)
        EXPECT_EQ (fieldsOf (makeModelVoicing (id)), defaults) << "model " << id;
}

TEST (ReverbModelTables, ExtendedBaseFamilyRowsBecomeVoicings)
{
    // Row 622's values are either copied or rescaled. Its first value becomes sizeScale, while its
    // tone of 7770 Hz becomes both loopToneHz and toneScale = 7770 / 11000. Its 0.26 ms mod depth
    // becomes both loopModDepthMs and outputMotion = 0.08 × 0.26. driveScale's 0.35 does not
    // appear among the row's values.
    const ModelVoicing v = makeModelVoicing (622);
    const auto& value = getExtendedModelRow (622)->values;
    EXPECT_FLOAT_EQ (v.sizeScale, 0.9737f);
    EXPECT_FLOAT_EQ (v.modRateScale, value[13]);
    EXPECT_FLOAT_EQ (v.modDepthScale, value[14]);
    EXPECT_FLOAT_EQ (v.toneScale, 7770.0f / 11000.0f);
    EXPECT_FLOAT_EQ (v.driveScale, 0.35f);
    EXPECT_FLOAT_EQ (v.inputWidth, 0.9f);
    EXPECT_FLOAT_EQ (v.outputWidth, 1.07f);
    EXPECT_FLOAT_EQ (v.earlyLevel, 0.8112f);
    EXPECT_FLOAT_EQ (v.lateLevel, 1.12f);
    EXPECT_FLOAT_EQ (v.loopAmount, 0.027f);
    EXPECT_FLOAT_EQ (v.loopFeedback, 0.055f);
    EXPECT_FLOAT_EQ (v.loopLengthMs, 22.0f);
    EXPECT_FLOAT_EQ (v.loopToneHz, 7770.0f);
    EXPECT_FLOAT_EQ (v.loopDrive, 0.003f);
    EXPECT_FLOAT_EQ (v.loopModDepthMs, 0.26f);
    EXPECT_FLOAT_EQ (v.outputMotion, 0.08f * 0.26f);
    // Fields the rows do not set keep their defaults.
    EXPECT_FLOAT_EQ (v.diffusionOffset, 0.0f);
    EXPECT_FLOAT_EQ (v.lowCrossoverScale, 1.0f);
    EXPECT_FLOAT_EQ (v.outputLevel, 1.0f);
    EXPECT_FLOAT_EQ (v.loopCrossfeed, 0.0f);
    EXPECT_FLOAT_EQ (v.loopModRateScale, 0.2f);
    EXPECT_FLOAT_EQ (v.driftRateScale, 0.1f);
}

// Reference voicings computed independently from the generation rules (hash, spread classes,
// family loop ranges, traits and limits).
TEST (ReverbModelTables, DerivedVoicingsMatchReferenceValues)
{
    struct Case
    {
        const char* name;
        int modelId;
        std::array<float, 25> fields;
    };
    // A field passes if it is within 2e-5 relative to its magnitude, and never less than 2e-5
    // absolute; for example 18537.2 may differ by about 0.37.
    const Case cases[] = {
        { "109: first derived, family 0 base",
          109,
          { 0.996963f, 1,        -0.108008f, 0.93519f,  1.44847f,  1,          1,         1.22795f,  1.13015f,
            0.918699f, 1.14522f, 0.866086f,  1.18272f,  1.19775f,  1.02879f,   0.161292f, 0.156681f, 0.770158f,
            27.7929f,  18537.2f, 0.0511257f, 0.225476f, 0.334054f, 0.0236924f, 0.127009f } },
        { "200: spread 0.62, tapped-gate base",
          200,
          { 0.906888f, 1,         -0.013121f, 1.30137f,  0.65145f,  1,          1,          1.20335f,   0.965843f,
            0.600276f, 0.887136f, 0.893916f,  1.27333f,  1.0491f,   1.01968f,   0.0368578f, 0.0848806f, 0.456663f,
            15.6496f,  16712.1f,  0.0141856f, 0.318368f, 0.355605f, 0.0135127f, 0.121096f } },
        { "345: strong class, rotating base",
          345,
          { 1.0256f,  1,         0.0545117f, 0.698369f, 0.580304f, 1,         1,        0.472943f, 1.39355f,
            1.13123f, 0.484552f, 0.765827f,  1.30507f,  0.890365f, 1.04502f,  0.45138f, 0.701462f, 0.7f,
            496.969f, 1505.61f,  0.194051f,  2.60123f,  0.593878f, 0.218808f, 0.436146f } },
        { "365: first with traits 13-15",
          365,
          { 0.923436f, 1,        0.116019f, 1.42161f, 2.86571f,  1,         1,         1.04983f,  0.813138f,
            1.48052f,  1.37336f, 0.571324f, 2.04008f, 1.2826f,   1.08202f,  0.398794f, 0.332543f, 0.490722f,
            137.425f,  9889.67f, 0.205031f, 4.61113f, 0.179828f, 0.211591f, 0.139108f } },
        { "400: spread 0.76", 400, { 1.04997f,  1,         0.101303f, 0.948265f, 3.21451f,  1,        1,
                                     0.984645f, 1.241f,    1.35936f,  1.4434f,   0.523396f, 2.01785f, 1.82765f,
                                     1.07268f,  0.540869f, 0.644286f, 0.412745f, 305.996f,  12206.2f, 0.109493f,
                                     4.27254f,  0.659643f, 0.222932f, 0.325703f } },
        { "492: last derived, strong",
          492,
          { 1.05214f,  1,        0.0158345f, 0.677814f, 2.08707f,  1,         1,         0.652289f, 1.1196f,
            0.721787f, 1.217f,   0.491784f,  2.12738f,  1.67299f,  1.0235f,   0.579701f, 0.733449f, 0.34119f,
            582.97f,   12409.6f, 0.0982895f, 12.0f,     0.185394f, 0.185043f, 0.0446274f } },
    };
    for (const auto& c : cases)
    {
        const auto fields = fieldsOf (makeModelVoicing (c.modelId));
        for (std::size_t i = 0; i < fields.size(); ++i)
            EXPECT_NEAR (fields[i], c.fields[i], 2e-5f * std::max (1.0f, std::abs (c.fields[i])))
                << c.name << ", field " << i;
    }
}

TEST (ReverbModelTables, DerivedVoicingsStayInsideTheirLimits)
{
    bool strongAmountAboveWeakLimit = false;
    // Each derived id is checked for finite fields, fixed reserved fields and global ranges, then
    // for loop limits that depend on its class.
    for (int id = kFirstDerivedModelId; id <= kLastDerivedModelId; ++id)
    {
        const int c = id - kFirstDerivedModelId;
        const ModelVoicing v = makeModelVoicing (id);
        const auto fields = fieldsOf (v);
        for (float x : fields)
            ASSERT_TRUE (std::isfinite (x)) << id;
        EXPECT_EQ (v.reserved1, 1.0f) << id;
        EXPECT_EQ (v.reserved5, 1.0f) << id;
        EXPECT_EQ (v.reserved6, 1.0f) << id;
        EXPECT_GE (v.sizeScale, 0.58f) << id;
        EXPECT_LE (v.sizeScale, 1.62f) << id;
        EXPECT_GE (v.lateLevel, 1.0f) << id;
        EXPECT_LE (v.lateLevel, 2.3f) << id;
        EXPECT_GE (v.loopLengthMs, 7.0f) << id;
        EXPECT_LE (v.loopLengthMs, 720.0f) << id;
        EXPECT_GE (v.loopToneHz, 650.0f) << id;
        EXPECT_LE (v.loopToneHz, 20000.0f) << id;
        EXPECT_LE (v.loopModDepthMs, 12.0f) << id;
        EXPECT_LE (v.outputMotion, 0.68f) << id;

        const bool strong = isStrongIndex (c);
        // Strong indices allow loopAmount up to 0.72 and loopFeedback up to 0.8. Other indices
        // below 256 allow 0.4 and 0.62, and the rest allow 0.58 and 0.72.
        const float amountLimit = strong ? 0.72f : c < 256 ? 0.4f : 0.58f;
        const float feedbackLimit = strong ? 0.8f : c < 256 ? 0.62f : 0.72f;
        EXPECT_LE (v.loopAmount, amountLimit) << id;
        EXPECT_LE (v.loopFeedback, feedbackLimit) << id;
        // This records whether any strong model goes beyond what a weak one may, so the last check
        // fails if the wider limit never matters.
        if (strong && v.loopAmount > 0.58f)
            strongAmountAboveWeakLimit = true;

        // From 365 on every derived model carries traits 13, 14 and 15, which lift the late level
        // by 1.2 x 1.1 x 1.24 from at least 1.06.
        if (id >= 365)
        {
            // 0xE000 is bits 13, 14 and 15 together, so this requires all three traits to be set.
            EXPECT_EQ (derivedModelTraits[static_cast<std::size_t> (c)] & 0xE000, 0xE000) << id;
            // 1.2 × 1.1 × 1.24 = 1.6368, and 1.06 × 1.6368 ≈ 1.735, which clears 1.7.
            EXPECT_GE (v.lateLevel, 1.7f) << id;
        }
    }
    EXPECT_TRUE (strongAmountAboveWeakLimit) << "the strong classes never used their wider loop limit";
}

TEST (ReverbModelTables, ExtendedRowsFollowTheirGroups)
{
    struct Case
    {
        int modelId;
        const char* name;
        int kind;
        int base;
    };
    const Case cases[] = {
        { 493, "Room - Booth Close", 0, 0 },
        { 496, "Room - Booth Soft", 0, 0 },
        { 556, "Room - Open Studio Soft", 0, 0 },
        { 557, "Tank - Vocal Silk Close", 1, 0 },
        { 620, "Tank - Clear Hall Soft", 1, 0 },
        { 621, "Classic - Vocal Linen Close", 2, 0 },
        { 623, "Classic - Vocal Linen Wide", 2, 0 },
        { 716, "Classic - Natural Distance Soft", 2, 72 },
        { 717, "Character - Distant Arches Close", 2, 89 },
        { 745, "Character - Magnetic Silk Close", 2, 107 },
        { 748, "Character - Magnetic Silk Soft", 2, 107 },
    };
    for (const auto& c : cases)
    {
        const ExtendedModelRow* row = getExtendedModelRow (c.modelId);
        ASSERT_NE (row, nullptr) << c.name;
        EXPECT_EQ (std::string (row->name), c.name);
        EXPECT_EQ (row->kind, c.kind) << c.name;
        EXPECT_EQ (row->baseModel, c.base) << c.name;
    }
    // Kind follows the id alone: 493 to 556 are kind 0, 557 to 620 are kind 1, and the rest are
    // kind 2; only kind 2 rows may name a nonzero base.
    for (int id = kFirstExtendedModelId; id <= kLastExtendedModelId; ++id)
    {
        const ExtendedModelRow& row = *getExtendedModelRow (id);
        const int expectedKind = id <= 556 ? 0 : id <= 620 ? 1 : 2;
        EXPECT_EQ (row.kind, expectedKind) << id;
        if (expectedKind != 2)
        {
            EXPECT_EQ (row.baseModel, 0) << id;
        }
    }
}

// Listed rows must hold exactly the values shown, and every other extended row must equal the best
// listed row of its own kind.
TEST (ReverbModelTables, ExtendedRowsWithoutOwnValuesCopyTheNearestListedRow)
{
    struct Listed
    {
        int modelId;
        std::array<float, kExtendedValueCount> values;
    };
    const Listed listed[] = {
        { 493,
          { 13.94f, 0.21f, 8820, 0.3f, 0.039f, 0.78f, 0.936f, 1.32f, 1.1f, 0.928f, 1, 1.3f, 0, 0.86f, 1, 0, 0, 0 } },
        { 494, { 18.19f, 0.3136f, 10290, 0.3f, 0.06f, 1.07f, 0.988f, 1.32f, 1.1f, 0.954f, 1, 1.3f, 0, 1, 1, 0, 0, 0 } },
        { 557,
          { 38.54f, 0.555f, 10440, 0.59f, 0.065f, 0.78f, 0.936f, 1.1f, 1.1f, 0.928f, 1, 1.3f, 0, 0.86f, 1, 0, 0, 0 } },
        { 621,
          { 0.7462f, 0.51f, 6660, 0.6f, 0.13f, 0.78f, 0.6084f, 1.12f, 0.9f, 0.8f, 1, 2, 0.003f, 0.55f, 0.3f, 0.015f,
            0.03f, 17 } },
        { 622,
          { 0.9737f, 0.7616f, 7770, 0.6f, 0.26f, 1.07f, 0.8112f, 1.12f, 0.9f, 0.8f, 1, 2, 0.003f, 0.64f, 0.41f, 0.027f,
            0.055f, 22 } },
        { 717,
          { 0.7462f, 0.78f, 6660, 0.6f, 0.35f, 0.78f, 0.6084f, 1.12f, 0.9f, 0.8f, 1, 2, 0.015f, 0.55f, 0.72f, 0.09f,
            0.12f, 38 } },
        { 748,
          { 1.23625f, 0.9086f, 5868, 0.6f, 1.4f, 0.95f, 0.8814f, 1.12f, 1.035f, 0.87f, 1, 2, 0.015f, 0.82f, 1.17f,
            0.195f, 0.255f, 53 } },
    };
    auto valuesOf = [] (int id)
    {
        std::array<float, kExtendedValueCount> values{};
        std::copy (std::begin (getExtendedModelRow (id)->values), std::end (getExtendedModelRow (id)->values),
                   values.begin());
        return values;
    };
    // The suffix is the row's position within the extended range modulo 4; for example 625 gives
    // (625 − 493) % 4 = 0.
    auto suffixOf = [] (int id) { return (id - kFirstExtendedModelId) % 4; };

    for (const auto& l : listed)
        EXPECT_EQ (valuesOf (l.modelId), l.values) << "listed row " << l.modelId;

    for (int id = kFirstExtendedModelId; id <= kLastExtendedModelId; ++id)
    {
        const int kind = getExtendedModelRow (id)->kind;
        const Listed* best = nullptr;
        // The tuple compares lexicographically: a matching suffix wins first, then the smaller id
        // distance, then the lower id. For 625 (suffix 0), kind 2 offers 621 (suffix 0, distance
        // 4) and 717 (suffix 0, distance 92), so 621 wins. For 623 (suffix 2), no listed kind 2
        // row matches, so the nearest row, 622, wins.
        auto rank = [&] (const Listed& l) {
            return std::make_tuple (suffixOf (l.modelId) == suffixOf (id) ? 0 : 1, std::abs (l.modelId - id),
                                    l.modelId);
        };
        for (const auto& l : listed)
            if (getExtendedModelRow (l.modelId)->kind == kind && (best == nullptr || rank (l) < rank (*best)))
                best = &l;
        // Each kind has at least one listed row, so a best row is always found.
        ASSERT_NE (best, nullptr) << id;
        EXPECT_EQ (valuesOf (id), best->values) << "model " << id << " should copy " << best->modelId;
    }
}

TEST (ReverbModelTables, DecayLevelRowsExistForTheStyleModelsOnly)
{
    // The sweep runs from −1 to 751, so ids just outside the table must also return null.
    for (int id = -1; id <= kLastModelId + 1; ++id)
    {
        const bool expected = id == 6 || id == 18 || id == 34 || id == 35;
        EXPECT_EQ (getDecayLevelRow (id) != nullptr, expected) << id;
    }

    const auto& row6 = getDecayLevelRow (6)->levelsDb;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float decaySeconds;
        float expectedDb;
    };
    // Levels are interpolated linearly against the logarithm of decay time, hold the end levels
    // beyond the axis, and treat NaN as the shortest decay.
    const Case cases[] = {
        { "first breakpoint", 0.1f, 10.003f },
        { "below the axis holds the first level", 0.01f, 10.003f },
        { "NaN counts as the shortest decay", kNaN, 10.003f },
        { "4 s is the 0 dB point", 4.0f, 0.0f },
        { "last breakpoint", 40.0f, -7.615f },
        { "above the axis holds the last level", 400.0f, -7.615f },
        { "log midpoint of 2 and 2.8 s", std::sqrt (2.0f * 2.8f), (2.716f + 1.413f) / 2.0f },
        { "20 s between 16 and 23", 20.0f,
          -5.146f + static_cast<float> (std::log (20.0 / 16.0) / std::log (23.0 / 16.0)) * (-6.231f + 5.146f) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (interpolateDecayLevelDb (row6, c.decaySeconds), c.expectedDb, 1e-4f) << c.name;
}

TEST (ReverbModelTables, SizeFactorOfSizePercent)
{
    struct Case
    {
        float percent;
        float factor;
    };
    // The factor is clamped to 0.35 below 10 % and to 1.55 above 200 %, and is linear between the
    // breakpoints. So 17.5 % gives (0.35 + 0.68) / 2 = 0.515, 62.5 % gives (0.68 + 1) / 2 = 0.84,
    // and 150 % gives (1 + 1.55) / 2 = 1.275, while NaN gives 1.
    const Case cases[] = { { 10, 0.35f },     { 25, 0.68f },
                           { 100, 1.0f },     { 200, 1.55f },
                           { 5, 0.35f },      { 400, 1.55f },
                           { 17.5f, 0.515f }, { 62.5f, 0.84f },
                           { 150, 1.275f },   { std::numeric_limits<float>::quiet_NaN(), 1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (modelSizeFactor (c.percent), c.factor, 1e-5f) << c.percent << " %";
}
