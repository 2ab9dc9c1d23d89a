// Settings of the delay engine's heavier wet-path objects: the reverb-return damping and the
// choice of character stage once per block, the character-stage and reverb settings at sub-block
// boundaries, each only when its inputs changed.

#include "dsp/engine/DelayEngine.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/ReverbStyles.h"

#include <algorithm>
#include <cmath>

namespace
{
// A new damping filter is designed only when the target moves more than this many decibels from
// the cached value, so small control jitter reuses the existing coefficients.
constexpr float kDampCacheToleranceDb = 0.02f;
constexpr float kDampMaxCutDb = 24.0f;
constexpr float kDampMaxHz = 7000.0f;
constexpr float kDampQ = 0.2f;
// The stage crossfade lasts 0.03 seconds, for example floor(0.03 * 48000) = 1440 samples at 48
// kHz.
constexpr float kStageBlendSeconds = 0.03f;

} // namespace

void DelayEngine::updateReverbDamping() noexcept
{
    const float fs = renderContext.sampleRate;
    // The amount is clamped to 0..100 and mapped linearly onto 0..-24 dB, so an amount of 50 gives
    // a -12 dB cut.
    const float db =
        -std::clamp (controlState.reverbDampAmount.getCurrentValue(), 0.0f, 100.0f) * kDampMaxCutDb / 100.0f;
    // No coefficients are designed until dampReady is set, and none when the change is within the
    // tolerance.
    if (!reverbSend.dampReady || std::abs (db - reverbSend.dampCacheDb) <= kDampCacheToleranceDb)
        return;
    // The peak centre is min(0.45 * fs, 7000) Hz, which stays below Nyquist at low rates, for
    // example 3600 Hz at 8 kHz.
    reverbSend.dampCoefficients =
        BiquadCoeffs<float>::fromDesign (juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (
            fs, std::min (0.45f * fs, kDampMaxHz), kDampQ, decibelsToGainAboveFloor (db, -100.0f)));
    reverbSend.dampCacheDb = db;
}

void DelayEngine::selectCharacterStage (const EngineBlockSettings& settings) noexcept
{
    const int on = settings.values[kModMode] > 0.5f ? 1 : 0; // 1: "Vibrato" (stage B)
    // On the first call the blend length is set and the blend jumps straight to the requested
    // stage, with only that stage running and no crossfade.
    if (!wetStages.stageBlendValid)
    {
        wetStages.stageBlend.length = static_cast<int> (std::floor (kStageBlendSeconds * renderContext.sampleRate));
        wetStages.stageBlend.setCurrentAndTarget (static_cast<float> (on));
        wetStages.pendingStage = on;
        wetStages.stageAOn = on == 0;
        wetStages.stageBOn = on == 1;
        wetStages.stageBlendValid = true;
        return;
    }
    // Returning here means a repeated request causes no extra work and leaves a pending switch
    // delay untouched.
    if (on == wetStages.pendingStage)
        return;

    wetStages.pendingStage = on;
    // This refers to the running flag of the newly requested stage, so setting it below starts
    // that stage.
    bool& running = on == 0 ? wetStages.stageAOn : wetStages.stageBOn;
    // An already running stage, such as one still fading out after a quick switch back, can be
    // faded in at once.
    if (running)
    {
        wetStages.stageSwitchDelay = 0;
        wetStages.stageBlend.setTarget (static_cast<float> (on));
        return;
    }
    // The new stage fills its lines before it is heard.
    running = true;
    // The stage's tail length in samples becomes the wait before the blend target is set; the
    // blend is retargeted here only when there is no tail.
    wetStages.stageSwitchDelay = (on == 0 ? wetStages.characterStageA : wetStages.characterStageB).getTailSamples();
    if (wetStages.stageSwitchDelay <= 0)
    {
        wetStages.stageSwitchDelay = 0;
        wetStages.stageBlend.setTarget (static_cast<float> (on));
    }
}

void DelayEngine::updateWetStageSettings (float duck, float depth, float richWeight, float rate, float decay,
                                          float damp, float detuneRaw) noexcept
{
    const auto& c = renderContext;

    // Decay and damp are left out of the key because they affect only the reverb below.
    const float key[7] = { duck, c.sync ? 1.0f : 0.0f, depth, richWeight, c.stereoOut ? 1.0f : 0.0f, rate, detuneRaw };
    if (!wetStages.stageSetupCacheValid ||
        !std::equal (std::begin (key), std::end (key), std::begin (wetStages.stageSetupCache)))
    {
        std::copy (std::begin (key), std::end (key), std::begin (wetStages.stageSetupCache));
        wetStages.stageSetupCacheValid = true;

        // Ducking thins the effect less when synced: full duck gives 0.7 with sync and 0.45
        // without.
        const float k = 1.0f - duck * (c.sync ? 0.3f : 0.55f);
        const float t = std::clamp (depth / 100.0f, 0.0f, 1.0f);
        const float lo = std::clamp (k * t, 0.0f, 1.0f);
        const float hi = std::clamp ((0.82f * t + 0.18f) * k, 0.0f, 1.0f);
        // For depth 50, no duck and richWeight 0.5: t = 0.5, lo = 0.5, hi = 0.59, so h = 0.545.
        const float h = lo + (hi - lo) * richWeight;
        // Mono output gets zero stereo width whatever richWeight is.
        const float ct = c.stereoOut ? 0.75f + 0.25f * richWeight : 0.0f;
        const float r0 = std::clamp (rate, 0.01f, 5.0f);
        const float r1 = std::clamp (0.75f * rate + 0.18f, 0.01f, 5.0f);
        const float r = r0 + (r1 - r0) * richWeight;
        // This delay target runs from 14 ms at zero depth down to 7 ms at full depth.
        const float cq = 14.0f - 7.0f * t;
        const float bt = std::clamp (0.22f * t + 0.08f, 0.02f, 0.35f);
        const float d = std::clamp (detuneRaw / 100.0f, 0.0f, 1.0f);
        const float detuneAmount = std::clamp (std::sqrt (t) * d, 0.0f, 1.0f);

        auto& a = wetStages.characterStageA;
        a.setRateHz (std::clamp (r, 0.01f, 5.0f));
        a.setBlend (std::clamp (0.55f * std::sqrt (h), 0.0f, 1.0f));
        a.setDepth (std::clamp (0.7f * h, 0.0f, 1.0f));
        a.setWidth (std::clamp (ct, 0.0f, 1.0f));
        a.setTone (0.55f);
        // Stage A's delay moves from 25 ms at richWeight 0 to cq at richWeight 1.
        a.setDelayMs (std::clamp (25.0f + (cq - 25.0f) * richWeight, 1.0f, kCharacterDelayMaxMs));
        a.setFeedback (std::clamp (0.25f + (bt - 0.25f) * richWeight, -0.95f, 0.95f));
        a.setDetune (detuneAmount);

        auto& b = wetStages.characterStageB;
        b.setRateHz (std::clamp (r, 0.01f, 5.0f));
        b.setBlend (std::clamp (std::min (2.0f * h, 1.0f), 0.0f, 1.0f));
        b.setDepth (std::clamp (0.7f * h, 0.0f, 1.0f));
        b.setWidth (std::clamp (ct, 0.0f, 1.0f));
        b.setTone (0.5f);
        b.setDelayMs (std::clamp (8.0f + (cq - 8.0f) * richWeight, 1.0f, kCharacterDelayMaxMs));
        b.setFeedback (std::clamp (0.02f + (bt - 0.02f) * richWeight, -0.95f, 0.95f));
        b.setDetune (detuneAmount);
    }

    const float dc = std::clamp (decay, 0.3f, 20.0f);
    // Damp is inverted, so a damp of 30 gives 0.7.
    const float dn = std::clamp (1.0f - damp / 100.0f, 0.0f, 1.0f);

    if (kReverbStyles[static_cast<size_t> (c.reverbStyle)].fdn)
    {
        const auto& v = typeSwitch.delayType == kDelayTypeDiffused ? kFdnDiffused : kFdnNormal;
        // The reverb keeps the settings it was last given and calls its setters only on a change.
        reverbSend.fdnReverb.applySettings (v.mode, v.size, v.predelayMs, v.inputGain, dc, dn);
        return;
    }

    const int style = c.reverbStyle;
    // The comparison is exact, so any change in the clamped decay triggers new parameters.
    if (style == reverbSend.modelStyleCache && dc == reverbSend.modelDecayCache)
        return;
    const auto& row = kReverbStyles[static_cast<size_t> (style)];
    const auto p = makeStyleReverbParameters (row, dc);
    // The reverb must not take new settings on top of a reset it still owes.
    runDeferredResets (kDeferModelAll);
    reverbSend.reverbModel.setParameters (p);
    // This marks the model as having been used since its last reset.
    delayMemory.usedSinceReset |= kDeferModelAll;
    reverbSend.modelStyleCache = style;
    reverbSend.modelDecayCache = dc;
    // The style's output gain is converted from dB to linear, for example -6 dB gives about 0.501.
    reverbSend.modelOutputGain = std::pow (10.0f, row.outputGainDb / 20.0f);
}
