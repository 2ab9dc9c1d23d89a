/*
 * Stores the prepared sample rate; setModel, setSize, reset and setReseedOnReset change nothing,
 * and process gives an all-zero frame, silence on every output.
 */
#include "dsp/reverb/RotatingMatrixReverb.h"

void RotatingMatrixReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void RotatingMatrixReverb::setModel (int, float) noexcept {}

void RotatingMatrixReverb::setSize (float, bool) noexcept {}

void RotatingMatrixReverb::reset() noexcept {}

void RotatingMatrixReverb::process (ReverbOutputFrame& out, float, float, const ReverbModelParams&) noexcept
{
    out = ReverbOutputFrame{};
}

void RotatingMatrixReverb::setReseedOnReset (bool) noexcept {}
