#pragma once

// Decay time (T60) of the 1-4 kHz band of a response, from the slope of its backward-integrated
// energy between -5 dB and a lower bound (-25 dB unless told): the way a listener's ear and a
// room-acoustics meter judge how long a reverb rings. Plain C++, so that both the unit tests and
// the host tests (which link no DSP module) can use it.

#include <cmath>
#include <cstddef>
#include <vector>

namespace vyrtest
{
/** A second-order Butterworth section (bilinear transform, Q = 1/sqrt 2), transposed direct form II. */
class ButterworthSection
{
public:
    ButterworthSection (double sampleRate, double cutoffHz, bool highPass)
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr double invQ = 1.4142135623730951;
        const double t = std::tan (pi * cutoffHz / sampleRate);
        const double n = highPass ? t : 1.0 / t;
        const double c1 = 1.0 / (1.0 + invQ * n + n * n);
        b0 = c1;
        b1 = highPass ? -2.0 * c1 : 2.0 * c1;
        b2 = c1;
        a1 = highPass ? c1 * 2.0 * (n * n - 1.0) : c1 * 2.0 * (1.0 - n * n);
        a2 = c1 * (1.0 - invQ * n + n * n);
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
};

// `nextSample(n)` returns sample n of the response (mono); `length` samples are taken.
template <typename NextSample>
double measureBandDecaySeconds (NextSample&& nextSample, int length, double sampleRate, double lowerDb = -25.0)
{
    ButterworthSection stages[4] = { { sampleRate, 1000.0, true },
                                     { sampleRate, 1000.0, true },
                                     { sampleRate, 4000.0, false },
                                     { sampleRate, 4000.0, false } };

    std::vector<double> energy (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        double x = static_cast<double> (nextSample (n));
        for (auto& stage : stages)
            x = stage.process (x);
        energy[static_cast<std::size_t> (n)] = x * x;
    }

    for (int n = length - 2; n >= 0; --n)
        energy[static_cast<std::size_t> (n)] += energy[static_cast<std::size_t> (n + 1)];
    const double total = length > 0 ? energy[0] : 0.0;
    if (!(total > 0.0))
        return 0.0;

    // Least-squares slope of the curve in dB between -5 dB and the lower bound.
    double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
    int count = 0;
    for (int n = 0; n < length; ++n)
    {
        const double db = 10.0 * std::log10 (energy[static_cast<std::size_t> (n)] / total);
        if (db > -5.0)
            continue;
        if (db < lowerDb)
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
