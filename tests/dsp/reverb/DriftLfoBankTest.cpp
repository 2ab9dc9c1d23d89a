#include "dsp/reverb/DriftLfoBank.h"
#include "dsp/reverb/SeededDriftLfo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace
{
constexpr int kLanes = 8;

// The bank and L single oscillators prepared alike.
template <std::size_t L> struct OscillatorSet
{
    static constexpr std::size_t kLaneCount = L;
    DriftLfoBank<L> bank;
    SeededDriftLfo single[L];

    OscillatorSet()
    {
        for (std::size_t k = 0; k < L; ++k)
        {
            const auto seedXor = static_cast<std::uint32_t> (17 + 41000 * k);
            const float phase = 0.41f * static_cast<float> (k);
            const float factorA = 0.71f + 0.067f * static_cast<float> (k);
            const float factorB = 0.23f + 0.031f * static_cast<float> (k);
            bank.prepare (static_cast<int> (k), seedXor, phase, factorA, factorB);
            single[k].prepare (seedXor, phase, factorA, factorB);
        }
    }

    // One step of both at the given rates; true when every lane gives exactly what its single
    // oscillator gives.
    bool stepMatches (const float (&rates)[L], double sampleRate)
    {
        float out[L];
        bank.next (rates, sampleRate, out);
        bool same = true;
        for (std::size_t k = 0; k < L; ++k)
        {
            const float expected = single[k].next (rates[k], sampleRate);
            same = same && (out[k] == expected || (out[k] != out[k] && expected != expected));
        }
        return same;
    }
};
using Oscillators = OscillatorSet<static_cast<std::size_t> (kLanes)>;
} // namespace

// Each lane is a DriftLfo with its seed: the same steps, random walk, resets and reseeding, bit
// for bit, whatever rates it is given.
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
            o.bank.setReseedOnReset (reseed);
            for (auto& lfo : o.single)
                lfo.reseedOnReset = reseed;
            // Long enough for several random targets (0.35 to 1.45 s each), then again after a reset.
            bool same = true;
            for (int n = 0; n < 150000 && same; ++n)
                same = o.stepMatches (c.rates, c.sampleRate);
            o.bank.reset();
            for (auto& lfo : o.single)
                lfo.reset();
            for (int n = 0; n < 60000 && same; ++n)
                same = o.stepMatches (c.rates, c.sampleRate);
            EXPECT_TRUE (same) << label;
        }

    // A phase pushed far out of range by a huge rate factor comes back as a single one does.
    Oscillators wild;
    wild.bank.prepare (3, 0, 0.0f, 1e30f, std::numeric_limits<float>::quiet_NaN());
    wild.single[3].prepare (0, 0.0f, 1e30f, std::numeric_limits<float>::quiet_NaN());
    const float rates[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    bool same = true;
    for (int n = 0; n < 1000 && same; ++n)
        same = wild.stepMatches (rates, 48000.0);
    EXPECT_TRUE (same);
}

// Lanes run four at a time and the lanes left over one at a time: banks of 4, 6 and 12 lanes (as
// the families have) match their single oscillators too, through wrapping phases and random draws.
TEST (DriftLfoBank, LeftoverLanesStepExactlyAsSingleOscillators)
{
    const auto check = [] (auto set, float wildFactor)
    {
        constexpr std::size_t n = decltype (set)::kLaneCount;
        set.bank.prepare (static_cast<int> (n - 1), 0, 0.0f, wildFactor, 0.5f);
        set.single[n - 1].prepare (0, 0.0f, wildFactor, 0.5f);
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
