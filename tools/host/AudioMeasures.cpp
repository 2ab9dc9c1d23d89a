#include "tools/host/AudioMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace vyrhost
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

/** The two K-weighting stages (a high shelf for the head's effect, then a high-pass), designed for
    any rate from the analogue prototypes of the loudness standard. */
void designKWeighting (double sampleRate, Biquad& shelf, Biquad& highPass)
{
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (kPi * f0 / sampleRate);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (kPi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

void fft (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * kPi / static_cast<double> (length);
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = data[i + k];
                const auto v = data[i + k + length / 2] * w;
                data[i + k] = u + v;
                data[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

double windowPowerDb (const Channels& audio, int begin, int end)
{
    double sum = 0.0;
    for (const auto& channel : audio)
        for (int i = begin; i < end; ++i)
            sum += static_cast<double> (channel[static_cast<size_t> (i)]) * channel[static_cast<size_t> (i)];
    const double meanSquare =
        sum / std::max (1.0, static_cast<double> (end - begin) * static_cast<double> (audio.size()));
    return 10.0 * std::log10 (std::max (meanSquare, 1.0e-30));
}
} // namespace

LoudnessMeter::LoudnessMeter (double sampleRate, int numChannels) :
    hop (static_cast<int> (std::lround (0.1 * sampleRate))), blockLength (4 * hop),
    channelStates (static_cast<size_t> (std::max (0, numChannels)))
{
    for (auto& channel : channelStates)
        designKWeighting (sampleRate, channel.shelf, channel.highPass);
}

void LoudnessMeter::add (const float* const* channels, int numSamples)
{
    // Each block's sum runs sample by sample from its first sample on, and the channels' means are
    // added in channel order, so the figure does not depend on how the audio is cut into runs. A
    // block's slot is zeroed at its first sample and read at its last, so every sample can be added
    // to all four slots.
    for (size_t c = 0; c < channelStates.size(); ++c)
    {
        auto& state = channelStates[c];
        std::int64_t newest = position / hop; // the block that starts in this hop
        int phase = static_cast<int> (position % hop);
        for (int i = 0; i < numSamples; ++i)
        {
            if (phase == 0)
                state.openBlocks[static_cast<size_t> (newest & 3)] = 0.0;
            const double y = state.highPass.process (state.shelf.process (channels[c][i]));
            const double energy = y * y;
            for (auto& sum : state.openBlocks)
                sum += energy;
            if (phase == hop - 1 && newest >= 3)
                finishBlock (newest - 3, state.openBlocks[static_cast<size_t> ((newest - 3) & 3)]);
            if (++phase == hop)
            {
                phase = 0;
                ++newest;
            }
        }
    }
    position += numSamples;
}

void LoudnessMeter::finishBlock (std::int64_t block, double sum)
{
    if (blockMeans.size() <= static_cast<size_t> (block))
        blockMeans.resize (static_cast<size_t> (block) + 1, 0.0);
    blockMeans[static_cast<size_t> (block)] += sum / blockLength;
}

double LoudnessMeter::integrated() const
{
    auto loudness = [] (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); };
    auto gatedMean = [this, &loudness] (double gateLufs)
    {
        double sum = 0.0;
        int count = 0;
        for (double z : blockMeans)
            if (z > 0.0 && loudness (z) > gateLufs)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double absoluteMean = gatedMean (-70.0);
    if (absoluteMean <= 0.0)
        return -std::numeric_limits<double>::infinity();
    const double relativeMean = gatedMean (std::max (-70.0, loudness (absoluteMean) - 10.0));
    return relativeMean > 0.0 ? loudness (relativeMean) : -std::numeric_limits<double>::infinity();
}

double integratedLoudness (const Channels& audio, double sampleRate, int begin, int end)
{
    LoudnessMeter meter (sampleRate, static_cast<int> (audio.size()));
    std::vector<const float*> channels;
    for (const auto& channel : audio)
        channels.push_back (channel.data() + begin);
    meter.add (channels.data(), std::max (0, end - begin));
    return meter.integrated();
}

float samplePeak (const Channels& audio)
{
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (float s : channel)
            peak = std::max (peak, std::abs (s));
    return peak;
}

double fallSeconds (const Channels& audio, double sampleRate, int loudBegin, int loudEnd, int from)
{
    const int window = static_cast<int> (std::lround (0.05 * sampleRate));
    const int total = audio.empty() ? 0 : static_cast<int> (audio[0].size());
    double loudest = -300.0;
    for (int w = loudBegin; w + window <= loudEnd; w += window)
        loudest = std::max (loudest, windowPowerDb (audio, w, w + window));

    int lastLoud = -1;
    for (int w = from; w + window <= total; w += window)
        if (windowPowerDb (audio, w, w + window) > loudest - 60.0)
            lastLoud = w;
    if (lastLoud < 0)
        return 0.0;
    const int fallen = lastLoud + window;
    return fallen + window <= total ? (fallen - from) / sampleRate : -1.0;
}

int digitalSilenceStart (const Channels& audio, double sampleRate, int from, double holdSeconds)
{
    const int total = audio.empty() ? 0 : static_cast<int> (audio[0].size());
    const int hold = static_cast<int> (std::lround (holdSeconds * sampleRate));
    int runStart = from;
    for (int i = from; i < total; ++i)
    {
        bool silent = true;
        for (const auto& channel : audio)
            silent = silent && std::abs (channel[static_cast<size_t> (i)]) < kDigitalSilence;
        if (!silent)
            runStart = i + 1;
        else if (i + 1 - runStart >= hold)
            return runStart;
    }
    return -1;
}

double silenceSeconds (const Channels& audio, double sampleRate, int from, double holdSeconds)
{
    const int start = digitalSilenceStart (audio, sampleRate, from, holdSeconds);
    return start < 0 ? -1.0 : (start - from) / sampleRate;
}

BandFrames thirdOctaveFrames (const Channels& audio, double sampleRate, int begin, int end)
{
    constexpr int frameLength = 1024;
    constexpr int bands = 31;
    std::vector<int> bandOfBin (frameLength / 2 + 1, -1);
    for (int k = 1; k <= frameLength / 2; ++k)
    {
        const double hz = k * sampleRate / frameLength;
        for (int b = 0; b < bands; ++b)
        {
            const double centre = 1000.0 * std::pow (2.0, (b - 17) / 3.0);
            if (hz >= centre * std::pow (2.0, -1.0 / 6.0) && hz < centre * std::pow (2.0, 1.0 / 6.0))
                bandOfBin[static_cast<size_t> (k)] = b;
        }
    }

    std::vector<double> window (frameLength);
    double windowPower = 0.0;
    for (int i = 0; i < frameLength; ++i)
    {
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * kPi * i / frameLength);
        windowPower += window[static_cast<size_t> (i)] * window[static_cast<size_t> (i)];
    }

    BandFrames frames;
    std::vector<std::complex<double>> bins (frameLength);
    for (int start = begin; start + frameLength <= end; start += frameLength)
    {
        std::vector<double> power (bands, 0.0);
        for (const auto& channel : audio)
        {
            for (int i = 0; i < frameLength; ++i)
                bins[static_cast<size_t> (i)] = {
                    channel[static_cast<size_t> (start + i)] * window[static_cast<size_t> (i)], 0.0
                };
            fft (bins);
            for (int k = 1; k <= frameLength / 2; ++k)
                if (const int b = bandOfBin[static_cast<size_t> (k)]; b >= 0)
                    power[static_cast<size_t> (b)] +=
                        2.0 * std::norm (bins[static_cast<size_t> (k)]) / (frameLength * windowPower);
        }
        std::vector<float> row (bands);
        for (int b = 0; b < bands; ++b)
        {
            const double meanPower = power[static_cast<size_t> (b)] / std::max<size_t> (1, audio.size());
            row[static_cast<size_t> (b)] =
                std::max (kBandFloorDb, static_cast<float> (10.0 * std::log10 (std::max (meanPower, 1.0e-30))));
        }
        frames.push_back (std::move (row));
    }
    return frames;
}

void SpectralDistance::add (const BandFrames& a, const BandFrames& b)
{
    const size_t frames = std::min (a.size(), b.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t band = 0; band < a[f].size() && band < b[f].size(); ++band)
            if (a[f][band] > kBandFloorDb || b[f][band] > kBandFloorDb)
            {
                const double d = static_cast<double> (a[f][band]) - b[f][band];
                sumSquares += d * d;
                ++cells;
            }
}

double SpectralDistance::value() const
{
    return cells > 0 ? std::sqrt (sumSquares / static_cast<double> (cells)) : 0.0;
}
} // namespace vyrhost
