#include "dsp/FdnReverb.h"

#include <algorithm>

void FdnReverb::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1000.0);
    reset();
}

void FdnReverb::reset() noexcept {}

void FdnReverb::setMode (int newMode) noexcept
{
    mode = newMode;
}

void FdnReverb::setDecay (float seconds) noexcept
{
    decaySeconds = std::max (std::min (seconds, 20.0f), 0.1f);
    updateFeedbackGains();
}

void FdnReverb::setSize (float newSize) noexcept
{
    size = std::clamp (newSize, 0.0f, 1.0f);
}

void FdnReverb::setDamping (float newDamping) noexcept
{
    damping = std::clamp (newDamping, 0.0f, 1.0f);
}

void FdnReverb::setPredelay (float milliseconds) noexcept
{
    predelayMs = std::clamp (milliseconds, 0.0f, 250.0f);
    updateDelayLengths();
}

void FdnReverb::configure (int newMode, float newSize, float newPredelayMs, float newInputGain) noexcept
{
    mode = newMode;
    size = std::clamp (newSize, 0.0f, 1.0f);
    predelayMs = std::clamp (newPredelayMs, 0.0f, 250.0f);
    inputGain = std::clamp (newInputGain, 0.0f, 4.0f);
}

void FdnReverb::updateDelayLengths() noexcept {}

void FdnReverb::updateFeedbackGains() noexcept {}

void FdnReverb::process (float, float, float& outL, float& outR) noexcept
{
    outL = 0.0f;
    outR = 0.0f;
}
