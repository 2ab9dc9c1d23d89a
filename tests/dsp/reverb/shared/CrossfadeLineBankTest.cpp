#include "dsp/reverb/shared/CrossfadeLineBank.h"

#include "fixtures/reference/DelayLineReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace
{
constexpr std::size_t kLines = 4;
constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four short lines (so that reads wrap and reach past the end often) and an identical copy: one
// set read and written through the bank, the other line by line.
template <LanePositions Positions> struct LinePair
{
    CrossfadeDelayLine banked[kLines];
    CrossfadeDelayLine single[kLines];
    CrossfadeLineBank<kLines, Positions> bank;
    float bankReads[kLines] = {}; // the bank's reads in the last step

    LinePair()
    {
        for (std::size_t k = 0; k < kLines; ++k)
        {
            single[k].prepare (600);
            single[k].setDelay (150.0f + 97.5f * static_cast<float> (k), kRate, true);
            banked[k] = single[k];
        }
    }

    // The bank unsettled after the change, or before it where the bank keeps the positions.
    void setDelay (std::size_t k, float delay, bool immediate)
    {
        if (Positions == LanePositions::keptInLanes)
            bank.unsettle();
        banked[k].setDelay (delay, kRate, immediate);
        single[k].setDelay (delay, kRate, immediate);
        bank.unsettle();
    }

    // Reads at the offsets and writes the values through both; true when the reads agree bit for
    // bit.
    bool stepMatches (const float (&offsets)[kLines], const float (&values)[kLines])
    {
        const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return banked[k]; };
        float out[kLines];
        bank.read (lineAt, offsets, out);
        bank.write (lineAt, values);
        bool same = true;
        for (std::size_t k = 0; k < kLines; ++k)
        {
            bankReads[k] = out[k];
            same = same && out[k] == single[k].read (offsets[k], true);
            single[k].line.write (values[k]);
        }
        return same;
    }

    // Whether the lines agree, the positions handed back first where the bank keeps them.
    bool statesMatch()
    {
        if (Positions == LanePositions::keptInLanes)
            bank.unsettle();
        bool same = true;
        for (std::size_t k = 0; k < kLines; ++k)
            same = same && banked[k].line.storage == single[k].line.storage &&
                   banked[k].line.writePosition == single[k].line.writePosition &&
                   banked[k].line.filled == single[k].line.filled && banked[k].delay == single[k].delay &&
                   banked[k].crossfading == single[k].crossfading;
        return same;
    }
};

// Filling, settled, gliding or jumping to new delays, with offsets that reach past either end of
// the lines or are not numbers at all, the bank reads and writes exactly what the lines' own read
// and write do.
template <LanePositions Positions> void expectTheLinesOwnReadsAndWrites (const char* positions)
{
    struct Phase
    {
        const char* name;
        int samples;
        float offsetScale; // modulation depth in samples
        int change;        // 0 none, 1 glide line 1 and 3, 2 jump line 2, 3 glide during a glide
    };
    const Phase phases[] = {
        { "filling", 700, 3.0f, 0 },        { "settled", 3000, 3.0f, 0 },
        { "gliding", 6000, 3.0f, 1 },       { "glide queued during a glide", 12000, 3.0f, 3 },
        { "jump", 2000, 3.0f, 2 },          { "offsets past both ends", 2000, 2000.0f, 0 },
        { "settled again", 2000, 0.5f, 0 },
    };
    LinePair<Positions> pair;
    familytest::Noise noise;
    bool same = true;
    for (const auto& phase : phases)
    {
        if (phase.change == 1 || phase.change == 3)
        {
            pair.setDelay (1, 260.0f, false);
            pair.setDelay (3, 330.0f, false);
        }
        if (phase.change == 2)
            pair.setDelay (2, 40.0f, true);
        for (int n = 0; n < phase.samples && same; ++n)
        {
            if (phase.change == 3 && n == 2000)
                pair.setDelay (1, 120.0f, false); // queued until the running glide ends
            float offsets[kLines];
            float values[kLines];
            for (std::size_t k = 0; k < kLines; ++k)
            {
                offsets[k] = phase.offsetScale * noise.next();
                values[k] = noise.next();
            }
            if (n % 97 == 0)
            {
                offsets[0] = kNaN;
                offsets[1] = kInf;
                offsets[2] = -kInf;
                values[3] = kNaN;
            }
            same = pair.stepMatches (offsets, values);
        }
        EXPECT_TRUE (same) << positions << phase.name;
        EXPECT_TRUE (pair.statesMatch()) << positions << phase.name;
    }
}
#if VYR_HAS_FLOAT8
template <LanePositions Positions>
VYR_AVX2_FLATTEN bool readRunAcrossTime (CrossfadeLineBank<kLines, Positions>& bank, const float (&offsets)[kLines][16],
                                         int count, float (&out)[kLines][16])
{
    return bank.readAcrossTime (offsets, count, out);
}

template <LanePositions Positions>
VYR_AVX2_FLATTEN void writeRunAcrossTime (CrossfadeLineBank<kLines, Positions>& bank, const float (&values)[kLines][16],
                                          int count)
{
    bank.writeAcrossTime (values, count);
}

// Runs of 1 to 16 samples read and written across time give what the lines' own reads and writes
// give sample by sample, and what plain lines (fixtures/reference/DelayLineReference.h) give: filling from silence, refilling over what the lines held before they
// were emptied, settled, with offsets past either end, and with delays too short for a run (the
// bank then declines and the samples go one by one).
template <LanePositions Positions> void expectRunsAcrossTimeToMatch (const char* positions)
{
    struct Phase
    {
        const char* name;
        int samples;
        float offsetScale;
        int change; // 0 none, 1 empty every line, 2 line 2 at 10 samples
    };
    const Phase phases[] = {
        { "filling", 1500, 3.0f, 0 },
        { "refilling over old samples", 1500, 3.0f, 1 },
        { "settled", 3000, 3.0f, 0 },
        { "offsets past both ends", 2000, 2000.0f, 0 },
        { "a line too short for runs", 2000, 2.0f, 2 },
    };
    LinePair<Positions> pair;
    // The same lines written plainly (a queue of the words written), read four-point at the
    // offset plus the line's delay: no delay glides here, so that is every read.
    std::vector<DelayLineReference> plain;
    float plainDelays[kLines];
    for (std::size_t k = 0; k < kLines; ++k)
    {
        plain.emplace_back (pair.single[k].line.size());
        plainDelays[k] = 150.0f + 97.5f * static_cast<float> (k);
    }
    familytest::Noise noise;
    int run = 0;
    for (const auto& phase : phases)
    {
        if (phase.change == 1)
        {
            pair.bank.unsettle();
            for (std::size_t k = 0; k < kLines; ++k)
            {
                pair.banked[k].line.empty();
                pair.single[k].line.empty();
                plain[k].empty();
            }
        }
        if (phase.change == 2)
        {
            pair.setDelay (2, 10.0f, true);
            plain[2].empty();
            plainDelays[2] = 10.0f;
        }
        bool same = true;
        int declined = 0, ran = 0;
        for (int n = 0; n < phase.samples && same; ++run)
        {
            const int count = 1 + run % 16;
            float offsets[kLines][16] = {};
            float values[kLines][16] = {};
            for (int j = 0; j < count; ++j)
                for (std::size_t k = 0; k < kLines; ++k)
                {
                    offsets[k][j] = phase.offsetScale * noise.next();
                    values[k][j] = noise.next();
                }
            float out[kLines][16];
            if (!pair.bank.isSettled() || !readRunAcrossTime (pair.bank, offsets, count, out))
            {
                declined += pair.bank.isSettled() ? 1 : 0;
                for (int j = 0; j < count && same; ++j)
                {
                    float sampleOffsets[kLines], sampleValues[kLines];
                    for (std::size_t k = 0; k < kLines; ++k)
                    {
                        sampleOffsets[k] = offsets[k][j];
                        sampleValues[k] = values[k][j];
                    }
                    same = pair.stepMatches (sampleOffsets, sampleValues);
                    for (std::size_t k = 0; k < kLines; ++k)
                    {
                        same = same && pair.bankReads[k] == plain[k].readCubic (offsets[k][j] + plainDelays[k]);
                        plain[k].write (values[k][j]);
                    }
                }
                n += count;
                continue;
            }
            ++ran;
            for (int j = 0; j < count; ++j)
                for (std::size_t k = 0; k < kLines; ++k)
                {
                    same = same && out[k][j] == pair.single[k].read (offsets[k][j], true) &&
                           out[k][j] == plain[k].readCubic (offsets[k][j] + plainDelays[k]);
                    pair.single[k].line.write (values[k][j]);
                    plain[k].write (values[k][j]);
                }
            writeRunAcrossTime (pair.bank, values, count);
            n += count;
        }
        EXPECT_TRUE (same) << positions << phase.name;
        EXPECT_TRUE (pair.statesMatch()) << positions << phase.name;
        EXPECT_GT (ran, 0) << positions << phase.name;
        if (phase.change == 2)
        {
            EXPECT_GT (declined, 0) << positions << phase.name;
        }
    }
}
#endif
} // namespace

TEST (CrossfadeLineBank, RunsAcrossTimeMatchTheLinesOwnReadsAndWrites)
{
#if VYR_HAS_FLOAT8
    if (!processorHasAvx2())
        GTEST_SKIP() << "runs across time need AVX2";
    expectRunsAcrossTimeToMatch<LanePositions::copiedToLines> ("positions copied to the lines: ");
    expectRunsAcrossTimeToMatch<LanePositions::keptInLanes> ("positions kept in the lanes: ");
#else
    GTEST_SKIP() << "runs across time need AVX2";
#endif
}

TEST (CrossfadeLineBank, MatchesTheLinesOwnReadsAndWrites)
{
    expectTheLinesOwnReadsAndWrites<LanePositions::copiedToLines> ("positions copied to the lines: ");
    expectTheLinesOwnReadsAndWrites<LanePositions::keptInLanes> ("positions kept in the lanes: ");
}
