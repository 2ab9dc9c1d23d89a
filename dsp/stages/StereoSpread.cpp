#include "dsp/stages/StereoSpread.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/StageMath.h"
#include "dsp/simd/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Offsets of at most this many ms are inaudible: the lines are fed but not read.
constexpr float silentOffsetMs = 1.0e-6f;

float amountTarget (float amount) noexcept
{
    return juce::jlimit (0.0f, 1.0f, vyrDsp::finiteOrZero (amount));
}

float spreadTargetMs (float spreadMs, bool enabled) noexcept
{
    return enabled ? juce::jlimit (-spreadLimitMs, spreadLimitMs, vyrDsp::finiteOrZero (spreadMs)) : 0.0f;
}

float offsetFor (float spreadMs, float amount) noexcept
{
    return std::min (std::abs (spreadMs) * 0.25f, maxOffsetMs) * amount * amount;
}

// True when n calls of process would leave `ramp` resting at 0: it rests there and every sample's
// target is 0.
template <typename TargetAt>
bool restsAtZeroFor (const juce::SmoothedValue<float>& ramp, int n, TargetAt targetAt) noexcept
{
    if (ramp.isSmoothing() || !(ramp.getTargetValue() == 0.0f))
        return false;
    for (int i = 0; i < n; ++i)
        if (!(targetAt (i) == 0.0f))
            return false;
    return true;
}

// The steps n calls of process take `ramp` through.
template <typename TargetAt> void stepRamp (juce::SmoothedValue<float>& ramp, int n, TargetAt targetAt) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        ramp.setTargetValue (targetAt (i));
        ramp.getNextValue();
    }
}

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
double wrapPhase (double phase) noexcept
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}
} // namespace

void StereoSpread::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1.0);
    fastStep = fastRateHz / sampleRate;
    slowStep = slowRateHz / sampleRate;
    for (auto& line : spreadLines)
        line.setMaximumDelayInSamples (static_cast<int> (std::ceil (lineSeconds * sampleRate)) + 8);
    const auto steps = static_cast<int> (std::floor (rampSeconds * sampleRate));
    spreadAmount.reset (steps);
    spreadMsSmoothed.reset (steps);
    reset();
}

void StereoSpread::reset()
{
    for (auto& line : spreadLines)
        line.reset();
    fastPhase = slowPhase = 0.0;
    spreadAmount.setCurrentAndTargetValue (0.0f);
    spreadMsSmoothed.setCurrentAndTargetValue (0.0f);
}

void StereoSpread::process (float& left, float& right, float amount, float spreadMs, bool enabled) noexcept
{
    spreadAmount.setTargetValue (amountTarget (amount));
    spreadMsSmoothed.setTargetValue (spreadTargetMs (spreadMs, enabled));
    const float a = spreadAmount.getNextValue();
    const float s = spreadMsSmoothed.getNextValue();

    fastPhase = wrapPhase (fastPhase + fastStep);
    slowPhase = wrapPhase (slowPhase + slowStep);

    const float offsetMs = offsetFor (s, a);
    const float inL = vyrDsp::finiteOrZero (left);
    const float inR = vyrDsp::finiteOrZero (right);

    // Both lines are written and stepped on every sample so they keep their timing; they are read
    // and the modulation worked out only while the offset is audible.
    spreadLines[0].pushSample (inL);
    spreadLines[1].pushSample (inR);
    if (offsetMs <= silentOffsetMs)
    {
        spreadLines[0].skipRead();
        spreadLines[1].skipRead();
        left = inL;
        right = inR;
        return;
    }

    const float lfo =
        0.9f * sinCycles (static_cast<float> (fastPhase)) + 0.1f * sinCycles (static_cast<float> (slowPhase));
    const float modMs = (s >= 0.0f ? 1.0f : -1.0f) * offsetMs * lfo;
    const auto delayL = static_cast<float> ((offsetMs + modMs) * sampleRate * 0.001);
    const auto delayR = static_cast<float> ((offsetMs - modMs) * sampleRate * 0.001);
    left = vyrDsp::finiteOrZero (spreadLines[0].popSample (delayL));
    right = vyrDsp::finiteOrZero (spreadLines[1].popSample (delayR));
}

bool StereoSpread::restsFor (const float* amount, const float* spreadMs, int n, bool enabled) const noexcept
{
    if (spreadAmount.isSmoothing() || spreadMsSmoothed.isSmoothing())
        return false;
    if (!(amountTarget (amount[0]) == spreadAmount.getTargetValue()) ||
        !(spreadTargetMs (spreadMs[0], enabled) == spreadMsSmoothed.getTargetValue()))
        return false;
    // A run of the same bits asks for the same targets on every sample: each value equals the
    // next one bit for bit.
    const auto bytes = sizeof (float) * static_cast<std::size_t> (n - 1);
    return std::memcmp (amount, amount + 1, bytes) == 0 &&
           (!enabled || std::memcmp (spreadMs, spreadMs + 1, bytes) == 0);
}

void StereoSpread::processBlock (float* left, float* right, const float* amount, const float* spreadMs, int n,
                                 bool enabled) noexcept
{
    if (n <= 0)
        return;
    if (!restsFor (amount, spreadMs, n, enabled))
    {
        // Both ramps stay finite, so the offset, min (|spread| / 4, 3) x amount^2, is 0 while either
        // of them rests at 0: the other one steps sample by sample (as the spread ramping in after
        // a reset at no detune) and the run is silent.
        const auto amountTargetAt = [amount] (int i) { return amountTarget (amount[i]); };
        const auto spreadTargetAt = [spreadMs, enabled] (int i) { return spreadTargetMs (spreadMs[i], enabled); };
        if (restsAtZeroFor (spreadAmount, n, amountTargetAt))
        {
            stepRamp (spreadMsSmoothed, n, spreadTargetAt);
            processSilentRun (left, right, n);
            return;
        }
        if (restsAtZeroFor (spreadMsSmoothed, n, spreadTargetAt))
        {
            stepRamp (spreadAmount, n, amountTargetAt);
            processSilentRun (left, right, n);
            return;
        }
        for (int i = 0; i < n; ++i)
            process (left[i], right[i], amount[i], spreadMs[i], enabled);
        return;
    }

    const float s = spreadMsSmoothed.getTargetValue();
    const float offsetMs = offsetFor (s, spreadAmount.getTargetValue());
    if (offsetMs > silentOffsetMs)
        processAudibleRun (left, right, n, s, offsetMs);
    else
        processSilentRun (left, right, n);
}

void StereoSpread::processAudibleRun (float* left, float* right, int n, float spreadMs, float offsetMs) noexcept
{
    const float signedOffsetMs = (spreadMs >= 0.0f ? 1.0f : -1.0f) * offsetMs;
    double fast = fastPhase;
    double slow = slowPhase;
    for (int i = 0; i < n; ++i)
    {
        fast = wrapPhase (fast + fastStep);
        slow = wrapPhase (slow + slowStep);
        spreadLines[0].pushSample (vyrDsp::finiteOrZero (left[i]));
        spreadLines[1].pushSample (vyrDsp::finiteOrZero (right[i]));
        const float lfo = 0.9f * sinCycles (static_cast<float> (fast)) + 0.1f * sinCycles (static_cast<float> (slow));
        const float modMs = signedOffsetMs * lfo;
        const auto delayL = static_cast<float> ((offsetMs + modMs) * sampleRate * 0.001);
        const auto delayR = static_cast<float> ((offsetMs - modMs) * sampleRate * 0.001);
        left[i] = vyrDsp::finiteOrZero (spreadLines[0].popSample (delayL));
        right[i] = vyrDsp::finiteOrZero (spreadLines[1].popSample (delayR));
    }
    fastPhase = fast;
    slowPhase = slow;
}

void StereoSpread::processSilentRun (float* __restrict left, float* __restrict right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        left[i] = vyrDsp::finiteOrZero (left[i]);
        right[i] = vyrDsp::finiteOrZero (right[i]);
    }
    spreadLines[0].pushBlock (left, n);
    spreadLines[1].pushBlock (right, n);

    // The phases take the same steps one by one; where neither can reach 1 within the run, the
    // wrap test is left out.
    double fast = fastPhase;
    double slow = slowPhase;
    const double room = 1.0 - 2.0 * (n + 1) * std::max (fastStep, slowStep);
    if (fast < room && slow < room)
    {
VYR_UNROLL (4)
        for (int i = 0; i < n; ++i)
        {
            fast += fastStep;
            slow += slowStep;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            fast = wrapPhase (fast + fastStep);
            slow = wrapPhase (slow + slowStep);
        }
    }
    fastPhase = fast;
    slowPhase = slow;
    spreadLines[0].skipReads (n);
    spreadLines[1].skipReads (n);
}
