#pragma once

// The output stage written plainly, one sample and one channel at a time, as the stage is
// described: bleed, low-pass, high-pass, gain, limiter, non-finite guard. The product's forms
// (stage by stage, and both channels in lanes) must give the same bits. For the tests and the
// benchmark only.

#include "dsp/primitives/DelayTypeShaping.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

class OutputStageReference
{
public:
    void prepare (double sampleRate, float outputGain, int clipMode)
    {
        const auto lp = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (
            sampleRate, static_cast<float> (std::min (0.49 * sampleRate, 20000.0)), 0.707f);
        const auto hp = juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, 10.0, 0.707);
        for (int k : { 0, 1, 2, 4, 5 })
        {
            low[static_cast<size_t> (k)] = lp[static_cast<size_t> (k)] * (1.0f / lp[3]);
            high[static_cast<size_t> (k)] = hp[static_cast<size_t> (k)] * (1.0 / hp[3]);
        }
        for (auto& channel : state)
            channel = {};
        gain.reset (sampleRate, static_cast<double> (0.02f));
        mix.reset (sampleRate, static_cast<double> (0.023f));
        release.reset (sampleRate, static_cast<double> (0.023f));
        gain.setCurrentAndTargetValue (outputGain);
        mode = clipMode;
        mix.setCurrentAndTargetValue (clipMode != 0 ? 1.0f : 0.0f);
        release.setCurrentAndTargetValue (limiterReleaseCoefficient (clipMode, static_cast<float> (sampleRate)));
        releaseRate = 0.0f;
    }

    void setTargets (float outputGain, int clipMode, float sampleRate)
    {
        gain.setTargetValue (outputGain);
        mix.setTargetValue (clipMode != 0 ? 1.0f : 0.0f);
        if (clipMode != mode || std::abs (sampleRate - releaseRate) > 0.5f)
        {
            release.setTargetValue (limiterReleaseCoefficient (clipMode, sampleRate));
            mode = clipMode;
            releaseRate = sampleRate;
        }
    }

    void process (float* const* channels, int numChannels, int n)
    {
        // The gain moves along a straight line over the block; the limiter's ramps step per sample.
        const float g0 = gain.getCurrentValue();
        const float g1 = gain.skip (n);
        const float step = (g1 - g0) / static_cast<float> (n);
        const bool limiterOff = mix.getCurrentValue() <= 0.0f && mix.getTargetValue() <= 0.0f;
        if (limiterOff)
            for (auto& channel : state)
                channel.limiterGain = 1.0f;

        for (int i = 0; i < n; ++i)
        {
            const float blendIn = limiterOff ? 0.0f : mix.isSmoothing() ? mix.getNextValue() : mix.getCurrentValue();
            const float fall = limiterOff              ? 0.0f
                               : release.isSmoothing() ? release.getNextValue()
                                                       : release.getCurrentValue();
            const float l = channels[0][i];
            const float r = numChannels == 2 ? channels[1][i] : 0.0f;
            for (int c = 0; c < numChannels; ++c)
            {
                const float other = c == 0 ? r : l;
                float x = numChannels == 2 ? channels[c][i] + 0.001f * other : channels[c][i];
                x = lowPass (state[static_cast<size_t> (c)], x);
                x = static_cast<float> (highPass (state[static_cast<size_t> (c)], static_cast<double> (x)));
                x *= g0 == g1 ? g0 : g0 + static_cast<float> (i) * step;
                if (!limiterOff)
                    x = limit (state[static_cast<size_t> (c)].limiterGain, x, fall, blendIn);
                channels[c][i] = std::isfinite (x) ? x : 0.0f;
            }
        }
        if (limiterOff)
            mix.skip (n);
        // Tiny state words (and any that are not numbers) end the block as 0.
        for (auto& channel : state)
        {
            for (auto* s : { &channel.low1, &channel.low2 })
                if (!(std::abs (*s) > 1.0e-8f))
                    *s = 0.0f;
            for (auto* s : { &channel.high1, &channel.high2 })
                if (!(std::abs (*s) > static_cast<double> (1.0e-8f)))
                    *s = 0.0;
        }
    }

private:
    struct ChannelState
    {
        float low1 = 0.0f, low2 = 0.0f;
        double high1 = 0.0, high2 = 0.0;
        float limiterGain = 1.0f;
    };

    // Transposed direct form II: b0, b1, b2, (a0), a1, a2 over a0.
    float lowPass (ChannelState& s, float x) const
    {
        const float y = low[0] * x + s.low1;
        s.low1 = low[1] * x - low[4] * y + s.low2;
        s.low2 = low[2] * x - low[5] * y;
        return y;
    }
    double highPass (ChannelState& s, double x) const
    {
        const double y = high[0] * x + s.high1;
        s.high1 = high[1] * x - high[4] * y + s.high2;
        s.high2 = high[2] * x - high[5] * y;
        return y;
    }

    // Instant attack down to threshold / |x|, a glide back up by `fall`, a hard ceiling, and the
    // result blended in by `amount`.
    static float limit (float& g, float x, float fall, float amount)
    {
        const float threshold = std::pow (10.0f, -0.0005f);
        const float ceiling = std::pow (10.0f, -0.00015f);
        const float level = std::abs (x);
        const float wanted = level > threshold ? threshold / level : 1.0f;
        g = g > wanted ? wanted : (1.0f - fall) * wanted + fall * g;
        const float held = std::clamp (x * g, -ceiling, ceiling);
        return (1.0f - amount) * x + amount * held;
    }

    std::array<float, 6> low{};
    std::array<double, 6> high{};
    std::array<ChannelState, 2> state{};
    juce::SmoothedValue<float> gain, mix, release;
    int mode = -1;
    float releaseRate = 0.0f;
};
