#include "dsp/stages/AnalogDrift.h"

#include "dsp/primitives/DelayTypeShaping.h"

namespace
{
constexpr float kDriftMixPerAmount = 0.014f;
constexpr float kDriftBaseDrive = 1.012f;
constexpr float kDriftDriveDepth = 0.006f;
constexpr float kDriftBiasDepth = 0.0016f;
constexpr uint32_t kDriftIncrementBase = 709u;
constexpr uint32_t kDriftIncrementPerChannel = 149u;

// The wavetable phase: the top 11 bits pick the sample, the lower 21 interpolate.
constexpr int kWavetableFractionBits = 21;
constexpr uint32_t kWavetableFractionMask = (1u << kWavetableFractionBits) - 1u;
constexpr float kWavetableFractionScale = 1.0f / static_cast<float> (1u << kWavetableFractionBits);
} // namespace

float wavetableStep (uint32_t& phase, uint32_t increment, int row) noexcept
{
    phase += increment;
    const auto& table = driftTable[static_cast<size_t> (row & 3)];
    const uint32_t j = phase >> kWavetableFractionBits;
    const float f = static_cast<float> (phase & kWavetableFractionMask) * kWavetableFractionScale;
    const float a = table[j];
    const float b = table[(j + 1) & (kDriftTableLength - 1)];
    return a + (b - a) * f;
}

void processAnalogDrift (float* const* channels, int numChannels, int numSamples, std::array<uint32_t, 2>& phases,
                         float amount, bool rationalCurve) noexcept
{
    const float mix = kDriftMixPerAmount * amount;
    for (int c = 0; c < numChannels; ++c)
    {
        uint32_t phase = phases[static_cast<size_t> (c & 1)];
        const uint32_t increment = kDriftIncrementPerChannel * static_cast<uint32_t> (c) + kDriftIncrementBase;
        const int row = (c + 1) & 3;
        float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = wavetableStep (phase, increment, row);
            x[i] =
                biasedSaturate (x[i], kDriftBaseDrive + kDriftDriveDepth * v, kDriftBiasDepth * v, mix, rationalCurve);
        }
        phases[static_cast<size_t> (c & 1)] = phase;
    }
}
