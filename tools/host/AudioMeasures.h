#pragma once

// Measurements of rendered audio for the render tool and the preset report: loudness after ITU-R
// BS.1770 (K-weighted, gated), sample peak, decay and silence times, and a third-octave spectrogram
// with the distance between two of them.

#include <vector>

namespace vyrhost
{
using Channels = std::vector<std::vector<float>>; // [channel][sample]

/** Integrated loudness in LUFS of `audio` between `begin` and `end` (samples): K-weighted mean square
    of 400 ms blocks with 75 % overlap, gated at -70 LUFS and then 10 LU below the mean. A signal too
    short or too quiet for any block to pass the gates gives -inf. */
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
