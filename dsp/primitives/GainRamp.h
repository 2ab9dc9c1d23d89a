#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Sample i of each channel times g0 + i (g1 - g0) / n: a gain that moves linearly over the block
// and lands on g1 with the next. A resting gain of 1 leaves the samples as they are. Audio thread.
inline void applyGainRamp (float* const* channels, int numChannels, int n, float g0, float g1) noexcept
{
    if (g0 == g1)
    {
        if (g0 != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (channels[c], g0, n);
        return;
    }
    const float step = (g1 - g0) / static_cast<float> (n);
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        for (int i = 0; i < n; ++i)
            x[i] *= g0 + static_cast<float> (i) * step;
    }
}
