#include "dsp/reverb/shared/RetunableAllpassBank.h"

#include "fixtures/reference/RetunableAllpassReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kLanes = 8;
constexpr double kRate = 48000.0;

#if VYR_HAS_FLOAT8
// The bank's process with its reads gathered in AVX2 registers.
template <std::size_t Width, typename Bank, typename AllpassAt>
VYR_AVX2_FLATTEN void processWide (Bank& bank, AllpassAt&& allpassAt, const float (&x)[Width],
                                   const float (&gains)[kLanes], float decaySeconds, float (&y)[kLanes])
{
    bank.template process<Width, true> (allpassAt, x, gains, kRate, decaySeconds, y);
}
#endif

// Eight allpasses as a reverb sizes them (0.04 s lines), delays spread from 2.7 to 12.5 ms, an
// identical copy and the same allpasses written plainly
// (fixtures/reference/RetunableAllpassReference.h): one set runs through the bank (its reads
// gathered in AVX2 registers where Wide), the others allpass by allpass.
template <LanePositions Positions, BankGains Gains, bool Wide = false> struct AllpassPair
{
    RetunableAllpass banked[kLanes];
    RetunableAllpass single[kLanes];
    std::vector<RetunableAllpassReference> plain;
    RetunableAllpassBank<kLanes, Positions, Gains> bank;
    float lastGains[kLanes] = {};

    AllpassPair()
    {
        for (std::size_t k = 0; k < kLanes; ++k)
            shape (k, 1944, 1932.0f, 130.0f + 60.0f * static_cast<float> (k) + 0.37f * static_cast<float> (k));
    }

    // Allpass k fresh, on lines of `size` samples, delays up to `limit`, at `nominal`.
    void shape (std::size_t k, int size, float limit, float nominal)
    {
        RetunableAllpass& a = single[k];
        a = RetunableAllpass();
        a.lineA.storage.assign (static_cast<std::size_t> (size), 0.0f);
        a.lineB.storage.assign (static_cast<std::size_t> (size), 0.0f);
        a.delayLimit = limit;
        a.nominalDelay = nominal;
        banked[k] = a;
        if (plain.size() == k)
            plain.emplace_back (size, limit, nominal);
        else
            plain[k] = RetunableAllpassReference (size, limit, nominal);
    }

    // The bank unsettled after the change, or before it where the bank keeps the positions.
    void setNominal (std::size_t k, float delay)
    {
        if (Positions == LanePositions::keptInLanes)
            bank.unsettle();
        banked[k].nominalDelay = single[k].nominalDelay = delay;
        plain[k].setNominalDelay (delay);
        bank.unsettle();
    }

    // One sample of all three, with lane k's input and gain; true when the outputs agree bit for
    // bit. Where the bank is told of new gains, it is unsettled before they change.
    template <std::size_t Width>
    bool stepMatches (const float (&x)[Width], const float (&gains)[kLanes], float decaySeconds)
    {
        if (Gains == BankGains::fixedWhileSettled && std::memcmp (gains, lastGains, sizeof (gains)) != 0)
            bank.unsettle();
        std::memcpy (lastGains, gains, sizeof (gains));
        float out[kLanes];
        const auto allpassAt = [this] (std::size_t k) -> RetunableAllpass& { return banked[k]; };
#if VYR_HAS_FLOAT8
        if constexpr (Wide)
            processWide<Width> (bank, allpassAt, x, gains, decaySeconds, out);
        else
#endif
            bank.template process<Width> (allpassAt, x, gains, kRate, decaySeconds, out);
        bool same = true;
        float expected[kLanes];
        float plainOut[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k)
        {
            expected[k] = single[k].process (k < Width ? x[k] : expected[k - Width], gains[k], kRate, decaySeconds);
            plainOut[k] = plain[k].process (k < Width ? x[k] : plainOut[k - Width], gains[k], kRate, decaySeconds);
            same = same && out[k] == expected[k] && out[k] == plainOut[k];
        }
        return same;
    }

    // Whether the allpasses agree, the positions handed back first where the bank keeps them.
    bool statesMatch()
    {
        if (Positions == LanePositions::keptInLanes)
            bank.unsettle();
        bool same = true;
        for (std::size_t k = 0; k < kLanes; ++k)
        {
            const RetunableAllpass& a = banked[k];
            const RetunableAllpass& b = single[k];
            same = same && a.lineA.writePosition == b.lineA.writePosition && a.lineA.filled == b.lineA.filled &&
                   a.lineB.writePosition == b.lineB.writePosition && a.lineB.filled == b.lineB.filled &&
                   a.lineA.storage == b.lineA.storage && a.lineB.storage == b.lineB.storage &&
                   a.currentDelay == b.currentDelay && a.retuneState == b.retuneState;
        }
        return same;
    }
};

const float kGains[kLanes] = { 0.46f, -0.46f, 0.46f, -0.46f, 0.46f, -0.46f, 0.46f, -0.46f };

// Side by side or as chains, settled or retuning, the bank gives exactly what each allpass's own
// process and the plain allpasses give, and leaves the allpasses in exactly the same state.
template <LanePositions Positions, BankGains Gains, bool Wide = false>
void expectTheAllpassesOwnProcess (const char* positions)
{
    struct Phase
    {
        const char* name;
        int samples;
        float decayFrom;
        float decayTo; // per-sample ramp: every allpass recomputes its limit and retunes
        float gainScale;
        bool newDelays;
        float inputScale;
        bool gainsFromHalfway = false; // the first half runs at the gains of scale 1, settled
    };
    const Phase phases[] = {
        { "filling and settling", 6000, 6.0f, 6.0f, 1.0f, false, 0.5f },
        { "decay ramp to 0.1 s", 3000, 6.0f, 0.1f, 1.0f, false, 0.5f },
        { "retunes running out", 20000, 0.1f, 0.1f, 1.0f, false, 0.5f },
        { "gains beyond the limit", 3000, 0.1f, 0.1f, 2.0f, false, 0.5f },
        { "new nominal delays", 20000, 4.0f, 4.0f, 1.0f, true, 0.5f },
        { "non-finite and huge input", 200, 4.0f, 4.0f, 1.0f, false, std::numeric_limits<float>::infinity() },
        { "afterwards", 6000, 4.0f, 4.0f, 1.0f, false, 0.5f },
        { "new gains while settled", 12000, 4.0f, 4.0f, 0.9f, false, 0.5f, true },
    };
    for (const bool chained : { false, true })
    {
        AllpassPair<Positions, Gains, Wide> pair;
        familytest::Noise noise;
        bool same = true;
        for (const auto& phase : phases)
        {
            if (phase.newDelays)
                for (std::size_t k = 0; k < kLanes; ++k)
                    pair.setNominal (k, 300.0f + 91.0f * static_cast<float> (k));
            float gains[kLanes];
            for (std::size_t k = 0; k < kLanes; ++k)
                gains[k] = phase.gainScale * kGains[k];
            for (int n = 0; n < phase.samples && same; ++n)
            {
                if (phase.gainsFromHalfway)
                    for (std::size_t k = 0; k < kLanes; ++k)
                        gains[k] = (2 * n < phase.samples ? 1.0f : phase.gainScale) * kGains[k];
                const float t = static_cast<float> (n) / static_cast<float> (phase.samples);
                const float decay = phase.decayFrom + (phase.decayTo - phase.decayFrom) * t;
                // Infinite input on one sample in fifty, scaled noise otherwise.
                const float scale =
                    std::isinf (phase.inputScale) ? (n % 50 == 0 ? phase.inputScale : 1e30f) : phase.inputScale;
                if (chained)
                {
                    const float x[2] = { scale * noise.next(), scale * noise.next() };
                    same = pair.stepMatches (x, gains, decay);
                }
                else
                {
                    float x[kLanes];
                    for (auto& v : x)
                        v = scale * noise.next();
                    same = pair.stepMatches (x, gains, decay);
                }
            }
            EXPECT_TRUE (same) << positions << (chained ? "chained: " : "side by side: ") << phase.name;
            EXPECT_TRUE (pair.statesMatch()) << positions << (chained ? "chained: " : "side by side: ") << phase.name;
        }
    }
}

// Short lines of unlike sizes, so that the lanes' write positions and reads reach the ends of
// their lines at every position relative to one another, with reads from the nearest (2 samples)
// to the furthest (size - 4) the allpass allows: the bank still gives what each allpass's own
// process and the plain allpasses give, sample by sample, and leaves the same lines behind.
template <LanePositions Positions, BankGains Gains, bool Wide = false>
void expectShortLinesToMatch (const char* positions)
{
    struct Case
    {
        const char* name;
        int sizes[kLanes];
        float delays[kLanes]; // nominal; beyond the limit it reads at size - 4
    };
    const Case cases[] = {
        { "sizes 8 to 15, nearest reads", { 8, 9, 10, 11, 12, 13, 14, 15 }, { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "sizes 8 to 15, furthest reads", { 8, 9, 10, 11, 12, 13, 14, 15 }, { 99, 99, 99, 99, 99, 99, 99, 99 } },
        { "sizes 8 to 15, reads between", { 15, 14, 13, 12, 11, 10, 9, 8 }, { 3.5f, 7.25f, 5, 2.5f, 6.75f, 4, 3, 2 } },
        { "primes up to 67", { 17, 19, 23, 29, 31, 37, 61, 67 }, { 2, 14.5f, 9, 24.75f, 3.5f, 33, 30, 62.5f } },
        { "one long line among short ones", { 8, 1944, 9, 11, 200, 13, 8, 64 }, { 4, 1000, 5, 2.25f, 150, 9, 3, 59 } },
    };
    constexpr float kDecaySeconds = 4.0f;
    for (const auto& c : cases)
    {
        AllpassPair<Positions, Gains, Wide> pair;
        for (std::size_t k = 0; k < kLanes; ++k)
            pair.shape (k, c.sizes[k], static_cast<float> (c.sizes[k] - 4), c.delays[k]);
        familytest::Noise noise;
        bool same = true;
        // Long enough for every pair of sizes to meet at every position (the longest line aside).
        for (int n = 0; n < 8000 && same; ++n)
        {
            float x[kLanes];
            for (auto& v : x)
                v = (n % 997 == 0 ? 1e30f : 0.5f) * noise.next();
            same = pair.stepMatches (x, kGains, kDecaySeconds);
        }
        EXPECT_TRUE (same) << positions << c.name;
        EXPECT_TRUE (pair.statesMatch()) << positions << c.name;
    }
}

#if VYR_HAS_FLOAT8
template <typename Bank>
VYR_AVX2_FLATTEN void runLaneAcrossTime (Bank& bank, std::size_t k, const float* x, float* y, int count)
{
    bank.runAcrossTime (k, x, y, count);
}

// Runs of 1 to 16 samples, each taken across time allpass by allpass whenever the bank allows it
// and sample by sample otherwise, give what each allpass's own process and the plain allpasses
// give sample by sample, and leave the allpasses in the same state: through the lines' ends,
// non-finite and huge input, and with the nearest allpass at 9 samples (its oldest read 11
// samples back, just far enough for a run across time) and at 8.5 samples (10 back, too near).
template <LanePositions Positions, BankGains Gains> void expectRunsAcrossTimeToMatch (const char* positions)
{
    struct Phase
    {
        const char* name;
        float firstDelay; // of allpass 0, or 0 to keep it
        int samples;
        float inputScale;
        bool acrossTime; // whether runs go across time once the lines have filled
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const Phase phases[] = {
        { "filling and settling", 0.0f, 6000, 0.5f, true },
        { "non-finite and huge input", 0.0f, 400, kInf, true },
        { "allpass 0 at 8.5 samples", 8.5f, 12000, 0.5f, false },
        { "allpass 0 back at 60 samples", 60.0f, 12000, 0.5f, true },
        { "allpass 0 at 9 samples", 9.0f, 12000, 0.5f, true },
    };
    constexpr int kRunLengths[] = { 1, 3, 8, 16, 11, 5, 9, 16, 7, 16, 2 };
    constexpr float kDecaySeconds = 4.0f;
    AllpassPair<Positions, Gains> pair;
    familytest::Noise noise;
    std::size_t run = 0;
    for (const auto& phase : phases)
    {
        if (phase.firstDelay > 0.0f)
            pair.setNominal (0, phase.firstDelay);
        bool same = true;
        bool wentAcrossTime = false;
        for (int n = 0; n < phase.samples && same; ++run)
        {
            const int count = std::min (kRunLengths[run % std::size (kRunLengths)], phase.samples - n);
            alignas (32) float x[kLanes][16] = {};
            for (int j = 0; j < count; ++j)
                for (std::size_t k = 0; k < kLanes; ++k)
                {
                    const float scale = std::isinf (phase.inputScale) ? ((n + j) % 3 == 0 ? kInf : 1e30f) : 0.5f;
                    x[k][j] = scale * noise.next();
                }
            if (pair.bank.runsAcrossTime (kGains, kRate, kDecaySeconds))
            {
                wentAcrossTime = true;
                for (std::size_t k = 0; k < kLanes; ++k)
                {
                    alignas (32) float y[16];
                    runLaneAcrossTime (pair.bank, k, x[k], y, count);
                    for (int j = 0; j < count; ++j)
                        same = same && y[j] == pair.single[k].process (x[k][j], kGains[k], kRate, kDecaySeconds) &&
                               y[j] == pair.plain[k].process (x[k][j], kGains[k], kRate, kDecaySeconds);
                }
            }
            else
            {
                for (int j = 0; j < count && same; ++j)
                {
                    float column[kLanes];
                    for (std::size_t k = 0; k < kLanes; ++k)
                        column[k] = x[k][j];
                    same = pair.stepMatches (column, kGains, kDecaySeconds);
                }
            }
            n += count;
        }
        EXPECT_TRUE (same) << positions << phase.name;
        EXPECT_EQ (wentAcrossTime, phase.acrossTime) << positions << phase.name;
        EXPECT_TRUE (pair.statesMatch()) << positions << phase.name;
    }
}
#endif
} // namespace

TEST (RetunableAllpassBank, RunsAcrossTimeMatchTheAllpasses)
{
#if VYR_HAS_FLOAT8
    if (!processorHasAvx2())
        GTEST_SKIP() << "runs across time need AVX2";
    expectRunsAcrossTimeToMatch<LanePositions::copiedToLines, BankGains::compared> ("positions copied to the lines: ");
    expectRunsAcrossTimeToMatch<LanePositions::keptInLanes, BankGains::fixedWhileSettled> (
        "positions kept in the lanes, gains fixed while settled: ");
#else
    GTEST_SKIP() << "runs across time need AVX2";
#endif
}

TEST (RetunableAllpassBank, MatchesTheAllpassesThroughSettlingAndRetuning)
{
    expectTheAllpassesOwnProcess<LanePositions::copiedToLines, BankGains::compared> ("positions copied to the lines: ");
    expectTheAllpassesOwnProcess<LanePositions::keptInLanes, BankGains::compared> ("positions kept in the lanes: ");
    expectTheAllpassesOwnProcess<LanePositions::keptInLanes, BankGains::fixedWhileSettled> (
        "positions kept in the lanes, gains fixed while settled: ");
#if VYR_HAS_FLOAT8
    if (processorHasAvx2())
        expectTheAllpassesOwnProcess<LanePositions::keptInLanes, BankGains::fixedWhileSettled, true> (
            "positions kept in the lanes, gains fixed while settled, AVX2 reads: ");
#endif
}

TEST (RetunableAllpassBank, MatchesTheAllpassesOnShortLinesOfUnlikeSizes)
{
    expectShortLinesToMatch<LanePositions::copiedToLines, BankGains::compared> ("positions copied to the lines: ");
    expectShortLinesToMatch<LanePositions::keptInLanes, BankGains::fixedWhileSettled> (
        "positions kept in the lanes, gains fixed while settled: ");
#if VYR_HAS_FLOAT8
    if (processorHasAvx2())
        expectShortLinesToMatch<LanePositions::keptInLanes, BankGains::fixedWhileSettled, true> (
            "positions kept in the lanes, gains fixed while settled, AVX2 reads: ");
#endif
}
