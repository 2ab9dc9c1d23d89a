#pragma once

// Measurements of rendered audio for the render tool and the preset report: loudness after ITU-R
// BS.1770 (K-weighted, gated), sample peak, decay and silence times, and a third-octave spectrogram
// with the distance between two of them.

#include <array>
#include <cstdint>
#include <vector>

namespace vyrhost
{
using Channels = std::vector<std::vector<float>>; // [channel][sample]

/** A second-order filter section in direct form II transposed, in doubles. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** Integrated loudness measured as the audio passes, run by run: K-weighted mean square of 400 ms
    blocks with 75 % overlap, gated at -70 LUFS and then 10 LU below the mean. It keeps one energy per
    100 ms, not the audio, so a long recording costs it little. */
class LoudnessMeter
{
public:
    LoudnessMeter (double sampleRate, int numChannels);

    /** The next `numSamples` samples of each channel. */
    void add (const float* const* channels, int numSamples);

    /** LUFS of everything added; -inf when the audio is too short or too quiet for any block to pass
        the gates. */
    double integrated() const;

    /** True once a whole 400 ms block has been added: shorter audio has no loudness. */
    bool holdsABlock() const { return position >= blockLength; }

private:
    void finishBlock (std::int64_t block, double sum);

    struct ChannelState
    {
        Biquad shelf, highPass;
        std::array<double, 4> openBlocks{}; // the sums of the blocks still running, by block index % 4
    };

    int hop, blockLength;
    std::int64_t position = 0;
    std::vector<ChannelState> channelStates;
    std::vector<double> blockMeans; // per finished block: the sum over channels of its mean square
};

/** Integrated loudness in LUFS of `audio` between `begin` and `end` (samples), as `LoudnessMeter`
    measures it. */
double integratedLoudness (const Channels& audio, double sampleRate, int begin, int end);

/** Largest absolute sample over all channels. */
float samplePeak (const Channels& audio);

/** Seconds after `from` until the level in 50 ms windows stays 60 dB below the loudest window of
    [`loudBegin`, `loudEnd`); -1 when it never does within the audio. */
double fallSeconds (const Channels& audio, double sampleRate, int loudBegin, int loudEnd, int from);

/** Seconds after `from` at which a stretch of `holdSeconds` of digital silence (every sample of every
    channel below 2^-24) begins; -1 when there is none within the audio. */
double silenceSeconds (const Channels& audio, double sampleRate, int from, double holdSeconds);

/** Index of the first sample from which `holdSeconds` of digital silence follow, or -1. */
int digitalSilenceStart (const Channels& audio, double sampleRate, int from, double holdSeconds);

/** Power of both channels in the 31 third-octave bands from 20 Hz to 20 kHz, per 1024-sample frame
    over [begin, end), in dB relative to full scale, floored at -100 dB. */
using BandFrames = std::vector<std::vector<float>>; // [frame][band]
BandFrames thirdOctaveFrames (const Channels& audio, double sampleRate, int begin, int end);

/** Running sums for the spectral distance: the RMS of the dB difference over the cells where either
    spectrogram is above the floor. Several pairs (one per material) add into one distance. */
struct SpectralDistance
{
    double sumSquares = 0.0;
    long cells = 0;

    void add (const BandFrames& a, const BandFrames& b);
    double value() const;
};

constexpr float kBandFloorDb = -100.0f;
constexpr float kDigitalSilence = 1.0f / 16777216.0f; // 2^-24
} // namespace vyrhost
