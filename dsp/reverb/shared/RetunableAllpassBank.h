#pragma once

// N retunable allpasses that a reverb runs side by side, one per line, each with its own input
// and gain, or as chains of stages. Almost always every allpass is settled: its delay, its decay
// limit and its line stay as they are from one sample to the next, so a sample is a four-point
// read at a fixed distance, a multiply-add and a write. The bank notices when all of them are
// settled and then runs just that, the arithmetic of all lanes side by side; otherwise (after a
// reset, a new size or decay, while retuning) it runs each allpass's own process. Both give the
// same numbers. The allpasses stay with the owner and hold all the state; the bank only remembers
// what it worked out when they settled, and with LanePositions::keptInLanes the positions of the
// active lines while settled.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/simd/TimeLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

// How a RetunableAllpassBank learns that the gains given to process have changed.
enum class BankGains
{
    compared,          // it compares them bit for bit on every call
    fixedWhileSettled, // the owner unsettles it before it gives other gains
};

template <std::size_t N, LanePositions Positions = LanePositions::copiedToLines, BankGains Gains = BankGains::compared>
class RetunableAllpassBank
{
public:
    RetunableAllpassBank() = default;
    // A copy starts unsettled: what the original worked out points at the original's lines.
    RetunableAllpassBank (const RetunableAllpassBank&) noexcept {}
    RetunableAllpassBank& operator= (const RetunableAllpassBank&) noexcept
    {
        settled = false;
        return *this;
    }

    // Makes the next sample run every allpass through its own process. The owner calls it when it
    // changes anything of an allpass other than through this bank (prepare, setSize, setModel,
    // reset): after the change, or with LanePositions::keptInLanes before it and before anything
    // else reads the lines' positions, since it hands the positions back to the lines then. The
    // inputs of process the bank compares itself, but for the gains with
    // BankGains::fixedWhileSettled. // audio thread
    void unsettle() noexcept
    {
        if constexpr (Positions == LanePositions::keptInLanes)
            if (settled)
                lanes.giveBack();
        settled = false;
    }

    // Whether the next call runs the settled path (unless the inputs it compares have changed):
    // then nothing of the lines has changed since the bank settled. // audio thread
    bool isSettled() const noexcept { return settled; }

    // y[k] = allpassAt(k).process (input of k, gains[k], sampleRate, decaySeconds) for k = 0..N-1,
    // in that order; `allpassAt(k)` returns allpass k by reference. The input of allpass k is x[k]
    // for k < Width and otherwise y[k - Width]: with Width = N every allpass has its own input;
    // with a smaller Width the allpasses form Width chains of N / Width stages, stage after
    // stage, each fed by the stage before it. Wide (only from AVX2 code, see Float8.h) gathers
    // eight reads in AVX2 registers. // audio thread
    template <std::size_t Width = N, bool Wide = false, typename AllpassAt>
    void process (AllpassAt&& allpassAt, const float (&x)[Width], const float (&gains)[N], double sampleRate,
                  float decaySeconds, float (&y)[N]) noexcept
    {
        static_assert (Width >= 1 && Width <= N && N % Width == 0, "whole stages");
        if (!settledFor (gains, sampleRate, decaySeconds))
        {
            unsettle();
            for (std::size_t k = 0; k < N; ++k)
                y[k] = allpassAt (k).process (k < Width ? x[k] : y[k - Width], gains[k], sampleRate, decaySeconds);
            settle (allpassAt, gains, sampleRate, decaySeconds);
            return;
        }

        // What RetunableAllpass::process comes to for a settled allpass: the four-point read at its
        // delay, y = read - g x, and g y + x written. The reads do not depend on this sample's
        // inputs, so all of them come first.
        float taps[4][N];
        lanes.template readFourBack<Wide> (oldestBack, taps);
        float reads[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            const float read = catmullRom (taps[0][k], taps[1][k], taps[2][k], taps[3][k], fraction[k]);
            reads[k] = std::fabs (read) <= FLT_MAX ? read : 0.0f;
        }
        float written[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            const float in = k < Width ? x[k] : y[k - Width];
            const float out = reads[k] - gain[k] * in;
            written[k] = gain[k] * out + in;
            y[k] = std::fabs (out) <= FLT_MAX ? out : 0.0f;
        }
        lanes.write (written);
    }

    // Samples runAcrossTime works on together: one AVX2 register of consecutive samples.
    static constexpr int kTimeLanes = 8;

    // Whether process, called again and again with these inputs, would take the settled path on
    // every call with every line full and every read at least kTimeLanes samples older than the
    // write of the sample it serves: then runAcrossTime gives what those calls give. Nothing
    // but process and runAcrossTime may change the allpasses meanwhile. // audio thread
    bool runsAcrossTime (const float (&gains)[N], double sampleRate, float decaySeconds) const noexcept
    {
        return settledFor (gains, sampleRate, decaySeconds) && !lanes.someFilling && nearestOldestBack > kTimeLanes + 2;
    }

#if VYR_HAS_FLOAT8
    // What `count` calls of process give allpass k alone, while runsAcrossTime holds: y[j] for
    // its input x[j], kTimeLanes samples in the lanes of one register. x and y hold `count`
    // rounded up to kTimeLanes floats; the lanes past `count` compute what they find and store
    // nothing in the line. Only from AVX2 code (see Float8.h). // audio thread
    VYR_AVX2_FLATTEN void runAcrossTime (std::size_t k, const float* x, float* y, int count) noexcept
    {
        float* const samples = lanes.data[k];
        const std::int32_t size = lanes.sizes[k];
        const std::int32_t back = oldestBack[k];
        const Float8 t = Float8::filled (fraction[k]);
        const Float8 g = Float8::filled (gain[k]);
        std::int32_t at = lanes.writeAt[k];
        for (int j = 0; j < count; j += kTimeLanes)
        {
            // Sample j + i reads the four samples from oldest + i on: a row of kTimeLanes + 3,
            // copied out in order where it crosses the end of the line.
            std::int32_t oldest = at - back;
            if (oldest < 0)
                oldest += size;
            const float* row = samples + oldest;
            float wrapped[kTimeLanes + 3];
            if (oldest > size - (kTimeLanes + 3))
            {
                for (int i = 0; i < kTimeLanes + 3; ++i)
                    wrapped[i] = samples[oldest + i < size ? oldest + i : oldest + i - size];
                row = wrapped;
            }
            using vyrTimeLanes::finiteOrZero;
            const Float8 read = vyrTimeLanes::catmullRomLanes (row, t);
            const Float8 in = Float8::load (x + j);
            const Float8 out = finiteOrZero (read) - g * in;
            const Float8 written = g * out + in;
            finiteOrZero (out).store (y + j);
            const Float8 finite = finiteOrZero (written);
            const int n = std::min (kTimeLanes, count - j);
            if (n == kTimeLanes && at <= size - kTimeLanes)
            {
                finite.store (samples + at);
                at = at + kTimeLanes < size ? at + kTimeLanes : 0;
                continue;
            }
            float values[kTimeLanes];
            finite.store (values);
            for (int i = 0; i < n; ++i)
            {
                samples[at] = values[i];
                at = at + 1 < size ? at + 1 : 0;
            }
        }
        lanes.writeAt[k] = at;
        if constexpr (Positions == LanePositions::copiedToLines)
            lanes.lines[k]->writePosition = at;
    }
#endif

private:
    // Whether the bank settled for these inputs and has stayed so: bit for bit the same gains (a
    // gain of -0 for 0 only costs a settling).
    bool settledFor (const float (&gains)[N], double sampleRate, float decaySeconds) const noexcept
    {
        return settled && decaySeconds == settledDecay && static_cast<float> (sampleRate) == settledRate &&
               (Gains == BankGains::fixedWhileSettled || std::memcmp (gains, settledGains, sizeof (gains)) == 0);
    }

    // Whether every allpass would now take the plain path of its process for these inputs, and if
    // so what that path needs: the clamped gain and the whole and fractional read position.
    template <typename AllpassAt>
    void settle (AllpassAt&& allpassAt, const float (&gains)[N], double sampleRate, float decaySeconds) noexcept
    {
        settled = false;
        for (std::size_t k = 0; k < N; ++k)
        {
            RetunableAllpass& a = allpassAt (k);
            const bool plain = a.retuneState == 0 && !a.freshStart && a.effectiveDelay == a.lastDelay &&
                               a.parameterCache[0] == gains[k] &&
                               a.parameterCache[1] == static_cast<float> (sampleRate) &&
                               a.parameterCache[2] == decaySeconds && a.parameterCache[3] == a.nominalDelay;
            CircularDelayLine& line = a.firstActive ? a.lineA : a.lineB;
            if (!plain || line.size() < kShortestLine)
                return;
            // The allpass's four-point read: limited to 2..N-4 samples.
            const auto longest = static_cast<float> (line.size() - 4);
            const float d = a.currentDelay > longest ? longest : std::max (a.currentDelay, 2.0f);
            const float whole = std::floor (d);
            lanes.take (k, line);
            oldestBack[k] = static_cast<std::int32_t> (whole) + 2;
            fraction[k] = d - whole;
            settledGains[k] = gains[k];
            gain[k] = std::isfinite (gains[k]) ? std::clamp (gains[k], -kGainLimit, kGainLimit) : 0.0f;
        }
        nearestOldestBack = *std::min_element (std::begin (oldestBack), std::end (oldestBack));
        settled = true;
        settledDecay = decaySeconds;
        settledRate = static_cast<float> (sampleRate);
    }

    static constexpr float kGainLimit = 0.84f; // the allpass's own gain limit
    static constexpr int kShortestLine = 8;    // lines this short are left to the allpass itself

    bool settled = false;
    float settledDecay = 0.0f;
    float settledRate = 0.0f;
    float settledGains[N] = {};
    // Per allpass while settled: its active line, how far back the oldest of the four read
    // samples lies, the read's fraction and the clamped gain.
    CircularLineLanes<N, Positions> lanes;
    std::int32_t oldestBack[N] = {};
    std::int32_t nearestOldestBack = 0; // the least of them
    float fraction[N] = {};
    float gain[N] = {};
};
