#include "dsp/reverb/families/QuadLineReverb.h"

#include "fixtures/reference/QuadLineReference.h"
#include "dsp/reverb/PlainFormComparison.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/shared/WordLengthReduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Runs the family's form without AVX2 where the processor would run the AVX2 one.
using NarrowQuadLineReverb = familytest::NarrowFamily<QuadLineReverb>;

// The feedback is written unreduced below 8 steps of its word length, fully rounded to it above
// 64 steps, and blended in between; a fully reduced value is clipped to exactly +-1.
TEST (QuadLineReverb, FeedbackWordLengthFadesInWithLevel)
{
    constexpr float kStep15 = 1.0f / 16384.0f; // 2^-(15 - 1): one step of the fade scale at 15 bits
    constexpr float kGrid15 = 16383.0f;        // rounding grid at 15 bits
    constexpr float kGrid13 = 4095.0f;         // ... at 13 bits (model 20)
    const auto rounded = [] (float w, float grid) { return std::round (w * grid) / grid; };

    struct Case
    {
        const char* name;
        float w;
        int bits;
        float expected;
    };
    const Case cases[] = {
        { "7 steps pass unchanged", 7.3f * kStep15, 15, 7.3f * kStep15 },
        { "8 steps pass unchanged", 8.0f * kStep15, 15, 8.0f * kStep15 },
        { "negative below 8 steps", -5.6f * kStep15, 15, -5.6f * kStep15 },
        { "64 steps are rounded", 64.4f * kStep15, 15, rounded (64.4f * kStep15, kGrid15) },
        { "large values are rounded", 0.123456f, 15, rounded (0.123456f, kGrid15) },
        { "13 bits round to 4095 steps", 0.123456f, 13, rounded (0.123456f, kGrid13) },
        { "above 1 clips to 1", 1.5f, 15, 1.0f },
        { "far above 1 clips to 1", 1e30f, 15, 1.0f },
        { "largest float clips to 1", std::numeric_limits<float>::max(), 15, 1.0f },
        { "far below -1 clips to -1", -1e30f, 13, -1.0f },
        { "bits below 6 count as 6", 2.5f, 2, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (reduceToWordLength (c.w, c.bits), c.expected) << c.name;

    // Between 8 and 64 steps: a smoothstep blend of the value and its rounded form.
    const float w = 36.5f * kStep15;
    const float q = rounded (w, kGrid15);
    const float blend = std::clamp ((36.5f - 8.0f) / 56.0f, 0.0f, 1.0f);
    const float s = (3.0f - 2.0f * blend) * blend * blend;
    const float reduced = reduceToWordLength (w, 15);
    EXPECT_NEAR (reduced, w + (q - w) * s, 1e-9f);
    EXPECT_NE (reduced, w);
    EXPECT_NE (reduced, q);
}

// process works the four lines as one vector, compiled for AVX2 where the processor has it; the
// reference works them one by one. Every form must give the same bits at every rate, for the
// product's model and the coarsest word length, through moving parameters, glides, resets, model
// switches and bad input.
TEST (QuadLineReverb, LanesMatchTheReferenceBitForBit)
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
        { "DENSE at 48 kHz", 48000.0, 18, 20, modelSizeFactor (170.0f) },
        { "DENSE at 22.05 kHz", 22050.0, 18, 16, modelSizeFactor (170.0f) },
        { "DENSE at 192 kHz", 192000.0, 18, 21, modelSizeFactor (170.0f) },
        { "model 20 (13 bits) at 44.1 kHz", 44100.0, 20, 12, 1.0f },
        // The first allpass of chain L 10 samples back (its oldest read sample), too near for eight
        // samples of it to run side by side, and 11, just far enough.
        { "DENSE at 22.05 kHz, size 0.007", 22050.0, 18, 16, 0.007f },
        { "DENSE at 22.05 kHz, size 0.0085", 22050.0, 18, 16, 0.0085f },
    };
    using familytest::firstPlainFormDifference;
    for (const auto& c : cases)
    {
        EXPECT_EQ (
            (firstPlainFormDifference<QuadLineReverb, QuadLineReference> (c.rate, c.firstModel, c.secondModel, c.size)),
            "")
            << c.name;
        EXPECT_EQ ((firstPlainFormDifference<NarrowQuadLineReverb, QuadLineReference> (c.rate, c.firstModel,
                                                                                       c.secondModel, c.size)),
                   "")
            << c.name << ", without AVX2";
        // The same script with each block given to processRun in runs.
        EXPECT_EQ ((firstPlainFormDifference<QuadLineReverb, QuadLineReference, true> (c.rate, c.firstModel,
                                                                                       c.secondModel, c.size)),
                   "")
            << c.name << ", in runs";
        EXPECT_EQ ((firstPlainFormDifference<NarrowQuadLineReverb, QuadLineReference, true> (c.rate, c.firstModel,
                                                                                             c.secondModel, c.size)),
                   "")
            << c.name << ", in runs without AVX2";
    }
}
