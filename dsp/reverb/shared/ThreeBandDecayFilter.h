#pragma once

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/reverb/shared/ReverbFamilyParams.h"

#include <limits>

// Three-band decay of one reverb feedback line: below the low crossover, between the crossovers
// and above the high crossover each band gets the gain that makes a line of the given delay decay
// by 60 dB in its own decay time. Coefficients are recomputed only when an input changes.
struct ThreeBandDecayFilter
{
    float lowState = 0.0f;
    float highLowpassState = 0.0f;
    float lowCoef = 0.0f;
    float highCoef = 0.0f;
    float lowGain = 0.0f;
    float midGain = 0.0f;
    float highGain = 0.0f;
    // delay, decay, low multiplier, high multiplier, low crossover, high crossover, sample rate;
    // -1 means never computed.
    float decayCache[7] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    // The crossovers and rate that lowCoef and highCoef were worked out for (NaN: not yet).
    struct
    {
        float lowCrossover, highCrossover;
        double sampleRate;
    } cornerInputs{ std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<double>::quiet_NaN() };

    // x through the three bands of a line of `delaySeconds` that should decay in
    // `decaySeconds`. // audio thread
    inline float process (float x, float delaySeconds, float decaySeconds, const ReverbFamilyParams& p,
                          double sampleRate) noexcept;

    // Recomputes the coefficients for the given inputs and stores them in decayCache. // audio thread
    void updateCoefficients (float delaySeconds, float decaySeconds, const ReverbFamilyParams& p,
                             double sampleRate) noexcept;

    // x through the bands with the present coefficients (what process does once they are
    // up to date). // audio thread
    inline float filter (float x) noexcept;

    // One step of a filter whose states and coefficients are held elsewhere (side by side with
    // other lines' filters): what filter does. // audio thread
    static inline float step (float x, float& lowState, float& highLowpassState, float lowCoef, float highCoef,
                              float lowGain, float midGain, float highGain) noexcept;
};

inline float ThreeBandDecayFilter::process (float x, float delaySeconds, float decaySeconds,
                                            const ReverbFamilyParams& p, double sampleRate) noexcept
{
    if (delaySeconds != decayCache[0] || decaySeconds != decayCache[1] || p.lowDecayMultiplier != decayCache[2] ||
        p.highDecayMultiplier != decayCache[3] || p.lowCrossover != decayCache[4] || p.highCrossover != decayCache[5] ||
        static_cast<float> (sampleRate) != decayCache[6])
        updateCoefficients (delaySeconds, decaySeconds, p, sampleRate);
    return filter (x);
}

inline float ThreeBandDecayFilter::filter (float x) noexcept
{
    return step (x, lowState, highLowpassState, lowCoef, highCoef, lowGain, midGain, highGain);
}

inline float ThreeBandDecayFilter::step (float x, float& lowState, float& highLowpassState, float lowCoef,
                                         float highCoef, float lowGain, float midGain, float highGain) noexcept
{
    const float low = (1.0f - lowCoef) * x + lowCoef * lowState;
    const float lp = (1.0f - highCoef) * x + highCoef * highLowpassState;
    const float y = (lp - low) * midGain + low * lowGain + (x - lp) * highGain;
    // A result that is not finite gives 0 and flushes the states that are not finite either.
    const bool finite = std::fabs (y) <= FLT_MAX;
    lowState = (finite | (std::fabs (low) <= FLT_MAX)) ? low : 0.0f;
    highLowpassState = (finite | (std::fabs (lp) <= FLT_MAX)) ? lp : 0.0f;
    return finite ? y : 0.0f;
}
