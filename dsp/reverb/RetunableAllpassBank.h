#pragma once

// N retunable allpasses that a reverb runs side by side, one per line, each with its own input
// and gain. Almost always every allpass is settled: its delay, its decay limit and its line stay
// as they are from one sample to the next, so a sample is a four-point read at a fixed distance,
// a multiply-add and a write. The bank notices when all of them are settled (with their lines
// full) and then runs just that, the arithmetic of all lanes side by side; otherwise (after a
// reset, a new size or decay, while retuning or while a line fills) it runs each allpass's own
// process. Both give the same numbers. The allpasses stay with the owner and hold all the state;
// the bank only remembers what it worked out when they settled.

#include "dsp/DelayLinePrimitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

template <std::size_t N> class RetunableAllpassBank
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

    // Makes the next sample run every allpass through its own process. The owner calls it after
    // changing an allpass's nominal delay, contents or buffers (prepare, setSize, setModel,
    // reset); the other inputs the bank compares itself. // audio thread
    void unsettle() noexcept { settled = false; }

    // y[k] = allpassAt(k).process (x[k], gains[k], sampleRate, decaySeconds) for k = 0..N-1;
    // `allpassAt(k)` returns allpass k by reference. // audio thread
    template <typename AllpassAt>
    void process (AllpassAt&& allpassAt, const float (&x)[N], const float (&gains)[N], double sampleRate,
                  float decaySeconds, float (&y)[N]) noexcept
    {
        bool same = settled && decaySeconds == settledDecay && static_cast<float> (sampleRate) == settledRate;
        for (std::size_t k = 0; k < N; ++k)
            same = same & (gains[k] == settledGains[k]);
        if (!same)
        {
            for (std::size_t k = 0; k < N; ++k)
                y[k] = allpassAt (k).process (x[k], gains[k], sampleRate, decaySeconds);
            settle (allpassAt, gains, sampleRate, decaySeconds);
            return;
        }

        // What RetunableAllpass::process comes to for a settled allpass on a full line: the
        // four-point read at its delay, y = read - g x, and g y + x written.
        std::int32_t writeAt[N];
        const float* oldestFirst[N];
        float scratch[N][4];
        for (std::size_t k = 0; k < N; ++k)
        {
            writeAt[k] = lines[k]->writePosition;
            std::int32_t oldest = writeAt[k] - oldestBack[k];
            if (oldest < 0)
                oldest += sizes[k];
            oldestFirst[k] =
                oldest <= sizes[k] - 4 ? data[k] + oldest : lines[k]->fourBack (oldestBack[k] - 2, scratch[k]);
        }
        float taps[4][N];
        regroupFourTaps (oldestFirst, taps);
        float written[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            const float read = catmullRom (taps[0][k], taps[1][k], taps[2][k], taps[3][k], fraction[k]);
            const float out = (std::fabs (read) <= FLT_MAX ? read : 0.0f) - gain[k] * x[k];
            const float feedback = gain[k] * out + x[k];
            written[k] = std::fabs (feedback) <= FLT_MAX ? feedback : 0.0f;
            y[k] = std::fabs (out) <= FLT_MAX ? out : 0.0f;
        }
        for (std::size_t k = 0; k < N; ++k)
        {
            // CircularDelayLine::write on a full line: `filled` stays at the line size.
            data[k][writeAt[k]] = written[k];
            lines[k]->writePosition = writeAt[k] + 1 < sizes[k] ? writeAt[k] + 1 : 0;
        }
    }

private:
    // Whether every allpass would now take the plain path of its process for these inputs, with
    // its active line full, and if so what that path needs: the clamped gain and the whole and
    // fractional read position.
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
            if (!plain || line.size() < kShortestLine || line.filled < line.size())
                return;
            // The allpass's four-point read: limited to 2..N-4 samples.
            const auto longest = static_cast<float> (line.size() - 4);
            const float d = a.currentDelay > longest ? longest : std::max (a.currentDelay, 2.0f);
            const float whole = std::floor (d);
            lines[k] = &line;
            data[k] = line.storage.data();
            sizes[k] = line.size();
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
    // Per allpass while settled: its active line, that line's samples and size, how far back the
    // oldest of the four read samples lies, the read's fraction and the clamped gain.
    CircularDelayLine* lines[N] = {};
    float* data[N] = {};
    std::int32_t sizes[N] = {};
    std::int32_t oldestBack[N] = {};
    float fraction[N] = {};
    float gain[N] = {};
};
