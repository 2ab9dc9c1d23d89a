#pragma once

// Decay time (T60) of the 1-4 kHz band of a response, from the slope of its backward-integrated
// energy between -5 and -25 dB: the way a listener's ear and a room-acoustics meter judge how
// long a reverb rings.

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace vyrtest
{
// `nextSample(n)` returns sample n of the response (mono); `length` samples are taken.
template <typename NextSample> double measureBandDecaySeconds (NextSample&& nextSample, int length, double sampleRate)
{
    using Filter = juce::dsp::IIR::Filter<float>;
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    Filter stages[4] = { Filter (Coefficients::makeHighPass (sampleRate, 1000.0f)),
                         Filter (Coefficients::makeHighPass (sampleRate, 1000.0f)),
                         Filter (Coefficients::makeLowPass (sampleRate, 4000.0f)),
                         Filter (Coefficients::makeLowPass (sampleRate, 4000.0f)) };

    std::vector<double> energy (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        float x = nextSample (n);
        for (auto& stage : stages)
            x = stage.processSample (x);
        energy[static_cast<std::size_t> (n)] = static_cast<double> (x) * x;
    }

    for (int n = length - 2; n >= 0; --n)
        energy[static_cast<std::size_t> (n)] += energy[static_cast<std::size_t> (n + 1)];
    const double total = energy[0];
    if (!(total > 0.0))
        return 0.0;

    // Least-squares slope of the curve in dB between -5 and -25 dB.
    double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
    int count = 0;
    for (int n = 0; n < length; ++n)
    {
        const double db = 10.0 * std::log10 (energy[static_cast<std::size_t> (n)] / total);
        if (db > -5.0)
            continue;
        if (db < -25.0)
            break;
        const double t = n / sampleRate;
        sumT += t;
        sumY += db;
        sumTT += t * t;
        sumTY += t * db;
        ++count;
    }
    if (count < 2)
        return 0.0;
    const double slope = (count * sumTY - sumT * sumY) / (count * sumTT - sumT * sumT);
    return -60.0 / slope;
}
} // namespace vyrtest
