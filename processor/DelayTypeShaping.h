#pragma once

#include <cstdint>
#include <utility>

// Small shaping curves shared by the delay-type colouring chain and the processor's block road.
// Pure arithmetic, no state: safe on any thread, allocation-free.

/** Feedback knob percent to loop gain: linear to 0.5 at 50 %, a curved stretch to 0.95 at 95 %,
    then linear to 1.5 at 150 %, so the last few percent before self-oscillation stay fine-grained. */
float feedbackPercentToGain (float percent) noexcept; // any thread

/** Cheap tanh stand-in: v (27 + v^2) / (27 + 9 v^2) on v clamped to -3..3, exactly +-1 at +-3. */
float rationalTanh (float v) noexcept; // any thread

/** `rationalTanh` when `rational`, else tanh. */
float softSaturate (float v, bool rational) noexcept; // any thread

/** Asymmetric saturation through the origin: the curve is shifted by `bias`, re-centred and scaled
    so its slope at 0 is 1 (with tanh), then blended with the dry value by `mix`. */
float biasedSaturate (float v, float drive, float bias, float mix, bool rational) noexcept; // any thread

/** Rounds v to steps of 2^-n, n = bits rounded half to even and limited to 4..24. A word length
    of 23.5 bits or more (or NaN) leaves v unchanged. */
float quantiseToBits (float v, float bits) noexcept; // any thread

/** Blend of the processor's tube stage for a tube amount 0..1: gentle below half, steeper above,
    fully saturated from about 0.9. */
float tubeBlendCurve (float amount) noexcept; // any thread

/** Per-sample release coefficient of the output limiter: 10 ms for the "AGGRO" clip mode (2),
    150 ms for every other mode. */
float limiterReleaseCoefficient (int clipMode, float sampleRate) noexcept; // any thread

/** Equal-power (cos, sin) pair of a 0..1 balance, for dry and wet gains. */
std::pair<float, float> equalPowerPair (float balance) noexcept; // any thread

/** Advances a 32-bit wrapping `phase` by `increment` and reads `driftTable` row `row & 3` at the new
    phase: the top 11 bits pick the sample, the lower 21 bits interpolate linearly to the next. */
float wavetableStep (uint32_t& phase, uint32_t increment, int row) noexcept; // any thread
