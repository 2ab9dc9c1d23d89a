#pragma once

// The delay-type colouring chain that sits inside the feedback loop of the delay: filters that
// follow the tone control, peak and shelf colour, warmth and overload compression, the "Phasey"
// phaser, the saturator, word-length reduction, the "Lo-Fi" sample-and-hold, the "Quartz" tube
// stage and a soft limiter, then a level match of the feedback output. A TypeFilterSet holds the
// chain's state; an engine keeps two so that a type switch can crossfade between them.

#include "dsp/primitives/InlineFilters.h"
#include "dsp/stages/TubeStage.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/simd/StereoLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// The filter and phaser state of the stereo form of the chain, the left channel in lane 0 and the
// right one in lane 1 (lanes 2 and 3 stay 0), and the filter coefficients repeated in every lane.
struct TypeStageLanes
{
    alignas (16) float highPass[2][4]{}; // state words s1, s2 of the state-variable filters
    alignas (16) float lowPass[2][4]{};
    alignas (16) float peak[2][4]{}; // state words s1, s2 of the biquads
    alignas (16) float shelf[2][4]{};
    alignas (16) float phaser[6][4]{};
    alignas (16) float phaserFeedback[4]{};
    alignas (16) float highPassCoefficients[3][4]{}; // g, h, g + R2
    alignas (16) float lowPassCoefficients[3][4]{};
    alignas (16) float peakCoefficients[5][4]{}; // b0, b1, b2, a1, a2
    alignas (16) float shelfCoefficients[5][4]{};
};

struct TypeFilterSet
{
    float heldSample[2]{};       // sample-and-hold value per channel
    int holdCounter[2]{};        // samples since the last hold
    float inputPower = 1.0e-8f;  // smoothed power of the chain's input ...
    float outputPower = 1.0e-8f; // ... and output, for the level match
    float autoGain = 1.0f;       // level match of the feedback output
    TubeStage tube;              // the "Quartz" tube stage
    TptFilter highPass;          // the filters' designs, which the lanes copy
    TptFilter lowPass;
    BiquadCoeffs<float> peakCoefficients;
    BiquadCoeffs<float> shelfCoefficients;
    bool coefficientsPrepared = false; // the peak and shelf run only once prepareEngineFilters has set them
    float highPassCacheHz = -1.0f;     // settings last given to the filters
    float lowPassCacheHz = -1.0f;
    float peakCacheHz = -1.0f;
    float peakCacheDb = 999.0f;
    float peakCacheQ = -1.0f;
    float shelfCacheHz = -1.0f;
    float shelfCacheDb = 999.0f;
    float shelfCacheQ = -1.0f;
    double sampleRate = 44100.0; // rate the filters were prepared for
    // The saturator's sqrt (drive / 100) and max (1, drive^0.85) for the inputs they were last
    // worked out for (-1: none yet).
    float driveRootInput = -1.0f, driveRoot = 0.0f;
    float plainNormDrive = -1.0f, plainNorm = 1.0f;
    // The filter and phaser state of both channels, and the coefficients in lanes.
    TypeStageLanes lanes;
};

// The per-sample controls the block rendering hands to the chain.
struct TypeStageControls
{
    float delayTimeMs = 0.0f; // this sample's delay time
    float tone = 50.0f;       // 0..100
    float drive = 0.0f;       // 0..100
    float depthAmt = 0.0f;    // phaser depth
    float fbFinal = 0.0f;     // loop gain
    float over = 0.0f;        // 0 up to a loop gain of 1, 1 at 1.5
    float env = 0.0f;         // wet envelope 0..1
    float modPhase = 0.0f;    // modulation oscillator phase, radians
    float onePole20ms = 1.0f; // smoothing coefficients of the level match
    float onePole1ms = 1.0f;
    bool stereoOut = true;
    bool analogCurveRational = false; // rationalTanh instead of tanh in every saturator
    bool controlTick = false;         // the 8-sample control tick: filter settings may change
};

struct TypeStageOutput
{
    float wetLeft, wetRight;           // what is heard
    float feedbackLeft, feedbackRight; // level-matched, written back into the delay
};

// Every sample leaving the chain lies within +-kTypeChainLimit; the feedback pair within twice that.
inline constexpr float kTypeChainLimit = 3.2f;

// Sets the filter modes, flat peak and shelf coefficients, the tube stage's equalisers and the
// rate, then clears the set as prepareTypeFilterSet does. The only call here that allocates.
// // message thread (prepareToPlay)
void prepareEngineFilters (TypeFilterSet& set, double sampleRate);

// Clears every state word, the level match and the setting caches, so the next control tick
// configures every filter; modes, cut-offs and coefficients stay. Allocation-free, so a type
// switch can run it. // audio thread
void prepareTypeFilterSet (TypeFilterSet& set) noexcept;

// Forgets the settings last given to the filters, so the next control tick sets every filter
// again. // audio thread
void forgetCachedSettings (TypeFilterSet& set) noexcept;

// The right channel's phaser takes the left one's state, as when the channel layout changes.
// // audio thread
void copyLeftPhaserToRight (TypeFilterSet& set) noexcept;

// The engine's wet envelope after a frame of delay reads dL, dR (in mono dR = dL): it rises
// quickly and falls slowly towards the mean of their magnitudes. // audio thread
inline float nextWetEnvelope (float envelope, float dL, float dR, bool stereoOut) noexcept
{
    const float env0 = stereoOut ? (std::abs (dL) + std::abs (dR)) * 0.5f : std::abs (dL);
    const float envelopeUp = 0.015f * env0 + 0.985f * envelope;
    const float envelopeDown = 0.0008f * env0 + 0.9992f * envelope;
    return pickIfGreater (env0, envelope, envelopeUp, envelopeDown);
}

// A run of frames read ahead of the feedback, whose controls hold but for what follows the audio
// and the clock: the wet envelope, the modulation phase and the control tick, which the run
// steps as the engine steps them frame by frame.
struct TypeStageRun
{
    const float* left;  // delay reads of the run's frames ...
    const float* right; // ... (in mono the left ones again)
    int numSamples;
    float wetEnvelope;      // the engine's wet envelope before the first frame; the run leaves its last value
    float modPhase;         // modulation phase of the first frame ...
    float modStep;          // ... and its step per frame, wrapped below one turn
    bool firstTick;         // whether the first frame is a control tick
    int controlCountdown;   // frames to the next tick after the first frame, counted down per frame ...
    int controlTickSamples; // ... and set to this on each tick
    float* wetLeft;         // the frames' outputs, numSamples each
    float* wetRight;
    float* feedbackLeft;
    float* feedbackRight;
};

// The frames of a run through the chain for `type`: the samples of processTypeStageFrame for each
// frame with `controls` and the run's envelope (limited to 0..1), phase and tick. // audio thread
void processTypeStageRun (TypeFilterSet& set, int type, TypeStageRun& run, const TypeStageControls& controls,
                          juce::Random& random) noexcept;

// One stereo frame of the chain for `type` on the delay reads dL, dR (in mono dR = dL). The caller
// reads the delay for this type (a "Slap" target during a switch reads at its own clamped time).
// `random` is the engine's random source ("Lo-Fi" draws from it). Both channels run side by side
// in vector lanes, each lane doing the arithmetic of its channel. // audio thread
TypeStageOutput processTypeStageFrame (TypeFilterSet& set, int type, float dL, float dR,
                                       const TypeStageControls& controls, juce::Random& random) noexcept;
