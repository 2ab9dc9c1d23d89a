#pragma once

// Turns the level of the dry input into a gain for the wet signal, so that the echoes duck while
// the player plays: up to 24 dB of reduction, a 6 ms attack and a 0.32 s shaped release.

#include <cstdint>

class Ducker
{
public:
    static constexpr double kAttackSeconds = 0.006;
    static constexpr double kReleaseSeconds = 0.32;
    static constexpr double kLevelScale = 3.5294117647058822;  // 60/17: full effect from a peak of 17/60
    static constexpr double kDepthFactor = 0.9369042655519807; // 1 - 10^(-1.2): 24 dB at full amount and level

    // Sets the attack pole and the release length for the sample rate, then clears as reset does.
    void prepare (double sampleRate); // audio thread (prepare)

    // Back to no reduction and no running release; attackCoef and releaseLength stay.
    void reset() noexcept; // audio thread

    // Linear wet gain for this sample from the dry pair and the ducking amount in percent.
    float computeGain (float left, float right, float amountPercent) noexcept; // audio thread

    // Gains of n samples at one ducking amount into `gains`: the same values and state as n calls
    // of computeGain. With no ducking asked for and none left over, one fill. // audio thread
    void computeGains (const float* left, const float* right, float amountPercent, float* gains, int n) noexcept;

    double attackCoef = 0.0;         // attack pole, exp(-1 / (0.006 fs))
    double reductionDb = 0.0;        // current gain reduction, >= 0
    double releaseStartDb = 0.0;     // reduction when the running release started
    double lastDb = -1.0;            // reduction for which lastGain was computed
    std::int32_t releaseLength = 1;  // samples of a full release
    std::int32_t releaseCounter = 1; // samples into the running release
    bool releasing = false;
    float lastGain = 1.0f;
};
