/*
 * Answers, for a reverb model id, which reverb family runs it, how long a crossfade holds on a
 * model change, and which ModelVoicing of scales and outer-loop settings it uses, along with
 * decay-dependent level corrections and a size curve. Base ids look up a range table. Extended ids
 * read their row of extendedModelRows. Derived ids name a base model in derivedModelBase and get a
 * voicing generated from a hash of their index, shaped by their spread class, their base model's
 * family and a trait mask from derivedModelTraits. Generation runs in a fixed order: first values
 * with their own limits, loop values, trait changes bit by bit, then final limits, so one id
 * always yields the same voicing. Nothing is cached between calls, so getModelInfo of a derived id
 * builds the whole voicing just to read its loop length.
 */
#include "dsp/reverb/shared/ReverbModelTables.h"

#include "dsp/primitives/DspPrimitives.h"

#include <algorithm>
#include <cmath>

// clang-format off
constexpr std::array<std::int32_t, kDerivedModelCount> derivedModelBase = {
    /* 109-124 */ 9, 2, 6, 3, 1, 4, 8, 7, 0, 6, 10, 0, 1, 11, 5, 11,
    /* 125-140 */ 12, 18, 19, 13, 16, 16, 15, 15, 14, 20, 18, 16, 19, 12, 16, 21,
    /* 141-156 */ 22, 25, 28, 29, 28, 23, 26, 31, 24, 32, 27, 32, 25, 29, 30, 28,
    /* 157-172 */ 33, 40, 33, 39, 34, 34, 36, 36, 37, 38, 41, 43, 36, 43, 36, 35,
    /* 173-188 */ 34, 42, 46, 46, 45, 45, 44, 46, 46, 44, 46, 46, 44, 44, 47, 47,
    /* 189-204 */ 49, 48, 48, 49, 49, 47, 49, 47, 49, 47, 52, 50, 52, 51, 52, 50,
    /* 205-220 */ 50, 50, 51, 52, 50, 51, 51, 52, 57, 64, 65, 63, 66, 54, 68, 70,
    /* 221-236 */ 55, 72, 56, 68, 59, 59, 59, 59, 71, 62, 69, 55, 67, 64, 65, 56,
    /* 237-252 */ 75, 74, 73, 74, 74, 75, 73, 74, 75, 73, 79, 80, 76, 79, 80, 76,
    /* 253-268 */ 81, 86, 84, 83, 81, 48, 82, 85, 88, 82, 87, 86, 50, 69, 68, 53,
    /* 269-284 */ 56, 51, 70, 55, 59, 72, 35, 9, 37, 26, 32, 43, 40, 39, 48, 21,
    /* 285-300 */ 14, 20, 84, 12, 15, 88, 94, 92, 53, 72, 63, 66, 68, 69, 68, 56,
    /* 301-316 */ 22, 29, 46, 49, 23, 26, 45, 48, 52, 50, 54, 41, 42, 51, 70, 95,
    /* 317-332 */ 12, 16, 13, 15, 27, 47, 45, 17, 83, 84, 47, 48, 82, 86, 34, 43,
    /* 333-348 */ 36, 37, 38, 42, 48, 89, 39, 95, 92, 90, 91, 107, 92, 89, 97, 91,
    /* 349-364 */ 95, 108, 94, 93, 105, 86, 83, 106, 98, 108, 97, 100, 107, 101, 89, 108,
    /* 365-380 */ 34, 33, 27, 43, 70, 36, 42, 37, 38, 39, 33, 40, 39, 89, 95, 29,
    /* 381-396 */ 56, 34, 66, 51, 36, 32, 43, 70, 69, 68, 37, 26, 39, 92, 89, 28,
    /* 397-412 */ 90, 33, 97, 98, 41, 2, 9, 100, 101, 89, 94, 106, 92, 95, 90, 97,
    /* 413-428 */ 52, 72, 68, 53, 51, 67, 70, 55, 69, 62, 59, 41, 56, 63, 89, 72,
    /* 429-444 */ 52, 51, 50, 53, 55, 52, 50, 71, 67, 64, 65, 70, 59, 89, 72, 63,
    /* 445-460 */ 56, 63, 64, 65, 72, 53, 72, 63, 66, 66, 68, 70, 59, 41, 89, 53,
    /* 461-476 */ 89, 95, 97, 89, 90, 95, 89, 93, 91, 91, 92, 90, 107, 89, 95, 91,
    /* 477-492 */ 107, 101, 108, 91, 90, 92, 107, 94, 98, 95, 89, 97, 107, 95, 92, 89,
};

// One 16-bit mask per derived model, in the same order as derivedModelBase; makeDerivedVoicing
// applies the kTraitChanges rows of each set bit, so a mask of 0 leaves the generated values
// changed only by the final limits.
constexpr std::array<std::uint16_t, kDerivedModelCount> derivedModelTraits = {
    /* 109-116 */ 0x0408, 0x0404, 0x0004, 0x0018, 0x0001, 0x0009, 0x0005, 0x0021,
    /* 117-124 */ 0x0010, 0x0005, 0x0009, 0x0800, 0x0801, 0x0012, 0x0046, 0x044a,
    /* 125-132 */ 0x0800, 0x0002, 0x0004, 0x0001, 0x0009, 0x0005, 0x0009, 0x0012,
    /* 133-140 */ 0x0050, 0x004a, 0x0050, 0x0081, 0x0006, 0x0018, 0x0201, 0x0052,
    /* 141-148 */ 0x0002, 0x0006, 0x0040, 0x0044, 0x0050, 0x0008, 0x0001, 0x0801,
    /* 149-156 */ 0x0004, 0x0801, 0x0012, 0x0001, 0x0012, 0x0042, 0x0048, 0x0052,
    /* 157-164 */ 0x0048, 0x0046, 0x0060, 0x0050, 0x0006, 0x000a, 0x0004, 0x0801,
    /* 165-172 */ 0x0018, 0x0001, 0x0009, 0x0804, 0x0808, 0x0004, 0x0008, 0x0801,
    /* 173-180 */ 0x0052, 0x0050, 0x0801, 0x0009, 0x0081, 0x0100, 0x0008, 0x0201,
    /* 181-188 */ 0x0001, 0x0012, 0x0005, 0x0009, 0x0050, 0x004a, 0x0081, 0x0080,
    /* 189-196 */ 0x0081, 0x0100, 0x0102, 0x0801, 0x0005, 0x0400, 0x0002, 0x0281,
    /* 197-204 */ 0x0009, 0x00c2, 0x0802, 0x0801, 0x080a, 0x0810, 0x0002, 0x0001,
    /* 205-212 */ 0x0801, 0x0821, 0x0812, 0x0012, 0x0801, 0x0800, 0x0408, 0x0852,
    /* 213-220 */ 0x0802, 0x0006, 0x000a, 0x0012, 0x0810, 0x0004, 0x0008, 0x0800,
    /* 221-228 */ 0x0001, 0x0006, 0x000a, 0x0018, 0x0400, 0x0404, 0x0408, 0x0404,
    /* 229-236 */ 0x0801, 0x0810, 0x0805, 0x0809, 0x0812, 0x0016, 0x080a, 0x0052,
    /* 237-244 */ 0x0401, 0x0400, 0x0404, 0x0408, 0x0410, 0x0401, 0x0420, 0x0410,
    /* 245-252 */ 0x0640, 0x0452, 0x0201, 0x0200, 0x0200, 0x0208, 0x0204, 0x0202,
    /* 253-260 */ 0x0280, 0x0202, 0x0201, 0x0202, 0x0281, 0x0340, 0x0608, 0x0205,
    /* 261-268 */ 0x0202, 0x0600, 0x0242, 0x0252, 0x0801, 0x0804, 0x0808, 0x0801,
    /* 269-276 */ 0x0802, 0x0810, 0x0800, 0x0801, 0x0c08, 0x0852, 0x0011, 0x0408,
    /* 277-284 */ 0x0008, 0x0401, 0x0801, 0x0012, 0x0006, 0x0018, 0x0100, 0x0052,
    /* 285-292 */ 0x0040, 0x0050, 0x0201, 0x0202, 0x0600, 0x0201, 0x1050, 0x1046,
    /* 293-300 */ 0x0802, 0x0806, 0x0812, 0x0810, 0x0800, 0x0801, 0x0808, 0x0852,
    /* 301-308 */ 0x0202, 0x0206, 0x0201, 0x0201, 0x0208, 0x0601, 0x0281, 0x0300,
    /* 309-316 */ 0x0802, 0x0801, 0x0800, 0x0408, 0x0801, 0x0810, 0x0018, 0x1052,
    /* 317-324 */ 0x0202, 0x0201, 0x0200, 0x0600, 0x0208, 0x0281, 0x0280, 0x0242,
    /* 325-332 */ 0x0202, 0x0201, 0x0281, 0x0300, 0x0600, 0x0242, 0x0012, 0x0004,
    /* 333-340 */ 0x0009, 0x0008, 0x0401, 0x0001, 0x0100, 0x1052, 0x0050, 0x1042,
    /* 341-348 */ 0x1052, 0x104c, 0x100c, 0x1448, 0x1026, 0x1046, 0x1054, 0x1448,
    /* 349-356 */ 0x1046, 0x120a, 0x1050, 0x1052, 0x1442, 0x1212, 0x1252, 0x1460,
    /* 357-364 */ 0x1052, 0x1244, 0x1042, 0x1340, 0x1458, 0x10c2, 0x1252, 0x1246,
    /* 365-372 */ 0xe050, 0xe050, 0xe050, 0xe050, 0xe050, 0xe051, 0xe051, 0xe450,
    /* 373-380 */ 0xe450, 0xe050, 0xe050, 0xe054, 0xe058, 0xe052, 0xe050, 0xe054,
    /* 381-388 */ 0xe052, 0xe050, 0xe050, 0xe050, 0xe050, 0xe050, 0xe050, 0xe050,
    /* 389-396 */ 0xe054, 0xe050, 0xe450, 0xe450, 0xe050, 0xe050, 0xe052, 0xe050,
    /* 397-404 */ 0xf054, 0xe050, 0xe050, 0xe050, 0xe450, 0xe454, 0xe458, 0xe150,
    /* 405-412 */ 0xe0d0, 0xe052, 0xf050, 0xe050, 0xe050, 0xe054, 0xe054, 0xe050,
    /* 413-420 */ 0xe850, 0xe054, 0xe050, 0xe050, 0xe050, 0xe050, 0xe050, 0xe051,
    /* 421-428 */ 0xe051, 0xe051, 0xec50, 0xe450, 0xe054, 0xe058, 0xe052, 0xe054,
    /* 429-436 */ 0xe050, 0xe050, 0xe050, 0xe050, 0xe051, 0xe850, 0xe850, 0xe851,
    /* 437-444 */ 0xe050, 0xe050, 0xe050, 0xe050, 0xe450, 0xe052, 0xe054, 0xe058,
    /* 445-452 */ 0xe050, 0xe050, 0xe050, 0xe050, 0xe054, 0xe058, 0xe054, 0xe052,
    /* 453-460 */ 0xe050, 0xe050, 0xe052, 0xe050, 0xe450, 0xe458, 0xe052, 0xe058,
    /* 461-468 */ 0xe050, 0xe054, 0xe058, 0xe05a, 0xe056, 0xe052, 0xe052, 0xe050,
    /* 469-476 */ 0xe058, 0xe058, 0xe05a, 0xe050, 0xe450, 0xe056, 0xe050, 0xe058,
    /* 477-484 */ 0xf050, 0xf050, 0xf058, 0xf050, 0xe054, 0xe058, 0xe454, 0xf058,
    /* 485-492 */ 0xf050, 0xf052, 0xe052, 0xe051, 0xe450, 0xe054, 0xf050, 0xe052,
};
// clang-format on

namespace
{
// Family and crossfade hold of the base models, one row per id range.
struct BaseModelRange
{
    // First and last id of the range, both included; a single-id range has them equal.
    int firstId;
    int lastId;
    ReverbFamily family;
    // Crossfade hold in milliseconds, which getModelInfo returns as is or raises for extended and
    // derived models.
    float holdMs;
};

// The rows cover ids 0 through 108 without overlap but not in id order, so the linear search in
// getBaseModelInfo finds at most one match.
constexpr BaseModelRange kBaseModelRanges[] = {
    { 0, 11, ReverbFamily::LoopAllpassReverb, 55.0f },
    { 107, 107, ReverbFamily::LoopAllpassReverb, 55.0f },
    { 12, 21, ReverbFamily::QuadLineReverb, 50.0f },
    { 22, 43, ReverbFamily::AllpassChainReverb, 75.0f },
    { 44, 49, ReverbFamily::TappedGateReverb, 55.0f },
    { 99, 103, ReverbFamily::TappedGateReverb, 55.0f },
    { 50, 72, ReverbFamily::EarlyReflectionReverb, 90.0f },
    { 73, 75, ReverbFamily::AllpassDispersionReverb, 100.0f },
    { 104, 106, ReverbFamily::AllpassDispersionReverb, 100.0f },
    { 76, 88, ReverbFamily::ReducedRateReverb, 40.0f },
    { 108, 108, ReverbFamily::ReducedRateReverb, 40.0f },
    { 89, 98, ReverbFamily::RotatingMatrixReverb, 110.0f },
};

// Returned for any id that no row of kBaseModelRanges covers, including negative ids and derived
// or extended ids passed in without remapping.
constexpr ModelInfo kOutOfRangeModelInfo{ ReverbFamily::LoopAllpassReverb, 50.0f };
// Every id from kFirstMultiTypeModelId through kLastModelId gets this, before any other table is
// consulted.
constexpr ModelInfo kMultiTypeModelInfo{ ReverbFamily::MultiTypeReverbVoice, 110.0f };

// Extended models of the FDN kinds hold 1.4 ms per ms of line time scale plus 30 ms, at most 350.
constexpr float kFdnHoldPerTimeScale = 1.4f;
// Example: a time scale of 100 gives 1.4 x 100 + 30 = 170 ms, while 250 gives 380 ms, which
// std::min in getModelInfo cuts to 350.
constexpr float kFdnHoldOffsetMs = 30.0f;
constexpr float kFdnHoldLimitMs = 350.0f;
// Voiced models hold at least their outer loop length plus this.
constexpr float kLoopHoldMarginMs = 20.0f;

// Looked up by model id through getDecayLevelRow; each row's levels line up index by index with
// kDecayBreakpointsSeconds, as interpolateDecayLevelDb reads them.
constexpr DecayLevelRow kDecayLevelRows[] = {
    { 6, { 10.003f, 9.778f, 9.495f, 9.161f,  8.762f,  7.918f,  7.034f,  6.276f,  5.301f,  4.064f,
           2.716f,  1.413f, 0.0f,   -1.335f, -2.714f, -3.882f, -5.146f, -6.231f, -7.095f, -7.615f } },
    { 18, { 6.055f, 6.265f, 6.215f, 6.352f,  5.986f,  5.955f,  5.666f,  5.515f,  4.902f,  3.941f,
            2.743f, 1.334f, 0.0f,   -1.284f, -2.645f, -3.837f, -5.185f, -6.411f, -7.442f, -8.087f } },
    { 34, { 8.179f, 8.258f, 8.013f, 8.1f,    7.716f,  7.002f,  6.368f, 5.45f,  4.773f,  3.756f,
            2.555f, 1.354f, 0.0f,   -1.331f, -2.771f, -4.064f, -5.57f, -6.99f, -8.233f, -9.037f } },
    { 35, { 5.563f, 6.16f,  5.858f, 5.333f,  4.777f,  4.319f,  3.806f,  3.383f,  3.0f,    2.446f,
            1.729f, 0.938f, 0.0f,   -0.947f, -1.972f, -2.862f, -3.836f, -4.676f, -5.342f, -5.741f } },
};

// --- Generated voicings of the derived models -------------------------------------------------

// The published integer hash "lowbias32".
constexpr std::uint32_t lowbias32 (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    // All arithmetic is on std::uint32_t, so the products wrap modulo 2^32 and the function stays
    // usable in constant expressions.
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Uniform random numbers 0 <= u < 1, one per stream number, fixed per derived model.
struct ModelRandom
{
    // The per-model seed; each stream number is xored into it and the result hashed again, so
    // streams of one model differ.
    std::uint32_t modelSeed;

    float u (std::uint32_t stream) const noexcept
    {
        // Keeps the low 24 bits of the hash and divides by 2^24, so the largest result is (2^24 -
        // 1) / 2^24, just below 1, and both the integer and the quotient are exact in a float.
        return static_cast<float> (lowbias32 (modelSeed ^ stream) & 0xFFFFFFu) / 16777216.0f;
    }
    // Maps u to -1 <= s < 1; u and s of the same stream come from the same hash.
    float s (std::uint32_t stream) const noexcept { return 2.0f * u (stream) - 1.0f; }
};

// Derived models fall into spread classes by their index c = id - 109. The class sets how far the
// random values stray (spread), the strong limits and every class-dependent constant.
struct SpreadClass
{
    // First and last index c of the class, both included; together the rows cover 0 through 383.
    int firstIndex;
    int lastIndex;
    // Called f in makeDerivedVoicing, where it multiplies the random part of every first value and
    // of most loop values.
    float spread;
    bool strong;
    float loopFeedbackBase;       // R
    float loopAmountBase;         // Q
    // Ceilings applied when loopAmount and loopFeedback are first drawn; traits may push the
    // values above them before the final ceilings apply.
    float loopAmountLimit;        // first limit of loopAmount
    float loopFeedbackLimit;      // first limit of loopFeedback
    float loopDriveBase;          // g
    float loopModDepthSpanMs;     // a
    float outputMotionSpan;       // m
    float finalLoopAmountLimit;   // final limit of loopAmount
    float finalLoopFeedbackLimit; // final limit of loopFeedback
};

// clang-format off
constexpr SpreadClass kSpreadClasses[] = {
    //  c from..to  spread strong  R      Q      U     X     g      a    m     amount feedback
    {   0, 155,     0.46f, false,  0.025f, 0.025f, 0.36f, 0.6f, 0.015f, 2.8f, 0.18f, 0.4f,  0.62f },
    { 156, 231,     0.62f, false,  0.065f, 0.075f, 0.36f, 0.6f, 0.015f, 2.8f, 0.18f, 0.4f,  0.62f },
    { 232, 255,     0.94f, true,   0.065f, 0.075f, 0.7f,  0.78f, 0.08f, 8.0f, 0.42f, 0.72f, 0.8f },
    { 256, 351,     0.76f, false,  0.14f,  0.16f,  0.54f, 0.7f, 0.015f, 4.8f, 0.18f, 0.58f, 0.72f },
    { 352, 383,     0.94f, true,   0.14f,  0.16f,  0.7f,  0.78f, 0.08f, 8.0f, 0.42f, 0.72f, 0.8f },
};
// clang-format on

// Outer-loop length and tone ranges by the family of the base model, and the family's adjustment
// of the base loop amounts (R = R x scale + add, Q likewise).
struct FamilyLoopRow
{
    // loopLengthMs is drawn uniformly from lengthBaseMs up to lengthBaseMs + lengthSpanMs, e.g. 16
    // to 78 ms for row 0; loopToneHz is drawn the same way from the tone pair.
    float lengthBaseMs;
    float lengthSpanMs;
    float toneBaseHz;
    float toneSpanHz;
    // Applied to the class's R and Q: with class 0, row 3 gives a feedback base of 0.025 x 0.58 =
    // 0.0145, and row 5 gives 0.025 + 0.05 = 0.075.
    float feedbackScale;
    float feedbackAdd;
    float amountScale;
    float amountAdd;
};

// clang-format off
constexpr FamilyLoopRow kFamilyLoopRows[] = {
    // length ms     tone Hz            R x    R +    Q x    Q +
    { 16.0f, 62.0f,  6200.0f, 11200.0f, 1.0f,  0.0f,  1.0f,  0.0f   }, // 0
    { 24.0f, 108.0f, 4600.0f, 9400.0f,  1.0f,  0.0f,  1.0f,  0.0f   }, // 1
    { 31.0f, 142.0f, 5000.0f, 10800.0f, 1.0f,  0.0f,  1.0f,  0.045f }, // 2
    { 11.0f, 76.0f,  4200.0f, 9800.0f,  0.58f, 0.0f,  1.0f,  0.0f   }, // 3
    { 23.0f, 118.0f, 7200.0f, 11200.0f, 1.0f,  0.0f,  0.82f, 0.0f   }, // 4
    { 18.0f, 102.0f, 2200.0f, 6200.0f,  1.0f,  0.05f, 1.0f,  0.0f   }, // 5
    { 10.0f, 88.0f,  2100.0f, 6600.0f,  1.0f,  0.0f,  1.0f,  0.04f  }, // 6
    { 67.0f, 590.0f, 1400.0f, 11600.0f, 1.0f,  0.16f, 1.0f,  0.16f  }, // 7
};
// clang-format on

// First values: field = base + spread x (offset + scale x s(stream)), limited to lo..hi.
struct FirstValueRow
{
    // Member of ModelVoicing that this row sets, through a pointer to member.
    float ModelVoicing::*field;
    float base;
    float offset;
    float scale;
    // Random stream for s; streams 5, 8, 9 and 10 each appear twice, so within one model those
    // pairs of fields draw the same random value.
    std::uint32_t stream;
    // Limits of this first value; kFinalLimitRows limits the field again after the traits.
    float lo;
    float hi;
};

// clang-format off
constexpr FirstValueRow kFirstValueRows[] = {
    { &ModelVoicing::sizeScale,         1.0f,   0.0f, 0.24f,  1,  0.72f, 1.34f },
    { &ModelVoicing::diffusionOffset,   0.0f,   0.0f, 0.3f,   3, -0.38f, 0.38f },
    { &ModelVoicing::modRateScale,      1.0f,   0.0f, 0.78f,  4,  0.24f, 2.25f },
    { &ModelVoicing::modDepthScale,     1.0f,   0.0f, 1.05f,  5,  0.12f, 2.65f },
    { &ModelVoicing::toneScale,         1.0f,   0.0f, 0.48f,  8,  0.42f, 1.72f },
    { &ModelVoicing::lowCrossoverScale, 1.0f,   0.0f, 0.42f,  9,  0.52f, 1.62f },
    { &ModelVoicing::driveScale,        1.0f,   0.0f, 0.72f,  10, 0.35f, 2.1f  },
    { &ModelVoicing::inputWidth,        1.0f,   0.0f, 0.34f,  5,  0.52f, 1.56f },
    { &ModelVoicing::earlyLevel,        0.84f,  0.0f, 0.08f,  7,  0.66f, 0.98f },
    { &ModelVoicing::lateLevel,         1.16f,  0.1f, 0.1f,   8,  1.06f, 1.46f },
    { &ModelVoicing::outputWidth,       1.08f,  0.0f, 0.38f,  9,  0.58f, 1.72f },
    { &ModelVoicing::outputLevel,       1.035f, 0.0f, 0.055f, 10, 0.92f, 1.12f },
};
// clang-format on

// Trait bits: each set bit of a derived model's trait mask applies its changes, bits in
// ascending order (rows are sorted by bit).
enum class TraitOp
{
    Multiply,
    Add,
    // Raises the field to the amount if it is lower, leaving higher values as they are.
    AtLeast,
};

struct TraitChange
{
    // Bit 0..15 of the trait mask that turns this change on.
    int bit;
    float ModelVoicing::*field;
    TraitOp op;
    // Factor, summand or lower bound, depending on op.
    float amount;
};

// clang-format off
constexpr TraitChange kTraitChanges[] = {
    { 0,  &ModelVoicing::sizeScale,        TraitOp::Multiply, 0.84f  },
    { 0,  &ModelVoicing::loopLengthMs,     TraitOp::Multiply, 0.62f  },
    { 0,  &ModelVoicing::loopFeedback,     TraitOp::Multiply, 0.62f  },
    { 0,  &ModelVoicing::earlyLevel,       TraitOp::Multiply, 1.03f  },
    { 0,  &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.02f  },
    { 1,  &ModelVoicing::sizeScale,        TraitOp::Multiply, 1.14f  },
    { 1,  &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.1f   },
    { 1,  &ModelVoicing::loopLengthMs,     TraitOp::Multiply, 1.28f  },
    { 1,  &ModelVoicing::loopFeedback,     TraitOp::Add,      0.12f  },
    { 2,  &ModelVoicing::toneScale,        TraitOp::Multiply, 0.7f   },
    { 2,  &ModelVoicing::loopToneHz,       TraitOp::Multiply, 0.58f  },
    { 3,  &ModelVoicing::toneScale,        TraitOp::Multiply, 1.28f  },
    { 3,  &ModelVoicing::loopToneHz,       TraitOp::Multiply, 1.22f  },
    { 4,  &ModelVoicing::inputWidth,       TraitOp::Multiply, 1.18f  },
    { 4,  &ModelVoicing::loopCrossfeed,    TraitOp::Multiply, 0.76f  },
    { 4,  &ModelVoicing::outputWidth,      TraitOp::Multiply, 1.28f  },
    { 5,  &ModelVoicing::inputWidth,       TraitOp::Multiply, 0.58f  },
    { 5,  &ModelVoicing::loopCrossfeed,    TraitOp::AtLeast,  0.7f   },
    { 5,  &ModelVoicing::outputWidth,      TraitOp::Multiply, 0.62f  },
    { 6,  &ModelVoicing::modDepthScale,    TraitOp::Multiply, 1.42f  },
    { 6,  &ModelVoicing::loopModDepthMs,   TraitOp::Multiply, 1.85f  },
    { 6,  &ModelVoicing::outputMotion,     TraitOp::Add,      0.12f  },
    { 6,  &ModelVoicing::modRateScale,     TraitOp::Multiply, 1.12f  },
    { 7,  &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.04f  },
    { 7,  &ModelVoicing::diffusionOffset,  TraitOp::Add,     -0.14f  },
    { 7,  &ModelVoicing::earlyLevel,       TraitOp::Multiply, 1.04f  },
    { 7,  &ModelVoicing::loopFeedback,     TraitOp::Multiply, 0.58f  },
    { 8,  &ModelVoicing::diffusionOffset,  TraitOp::Add,      0.18f  },
    { 8,  &ModelVoicing::loopAmount,       TraitOp::Multiply, 0.72f  },
    { 8,  &ModelVoicing::loopFeedback,     TraitOp::Multiply, 0.72f  },
    { 9,  &ModelVoicing::driveScale,       TraitOp::Multiply, 1.58f  },
    { 9,  &ModelVoicing::loopToneHz,       TraitOp::Multiply, 0.64f  },
    { 9,  &ModelVoicing::loopDrive,        TraitOp::Add,      0.12f  },
    { 9,  &ModelVoicing::toneScale,        TraitOp::Multiply, 0.72f  },
    { 10, &ModelVoicing::loopAmount,       TraitOp::Add,      0.08f  },
    { 10, &ModelVoicing::loopFeedback,     TraitOp::Add,      0.06f  },
    { 10, &ModelVoicing::loopModDepthMs,   TraitOp::Multiply, 0.72f  },
    { 10, &ModelVoicing::toneScale,        TraitOp::Multiply, 1.08f  },
    { 11, &ModelVoicing::driveScale,       TraitOp::Multiply, 0.56f  },
    { 11, &ModelVoicing::loopAmount,       TraitOp::Multiply, 0.76f  },
    { 11, &ModelVoicing::loopDrive,        TraitOp::Multiply, 0.42f  },
    { 11, &ModelVoicing::outputLevel,      TraitOp::Multiply, 0.98f  },
    { 12, &ModelVoicing::loopAmount,       TraitOp::Add,      0.1f   },
    { 12, &ModelVoicing::loopFeedback,     TraitOp::Add,      0.07f  },
    { 12, &ModelVoicing::outputMotion,     TraitOp::Add,      0.09f  },
    { 12, &ModelVoicing::modDepthScale,    TraitOp::Multiply, 1.18f  },
    { 13, &ModelVoicing::modRateScale,     TraitOp::Multiply, 0.82f  },
    { 13, &ModelVoicing::modDepthScale,    TraitOp::Multiply, 1.34f  },
    { 13, &ModelVoicing::earlyLevel,       TraitOp::Multiply, 0.84f  },
    { 13, &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.2f   },
    { 13, &ModelVoicing::outputWidth,      TraitOp::Multiply, 1.1f   },
    { 13, &ModelVoicing::loopAmount,       TraitOp::Add,      0.075f },
    { 13, &ModelVoicing::loopFeedback,     TraitOp::Add,      0.055f },
    { 13, &ModelVoicing::loopModDepthMs,   TraitOp::Multiply, 1.18f  },
    { 14, &ModelVoicing::sizeScale,        TraitOp::Multiply, 1.04f  },
    { 14, &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.1f   },
    { 14, &ModelVoicing::loopAmount,       TraitOp::Add,      0.045f },
    { 14, &ModelVoicing::loopFeedback,     TraitOp::Add,      0.065f },
    { 14, &ModelVoicing::outputLevel,      TraitOp::Multiply, 0.985f },
    { 15, &ModelVoicing::lateLevel,        TraitOp::Multiply, 1.24f  },
    { 15, &ModelVoicing::earlyLevel,       TraitOp::Multiply, 0.76f  },
    { 15, &ModelVoicing::outputLevel,      TraitOp::Multiply, 1.025f },
};
// clang-format on

// Final limits after the traits. loopAmount and loopFeedback take their upper limits from the
// spread class; loopModRateScale and driftRateScale are not limited.
struct FinalLimitRow
{
    float ModelVoicing::*field;
    // Inclusive limits for std::clamp, which needs lo <= hi; every row keeps that.
    float lo;
    float hi;
};

// clang-format off
constexpr FinalLimitRow kFinalLimitRows[] = {
    { &ModelVoicing::sizeScale,          0.58f,  1.62f  },
    { &ModelVoicing::diffusionOffset,   -0.48f,  0.48f  },
    { &ModelVoicing::modRateScale,       0.12f,  3.2f   },
    { &ModelVoicing::modDepthScale,      0.05f,  4.2f   },
    { &ModelVoicing::toneScale,          0.25f,  2.1f   },
    { &ModelVoicing::lowCrossoverScale,  0.42f,  1.85f  },
    { &ModelVoicing::driveScale,         0.2f,   2.8f   },
    { &ModelVoicing::inputWidth,         0.22f,  1.9f   },
    { &ModelVoicing::earlyLevel,         0.42f,  1.08f  },
    { &ModelVoicing::lateLevel,          1.0f,   2.3f   },
    { &ModelVoicing::outputWidth,        0.35f,  1.95f  },
    { &ModelVoicing::outputLevel,        0.86f,  1.18f  },
    { &ModelVoicing::loopCrossfeed,      0.0f,   0.95f  },
    { &ModelVoicing::loopLengthMs,       7.0f,   720.0f },
    { &ModelVoicing::loopToneHz,         650.0f, 20000.0f },
    { &ModelVoicing::loopDrive,          0.0f,   0.72f  },
    { &ModelVoicing::loopModDepthMs,     0.0f,   12.0f  },
    { &ModelVoicing::outputMotion,       0.0f,   0.68f  },
};
// clang-format on

const SpreadClass& spreadClassOf (int index) noexcept
{
    // Linear search of the five classes; the first whose index range contains index wins.
    for (const auto& spreadClass : kSpreadClasses)
        if (index >= spreadClass.firstIndex && index <= spreadClass.lastIndex)
            return spreadClass;
    // An index outside every class takes the first class's constants.
    return kSpreadClasses[0];
}

// Callers check isDerivedModel first, since the index is used directly to read derivedModelBase
// and derivedModelTraits.
ModelVoicing makeDerivedVoicing (int modelId) noexcept
{
    const int index = modelId - kFirstDerivedModelId;
    const auto c = static_cast<std::uint32_t> (index);
    // Each index gets its own seed, hashed once, and every random value of the model comes from
    // it, so a derived id always gives the same voicing.
    const ModelRandom random{ lowbias32 (0x9E3779B9u - c * 0x7A143595u) };
    const SpreadClass& spreadClass = spreadClassOf (index);
    const float f = spreadClass.spread;
    // The base model's family, found through getBaseModelInfo, picks the row of kFamilyLoopRows.
    const auto baseFamily =
        static_cast<int> (getBaseModelInfo (derivedModelBase[static_cast<std::size_t> (index)]).family);
    // The family's enumerator value is limited to 0..7, so no value can index past the eight rows.
    const FamilyLoopRow& loop = kFamilyLoopRows[std::clamp (baseFamily, 0, 7)];

    ModelVoicing v;
    // Example for sizeScale with f = 0.46 and s = 0.5: 1 + 0.46 x (0 + 0.24 x 0.5) = 1.0552,
    // inside 0.72..1.34.
    for (const auto& row : kFirstValueRows)
        v.*row.field = std::clamp (row.base + f * (row.offset + row.scale * random.s (row.stream)), row.lo, row.hi);

    // The class's R and Q adjusted by the family row, before the random part is added.
    const float feedbackBase = spreadClass.loopFeedbackBase * loop.feedbackScale + loop.feedbackAdd;
    const float amountBase = spreadClass.loopAmountBase * loop.amountScale + loop.amountAdd;
    v.loopLengthMs = loop.lengthBaseMs + loop.lengthSpanMs * random.u (0x11);
    v.loopToneHz = loop.toneBaseHz + loop.toneSpanHz * random.u (0x12);
    // Example with class 0, family row 0 and u = 0.5: 0.025 + 0.46 x (0.045 + 0.08) = 0.0825, well
    // under the first ceiling of 0.36.
    v.loopAmount = std::clamp (amountBase + f * (0.045f + 0.16f * random.u (0x13)), 0.0f, spreadClass.loopAmountLimit);
    v.loopFeedback =
        std::clamp (feedbackBase + f * (0.035f + 0.28f * random.u (0x14)), 0.0f, spreadClass.loopFeedbackLimit);
    // Crossfeed ignores the spread: u gives 0.08 up to just under 0.9, and trait bits 4 and 5 and
    // the final 0..0.95 limit shape it afterwards.
    v.loopCrossfeed = std::clamp (0.08f + 0.82f * random.u (0x15), 0.0f, 0.92f);
    v.loopDrive = std::clamp (spreadClass.loopDriveBase + 0.28f * f * random.u (0x16), 0.0f, 0.52f);
    // Not limited here, since the final rows hold it to 0..12 ms; example with class 2 (a = 8), f
    // = 0.94 and u = 0.5: 0.94 x 4.1 = 3.854 ms.
    v.loopModDepthMs = f * (0.1f + spreadClass.loopModDepthSpanMs * random.u (0x17));
    // This scale and driftRateScale keep their drawn ranges, 0.06 up to just under 0.7 and 0.035
    // up to just under 0.455.
    v.loopModRateScale = 0.06f + 0.64f * random.u (0x18);
    v.outputMotion = f * (0.02f + spreadClass.outputMotionSpan * random.u (0x19));
    v.driftRateScale = 0.035f + 0.42f * random.u (0x1A);

    // Traits are applied in the order of the kTraitChanges rows, so several changes to one field
    // compound: bits 2, 9 and 10 together multiply toneScale by 0.7 x 0.72 x 1.08, about 0.544.
    const unsigned traits = derivedModelTraits[static_cast<std::size_t> (index)];
    for (const auto& change : kTraitChanges)
    {
        if ((traits & (1u << change.bit)) == 0)
            continue;
        float& field = v.*change.field;
        switch (change.op)
        {
        case TraitOp::Multiply:
            field *= change.amount;
            break;
        case TraitOp::Add:
            field += change.amount;
            break;
        // Only loopCrossfeed uses this op, through bit 5.
        case TraitOp::AtLeast:
            field = std::max (field, change.amount);
            break;
        }
    }

    // The final limits run after every trait, so traits can carry a value outside its first limits
    // but never past these.
    for (const auto& row : kFinalLimitRows)
        v.*row.field = std::clamp (v.*row.field, row.lo, row.hi);
    // Class-dependent ceilings: a class-0 loopFeedback first held to 0.6 and raised by bit 1 to
    // 0.72 ends at 0.62.
    v.loopAmount = std::clamp (v.loopAmount, 0.0f, spreadClass.finalLoopAmountLimit);
    v.loopFeedback = std::clamp (v.loopFeedback, 0.0f, spreadClass.finalLoopFeedbackLimit);
    return v;
}

// Voicing of an extended model of the base-family kind, read from its row's values.
ModelVoicing makeExtendedVoicing (const ExtendedModelRow& row) noexcept
{
    // Copies values straight from the row with no limits; the fields it does not set keep whatever
    // ModelVoicing{} gives them.
    const auto& value = row.values;
    ModelVoicing v;
    v.sizeScale = value[0];
    v.modRateScale = value[13];
    v.modDepthScale = value[14];
    // One tone value feeds both fields: 5500 Hz gives toneScale 0.5 and loopToneHz 5500.
    v.toneScale = value[2] / 11000.0f;
    v.driveScale = 0.35f;
    v.inputWidth = 0.9f;
    v.outputWidth = value[5];
    v.earlyLevel = value[6];
    v.lateLevel = value[7];
    v.loopAmount = value[15];
    v.loopFeedback = value[16];
    v.loopLengthMs = value[17];
    v.loopToneHz = value[2];
    v.loopDrive = value[12];
    v.loopModDepthMs = value[4];
    // Motion follows the modulation depth: a depth value of 5 gives 0.4.
    v.outputMotion = 0.08f * value[4];
    return v;
}

bool isDerivedModel (int modelId) noexcept
{
    // Both ends of the derived range are included.
    return modelId >= kFirstDerivedModelId && modelId <= kLastDerivedModelId;
}
} // namespace

const ExtendedModelRow* getExtendedModelRow (int modelId) noexcept
{
    // Ids outside the extended range give null, which tells callers to go on to the derived and
    // base lookups.
    if (modelId < kFirstExtendedModelId || modelId > kLastExtendedModelId)
        return nullptr;
    // The row index is the id's offset from the first extended id.
    return &extendedModelRows[static_cast<std::size_t> (modelId - kFirstExtendedModelId)];
}

const DecayLevelRow* getDecayLevelRow (int modelId) noexcept
{
    // Linear search by modelId; the first row with that id is returned, and ids without a row give
    // null.
    for (const auto& row : kDecayLevelRows)
        if (row.modelId == modelId)
            return &row;
    return nullptr;
}

float interpolateDecayLevelDb (const std::array<float, kDecayBreakpointCount>& levelsDb, float decaySeconds) noexcept
{
    const auto& points = kDecayBreakpointsSeconds;
    float decay = decaySeconds;
    if (!(decay > points.front())) // NaN counts as the shortest decay
        decay = points.front();
    // Decays beyond the last breakpoint use the last level.
    decay = std::min (decay, points.back());

    // Finds the segment lo whose breakpoints enclose decay; stopping at count - 2 keeps lo + 1 in
    // range, so a decay equal to the last breakpoint falls in the last segment with t = 1.
    int i = 0;
    while (i < kDecayBreakpointCount - 2 && points[static_cast<std::size_t> (i + 1)] <= decay)
        ++i;
    const auto lo = static_cast<std::size_t> (i);
    // The interpolation is linear in log seconds and needs ascending positive breakpoints: between
    // 1 s and 4 s, a decay of 2 s gives t = log 2 / log 4 = 0.5.
    const double t = std::log (static_cast<double> (decay) / points[lo]) / std::log (points[lo + 1] / points[lo]);
    // The weight is kept within 0..1, and the level is then blended in dB between the two
    // neighbouring entries.
    const auto w = static_cast<float> (std::clamp (t, 0.0, 1.0));
    return levelsDb[lo] + w * (levelsDb[lo + 1] - levelsDb[lo]);
}

ModelInfo getBaseModelInfo (int modelId) noexcept
{
    // The first matching range wins; ids 0 through 108 each match exactly one row.
    for (const auto& range : kBaseModelRanges)
        if (modelId >= range.firstId && modelId <= range.lastId)
            return { range.family, range.holdMs };
    return kOutOfRangeModelInfo;
}

int remapModelId (int modelId) noexcept
{
    // Extended ids are checked before derived ids and map to their row's base model.
    if (const auto* row = getExtendedModelRow (modelId))
        return row->baseModel;
    if (isDerivedModel (modelId))
        return derivedModelBase[static_cast<std::size_t> (modelId - kFirstDerivedModelId)];
    // Any other id, base or not, is returned unchanged.
    return modelId;
}

ModelVoicing makeModelVoicing (int modelId) noexcept
{
    if (const auto* row = getExtendedModelRow (modelId))
        return row->kind == kExtendedKindBaseFamily ? makeExtendedVoicing (*row) : ModelVoicing{};
    if (isDerivedModel (modelId))
        return makeDerivedVoicing (modelId);
    return {};
}

ModelInfo getModelInfo (int modelId) noexcept
{
    // Checked first, so an id in this range gets the multi-type family even if another table also
    // covers it.
    if (modelId >= kFirstMultiTypeModelId && modelId <= kLastModelId)
        return kMultiTypeModelInfo;

    if (const auto* row = getExtendedModelRow (modelId))
    {
        // The FDN kinds choose their family from the kind and take the hold from values[0] alone.
        if (row->kind == kExtendedKindFdnMode0 || row->kind == kExtendedKindFdnMode1)
        {
            const auto family = row->kind == kExtendedKindFdnMode0 ? ReverbFamily::FdnDelayVoiceMode0
                                                                   : ReverbFamily::FdnDelayVoiceMode1;
            return { family, std::min (kFdnHoldPerTimeScale * row->values[0] + kFdnHoldOffsetMs, kFdnHoldLimitMs) };
        }
        ModelInfo info = getBaseModelInfo (row->baseModel);
        // values[17] is the row's outer loop length, as makeExtendedVoicing uses it: a base hold
        // of 55 ms with a 62 ms loop becomes 82 ms.
        info.holdMs = std::max (info.holdMs, row->values[17] + kLoopHoldMarginMs);
        return info;
    }

    if (isDerivedModel (modelId))
    {
        // The family is the base model's, and the hold grows to fit the generated loop: 40 ms with
        // a 300 ms loop becomes 320 ms.
        ModelInfo info = getBaseModelInfo (remapModelId (modelId));
        info.holdMs = std::max (info.holdMs, makeModelVoicing (modelId).loopLengthMs + kLoopHoldMarginMs);
        return info;
    }

    return getBaseModelInfo (modelId);
}

float modelSizeFactor (float sizePercent) noexcept
{
    // A non-finite size counts as 100 percent, and the result is limited to 10..200 percent.
    const float s = std::clamp (std::isfinite (sizePercent) ? sizePercent : 100.0f, 10.0f, 200.0f);
    // The curve has three pieces: below 25 percent, a straight line from 0.35 at 10 toward 0.68 at
    // 25; up to 100, 0.68 plus 0.32 times a smoothstep; above 100, 1.0 plus 0.55 times a
    // smoothstep.
    if (s < 25.0f)
        return (s - 10.0f) / 15.0f * 0.33f + 0.35f;
    if (s <= 100.0f)
        return smoothstep ((s - 25.0f) / 75.0f) * 0.32f + 0.68f;
    return smoothstep ((s - 100.0f) / 100.0f) * 0.55f + 1.0f;
}
