/*
 * Stores the sample rate from prepare. Model, size and reset calls change nothing, and process
 * writes an all-zero output frame.
 */
#include "dsp/reverb/AllpassDispersionReverb.h"

void AllpassDispersionReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void AllpassDispersionReverb::setModel (int, float) noexcept {}

void AllpassDispersionReverb::setSize (float, bool) noexcept {}

void AllpassDispersionReverb::reset() noexcept {}

void AllpassDispersionReverb::process (ReverbOutputFrame& out, float, float, const ReverbModelParams&) noexcept
{
    out = ReverbOutputFrame{};
}
