#pragma once

#include <algorithm>
#include <cmath>

/** Ends a feedback loop that no longer decays. Below 100 % feedback a loop's content falls by the
    feedback gain on every pass; once the input has been silent long enough for anything it put in to
    have fallen by `kDecayDb`, what still circulates at a low level is a limit cycle (a quantiser or
    a sample-and-hold rounding it up on every pass, a crackle) and the gate fades the feedback to
    zero, so the tail ends in digital silence. A loop still above `kFloor` at that point is left
    alone: it is a howl the delay type's own loop gain sustains, part of its sound. New input opens
    the gate again at once.
    Audio thread only; `prepare` sets the fade length. */
class LoopSilenceGate
{
public:
    static constexpr float kInputFloor = 1.0e-7f; // -140 dBFS: input below this counts as silence
    static constexpr float kFloor = 0.03f;        // -30 dBFS: loops quieter than this may be ended
    static constexpr float kDecayDb = 120.0f;     // fall a tail is given before the gate may close
    static constexpr float kMarginSeconds = 0.5f;
    static constexpr float kFadeSeconds = 0.02f;

    void prepare (double sampleRate) noexcept
    {
        fs = static_cast<float> (std::max (sampleRate, 1.0));
        fadeStep = 1.0f / std::max (1.0f, kFadeSeconds * fs);
        reset();
    }

    void reset() noexcept
    {
        quietSamples = 0;
        loopPeak = windowPeak = 0.0f;
        windowSamples = 0;
        gain = 1.0f;
        closing = false;
    }

    /** Once per block, before its samples: the block's input peak, the loop gain and the delay. */
    void beginBlock (float inputPeak, float feedbackGain, float delaySamples, int numSamples) noexcept
    {
        // The loop's level over at least one pass, so that a sparse pattern is seen too.
        windowSamples += numSamples;
        if (static_cast<float> (windowSamples) >= std::max (delaySamples, 1.0f))
        {
            windowPeak = loopPeak;
            loopPeak = 0.0f;
            windowSamples = 0;
        }

        if (inputPeak > kInputFloor || !(feedbackGain < 1.0f))
        {
            quietSamples = 0;
            closing = false;
            gain = 1.0f;
            return;
        }
        quietSamples = std::min (quietSamples + numSamples, 1 << 30);
        const float perPassDb = -20.0f * std::log10 (std::max (feedbackGain, 1.0e-6f));
        const float passes = kDecayDb / std::max (perPassDb, 1.0e-3f);
        const float waitSamples = passes * std::max (delaySamples, 1.0f) + kMarginSeconds * fs;
        if (!closing && static_cast<float> (quietSamples) > waitSamples && std::max (windowPeak, loopPeak) < kFloor)
            closing = true;
    }

    /** Per sample: the gain for the feedback term; `loopSample` is what the loop writes back. */
    float next (float loopSample) noexcept
    {
        loopPeak = std::max (loopPeak, std::abs (loopSample));
        if (closing && gain > 0.0f)
            gain = std::max (0.0f, gain - fadeStep);
        return gain;
    }

    /** Whether next gives the same gain on every sample until the next beginBlock: the gate is
        open, or closed all the way. That gain is steadyGain. */
    bool isSteady() const noexcept { return !(closing && gain > 0.0f); }
    float steadyGain() const noexcept { return gain; }

    /** What a row of next calls on a steady gate leaves behind, given the largest of their
        loopSamples' magnitudes (as std::max keeps it: a NaN among them changes nothing). */
    void notePeak (float peak) noexcept { loopPeak = std::max (loopPeak, peak); }

private:
    float fs = 48000.0f;
    float fadeStep = 1.0f;
    int quietSamples = 0;
    int windowSamples = 0;
    float loopPeak = 0.0f, windowPeak = 0.0f;
    float gain = 1.0f;
    bool closing = false;
};
