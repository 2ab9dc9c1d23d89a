/*
 * Shared steps the reverb families use to size, clear and retune their delay lines and allpasses,
 * and to weight each line's input by its decay filter. The prepare calls allocate buffers of
 * ceil(seconds x rate) samples plus a margin, never fewer than 16, then restart the line or
 * allpass. The restart calls empty the buffers and end any glide at the current delay.
 */
#include "dsp/reverb/families/ReverbFamilyBase.h"

#include <algorithm>
#include <cmath>

namespace
{
// Spare samples past the longest delay in every buffer; the allpass limit uses a smaller margin,
// so a limit of b + 12 stays inside buffers of b + 24.
constexpr int kLineMarginSamples = 24;
constexpr int kAllpassLimitMarginSamples = 12;
constexpr int kShortestBufferSamples = 16;

int samplesFor (double seconds, double sampleRate)
{
    // Rounds up so a fractional length still fits: 0.0105 s at 44100 Hz is 463.05, giving 464
    // samples and a line of 488.
    return static_cast<int> (std::ceil (seconds * sampleRate));
}
} // namespace

void ReverbFamilyBase::resetDecayFilters() noexcept
{
    for (auto& filter : decayFilters)
    {
        filter.lowState = 0.0f;
        filter.highLowpassState = 0.0f;
        std::fill (std::begin (filter.decayCache), std::end (filter.decayCache), -1.0f);
    }
    // Clearing statesInLanes drops any lane states instead of handing them back, so the zeroed
    // filter states are the ones used next.
    filtersKnown = false;
    statesInLanes = false;
}

float ReverbFamilyBase::injectionWeight (int line) const noexcept
{
    float largest = 0.0f;
    for (const auto& filter : decayFilters)
        largest = std::max (largest, filter.midGain);
    if (!(largest > 1e-20f))
        return 1.0f;
    return std::min (decayFilters[line].midGain / largest, 1.0f);
}

void ReverbFamilyBase::prepareLine (CrossfadeDelayLine& line, double longestSeconds, double sampleRate)
{
    const int size = std::max (samplesFor (longestSeconds, sampleRate) + kLineMarginSamples, kShortestBufferSamples);
    line.prepareStorage (size);
    line.sampleRate = std::max (sampleRate, 1.0);
}

void ReverbFamilyBase::restartLine (CrossfadeDelayLine& line) noexcept
{
    // Both glide ends take the current delay, so no crossfade remains after the restart.
    line.fromDelay = line.delay;
    line.requestedDelay = line.delay;
    line.line.empty();
    line.interpStates[0] = line.interpStates[1] = 0.0;
    line.crossfadePos = 1.0f;
    line.crossfading = false;
    line.retunePending = false;
}

void ReverbFamilyBase::prepareAllpass (RetunableAllpass& allpass, double longestSeconds, double sampleRate)
{
    const int longestSamples = samplesFor (longestSeconds, sampleRate);
    const auto size = static_cast<std::size_t> (std::max (longestSamples + kLineMarginSamples, kShortestBufferSamples));
    allpass.lineA.storage.assign (size, 0.0f);
    allpass.lineB.storage.assign (size, 0.0f);
    allpass.delayLimit = static_cast<float> (std::max (longestSamples + kAllpassLimitMarginSamples, 1));
    std::fill (std::begin (allpass.parameterCache), std::end (allpass.parameterCache), -1.0f);
    allpass.effectiveDelay = 1.0f;
    allpass.nominalDelay = 1.0f;
    restartAllpass (allpass);
}

void ReverbFamilyBase::setAllpassDelay (RetunableAllpass& allpass, float delaySamples, bool immediate) noexcept
{
    if (std::isfinite (delaySamples))
        allpass.nominalDelay = std::max (delaySamples, 1.0f);
    if (immediate)
        restartAllpass (allpass);
}

void ReverbFamilyBase::restartAllpass (RetunableAllpass& allpass) noexcept
{
    // Raised to 1 again before every delay field takes the nominal delay.
    const float d = std::max (allpass.nominalDelay, 1.0f);
    allpass.nominalDelay = d;
    allpass.lineA.empty();
    allpass.lineB.empty();
    allpass.lastDelay = allpass.currentDelay = allpass.nextDelay = allpass.requestedDelay = d;
    allpass.holdCountdown = 0;
    allpass.retuneState = 0;
    allpass.crossfadePos = 1.0f;
    allpass.firstActive = true;
    allpass.freshStart = true;
    allpass.retunePending = false;
}

std::size_t ReverbFamilyBase::bufferBytes (const CrossfadeDelayLine& line) noexcept
{
    // Capacity rather than size, so the count covers all reserved storage.
    return line.line.storage.capacity() * sizeof (float);
}

std::size_t ReverbFamilyBase::bufferBytes (const RetunableAllpass& allpass) noexcept
{
    return (allpass.lineA.storage.capacity() + allpass.lineB.storage.capacity()) * sizeof (float);
}
