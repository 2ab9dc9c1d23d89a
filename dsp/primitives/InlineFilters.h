#pragma once

// Per-sample filters for the delay path's inner loops. Each computes, sample for sample, exactly
// what the JUCE class it stands in for computes (the same coefficient design, the same arithmetic
// in the same order, so the output is identical), but inline, one channel per object and without
// the per-call checks and indirections:
// - BiquadCoeffs / BiquadState: juce::dsp::IIR::Filter with second-order juce::dsp::IIR::Coefficients
//   (transposed direct form II); coefficients are held once and shared by the channels' states.
// - TptFilter: one channel of juce::dsp::StateVariableTPTFilter (low-pass or high-pass output).

#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <array>
#include <cmath>

// b0, b1, b2, a1, a2 of a second-order section, divided by a0 as juce::dsp::IIR::Coefficients
// stores them. The default passes the signal unchanged.
template <typename T> struct BiquadCoeffs
{
    T b0 = T (1), b1 = T (0), b2 = T (0), a1 = T (0), a2 = T (0);

    // From an unnormalised design {b0, b1, b2, a0, a1, a2} (juce::dsp::IIR::ArrayCoefficients):
    // every term times 1 / a0, or 0 when a0 is 0. // any thread
    static BiquadCoeffs fromDesign (const std::array<T, 6>& design) noexcept
    {
        const T a0 = design[3];
        const T a0Inv = a0 != T (0) ? T (1) / a0 : T (0);
        return { design[0] * a0Inv, design[1] * a0Inv, design[2] * a0Inv, design[4] * a0Inv, design[5] * a0Inv };
    }
};

// The two state words of one channel of a second-order section.
template <typename T> struct BiquadState
{
    T s1 = T (0), s2 = T (0);

    void reset() noexcept { s1 = s2 = T (0); } // audio thread

    // One sample through the section `c`. // audio thread
    T process (const BiquadCoeffs<T>& c, T x) noexcept
    {
        const T y = (c.b0 * x) + s1;
        s1 = (c.b1 * x) - (c.a1 * y) + s2;
        s2 = (c.b2 * x) - (c.a2 * y);
        return y;
    }

    // State words of magnitude 1e-8 or less become 0, as juce::dsp::IIR::Filter::snapToZero does
    // on Intel processors. // audio thread
    void snapToZero() noexcept
    {
        for (T* s : { &s1, &s2 })
            if (!(*s < T (-1.0e-8f) || *s > T (1.0e-8f)))
                *s = T (0);
    }
};

// One channel of a topology-preserving state-variable filter with a low-pass or a high-pass
// output. Defaults (1 kHz, resonance 1/sqrt 2, 44.1 kHz, low-pass) as the JUCE filter's.
class TptFilter
{
public:
    enum class Type
    {
        lowpass,
        highpass
    };

    TptFilter() noexcept { update(); }

    // Takes the rate, clears the state and recomputes the coefficients. // audio thread
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
        update();
    }

    void setType (Type newType) noexcept { type = newType; } // audio thread

    // Recomputes the coefficients (one tan). // audio thread
    void setCutoffFrequency (float hz) noexcept
    {
        cutoffHz = hz;
        update();
    }

    void setResonance (float newResonance) noexcept // audio thread
    {
        resonance = newResonance;
        update();
    }

    // The terms processSample works with: g, h and g + R2. // any thread
    struct Coefficients
    {
        float g, h, gPlusR2;
    };
    Coefficients getCoefficients() const noexcept { return { g, h, gPlusR2 }; }

    // The two state words, for running the filter in a lane of a wider form. // audio thread
    struct State
    {
        float s1, s2;
    };
    State getState() const noexcept { return { s1, s2 }; }
    void setState (State state) noexcept
    {
        s1 = state.s1;
        s2 = state.s2;
    }

    void reset() noexcept { s1 = s2 = 0.0f; } // audio thread

    float processSample (float x) noexcept // audio thread
    {
        const float yHP = h * (x - s1 * gPlusR2 - s2);
        const float yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const float yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return type == Type::highpass ? yHP : yLP;
    }

private:
    void update() noexcept
    {
        g = static_cast<float> (std::tan (vyrMath::pi<double> * cutoffHz / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
        gPlusR2 = g + R2;
    }

    float g = 0.0f, R2 = 0.0f, h = 0.0f, gPlusR2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    Type type = Type::lowpass;
};
