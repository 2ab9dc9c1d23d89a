/*
 * Stores the sample rate from prepare and ignores model, size, reset and reseed calls. process
 * replaces the whole output frame with a zero-initialised one.
 */
#include "dsp/reverb/EarlyReflectionReverb.h"

void EarlyReflectionReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void EarlyReflectionReverb::setModel (int, float) noexcept {}

void EarlyReflectionReverb::setSize (float, bool) noexcept {}

void EarlyReflectionReverb::reset() noexcept {}

void EarlyReflectionReverb::process (ReverbOutputFrame& out, float, float, const ReverbModelParams&) noexcept
{
    out = ReverbOutputFrame{};
}

void EarlyReflectionReverb::setReseedOnReset (bool) noexcept {}
