/*
 * Keeps the voice mode (1 stays 1, any other value becomes 0), the sample rate and the last time
 * factor; process returns a default frame.
 */
#include "dsp/FdnDelayVoice.h"

FdnDelayVoice::FdnDelayVoice (int voiceMode) noexcept : mode (static_cast<std::uint8_t> (voiceMode == 1 ? 1 : 0)) {}

void FdnDelayVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void FdnDelayVoice::setTime (float timeFactor, bool) noexcept
{
    lastTime = timeFactor;
}

void FdnDelayVoice::reset() noexcept {}

ReverbOutputFrame FdnDelayVoice::process (float, float, const ReverbModelParams&) noexcept
{
    return {};
}
