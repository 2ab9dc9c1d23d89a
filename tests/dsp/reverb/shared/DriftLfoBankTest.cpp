#include "dsp/simd/Float8.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "fixtures/reference/DriftOscillatorReference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace
{
constexpr int kLanes = 8;

// The bank, L single oscillators and L plain references prepared alike.
template <std::size_t L> struct OscillatorSet
{
    static constexpr std::size_t kLaneCount = L;
    DriftLfoBank<L> bank;
    SeededDriftLfo single[L];
    DriftOscillatorReference reference[L];

    OscillatorSet()
    {
        for (std::size_t k = 0; k < L; ++k)
        {
            const auto seedXor = static_cast<std::uint32_t> (17 + 41000 * k);
            const float phase = 0.41f * static_cast<float> (k);
            const float factorA = 0.71f + 0.067f * static_cast<float> (k);
            const float factorB = 0.23f + 0.031f * static_cast<float> (k);
            bank.prepare (static_cast<int> (k), seedXor, phase, factorA, factorB);
            prepareSingle (k, seedXor, phase, factorA, factorB);
        }
    }

    // Oscillator k on its own and its reference.
    void prepareSingle (std::size_t k, std::uint32_t seedXor, float phase, float factorA, float factorB)
    {
        single[k].prepare (seedXor, phase, factorA, factorB);
        reference[k].prepare (seedXor, phase, factorA, factorB);
    }

    void setReseedOnReset (bool reseed)
    {
        bank.setReseedOnReset (reseed);
        for (std::size_t k = 0; k < L; ++k)
            single[k].reseedOnReset = reference[k].reseedOnReset = reseed;
    }

    void reset()
    {
        bank.reset();
        for (std::size_t k = 0; k < L; ++k)
        {
            single[k].reset();
            reference[k].reset();
        }
    }

    // One step of all at the given rates; true when every lane and every single oscillator gives
    // exactly what its reference gives.
    bool stepMatches (const float (&rates)[L], double sampleRate)
    {
        float out[L];
        bank.next (rates, sampleRate, out);
        bool same = true;
        for (std::size_t k = 0; k < L; ++k)
        {
            const float expected = reference[k].next (rates[k], sampleRate);
            same = same && (out[k] == expected || (out[k] != out[k] && expected != expected));
            const float own = single[k].next (rates[k], sampleRate);
            same = same && (own == expected || (own != own && expected != expected));
        }
        return same;
    }
};
using Oscillators = OscillatorSet<static_cast<std::size_t> (kLanes)>;

bool sameValue (float a, float b)
{
    return a == b || (a != a && b != b);
}

// Two steps of every lane, the first at firstRates and the second at secondRates, through the
// bank's kept steps: what next (firstRates) and then next (secondRates) give. A sample rate that
// is not a positive finite number gives 0. Vec is Float4, or Float8 inside an AVX2 caller.
template <typename Vec = Float4, std::size_t L>
VYR_ALWAYS_INLINE inline void nextTwice (DriftLfoBank<L>& bank, const float (&firstRates)[L],
                                         const float (&secondRates)[L], double sampleRate, float (&first)[L],
                                         float (&second)[L])
{
    if (!bank.keepSteps (firstRates, secondRates, sampleRate))
    {
        for (std::size_t k = 0; k < L; ++k)
            first[k] = second[k] = 0.0f;
        return;
    }
    bank.template nextTwiceAtKeptSteps<Vec> (sampleRate, first, second);
}

// One step of every lane through the bank's kept steps, at the same rates for both of them: what
// next gives. Vec is Float4, or Float8 inside an AVX2 caller.
template <typename Vec = Float4, std::size_t L>
VYR_ALWAYS_INLINE inline void nextKeepingSteps (DriftLfoBank<L>& bank, const float (&rates)[L], double sampleRate,
                                                float (&out)[L])
{
    if (!bank.keepSteps (rates, rates, sampleRate))
    {
        for (float& y : out)
            y = 0.0f;
        return;
    }
    bank.template nextAtKeptSteps<Vec> (sampleRate, out);
}

#if VYR_HAS_FLOAT8
template <std::size_t L>
VYR_AVX2_FLATTEN void nextTwiceEightLanes (DriftLfoBank<L>& bank, const float (&firstRates)[L],
                                           const float (&secondRates)[L], double sampleRate, float (&first)[L],
                                           float (&second)[L])
{
    nextTwice<Float8> (bank, firstRates, secondRates, sampleRate, first, second);
}

template <std::size_t L>
VYR_AVX2_FLATTEN void runOfKeptSteps (DriftLfoBank<L>& bank, double sampleRate, int count, float (&out)[16][L])
{
    bank.template nextRunAtKeptSteps<16> (sampleRate, count, out);
}

VYR_AVX2_FLATTEN void twoStepRunOfKeptSteps (DriftLfoBank<8>& bank, double sampleRate, int count, float (&first)[16][8],
                                             float (&second)[16][8])
{
    bank.nextTwiceRunAtKeptSteps (sampleRate, count,
                                  [&] (int j, Float8 a, Float8 b) VYR_AVX2
                                  {
                                      a.store (first[j]);
                                      b.store (second[j]);
                                  });
}

template <std::size_t L>
VYR_AVX2_FLATTEN void nextKeepingStepsEightLanes (DriftLfoBank<L>& bank, const float (&rates)[L], double sampleRate,
                                                  float (&out)[L])
{
    nextKeepingSteps<Float8> (bank, rates, sampleRate, out);
}
#endif

// Two banks stepped twice per call (in groups of four lanes, and of eight where the processor has
// AVX2) and L plain references stepped one step at a time, all prepared alike; lane L - 1 gets
// `wildFactor` as its first rate factor.
template <std::size_t L> struct TwiceSet
{
    DriftLfoBank<L> narrow, wide;
    DriftOscillatorReference reference[L];
    bool eightLanes = false;

    TwiceSet (float wildFactor, bool reseed)
    {
#if VYR_HAS_FLOAT8
        eightLanes = processorHasAvx2();
#endif
        for (std::size_t k = 0; k < L; ++k)
        {
            const auto seedXor = static_cast<std::uint32_t> (59 + 37000 * k);
            const float phase = 0.59f * static_cast<float> (k);
            const float factorA = k + 1 == L ? wildFactor : 0.53f + 0.071f * static_cast<float> (k);
            const float factorB = 0.19f + 0.043f * static_cast<float> (k);
            narrow.prepare (static_cast<int> (k), seedXor, phase, factorA, factorB);
            wide.prepare (static_cast<int> (k), seedXor, phase, factorA, factorB);
            reference[k].prepare (seedXor, phase, factorA, factorB);
            reference[k].reseedOnReset = reseed;
        }
        narrow.setReseedOnReset (reseed);
        wide.setReseedOnReset (reseed);
    }

    void reset()
    {
        narrow.reset();
        wide.reset();
        for (auto& lfo : reference)
            lfo.reset();
    }

    // Two steps of all three at these rates; true when they agree bit for bit.
    bool stepsMatch (const float (&firstRates)[L], const float (&secondRates)[L], double sampleRate)
    {
        float narrowFirst[L], narrowSecond[L], wideFirst[L], wideSecond[L];
        nextTwice (narrow, firstRates, secondRates, sampleRate, narrowFirst, narrowSecond);
#if VYR_HAS_FLOAT8
        if (eightLanes)
            nextTwiceEightLanes (wide, firstRates, secondRates, sampleRate, wideFirst, wideSecond);
        else
#endif
            nextTwice (wide, firstRates, secondRates, sampleRate, wideFirst, wideSecond);
        bool same = true;
        for (std::size_t k = 0; k < L; ++k)
        {
            const float first = reference[k].next (firstRates[k], sampleRate);
            const float second = reference[k].next (secondRates[k], sampleRate);
            same = same && sameValue (narrowFirst[k], first) && sameValue (wideFirst[k], first) &&
                   sameValue (narrowSecond[k], second) && sameValue (wideSecond[k], second);
        }
        return same;
    }

    // One step of all three at these rates, the banks keeping their phase steps; true when they
    // agree bit for bit.
    bool keptStepMatches (const float (&rates)[L], double sampleRate)
    {
        float narrowOut[L], wideOut[L];
        nextKeepingSteps (narrow, rates, sampleRate, narrowOut);
#if VYR_HAS_FLOAT8
        if (eightLanes)
            nextKeepingStepsEightLanes (wide, rates, sampleRate, wideOut);
        else
#endif
            nextKeepingSteps (wide, rates, sampleRate, wideOut);
        bool same = true;
        for (std::size_t k = 0; k < L; ++k)
        {
            const float expected = reference[k].next (rates[k], sampleRate);
            same = same && sameValue (narrowOut[k], expected) && sameValue (wideOut[k], expected);
        }
        return same;
    }
};
} // namespace

// Each lane, and a single oscillator with its seed, is the plain reference: the same steps, random
// walk, resets and reseeding, bit for bit, whatever rates it is given.
TEST (DriftLfoBank, LanesStepExactlyAsSingleOscillators)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float rates[kLanes];
        double sampleRate;
    };
    const Case cases[] = {
        { "product rates", { 1.6f, 1.8f, 1.9f, 2.1f, 2.2f, 2.3f, 2.5f, 2.6f }, 48000.0 },
        { "fast and limited to 20 Hz", { 12.0f, 19.0f, 20.0f, 25.0f, 60.0f, kInf, 7.0f, 0.5f }, 44100.0 },
        { "stopped, negative and NaN", { 0.0f, -3.0f, kNaN, -kInf, 0.01f, 0.0f, kNaN, 3.0f }, 96000.0 },
        { "unusable rate", { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, -1.0 },
    };
    for (const bool reseed : { false, true })
        for (const auto& c : cases)
        {
            const std::string label = std::string (c.name) + (reseed ? ", reseeding" : "");
            Oscillators o;
            o.setReseedOnReset (reseed);
            // Long enough for several random targets (0.35 to 1.45 s each), then again after a reset.
            bool same = true;
            for (int n = 0; n < 150000 && same; ++n)
                same = o.stepMatches (c.rates, c.sampleRate);
            o.reset();
            for (int n = 0; n < 60000 && same; ++n)
                same = o.stepMatches (c.rates, c.sampleRate);
            EXPECT_TRUE (same) << label;
        }

    // A phase pushed far out of range by a huge rate factor comes back as the reference's does.
    Oscillators wild;
    wild.bank.prepare (3, 0, 0.0f, 1e30f, std::numeric_limits<float>::quiet_NaN());
    wild.prepareSingle (3, 0, 0.0f, 1e30f, std::numeric_limits<float>::quiet_NaN());
    const float rates[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    bool same = true;
    for (int n = 0; n < 1000 && same; ++n)
        same = wild.stepMatches (rates, 48000.0);
    EXPECT_TRUE (same);
}

// Lanes run four at a time and the lanes left over one at a time: banks of 4, 6 and 12 lanes (as
// the families have) match their references too, through wrapping phases and random draws.
TEST (DriftLfoBank, LeftoverLanesStepExactlyAsSingleOscillators)
{
    const auto check = [] (auto set, float wildFactor)
    {
        constexpr std::size_t n = decltype (set)::kLaneCount;
        set.bank.prepare (static_cast<int> (n - 1), 0, 0.0f, wildFactor, 0.5f);
        set.prepareSingle (n - 1, 0, 0.0f, wildFactor, 0.5f);
        float rates[n];
        for (std::size_t k = 0; k < n; ++k)
            rates[k] = 0.3f + 1.7f * static_cast<float> (k);
        bool same = true;
        for (int step = 0; step < 80000 && same; ++step)
            same = set.stepMatches (rates, 44100.0);
        return same;
    };
    for (const float wildFactor : { 1.3f, 1e30f })
    {
        EXPECT_TRUE (check (OscillatorSet<4>{}, wildFactor)) << wildFactor;
        EXPECT_TRUE (check (OscillatorSet<6>{}, wildFactor)) << wildFactor;
        EXPECT_TRUE (check (OscillatorSet<12>{}, wildFactor)) << wildFactor;
    }
}

// Two steps per call give what two steps of the reference give, bit for bit, in groups of four or
// eight lanes with any lanes left over: at steady rates (the phase steps kept from call to call),
// rates that move every call, rates out of range or not numbers, a reset (replaying the seeds or
// not), a change of sample rate and an unusable one, and a phase pushed far out of range.
TEST (DriftLfoBank, TwoStepsAtOnceMatchTwoSingleSteps)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const auto check = [&] (auto set)
    {
        constexpr std::size_t n = sizeof (set.reference) / sizeof (set.reference[0]);
        const float odd[8] = { kNaN, -3.0f, 25.0f, kInf, 0.0f, -kInf, 20.0f, 1e-30f };
        bool same = true;
        for (int call = 0; call < 100000 && same; ++call)
        {
            float firstRates[n], secondRates[n];
            for (std::size_t k = 0; k < n; ++k)
            {
                const float own = 2.53f * (0.47f + 0.063f * static_cast<float> (k));
                const float ramp =
                    call >= 40000 && call < 60000 ? 1.0f + 3e-4f * static_cast<float> (call - 40000) : 1.0f;
                firstRates[k] = (k % 3 == 0 ? 0.11f * 2.53f : own) * ramp;
                secondRates[k] = (k % 3 == 0 ? own : 0.11f * 2.53f) * ramp;
                if (call >= 60000 && call < 61000)
                    secondRates[k] = odd[(k + static_cast<std::size_t> (call)) % 8];
            }
            if (call == 61000)
                set.reset();
            const double sampleRate = call >= 61000 && call < 70000   ? 44100.0
                                      : call >= 70000 && call < 70100 ? -1.0
                                                                      : 48000.0;
            same = set.stepsMatch (firstRates, secondRates, sampleRate);
        }
        return same;
    };
    for (const bool reseed : { false, true })
        for (const float wildFactor : { 1.3f, 1e30f })
        {
            const std::string label = std::string (wildFactor > 10.0f ? "a huge rate factor" : "ordinary factors") +
                                      (reseed ? ", reseeding" : "");
            EXPECT_TRUE (check (TwiceSet<4> (wildFactor, reseed))) << "4 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<6> (wildFactor, reseed))) << "6 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<8> (wildFactor, reseed))) << "8 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<12> (wildFactor, reseed))) << "12 lanes, " << label;
        }
}

// One step with the phase steps kept gives what a step of the reference gives, bit for bit, in
// groups of four or eight lanes with any lanes left over: at steady rates, rates that move every
// call, rates out of range or not numbers, stretches of two steps per call in between (the kept
// steps of either kind must not stand in for the other), a reset, a change of sample rate and an
// unusable one.
TEST (DriftLfoBank, KeptStepsMatchSingleSteps)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const auto check = [&] (auto set)
    {
        constexpr std::size_t n = sizeof (set.reference) / sizeof (set.reference[0]);
        const float odd[8] = { kNaN, -3.0f, 25.0f, kInf, 0.0f, -kInf, 20.0f, 1e-30f };
        bool same = true;
        for (int call = 0; call < 100000 && same; ++call)
        {
            float rates[n], otherRates[n];
            for (std::size_t k = 0; k < n; ++k)
            {
                const float ramp =
                    call >= 40000 && call < 60000 ? 1.0f + 3e-4f * static_cast<float> (call - 40000) : 1.0f;
                rates[k] = 2.53f * (0.65f + 0.055f * static_cast<float> (k)) * ramp;
                otherRates[k] = call % 2 == 0 ? rates[k] : 0.11f * rates[k];
                if (call >= 60000 && call < 61000)
                    rates[k] = odd[(k + static_cast<std::size_t> (call)) % 8];
            }
            if (call == 61000)
                set.reset();
            const double sampleRate = call >= 61000 && call < 70000   ? 44100.0
                                      : call >= 70000 && call < 70100 ? -1.0
                                                                      : 48000.0;
            const bool twoSteps = (call >= 20000 && call < 20050) || (call >= 80000 && call < 80003);
            same = twoSteps ? set.stepsMatch (rates, otherRates, sampleRate) : set.keptStepMatches (rates, sampleRate);
        }
        return same;
    };
    for (const bool reseed : { false, true })
        for (const float wildFactor : { 1.3f, 1e30f })
        {
            const std::string label = std::string (wildFactor > 10.0f ? "a huge rate factor" : "ordinary factors") +
                                      (reseed ? ", reseeding" : "");
            EXPECT_TRUE (check (TwiceSet<4> (wildFactor, reseed))) << "4 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<6> (wildFactor, reseed))) << "6 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<8> (wildFactor, reseed))) << "8 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<12> (wildFactor, reseed))) << "12 lanes, " << label;
        }
}

// A run of kept steps gives, sample by sample, what steps of the reference give, bit for bit, with
// four or eight lanes (and eight lanes in runs of two steps a sample): runs of 1 to 16 samples at
// rates that move from run to run, a phase step out of range (a huge rate factor), negative steps
// and steps of -0 (a negative rate factor, at a rate of 0 for a while), a reset, a change of
// sample rate and random walks that draw often.
TEST (DriftLfoBank, RunsOfKeptStepsMatchSingleSteps)
{
#if VYR_HAS_FLOAT8
    if (!processorHasAvx2())
        GTEST_SKIP() << "runs of kept steps need AVX2";
    const auto check = [] (auto set)
    {
        constexpr std::size_t n = sizeof (set.reference) / sizeof (set.reference[0]);
        for (int run = 0; run < 3000; ++run)
        {
            if (run == 1500 || run == 2500)
                set.reset();
            // From run 2500 a rate so low that the walks, restarted there, draw new targets every
            // few runs.
            const double sampleRate = run >= 2500 ? 300.0 : run >= 2000 ? 44100.0 : 48000.0;
            const int count = 1 + run % 16;
            float rates[n];
            for (std::size_t k = 0; k < n; ++k)
                rates[k] = 2.53f * (0.65f + 0.055f * static_cast<float> (k)) *
                           (1.0f + 0.01f * static_cast<float> ((run / 7) % 5));
            // For a while a rate of 0 on the last lane: with a negative rate factor its steps are
            // -0, which keep the runs' checks.
            if (run >= 600 && run < 800)
                rates[n - 1] = 0.0f;
            // Eight lanes also take runs of two steps a sample, the second at other rates.
            const bool twoSteps = n == 8 && run % 3 == 1;
            float otherRates[n];
            for (std::size_t k = 0; k < n; ++k)
                otherRates[k] = twoSteps ? 0.11f * rates[k] : rates[k];
            if (!set.wide.keepSteps (rates, otherRates, sampleRate))
                return false;
            float out[16][n], second[16][8];
            if constexpr (n == 8)
                if (twoSteps)
                    twoStepRunOfKeptSteps (set.wide, sampleRate, count, out, second);
            if (!twoSteps)
                runOfKeptSteps (set.wide, sampleRate, count, out);
            for (int j = 0; j < count; ++j)
                for (std::size_t k = 0; k < n; ++k)
                {
                    if (!sameValue (out[j][k], set.reference[k].next (rates[k], sampleRate)))
                        return false;
                    if (twoSteps && !sameValue (second[j][k], set.reference[k].next (otherRates[k], sampleRate)))
                        return false;
                }
        }
        return true;
    };
    for (const bool reseed : { false, true })
        for (const float wildFactor : { 1.3f, 1e30f, -0.5f })
        {
            const std::string label = std::string (wildFactor > 10.0f  ? "a huge rate factor"
                                                   : wildFactor < 0.0f ? "a negative rate factor"
                                                                       : "ordinary factors") +
                                      (reseed ? ", reseeding" : "");
            EXPECT_TRUE (check (TwiceSet<4> (wildFactor, reseed))) << "4 lanes, " << label;
            EXPECT_TRUE (check (TwiceSet<8> (wildFactor, reseed))) << "8 lanes, " << label;
        }
#else
    GTEST_SKIP() << "runs of kept steps need AVX2";
#endif
}
