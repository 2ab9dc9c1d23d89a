#include "dsp/primitives/DelayLinePrimitives.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>

namespace
{
constexpr float kCircularAllpassGainLimit = 0.82f;
constexpr float kFourPointAllpassGainLimit = 0.84f;
constexpr float kAllpassBypassGain = 1e-6f;
constexpr double kPairCrossfadeSeconds = 0.12;
constexpr double kTapCrossfadeSeconds = 0.12;
constexpr double kLineCrossfadeSeconds = 0.1;
constexpr double kRetunableCrossfadeSeconds = 0.11;
constexpr int kHoldExtraSamples = 8;

float crossfadeStepFor (double seconds, double sampleRate)
{
    const double samples = seconds * sampleRate;
    return static_cast<float> (1.0 / (samples > 1.0 ? samples : 1.0)); // NaN rate -> one-sample step
}

// Samples to let a freshly emptied line fill before crossfading to it at `delay`.
std::int32_t holdSamplesFor (float delay)
{
    const double whole = std::min (std::ceil (static_cast<double> (delay)), 1.0e9);
    return static_cast<std::int32_t> (std::max (whole, 0.0)) + kHoldExtraSamples;
}

// A read delay limited to shortest..N - endMargin; a non-finite delay reads the shortest.
float limitReadDelay (const CircularDelayLine& line, float delay, float shortest, int endMargin)
{
    const float d = std::isfinite (delay) ? delay : shortest;
    const auto longest = static_cast<float> (line.size() - endMargin);
    return d > longest ? longest : std::max (d, shortest);
}

float readCubicBack (const CircularDelayLine& line, float delay)
{
    if (line.size() == 0)
        return 0.0f;
    const float d = limitReadDelay (line, delay, 2.0f, 4);
    const float whole = std::floor (d);
    float scratch[4];
    const float* taps = line.fourBack (static_cast<std::int32_t> (whole), scratch);
    return vyrDsp::finiteOrZero (catmullRom (taps[3], taps[2], taps[1], taps[0], d - whole));
}

// Schroeder allpass on `line` with the four-point read; the gain is limited, never bypassed.
float fourPointAllpass (CircularDelayLine& line, float x, float delay, float gain)
{
    const float g =
        std::isfinite (gain) ? std::clamp (gain, -kFourPointAllpassGainLimit, kFourPointAllpassGainLimit) : 0.0f;
    const float y = readCubicBack (line, delay) - g * x;
    line.write (g * y + x);
    return vyrDsp::finiteOrZero (y);
}

// Equal-power-like blend of the old (y) and new (z) allpass outputs at crossfade position pos.
float switchBlend (float y, float z, float pos)
{
    const float a = std::clamp (pos, 0.0f, 1.0f) * vyrMath::halfPi<float>;
    const float s = std::sin (a);
    const float c = std::cos (a);
    return (s * z + c * y) / std::max (s + c, 1.0f);
}

template <typename Read> float allpassInterpolated (double& state, float delay, Read readWhole)
{
    const double d = std::isfinite (delay) ? std::max (static_cast<double> (delay), 1.0) : 1.0;
    const double whole = std::floor (d);
    const double f = d - whole;
    const double e = readWhole (static_cast<float> (whole));
    const double eta = (1.0 - f) / (1.0 + f);
    const double k = 2.0 * std::sqrt (f) / (1.0 + f);
    const double y = k * state + eta * e;
    state = k * e - eta * state;
    if (!std::isfinite (y) || !std::isfinite (state))
    {
        state = 0.0;
        return 0.0f;
    }
    return static_cast<float> (y);
}
} // namespace

// ---------------------------------------------------------------------------------------------

float readLinearPartial (const CircularDelayLine& line, float delay) noexcept
{
    if (line.size() == 0)
        return 0.0f;
    const float d = limitReadDelay (line, delay, 1.0f, 3);
    const float whole = std::floor (d);
    const auto i = static_cast<std::int32_t> (whole);
    float scratch[4];
    const float* taps = line.fourBack (i + 1, scratch); // taps[3] and taps[2]: i and i + 1 back
    const float a = taps[3];
    const float b = taps[2];
    return vyrDsp::finiteOrZero (a + (b - a) * (d - whole));
}

// ---------------------------------------------------------------------------------------------

float CircularDelayLine::sampleBack (std::int32_t back) const noexcept
{
    if (back < 1 || back > filled)
        return 0.0f;
    std::int32_t index = writePosition - back;
    if (index < 0)
        index += size();
    return storage[static_cast<std::size_t> (index)];
}

float CircularDelayLine::processAllpass (float x, float delay, float gain) noexcept
{
    const float g =
        std::isfinite (gain) ? std::clamp (gain, -kCircularAllpassGainLimit, kCircularAllpassGainLimit) : 0.0f;
    if (std::fabs (g) <= kAllpassBypassGain)
        return vyrDsp::finiteOrZero (x);
    const float y = read (delay) - g * x;
    write (g * y + x);
    return vyrDsp::finiteOrZero (y);
}

// ---------------------------------------------------------------------------------------------

void CrossfadingAllpassPair::reset (float delay) noexcept
{
    const float d = std::isfinite (delay) ? std::max (delay, 1.0f) : 1.0f;
    currentDelay = nextDelay = requestedDelay = d;
    lineA.empty();
    lineB.empty();
    firstActive = true;
    crossfadePos = 1.0f;
    crossfadeStep = 1.0f;
    holdCountdown = 0;
    retuneState = 0;
    retunePending = false;
}

void CrossfadingAllpassPair::startSwitch (float delay, double sampleRate) noexcept
{
    (firstActive ? lineB : lineA).empty();
    crossfadePos = 1.0f;
    nextDelay = delay;
    crossfadeStep = crossfadeStepFor (kPairCrossfadeSeconds, sampleRate);
    holdCountdown = holdSamplesFor (delay);
    retuneState = 1;
}

void CrossfadingAllpassPair::retune (float newDelay, double sampleRate) noexcept
{
    const float d = std::max (std::isfinite (newDelay) ? newDelay : currentDelay, 1.0f);
    if (retuneState != 0)
    {
        // Queued even when close to the delay being left: the end of the switch decides.
        requestedDelay = d;
        retunePending = true;
        return;
    }
    if (!differsBeyondRetuneThreshold (d, currentDelay))
        return;
    startSwitch (d, sampleRate);
}

float CrossfadingAllpassPair::process (float x, float gain, double sampleRate) noexcept
{
    CircularDelayLine& active = firstActive ? lineA : lineB;
    CircularDelayLine& other = firstActive ? lineB : lineA;
    const float y = active.processAllpass (x, currentDelay, gain);
    if (retuneState == 0)
        return y;

    if (retuneState == 1)
    {
        other.processAllpass (x, nextDelay, gain);
        if (--holdCountdown <= 0)
        {
            retuneState = 2;
            crossfadePos = 0.0f;
        }
        return y;
    }

    const float z = other.processAllpass (x, nextDelay, gain);
    const float out = switchBlend (y, z, crossfadePos);
    crossfadePos += crossfadeStep;
    if (crossfadePos >= 1.0f)
    {
        currentDelay = nextDelay;
        crossfadePos = 1.0f;
        firstActive = !firstActive;
        retuneState = 0;
        if (retunePending && differsBeyondRetuneThreshold (requestedDelay, currentDelay))
            startSwitch (requestedDelay, sampleRate);
        retunePending = false;
    }
    return vyrDsp::finiteOrZero (out);
}

// ---------------------------------------------------------------------------------------------

void CrossfadeTap::setDelay (float previousDelay, float newDelay, double sampleRate) noexcept
{
    float previous = previousDelay;
    float next = newDelay;
    if (!std::isfinite (previous))
        previous = next;
    if (!std::isfinite (next))
        next = std::max (previous, 1.0f);
    if (!std::isfinite (previous)) // both were non-finite
        previous = next = 1.0f;

    if (crossfading)
    {
        requestedDelay = std::max (next, 1.0f);
        retunePending = differsBeyondRetuneThreshold (requestedDelay, nextDelay);
        if (!retunePending)
            requestedDelay = nextDelay;
        return;
    }

    currentDelay = std::max (previous, 1.0f);
    nextDelay = requestedDelay = std::max (next, 1.0f);
    retunePending = false;
    if (differsBeyondRetuneThreshold (currentDelay, nextDelay))
    {
        crossfadePos = 0.0f;
        crossfadeStep = crossfadeStepFor (kTapCrossfadeSeconds, sampleRate);
        crossfading = true;
    }
    else
    {
        crossfadePos = 1.0f;
        crossfading = false;
    }
}

float CrossfadeTap::read (const CircularDelayLine& line, float delay, float offset) noexcept
{
    const float o = std::isfinite (offset) ? offset : 0.0f;
    if (!crossfading)
        return line.read (o + delay);

    const float u = line.read (o + currentDelay);
    const float v = line.read (o + nextDelay);
    const float w = smoothstep (std::clamp (crossfadePos, 0.0f, 1.0f));
    advance();
    return vyrDsp::finiteOrZero (u + (v - u) * w);
}

void CrossfadeTap::advance() noexcept
{
    crossfadePos += crossfadeStep;
    if (crossfadePos < 1.0f)
        return;
    if (retunePending && differsBeyondRetuneThreshold (requestedDelay, nextDelay))
    {
        currentDelay = nextDelay;
        nextDelay = requestedDelay;
        crossfadePos = 0.0f;
        crossfading = true;
        retunePending = false;
        return;
    }
    crossfadePos = 1.0f;
    crossfading = false;
    retunePending = false;
}

// ---------------------------------------------------------------------------------------------

void CrossfadeDelayLine::prepare (int capacitySamples)
{
    prepareStorage (std::max (capacitySamples, 0) + kPaddingSamples);
}

void CrossfadeDelayLine::prepareStorage (int storageSamples)
{
    const int n = std::max (storageSamples, 16);
    line.storage.assign (static_cast<std::size_t> (n), 0.0f);
    line.writePosition = line.filled = 0;
    interpStates[0] = interpStates[1] = 0.0;
    fromDelay = delay = requestedDelay = 1.0f;
    crossfadePos = crossfadeStep = 1.0f;
    crossfading = retunePending = false;
}

void CrossfadeDelayLine::startCrossfade (float target) noexcept
{
    fromDelay = delay;
    delay = target;
    crossfadePos = 0.0f;
    crossfadeStep = crossfadeStepFor (kLineCrossfadeSeconds, sampleRate);
    crossfading = true;
    interpStates[1] = 0.0;
}

void CrossfadeDelayLine::endCrossfade() noexcept
{
    fromDelay = delay;
    crossfadePos = 1.0f;
    crossfading = false;
}

void CrossfadeDelayLine::startPendingRetune() noexcept
{
    if (retunePending)
    {
        const float target = std::max (std::isfinite (requestedDelay) ? requestedDelay : delay, 1.0f);
        if (differsBeyondRetuneThreshold (target, delay))
            startCrossfade (target);
    }
    retunePending = false;
}

void CrossfadeDelayLine::setDelay (float newDelay, double sampleRateHz, bool immediate) noexcept
{
    if (std::isfinite (sampleRateHz))
        sampleRate = std::max (sampleRateHz, 1.0);
    const float d = std::max (std::isfinite (newDelay) ? newDelay : delay, 1.0f);

    if (immediate)
    {
        line.empty();
        interpStates[0] = interpStates[1] = 0.0;
        crossfadePos = crossfadeStep = 1.0f;
        fromDelay = requestedDelay = delay = d;
        crossfading = retunePending = false;
        return;
    }
    if (crossfading)
    {
        // Queued even when close to the running target, so that it replaces an older request.
        requestedDelay = d;
        retunePending = true;
        return;
    }
    if (!differsBeyondRetuneThreshold (d, delay))
        return;
    startCrossfade (d);
}

float CrossfadeDelayLine::readLinear (float delaySamples) const noexcept
{
    return readLinearPartial (line, delaySamples);
}

float CrossfadeDelayLine::readCubic (float delaySamples) const noexcept
{
    return readCubicBack (line, delaySamples);
}

float CrossfadeDelayLine::read (float offset, bool cubic) noexcept
{
    const auto r = [this, cubic] (float d) { return cubic ? readCubic (d) : readLinear (d); };
    if (!crossfading)
        return r (offset + delay);

    const float w = smoothstep (crossfadePos);
    const float u = r (offset + fromDelay);
    const float v = r (offset + delay);
    crossfadePos += crossfadeStep;
    if (crossfadePos >= 1.0f)
    {
        endCrossfade();
        startPendingRetune();
    }
    return vyrDsp::finiteOrZero (u + (v - u) * w);
}

float CrossfadeDelayLine::processAllpass (float x, float delaySamples, float gain) noexcept
{
    return fourPointAllpass (line, x, delaySamples, gain);
}

float AllpassCrossfadeDelayLine::read (float offset) noexcept
{
    if (!crossfading)
        return readAllpassInterpolatedState (interpStates[0], *this, offset + delay);

    const float w = smoothstep (crossfadePos);
    const float v = readAllpassInterpolatedState (interpStates[1], *this, offset + delay);
    const float u = readAllpassInterpolatedState (interpStates[0], *this, offset + fromDelay);
    crossfadePos += crossfadeStep;
    if (crossfadePos >= 1.0f)
    {
        endCrossfade();
        interpStates[0] = interpStates[1];
        interpStates[1] = 0.0;
        startPendingRetune();
    }
    return vyrDsp::finiteOrZero (u + (v - u) * w);
}

// ---------------------------------------------------------------------------------------------

void RetunableAllpass::beginRetune (float newDelay, double sampleRate) noexcept
{
    const float d = std::isfinite (newDelay) ? newDelay : currentDelay;
    (firstActive ? lineB : lineA).empty();
    nextDelay = d;
    retuneState = 1;
    holdCountdown = holdSamplesFor (d);
    crossfadeStep = crossfadeStepFor (kRetunableCrossfadeSeconds, sampleRate);
}

float RetunableAllpass::process (float x, float gain, double sampleRate, float decaySeconds) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    if (gain != parameterCache[0] || fs != parameterCache[1] || decaySeconds != parameterCache[2] ||
        nominalDelay != parameterCache[3])
    {
        parameterCache[0] = gain;
        parameterCache[1] = fs;
        parameterCache[2] = decaySeconds;
        parameterCache[3] = nominalDelay;

        double e = nominalDelay;
        const double l = std::isfinite (gain) ? std::min (std::fabs (static_cast<double> (gain)), 0.84) : 0.0;
        if (decaySeconds > 0.0f && l > 1e-4 && sampleRate > 0.0 && std::isfinite (sampleRate))
        {
            constexpr double kLn1000 = 6.907755;
            const double floorSamples = std::max (0.00035 * sampleRate, 2.0);
            if (!(l == logGainMagnitude)) // a new gain; a new decay alone keeps the logarithm
            {
                logGainMagnitude = l;
                logInverseGain = std::log (1.0 / l);
            }
            const double decayLimited =
                logInverseGain * std::max (static_cast<double> (decaySeconds), 0.001) * 0.25 * sampleRate / kLn1000;
            e = std::min (e, std::max (floorSamples, decayLimited));
        }
        if (!std::isfinite (e))
            e = 1.0;
        effectiveDelay = e > delayLimit ? delayLimit : static_cast<float> (std::max (e, 1.0));
    }

    if (effectiveDelay != lastDelay)
    {
        lastDelay = effectiveDelay;
        if (freshStart)
        {
            currentDelay = nextDelay = requestedDelay = effectiveDelay;
            retuneState = 0;
            retunePending = false;
        }
        else if (retuneState != 0)
        {
            requestedDelay = effectiveDelay;
            retunePending = true;
        }
        else if (differsBeyondRetuneThreshold (effectiveDelay, currentDelay))
        {
            beginRetune (effectiveDelay, sampleRate);
        }
    }
    freshStart = false;

    CircularDelayLine& active = firstActive ? lineA : lineB;
    CircularDelayLine& other = firstActive ? lineB : lineA;
    const float y = fourPointAllpass (active, x, currentDelay, gain);
    if (retuneState == 0)
        return y;

    const float z = fourPointAllpass (other, x, nextDelay, gain);
    if (retuneState == 1)
    {
        if (--holdCountdown <= 0)
        {
            retuneState = 2;
            crossfadePos = 0.0f;
        }
        return y;
    }

    const float out = switchBlend (y, z, crossfadePos);
    crossfadePos += crossfadeStep;
    if (crossfadePos >= 1.0f)
    {
        currentDelay = nextDelay;
        firstActive = !firstActive;
        retuneState = 0;
        crossfadePos = 1.0f;
        if (retunePending && differsBeyondRetuneThreshold (requestedDelay, currentDelay))
            beginRetune (requestedDelay, sampleRate);
        retunePending = false;
    }
    return vyrDsp::finiteOrZero (out);
}

// ---------------------------------------------------------------------------------------------

float readAllpassInterpolated (double& state, const CircularDelayLine& line, float delay) noexcept
{
    return allpassInterpolated (state, delay, [&line] (float d) { return line.read (d); });
}

float readAllpassInterpolatedState (double& state, const CrossfadeDelayLine& line, float delay) noexcept
{
    return allpassInterpolated (state, delay, [&line] (float d) { return line.readLinear (d); });
}
