/*
 * A stereo modulated-delay stage. Each channel runs through a CharacterVoice, whose delay time is
 * swept by two sines and a slow drift. It then passes a high-shelf tone filter, a short Haas delay
 * crossfade on the right, mid/side width scaling, optional soft drive and a dry/wet blend. Setters
 * store finite, clamped values in settings and retarget per-sample smoothers. advanceControls
 * steps those smoothers into current each sample, and every 32 samples it refreshes the shelf and
 * the voice parameters. prepare must run first; before it, processSample outputs silence and reset
 * does nothing.
 */
#include "dsp/CharacterStage.h"

#include "dsp/StageMath.h"

#include <cmath>
#include <limits>

namespace
{
// Maps blend 0..1 onto an angle 0..π/2 for the equal-power dry/wet gains.
constexpr float halfPi = juce::MathConstants<float>::halfPi;

// Capacity of each voice's delay line; at 48 kHz this is ceil(5760) + 8 = 5768 samples.
constexpr double voiceLineSeconds = 0.12;
constexpr double haasLineSeconds = 0.005;
// At 48 kHz the Haas delay is llround(21.6) = 22 samples.
constexpr double haasDelaySeconds = 0.00045;
constexpr double smoothingSeconds = 0.02;
constexpr double detuneSmoothingSeconds = 0.025;
constexpr int controlIntervalSamples = 32;
constexpr double drift3Hz = 0.037;
// At 48 kHz a voice's delay moves at most 200/48000 ≈ 0.0042 ms per sample, so a 10 ms jump takes
// 2400 samples (0.05 s).
constexpr double maxDelaySlewMsPerSecond = 200.0;

constexpr double shelfCutoffHz = 14000.0;
constexpr float shelfQ = 0.707f;

// Settings are bounded so that ramps between extreme values cannot overflow a float.
constexpr float settingLimit = 1.0e6f;

// Rate and depth factors of the four voicings (any other voicing uses the fallback row).
struct VoicingRow
{
    float rateFactor;
    float depthFactor;
};
constexpr VoicingRow voicingRows[4] = {
    { 1.0f, 0.78f },  // 0
    { 1.0f, 1.0f },   // 1
    { 0.92f, 0.92f }, // 2
    { 0.82f, 0.92f }, // 3
};
constexpr VoicingRow otherVoicing{ 1.0f, 0.92f };

// Keeps the shelf below Nyquist: at 22050 Hz it returns 9922.5 Hz, and at 48 kHz it returns the 14
// kHz cap.
float shelfCutoffFor (double sampleRate) noexcept
{
    return static_cast<float> (std::min (0.45 * sampleRate, shelfCutoffHz));
}

// Drops the whole part of a phase that a positive step of less than a cycle took past 1.
double wrapPhase (double phase) noexcept
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}

// NaN or infinite input leaves the setting untouched and returns false, so callers skip
// retargeting their smoother.
bool setIfFinite (float& setting, float value) noexcept
{
    if (!std::isfinite (value))
        return false;
    setting = juce::jlimit (-settingLimit, settingLimit, value);
    return true;
}
} // namespace

//==============================================================================
void CharacterVoice::prepare (double rate)
{
    sampleRate = rate;
    step3 = drift3Hz / sampleRate;
    // Negative sentinels differ from any rate, so the first processSample recomputes step1 and
    // step2.
    stepRate1Hz = stepRate2Hz = -1.0f;
    line.setMaximumDelayInSamples (static_cast<int> (std::ceil (voiceLineSeconds * sampleRate)) + 8);
    reset();
}

void CharacterVoice::reset()
{
    line.reset();
    phase1 = phase2 = phase3 = 0.0;
    lastOutput = 0.0f;
    // After a reset the delay slews from 30 ms toward its target at the slew limit instead of
    // jumping.
    smoothedDelayMs = 30.0f;
}

void CharacterVoice::processBlock (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}

float CharacterVoice::processSample (float input) noexcept
{
    const double fs = sampleRate;
    // The divisions for the phase steps are redone only when a rate has changed since the last
    // sample.
    if (rate1Hz != stepRate1Hz)
    {
        stepRate1Hz = rate1Hz;
        step1 = rate1Hz / fs;
    }
    if (rate2Hz != stepRate2Hz)
    {
        stepRate2Hz = rate2Hz;
        step2 = rate2Hz / fs;
    }
    phase1 = wrapPhase (phase1 + step1);
    phase2 = wrapPhase (phase2 + step2);
    phase3 = wrapPhase (phase3 + step3);

    // The second sine and the drift move the delay only when there is detune, the main sine only
    // when there is depth; without them their terms are exactly 0 and are not evaluated.
    const float q = std::min (1.0f / std::max (rate2Hz, 1.0f), 1.0f) * 7.0f * detuneSquared;
    float detuneMs = 0.0f, sweepMs = 0.0f;
    if (detuneSquared != 0.0f)
    {
        const float a = sinCycles (static_cast<float> (phase3));
        const float b = sinCycles (static_cast<float> (phase2));
        // lfoSign is +1 on the left and −1 on the right, so the detune excursions of the two
        // voices move in opposite directions.
        detuneMs = (a * detuneSquared + b * q) * lfoSign;
    }
    if (voiceDepth != 0.0f)
        sweepMs = sinCycles (static_cast<float> (phase1)) * 10.0f * voiceDepth;
    // The floor adds back the largest possible sweep and detune excursion, so with depth and
    // detune ≥ 0 the target stays ≥ 1.5 ms. For example, depth 0.5 gives a floor of 6.5 ms against
    // a ±5 ms sweep.
    const float floorMs = 10.0f * voiceDepth + 1.5f + q + detuneSquared;
    const float target = detuneMs + sweepMs + std::max (floorMs, baseDelayMs);

    // A non-finite target (only reachable through absurd settings) holds the delay where it is.
    if (std::isfinite (target))
    {
        const auto maxStepMs = static_cast<float> (maxDelaySlewMsPerSecond / fs);
        // Slew-limits the delay so large target jumps glide rather than click.
        smoothedDelayMs += juce::jlimit (-maxStepMs, maxStepMs, target - smoothedDelayMs);
    }

    // Feedback is subtracted, so a positive voiceFeedback recirculates the output with inverted
    // polarity.
    line.pushSample (input - voiceFeedback * lastOutput);
    // Converts ms to fractional samples, e.g. 30 ms at 48 kHz reads 1440 samples back.
    const float output = line.popSample (static_cast<float> (fs * smoothedDelayMs * 0.001));
    lastOutput = output;
    return output;
}

//==============================================================================
bool CharacterStage::VoiceSetup::operator== (const VoiceSetup& other) const noexcept
{
    // Exact float comparison; any change in any field counts as a new setup and reruns
    // configureVoices.
    return rate == other.rate && depth == other.depth && delayMs == other.delayMs && feedback == other.feedback &&
           detune == other.detune && depthScale == other.depthScale && spread == other.spread &&
           voicing == other.voicing && linearBlend == other.linearBlend;
}

CharacterStage::CharacterStage()
{
    // Gives the right voice its opposite sign before configureVoices first runs.
    voiceR.lfoSign = -1.0f;

    rateHzSmoothed.setCurrentAndTargetValue (settings.rateHz);
    depthSmoothed.setCurrentAndTargetValue (settings.depth);
    blendSmoothed.setCurrentAndTargetValue (settings.blend);
    widthSmoothed.setCurrentAndTargetValue (settings.width);
    toneSmoothed.setCurrentAndTargetValue (settings.tone);
    delayMsSmoothed.setCurrentAndTargetValue (settings.delayMs);
    feedbackSmoothed.setCurrentAndTargetValue (settings.feedback);
    haasAmountSmoothed.setCurrentAndTargetValue (0.2f);
    detuneSmoothed.setCurrentAndTargetValue (settings.detune);
}

void CharacterStage::prepare (double newSampleRate)
{
    // Floors the rate at 1000 Hz so line sizes, ramps and the Haas delay stay positive.
    sampleRate = std::max (newSampleRate, 1000.0);
    const juce::dsp::ProcessSpec spec{ sampleRate, 16, 1 };

    voiceL.prepare (sampleRate);
    voiceR.prepare (sampleRate);

    // The shelves get their final (second) order before the reset that sizes their state, so the
    // audio thread never has to resize it.
    for (auto& shelf : toneShelves)
    {
        // Gain 1.0 is a placeholder; updateToneShelf later overwrites these coefficient objects in
        // place.
        if (shelf.coefficients == nullptr || shelf.coefficients->getFilterOrder() != 2)
            shelf.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighShelf (
                sampleRate, shelfCutoffFor (sampleRate), shelfQ, 1.0f);
        shelf.reset();
    }

    updateToneShelf();
    haasLine.setMaximumDelayInSamples (static_cast<int> (std::ceil (haasLineSeconds * sampleRate)) + 8);
    haasLine.prepare (spec);
    // At least one sample, even at the lowest rate.
    haasDelaySamples = std::max (1, static_cast<int> (std::llround (haasDelaySeconds * sampleRate)));
    haasLine.setDelay (static_cast<float> (haasDelaySamples));

    // 20 ms ramps: 960 steps at 48 kHz; the detune ramp below is 1200 steps.
    const auto steps = static_cast<int> (std::floor (smoothingSeconds * sampleRate));
    for (auto* smoother : { &rateHzSmoothed, &depthSmoothed, &blendSmoothed, &widthSmoothed, &toneSmoothed,
                            &delayMsSmoothed, &feedbackSmoothed, &haasAmountSmoothed })
        smoother->reset (steps);
    detuneSmoothed.reset (static_cast<int> (std::floor (detuneSmoothingSeconds * sampleRate)));

    setupCacheValid = false;
    // The sentinels lie outside every reachable value: rate ≥ 0.01, depth ≥ 0, delay ≥ 1, feedback
    // within ±0.95 and shelf gain −8..2 dB. This forces the next configureVoices and
    // updateToneShelf to write everything.
    rateCacheL = rateCacheR = depthCacheL = depthCacheR = delayCacheL = delayCacheR = -1.0f;
    feedbackCacheL = feedbackCacheR = 999.0f;
    toneShelfCacheDb = 999.0f;
    controlCountdown = 0;
    voicesConfigured = false;
    prepared = true;
    reset();
}

void CharacterStage::reset()
{
    if (!prepared)
        return;

    voiceL.reset();
    voiceR.reset();
    haasLine.reset();
    haasLine.setDelay (static_cast<float> (haasDelaySamples));
    for (auto& shelf : toneShelves)
        shelf.reset();

    // Smoothers jump straight to the settings, so no ramp follows a reset.
    jumpSmoothersToSettings();
    configureVoices (settings.rateHz, settings.depth, settings.delayMs, settings.feedback);
    updateToneShelf();
    // A full interval, since the voices and shelf were just configured.
    controlCountdown = controlIntervalSamples;
}

void CharacterStage::jumpSmoothersToSettings() noexcept
{
    rateHzSmoothed.setCurrentAndTargetValue (settings.rateHz);
    depthSmoothed.setCurrentAndTargetValue (settings.depth);
    blendSmoothed.setCurrentAndTargetValue (settings.blend);
    widthSmoothed.setCurrentAndTargetValue (settings.width);
    toneSmoothed.setCurrentAndTargetValue (settings.tone);
    delayMsSmoothed.setCurrentAndTargetValue (settings.delayMs);
    feedbackSmoothed.setCurrentAndTargetValue (settings.feedback);
    detuneSmoothed.setCurrentAndTargetValue (settings.detune);
    haasAmountSmoothed.setCurrentAndTargetValue (0.2f);
    // Copies every setting into current, including fields no smoother drives.
    current = settings;
}

//==============================================================================
void CharacterStage::processBlock (const float* inL, const float* inR, float* outL, float* outR,
                                   int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = inL[i];
        const float r = inR[i];
        processSample (l, r, outL[i], outR[i]);
    }
}

void CharacterStage::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (!prepared)
    {
        outL = outR = 0.0f;
        return;
    }

    float wetL = 0.0f, wetR = 0.0f;
    processCore (inL, inR, wetL, wetR);
    applyBlend (inL, inR, wetL, wetR, outL, outR);
}

void CharacterStage::applyBlend (float inL, float inR, float wetL, float wetR, float& outL, float& outR) noexcept
{
    // Gains are recomputed only when the blend or mode changes. At b = 0.5 equal-power gives ≈
    // 0.707 each and linear gives 0.5 each.
    const float b = juce::jlimit (0.0f, 1.0f, current.blend);
    if (b != blendCache || linearBlend != blendCacheLinear)
    {
        if (linearBlend)
        {
            dryGain = 1.0f - b;
            wetGain = b;
        }
        else
        {
            dryGain = std::cos (b * halfPi);
            wetGain = std::sin (b * halfPi);
        }
        blendCache = b;
        blendCacheLinear = linearBlend;
    }

    outL = clampSample (wetLevel * wetGain * wetL + dryLevel * dryGain * inL, 0.0f);
    outR = clampSample (wetLevel * wetGain * wetR + dryLevel * dryGain * inR, 0.0f);
}

void CharacterStage::processCore (float inL, float inR, float& outL, float& outR) noexcept
{
    advanceControls();

    float l = inL, r = inR;
    bool mono = false;
    // Folds to mono when width is near zero or the channels match within 1e-4 of their combined
    // magnitude; e.g. l = 1 and r = 0.99995 differ by 5e-5 ≤ 2e-4.
    if (monoFold && (current.width <= 0.001f || std::abs (l - r) <= (std::abs (l) + std::abs (r) + 1.0e-9f) * 1.0e-4f))
    {
        mono = true;
        l = r = (l + r) / 2.0f;
    }

    const float voiceOutL = voiceL.processSample (clampSample (l, 0.0f));
    const float voiceOutR = voiceR.processSample (clampSample (r, 0.0f));
    const float yL = toneShelves[0].processSample (clampSample (voiceOutL, 0.0f));
    const float yR = toneShelves[1].processSample (clampSample (voiceOutR, yL));

    // At width 1 the delayed right is mixed in at 0.2. A folded signal gets 0.05 unless width is ≈
    // 0, which keeps the channels identical.
    float haasTarget = 0.2f * current.width;
    if (mono)
        haasTarget = current.width <= 0.001f ? 0.0f : 0.05f;
    haasAmountSmoothed.setTargetValue (haasTarget);
    const float k = juce::jlimit (0.0f, 1.0f, haasAmountSmoothed.getNextValue());

    haasLine.pushSample (0, yR);
    const float z = clampSample (haasLine.popSample (0), yR);
    // Crossfades the right channel between its undelayed and Haas-delayed copies.
    const float r2 = (1.0f - k) * yR + k * z;

    const float mid = (yL + r2) / 2.0f;
    // Width scales the side signal. Width 0 makes both outputs equal to mid, and width 1 returns
    // yL and r2 unchanged.
    const float side = (yL - r2) / 2.0f * current.width;
    outL = clampSample (mid + side, 0.0f);
    outR = clampSample (mid - side, 0.0f);

    // Drive below 1e-4 is skipped. Otherwise 0.35·drive of the difference between
    // tanhApprox(kDrive·x)/kDrive and x is added; drive 1 gives kDrive = 3.5.
    if (drive > 1.0e-4f)
    {
        const float kDrive = 2.5f * drive + 1.0f;
        outL = clampSample (outL + 0.35f * drive * (tanhApprox (kDrive * outL) / kDrive - outL), 0.0f);
        outR = clampSample (outR + 0.35f * drive * (tanhApprox (kDrive * outR) / kDrive - outR), 0.0f);
    }
}

void CharacterStage::advanceControls() noexcept
{
    // Smoothers step every sample; only the costlier voice and shelf updates wait for the
    // interval.
    current.rateHz = rateHzSmoothed.getNextValue();
    current.depth = depthSmoothed.getNextValue();
    current.blend = blendSmoothed.getNextValue();
    current.width = widthSmoothed.getNextValue();
    current.tone = toneSmoothed.getNextValue();
    current.delayMs = delayMsSmoothed.getNextValue();
    current.feedback = feedbackSmoothed.getNextValue();
    current.detune = detuneSmoothed.getNextValue();

    if (--controlCountdown <= 0)
    {
        controlCountdown = controlIntervalSamples;
        updateToneShelf();
        configureVoices (current.rateHz, current.depth, current.delayMs, current.feedback);
    }
}

void CharacterStage::updateToneShelf()
{
    // Tone 0.55 gives −3 dB, tone 1 gives 1.5 dB and tone 0.25 gives −6 dB, clamped to −8..2 dB.
    const float gainDb = juce::jlimit (-8.0f, 2.0f, (current.tone - 0.55f) * 10.0f - 3.0f);
    // Changes of 0.02 dB or less keep the current coefficients.
    if (std::abs (gainDb - toneShelfCacheDb) <= 0.02f)
        return;

    const auto coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
        sampleRate, shelfCutoffFor (sampleRate), shelfQ, std::pow (10.0f, gainDb / 20.0f));
    for (auto& shelf : toneShelves)
        *shelf.coefficients = coefficients;
    toneShelfCacheDb = gainDb;
}

void CharacterStage::configureVoices (float rate, float depth, float delayMs, float feedback) noexcept
{
    // The cache key also holds detune and the flags read below, so changing any of them
    // reconfigures the voices.
    const VoiceSetup setup{ rate, depth, delayMs, feedback, current.detune, depthScale, spread, voicing, linearBlend };
    if (setupCacheValid && setup == setupCache)
        return;
    setupCache = setup;
    setupCacheValid = true;

    // Voicings outside 0..3 use the fallback row.
    const auto& row = (voicing >= 0 && voicing < 4) ? voicingRows[voicing] : otherVoicing;

    // E.g. depth 0.5 with voicing 1 and depthScale 0 gives d = 0.675.
    const float d = depth * 1.35f * row.depthFactor * (0.25f * depthScale + 1.0f);
    // E.g. rate 1 Hz with voicing 3 gives m = 1.1 × 0.82 = 0.902 Hz.
    float m = juce::jlimit (0.01f, 5.0f, rate * 1.1f * row.rateFactor);
    const float u = juce::jlimit (0.0f, 1.0f, d);

    const float h = current.detune * current.detune;
    // Detune splits the rates by up to ±24 cents; with h = 1, down ≈ 0.986 and up ≈ 1.014.
    const float down = std::exp2 (-24.0f * h / 1200.0f);
    const float up = std::exp2 (24.0f * h / 1200.0f);

    float fb = 0.0f;
    // Linear-blend mode caps feedback at ±0.2 and raises m by 15%. rate2Hz receives m unclamped,
    // so it can reach 5.75 Hz.
    if (linearBlend)
    {
        fb = juce::jlimit (-0.2f, 0.2f, feedback);
        m = m * 1.15f;
    }
    else
    {
        fb = juce::jlimit (-0.95f, 0.95f, feedback);
    }

    // Spread offsets the right voice. With spread 0 (s = 1), rateR = (1.035m + 0.03)·up, depthR =
    // 1.18u and delayR = delayMs + 0.9 + the detune shift.
    const float s = 0.35f * spread + 1.0f;
    const float rateL = juce::jlimit (0.01f, 5.0f, m * down);
    const float rateR = juce::jlimit (0.01f, 5.0f, ((0.035f * s + 1.0f) * m + 0.03f) * up);
    const float depthL = juce::jlimit (0.0f, 1.0f, u);
    const float depthR = juce::jlimit (0.0f, 1.0f, (0.18f * s + 1.0f) * u);
    const float detuneShiftMs = 1.3f * h;
    const float delayL = juce::jlimit (1.0f, 99.0f, delayMs - detuneShiftMs);
    const float delayR = juce::jlimit (1.0f, 99.0f, 0.9f * s + delayMs + detuneShiftMs);
    const float feedbackL = fb;
    // Right feedback is 1.2× the left, reclamped to ±0.95.
    const float feedbackR = juce::jlimit (-0.95f, 0.95f, 1.2f * fb);

    // A voice field is written only when it moves past the tolerance, so small drifts leave the
    // voice, and its cached phase steps, untouched.
    const auto follow = [] (float value, float& cache, float& voiceValue, float tolerance)
    {
        if (std::abs (value - cache) > tolerance)
        {
            voiceValue = value;
            cache = value;
        }
    };
    follow (rateL, rateCacheL, voiceL.rate1Hz, 0.001f);
    follow (rateR, rateCacheR, voiceR.rate1Hz, 0.001f);
    follow (depthL, depthCacheL, voiceL.voiceDepth, 0.0005f);
    follow (depthR, depthCacheR, voiceR.voiceDepth, 0.0005f);
    follow (delayL, delayCacheL, voiceL.baseDelayMs, 0.001f);
    follow (delayR, delayCacheR, voiceR.baseDelayMs, 0.001f);
    follow (feedbackL, feedbackCacheL, voiceL.voiceFeedback, 0.0005f);
    follow (feedbackR, feedbackCacheR, voiceR.voiceFeedback, 0.0005f);

    for (auto* voice : { &voiceL, &voiceR })
    {
        voice->detuneSquared = h;
        voice->rate2Hz = m;
    }
    voiceL.lfoSign = 1.0f;
    voiceR.lfoSign = -1.0f;
    voicesConfigured = true;
}

//==============================================================================
int CharacterStage::getTailSamples() const noexcept
{
    // Feedback magnitude is taken as at least 0.42 and at most 0.95. Repeats to decay to 1e-5:
    // 0.42 gives ceil(13.27) = 14, and 0.95 gives 225.
    const double f = juce::jlimit (
        0.001, 0.95, static_cast<double> (std::max ({ std::abs (feedbackCacheL), std::abs (feedbackCacheR), 0.42f })));
    const double repeats = std::ceil (std::log (1.0e-5) / std::log (f));
    const double longestMs = std::max ({ static_cast<double> (delayCacheL), static_cast<double> (delayCacheR),
                                         static_cast<double> (settings.delayMs) + 5.0 });
    // Each repeat counts at least 55 ms; e.g. 14 repeats give 0.82 s, which is 39360 samples at 48
    // kHz.
    const double tailSeconds = (std::max (longestMs, 45.0) + 10.0) * 0.001 * repeats + 0.05;
    const double samples = std::ceil (std::max (tailSeconds, 0.15) * sampleRate);
    // Clamps very long tails to the int range.
    return static_cast<int> (std::min (samples, static_cast<double> (std::numeric_limits<int>::max())));
}

//==============================================================================
void CharacterStage::setSmoothedSetting (float& setting, juce::SmoothedValue<float>& smoother, float value) noexcept
{
    // A rejected value leaves both the setting and the smoother target unchanged.
    if (setIfFinite (setting, value))
        smoother.setTargetValue (setting);
}

void CharacterStage::setRateHz (float value) noexcept
{
    setSmoothedSetting (settings.rateHz, rateHzSmoothed, value);
}
void CharacterStage::setDepth (float value) noexcept
{
    setSmoothedSetting (settings.depth, depthSmoothed, value);
}
void CharacterStage::setBlend (float value) noexcept
{
    setSmoothedSetting (settings.blend, blendSmoothed, value);
}
void CharacterStage::setWidth (float value) noexcept
{
    setSmoothedSetting (settings.width, widthSmoothed, value);
}
void CharacterStage::setTone (float value) noexcept
{
    setSmoothedSetting (settings.tone, toneSmoothed, value);
}
void CharacterStage::setDelayMs (float value) noexcept
{
    setSmoothedSetting (settings.delayMs, delayMsSmoothed, value);
}
void CharacterStage::setFeedback (float value) noexcept
{
    setSmoothedSetting (settings.feedback, feedbackSmoothed, value);
}
void CharacterStage::setDetune (float value) noexcept
{
    setSmoothedSetting (settings.detune, detuneSmoothed, value);
}
void CharacterStage::setWetLevel (float value) noexcept
{
    setIfFinite (wetLevel, value);
}
void CharacterStage::setDryLevel (float value) noexcept
{
    setIfFinite (dryLevel, value);
}
void CharacterStage::setDepthScale (float value) noexcept
{
    setIfFinite (depthScale, value);
}
void CharacterStage::setSpread (float value) noexcept
{
    setIfFinite (spread, value);
}
void CharacterStage::setDrive (float value) noexcept
{
    setIfFinite (drive, value);
}
void CharacterStage::setVoicing (int value) noexcept
{
    // Not range-checked; configureVoices maps unknown voicings to the fallback row at its next
    // update.
    voicing = value;
}
void CharacterStage::setMonoFold (bool value) noexcept
{
    monoFold = value;
}
void CharacterStage::setLinearBlend (bool value) noexcept
{
    linearBlend = value;
}
