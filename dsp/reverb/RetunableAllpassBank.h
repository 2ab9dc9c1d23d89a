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

#include "dsp/DelayLinePrimitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
        // Bit for bit the same gains (a gain of -0 for 0 only costs a settling).
        if (!(settled && decaySeconds == settledDecay && static_cast<float> (sampleRate) == settledRate &&
              (Gains == BankGains::fixedWhileSettled || std::memcmp (gains, settledGains, sizeof (gains)) == 0)))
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

private:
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
    float fraction[N] = {};
    float gain[N] = {};
};
