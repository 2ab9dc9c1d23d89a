#pragma once

#include <cstdint>

/** Turns the level of the dry input into a gain for the wet signal, so echoes duck while the player
    plays. */
class Ducker
{
public:
    void prepare (double sampleRate); // audio thread (prepare)
    void reset();                     // audio thread
    float computeGain (float left, float right, float amountPercent); // audio thread

    double attackCoef = 0.0;
    double reductionDb = 0.0;
    double releaseStartDb = 0.0;
    double lastDb = -1.0;
    int32_t releaseLength = 1;
    int32_t releaseCounter = 1;
    bool releasing = false;
    float lastGain = 1.0f;
};
