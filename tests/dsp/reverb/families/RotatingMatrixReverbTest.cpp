// Family 7 on its own: the per-model treatment of the late pair, and a feedback matrix that keeps
// turning without pumping or draining the network.

#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace familytest;

TEST (RotatingMatrixReverb, OutputStageTreatsTheLatePairByModel)
{
    // left 0.6, right -0.2 and fixed line reads through each model's output stage.
    const float reads[8] = { 0.1f, -0.3f, 0.25f, 0.4f, -0.15f, 0.05f, -0.35f, 0.2f };
    struct Case
    {
        const char* name;
        int modelId;
        float w;
        float left;
        float right;
    };
    const Case cases[] = {
        { "mode 0 (model 89) leaves the pair", 89, 0.7f, 0.6f, -0.2f },
        { "an id without a row takes mode 0", 12, -0.4f, 0.6f, -0.2f },
        { "mode 1 (model 93) adds line differences", 93, 0.9f, 0.5307f, -0.19538f },
        { "mode 1 does not follow w", 93, -0.9f, 0.5307f, -0.19538f },
        { "mode 2 (model 94) at w 0 leaves the pair", 94, 0.0f, 0.6f, -0.2f },
        { "mode 3 (model 95) at w 0 scales the pair", 95, 0.0f, 0.51288f, -0.17096f },
        { "mode 4 (model 96) at w 0 leaves the pair", 96, 0.0f, 0.6f, -0.2f },
        { "mode 5 (model 97) adds w-weighted differences", 97, 0.5f, 0.60481f, -0.21924f },
        { "mode 5 at w 0 leaves the pair", 92, 0.0f, 0.6f, -0.2f },
        { "mode 6 (model 98) at w 0 lowers the pair", 98, 0.0f, 0.552f, -0.184f },
    };
    RotatingMatrixReverb family;
    for (const auto& c : cases)
    {
        family.setModel (c.modelId, 1.0f);
        float left = 0.6f;
        float right = -0.2f;
        family.applyOutputStage (left, right, reads, c.w);
        EXPECT_NEAR (left, c.left, 1e-6f) << c.name;
        EXPECT_NEAR (right, c.right, 1e-6f) << c.name;
    }

    // Modes 2 and 4 turn the pair by A x w x 0.82 (mode 2) or 1.1 (mode 4) quarter turns, keeping
    // its length; A is the row's output amount (1 for both).
    struct Turn
    {
        int modelId;
        float quarterTurns;
    };
    for (const Turn t : { Turn{ 94, 0.82f }, Turn{ 96, 1.1f } })
        for (const float w : { -1.0f, -0.3f, 0.6f, 1.0f })
        {
            family.setModel (t.modelId, 1.0f);
            float left = 0.6f;
            float right = -0.2f;
            family.applyOutputStage (left, right, reads, w);
            EXPECT_NEAR (std::hypot (left, right), std::hypot (0.6f, -0.2f), 1e-6f) << t.modelId << ", w " << w;
            const double turned = std::atan2 (-0.2, 0.6) - std::atan2 (right, left);
            EXPECT_NEAR (turned, w * t.quarterTurns * 1.5707963, 1e-5) << t.modelId << ", w " << w;
        }

    // Values that are not finite come out as 0.
    family.setModel (93, 1.0f);
    const float bad[8] = { 0.0f, 0.0f, std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    float left = 0.6f;
    float right = -0.2f;
    family.applyOutputStage (left, right, bad, 0.5f);
    EXPECT_EQ (right, 0.0f);
    EXPECT_NEAR (left, 0.6f + 0.22f * 0.42f * (0.0f - 0.0f), 1e-6f);
}

TEST (RotatingMatrixReverb, TurningFeedbackNeitherGrowsNorDrains)
{
    // With a decay far longer than the test, no read modulation and no drive, the feedback is a
    // rotated Hadamard mix: orthogonal whichever way it turns. After a burst, the tail keeps its
    // level within the spread the mix of the late pair gives, for the model whose rotation turns
    // fastest and deepest and for the default.
    for (const int modelId : { 89, 96, 98 })
    {
        auto family = makeFamily<RotatingMatrixReverb> (48000.0, modelId, 1.0f);
        auto p = unmodulatedParams (1.0e4f);
        p.drive = 0.0f;
        Noise noise;
        const auto frames = render (*family, 6 * 48000, p,
                                    [&noise] (int n, float& l, float& r)
                                    {
                                        l = n < 9600 ? noise.next() : 0.0f;
                                        r = n < 9600 ? noise.next() : 0.0f;
                                    });
        const double early = lateEnergy (frames, 48000, 96000);
        const double late = lateEnergy (frames, 5 * 48000, 6 * 48000);
        EXPECT_GT (late, 0.5 * early) << "model " << modelId;
        EXPECT_LT (late, 1.5 * early) << "model " << modelId;
    }
}
