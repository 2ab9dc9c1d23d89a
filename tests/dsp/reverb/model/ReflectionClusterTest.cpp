// The early-reflection cluster, a sample at a time and computed a run at a time, gives the same
// bits as its plain reference, which reads each tap from the inputs kept and runs each diffuser
// one sample at a time; the runs give the bits of the cluster's sample-at-a-time form too: in four
// and in eight lanes, at every rate, for blocks of any length, while its amount and time ramp,
// across the ends of its rings, and for input that is not finite.

#include "dsp/reverb/model/ReverbModelEngine.h"
#include "fixtures/reference/ReflectionClusterReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
struct Case
{
    const char* name;
    double sampleRate;
    int blockLength;
    bool badInput; // NaN, infinity and huge values now and then
};

constexpr Case kCases[] = {
    { "8 kHz, one sample per block", 8000.0, 1, false },
    { "22.05 kHz, blocks of 3", 22050.0, 3, false },
    { "44.1 kHz, blocks of 100", 44100.0, 100, true },
    { "48 kHz, blocks of 64", 48000.0, 64, false },
    { "48 kHz, blocks of 512", 48000.0, 512, true },
    { "96 kHz, blocks of 37", 96000.0, 37, false },
    { "192 kHz, blocks of 2048", 192000.0, 2048, true },
    { "48 kHz, blocks of 16", 48000.0, 16, true },
    { "192 kHz, blocks of 21", 192000.0, 21, false },
    // Huge values far enough apart for the lines to hold only tame ones between them.
    { "8 kHz, blocks of 16", 8000.0, 16, true },
};

float input (int n, int channel, bool badInput)
{
    if (badInput && n % 4099 == 17)
        return channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    if (badInput && n % 7919 == 5)
        return channel == 0 ? 3.0e38f : -3.0e38f;
    if (badInput && n % 7919 == 6) // a read between these two overflows
        return channel == 0 ? -3.0e38f : 3.0e38f;
    // Bursts of pseudo-random noise with gaps, different on each side.
    const auto h = static_cast<std::uint32_t> (n) * 2654435761u + static_cast<std::uint32_t> (channel) * 40503u;
    const float noise = static_cast<float> ((h >> 8) & 0xffffu) / 32768.0f - 1.0f;
    return (n / 3000) % 3 == 2 ? 0.0f : 0.5f * noise;
}

// Settings the engine sends: steady, then the amount and the time ramp, then a clear.
template <class Cluster> void applyEvent (Cluster& cluster, int n, double sampleRate)
{
    const int second = static_cast<int> (sampleRate);
    if (n == second)
    {
        cluster.setAmount (0.9f, false);
        cluster.setTimeMs (120.0f, false);
    }
    else if (n == 2 * second)
    {
        cluster.setAmount (0.0f, false);
    }
    else if (n == 2 * second + second / 2)
    {
        cluster.setAmount (0.35f, false);
        cluster.setTimeMs (447.0f, false);
    }
    else if (n == 3 * second)
    {
        cluster.clear();
    }
}

bool eightLanesAvailable()
{
#if VYR_HAS_FLOAT8
    return processorHasAvx2();
#else
    return false;
#endif
}

std::uint32_t bits (float x)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}
} // namespace

TEST (ReflectionClusterTest, SamplesAndBlocksGiveTheBitsOfThePlainReference)
{
    // The runs' taps and diffusers go four samples at a time, and eight where the processor has AVX2.
    for (const bool wide : { false, true })
        for (const auto& c : kCases)
        {
            if (wide && !eightLanesAvailable())
                continue;
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (wide ? "eight lanes" : "four lanes");
            ReflectionCluster plain, blocked;
            plain.prepare (c.sampleRate);
            blocked.prepare (c.sampleRate, 1.0f, wide ? VectorWidth::avx2 : VectorWidth::sse2);
            ReflectionClusterReference reference;
            reference.prepare (c.sampleRate, plain.preparedLineSize());
            const int total = static_cast<int> (3.6 * c.sampleRate);

            std::vector<float> inL (static_cast<std::size_t> (c.blockLength)), inR (inL.size());
            std::vector<float> outL (inL.size()), outR (inL.size()), amounts (inL.size());
            int mismatches = 0;
            for (int start = 0; start < total && mismatches == 0; start += c.blockLength)
            {
                const int length = std::min (c.blockLength, total - start);
                // Both forms take a block's events at its start, as the engine does.
                for (int n = start; n < start + length; ++n)
                {
                    applyEvent (blocked, n, c.sampleRate);
                    applyEvent (plain, n, c.sampleRate);
                    applyEvent (reference, n, c.sampleRate);
                }
                for (int i = 0; i < length; ++i)
                {
                    inL[static_cast<std::size_t> (i)] = input (start + i, 0, c.badInput);
                    inR[static_cast<std::size_t> (i)] = input (start + i, 1, c.badInput);
                }
                blocked.processBlock (inL.data(), inR.data(), outL.data(), outR.data(), amounts.data(), length);
                for (int i = 0; i < length && mismatches == 0; ++i)
                {
                    const auto k = static_cast<std::size_t> (i);
                    float amount = -1.0f, referenceAmount = -1.0f;
                    const auto y = plain.process (inL[k], inR[k], amount);
                    const auto r = reference.process (inL[k], inR[k], referenceAmount);
                    for (const auto& [name, l, rr, a] :
                         { std::tuple<const char*, float, float, float> { "sample at a time", y.first, y.second, amount },
                           std::tuple<const char*, float, float, float> { "blocked", outL[k], outR[k], amounts[k] } })
                        if (bits (r.first) != bits (l) || bits (r.second) != bits (rr) ||
                            bits (referenceAmount) != bits (a))
                        {
                            ++mismatches;
                            ADD_FAILURE() << "sample " << start + i << ": reference " << r.first << ", " << r.second
                                          << ", " << referenceAmount << " " << name << " " << l << ", " << rr << ", "
                                          << a;
                        }
                    if (bits (y.first) != bits (outL[k]) || bits (y.second) != bits (outR[k]) ||
                        bits (amount) != bits (amounts[k]))
                    {
                        ++mismatches;
                        ADD_FAILURE() << "sample " << start + i << ": plain " << y.first << ", " << y.second << ", "
                                      << amount << " blocked " << outL[k] << ", " << outR[k] << ", " << amounts[k];
                    }
                }
            }
        }
}

// A cluster whose lines hold only the taps amounts up to its largest can make heard gives the bits
// of one with the full lines: at that amount, the widest window, and while amount and time ramp
// below it, at every rate.
TEST (ReflectionClusterTest, LinesFittedToTheLargestAmountGiveTheBitsOfTheFullLines)
{
    for (const float largest : { 0.0f, 0.2f, 0.5f, 0.75f, 1.0f })
        for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE ("largest amount " + std::to_string (largest) + " at " +
                          std::to_string (static_cast<int> (rate)) + " Hz");
            ReflectionCluster fitted, full;
            fitted.prepare (rate, largest);
            full.prepare (rate);
            ASSERT_LE (fitted.preparedLineSize(), full.preparedLineSize());
            if (largest <= 0.5f)
            {
                EXPECT_LT (fitted.preparedLineSize(), full.preparedLineSize() / 2) << "the far taps are never heard";
            }
            for (auto* cluster : { &fitted, &full })
            {
                cluster->setAmount (largest, true);
                cluster->setTimeMs (447.0f, true);
            }

            constexpr int kBlock = 64;
            const int total = static_cast<int> (1.2 * rate);
            std::vector<float> inL (kBlock), inR (kBlock);
            std::vector<float> out[2][2] = { { std::vector<float> (kBlock), std::vector<float> (kBlock) },
                                             { std::vector<float> (kBlock), std::vector<float> (kBlock) } };
            std::vector<float> amounts (kBlock);
            for (int start = 0; start < total; start += kBlock)
            {
                if (start == static_cast<int> (0.5 * rate) / kBlock * kBlock)
                    for (auto* cluster : { &fitted, &full })
                    {
                        cluster->setAmount (0.0f, false);
                        cluster->setTimeMs (18.0f, false);
                    }
                if (start == static_cast<int> (0.7 * rate) / kBlock * kBlock)
                    for (auto* cluster : { &fitted, &full })
                    {
                        cluster->setAmount (largest, false);
                        cluster->setTimeMs (447.0f, false);
                    }
                for (int i = 0; i < kBlock; ++i)
                {
                    inL[static_cast<std::size_t> (i)] = input (start + i, 0, false);
                    inR[static_cast<std::size_t> (i)] = input (start + i, 1, false);
                }
                fitted.processBlock (inL.data(), inR.data(), out[0][0].data(), out[0][1].data(), amounts.data(),
                                     kBlock);
                full.processBlock (inL.data(), inR.data(), out[1][0].data(), out[1][1].data(), amounts.data(), kBlock);
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ (0, std::memcmp (out[0][c].data(), out[1][c].data(), sizeof (float) * kBlock))
                        << "block at sample " << start << ", channel " << c;
            }
        }
}
