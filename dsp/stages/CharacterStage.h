#pragma once

#include "dsp/simd/Float8.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/primitives/InlineFilters.h"
#include "dsp/primitives/GuardedDelayLine.h"

#include <juce_dsp/juce_dsp.h>

// `fallback` when x is not finite, otherwise x limited to -8..8. The wet-path stages pass every
// sample they hand on through this, so a runaway feedback loop cannot grow past that bound.
// Any thread.
inline float clampSample (float x, float fallback) noexcept
{
    if (!std::isfinite (x))
        return fallback;
    return juce::jlimit (-8.0f, 8.0f, x);
}

// One channel of the character stage: a short delay line read through a slowly swept,
// slew-limited delay. Three sines move the read point: the main modulation, a second sine and a
// 0.037 Hz drift, the last two scaled by the squared detune amount.
struct CharacterVoice
{
    // Sizes the line for reads up to lineSeconds back at `rate` (allocates) and clears the voice.
    // Audio thread, from prepare only.
    void prepare (double rate, double lineSeconds);

    // Clears the line, the phases and the slewed delay. Audio thread.
    void reset();

    LagrangeDelayLine line;
    double sampleRate = 44100.0;
    double phase1 = 0.0, phase2 = 0.0, phase3 = 0.0;
    float rate1Hz = 0.25f;
    float voiceDepth = 0.0f;
    float baseDelayMs = 25.0f;
    float voiceFeedback = 0.0f;
    float detuneSquared = 0.0f;
    float rate2Hz = 0.25f;
    float lfoSign = 1.0f;
    float lastOutput = 0.0f;
    float smoothedDelayMs = 30.0f;

    // Phase steps per sample and the rates they were worked out for (-1: none yet), and
    // min (1 / max (rate2Hz, 1), 1) x 7, the second sine's share of the detune.
    double step1 = 0.0, step2 = 0.0, step3 = 0.0;
    float stepRate1Hz = -1.0f, stepRate2Hz = -1.0f;
    float detuneRateScale = 0.0f;
    float maxStepMs = static_cast<float> (200.0 / 44100.0); // slew limit of the delay per sample

    // The terms that place the read point (depth, base delay, squared detune) reach newly configured
    // values along a line of glideSamples samples: set at once, a change would jump the read point,
    // and a jump of the read point is a tick. Audio thread.
    struct Placement
    {
        float depth, baseDelayMs, detuneSquared;
    };
    void glideTo (Placement target, int samples) noexcept;
    void jumpTo (Placement target) noexcept;
    bool isGliding() const noexcept { return glideSamplesLeft > 0; }
    // One sample of a running glide; its last step lands exactly on the target, so a voice at rest
    // reads with the values configured.
    void stepGlide() noexcept
    {
        if (--glideSamplesLeft <= 0)
        {
            jumpTo (glideTarget);
            return;
        }
        voiceDepth += glideStep.depth;
        baseDelayMs += glideStep.baseDelayMs;
        detuneSquared += glideStep.detuneSquared;
    }

    Placement glideTarget{ 0.0f, 25.0f, 0.0f };
    Placement glideStep{ 0.0f, 0.0f, 0.0f };
    int glideSamplesLeft = 0;
};

// The constants of both voices' delay targets, each repeated (left, right) across eight lanes, and
// whether either voice has detune or depth.
struct CharacterTargetLanes
{
    alignas (32) float restMs[8], detuneSquared[8], detuneRate[8], sign[8], depth[8], detuned[8], swept[8];
    bool anyDetuned, anySwept;
};

// Colours a stereo signal with two short modulated delay voices (one per channel), a high-shelf
// tone control, a 0.45 ms inter-channel offset, a mid/side width, a tanh drive and a wet/dry
// blend. The owner sets the settings; the stage smooths them per sample (20 ms, detune 25 ms) and
// reconfigures its voices and the shelf every 32 samples, only when their inputs changed.
class CharacterStage
{
public:
    CharacterStage();

    // The voices' general line length: it holds every read at any delay setting (a voice's base
    // delay stops at 99 ms) with a detune within -1..1, which reach 117 ms at most.
    static constexpr double kGeneralVoiceLineSeconds = 0.12;

    // A voice line length that holds every read while the delay setting stays at most
    // longestDelayMs, the detune within -1..1 and the spread at 0 (rate, depth, depth scale and
    // voicing may be anything): the right voice's longest base delay (the setting, its 0.9 ms
    // offset and the 1.3 ms detune shift), the main sine's swing (10 ms) and the detune's two
    // sines (8 ms), with 1 ms to spare for the rounding of the smoothed settings. Any thread.
    static double fittedVoiceLineSeconds (float longestDelayMs) noexcept;

    // Allocates the lines for `sampleRate` (at least 1000 Hz), the voices' for reads up to
    // voiceLineSeconds back, and resets. The settled runs take eight lanes where `width` is AVX2,
    // else four. Audio thread, from prepareToPlay only (it allocates).
    void prepare (double sampleRate, double voiceLineSeconds = kGeneralVoiceLineSeconds,
                  VectorWidth width = widestVectorWidth());

    // Clears all signal state and jumps every smoothed value to its setting. Audio thread.
    void reset();

    // Per-sample processing over arrays; outputs may alias the inputs. Audio thread.
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;

    // One stereo sample. Audio thread.
    void processSample (float inL, float inR, float& outL, float& outR) noexcept;

    // Samples after which the stage's echo has died away, from the voices' current feedback and
    // delay. Audio thread.
    int getTailSamples() const noexcept;

    // Settings. The smoothed ones ramp to the new value; the rest take effect at once (the voice
    // layout ones at the next control update). Non-finite values are ignored. Audio thread.
    void setRateHz (float value) noexcept;
    void setDepth (float value) noexcept;
    void setBlend (float value) noexcept;
    void setWidth (float value) noexcept;
    void setTone (float value) noexcept;
    void setDelayMs (float value) noexcept;
    void setFeedback (float value) noexcept;
    void setDetune (float value) noexcept;
    void setWetLevel (float value) noexcept;
    void setDryLevel (float value) noexcept;
    void setDepthScale (float value) noexcept;
    void setSpread (float value) noexcept;
    void setDrive (float value) noexcept;
    void setVoicing (int value) noexcept;
    void setMonoFold (bool value) noexcept;
    void setLinearBlend (bool value) noexcept;

private:
    friend struct CharacterStageProbe; // lets tests inspect the voices, the shelf and the offset share

    struct Values
    {
        float rateHz, depth, blend, width, tone, delayMs, feedback, detune;
    };

    // The nine inputs of the last voice configuration.
    struct VoiceSetup
    {
        float rate, depth, delayMs, feedback, detune, depthScale, spread;
        int voicing;
        bool linearBlend;

        bool operator== (const VoiceSetup& other) const noexcept;
    };

    void processCore (float inL, float inR, float& outL, float& outR) noexcept;
    void applyBlend (float inL, float inR, float wetL, float wetR, float& outL, float& outR) noexcept;
    void updateBlendGains() noexcept;

    // Up to maxSamples samples (at most 32) while no smoothed setting ramps, as processCore and
    // applyBlend would compute them, up to the next control step that changes something; returns
    // how many.
    int processSettledRun (const float* inL, const float* inR, float* outL, float* outR, int maxSamples) noexcept;
    // The passes of a settled run of n samples (the rest of processSettledRun); the eight-lane
    // form compiles them into one body.
    template <bool wide>
    int runSettledPasses (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
#if VYR_HAS_FLOAT8
    VYR_AVX2_FLATTEN int runSettledPassesWide (const float* inL, const float* inR, float* outL, float* outR,
                                               int n) noexcept;
#endif
    void advanceControls() noexcept;
    void updateToneShelf();
    float toneShelfGainDb() const noexcept;
    // True when a control step now would leave the shelf and the voices as they are.
    bool controlStepIsIdle() const noexcept;
    enum class VoiceMove
    {
        jump,
        glide
    };
    void configureVoices (float rate, float depth, float delayMs, float feedback, VoiceMove move) noexcept;
    void jumpSmoothersToSettings() noexcept;
    void setSmoothedSetting (float& setting, juce::SmoothedValue<float>& smoother, float value) noexcept;

    double sampleRate = 44100.0;
    int voicing = 1;
    bool prepared = false;
    bool monoFold = true;
    bool linearBlend = false;

    CharacterVoice voiceL, voiceR;
    BiquadCoeffs<float> toneShelfCoefficients; // shared by both shelves
    BiquadState<float> toneShelves[2];
    LinearDelayLine haasLine;

    juce::SmoothedValue<float> rateHzSmoothed, depthSmoothed, blendSmoothed, widthSmoothed, toneSmoothed,
        delayMsSmoothed, feedbackSmoothed, haasAmountSmoothed, detuneSmoothed;

    Values settings{ 0.25f, 1.0f, 0.0f, 1.0f, 0.55f, 25.0f, 0.25f, 0.0f };
    Values current{ 0.25f, 1.0f, 0.0f, 1.0f, 0.55f, 25.0f, 0.25f, 0.0f };
    float wetLevel = 1.0f, dryLevel = 1.0f;
    float depthScale = 0.0f, spread = 0.0f, drive = 0.0f;

    float toneShelfCacheDb = 999.0f;

    // Rate, depth and delay of the left and right voice (-1 unset), their feedbacks (999 unset).
    float rateCacheL = -1.0f, rateCacheR = -1.0f;
    float depthCacheL = -1.0f, depthCacheR = -1.0f;
    float delayCacheL = -1.0f, delayCacheR = -1.0f;
    float feedbackCacheL = 999.0f, feedbackCacheR = 999.0f;

    VoiceSetup setupCache{};
    bool setupCacheValid = false;

    float blendCache = -1.0f, dryGain = 1.0f, wetGain = 0.0f;
    bool blendCacheLinear = false;

    // The voices' target constants, worked out again after the voices were configured anew.
    CharacterTargetLanes targetLanes{};
    bool targetLanesCurrent = false;

    VectorWidth vectorWidth = VectorWidth::sse2; // from prepare
    bool voicesConfigured = false;
    bool smoothersSettled = false; // no smoothed setting is ramping: `current` holds every target
    // controlStepIsIdle held, and no input of a control step has changed since.
    bool controlStepKnownIdle = false;
    int controlCountdown = 0;
    int haasDelaySamples = 1;
};
