#include "dsp/reverb/multitype/MultiTypeReverbTables.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isReverbType (int type) noexcept
{
    return type >= 0 && type < kReverbTypeCount;
}

// clang-format off
constexpr std::array<VariantVoicing, 3> variantVoicings = { {
    // high band, low band, modulation, drive offset, output level, high-cut cap Hz
    { 1.0f,  1.0f,  0.88f, 0.0f,   1.0f,  20000.0f },
    { 0.82f, 1.06f, 1.28f, 0.06f,  1.02f, 12000.0f },
    { 0.66f, 1.1f,  1.08f, 0.035f, 0.98f, 7000.0f },
} };

constexpr std::array<std::uint8_t, kReverbTypeCount> typeGroups = { 0, 1, 2, 2, 0, 2, 2, 0, 0, 0, 2, 0, 1, 2, 0, 0, 1, 1, 2 };

// Profile fields: 0 input-cluster span ms; 1 input-cluster direct weight at full spread; 2 output
// taps A weight at full diffusion; 3 input-cluster spread and output lift; 4, 5 echo weights of
// output taps A and B; 6, 7 early reflections into late A (diffusion shape 0 and 1); 8, 9 early
// reflections into the cluster network and the cascade; 10, 11 cluster network into late A; 12
// into the cascade; 13 into late B; 14, 15 cascade into late A and late B; 16, 17 cluster decay s;
// 18, 19 diffuser stage gains; 20 echo weight; 21 resonator weight; 22 output lift; 23 late
// modulation depth factor.
constexpr std::array<ReverbTypeProfile, kReverbTypeCount> profiles = { {
    { { 110, 0.08f, 0.58f, 0.84f, 0.62f, 0.8f,  0.82f, 0.58f, 0.54f, 0.35f, 0.42f, 0.82f, 0.34f, 0.35f, 0.55f, 0.78f, 0.3f,  0.6f,  0.46f, 0.54f, 1, 1, 0,     0.74f } },
    { { 72,  0.12f, 0.64f, 0.78f, 0.66f, 0.82f, 0.72f, 0.5f,  0.5f,  0.34f, 0.5f,  0.86f, 0.36f, 0.32f, 0.58f, 0.76f, 0.25f, 0.48f, 0.56f, 0.62f, 1, 1, 0,     0.7f } },
    { { 88,  0.16f, 0.68f, 0.74f, 0.64f, 0.8f,  0.78f, 0.6f,  0.48f, 0.36f, 0.38f, 0.72f, 0.3f,  0.3f,  0.56f, 0.72f, 0.18f, 0.34f, 0.42f, 0.5f,  1, 1, 0,     0.78f } },
    { { 48,  0.24f, 0.76f, 0.62f, 0.68f, 0.8f,  0.88f, 0.72f, 0.42f, 0.32f, 0.28f, 0.5f,  0.22f, 0.22f, 0.48f, 0.66f, 0.1f,  0.2f,  0.32f, 0.38f, 1, 1, 0,     0.82f } },
    { { 125, 0.06f, 0.52f, 0.88f, 0.6f,  0.8f,  0.76f, 0.5f,  0.58f, 0.34f, 0.46f, 0.9f,  0.38f, 0.38f, 0.52f, 0.8f,  0.4f,  0.8f,  0.48f, 0.56f, 1, 1, 0,     0.72f } },
    { { 30,  0.34f, 0.84f, 0.5f,  0.72f, 0.84f, 0.64f, 0.58f, 0.3f,  0.26f, 0.2f,  0.34f, 0.16f, 0.18f, 0.48f, 0.62f, 0.07f, 0.14f, 0.24f, 0.3f,  1, 1, 0,     0.84f } },
    { { 78,  0.18f, 0.72f, 0.44f, 0.66f, 0.82f, 0.74f, 0.54f, 0.42f, 0.3f,  0.36f, 0.62f, 0.26f, 0.28f, 0.52f, 0.68f, 0.16f, 0.32f, 0.36f, 0.44f, 1, 1, 0.04f, 0.76f } },
    { { 270, 0.05f, 0.46f, 1,     0.56f, 0.8f,  0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 145, 0.1f,  0.58f, 0.82f, 0.68f, 0.86f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 82,  0.16f, 0.66f, 0.52f, 0.72f, 0.86f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 34,  0.24f, 0.76f, 0.48f, 0.68f, 0.8f,  0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 205, 0.06f, 0.48f, 0.94f, 0.58f, 0.8f,  0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 135, 0.1f,  0.58f, 0.78f, 0.82f, 0.96f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 18,  0.38f, 0.86f, 0.48f, 0.72f, 0.8f,  0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 330, 0.03f, 0.4f,  1,     0.54f, 0.78f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 295, 0.04f, 0.44f, 1,     0.62f, 0.86f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 54,  0.18f, 0.72f, 0.6f,  0.7f,  0.86f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 28,  0.26f, 0.8f,  0.46f, 0.72f, 0.84f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
    { { 42,  0.22f, 0.76f, 0.42f, 0.84f, 0.94f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 } },
} };

constexpr ReverbTypeProfile defaultProfile = {
    { 180, 0.08f, 0.52f, 1, 0.56f, 0.78f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.22f, 1 }
};

// Tap: left { ms, gain, spread, tone }, right { ms, gain, spread, tone }.
constexpr std::array<EarlyReflectionPattern, 3> patterns = { {
    { { {
        { { 3.7f,  0.68f, -0.14f, 0.05f }, { 5.1f,  0.61f,  0.22f, 0.07f } },
        { { 6.8f,  0.55f, -0.38f, 0.09f }, { 8.4f,  0.51f,  0.11f, 0.11f } },
        { { 10.1f, 0.46f,  0.44f, 0.13f }, { 11.7f, 0.43f, -0.2f,  0.15f } },
        { { 13.6f, 0.39f, -0.55f, 0.17f }, { 15.2f, 0.37f,  0.31f, 0.19f } },
        { { 17.0f, 0.34f,  0.57f, 0.21f }, { 18.5f, 0.32f, -0.09f, 0.23f } },
        { { 20.3f, 0.29f, -0.45f, 0.25f }, { 21.8f, 0.28f,  0.18f, 0.27f } },
        { { 23.4f, 0.26f,  0.49f, 0.29f }, { 25.0f, 0.24f, -0.29f, 0.31f } },
        { { 26.7f, 0.22f, -0.62f, 0.33f }, { 28.1f, 0.21f,  0.27f, 0.35f } },
        { { 29.8f, 0.19f,  0.61f, 0.37f }, { 31.4f, 0.18f, -0.16f, 0.39f } },
        { { 33.0f, 0.16f, -0.42f, 0.41f }, { 34.7f, 0.15f,  0.35f, 0.43f } },
    } } },
    { { {
        { { 2.6f,  0.66f, -0.08f, 0.04f }, { 3.5f,  0.61f,  0.16f, 0.05f } },
        { { 4.7f,  0.57f, -0.26f, 0.07f }, { 5.9f,  0.53f,  0.31f, 0.08f } },
        { { 7.2f,  0.49f, -0.43f, 0.1f },  { 8.6f,  0.46f,  0.06f, 0.12f } },
        { { 10.1f, 0.43f,  0.48f, 0.14f }, { 11.7f, 0.4f,  -0.18f, 0.16f } },
        { { 13.4f, 0.37f, -0.54f, 0.18f }, { 15.0f, 0.34f,  0.24f, 0.2f } },
        { { 16.8f, 0.31f,  0.57f, 0.22f }, { 18.7f, 0.29f, -0.34f, 0.24f } },
        { { 20.5f, 0.27f,  0.12f, 0.26f }, { 22.4f, 0.25f,  0.46f, 0.28f } },
        { { 24.1f, 0.23f, -0.57f, 0.3f },  { 25.9f, 0.21f, -0.06f, 0.32f } },
        { { 27.8f, 0.19f,  0.32f, 0.34f }, { 29.6f, 0.17f, -0.25f, 0.36f } },
        { { 31.5f, 0.16f,  0.52f, 0.38f }, { 33.3f, 0.14f, -0.4f,  0.4f } },
    } } },
    { { {
        { { 1.9f,  0.74f, -0.1f,  0.03f }, { 2.8f,  0.66f,  0.18f, 0.05f } },
        { { 3.9f,  0.59f, -0.31f, 0.07f }, { 5.1f,  0.53f,  0.1f,  0.09f } },
        { { 6.4f,  0.48f,  0.38f, 0.11f }, { 7.8f,  0.44f, -0.22f, 0.13f } },
        { { 9.3f,  0.4f,  -0.46f, 0.15f }, { 10.9f, 0.36f,  0.29f, 0.17f } },
        { { 12.6f, 0.33f,  0.51f, 0.19f }, { 14.2f, 0.3f,  -0.07f, 0.21f } },
        { { 15.9f, 0.27f, -0.36f, 0.23f }, { 17.5f, 0.25f,  0.14f, 0.25f } },
        { { 19.1f, 0.23f,  0.42f, 0.27f }, { 20.7f, 0.21f, -0.25f, 0.29f } },
        { { 22.4f, 0.19f, -0.5f,  0.31f }, { 24.0f, 0.17f,  0.24f, 0.33f } },
        { { 25.7f, 0.16f,  0.48f, 0.35f }, { 27.3f, 0.14f, -0.13f, 0.37f } },
        { { 29.0f, 0.13f, -0.33f, 0.39f }, { 30.6f, 0.12f,  0.31f, 0.41f } },
    } } },
} };

constexpr std::array<std::array<float, 4>, 3> clusterTimesMs = { {
    { 21.7f, 29.9f, 39.1f, 51.7f },
    { 12.9f, 17.3f, 23.1f, 31.7f },
    { 6.1f, 8.9f, 12.7f, 18.1f },
} };

constexpr std::array<std::array<float, 8>, 3> inputClusterPositions = { {
    { 0.045f, 0.105f, 0.19f, 0.305f, 0.455f, 0.625f, 0.805f, 1.0f },
    { 0.035f, 0.085f, 0.155f, 0.255f, 0.39f, 0.55f, 0.745f, 1.0f },
    { 0.075f, 0.15f, 0.245f, 0.36f, 0.495f, 0.64f, 0.81f, 1.0f },
} };

constexpr std::array<std::uint8_t, kReverbTypeCount> diffuserKinds = { 1, 2, 3, 3, 1, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// Allpass lengths in ms of diffuser kinds 1-3: stage A, then stage B.
constexpr std::array<std::array<std::array<float, 8>, 2>, 3> diffuserLengthsMs = { {
    { { { 1.3f, 2.1f, 3.4f, 4.7f, 5.9f, 6.8f, 2.9f, 5.3f }, { 5.1f, 7.3f, 9.7f, 12.1f, 14.9f, 17.3f, 6.3f, 11.1f } } },
    { { { 0.9f, 1.4f, 2.1f, 2.9f, 3.8f, 4.7f, 1.8f, 3.3f }, { 3.1f, 4.3f, 5.9f, 7.7f, 9.7f, 12.1f, 4.9f, 8.6f } } },
    { { { 0.7f, 1.1f, 1.6f, 2.2f, 2.9f, 3.7f, 1.4f, 2.6f }, { 2.1f, 3.1f, 4.3f, 5.7f, 7.3f, 9.1f, 3.7f, 6.3f } } },
} };
// clang-format on

constexpr float kStageOnThreshold = 1e-5f;
constexpr float kDiffuserGainLimit = 0.72f;
} // namespace

const VariantVoicing& getVariantVoicing (int variant) noexcept
{
    return variantVoicings[static_cast<std::size_t> (variant == 1 || variant == 2 ? variant : 0)];
}

int typeGroup (int type) noexcept
{
    return isReverbType (type) ? typeGroups[static_cast<std::size_t> (type)] : 0;
}

ReverbTypeProfile getReverbTypeProfile (int type) noexcept
{
    return isReverbType (type) ? profiles[static_cast<std::size_t> (type)] : defaultProfile;
}

const ReverbTypeRecord& getReverbTypeRecord (int type) noexcept
{
    return reverbTypeRecords[static_cast<std::size_t> (isReverbType (type) ? type : 0)];
}

const EarlyReflectionPattern& getEarlyReflectionPattern (int type) noexcept
{
    return patterns[static_cast<std::size_t> (typeGroup (type))];
}

float longestTapTimeMs (const EarlyReflectionPattern& pattern) noexcept
{
    float longest = 0.0f;
    for (const auto& tap : pattern.taps)
        longest = std::max ({ longest, tap.left.timeMs, tap.right.timeMs });
    return longest;
}

const std::array<float, 4>& clusterLineTimesMs (int type) noexcept
{
    return clusterTimesMs[static_cast<std::size_t> (typeGroup (type))];
}

const std::array<float, 8>& inputClusterTapPositions (int type) noexcept
{
    return inputClusterPositions[static_cast<std::size_t> (typeGroup (type))];
}

int diffuserKind (int type) noexcept
{
    return isReverbType (type) ? diffuserKinds[static_cast<std::size_t> (type)] : 0;
}

DiffuserConfig makeDiffuserConfig (int type, float lengthScale, double sampleRate) noexcept
{
    DiffuserConfig config;
    const int kind = diffuserKind (type);
    config.kind = static_cast<std::uint8_t> (kind);
    if (kind == 0)
        return config; // both stages off, every length 1

    const ReverbTypeProfile profile = getReverbTypeProfile (type);
    const float g = profile[18];
    const float h = profile[19];
    config.stageAOn = g > kStageOnThreshold;
    config.stageBOn = h > kStageOnThreshold;
    config.stageAGain = config.stageAOn ? std::clamp (g, 0.0f, kDiffuserGainLimit) : 0.0f;
    config.stageBGain = config.stageBOn ? std::clamp (h, 0.0f, kDiffuserGainLimit) : 0.0f;

    const auto& lengths = diffuserLengthsMs[static_cast<std::size_t> (kind - 1)];
    const double msToSamples = 0.001 * sampleRate;
    for (std::size_t i = 0; i < 8; ++i)
    {
        const auto samples = [&] (float ms)
        {
            const auto v = static_cast<float> (lengthScale * ms * msToSamples);
            return std::isfinite (v) ? std::max (v, 1.0f) : 1.0f;
        };
        config.stageALengths[i] = samples (lengths[0][i]);
        config.stageBLengths[i] = samples (lengths[1][i]);
    }
    return config;
}
