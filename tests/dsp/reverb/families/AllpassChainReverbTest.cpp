#include "dsp/reverb/families/AllpassChainReverb.h"

#include "fixtures/reference/AllpassChainReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "dsp/reverb/PlainFormComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace familytest;

namespace
{
// First frame whose channel is not exactly 0, or -1.
int firstNonZero (const std::vector<ReverbOutputFrame>& frames, float ReverbOutputFrame::*channel)
{
    for (std::size_t n = 0; n < frames.size(); ++n)
        if (frames[n].*channel != 0.0f)
            return static_cast<int> (n);
    return -1;
}

float peakLate (const std::vector<ReverbOutputFrame>& frames)
{
    float peak = 0.0f;
    for (const auto& f : frames)
        peak = std::max ({ peak, std::fabs (f.lateL), std::fabs (f.lateR) });
    return peak;
}
} // namespace

// "LARGE" (model 34) and "STUDIO" (model 35): the early pair answers at once through the input
// allpasses, the right late channel when line 0 comes round and the left one with line 1.
TEST (AllpassChainReverb, ImpulseTimingOfLargeAndStudio)
{
    struct Case
    {
        const char* name;
        int modelId;
        float size;
        double sampleRate;
        double line0Ms;
        double line1Ms;
    };
    const Case cases[] = {
        { "LARGE at 48 kHz", 34, 1.0f, 48000.0, 83.3, 94.7 },
        { "LARGE at 96 kHz", 34, 1.0f, 96000.0, 83.3, 94.7 },
        { "LARGE at 200 % (size 1.55)", 34, 1.55f, 48000.0, 83.3, 94.7 },
        { "LARGE at 22.05 kHz", 34, 1.0f, 22050.0, 83.3, 94.7 },
        { "STUDIO at 48 kHz", 35, 1.0f, 48000.0, 24.7, 29.3 },
        { "STUDIO at 44.1 kHz", 35, 1.0f, 44100.0, 24.7, 29.3 },
        { "STUDIO at 25 % (size 0.68)", 35, 0.68f, 48000.0, 24.7, 29.3 },
        { "STUDIO at 192 kHz", 35, 1.0f, 192000.0, 24.7, 29.3 },
    };
    for (const auto& c : cases)
    {
        auto family = makeFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        const auto frames = impulseResponse (*family, static_cast<int> (0.2 * c.sampleRate), unmodulatedParams (2.0f));

        EXPECT_NE (frames[0].earlyL, 0.0f) << c.name;
        EXPECT_NE (frames[0].earlyR, 0.0f) << c.name;

        const double line0 = c.size * c.line0Ms * 0.001 * c.sampleRate;
        const double line1 = c.size * c.line1Ms * 0.001 * c.sampleRate;
        const int right = firstNonZero (frames, &ReverbOutputFrame::lateR);
        const int left = firstNonZero (frames, &ReverbOutputFrame::lateL);
        // The four-point read may pick a sample up to two samples early.
        EXPECT_GE (right, static_cast<int> (std::floor (line0)) - 2) << c.name;
        EXPECT_LE (right, static_cast<int> (std::ceil (line0)) + 1) << c.name;
        EXPECT_GE (left, static_cast<int> (std::floor (line1)) - 2) << c.name;
        EXPECT_LE (left, static_cast<int> (std::ceil (line1)) + 1) << c.name;
    }
}

TEST (AllpassChainReverb, ModelRowsKeepTheirShape)
{
    for (int k = 0; k < kAllpassChainModelCount; ++k)
        EXPECT_EQ (allpassChainModelRows[static_cast<std::size_t> (k)].modelId, kAllpassChainFirstModelId + k);

    const auto& row = [] (int modelId) -> const AllpassChainModelRow&
    { return allpassChainModelRows[static_cast<std::size_t> (modelId - kAllpassChainFirstModelId)]; };

    // The rows the product plays, as given.
    const float large[4][8] = { { 83.3f, 94.7f, 107.9f, 123.1f, 140.9f, 161.3f, 184.7f, 211.1f },
                                { 3.1f, 4.1f, 5.3f, 6.9f, 8.7f, 10.7f, 13.1f, 15.7f },
                                { 9.7f, 12.1f, 15.1f, 18.7f, 22.7f, 27.7f, 33.1f, 39.7f },
                                { 5.9f, 7.3f, 9.1f, 11.1f, 13.3f, 16.1f, 19.3f, 23.3f } };
    const float studio[4][8] = { { 24.7f, 29.3f, 34.7f, 41.3f, 49.1f, 58.3f, 69.1f, 81.7f },
                                 { 1.3f, 1.9f, 2.7f, 3.7f, 4.7f, 5.9f, 7.1f, 8.7f },
                                 { 4.1f, 5.3f, 6.7f, 8.3f, 10.1f, 12.1f, 14.7f, 17.7f },
                                 { 2.3f, 3.1f, 4.1f, 5.3f, 6.7f, 8.1f, 9.7f, 11.9f } };
    const auto expectSeries = [&row] (int modelId, const float (&series)[4][8])
    {
        const auto& r = row (modelId);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (r.lineTimesMs[i], series[0][i]) << modelId << " line " << i;
            EXPECT_EQ (r.allpassATimesMs[i], series[1][i]) << modelId << " A " << i;
            EXPECT_EQ (r.allpassBTimesMs[i], series[2][i]) << modelId << " B " << i;
            EXPECT_EQ (r.allpassCTimesMs[i], series[3][i]) << modelId << " C " << i;
        }
    };
    expectSeries (34, large);
    expectSeries (35, studio);
    EXPECT_EQ (row (34).feedbackBits, 20);
    EXPECT_EQ (row (35).feedbackBits, 20);
    EXPECT_FLOAT_EQ (row (34).allpassAGain, 0.64f);
    EXPECT_FLOAT_EQ (row (35).lateGain, 0.68f);

    // Model 38 is model 22 with full word length.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (row (38).lineTimesMs[i], row (22).lineTimesMs[i]);
        EXPECT_EQ (row (38).allpassATimesMs[i], row (22).allpassATimesMs[i]);
        EXPECT_EQ (row (38).allpassBTimesMs[i], row (22).allpassBTimesMs[i]);
        EXPECT_EQ (row (38).allpassCTimesMs[i], row (22).allpassCTimesMs[i]);
    }
    EXPECT_EQ (row (22).feedbackBits, 16);
    EXPECT_EQ (row (38).feedbackBits, 20);

    // Every series rises from line 0 to line 7, and each stage stays within its range over all
    // models.
    for (const auto& r : allpassChainModelRows)
    {
        const std::string id = std::to_string (r.modelId);
        const float* series[] = { r.lineTimesMs, r.allpassATimesMs, r.allpassBTimesMs, r.allpassCTimesMs };
        const float lowest[] = { 0.0f, 1.1f, 3.3f, 1.9f };
        const float highest[] = { 1000.0f, 15.7f, 39.7f, 23.3f };
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < 8; ++i)
            {
                EXPECT_GE (series[s][i], lowest[s]) << id << " series " << s << " line " << i;
                EXPECT_LE (series[s][i], highest[s]) << id << " series " << s << " line " << i;
                if (i > 0)
                {
                    EXPECT_GT (series[s][i], series[s][i - 1]) << id << " series " << s << " line " << i;
                }
            }
        EXPECT_EQ (r.feedbackBits < AllpassChainReverb::kFullWordLengthBits, r.modelId <= 32) << id;
    }
}

// Models 22 to 32 round their feedback to 15 or 16 bits, which clips it to +-1; models 33 to 43
// (the product's 34 and 35 among them) never do. With the drive off, ten times the input gives ten
// times the late output only when nothing clips.
TEST (AllpassChainReverb, FeedbackClipsOnlyWithReducedWordLength)
{
    struct Case
    {
        const char* name;
        int modelId;
        bool clips;
    };
    const Case cases[] = {
        { "model 22 (16 bits)", 22, true },      { "model 29 (15 bits)", 29, true },
        { "model 32 (16 bits)", 32, true },      { "model 33 (full)", 33, false },
        { "LARGE (model 34, full)", 34, false }, { "STUDIO (model 35, full)", 35, false },
    };
    auto p = unmodulatedParams (2.0f);
    p.drive = 0.0f;
    for (const auto& c : cases)
    {
        auto quiet = makeFamily<AllpassChainReverb> (48000.0, c.modelId, 1.0f);
        auto loud = makeFamily<AllpassChainReverb> (48000.0, c.modelId, 1.0f);
        const float ratio =
            peakLate (impulseResponse (*loud, 9600, p, 1000.0f)) / peakLate (impulseResponse (*quiet, 9600, p, 100.0f));
        if (c.clips)
            EXPECT_LT (ratio, 3.0f) << c.name;
        else
            EXPECT_NEAR (ratio, 10.0f, 0.01f) << c.name;
    }
}

// The form the processor runs (eight lanes where it has AVX2), the four-lane form and the plain
// reference give the same frames bit for bit: at each rate, through filling lines, moving
// modulation and decay (the input allpasses retune), a size glide, a jump to another model, a
// reset, and non-finite and huge inputs.
TEST (AllpassChainReverb, LanesMatchTheReferenceBitForBit)
{
    struct Case
    {
        const char* name;
        int modelId;
        float size;
        double sampleRate;
    };
    const Case cases[] = {
        { "LARGE at 22.05 kHz", 34, 1.0f, 22050.0 },
        { "STUDIO at 48 kHz", 35, 1.0f, 48000.0 },
        { "LARGE at 200 % at 48 kHz", 34, 1.55f, 48000.0 },
        { "model 29 (15-bit feedback) at 48 kHz", 29, 1.0f, 48000.0 },
        { "STUDIO at 192 kHz", 35, 0.68f, 192000.0 },
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : cases)
    {
        auto fast = makeFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        auto narrow = makeNarrowFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        auto reference = makeFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        const auto all = [&] (auto&& fn)
        {
            fn (*fast);
            fn (*narrow);
            fn (*reference);
        };

        const int second = static_cast<int> (c.sampleRate);
        const int length = second * 3 / 2;
        Noise noise;
        bool same = true;
        int firstDifference = -1;
        for (int n = 0; n < length && same; ++n)
        {
            if (n == second / 2)
                all ([&] (AllpassChainReverb& f) { f.setSize (c.size * 1.3f, false); });
            if (n == second * 3 / 4)
                all ([&] (AllpassChainReverb& f) { f.setModel (c.modelId == 35 ? 34 : 35, c.size); });
            if (n == second)
                all ([] (AllpassChainReverb& f) { f.reset(); });

            // Modulation and decay move every sample for a stretch, and the decay dips short enough
            // that the input allpasses shorten and retune.
            const float t = static_cast<float> (n) / static_cast<float> (second);
            auto p = productParams (t < 0.3f ? 6.0f : (t < 0.45f ? 6.0f - 38.0f * (t - 0.3f) : 0.3f));
            p.modRate = 2.53f + 4.0f * std::min (t, 0.6f);
            p.modDepth = t < 1.2f ? 0.3f + t : 4.0f;

            float inL = 0.5f * noise.next();
            float inR = 0.5f * noise.next();
            if (n % 9000 == 4000)
                inL = (n / 9000) % 3 == 0 ? kInf : ((n / 9000) % 3 == 1 ? kNaN : 3e38f);
            if (n % 9000 == 4001)
                inR = -kInf;

            ReverbOutputFrame a, b, r;
            fast->process (a, inL, inR, p);
            narrow->process (b, inL, inR, p);
            AllpassChainReference::process (*reference, r, inL, inR, p);
            same = std::memcmp (&a, &r, sizeof (a)) == 0 && std::memcmp (&b, &r, sizeof (b)) == 0;
            if (!same)
                firstDifference = n;
        }
        EXPECT_TRUE (same) << c.name << ": first difference at sample " << firstDifference;
    }
}

// A run of samples with one set of parameters gives what the reference gives sample by sample,
// in eight and in four lanes: runs of 1 to 64 samples, parameters that change from run to run
// (the modulation rate too, so the kept LFO steps change), a glide, a model change, a reset and
// non-finite inputs. At the smallest sizes the first input allpass of line 0 lies 10 samples back
// (its oldest read sample), too near for eight samples of it to run side by side, or 11, just far
// enough.
TEST (AllpassChainReverb, RunsMatchTheReferenceBitForBit)
{
    struct Case
    {
        const char* name;
        int modelId;
        double sampleRate;
        float size;
    };
    const Case cases[] = {
        { "LARGE at 22.05 kHz", 34, 22050.0, 1.0f },
        { "STUDIO at 48 kHz", 35, 48000.0, 1.0f },
        { "model 29 (15-bit feedback) at 192 kHz", 29, 192000.0, 1.0f },
        { "STUDIO at 22.05 kHz, size 0.09 (10 samples back)", 35, 22050.0, 0.09f },
        { "STUDIO at 22.05 kHz, size 0.1 (11 samples back)", 35, 22050.0, 0.1f },
    };
    for (const auto& c : cases)
    {
        auto wide = makeFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        auto narrow = makeNarrowFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        auto reference = makeFamily<AllpassChainReverb> (c.sampleRate, c.modelId, c.size);
        const int difference = firstRunFormDifference (
            *wide, *narrow, *reference, c.sampleRate, c.modelId == 35 ? 34 : 35, false,
            [] (AllpassChainReverb& f, ReverbOutputFrame& out, float l, float r, const ReverbFamilyParams& p)
            { AllpassChainReference::process (f, out, l, r, p); });
        EXPECT_EQ (difference, -1) << c.name << ": first difference at that sample";
    }
}
