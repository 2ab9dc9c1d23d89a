#include "dsp/reverb/DriftLfoBank.h"
#include "dsp/reverb/SeededDriftLfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
constexpr int kLanes = 8;

// The bank and eight single oscillators prepared alike.
struct Oscillators
{
    DriftLfoBank<kLanes> bank;
    SeededDriftLfo single[kLanes];

    Oscillators()
    {
        for (int k = 0; k < kLanes; ++k)
        {
            const auto seedXor = static_cast<std::uint32_t> (17 + 41000 * k);
            const float phase = 0.41f * static_cast<float> (k);
            const float factorA = 0.71f + 0.067f * static_cast<float> (k);
            const float factorB = 0.23f + 0.031f * static_cast<float> (k);
            bank.prepare (k, seedXor, phase, factorA, factorB);
            single[k].prepare (seedXor, phase, factorA, factorB);
        }
    }

    // One step of both at the given rates; true when every lane gives exactly what its single
    // oscillator gives.
    bool stepMatches (const float (&rates)[kLanes], double sampleRate)
    {
        float out[kLanes];
        bank.next (rates, sampleRate, out);
        bool same = true;
        for (int k = 0; k < kLanes; ++k)
        {
            const float expected = single[k].next (rates[k], sampleRate);
            same = same && (out[k] == expected || (out[k] != out[k] && expected != expected));
        }
        return same;
    }
};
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
