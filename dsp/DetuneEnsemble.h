#pragma once

#include "dsp/LagrangeDelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

// One detuned voice of the ensemble: a modulated delay line per channel and two phases.
struct DetuneVoice
{
    LagrangeDelayLine leftLine{ 8 };
    LagrangeDelayLine rightLine{ 8 };
    float phase1 = 0.0f;
    float phase2 = 0.5f;
    float position = 0.0f;
    float weight = 1.0f;
    float rateHz = 0.0f;
    float rate2Hz = 0.0f;
    float pitchRatio = 1.0f;
    int group = 0;
};

// The "Diffused" delay type's ensemble: ten detuned main voices, six slow side voices, two chorus
// voices and two wobble voices, summed, DC-blocked, diffused by four allpasses, gently saturated and
// laid on top of the dry signal. `wetAmount` sets how much is added, `detuneAmount` (0..1) how far
// the voices spread and how many of them sound.
class DetuneEnsemble
{
public:
    // Sizes every line for `sampleRate` (allocates), sets the voice constants and resets. Audio
    // thread, from prepareToPlay only.
    void prepare (double sampleRate);

    // Clears every line and the feedback, DC and drift state. Audio thread.
    void reset();

    // One stereo sample; the outputs may alias the inputs. Passes the input through until prepared.
    // Audio thread.
    void process (float inL, float inR, float& outL, float& outR) noexcept;

    // Sets the wet amount (0..1) at once, with no ramp. Non-finite values count as 0. Audio thread.
    void setWetAmount (float amount) noexcept;

    // Gives the detune amount (0..1) a new target, reached over 80 ms. Non-finite values count
    // as 0.
    // Audio thread.
    void setDetuneAmount (float amount) noexcept;

private:
    using Line = LagrangeDelayLine;

    // Calls function on every voice line and diffuser.
    template <typename Function> void forEachLine (Function&& function);

    float stepFor (float rateHz) const noexcept;
    float readLine (Line& line, float delayMs) noexcept;
    float processDiffuser (Line& line, float x, float delayMs, float gain) noexcept;

    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    double samplesPerMs = 44.1;
    double maxReadSamples = 0.149 * 44100.0;
    double dcCoef = 0.99;
    bool enabled = false;
    int controlCountdown = 0;

    DetuneVoice mainVoices[10];
    DetuneVoice sideVoices[6];
    DetuneVoice chorusVoices[2];
    DetuneVoice wobbleVoices[2];
    Line diffusers[4];

    // Phase steps per sample, recomputed only when their rates change. The second step of the
    // group-1 main voices follows the pan and is worked out per sample.
    float chorusSteps[2]{}, wobbleSteps[2]{};
    float mainSteps1[10]{}, mainSteps2[10]{};
    float sideSteps1[6]{}, sideSteps2[6]{};
    float driftStepA = 0.0f, driftStepB = 0.0f;
    float stepCacheV = -1.0f; // shaped detune of the v-dependent steps (-1: none yet)

    float wetGainCacheM = -1.0f; // detune amount of the cached wet level (-1: none yet)
    float wetGainCache = 0.0f;
    float chorusGain = 0.0f;

    juce::SmoothedValue<float> wetAmount;
    juce::SmoothedValue<float> detuneAmount;

    float driftPhaseA = 0.19f;
    float driftPhaseB = 0.61f;
    float sideSmoothed[2]{};
    float outputFeedback[2]{};
    float dcState[4]{}; // previous input left, right; previous output left, right
};
