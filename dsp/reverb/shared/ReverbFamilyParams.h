#pragma once

// The per-sample parameters that the model voice hands to the reverb family engine and every
// reverb family, eleven floats in this order. The decay filter of each feedback line reads the
// band multipliers and crossovers itself.
struct ReverbFamilyParams
{
    float decay = 0.0f;               // decay time (RT60), seconds
    float diffusion = 0.0f;           // 0..1
    float size = 0.0f;                // smoothed size factor
    float modRate = 0.0f;             // modulation rate, Hz
    float modDepth = 0.0f;            // modulation depth factor
    float highDecayMultiplier = 0.0f; // decay-time multiplier above highCrossover
    float lowDecayMultiplier = 0.0f;  // decay-time multiplier below lowCrossover
    float tone = 0.0f;                // sqrt(damping frequency / 6000)
    float highCrossover = 0.0f;       // upper crossover, Hz (6000 x tone^2)
    float lowCrossover = 0.0f;        // lower crossover, Hz
    float drive = 0.0f;               // drive amount
};
