#include "dsp/reverb/families/ReverbFamilyBase.h"

#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace
{
constexpr double kRate = 48000.0;

// The common part of a family of kLines lines with its decay-filter steps in reach.
template <std::size_t kLines> struct DecayFilterLines : ReverbFamilyBase
{
    using ReverbFamilyBase::injectionWeight;
    using ReverbFamilyBase::processDecayFilters;
    using ReverbFamilyBase::resetDecayFilters;
#if VYR_HAS_FLOAT8
    using ReverbFamilyBase::runKnownDecayFilterRows;
#endif

    // What a family did before: each line's filter, then its weight, line after line.
    void processOneByOne (const float (&in)[kLines], const double (&delaySamples)[kLines], float decaySeconds,
                          const ReverbFamilyParams& p, float (&out)[kLines], float (&weights)[kLines])
    {
        for (std::size_t k = 0; k < kLines; ++k)
        {
            const auto seconds = static_cast<float> (delaySamples[k] / kRate);
            out[k] = decayFilters[k].process (in[k], seconds, decaySeconds, p, kRate);
            weights[k] = injectionWeight (static_cast<int> (k));
        }
    }
};

// Line delays from 2600 samples up, 431 apart.
template <std::size_t N> void spreadDelays (double (&delays)[N])
{
    for (std::size_t k = 0; k < N; ++k)
        delays[k] = 2600.0 + 431.0 * static_cast<double> (k);
}

// The decay filters of all lines at once give what they give line by line, with the same
// injection weights, while the decay, the bands and the delays stay or change every sample:
// "" when they do, else the first phase where they part. So do they when told on every sample
// whether the delays are as before, instead of comparing them.
template <std::size_t kLines> std::string firstDecayFilterDifference()
{
    struct Phase
    {
        const char* name;
        int samples;
        bool rampDecay;
        bool rampCrossover;
        bool setDelay; // the middle line's delay becomes newDelay
        double newDelay;
        bool rampDelay; // the last line's delay moves every sample
        bool badInput;
        bool reset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Phase phases[] = {
        { "steady", 4000, false, false, false, 0.0, false, false, false },
        { "decay changing every sample", 2000, true, false, false, 0.0, false, false, false },
        { "crossover changing every sample", 2000, false, true, false, 0.0, false, false, false },
        { "one line's delay changes", 2000, false, false, true, 9000.0, false, false, false },
        { "one line's delay moving every sample", 2000, false, false, false, 0.0, true, false, false },
        { "one line's delay NaN", 500, false, false, true, nan, false, false, false },
        { "that delay finite again", 2000, false, false, true, 8000.0, false, false, false },
        { "one line's delay -0", 500, false, false, true, -0.0, false, false, false },
        { "that delay 0", 500, false, false, true, 0.0, false, false, false },
        { "non-finite input", 500, false, false, false, 0.0, false, true, false },
        { "after a reset", 4000, false, false, false, 0.0, false, false, true },
    };
    DecayFilterLines<kLines> banked;
    DecayFilterLines<kLines> told;
    DecayFilterLines<kLines> single;
    familytest::Noise noise;
    double delays[kLines];
    spreadDelays (delays);
    auto p = familytest::productParams (6.0f);
    bool same = true;
    for (const auto& phase : phases)
    {
        if (phase.setDelay)
            delays[kLines / 2] = phase.newDelay;
        if (phase.reset)
        {
            banked.resetDecayFilters();
            told.resetDecayFilters();
            single.resetDecayFilters();
        }
        for (int n = 0; n < phase.samples && same; ++n)
        {
            if (phase.rampDecay)
                p.decay = 6.0f - 5.5f * static_cast<float> (n) / static_cast<float> (phase.samples);
            if (phase.rampDelay)
                delays[kLines - 1] += 0.25;
            if (phase.rampCrossover)
                p.highCrossover = 6000.0f - static_cast<float> (n);
            float in[kLines];
            for (auto& x : in)
                x = noise.next();
            if (phase.badInput && n % 7 == 0)
                in[static_cast<std::size_t> (n) % kLines] =
                    n % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            float out[kLines], weights[kLines], expectedOut[kLines], expectedWeights[kLines];
            const float decay = std::max (p.decay, 0.001f);
            float toldOut[kLines], toldWeights[kLines];
            banked.processDecayFilters (in, delays, decay, p, kRate, out, weights);
            const bool delaysAsBefore = !phase.rampDelay && !(phase.setDelay && n == 0);
            told.processDecayFilters (
                in, [&delays] (std::size_t k) { return delays[k]; }, delaysAsBefore, decay, p, kRate, toldOut,
                toldWeights);
            single.processOneByOne (in, delays, decay, p, expectedOut, expectedWeights);
            // Bit for bit, so that a NaN weight must be the same NaN.
            same = same && std::memcmp (out, expectedOut, sizeof (out)) == 0 &&
                   std::memcmp (weights, expectedWeights, sizeof (weights)) == 0 &&
                   std::memcmp (toldOut, expectedOut, sizeof (out)) == 0 &&
                   std::memcmp (toldWeights, expectedWeights, sizeof (weights)) == 0;
        }
        if (!same)
            return phase.name;
    }
    return {};
}
} // namespace

// Eight lines run as two vectors of four, six as one vector and two single lines, twelve (every
// filter) as three vectors.
TEST (ReverbFamilyBase, DecayFiltersOfAllLinesMatchLineByLine)
{
    EXPECT_EQ (firstDecayFilterDifference<8>(), "") << "8 lines";
    EXPECT_EQ (firstDecayFilterDifference<4>(), "") << "4 lines";
    EXPECT_EQ (firstDecayFilterDifference<6>(), "") << "6 lines";
    EXPECT_EQ (firstDecayFilterDifference<12>(), "") << "12 lines";
}

#if VYR_HAS_FLOAT8
// Eight lines' known decay filters over a stretch of 1 to 16 samples in one call give what they
// give sample by sample: with ordinary inputs, which leave out the finiteness checks, and with
// an input at and just past the bound for that, huge inputs that leave huge states behind, and
// infinite and NaN inputs.
TEST (ReverbFamilyBase, KnownDecayFilterStretchesMatchSampleBySample)
{
    if (!processorHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr std::size_t kLines = 8;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Stretch
    {
        const char* name;
        float odd;   // put at sample 3 of line 5 when not 0
        float scale; // of every input
    };
    const Stretch stretches[] = {
        { "ordinary", 0.0f, 1.0f },
        { "input at the bound", 1.0e30f, 1.0f },
        { "input past the bound", 1.1e30f, 1.0f },
        { "ordinary after that", 0.0f, 1.0f },
        { "every input huge", 0.0f, 3.0e38f },
        { "ordinary after huge states", 0.0f, 1.0f },
        { "infinite input", inf, 1.0f },
        { "NaN input", nan, 1.0f },
        { "ordinary at the end", 0.0f, 1.0f },
    };
    DecayFilterLines<kLines> rows;
    DecayFilterLines<kLines> single;
    familytest::Noise noise;
    double delays[kLines];
    spreadDelays (delays);
    const auto p = familytest::productParams (6.0f);
    const float decay = p.decay;
    for (int length = 1; length <= 16; ++length)
        for (const auto& stretch : stretches)
        {
            // A sample through the checked path first, so that the filters are known.
            float in[kLines], out[kLines], weights[kLines], expected[kLines], expectedWeights[kLines];
            for (auto& x : in)
                x = noise.next();
            rows.processDecayFilters (in, delays, decay, p, kRate, out, weights);
            single.processOneByOne (in, delays, decay, p, expected, expectedWeights);
            alignas (32) float run[16][kLines];
            float wanted[16][kLines];
            for (int j = 0; j < length; ++j)
            {
                for (std::size_t k = 0; k < kLines; ++k)
                    run[j][k] = noise.next() * stretch.scale;
                if (stretch.odd != 0.0f && j == std::min (3, length - 1))
                    run[j][5] = stretch.odd;
                float x[kLines];
                std::memcpy (x, run[j], sizeof (x));
                single.processOneByOne (x, delays, decay, p, wanted[j], expectedWeights);
            }
            rows.runKnownDecayFilterRows (run, length, weights);
            for (int j = 0; j < length; ++j)
                ASSERT_EQ (std::memcmp (run[j], wanted[j], sizeof (wanted[j])), 0)
                    << stretch.name << ", " << length << " samples, sample " << j;
            ASSERT_EQ (std::memcmp (weights, expectedWeights, sizeof (weights)), 0) << stretch.name;
        }
}
#endif
