#pragma once

#include "processor/EngineParameterSnapshot.h"

/** The state of one complete wet path: delay memory, delay-type chains, character stages, spread,
    detune and reverbs. It has no processing of its own; the processor renders the engine that its
    active-engine pointer designates. */
struct DelayEngine
{
    EngineParameterSnapshot parameters {};
    double tempoBpm = 120.0;
    int clearStep = -1;
    bool isReset = true;
    float delayTimeMs = 250.0f;
};
