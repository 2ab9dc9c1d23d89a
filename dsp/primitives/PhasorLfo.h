#pragma once

#include <cstdint>

// Two rotating phasors at their own rate factors plus a smoothed random value: the multi-type
// reverb voice's modulator, about -1..1.
struct PhasorLfo
{
    float sin1 = 0.0f, cos1 = 1.0f, sin2 = 0.0f, cos2 = 1.0f;
    float rotSin1 = 0.0f, rotCos1 = 1.0f, rotSin2 = 0.0f, rotCos2 = 1.0f;
    float randomValue = 0.0f, randomTarget = 0.0f;
    float rateFactor1 = 1.0f, rateFactor2 = 1.0f;
    float randomSmoothing = 0.0f;
    float lastRate = -1.0f;
    std::int32_t rateCountdown = 0;
    std::int32_t renormCountdown = 2048;
    std::int32_t randomHold = 1;
    std::uint32_t state = 0x12345678u;

    // Starts at phase theta with the given rate factors and random seed. // audio thread
    void start (float theta, float factor1, float factor2, std::uint32_t seed, double sampleRate) noexcept;

    // One step at `rateHz`. // audio thread
    float next (float rateHz, double sampleRate) noexcept;
};
