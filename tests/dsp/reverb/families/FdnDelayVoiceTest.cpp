// The FDN delay voice of reverb families 8 and 9: its lengths, tap gains and band gains for a
// model row, the allpass cap, the line's crossfade and queue rules, the first arrivals of an
// impulse, and the voice run through a family engine.

#include "dsp/reverb/families/FdnDelayVoice.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace familytest;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mode 0 at model 493 (time scale 13.94 ms, tap scale 1, tap decay 1.3), time 1, 48 kHz.
std::unique_ptr<FdnDelayVoice> makeVoice (int mode, int row = 0, double rate = 48000.0)
{
    auto voice = std::make_unique<FdnDelayVoice> (mode);
    voice->prepare (rate);
    voice->modelRow = &extendedModelRows[static_cast<std::size_t> (row)];
    voice->setTime (1.0f, true);
    voice->reset();
    return voice;
}

// Index of the first sample where `value` is not 0, or -1.
template <typename Value> int firstNonZero (const std::vector<ReverbOutputFrame>& frames, Value value)
{
    for (std::size_t n = 0; n < frames.size(); ++n)
        if (value (frames[n]) != 0.0f)
            return static_cast<int> (n);
    return -1;
}

std::vector<ReverbOutputFrame> impulse (FdnDelayVoice& voice, int length, const ReverbFamilyParams& p)
{
    std::vector<ReverbOutputFrame> frames;
    for (int n = 0; n < length; ++n)
        frames.push_back (voice.process (n == 0 ? 1.0f : 0.0f, 0.0f, p));
    return frames;
}
} // namespace

TEST (FdnDelayVoice, LengthsAndTapsOfModel493)
{
    const auto voice = makeVoice (0);
    const float lineDelays[8] = { 414.19f, 497.16f, 593.51f, 677.82f, 774.17f, 890.6f, 1016.39f, 1159.58f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (voice->lines[i].delay, lineDelays[i], 0.01f) << "line " << i;
    EXPECT_NEAR (voice->tapDelays[0], 27.43f, 0.01f);
    EXPECT_NEAR (voice->tapDelays[11], 669.12f, 0.01f);
    const float gains[12] = { 0.9481f, -0.9024f, 0.8478f, 0.7781f, -0.7049f, 0.6369f,
                              0.5651f, -0.4911f, 0.4235f, 0.3661f, -0.3157f, 0.2725f };
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR (voice->tapGains[k], gains[k], 1e-4f) << "tap " << k;

    // A decay of 2 s: line 0 keeps 0.97064 per pass.
    voice->process (0.0f, 0.0f, unmodulatedParams (2.0f));
    EXPECT_NEAR (voice->bandFilters[0].midGain, 0.97064f, 1e-5f);

    // Mode 1 runs lines 0 and 1 only: the others have no storage and read 0.
    const auto twoLines = makeVoice (1, 64);
    EXPECT_NEAR (twoLines->lines[0].delay, 0.913f * 38.54f * 48.0f, 0.01f);
    EXPECT_NEAR (twoLines->lines[1].delay, 1.271f * 38.54f * 48.0f, 0.01f);
    for (int i = 2; i < 8; ++i)
    {
        EXPECT_TRUE (twoLines->lines[i].storage.empty()) << i;
        twoLines->lines[i].write (1.0f);
        EXPECT_EQ (twoLines->lines[i].read (3.0f, true), 0.0f) << i;
    }
    EXPECT_GT (twoLines->getMemoryBytes(), 0u);
    EXPECT_EQ (FdnDelayVoice (1).getMemoryBytes(), 0u);
}

TEST (FdnDelayVoice, AllpassDelayIsCappedByTheDecay)
{
    struct Case
    {
        const char* name;
        float decay;
        float gain;
        float expected;
    };
    const Case cases[] = {
        { "decay 0.5 s keeps the nominal", 0.5f, 0.59f, 320.04f },
        { "decay 0.2 s caps", 0.2f, 0.59f, 183.32f },
        { "decay 0 leaves it uncapped", 0.0f, 0.59f, 320.04f },
        { "NaN decay leaves it uncapped", kNaN, 0.59f, 320.04f },
        { "gain below 1e-4 leaves it uncapped", 0.01f, 5e-5f, 320.04f },
        { "a tiny decay stops at 0.35 ms", 1e-6f, 0.59f, 16.8f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (limitAllpassDelay (320.04f, c.gain, c.decay, 48000.0), c.expected, 0.01f) << c.name;
}

TEST (FdnDelayVoice, LineCrossfadesAndQueues)
{
    FdnVoiceLine line;
    line.allocate (1000);
    line.setDelay (100.0f, 96000.0, true);
    EXPECT_FLOAT_EQ (line.crossfadeStep, 1.0f / 9600.0f) << "100 ms at 96 kHz";

    line.setDelay (200.0f, 96000.0, false);
    EXPECT_EQ (line.delay, 200.0f);
    EXPECT_EQ (line.fromDelay, 100.0f);
    line.setDelay (300.0f, 96000.0, false);
    EXPECT_TRUE (line.retunePending) << "waits for the running crossfade";
    line.setDelay (200.0005f, 96000.0, false);
    EXPECT_FALSE (line.retunePending) << "within 0.001 samples: the queued change is dropped";
    line.setDelay (300.0f, 96000.0, false);
    int steps = 0;
    while (line.delay == 200.0f && steps < 20000)
    {
        line.readCrossfaded (0.0f);
        ++steps;
    }
    EXPECT_EQ (steps, 9600) << "the queued change starts when the first ends";
    EXPECT_EQ (line.delay, 300.0f);
    EXPECT_EQ (line.fromDelay, 200.0f);
    line.setDelay (kNaN, 96000.0, true);
    EXPECT_EQ (line.delay, 300.0f) << "a non-finite delay is ignored";

    // The diffusers crossfade at the fixed 48 kHz rate: 4800 samples at every rate.
    auto voice = makeVoice (0, 0, 96000.0);
    voice->setTime (2.0f, false);
    voice->process (0.0f, 0.0f, unmodulatedParams (2.0f));
    EXPECT_FLOAT_EQ (voice->diffusers[0].line.crossfadeStep, 1.0f / 4800.0f);
    EXPECT_FLOAT_EQ (voice->lines[0].crossfadeStep, 1.0f / 9600.0f);

    // The same time again changes nothing; at once every length is set again.
    const float before = voice->lines[0].delay;
    voice->setTime (2.0f, false);
    EXPECT_EQ (voice->lines[0].delay, before);
    voice->setTime (2.0f, true);
    EXPECT_EQ (voice->lines[0].crossfadePos, 1.0f);
    EXPECT_EQ (voice->lines[0].fromDelay, voice->lines[0].delay);
}

TEST (FdnDelayVoice, BandFilterAndPhasorKeepFiniteStates)
{
    LineBandFilter filter;
    filter.lowCoef = 0.5f;
    filter.highCoef = 0.25f;
    filter.midGain = filter.lowGain = filter.highGain = 0.9f;
    EXPECT_FLOAT_EQ (filter.process (1.0f), 0.9f) << "equal gains pass midGain times the input";
    EXPECT_FLOAT_EQ (filter.lowState, 0.5f) << "and still update both states";
    EXPECT_FLOAT_EQ (filter.highLowpassState, 0.75f);
    filter.lowGain = 0.5f;
    filter.process (std::numeric_limits<float>::infinity());
    EXPECT_EQ (filter.lowState, 0.0f);
    EXPECT_EQ (filter.highLowpassState, 0.0f);

    LinePhasor phasor;
    phasor.restart (3);
    EXPECT_FLOAT_EQ (phasor.x, static_cast<float> (std::sin (1.13 * 3 + 0.73)));
    phasor.x = kNaN;
    const float x = phasor.next (1.0f, 48000.0, 3);
    EXPECT_TRUE (std::isfinite (x) && std::isfinite (phasor.y)) << "a NaN vector restarts";
    for (int n = 0; n < 48000; ++n)
        phasor.next (kNaN, 48000.0, 3);
    EXPECT_TRUE (std::isfinite (phasor.x));
    EXPECT_NEAR (phasor.x * phasor.x + phasor.y * phasor.y, 1.0f, 1e-3f);
}

TEST (FdnDelayVoice, ImpulseArrivesAtTheTapAndLineDelays)
{
    // The left early output of an impulse on the left starts at tap 0's delay, with tap 0's gain
    // and pan (spread over the two samples of the linear read); the late pair starts at line 0's
    // delay, the diffusers' direct path carrying the impulse into the lines.
    struct Case
    {
        const char* name;
        int mode;
        int row;
        double lineMs;
    };
    const Case cases[] = { { "mode 0, model 493", 0, 0, 0.619 * 13.94 },
                           { "mode 1, model 557", 1, 64, 0.913 * 38.54 } };
    for (const auto& c : cases)
    {
        auto voice = makeVoice (c.mode, c.row);
        const auto& v = voice->modelRow->values;
        const auto frames = impulse (*voice, 4800, unmodulatedParams (2.0f));
        const float tap0 = voice->tapDelays[0];
        const int early = firstNonZero (frames, [] (const ReverbOutputFrame& f) { return f.earlyL; });
        EXPECT_GE (early, static_cast<int> (std::floor (tap0)) - 1) << c.name;
        EXPECT_LE (early, static_cast<int> (std::ceil (tap0)) + 1) << c.name;
        const float sum =
            frames[static_cast<std::size_t> (early)].earlyL + frames[static_cast<std::size_t> (early) + 1].earlyL;
        const float expected = (0.5f - 0.35f * voice->tapPans[0]) * voice->tapGains[0] * v[6] * 0.34f;
        EXPECT_NEAR (sum, expected, 1e-5f) << c.name;

        const double line0 = c.lineMs * 48.0;
        const int late = firstLateSample (frames);
        EXPECT_GE (late, static_cast<int> (std::floor (line0)) - 2) << c.name;
        EXPECT_LE (late, static_cast<int> (std::ceil (line0)) + 1) << c.name;
    }
}

TEST (FdnDelayVoice, RunsInTheFamilyEngine)
{
    // Families 8 and 9 through an engine prepared with their bit, at several of their models:
    // finite, ringing, and exactly silent after a reset.
    struct Case
    {
        int family;
        int modelId;
    };
    const Case cases[] = { { 8, 493 }, { 8, 520 }, { 8, 556 }, { 9, 557 }, { 9, 590 }, { 9, 620 } };
    for (const auto& c : cases)
    {
        auto engine = std::make_unique<ReverbFamilyEngine>();
        engine->prepare (48000.0, 1 << c.family);
        engine->setModel (c.modelId, 1.0f);
        engine->reset();
        ASSERT_EQ (static_cast<int> (engine->getFamily()), c.family) << c.modelId;
        Noise noise;
        ReverbOutputFrame frame;
        double energy = 0.0;
        bool finite = true;
        const auto p = productParams (3.0f);
        for (int n = 0; n < 48000; ++n)
        {
            const float x = n < 4800 ? noise.next() : 0.0f;
            engine->process (frame, x, -x, p);
            finite = finite && isFinite (frame);
            energy += n > 24000 ? static_cast<double> (frame.lateL) * frame.lateL : 0.0;
        }
        EXPECT_TRUE (finite) << c.modelId;
        EXPECT_GT (energy, 1e-6) << c.modelId;
        engine->reset();
        bool silent = true;
        for (int n = 0; n < 4800; ++n)
        {
            engine->process (frame, 0.0f, 0.0f, p);
            silent =
                silent && frame.earlyL == 0.0f && frame.earlyR == 0.0f && frame.lateL == 0.0f && frame.lateR == 0.0f;
        }
        EXPECT_TRUE (silent) << c.modelId;
    }
}
