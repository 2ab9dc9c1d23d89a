/*
 * Checks the drift wavetable rows, the interpolating reader wavetableStep and the stage
 * processAnalogDrift. wavetableStep advances a 32-bit phase by an increment, then reads the row
 * linearly interpolated at the new phase, wrapping at the table's end. processAnalogDrift keeps
 * one phase per channel, which it advances even when the amount is 0.
 */
#include "dsp/stages/AnalogDrift.h"
#include "dsp/primitives/DelayTypeShaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
/** Energy of harmonics 1..last of one row (Parseval: the same units as the sum of squares). */
double harmonicEnergy (const std::array<float, kDriftTableLength>& row, int last)
{
    // A direct DFT of each bin k; for a real row, bin k and bin n-k hold the same energy, so
    // 2|X_k|^2/n gives that harmonic's share of the sum of squares. DC is left out.
    const double n = static_cast<double> (kDriftTableLength);
    double total = 0.0;
    for (int k = 1; k <= last; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < kDriftTableLength; ++i)
        {
            const double w = 2.0 * M_PI * k * static_cast<double> (i) / n;
            re += row[i] * std::cos (w);
            im += row[i] * std::sin (w);
        }
        total += 2.0 * (re * re + im * im) / n;
    }
    return total;
}
} // namespace

TEST (AnalogDrift, TableRowsHaveTheirShapeAndStart)
{
    const float starts[4][4] = {
        { -0.737828f, -0.743060f, -0.746471f, -0.747304f },
        { -0.640596f, -0.643743f, -0.644073f, -0.641800f },
        { -0.244982f, -0.240221f, -0.240279f, -0.246836f },
        { 0.356483f, 0.361581f, 0.362789f, 0.359713f },
    };
    // Each row has zero mean, a peak of exactly 1, a shallower trough of -0.79 .. -0.88, an RMS of
    // 0.39 .. 0.44, and almost all of its energy in the lowest 80 harmonics, over half of it in
    // the first 10.
    for (size_t r = 0; r < kDriftTableRows; ++r)
    {
        const auto& row = driftTable[r];
        SCOPED_TRACE ("row " + std::to_string (r));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (row[static_cast<size_t> (i)], starts[r][i], 1.0e-6f);

        double sum = 0.0, squares = 0.0;
        for (float v : row)
        {
            sum += v;
            squares += static_cast<double> (v) * v;
        }
        EXPECT_NEAR (sum / kDriftTableLength, 0.0, 1.0e-6);
        EXPECT_EQ (*std::max_element (row.begin(), row.end()), 1.0f);
        const float lowest = *std::min_element (row.begin(), row.end());
        EXPECT_GE (lowest, -0.88f);
        EXPECT_LE (lowest, -0.79f);
        const double rms = std::sqrt (squares / kDriftTableLength);
        EXPECT_GE (rms, 0.39);
        EXPECT_LE (rms, 0.44);
        EXPECT_GT (harmonicEnergy (row, 80), 0.999 * squares);
        EXPECT_GT (harmonicEnergy (row, 10), 0.5 * squares);
    }
}

TEST (AnalogDrift, WavetableStepInterpolatesAndWraps)
{
    const auto& row = driftTable[1];
    uint32_t phase = 0;
    // The top 11 bits of the phase index the 2048 samples and the low 21 bits interpolate, so a
    // step of 1<<21 lands exactly on sample 1, and a further 1<<20 lands halfway to sample 2.
    EXPECT_FLOAT_EQ (wavetableStep (phase, 1u << 21, 1), row[1]);
    EXPECT_FLOAT_EQ (wavetableStep (phase, 1u << 20, 5), 0.5f * (row[1] + row[2])); // row 5 reads row 1
    EXPECT_EQ (phase, (1u << 21) + (1u << 20));

    // The last sample interpolates towards the first.
    phase = 0xFFFFFFFFu - (1u << 20) - (1u << 21) + 1u;
    EXPECT_FLOAT_EQ (wavetableStep (phase, 1u << 21, 1), 0.5f * (row[2047] + row[0]));
    EXPECT_FLOAT_EQ (wavetableStep (phase, 1u << 20, 1), row[0]);
    EXPECT_EQ (phase, 0u);
}

TEST (AnalogDrift, StageIsFaintAndAdvancesEachChannelAtItsOwnSpeed)
{
    std::array<float, 256> left{}, right{};
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
    const auto original = left;
    float* channels[] = { left.data(), right.data() };
    std::array<uint32_t, 2> phases{ 0x10203040u, 0x55667788u };
    processAnalogDrift (channels, 2, 256, phases, 5.0f, true);

    // Each channel moves by a fixed per-sample increment: 256 x 709 = 181504 for the left and 256
    // x 858 = 219648 for the right. That is why identical inputs come out different.
    EXPECT_EQ (phases[0], 0x10203040u + 256u * 709u);
    EXPECT_EQ (phases[1], 0x55667788u + 256u * 858u);
    float largestChange = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        largestChange = std::max (largestChange, std::abs (left[i] - original[i]));
    EXPECT_GT (largestChange, 0.0f);
    // On a 0.5-amplitude sine, the drift at amount 5 changes no sample by as much as 0.01.
    EXPECT_LT (largestChange, 0.01f);
    EXPECT_NE (left, right);

    // Amount 0 leaves the signal alone but still moves the drift on.
    const auto before = left;
    // Only one channel is passed here, so only phases[0] is checked; it moves another 256 x 709.
    processAnalogDrift (channels, 1, 256, phases, 0.0f, false);
    EXPECT_EQ (left, before);
    EXPECT_EQ (phases[0], 0x10203040u + 512u * 709u);
}
