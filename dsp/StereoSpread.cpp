#include "dsp/StereoSpread.h"

#include "dsp/DspPrimitives.h"
#include "dsp/StageMath.h"

#include <cmath>

namespace
{
constexpr double fastRateHz = 0.11;
constexpr double slowRateHz = 0.037;
constexpr double rampSeconds = 0.05;
constexpr double lineSeconds = 0.01;
constexpr float maxOffsetMs = 3.0f;

// Spread times beyond this are meaningless (the offset saturates at 12 ms) and are held here so
// that the ramp arithmetic stays finite.
constexpr float spreadLimitMs = 1.0e6f;

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
double wrapPhase (double phase) noexcept
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}
} // namespace

void StereoSpread::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1.0);
    spreadLine.setMaximumDelayInSamples (static_cast<int> (std::ceil (lineSeconds * sampleRate)) + 8);
    spreadLine.prepare ({ sampleRate, 16, 2 });
    const auto steps = static_cast<int> (std::floor (rampSeconds * sampleRate));
    spreadAmount.reset (steps);
    spreadMsSmoothed.reset (steps);
    reset();
}

void StereoSpread::reset()
{
    spreadLine.reset();
    fastPhase = slowPhase = 0.0;
    spreadAmount.setCurrentAndTargetValue (0.0f);
    spreadMsSmoothed.setCurrentAndTargetValue (0.0f);
}

void StereoSpread::process (float& left, float& right, float amount, float spreadMs, bool enabled) noexcept
{
    spreadAmount.setTargetValue (juce::jlimit (0.0f, 1.0f, vyrDsp::flushNonFinite (amount)));
    spreadMsSmoothed.setTargetValue (
        enabled ? juce::jlimit (-spreadLimitMs, spreadLimitMs, vyrDsp::flushNonFinite (spreadMs)) : 0.0f);
    const float a = spreadAmount.getNextValue();
    const float s = spreadMsSmoothed.getNextValue();

    fastPhase = wrapPhase (fastPhase + fastRateHz / sampleRate);
    slowPhase = wrapPhase (slowPhase + slowRateHz / sampleRate);

    const float offsetMs = std::min (std::abs (s) * 0.25f, maxOffsetMs) * a * a;
    const float inL = vyrDsp::flushNonFinite (left);
    const float inR = vyrDsp::flushNonFinite (right);

    // Both channels are written and read on every sample so the line keeps its timing; the
    // modulation is only worked out while the offset is audible.
    float delayL = -1.0f, delayR = -1.0f;
    if (offsetMs > 1.0e-6f)
    {
        const float lfo =
            0.9f * sinCycles (static_cast<float> (fastPhase)) + 0.1f * sinCycles (static_cast<float> (slowPhase));
        const float modMs = (s >= 0.0f ? 1.0f : -1.0f) * offsetMs * lfo;
        delayL = static_cast<float> ((offsetMs + modMs) * sampleRate * 0.001);
        delayR = static_cast<float> ((offsetMs - modMs) * sampleRate * 0.001);
    }

    spreadLine.pushSample (0, inL);
    const float readL = spreadLine.popSample (0, delayL);
    spreadLine.pushSample (1, inR);
    const float readR = spreadLine.popSample (1, delayR);

    if (offsetMs <= 1.0e-6f)
    {
        left = inL;
        right = inR;
        return;
    }

    left = vyrDsp::flushNonFinite (readL);
    right = vyrDsp::flushNonFinite (readR);
}
