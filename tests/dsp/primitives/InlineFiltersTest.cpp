// The inline filters and the linear delay line stand in for JUCE classes in the per-sample loops; they must
// give the very same samples, with their settings moving while the signal runs.
#include "dsp/primitives/GuardedDelayLine.h"
#include "dsp/primitives/InlineFilters.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Noise with bursts and a few silent stretches, long enough for the states to wander.
float testSignal (juce::Random& random, int i)
{
    // Every fourth stretch of 3000 samples is silent (samples 9000 to 11999, 21000 to 23999, and
    // so on). No random number is drawn there, so the noise picks up where it stopped.
    const bool silent = (i / 3000) % 4 == 3;
    // Noise spans ±0.4 and the sine adds up to 0.2, so no sample reaches 0.6 in magnitude.
    return silent ? 0.0f : 0.8f * (random.nextFloat() - 0.5f) + 0.2f * std::sin (0.013f * static_cast<float> (i));
}

// Three seconds at 48 kHz, which is 144000 samples, run at every rate.
constexpr int kSamples = 3 * 48000;
constexpr double kRates[] = { 22050.0, 48000.0, 192000.0 };
} // namespace

// ASSERT_EQ demands bit-equal floats, not closeness.
TEST (InlineFilters, BiquadMatchesJuceIirFilterWhileItsDesignMoves)
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    for (double fs : kRates)
    {
        juce::dsp::IIR::Filter<float> reference;
        reference.coefficients =
            new juce::dsp::IIR::Coefficients<float> (Design::makePeakFilter (fs, 1000.0f, 0.7f, 1.0f));
        reference.reset();
        BiquadState<float> state;
        BiquadCoeffs<float> coeffs = BiquadCoeffs<float>::fromDesign (Design::makePeakFilter (fs, 1000.0f, 0.7f, 1.0f));

        juce::Random random (3);
        for (int i = 0; i < kSamples; ++i)
        {
            // Sample 0 also takes this branch, so the initial peak design never filters a sample.
            if (i % 64 == 0)
            {
                // Peak and shelf designs alternate while their frequency and gain sweep.
                const float t = static_cast<float> (i) / kSamples;
                // The frequency climbs from 40 Hz to about 9040 Hz, which stays below Nyquist even
                // at 22050 Hz.
                const float hz = 40.0f + 9000.0f * t;
                // The gain sweeps ±12 dB and is turned into a linear factor: 12 dB gives
                // 10^(12/20), about 3.98.
                const float gain = std::pow (10.0f, (12.0f * std::sin (20.0f * t)) / 20.0f);
                const auto design = (i / 64) % 2 == 0 ? Design::makePeakFilter (fs, hz, 0.4f + t, gain)
                                                      : Design::makeHighShelf (fs, hz, 0.707f, gain);
                *reference.coefficients = design;
                // Both filters take the new design in place without a reset, so their states carry
                // across every design change.
                coeffs = BiquadCoeffs<float>::fromDesign (design);
            }
            const float x = testSignal (random, i);
            ASSERT_EQ (state.process (coeffs, x), reference.processSample (x)) << fs << " Hz, sample " << i;
        }
    }
}

TEST (InlineFilters, DoubleBiquadWithSnapToZeroMatchesJuce)
{
    for (double fs : kRates)
    {
        juce::dsp::IIR::Filter<double> reference;
        reference.coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (fs, 10.0, 0.707);
        reference.reset();
        const auto coeffs = BiquadCoeffs<double>::fromDesign (
            juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (fs, 10.0, 0.707));
        BiquadState<double> state;

        juce::Random random (5);
        for (int i = 0; i < kSamples; ++i)
        {
            const double x = testSignal (random, i);
            ASSERT_EQ (state.process (coeffs, x), reference.processSample (x)) << fs << " Hz, sample " << i;
            // Both filters are snapped every 37 samples, inside and outside the silent stretches
            // where the high-pass states decay.
            if (i % 37 == 36)
            {
                reference.snapToZero();
                state.snapToZero();
            }
        }
    }
}

TEST (InlineFilters, TptFilterMatchesJuceStateVariableFilterWhileTheCutoffMoves)
{
    struct Case
    {
        const char* name;
        TptFilter::Type type;
        juce::dsp::StateVariableTPTFilterType referenceType;
        float resonance;
    };
    const Case cases[] = {
        { "low-pass", TptFilter::Type::lowpass, juce::dsp::StateVariableTPTFilterType::lowpass, 0.707f },
        { "high-pass", TptFilter::Type::highpass, juce::dsp::StateVariableTPTFilterType::highpass, 0.707f },
        { "resonant low-pass", TptFilter::Type::lowpass, juce::dsp::StateVariableTPTFilterType::lowpass, 3.0f },
    };
    for (const auto& c : cases)
        for (double fs : kRates)
        {
            juce::dsp::StateVariableTPTFilter<float> reference;
            // The spec gives the sample rate, a block size of 16 and one channel, and channel 0 is
            // the one processed below.
            reference.prepare ({ fs, 16, 1 });
            reference.setType (c.referenceType);
            reference.setResonance (c.resonance);
            TptFilter filter;
            filter.prepare (fs);
            filter.setType (c.type);
            filter.setResonance (c.resonance);

            juce::Random random (7);
            for (int i = 0; i < kSamples; ++i)
            {
                if (i % 8 == 0)
                {
                    // The cutoff sweeps from 15 Hz up to 15 + 0.44·fs, for example about 21135 Hz
                    // at 48 kHz, just under Nyquist.
                    const float hz = 15.0f + 0.44f * static_cast<float> (fs) *
                                                 (0.5f + 0.5f * std::sin (static_cast<float> (i) * 1.0e-4f));
                    reference.setCutoffFrequency (hz);
                    filter.setCutoffFrequency (hz);
                }
                // A reset at sample 72000, outside any silent stretch, checks that both filters
                // clear their states the same way while the cutoff moves.
                if (i == kSamples / 2)
                {
                    reference.reset();
                    filter.reset();
                }
                const float x = testSignal (random, i);
                ASSERT_EQ (filter.processSample (x), reference.processSample (0, x))
                    << c.name << " at " << fs << " Hz, sample " << i;
            }
        }
}

TEST (InlineFilters, LinearDelayLineMatchesJuceDelayLineWithModulatedAndHeldDelays)
{
    // The sizes include 0 and an odd length.
    for (int maxDelay : { 0, 5, 240, 481 })
    {
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference;
        reference.setMaximumDelayInSamples (maxDelay);
        reference.prepare ({ 48000.0, 16, 1 });
        LinearDelayLine line;
        line.setMaximumDelayInSamples (maxDelay);
        // The rounded-up storage size must agree before any sample is compared.
        ASSERT_EQ (line.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples());

        juce::Random random (11);
        for (int i = 0; i < kSamples / 4; ++i)
        {
            const float x = testSignal (random, i);
            reference.pushSample (0, x);
            line.pushSample (x);
            // Swept and fixed delays; a negative delay keeps the last one.
            float delay = -1.0f;
            // Each 500-sample block takes one of three phases. Phase 0 sweeps the delay from 0 to
            // maxDelay. Phase 1 sets a whole delay on its first sample only, for example i = 500
            // gives min(3, maxDelay), then keeps it with −1. Phase 2 keeps the last delay for the
            // whole block.
            if ((i / 500) % 3 == 0)
                delay = (0.5f + 0.5f * std::sin (static_cast<float> (i) * 0.003f)) * static_cast<float> (maxDelay);
            else if ((i / 500) % 3 == 1 && i % 500 == 0)
                delay = static_cast<float> (std::min (i % 7, maxDelay));
            // Each sample is pushed before it is popped, so a delay of 0 reads the sample just
            // written.
            ASSERT_EQ (line.popSample (delay), reference.popSample (0, delay))
                << "max " << maxDelay << ", sample " << i;
            // The reset at sample 18000 falls in a sweep phase, so the next pop sets a fresh delay
            // on the emptied lines.
            if (i == kSamples / 8)
            {
                reference.reset();
                line.reset();
            }
        }
    }
}
