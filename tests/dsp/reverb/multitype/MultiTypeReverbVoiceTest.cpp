// The multi-type reverb voice driven directly: parameter derivation, the switch machines, both
// output forms, decay, hostile input and what reset and prepare leave behind.

#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "fixtures/reference/MultiTypeReverbProbe.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Probe = MultiTypeReverbProbe;

constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

MultiTypeReverbParams paramsFor (int type, int variant = 0)
{
    MultiTypeReverbParams p;
    p.type = type;
    p.variant = variant;
    return p;
}

// A voice prepared at `rate`, given `p` and reset: the order the hosts use. Held on the heap: the
// voice is large.
std::unique_ptr<MultiTypeReverbVoice> makeVoice (const MultiTypeReverbParams& p, double rate = kRate)
{
    auto voice = std::make_unique<MultiTypeReverbVoice>();
    voice->prepare (rate, 512);
    voice->setParameters (p);
    voice->reset();
    return voice;
}

using Input = std::function<float (int n, int channel)>;

// `length` samples; each frame holds out L, out R and, in the four-output form, early L/R and
// late L/R.
std::vector<std::array<float, 6>> render (MultiTypeReverbVoice& voice, int length, const Input& input, bool fourOutputs)
{
    std::vector<std::array<float, 6>> frames (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        float out[2] = {};
        ReverbOutputFrame f;
        voice.process (out, input (n, 0), input (n, 1), fourOutputs ? &f : nullptr);
        frames[static_cast<std::size_t> (n)] = { out[0], out[1], f.earlyL, f.earlyR, f.lateL, f.lateR };
    }
    return frames;
}

float noise (int n, int channel)
{
    auto x = static_cast<std::uint32_t> (n * 2 + channel + 1) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float> (x & 0xFFFFu) / 32768.0f - 1.0f;
}

Input silence()
{
    return [] (int, int) { return 0.0f; };
}

// A 20 ms noise burst starting at `start`.
Input burst (int start, double rate = kRate)
{
    const int end = start + static_cast<int> (0.02 * rate);
    return [start, end] (int n, int c) { return n >= start && n < end ? 0.5f * noise (n, c) : 0.0f; };
}

double energy (const std::vector<std::array<float, 6>>& frames, int column, int from, int to)
{
    double e = 0.0;
    for (int n = from; n < to; ++n)
        e += static_cast<double> (frames[static_cast<std::size_t> (n)][static_cast<std::size_t> (column)]) *
             frames[static_cast<std::size_t> (n)][static_cast<std::size_t> (column)];
    return e;
}
} // namespace

TEST (MultiTypeReverbVoice, SanitiserAndSizeCurve)
{
    auto p = paramsFor (19, 3);
    p.decaySeconds = kNaN;
    p.crossoverHz = 2000.0f;
    p.dampingHz = 1000.0f;
    p.lowCutHz = 1000.0f;
    p.highCutHz = 1000.0f;
    p.mix = kInf;
    const auto s = sanitizeMultiTypeReverbParams (p);
    EXPECT_EQ (s.type, 0);
    EXPECT_EQ (s.variant, 0);
    EXPECT_EQ (s.decaySeconds, 4.0f);
    EXPECT_EQ (s.dampingHz, 2500.0f);
    EXPECT_EQ (s.highCutHz, 2000.0f);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (sanitizeMultiTypeReverbParams (paramsFor (-1)).type, 0);

    const std::pair<float, float> sizes[] = { { 10.0f, 0.35f },  { 25.0f, 0.68f }, { 100.0f, 1.0f },
                                              { 200.0f, 1.55f }, { kNaN, 1.0f },   { 500.0f, 1.55f } };
    for (const auto& [percent, factor] : sizes)
        EXPECT_NEAR (multiTypeSizeFactor (percent), factor, 1e-6f) << percent;
}

// Derived control values of applyParameters at 48 kHz (smoother numbers as the voice uses them).
TEST (MultiTypeReverbVoice, DerivedValues)
{
    const float ms = 48.0f;
    auto v0 = makeVoice (paramsFor (0));
    EXPECT_NEAR (Probe::smootherTarget (*v0, 32), 73.1f * ms, 1e-2f);                        // late line 0
    EXPECT_NEAR (Probe::smootherTarget (*v0, 33), 119.3f * ms, 1e-2f);                       // late line 1: column 5
    EXPECT_NEAR (Probe::smootherTarget (*v0, 48), std::pow (0.001f, 0.0731f / 4.0f), 1e-6f); // middle gain
    EXPECT_NEAR (Probe::smootherTarget (*v0, 40), std::pow (0.001f, 0.0731f / 6.0f), 1e-6f); // low: x 1.5
    EXPECT_NEAR (Probe::smootherTarget (*v0, 64), 20.0f * ms, 1e-2f);                        // predelay
    EXPECT_EQ (Probe::smootherTarget (*v0, 84), std::cos (3.14159265358979f / 2.0f));        // dry at mix 1
    EXPECT_EQ (Probe::smootherTarget (*v0, 85), 1.0f);
    EXPECT_NEAR (Probe::smootherTarget (*v0, 0), 4.7f * ms, 1e-2f);              // cascade line 0
    EXPECT_NEAR (Probe::smootherTarget (*v0, 121), 21.7f * ms, 1e-2f);           // cluster line 0
    EXPECT_NEAR (Probe::smootherTarget (*v0, 113), 110.0f * 0.045f * ms, 1e-2f); // input-cluster tap 0
    EXPECT_NEAR (Probe::smootherTarget (*v0, 65), 0.5f, 1e-6f);                  // diffusion, no bump
    EXPECT_TRUE (Probe::earlyReflectionsActive (*v0));
    EXPECT_TRUE (Probe::clusterNetworkRunning (*v0));
    EXPECT_EQ (Probe::diffuserInForce (*v0).kind, 1);
    EXPECT_FALSE (Probe::echoStageActive (*v0));
    EXPECT_FALSE (Probe::resonatorsActive (*v0));

    // Types 16 and 18 take the decay as given: neither the record's nor the variant's band factors.
    for (int type : { 16, 18 })
    {
        SCOPED_TRACE (type);
        auto a = makeVoice (paramsFor (type, 0));
        auto b = makeVoice (paramsFor (type, 2));
        const float t = Probe::smootherTarget (*a, 32) / static_cast<float> (kRate);
        EXPECT_NEAR (Probe::smootherTarget (*a, 48), std::pow (0.001f, t / 4.0f), 1e-6f);
        EXPECT_NEAR (Probe::smootherTarget (*a, 56), std::pow (0.001f, t / (4.0f * std::pow (10.0f, -18.0f / 60.0f))),
                     1e-6f);
        for (int n : { 40, 48, 56 })
            EXPECT_EQ (Probe::smootherTarget (*a, n), Probe::smootherTarget (*b, n));
        EXPECT_FALSE (Probe::earlyReflectionsActive (*a));
        EXPECT_FALSE (Probe::clusterNetworkRunning (*a));
        EXPECT_EQ (Probe::diffuserInForce (*a).kind, 0);
        EXPECT_TRUE (Probe::echoStageActive (*a));
        EXPECT_EQ (Probe::resonatorsActive (*a), type == 16);
    }
    // Type 18 leaves its late network and echo taps unmodulated whatever the depth.
    auto deep = paramsFor (18);
    deep.modDepthPercent = 100.0f;
    auto v18 = makeVoice (deep);
    EXPECT_EQ (Probe::smootherTarget (*v18, 87), 0.0f);
    EXPECT_EQ (Probe::smootherTarget (*v18, 104), 0.0f);

    // Other types scale the decay by the record and the variant.
    auto v1 = makeVoice (paramsFor (1, 2));
    const float t1 = Probe::smootherTarget (*v1, 32) / static_cast<float> (kRate);
    EXPECT_NEAR (Probe::smootherTarget (*v1, 48), std::pow (0.001f, t1 / (4.0f * 0.92f)), 1e-6f);
    EXPECT_NEAR (Probe::smootherTarget (*v1, 40), std::pow (0.001f, t1 / (4.0f * 0.92f * 1.5f * 1.1f * 0.92f)), 1e-6f);
}

// The family engine stores wider ranges than the sanitiser's; applyParameters keeps every gain
// finite and below 1 and every coefficient inside its range.
TEST (MultiTypeReverbVoice, WideHostRangesStayBounded)
{
    auto voice = makeVoice (paramsFor (16));
    const std::array<float, 4> extremes[] = { { 40.0f, 500.0f, 12.0f, 40.0f }, { 0.1f, 22000.0f, -48.0f, 3000.0f } };
    for (const auto& e : extremes)
    {
        voice->params.decaySeconds = e[0];
        voice->params.dampingHz = e[1];
        voice->params.highDecayDb = e[2];
        voice->params.crossoverHz = e[3];
        voice->applyParameters (false);
        for (int n = 40; n < 64; ++n)
        {
            EXPECT_GE (Probe::smootherTarget (*voice, n), 0.0f) << n;
            EXPECT_LE (Probe::smootherTarget (*voice, n), 0.99975f) << n;
        }
        for (int n = 109; n <= 112; ++n)
        {
            EXPECT_GT (Probe::smootherTarget (*voice, n), 0.0f) << n;
            EXPECT_LT (Probe::smootherTarget (*voice, n), 1.0f) << n;
        }
    }
    // A record that bypassed the sanitiser reads the default profile and type 0's tables.
    voice->params.type = 19;
    voice->params.variant = 7;
    voice->applyParameters (false);
    EXPECT_EQ (Probe::diffuserInForce (*voice).kind, 0);
    for (const auto& f : render (
             *voice, 4800, [] (int n, int c) { return noise (n, c); }, false))
        ASSERT_TRUE (std::isfinite (f[0]) && std::isfinite (f[1]));
}

// A pattern change holds for the new pattern's longest tap plus 8 samples, crossfades for 0.1 s
// and takes a change that arrives meanwhile afterwards; the diffuser switches the same way.
TEST (MultiTypeReverbVoice, PatternAndDiffuserSwitches)
{
    auto voice = makeVoice (paramsFor (0));
    const Input in = [] (int n, int c) { return 0.1f * noise (n, c); };
    render (*voice, 4800, in, false);

    voice->setParameters (paramsFor (1)); // group 0 -> 1, diffuser kind 1 -> 2
    EXPECT_EQ (Probe::patternSwitchState (*voice), 1);
    EXPECT_EQ (Probe::diffuserSwitchState (*voice), 1);
    const int hold = static_cast<int> (std::ceil (33.3f * 1.0f * 48.0f)) + 8;
    render (*voice, hold - 1, in, false);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 1);
    render (*voice, 1, in, false);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 2);

    voice->setParameters (paramsFor (2)); // arrives during the crossfade: waits
    EXPECT_TRUE (Probe::patternSwitchPending (*voice));
    EXPECT_TRUE (Probe::diffuserSwitchPending (*voice));
    render (*voice, 4810, in, false);
    EXPECT_FALSE (Probe::patternSwitchPending (*voice));
    EXPECT_EQ (Probe::patternSwitchState (*voice), 1); // the waiting pattern's own switch
    render (*voice, 12000, in, false);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 0);
    EXPECT_EQ (Probe::diffuserSwitchState (*voice), 0);
    EXPECT_FALSE (Probe::diffuserSwitchPending (*voice));
    EXPECT_EQ (Probe::diffuserInForce (*voice).kind, 3);

    // A scale change of the same pattern within 75 ms of a switch waits for the gap.
    voice->setParameters (paramsFor (0));
    render (*voice, 20000, in, false);
    auto bigger = paramsFor (0);
    bigger.sizePercent = 160.0f;
    render (*voice, 100, in, false);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 0);
    voice->setParameters (bigger);
    EXPECT_EQ (Probe::diffuserSwitchState (*voice), 0); // same kind: the allpasses retune in place
    render (*voice, 1, in, false);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 1);
}

TEST (MultiTypeReverbVoice, PatternChangeWithinTheMinimumGapWaits)
{
    auto voice = makeVoice (paramsFor (0));
    auto p = paramsFor (0);
    p.sizePercent = 150.0f;
    voice->setParameters (p); // reset put the last switch 0 samples ago
    EXPECT_TRUE (Probe::patternSwitchPending (*voice));
    EXPECT_EQ (Probe::patternSwitchState (*voice), 0);
    render (*voice, 3599, silence(), false);
    EXPECT_TRUE (Probe::patternSwitchPending (*voice));
    render (*voice, 1, silence(), false);
    EXPECT_FALSE (Probe::patternSwitchPending (*voice));
    EXPECT_EQ (Probe::patternSwitchState (*voice), 1);
}

// A change to a type without early stages fades the reflections out and lets the cluster network
// ring out without input; the echo taps and resonators switch themselves off after silence.
TEST (MultiTypeReverbVoice, StagesSwitchOffAfterTheirFadesAndSilence)
{
    auto voice = makeVoice (paramsFor (0));
    render (
        *voice, 4800, [] (int n, int c) { return 0.1f * noise (n, c); }, false);
    voice->setParameters (paramsFor (7));
    EXPECT_TRUE (Probe::earlyReflectionsActive (*voice));
    EXPECT_TRUE (Probe::clusterNetworkRunning (*voice));
    EXPECT_FALSE (Probe::clusterTakesInput (*voice));
    render (*voice, static_cast<int> (0.12 * kRate) - 2, silence(), false);
    EXPECT_TRUE (Probe::earlyReflectionsActive (*voice));
    render (*voice, 4, silence(), false);
    EXPECT_FALSE (Probe::earlyReflectionsActive (*voice));
    const int tailLimit = Probe::clusterTailSamples (*voice);
    EXPECT_NEAR (tailLimit, 1.5 * 0.45 * kRate, 1.0); // 1.5 x the cluster decay at shape 0.5
    render (*voice, tailLimit, silence(), false);
    EXPECT_FALSE (Probe::clusterNetworkRunning (*voice));
    EXPECT_TRUE (Probe::echoStageActive (*voice));

    // Type 16 runs echoes and resonators; type 0 has neither: both stop after sustained silence.
    auto v16 = makeVoice (paramsFor (16));
    render (
        *v16, 4800, [] (int n, int c) { return 0.1f * noise (n, c); }, false);
    v16->setParameters (paramsFor (0));
    int echoOff = -1, resonatorsOff = -1;
    for (int n = 0; n < 10 * 48000 && (echoOff < 0 || resonatorsOff < 0); ++n)
    {
        render (*v16, 1, silence(), false);
        if (echoOff < 0 && !Probe::echoStageActive (*v16))
            echoOff = n;
        if (resonatorsOff < 0 && !Probe::resonatorsActive (*v16))
            resonatorsOff = n;
    }
    // Not before the level and feedback ramps (0.14 s, 0.1 s) and the quiet counts have run out.
    EXPECT_GE (echoOff, static_cast<int> (0.14 * kRate) + Probe::echoQuietSamples (*v16) + 64 - 2);
    EXPECT_GE (resonatorsOff, static_cast<int> (0.1 * kRate) + 256);
    EXPECT_GE (resonatorsOff, 0);
}

// reset after applyParameters (false) completes every ramp and every crossfade.
TEST (MultiTypeReverbVoice, ResetCompletesEveryRamp)
{
    auto voice = makeVoice (paramsFor (0));
    auto p = paramsFor (17, 1);
    p.predelayMs = 200.0f;
    p.mix = 0.3f;
    p.sizePercent = 180.0f;
    voice->setParameters (p);
    bool anyRamp = false;
    for (int n = 0; n < MultiTypeReverbCore::kSmootherCount; ++n)
        anyRamp = anyRamp || Probe::isSmoothing (*voice, n);
    EXPECT_TRUE (anyRamp);
    EXPECT_TRUE (Probe::predelayTap (*voice, 0).crossfading);
    EXPECT_TRUE (Probe::lateTap (*voice, 0).crossfading);

    voice->reset();
    for (int n = 0; n < MultiTypeReverbCore::kSmootherCount; ++n)
        EXPECT_FALSE (Probe::isSmoothing (*voice, n)) << n;
    EXPECT_FALSE (Probe::predelayTap (*voice, 0).crossfading);
    EXPECT_FALSE (Probe::lateTap (*voice, 0).crossfading);
    EXPECT_EQ (Probe::patternSwitchState (*voice), 0);
    EXPECT_EQ (Probe::diffuserSwitchState (*voice), 0);
    EXPECT_NEAR (Probe::smootherValue (*voice, 64), 200.0f * 48.0f, 0.1f);
}

// A late tap's crossfade starts its new read with a cleared state word and, when it ends, keeps
// the new read's word as the current one.
TEST (MultiTypeReverbVoice, LateTapStateWordsFollowTheCrossfade)
{
    auto voice = makeVoice (paramsFor (0));
    render (
        *voice, 9600, [] (int n, int c) { return 0.1f * noise (n, c); }, false);
    auto p = paramsFor (0);
    p.sizePercent = 150.0f;
    voice->setParameters (p);
    ASSERT_TRUE (Probe::lateTap (*voice, 2).crossfading);
    EXPECT_EQ (Probe::lateTapStates (*voice, 2)[1], 0.0);
    const int fade = static_cast<int> (std::ceil (0.12 * kRate));
    render (
        *voice, fade - 2, [] (int n, int c) { return 0.1f * noise (n, c); }, false);
    ASSERT_TRUE (Probe::lateTap (*voice, 2).crossfading);
    const double incoming = Probe::lateTapStates (*voice, 2)[1];
    EXPECT_NE (incoming, 0.0);
    render (
        *voice, 3, [] (int n, int c) { return 0.1f * noise (n, c); }, false);
    EXPECT_FALSE (Probe::lateTap (*voice, 2).crossfading);
    EXPECT_EQ (Probe::lateTapStates (*voice, 2)[1], 0.0);
}

// The mixed form is dry plus the filtered sum of what the four-output form gives per pair; at
// mix 0 it is the input itself. The four-output form advances the dry/wet ramps all the same.
TEST (MultiTypeReverbVoice, OutputFormsAgree)
{
    for (int type : { 0, 6, 10, 14, 16, 18 })
    {
        SCOPED_TRACE (type);
        auto mixed = makeVoice (paramsFor (type));
        auto four = makeVoice (paramsFor (type));
        const Input in = [] (int n, int c) { return n < 2400 ? 0.3f * noise (n, c) : 0.0f; };
        const auto a = render (*mixed, 12000, in, false);
        const auto b = render (*four, 12000, in, true);
        double diff = 0.0, total = 0.0;
        for (std::size_t n = 0; n < a.size(); ++n)
        {
            EXPECT_EQ (b[n][0], b[n][2] + b[n][4]);
            EXPECT_EQ (b[n][1], b[n][3] + b[n][5]);
            diff += std::fabs (a[n][0] - b[n][0]) + std::fabs (a[n][1] - b[n][1]);
            total += std::fabs (b[n][0]) + std::fabs (b[n][1]);
        }
        EXPECT_GT (total, 1.0);
        EXPECT_LT (diff, 1e-4 * total);
    }

    auto dry = paramsFor (0);
    dry.mix = 0.0f;
    auto voice = makeVoice (dry);
    const auto out = render (
        *voice, 2000, [] (int n, int c) { return noise (n, c); }, false);
    for (int n = 0; n < 2000; ++n)
        ASSERT_EQ (out[static_cast<std::size_t> (n)][0], noise (n, 0)) << n;

    auto wet = makeVoice (paramsFor (0));
    dry.mix = 0.25f;
    wet->setParameters (dry);
    render (*wet, 1000, silence(), true);
    EXPECT_FALSE (Probe::isSmoothing (*wet, 84));
    EXPECT_EQ (Probe::smootherValue (*wet, 84), std::cos (0.25f * 3.14159265358979f / 2.0f));
}

// The late pair's 1-4 kHz band decays by 60 dB in the decay time given (within 25 %).
TEST (MultiTypeReverbVoice, LateBandDecaysInTheDecayGiven)
{
    for (int type : { 0, 16, 18 })
        for (float decay : { 1.5f, 3.0f })
        {
            SCOPED_TRACE (::testing::Message() << "type " << type << ", " << decay << " s");
            auto p = paramsFor (type);
            p.decaySeconds = decay;
            p.predelayMs = 0.0f;
            auto voice = makeVoice (p);
            const int length = static_cast<int> ((decay * 1.2f + 0.3f) * kRate);
            const auto frames = render (*voice, length, burst (0), true);

            juce::IIRFilter hp[2], lp[2];
            for (auto& f : hp)
                f.setCoefficients (juce::IIRCoefficients::makeHighPass (kRate, 1000.0));
            for (auto& f : lp)
                f.setCoefficients (juce::IIRCoefficients::makeLowPass (kRate, 4000.0));
            const int window = static_cast<int> (0.02 * kRate);
            std::vector<double> levels;
            double e = 0.0;
            for (int n = 0; n < length; ++n)
            {
                float x = frames[static_cast<std::size_t> (n)][4] + frames[static_cast<std::size_t> (n)][5];
                for (int k = 0; k < 2; ++k)
                    x = lp[k].processSingleSampleRaw (hp[k].processSingleSampleRaw (x));
                e += static_cast<double> (x) * x;
                if ((n + 1) % window == 0)
                {
                    levels.push_back (10.0 * std::log10 (e + 1e-30));
                    e = 0.0;
                }
            }
            // The slope between 5 dB and 35 dB below the loudest window, by least squares.
            const auto peak = std::max_element (levels.begin(), levels.end());
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            int count = 0;
            for (auto it = peak; it != levels.end(); ++it)
            {
                const double drop = *peak - *it;
                if (drop < 5.0 || drop > 35.0)
                    continue;
                const double t = static_cast<double> (it - levels.begin()) * 0.02;
                sx += t;
                sy += *it;
                sxx += t * t;
                sxy += t * *it;
                ++count;
            }
            ASSERT_GT (count, 5);
            const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
            const double rt60 = -60.0 / slope;
            EXPECT_NEAR (rt60, decay, 0.25 * decay);
        }
}

// Output stays finite and bounded for hostile input at every rate, in both forms, with the family
// engine's wider ranges; afterwards reset and silence give exact zeros.
TEST (MultiTypeReverbVoice, HostileInputStaysBounded)
{
    struct Signal
    {
        const char* name;
        Input input;
    };
    const Signal signals[] = {
        { "NaN", [] (int n, int) { return n % 7 == 0 ? kNaN : 0.5f; } },
        { "+Inf", [] (int n, int) { return n % 5 == 0 ? kInf : -0.5f; } },
        { "-Inf", [] (int, int c) { return c == 0 ? -kInf : 0.25f; } },
        { "full-scale DC", [] (int, int) { return 1.0f; } },
        { "square", [] (int n, int) { return (n / 100) % 2 == 0 ? 1.0f : -1.0f; } },
        { "alternating", [] (int n, int) { return n % 2 == 0 ? 1.0f : -1.0f; } },
    };
    int type = 0;
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const auto& s : signals)
            for (bool four : { false, true })
            {
                SCOPED_TRACE (::testing::Message() << s.name << " at " << rate << (four ? ", four outputs" : ", mixed")
                                                   << ", type " << type);
                auto p = paramsFor (type, type % 3);
                p.drivePercent = 100.0f;
                p.sizePercent = 200.0f;
                auto voice = makeVoice (p, rate);
                voice->params.decaySeconds = 40.0f;
                voice->params.highDecayDb = 12.0f;
                voice->params.dampingHz = 22000.0f;
                voice->params.crossoverHz = 40.0f;
                voice->applyParameters (false);
                const auto out = render (*voice, static_cast<int> (0.4 * rate), s.input, four);
                float loudest = 0.0f;
                for (const auto& f : out)
                    for (float x : f)
                    {
                        ASSERT_TRUE (std::isfinite (x));
                        loudest = std::max (loudest, std::fabs (x));
                    }
                EXPECT_LT (loudest, 40.0f);
                if (four)
                {
                    voice->reset();
                    for (const auto& f : render (*voice, 2000, silence(), true))
                        for (float x : f)
                            ASSERT_EQ (x, 0.0f);
                }
                type = (type + 1) % 19;
            }
}

// Before prepare the voice writes zeros; a second prepare at another rate keeps nothing of the
// first; two fresh voices given the same calls render the same bits.
TEST (MultiTypeReverbVoice, PrepareAndDeterminism)
{
    MultiTypeReverbVoice unprepared;
    float out[2] = { 1.0f, 1.0f };
    ReverbOutputFrame frame{ 1.0f, 1.0f, 1.0f, 1.0f };
    unprepared.process (out, 1.0f, 1.0f, &frame);
    unprepared.process (out, 1.0f, 1.0f, nullptr);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    EXPECT_EQ (frame.lateL, 0.0f);
    unprepared.setParameters (paramsFor (5));
    EXPECT_EQ (unprepared.params.type, 5);

    auto voice = makeVoice (paramsFor (16));
    render (
        *voice, 24000, [] (int n, int c) { return noise (n, c); }, true);
    voice->prepare (96000.0, 256);
    for (const auto& f : render (*voice, 96000, silence(), true))
        for (float x : f)
            ASSERT_EQ (x, 0.0f);

    for (int type : { 0, 6, 11, 14, 17 })
    {
        SCOPED_TRACE (type);
        auto a = makeVoice (paramsFor (type, 1));
        auto b = makeVoice (paramsFor (type, 1));
        const Input in = [] (int n, int c) { return n < 4800 ? noise (n, c) : 0.0f; };
        auto p = paramsFor ((type + 5) % 19, 2);
        const auto ra = render (*a, 6000, in, true);
        const auto rb = render (*b, 6000, in, true);
        a->setParameters (p);
        b->setParameters (p);
        const auto sa = render (*a, 6000, in, false);
        const auto sb = render (*b, 6000, in, false);
        EXPECT_EQ (ra, rb);
        EXPECT_EQ (sa, sb);
    }
}

// Rendering regression: the level (dB RMS of both channels) of each of the first four seconds of
// the mixed form's response to a 20 ms noise burst, recorded when the voice was first built.
TEST (MultiTypeReverbVoice, RenderingRegression)
{
    struct Case
    {
        int type;
        std::array<double, 4> levelsDb;
    };
    const Case cases[] = {
        { 0, { -38.533, -58.467, -71.130, -82.919 } },
        { 10, { -31.584, -79.819, -108.496, -134.339 } },
        { 16, { -42.495, -65.374, -82.125, -97.794 } },
        { 18, { -35.053, -66.437, -81.083, -94.342 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        auto voice = makeVoice (paramsFor (c.type));
        const auto frames = render (*voice, 4 * 48000, burst (0), false);
        for (int s = 0; s < 4; ++s)
        {
            const double e =
                energy (frames, 0, s * 48000, (s + 1) * 48000) + energy (frames, 1, s * 48000, (s + 1) * 48000);
            const double db = 10.0 * std::log10 (e / (2.0 * 48000.0) + 1e-30);
            EXPECT_NEAR (db, c.levelsDb[static_cast<std::size_t> (s)], 0.05);
        }
    }
}

// The bloom (type 6) opens on a transient, holds for its length and then closes while the input
// goes on; the ducker (type 14) closes on a transient, is not retriggered during its 45 ms hold
// and recovers; types without them leave both at 1.
TEST (MultiTypeReverbVoice, BloomAndDuckerFollowTransients)
{
    const Input click = [] (int n, int c) { return n % 9600 == 4800 ? 0.8f : 0.01f * noise (n, c); };

    auto bloom = makeVoice (paramsFor (6));
    render (*bloom, 4800, silence(), true);
    EXPECT_EQ (Probe::bloomEnvelopeValue (*bloom), 0.0f); // closed until the first transient
    const Input steady = [] (int n, int c) { return 0.3f * noise (n, c); };
    const auto frames = render (*bloom, 48000, steady, true);
    EXPECT_TRUE (std::isfinite (Probe::bloomEnvelopeValue (*bloom)));
    const double open = energy (frames, 4, 2400, 12000) + energy (frames, 5, 2400, 12000);
    const double closed = energy (frames, 4, 38400, 48000) + energy (frames, 5, 38400, 48000);
    EXPECT_GT (open, 100.0 * closed); // the onset opened it; steady noise fires no new transient

    auto ducker = makeVoice (paramsFor (14));
    render (*ducker, 4800, silence(), true);
    EXPECT_EQ (Probe::duckerGainState (*ducker), 1.0f);
    render (
        *ducker, 1, [] (int, int) { return 0.8f; }, true); // a click
    EXPECT_EQ (Probe::duckerGainState (*ducker), 0.0f);
    render (
        *ducker, 960, [] (int n, int) { return n == 480 ? 0.9f : 0.0f; }, true); // inside the hold
    const float recovered = Probe::duckerGainState (*ducker);
    EXPECT_GT (recovered, 0.0f);
    EXPECT_NEAR (recovered, 1.0f - std::pow (std::exp (-1.0f / (1.85f * 48000.0f)), 960.0f), 1e-3f);
    render (*ducker, 2400, silence(), true);
    render (
        *ducker, 1, [] (int, int) { return 0.9f; }, true); // after the hold: fires again
    EXPECT_EQ (Probe::duckerGainState (*ducker), 0.0f);

    auto plain = makeVoice (paramsFor (0));
    render (*plain, 9600, click, true);
    EXPECT_EQ (Probe::duckerGainState (*plain), 1.0f);
    EXPECT_EQ (Probe::bloomEnvelopeValue (*plain), 1.0f);
}
