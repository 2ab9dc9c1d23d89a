#pragma once

// Saturating colour stage of the delay types, per channel: a sine waveshaper whose drive and blend
// follow the mix, two peaking equalisers, a DC blocker and a two-pole low-pass. Coefficients are
// shared by both channels and set by the owner when it prepares; every state word is double.

#include <array>

using BiquadCoefficients = std::array<double, 5>; // b0, b1, b2, a1, a2 (a0 normalised to 1)

struct TubeStage
{
    struct ChannelState
    {
        double eq1S1 = 0.0, eq1S2 = 0.0; // first equaliser, transposed direct form II
        double eq2S1 = 0.0, eq2S2 = 0.0; // second equaliser
        double dcPreviousInput = 0.0, dcPreviousOutput = 0.0;
        double lowpass1 = 0.0, lowpass2 = 0.0;
    };

    ChannelState channels[2];

    // Flat until the owner sets them: equalisers pass, DC blocker and low-pass transparent.
    BiquadCoefficients eq1{ 1.0, 0.0, 0.0, 0.0, 0.0 };
    BiquadCoefficients eq2{ 1.0, 0.0, 0.0, 0.0, 0.0 };
    double dcBlockerPole = 1.0;
    double lowpassCoef = 1.0;

    // One sample of channel 0 or 1; mix 0..1 sets drive and blend. Output within -3.2..3.2.
    float process (int channel, float x, float mix) noexcept; // audio thread

    // One sample of both channels side by side in vector lanes, in place: the samples of process
    // on channel 0 and channel 1, kept in `lanes` instead of `channels`, so a stage runs one form
    // or the other. (Without vector lanes it is process on each channel.) // audio thread
    void processStereo (float& left, float& right, float mix) noexcept;

    // processStereo on each frame of a run in place, the state kept in registers over the run.
    // // audio thread
    void processStereoRun (float* left, float* right, int numFrames, float mix) noexcept;

    // The state of processStereo: each word of ChannelState for the left and the right channel.
    struct alignas (16) LaneState
    {
        double eq1S1[2]{}, eq1S2[2]{};
        double eq2S1[2]{}, eq2S2[2]{};
        double dcPreviousInput[2]{}, dcPreviousOutput[2]{};
        double lowpass1[2]{}, lowpass2[2]{};
    };

    LaneState lanes;

private:
    // The mix limited to 0..1 (NaN: 0), with the waveshaper terms worked out for it.
    void followMix (float mix) noexcept;

    // Waveshaper terms for the last mix seen, so that a steady mix costs one sin per sample.
    double cachedMix = -1.0;
    double shaperGain = 1.0;        // g = 63 f^2 + 1
    double shaperOutputScale = 1.0; // 1 / sqrt(g)
    double shaperBlend = 0.0;       // 0.95 f
};

// Zeroes the state words of both channels, in both forms; coefficients stay. // audio thread
void resetBiquadState (TubeStage& stage) noexcept;

// RBJ peaking equaliser with the frequency capped at 0.4 fs. Inputs that cannot describe a filter
// (no positive finite rate, frequency or Q, or a non-finite gain) give a flat filter. // any thread
BiquadCoefficients makePeakingEqCoefficients (double sampleRate, double frequency, double q, double gainDb) noexcept;
