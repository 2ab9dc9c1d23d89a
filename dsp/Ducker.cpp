/*
 * Derives a 6 ms attack coefficient and a 0.32 s release length in samples from the sample rate,
 * then resets the level state; computeGain returns 1.
 */
#include "dsp/Ducker.h"

#include <algorithm>
#include <cmath>

void Ducker::prepare (double sampleRate)
{
    attackCoef = std::exp (-1.0 / (0.006 * std::max (sampleRate, 1.0)));
    releaseLength = std::max<int32_t> (1, (int32_t) std::lround (0.32 * sampleRate));
    reset();
}

void Ducker::reset()
{
    reductionDb = 0.0;
    releaseStartDb = 0.0;
    lastDb = -1.0;
    releaseCounter = releaseLength;
    releasing = false;
    lastGain = 1.0f;
}

float Ducker::computeGain (float, float, float)
{
    return 1.0f;
}
