#include "dsp/reverb/shared/CrossfadeLineBank.h"

#include "fixtures/reference/CrossfadeLineReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kLines = 4;
constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four short lines (so that reads wrap and reach past the end often), an identical copy and the
// same lines written plainly (fixtures/reference/CrossfadeLineReference.h): one set read and
// written through the bank, the copy line by line, the plain lines as the reference.
template <LanePositions Positions> struct LinePair
{
    CrossfadeDelayLine banked[kLines];
    CrossfadeDelayLine single[kLines];
    std::vector<CrossfadeLineReference> reference;
    CrossfadeLineBank<kLines, Positions> bank;

    LinePair()
    {
        for (std::size_t k = 0; k < kLines; ++k)
        {
            const float delay = 150.0f + 97.5f * static_cast<float> (k);
            single[k].prepare (600);
            single[k].setDelay (delay, kRate, true);
            banked[k] = single[k];
            reference.emplace_back (single[k].line.size());
            reference[k].setDelay (delay, kRate, true);
        }
    }

    // The bank unsettled after the change, or before it where the bank keeps the positions.
    void setDelay (std::size_t k, float delay, bool immediate)
    {
        if (Positions == LanePositions::keptInLanes)
            bank.unsettle();
        banked[k].setDelay (delay, kRate, immediate);
        single[k].setDelay (delay, kRate, immediate);
        reference[k].setDelay (delay, kRate, immediate);
        bank.unsettle();
    }

    // Reads at the offsets and writes the values through all three; true when the bank's reads,
    // the lines' own and the reference's agree bit for bit.
    bool stepMatches (const float (&offsets)[kLines], const float (&values)[kLines])
    {
        const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return banked[k]; };
        float out[kLines];
        bank.read (lineAt, offsets, out);
        bank.write (lineAt, values);
        bool same = true;
        for (std::size_t k = 0; k < kLines; ++k)
        {
            const float own = single[k].read (offsets[k], true);
            const float plain = reference[k].read (offsets[k]);
            same = same && out[k] == plain && own == plain;
            single[k].line.write (values[k]);
            reference[k].write (values[k]);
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
                   banked[k].crossfading == single[k].crossfading && single[k].delay == reference[k].currentDelay() &&
                   single[k].crossfading == reference[k].isGliding();
        return same;
    }
};

// What a phase does to the lines.
enum class Change
{
    none,
    glide,       // lines 1 and 3 glide to new delays
    queuedGlide, // lines 1 and 3 glide; meanwhile line 1 asks twice more (the newer request must
                 // glide on when the first glide ends) and line 3 asks for a delay within the
                 // retune threshold of its target (nothing must follow)
    jump,        // line 2 jumps to 40 samples, emptied
    emptyLines,  // every line forgets what it holds
    shortLine,   // line 2 jumps to 10 samples, too short for runs
};

// The changes of a phase that fall on samples from..to - 1 of it.
template <LanePositions Positions>
void changeLines (LinePair<Positions>& pair, Change change, int from, int to, const std::string& where)
{
    const auto at = [from, to] (int n) { return from <= n && n < to; };
    switch (change)
    {
    case Change::glide:
        if (at (0))
        {
            pair.setDelay (1, 260.0f, false);
            pair.setDelay (3, 330.0f, false);
        }
        break;
    case Change::queuedGlide:
        if (at (0))
        {
            pair.setDelay (1, 200.0f, false);
            pair.setDelay (3, 400.0f, false);
        }
        if (at (1000))
            pair.setDelay (1, 300.0f, false);
        if (at (2000))
        {
            pair.setDelay (1, 120.0f, false);
            pair.setDelay (3, 401.0f, false);
        }
        if (at (5400)) // the first glides (4800 samples) have ended
        {
            EXPECT_TRUE (pair.single[1].crossfading) << where << "the queued glide runs";
            EXPECT_FALSE (pair.single[3].crossfading) << where << "a request within the threshold is dropped";
        }
        break;
    case Change::jump:
        if (at (0))
            pair.setDelay (2, 40.0f, true);
        break;
    case Change::emptyLines:
        if (at (0))
        {
            pair.bank.unsettle();
            for (std::size_t k = 0; k < kLines; ++k)
            {
                pair.banked[k].line.empty();
                pair.single[k].line.empty();
                pair.reference[k].emptyLine();
            }
        }
        break;
    case Change::shortLine:
        if (at (0))
            pair.setDelay (2, 10.0f, true);
        break;
    case Change::none:
        break;
    }
}

// Filling, settled, gliding, gliding on to a request queued during a glide or jumping to new
// delays, with offsets that reach past either end of the lines or are not numbers at all, the
// bank reads and writes exactly what the lines' own read and write do, and what the plain lines
// do.
template <LanePositions Positions> void expectTheLinesOwnReadsAndWrites (const char* positions)
{
    struct Phase
    {
        const char* name;
        int samples;
        float offsetScale; // modulation depth in samples
        Change change;
    };
    const Phase phases[] = {
        { "filling", 700, 3.0f, Change::none },
        { "settled", 3000, 3.0f, Change::none },
        { "gliding", 6000, 3.0f, Change::glide },
        { "glide queued during a glide", 12000, 3.0f, Change::queuedGlide },
        { "jump", 2000, 3.0f, Change::jump },
        { "offsets past both ends", 2000, 2000.0f, Change::none },
        { "settled again", 2000, 0.5f, Change::none },
    };
    LinePair<Positions> pair;
    familytest::Noise noise;
    bool same = true;
    for (const auto& phase : phases)
    {
        const std::string where = std::string (positions) + phase.name + ": ";
        for (int n = 0; n < phase.samples && same; ++n)
        {
            changeLines (pair, phase.change, n, n + 1, where);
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
        EXPECT_TRUE (same) << where;
        EXPECT_TRUE (pair.statesMatch()) << where;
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
// give sample by sample, and what plain lines (fixtures/reference/CrossfadeLineReference.h) give:
// filling from silence, refilling over what the lines held before they were emptied, settled,
// through glides and a glide queued during one (the bank then declines until the lines arrive),
// with offsets past either end, and with delays too short for a run (the bank then declines and
// the samples go one by one).
template <LanePositions Positions> void expectRunsAcrossTimeToMatch (const char* positions)
{
    struct Phase
    {
        const char* name;
        int samples;
        float offsetScale;
        Change change;
    };
    const Phase phases[] = {
        { "filling", 1500, 3.0f, Change::none },
        { "refilling over old samples", 1500, 3.0f, Change::emptyLines },
        { "settled", 3000, 3.0f, Change::none },
        { "gliding", 6000, 3.0f, Change::glide },
        { "glide queued during a glide", 12000, 3.0f, Change::queuedGlide },
        { "offsets past both ends", 2000, 2000.0f, Change::none },
        { "a line too short for runs", 2000, 2.0f, Change::shortLine },
    };
    LinePair<Positions> pair;
    familytest::Noise noise;
    int run = 0;
    for (const auto& phase : phases)
    {
        const std::string where = std::string (positions) + phase.name + ": ";
        bool same = true;
        int declined = 0, ran = 0;
        for (int n = 0; n < phase.samples && same; ++run)
        {
            const int count = 1 + run % 16;
            changeLines (pair, phase.change, n, n + count, where);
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
                }
                n += count;
                continue;
            }
            ++ran;
            for (int j = 0; j < count; ++j)
                for (std::size_t k = 0; k < kLines; ++k)
                {
                    same = same && out[k][j] == pair.single[k].read (offsets[k][j], true) &&
                           out[k][j] == pair.reference[k].read (offsets[k][j]);
                    pair.single[k].line.write (values[k][j]);
                    pair.reference[k].write (values[k][j]);
                }
            writeRunAcrossTime (pair.bank, values, count);
            n += count;
        }
        EXPECT_TRUE (same) << where;
        EXPECT_TRUE (pair.statesMatch()) << where;
        EXPECT_GT (ran, 0) << where;
        if (phase.change == Change::shortLine)
        {
            EXPECT_GT (declined, 0) << where;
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
