/*
 * Stores the prepared sample rate; setModel, setSize and reset change nothing, and process zeroes
 * the early and late pairs.
 */
#include "dsp/reverb/TappedGateReverb.h"

void TappedGateReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void TappedGateReverb::setModel (int, float) noexcept {}

void TappedGateReverb::setSize (float, bool) noexcept {}

void TappedGateReverb::reset() noexcept {}

void TappedGateReverb::process (ReverbOutputFrame& out, float, float, const ReverbModelParams&) noexcept
{
    out = ReverbOutputFrame{};
}
