/*
 * Stores the prepared sample rate; setModel, setSize and reset change nothing, and every sample
 * comes out as silence.
 */
#include "dsp/reverb/ReducedRateReverb.h"

void ReducedRateReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void ReducedRateReverb::setModel (int, float) noexcept {}

void ReducedRateReverb::setSize (float, bool) noexcept {}

void ReducedRateReverb::reset() noexcept {}

void ReducedRateReverb::process (ReverbOutputFrame& out, float, float, const ReverbModelParams&) noexcept
{
    // Overwrites whatever the frame held, both the early and the late pairs.
    out = ReverbOutputFrame{};
}
