/*
 * Tests the delay-line building blocks one at a time. The plain circular line gives clamped linear
 * reads, four-sample windows and an allpass. The gliding lines crossfade over 100 ms and queue
 * later changes. The tap blends over 120 ms with smoothstep, the two-line allpass holds and then
 * crossfades over 120 ms, and the retunable allpass limits its delay by a decay time and
 * crossfades over 110 ms. Most tests run a table of cases on ramps, where the sample k back is
 * known, against hand-worked values. A stress test feeds NaN, infinities and huge values into
 * every stage, and the last test checks the eight-lane AVX2 gather bit for bit against the
 * four-lane one and against plain reference lines.
 */
#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"

#include "fixtures/reference/DelayLineReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// NaN and infinity are fed wherever a stage takes a sample, delay, gain, offset or state.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// All timing cases run at 48 kHz, so 100 ms is 4800 samples, 110 ms is 5280 and 120 ms is 5760.
constexpr double kFs = 48000.0;

// Builds a zeroed line of the given size; size 0 leaves it with no storage, which reads and writes
// must tolerate.
CircularDelayLine makeLine (int size)
{
    CircularDelayLine line;
    line.storage.assign (static_cast<std::size_t> (size), 0.0f);
    return line;
}

// Writes 1, 2, 3, ... so that the sample k back holds (count - k + 1).
void writeRamp (CircularDelayLine& line, int count)
{
    for (int i = 1; i <= count; ++i)
        line.write (static_cast<float> (i));
}

// True when no stored sample is NaN or infinite.
bool allFinite (const CircularDelayLine& line)
{
    for (const float s : line.storage)
        if (!std::isfinite (s))
            return false;
    return true;
}

// Runs reads until the crossfade ends; returns the number of reads it took.
int readsUntilCrossfadeEnds (CrossfadeDelayLine& line)
{
    int reads = 0;
    // The cap of a million reads keeps a crossfade that never ends from hanging the test; the
    // returned count then shows how long it ran.
    while (line.crossfading && reads < 1000000)
    {
        line.read (0.0f, false);
        ++reads;
    }
    return reads;
}
} // namespace

TEST (CircularDelayLine, ReadsClampAndWaitForEnoughSamples)
{
    struct Case
    {
        const char* name;
        int size;
        int writes;
        float delay;
        float expected;
    };
    // With writes 1..count, the sample k back holds count - k + 1. A read waits until ceil(delay)
    // samples exist, treats a delay below 1 or non-finite as 1, and clamps to N - 3. With 16
    // samples and 20 writes, delay 100 reads 13 back, which holds 8. The wrapped case weighs 4
    // back (34) and 5 back (33) at a quarter, giving 33.75.
    const Case cases[] = {
        { "fresh line reads 0", 16, 0, 1.0f, 0.0f },
        { "not yet ceil(delay) samples", 16, 2, 2.5f, 0.0f },
        { "delay 1 is the newest", 16, 5, 1.0f, 5.0f },
        { "whole delay", 16, 3, 2.0f, 2.0f },
        { "fractional delay once filled", 16, 3, 2.5f, 1.5f },
        { "delay 0 reads delay 1", 16, 5, 0.0f, 5.0f },
        { "negative delay reads delay 1", 16, 5, -4.0f, 5.0f },
        { "NaN delay reads delay 1", 16, 5, kNaN, 5.0f },
        { "delay beyond the line reads N - 3", 16, 20, 100.0f, 8.0f },
        { "infinite delay reads delay 1", 16, 20, kInf, 20.0f },
        { "wrapped fractional read", 16, 37, 4.25f, 33.75f },
        { "no storage", 0, 0, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto line = makeLine (c.size);
        writeRamp (line, c.writes);
        EXPECT_FLOAT_EQ (line.read (c.delay), c.expected) << c.name;
    }
}

// The four samples around a four-point read are the samples that many back, oldest first, each 0
// where it is not written yet: while the line fills (some, all or none of the four written) and
// once it has wrapped, for reads from 0 to beyond the line's length.
TEST (CircularDelayLine, FourBackGivesTheWrittenSamplesOrZero)
{
    // Walks the line through empty, filling, full and wrapped twice over (counts up to 3 * 12). At
    // each count it tries every whole delay from 0 to two past the length, so the window crosses
    // both the newest sample and the unwritten or out-of-range end.
    constexpr int kSize = 12;
    auto line = makeLine (kSize);
    bool same = true;
    int failedCount = -1, failedWhole = -1;
    for (int count = 0; count <= 3 * kSize && same; ++count)
    {
        const int filled = std::min (count, kSize);
        for (int whole = 0; whole <= kSize + 2 && same; ++whole)
        {
            float scratch[4];
            const float* four = line.fourBack (whole, scratch);
            for (int i = 0; i < 4; ++i)
            {
                // Entry i is the sample whole + 2 - i back; with whole 3 the four are 5, 4, 3 and
                // 2 back, oldest first. A back of 0 or less, or past the filled count, expects 0.
                const int back = whole + 2 - i;
                const float expected = back >= 1 && back <= filled ? static_cast<float> (count - back + 1) : 0.0f;
                // Both loop conditions test same, so the walk stops at the first mismatch and
                // failedCount and failedWhole name it.
                same = same && four[i] == expected;
            }
            if (!same)
            {
                failedCount = count;
                failedWhole = whole;
            }
        }
        // The write comes after the checks, so count 0 tests a line with nothing in it.
        line.write (static_cast<float> (count + 1));
    }
    EXPECT_TRUE (same) << failedCount << " written, " << failedWhole << " back";
}

TEST (CircularDelayLine, StoresNonFiniteInputAsZero)
{
    auto line = makeLine (8);
    // Each non-finite write stores 0 yet still counts toward filled, so the line fills at the
    // normal rate.
    const float bad[] = { kNaN, kInf, -kInf };
    for (const float x : bad)
        line.write (x);
    EXPECT_TRUE (allFinite (line));
    EXPECT_EQ (line.read (1.0f), 0.0f);
    EXPECT_EQ (line.filled, 3);

    CircularDelayLine empty;
    empty.write (1.0f); // no storage: nothing happens
    EXPECT_EQ (empty.filled, 0);
}

TEST (CircularDelayLine, AllpassGainLimitsAndBypass)
{
    struct Case
    {
        const char* name;
        float gain;
        float sameAsGain;
    };
    // A gain beyond ±0.82 must behave exactly as ±0.82, checked sample by sample over an impulse
    // response against a line given the limit itself.
    const Case cases[] = {
        { "gain 1 behaves as 0.82", 1.0f, 0.82f },
        { "gain -3 behaves as -0.82", -3.0f, -0.82f },
        { "gain 0.5 is kept", 0.5f, 0.5f },
    };
    for (const auto& c : cases)
    {
        auto a = makeLine (64);
        auto b = makeLine (64);
        for (int i = 0; i < 200; ++i)
        {
            const float x = i == 0 ? 1.0f : 0.0f;
            ASSERT_EQ (a.processAllpass (x, 10.0f, c.gain), b.processAllpass (x, 10.0f, c.sameAsGain)) << c.name;
        }
    }

    // Gains of magnitude up to 1e-6, and NaN, bypass the allpass. The input comes back unchanged
    // (a NaN input as 0) and nothing is written, so filled and writePosition stay at 3.
    const float bypassGains[] = { 5e-7f, -1e-6f, 0.0f, kNaN };
    for (const float g : bypassGains)
    {
        auto line = makeLine (64);
        writeRamp (line, 3);
        EXPECT_EQ (line.processAllpass (0.37f, 2.0f, g), 0.37f) << g;
        EXPECT_EQ (line.processAllpass (kNaN, 2.0f, g), 0.0f) << g;
        EXPECT_EQ (line.filled, 3) << "bypass leaves the line untouched, gain " << g;
        EXPECT_EQ (line.writePosition, 3) << g;
    }

    // A Schroeder allpass keeps the energy of an impulse.
    auto line = makeLine (64);
    // With gain 0.7 and delay 7, the tail after 4000 samples lies far below the 1e-4 tolerance, so
    // the summed energy must equal the impulse's 1.
    double energy = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        const float y = line.processAllpass (i == 0 ? 1.0f : 0.0f, 7.0f, 0.7f);
        energy += static_cast<double> (y) * y;
    }
    EXPECT_NEAR (energy, 1.0, 1e-4);
}

TEST (CrossfadeDelayLine, ReadsTreatOnlyUnwrittenTapsAsSilent)
{
    CrossfadeDelayLine line;
    line.prepare (32);
    // prepare sizes the line above the requested delay: 32 gives 40 samples, and 0 gives the
    // 16-sample minimum.
    EXPECT_EQ (line.line.size(), 40);
    line.line.write (1.0f);
    EXPECT_FLOAT_EQ (line.readLinear (1.5f), 0.5f) << "the written tap counts, the unwritten one reads 0";
    EXPECT_EQ (line.line.read (1.5f), 0.0f) << "the plain read waits for ceil(delay) samples";
    EXPECT_FLOAT_EQ (readLinearPartial (line.line, 1.5f), 0.5f) << "the same read on a bare circular line";

    CrossfadeDelayLine small;
    small.prepare (0);
    EXPECT_EQ (small.line.size(), 16) << "at least 16 samples";

    struct Case
    {
        const char* name;
        bool cubic;
        float delay;
        float expected; // line holds 1..100, so the sample k back is 101 - k
    };
    // The ramp line has 40 samples. Linear reads clamp to 1..N - 3, so 1000 reads 37 back, which
    // holds 64. Cubic reads clamp to 2..N - 4, so 1000 reads 36 back, which holds 65. On a ramp
    // the cubic is exact, so 5.3 back reads 95.7.
    const Case cases[] = {
        { "linear fractional", false, 5.25f, 95.75f },
        { "linear 0 reads delay 1", false, 0.0f, 100.0f },
        { "linear negative reads delay 1", false, -7.0f, 100.0f },
        { "linear NaN reads delay 1", false, kNaN, 100.0f },
        { "linear beyond reads N - 3", false, 1000.0f, 101.0f - 37.0f },
        { "cubic is exact on a ramp", true, 5.3f, 95.7f },
        { "cubic 0 reads delay 2", true, 0.0f, 99.0f },
        { "cubic 1.5 reads delay 2", true, 1.5f, 99.0f },
        { "cubic NaN reads delay 2", true, kNaN, 99.0f },
        { "cubic beyond reads N - 4", true, 1000.0f, 101.0f - 36.0f },
    };
    CrossfadeDelayLine ramp;
    ramp.prepare (32);
    writeRamp (ramp.line, 100);
    for (const auto& c : cases)
    {
        const float y = c.cubic ? ramp.readCubic (c.delay) : ramp.readLinear (c.delay);
        EXPECT_NEAR (y, c.expected, 1e-4f) << c.name;
    }
}

TEST (CrossfadeDelayLine, SetDelayThresholdAndImmediate)
{
    struct Case
    {
        const char* name;
        float from;
        float to;
        bool startsCrossfade;
    };
    // The threshold for a change grows with the delay. At 1000 a step of 2.5 is ignored and 3
    // crossfades; at 10 a step of 2 is ignored and 2.1 crossfades. An ignored change, or a NaN
    // target, leaves delay as it was.
    const Case cases[] = {
        { "+2 samples at 1000 is ignored", 1000.0f, 1002.0f, false },
        { "+2.5 samples at 1000 is ignored", 1000.0f, 1002.5f, false },
        { "+3 samples at 1000 crossfades", 1000.0f, 1003.0f, true },
        { "-2 samples at 1000 is ignored", 1000.0f, 998.0f, false },
        { "+2 samples at 10 is ignored", 10.0f, 12.0f, false },
        { "+2.1 samples at 10 crossfades", 10.0f, 12.1f, true },
        { "NaN keeps the delay", 1000.0f, kNaN, false },
    };
    for (const auto& c : cases)
    {
        CrossfadeDelayLine line;
        line.prepare (4096);
        // The first call is immediate, so each case starts from a settled line with no crossfade.
        line.setDelay (c.from, kFs, true);
        line.setDelay (c.to, kFs, false);
        EXPECT_EQ (line.crossfading, c.startsCrossfade) << c.name;
        EXPECT_EQ (line.delay, c.startsCrossfade ? c.to : c.from) << c.name;
        if (c.startsCrossfade)
        {
            EXPECT_EQ (line.fromDelay, c.from) << c.name;
            // 4800 reads is 100 ms at 48 kHz; fromDelay takes the target only when the crossfade
            // ends.
            EXPECT_NEAR (readsUntilCrossfadeEnds (line), 4800, 1) << c.name << ": 100 ms";
            EXPECT_EQ (line.fromDelay, c.to) << c.name;
        }
    }

    CrossfadeDelayLine line;
    line.prepare (4096);
    writeRamp (line.line, 50);
    // Dirty interpolator states show that an immediate change clears them along with the line's
    // contents.
    line.interpStates[0] = line.interpStates[1] = 0.5;
    line.setDelay (0.25f, kFs, true);
    EXPECT_EQ (line.delay, 1.0f) << "at least one sample";
    EXPECT_EQ (line.line.filled, 0) << "an immediate change empties the line";
    EXPECT_EQ (line.interpStates[0], 0.0);
    EXPECT_FALSE (line.crossfading);
}

TEST (CrossfadeDelayLine, ChangesDuringACrossfadeAreQueued)
{
    struct Case
    {
        const char* name;
        float queued[2]; // NaN = no second request
        bool restarts;
        float finalDelay;
    };
    // While a crossfade runs, later targets wait in one slot. The newest replaces older ones, a
    // target within the threshold of the running one is dropped, and a return to the running
    // target empties the slot. The queued target starts only when the running crossfade ends.
    const Case cases[] = {
        { "far request starts after the running one", { 3000.0f, kNaN }, true, 3000.0f },
        { "request within threshold of the target is dropped", { 2001.0f, kNaN }, false, 2000.0f },
        { "newest request wins", { 3000.0f, 4000.0f }, true, 4000.0f },
        { "going back to the running target cancels the queue", { 3000.0f, 2000.0f }, false, 2000.0f },
    };
    for (const auto& c : cases)
    {
        CrossfadeDelayLine line;
        line.prepare (8192);
        line.setDelay (1000.0f, kFs, true);
        line.setDelay (2000.0f, kFs, false);
        ASSERT_TRUE (line.crossfading);
        for (const float q : c.queued)
            if (!std::isnan (q))
                line.setDelay (q, kFs, false);
        EXPECT_EQ (line.delay, 2000.0f) << c.name << ": the running crossfade is not disturbed";

        // Reads until fromDelay reaches 2000, the end of the first crossfade; 4900 covers its 4800
        // samples with room to spare.
        for (int i = 0; i < 4900 && line.fromDelay != 2000.0f; ++i)
            line.read (0.0f, true);
        // By then a queued target has already begun its own crossfade, and the pending flag is
        // clear either way.
        EXPECT_EQ (line.crossfading, c.restarts) << c.name;
        EXPECT_FALSE (line.retunePending) << c.name;
        readsUntilCrossfadeEnds (line);
        EXPECT_EQ (line.delay, c.finalDelay) << c.name;
    }
}

TEST (CrossfadeDelayLine, CrossfadeGlidesBetweenReadPositions)
{
    CrossfadeDelayLine line;
    line.prepare (8192);
    line.setDelay (100.0f, kFs, true);
    // A constant line at the old delay region and another value at the new: feed a step so the
    // sample 100 back is 1 and the sample 300 back is 0.
    for (int i = 0; i < 1000; ++i)
        line.line.write (i >= 1000 - 250 ? 1.0f : 0.0f);
    line.setDelay (300.0f, kFs, false);
    float previous = line.read (0.0f, false);
    EXPECT_FLOAT_EQ (previous, 1.0f);
    // No new samples are written, so every read sees the same two positions. The output must only
    // fall, from 1 at the first read to 0 once the 4800-sample crossfade ends.
    for (int i = 1; i < 4800; ++i)
    {
        const float y = line.read (0.0f, false); // nothing is written: the positions stay fixed
        ASSERT_LE (y, previous + 1e-6f) << i;
        previous = y;
    }
    EXPECT_NEAR (line.read (0.0f, false), 0.0f, 1e-6f);
    EXPECT_FALSE (line.crossfading);
}

TEST (CrossfadeTap, SetDelayStartsOrQueuesA120msCrossfade)
{
    CrossfadeTap tap;
    // setDelay takes the current delay and the requested one. A 2-sample step lies within the
    // threshold: the new delay is taken as it is, with crossfadePos at its end value 1.
    tap.setDelay (1000.0f, 1002.0f, kFs);
    EXPECT_FALSE (tap.crossfading) << "within the threshold";
    EXPECT_EQ (tap.crossfadePos, 1.0f);
    EXPECT_EQ (tap.nextDelay, 1002.0f);

    tap.setDelay (1000.0f, 1500.0f, kFs);
    EXPECT_TRUE (tap.crossfading);
    EXPECT_EQ (tap.currentDelay, 1000.0f);
    EXPECT_EQ (tap.nextDelay, 1500.0f);

    // During the crossfade, a request near the running target 1500 is dropped, and one far from it
    // is held as pending.
    tap.setDelay (1500.0f, 1501.0f, kFs);
    EXPECT_FALSE (tap.retunePending) << "close to the running target";
    EXPECT_EQ (tap.requestedDelay, 1500.0f);
    tap.setDelay (1500.0f, 2000.0f, kFs);
    EXPECT_TRUE (tap.retunePending);

    int steps = 0;
    while (tap.currentDelay == 1000.0f && steps < 100000)
    {
        tap.advance();
        ++steps;
    }
    // 5760 advances is 120 ms at 48 kHz. currentDelay changes only at the crossfade's end, and the
    // pending 2000 then starts from 1500 without a gap.
    EXPECT_NEAR (steps, 5760, 1) << "0.12 s at 48 kHz";
    EXPECT_TRUE (tap.crossfading) << "the queued change follows at once";
    EXPECT_EQ (tap.currentDelay, 1500.0f);
    EXPECT_EQ (tap.nextDelay, 2000.0f);
    EXPECT_FALSE (tap.retunePending);
    while (tap.crossfading)
        tap.advance();
    EXPECT_EQ (tap.crossfadePos, 1.0f);

    CrossfadeTap bad;
    // A non-finite delay takes the other argument; with both non-finite, the tap still ends with
    // finite delays.
    bad.setDelay (kNaN, 50.0f, kFs);
    EXPECT_EQ (bad.currentDelay, 50.0f);
    bad.setDelay (80.0f, kNaN, kFs);
    EXPECT_EQ (bad.nextDelay, 80.0f);
    bad.setDelay (kNaN, kInf, kFs);
    EXPECT_TRUE (std::isfinite (bad.currentDelay) && std::isfinite (bad.nextDelay));
}

TEST (CrossfadeTap, ReadBlendsOldAndNewPositionsWithSmoothstep)
{
    auto line = makeLine (4096);
    for (int i = 0; i < 3000; ++i)
        line.write (i >= 3000 - 150 ? 1.0f : 0.0f); // 1 for delays up to 150, 0 beyond
    CrossfadeTap tap;
    // Outside a crossfade, read reads at delay plus offset: 100 back holds 1 and 200 back holds 0.
    EXPECT_EQ (tap.read (line, 100.0f, 0.0f), 1.0f) << "without a crossfade the given delay is read";
    EXPECT_EQ (tap.read (line, 100.0f, 100.0f), 0.0f) << "plus the offset";
    EXPECT_EQ (tap.read (line, 100.0f, kNaN), 1.0f) << "a NaN offset counts as 0";

    // Crossfading from 100 back (value 1) to 1000 back (value 0) makes the output the blend weight
    // itself, so each sample must equal 1 - smoothstep of the elapsed fraction of 5760.
    tap.setDelay (100.0f, 1000.0f, kFs);
    const int total = 5760;
    for (int i = 0; i < total; ++i)
    {
        const float expected = 1.0f - smoothstep (static_cast<float> (i) / total);
        ASSERT_NEAR (tap.read (line, 0.0f, 0.0f), expected, 2e-3f) << i;
    }
    EXPECT_FALSE (tap.crossfading);
}

TEST (CrossfadingAllpassPair, RetuneHoldsThenCrossfadesAndQueues)
{
    CrossfadingAllpassPair pair;
    for (auto* line : { &pair.lineA, &pair.lineB })
        line->storage.assign (4096, 0.0f);
    // reset puts both lines at 500 with lineA active; the reference runs a single allpass at 500
    // on its own line.
    pair.reset (500.0f);
    auto reference = makeLine (4096); // a single allpass at the old delay

    pair.retune (501.0f, kFs);
    // A one-sample retune lies within the threshold and changes nothing.
    EXPECT_EQ (pair.retuneState, 0) << "within the threshold";

    pair.retune (600.0f, kFs);
    EXPECT_EQ (pair.retuneState, 1);
    EXPECT_EQ (pair.holdCountdown, 608) << "ceil(new delay) + 8";

    int sample = 0;
    // A slow sine plus a click every 97 samples keeps the allpass busy, so any difference from the
    // reference would show.
    auto input = [] (int i) { return std::sin (0.01f * static_cast<float> (i)) + (i % 97 == 0 ? 0.5f : 0.0f); };
    // In the hold (state 1), which counts down ceil(600) + 8 = 608 samples, the pair's output must
    // equal the old allpass at 500 bit for bit. The new delay is heard only once the crossfade
    // (state 2) begins.
    for (; sample < 608; ++sample)
    {
        const float x = input (sample);
        ASSERT_EQ (pair.process (x, 0.6f, kFs), reference.processAllpass (x, 500.0f, 0.6f)) << sample;
    }
    EXPECT_EQ (pair.retuneState, 2) << "the hold ended";

    pair.retune (900.0f, kFs);
    EXPECT_TRUE (pair.retunePending) << "a second retune waits for the running switch";
    EXPECT_EQ (pair.nextDelay, 600.0f);

    // The crossfade lasts 120 ms. At its end lineB is active at 600, and the queued 900 enters its
    // own hold of 908 samples.
    int crossfade = 0;
    while (pair.retuneState == 2 && crossfade < 100000)
    {
        pair.process (input (sample++), 0.6f, kFs);
        ++crossfade;
    }
    EXPECT_NEAR (crossfade, 5760, 1) << "0.12 s at 48 kHz";
    EXPECT_EQ (pair.currentDelay, 600.0f);
    EXPECT_FALSE (pair.firstActive);
    EXPECT_EQ (pair.retuneState, 1) << "the queued retune starts when the switch ends";
    EXPECT_EQ (pair.nextDelay, 900.0f);
    EXPECT_EQ (pair.holdCountdown, 908);
    EXPECT_FALSE (pair.retunePending);

    // A NaN reset falls back to a one-sample delay and makes lineA active again with its line
    // emptied.
    pair.reset (kNaN);
    EXPECT_EQ (pair.currentDelay, 1.0f);
    EXPECT_TRUE (pair.firstActive);
    EXPECT_EQ (pair.lineA.filled, 0);
}

TEST (RetunableAllpass, DelayFollowsDecayLimitAndLineSize)
{
    struct Case
    {
        const char* name;
        float gain;
        float decaySeconds;
        float nominal;
        float limit;
        float expected;
    };
    // effectiveDelay is the nominal delay held under four bounds: a limit set by gain and decay
    // time, the line size, a 0.35 ms floor (16.8 samples at 48 kHz), and at least one sample. Gain
    // 0.7 with 2 s gives 1239.2. Gain is capped at 0.84, so 0.95 gives 605.77. A zero decay or a
    // gain of 5e-5 leaves the nominal delay, and a NaN nominal becomes 1.
    const Case cases[] = {
        { "decay limits the delay", 0.7f, 2.0f, 5000.0f, 10000.0f, 1239.2f },
        { "nominal below the decay limit", 0.7f, 2.0f, 800.0f, 10000.0f, 800.0f },
        { "line size limits", 0.7f, 2.0f, 5000.0f, 1000.0f, 1000.0f },
        { "tiny decay floors at 0.35 ms", 0.7f, 1e-6f, 5000.0f, 10000.0f, 16.8f },
        { "no decay: nominal", 0.7f, 0.0f, 5000.0f, 10000.0f, 5000.0f },
        { "gain above 0.84 counts as 0.84", 0.95f, 2.0f, 5000.0f, 10000.0f, 605.77f },
        { "negligible gain: nominal", 5e-5f, 2.0f, 5000.0f, 10000.0f, 5000.0f },
        { "at least one sample", 0.7f, 2.0f, 0.2f, 10000.0f, 1.0f },
        { "NaN nominal becomes one sample", 0.7f, 2.0f, kNaN, 10000.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        RetunableAllpass ap;
        ap.lineA.storage.assign (12000, 0.0f);
        ap.lineB.storage.assign (12000, 0.0f);
        ap.nominalDelay = c.nominal;
        ap.delayLimit = c.limit;
        // freshStart makes the first process jump straight to the effective delay, with no retune,
        // and clears itself.
        ap.freshStart = true;
        ap.process (0.0f, c.gain, kFs, c.decaySeconds);
        EXPECT_NEAR (ap.effectiveDelay, c.expected, 0.05f) << c.name;
        EXPECT_EQ (ap.currentDelay, ap.effectiveDelay) << c.name << ": a fresh start jumps";
        EXPECT_EQ (ap.retuneState, 0) << c.name;
        EXPECT_FALSE (ap.freshStart) << c.name;
    }
}

// One allpass through a series of gains and decays limits its delay as a fresh one would for each.
TEST (RetunableAllpass, DecayLimitFollowsGainAndDecayChanges)
{
    struct Step
    {
        const char* name;
        float gain;
        float decaySeconds;
    };
    // The steps change the decay and the gain, including its sign. Each step's limit must come
    // from the present gain and decay.
    const Step steps[] = {
        { "gain 0.7, decay 2 s", 0.7f, 2.0f }, { "decay 1 s", 0.7f, 1.0f },    { "gain 0.5", 0.5f, 1.0f },
        { "gain -0.5", -0.5f, 1.0f },          { "decay 0.2 s", -0.5f, 0.2f }, { "gain 0.7 again", 0.7f, 0.2f },
    };
    const auto makeAllpass = []
    {
        RetunableAllpass ap;
        ap.lineA.storage.assign (12000, 0.0f);
        ap.lineB.storage.assign (12000, 0.0f);
        ap.nominalDelay = 5000.0f;
        ap.delayLimit = 10000.0f;
        return ap;
    };
    RetunableAllpass living = makeAllpass();
    for (const auto& step : steps)
    {
        RetunableAllpass fresh = makeAllpass();
        living.process (0.0f, step.gain, kFs, step.decaySeconds);
        fresh.process (0.0f, step.gain, kFs, step.decaySeconds);
        // Exact equality with a fresh allpass shows the limit depends only on the present gain and
        // decay, not on earlier steps.
        EXPECT_EQ (living.effectiveDelay, fresh.effectiveDelay) << step.name;
    }
}

TEST (RetunableAllpass, RetunesThroughHoldAnd110msCrossfade)
{
    RetunableAllpass ap;
    ap.lineA.storage.assign (12000, 0.0f);
    ap.lineB.storage.assign (12000, 0.0f);
    ap.delayLimit = 10000.0f;
    ap.nominalDelay = 400.0f;
    // The first process settles directly on 400.
    ap.process (0.1f, 0.5f, kFs, 0.0f);
    ASSERT_EQ (ap.currentDelay, 400.0f);

    ap.nominalDelay = 401.0f;
    ap.process (0.1f, 0.5f, kFs, 0.0f);
    EXPECT_EQ (ap.retuneState, 0) << "within the threshold";
    EXPECT_EQ (ap.currentDelay, 400.0f);

    ap.nominalDelay = 700.0f;
    ap.process (0.1f, 0.5f, kFs, 0.0f);
    EXPECT_EQ (ap.retuneState, 1);
    EXPECT_EQ (ap.holdCountdown, 707) << "ceil(700) + 8, one sample already counted";

    // A nominal change that arrives during the hold or the crossfade is queued, not applied.
    ap.nominalDelay = 2000.0f; // arrives during the switch: queued
    int samples = 1;
    while (ap.currentDelay == 400.0f && samples < 100000)
    {
        ap.process (0.1f, 0.5f, kFs, 0.0f);
        ++samples;
    }
    // The count runs from the sample that began the hold: 708 samples of hold, then 5280 of
    // crossfade (110 ms at 48 kHz), ±2 for where each stage ends.
    EXPECT_NEAR (samples, 708 + 5280, 2) << "hold, then 0.11 s at 48 kHz";
    EXPECT_EQ (ap.currentDelay, 700.0f);
    EXPECT_EQ (ap.retuneState, 1) << "the queued delay follows at once";
    EXPECT_EQ (ap.nextDelay, 2000.0f);
    EXPECT_FALSE (ap.retunePending);
}

TEST (AllpassInterpolatedRead, IntegerDelaysReadPlainAndDcPassesAtUnitGain)
{
    auto line = makeLine (64);
    writeRamp (line, 20);
    double state = 0.0;
    // A whole delay passes the sample as it is: 3 back of writes 1..20 is 18.
    EXPECT_FLOAT_EQ (readAllpassInterpolated (state, line, 3.0f), 18.0f);
    EXPECT_FLOAT_EQ (readAllpassInterpolated (state, line, 0.0f), 20.0f) << "delay below 1 reads 1";

    const float fractions[] = { 0.1f, 0.5f, 0.9f };
    for (const float f : fractions)
    {
        auto dc = makeLine (64);
        CrossfadeDelayLine dcLine;
        dcLine.prepare (64);
        double s1 = 0.0, s2 = 0.0;
        float y1 = 0.0f, y2 = 0.0f;
        // For each fraction, a constant 0.8 fed for 2000 samples must settle at 0.8 in both the
        // bare-line and the crossfade-line forms, the unit gain an allpass has at DC.
        for (int i = 0; i < 2000; ++i)
        {
            dc.write (0.8f);
            dcLine.line.write (0.8f);
            y1 = readAllpassInterpolated (s1, dc, 5.0f + f);
            y2 = readAllpassInterpolatedState (s2, dcLine, 5.0f + f);
        }
        EXPECT_NEAR (y1, 0.8f, 1e-4f) << f;
        EXPECT_NEAR (y2, 0.8f, 1e-4f) << f;
    }

    // An infinite state on entry makes the read give 0 and resets the state.
    double bad = std::numeric_limits<double>::infinity();
    EXPECT_EQ (readAllpassInterpolated (bad, line, 2.5f), 0.0f);
    EXPECT_EQ (bad, 0.0) << "a non-finite state is cleared";
}

TEST (AllpassCrossfadeDelayLine, CrossfadeHandsTheNewStateOver)
{
    AllpassCrossfadeDelayLine line;
    line.prepare (4096);
    // A constant 0.5 in the line lets every output through the crossfade be checked against 0.5.
    line.setDelay (100.5f, kFs, true);
    for (int i = 0; i < 3000; ++i)
        line.line.write (0.5f);
    for (int i = 0; i < 100; ++i)
        line.read (0.0f);
    line.setDelay (800.25f, kFs, false);
    EXPECT_EQ (line.interpStates[1], 0.0) << "the new read starts from a zero state";
    float y = 0.0f;
    int reads = 0;
    while (line.crossfading && reads < 10000)
    {
        y = line.read (0.0f);
        ++reads;
    }
    // The crossfade lasts 100 ms, 4800 reads. At its end the new read's state moves into slot 0
    // and slot 1 is zeroed, so the next read still gives 0.5.
    EXPECT_NEAR (reads, 4800, 1);
    EXPECT_EQ (line.fromDelay, 800.25f);
    EXPECT_NE (line.interpStates[0], 0.0) << "the new read's state carries on as the current one";
    EXPECT_EQ (line.interpStates[1], 0.0);
    EXPECT_NEAR (y, 0.5f, 1e-3f);
    EXPECT_NEAR (line.read (0.0f), 0.5f, 1e-3f);
}

TEST (DelayLinePrimitives, BadInputNeverLeavesAStage)
{
    // Each bad value in turn: NaN, both infinities, and finite values big enough to overflow once
    // scaled or summed.
    const float bad[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, std::numeric_limits<float>::max() };
    for (const float v : bad)
    {
        auto circular = makeLine (256);
        CrossfadingAllpassPair pair;
        pair.lineA.storage.assign (256, 0.0f);
        pair.lineB.storage.assign (256, 0.0f);
        pair.reset (40.0f);
        CrossfadeTap tap;
        CrossfadeDelayLine glide;
        glide.prepare (256);
        glide.setDelay (30.0f, kFs, true);
        AllpassCrossfadeDelayLine apGlide;
        apGlide.prepare (256);
        apGlide.setDelay (30.5f, kFs, true);
        RetunableAllpass retunable;
        retunable.lineA.storage.assign (256, 0.0f);
        retunable.lineB.storage.assign (256, 0.0f);
        retunable.delayLimit = 200.0f;
        retunable.nominalDelay = 60.0f;
        double state = 0.0;

        for (int i = 0; i < 600; ++i)
        {
            // The bad value lands on differing schedules, so it meets each stage in many states.
            // It hits the input every 3rd sample, the delay at 7, 57 and so on, the gain at 5, 16
            // and so on, the tap offset every 13th, the glide offset every 17th and the decay
            // every 19th.
            const float x = (i % 3 == 0) ? v : 0.3f;
            const float d = (i % 50 == 7) ? v : 40.0f + static_cast<float> (i % 100);
            const float g = (i % 11 == 5) ? v : 0.6f;
            circular.write (x);
            const float outputs[] = {
                circular.read (d),
                circular.processAllpass (x, d, g),
                pair.process (x, g, kFs),
                tap.read (circular, d, (i % 13 == 0) ? v : 0.0f),
                glide.read ((i % 17 == 0) ? v : 0.0f, (i & 1) != 0),
                glide.processAllpass (x, d, g),
                apGlide.read ((i % 17 == 0) ? v : 0.0f),
                retunable.process (x, g, kFs, (i % 19 == 0) ? v : 1.5f),
                readAllpassInterpolated (state, circular, d),
                readAllpassInterpolatedState (state, glide, d),
            };
            for (const float y : outputs)
                ASSERT_TRUE (std::isfinite (y)) << "bad value " << v << " at sample " << i;
            ASSERT_TRUE (std::isfinite (state));

            // Every 40 samples each stage is retuned in mid-run; every 80th sample the retunable
            // allpass gets the bad value as its target.
            if (i % 40 == 0)
            {
                pair.retune (d, kFs);
                tap.setDelay (tap.nextDelay, d, kFs);
                glide.setDelay (d, kFs, false);
                apGlide.setDelay (d, kFs, false);
                retunable.beginRetune (i % 80 == 0 ? v : 90.0f, kFs);
            }
            apGlide.line.write (x);
        }
        // Besides the outputs, every stored sample must stay finite, since a bad value kept in a
        // line would surface later.
        EXPECT_TRUE (allFinite (circular) && allFinite (pair.lineA) && allFinite (pair.lineB) &&
                     allFinite (glide.line) && allFinite (retunable.lineA) && allFinite (retunable.lineB))
            << v;
    }
}

namespace
{
// Eight lines side by side, each written with its own count of samples so that some are still
// filling, some full, and their write positions lie anywhere, including next to the end.
struct EightLines
{
    // Line k has 37 + 13k samples (37 to 128) and gets 5 * round + 3k writes. Across rounds, the
    // lines pass from filling to wrapping at many write positions.
    CircularDelayLine lines[8];
    // Receives each line through take after its writes, so the lanes start from the same contents
    // as lines.
    CircularLineLanes<8, LanePositions::keptInLanes> lanes;
    std::vector<DelayLineReference> plain; // the same words in plain lines

    explicit EightLines (int round)
    {
        for (std::size_t k = 0; k < 8; ++k)
        {
            lines[k] = makeLine (37 + 13 * static_cast<int> (k));
            plain.emplace_back (lines[k].size());
            for (int n = 0; n < 5 * round + 3 * static_cast<int> (k); ++n)
            {
                lines[k].write (static_cast<float> (n % 17) - 0.37f * static_cast<float> (k));
                plain[k].write (static_cast<float> (n % 17) - 0.37f * static_cast<float> (k));
            }
            lanes.take (k, lines[k]);
        }
    }

    // Whether taps hold every lane's four samples, newest first, as the plain lines give them.
    bool tapsArePlain (const std::int32_t (&oldestBack)[8], const float (&taps)[4][8]) const
    {
        for (std::size_t k = 0; k < 8; ++k)
            for (int i = 0; i < 4; ++i)
            {
                // taps[i][k] must be the sample oldestBack - 3 + i back; with oldestBack 4, taps 0
                // to 3 are 1 to 4 back.
                const float expected = plain[k].sampleBack (oldestBack[k] - 3 + i);
                // memcmp compares bits, so a zero of the other sign or a differing NaN pattern
                // counts as a mismatch.
                if (std::memcmp (&expected, &taps[i][k], sizeof (float)) != 0)
                    return false;
            }
        return true;
    }
};

#if VYR_HAS_FLOAT8
// Calls the eight-lane form (template argument true) from a function marked VYR_AVX2_FLATTEN; the
// test reaches it only after the processor check.
VYR_AVX2_FLATTEN void readFourBackWide (const EightLines& l, const std::int32_t (&oldestBack)[8], float (&taps)[4][8])
{
    l.lanes.readFourBack<true> (oldestBack, taps);
}
#endif
} // namespace

// The eight-lane gathering in AVX2 registers gives the taps of the four-lane one and of plain
// lines (fixtures/reference/DelayLineReference.h), bit for bit, whether the reads lie in a row, wrap around the end of their lines or reach samples not yet
// written.
TEST (CircularLineLanes, WideReadsMatchTheNarrowOnes)
{
#if VYR_HAS_FLOAT8
    // Without AVX2 the wide code cannot run, so the test skips rather than fails.
    if (!processorHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    for (int round = 0; round < 40; ++round)
    {
        EightLines l (round);
        for (int shift = 0; shift < 40; ++shift)
        {
            std::int32_t oldestBack[8];
            for (std::size_t k = 0; k < 8; ++k)
                oldestBack[k] = 4 + (shift + 5 * static_cast<int> (k)) % (l.lines[k].size() - 3);
            float narrow[4][8];
            float wide[4][8];
            l.lanes.readFourBack (oldestBack, narrow);
            readFourBackWide (l, oldestBack, wide);
            // The wide and narrow taps must agree byte for byte, and each must match the plain
            // reference lines.
            ASSERT_EQ (std::memcmp (narrow, wide, sizeof (narrow)), 0) << "round " << round << ", shift " << shift;
            ASSERT_TRUE (l.tapsArePlain (oldestBack, narrow)) << "round " << round << ", shift " << shift;
            ASSERT_TRUE (l.tapsArePlain (oldestBack, wide)) << "round " << round << ", shift " << shift;
        }
    }
#else
    GTEST_SKIP() << "no eight-lane form on this compiler";
#endif
}
