// The engine section of the block road: the two delay engines, their preparation, configuration
// and resets, the switch to the spare engine on a change of reverb style with the old engine
// ringing out, and the clearing of a released engine spread over many blocks.

#include "dsp/ReverbModelTables.h"
#include "dsp/engine/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "processor/ParameterMappings.h"
#include "dsp/engine/TypeFilterSet.h"
#include "processor/BlockRoad.h"

#include <algorithm>
#include <cmath>

namespace
{
// The 22 engine parameters are the last 22 raw values, in the same order.
constexpr int kFirstEngineRawValue = rawDelayTimeMs;
static_assert (numRawParams - kFirstEngineRawValue == kNumEngineParams);
static_assert (rawDelayReverbMode - kFirstEngineRawValue == kReverbMode);
static_assert (rawDelayDuck - kFirstEngineRawValue == kDuck);

// Ramp times of the engine's smoothed controls, seconds, as exact doubles: a ramp of t seconds is
// floor(t x fs) samples (a float 0.03 would make it one sample shorter at most rates).
constexpr double kDelayTimeRampSeconds = 0.05;
constexpr double kFeedbackRampSeconds = 0.03;
constexpr double kMixRampSeconds = 0.02;
constexpr double kToneRampSeconds = 0.04;
constexpr double kWidthRampSeconds = 0.02;
constexpr double kDriveRampSeconds = 0.02;
constexpr double kModDepthRampSeconds = 0.05;
constexpr double kModModeRampSeconds = 0.025;
constexpr double kModRateRampSeconds = 0.03;
constexpr double kSendRampSeconds = 0.05;
constexpr double kDecayRampSeconds = 0.08;
constexpr double kDampRampSeconds = 0.08;
constexpr double kHighPassRampSeconds = 0.04;
constexpr double kLowPassRampSeconds = 0.03;
constexpr double kEngineGainRampSeconds = 0.025;
constexpr double kTypeSwitchRampSeconds = 0.03;
constexpr double kTimeChangeDuckRampSeconds = 0.08;

constexpr double kDelayMemorySeconds = 8.5;
constexpr int kDelayMemoryMarginSamples = 8;
constexpr int kReverbSendSamples = kEngineSubBlockSamples;
constexpr float kQuietSeconds = 0.25f;
constexpr float kGlideSeconds = 0.05f;
constexpr float kSettleSeconds = 0.006f;
constexpr float kSpreadCrossfadeSeconds = 0.04f;

// Engine model ids of the reverb styles "SMOOTH", "DENSE", "LARGE", "STUDIO".
constexpr int kStyleModelIds[] = { 25, 37, 53, 54 };
constexpr int kFirstModelEngineId = 19;

// Spare-engine clearing: delay memory zeroed per block, scaled with the block length.
constexpr int kClearChunkPerSample = 32;
constexpr int kMinClearChunk = 4096;
constexpr int kMaxClearChunk = 32768;
constexpr int kLastClearStep = 9;

constexpr float kFadeSilentLevel = 1.0e-6f;
constexpr float kTailMarginSeconds = 0.5f;
constexpr float kMinTailSeconds = 4.0f;

void resetSmoothed (DelayEngine::Smoothed& value, double sampleRate, double seconds)
{
    value.reset (sampleRate, seconds);
}

int roundedSamples (float seconds, float sampleRate) noexcept
{
    return std::max (1, static_cast<int> (std::lround (seconds * sampleRate)));
}

// Cut-offs and switches of the wet filters for the raw values hp and lp: an off filter keeps the
// cut-off it had (no target).
struct WetFilterTargets
{
    bool highPassOn, lowPassOn;
    float highPassHz, lowPassHz;
};

// The dry/wet balance is heard at once, whichever engine renders it; the engine that takes over
// at a style switch carries on from where the old one's mix ramp stood, so a mix change in the same
// block (a preset, a host state) or just before it still ramps.
void continueMixRamp (const DelayEngine& from, DelayEngine& to) noexcept
{
    to.mixAmount.setCurrentAndTargetValue (from.mixAmount.getCurrentValue());
}

WetFilterTargets wetFilterTargets (float hp, float lp, float sampleRate) noexcept
{
    WetFilterTargets t{};
    t.highPassOn = isHighpassOn (hp);
    t.lowPassOn = isLowpassOn (lp);
    t.highPassHz = std::min (effectiveHighpassCutoff (hp), 0.49f * sampleRate);
    t.lowPassHz = limitLowpassCutoff (lp, sampleRate);
    return t;
}
} // namespace

//==============================================================================
std::atomic<float>* BlockRoad::engineRawValue (int index) const noexcept
{
    return rawValues[(size_t)(kFirstEngineRawValue + index)];
}

void BlockRoad::loadParameterSnapshot() noexcept
{
    for (int i = 0; i < kNumEngineParams; ++i)
        if (const auto* raw = engineRawValue (i))
            parameterSnapshot[(size_t)i] = sanitiseEngineParameter (i, raw->load (std::memory_order_relaxed));
    snapshotValid = true;
}

void BlockRoad::snapshotEngineParameters() noexcept
{
    for (int i = 0; i < kNumEngineParams; ++i)
        if (const auto* raw = engineRawValue (i))
            activeEngine->parameters[(size_t)i] = parameterSnapshot[(size_t)i] =
                sanitiseEngineParameter (i, raw->load (std::memory_order_relaxed));
    snapshotValid = true;
}

float BlockRoad::getEngineParameter (int index) const noexcept
{
    const float own = activeEngine->parameters[(size_t)index];
    // A fading engine keeps the settings it was rendered with, except the shared feedback, mix and
    // stereo style; every engine keeps the reverb style it was configured for.
    const bool sharedWhileFading = index == kFeedback || index == kMix || index == kStyle;
    if ((renderingFadingEngine && !sharedWhileFading) || index == kReverbMode)
        return own;
    if (snapshotValid)
        return parameterSnapshot[(size_t)index];
    if (const auto* raw = engineRawValue (index))
        return sanitiseEngineParameter (index, raw->load (std::memory_order_relaxed));
    return own;
}

float BlockRoad::engineParameterOr (int index, float absentValue) const noexcept
{
    return engineRawValue (index) != nullptr ? getEngineParameter (index) : absentValue;
}

//==============================================================================
// Preparation.

void BlockRoad::prepareEngines (double sampleRate)
{
    auto& e = *activeEngine;
    const auto fs = static_cast<float> (sampleRate);

    snapshotEngineParameters();

    e.onePole800Hz = 1.0f - std::exp (-5026.548f / std::max (fs, 1000.0f));
    e.onePole20ms = 1.0f - std::exp (-1.0f / std::max (0.02f * fs, 1.0f));
    e.onePole1ms = 1.0f - std::exp (-1.0f / std::max (0.001f * fs, 1.0f));

    e.delayBufferLength =
        maxBlockSize + static_cast<int> (std::ceil (kDelayMemorySeconds * sampleRate)) + kDelayMemoryMarginSamples;
    e.delayBuffer.setSize (2, e.delayBufferLength, false, false, true);

    e.fdnReverb.prepare (sampleRate);
    e.characterStageA.prepare (sampleRate);
    e.characterStageB.prepare (sampleRate);
    e.detune.prepare (sampleRate);

    // "VYR" voicing of every type but "Diffused".
    e.fdnReverb.setMode (0);
    e.fdnReverb.setSize (0.62f);
    e.fdnReverb.setPredelay (1.0f);
    e.fdnReverb.width = 1.0f;
    e.fdnReverb.setInputGain (1.0f);
    e.fdnReverb.setDecay (4.0f);
    e.fdnReverb.setDamping (0.5f);

    auto& model = e.reverbModel;
    model.directVoiceEnabled = false;
    model.parameters = model.sanitiseParameters (model.parameters);
    model.publishedParameters.publish (model.parameters);

    // Only the families of the four style models may play.
    std::uint32_t familyMask = 0;
    for (const int id : kStyleModelIds)
        if (const int m = id - kFirstModelEngineId; m <= 750)
            familyMask |= 1u << static_cast<unsigned> (getModelInfo (m).family);
    auto& voice = model.modelVoice;
    voice.allowedFamilyMask = familyMask != 0 ? static_cast<std::int32_t> (familyMask) : -1;
    voice.setup = voice.sanitiseSetup (voice.setup);
    voice.publishedSetup.publish (voice.setup);
    voice.characterEnabled = false;
    model.prepare (sampleRate, std::max (maxBlockSize, 1));

    e.reverbSendBuffer.setSize (2, kReverbSendSamples, false, false, true);
    e.reverbSendBuffer.clear();

    // "SMOOTH" with a 4 s decay until the first settings arrive.
    model.setParameters (makeStyleReverbParameters (kStyleModelIds[0], 4.0f, 100.0f));

    e.stereoSpread.prepare (sampleRate);
    e.loopGate.prepare (sampleRate);
    e.readMotion.prepare (sampleRate);

    struct StageDefaults
    {
        float tone, delayMs, feedback;
        bool linearBlend;
    };
    const auto setUpStage = [] (CharacterStage& stage, const StageDefaults& d)
    {
        stage.setMonoFold (true);
        stage.setWetLevel (1.0f);
        stage.setDryLevel (1.0f);
        stage.setBlend (0.0f);
        stage.setRateHz (0.25f);
        stage.setDepth (1.0f);
        stage.setWidth (1.0f);
        stage.setTone (d.tone);
        stage.setDelayMs (d.delayMs);
        stage.setFeedback (d.feedback);
        stage.setLinearBlend (d.linearBlend);
        stage.setDetune (0.0f);
    };
    setUpStage (e.characterStageA, { 0.55f, 25.0f, 0.25f, false });
    setUpStage (e.characterStageB, { 0.5f, 8.0f, 0.02f, true });

    e.modelStyleCache = -1;
    e.modelDecayCache = -1.0f;
    e.modelOutputGain = 1.0f;
    e.subBlockCountdown = 0;
    e.controlCountdown = 0;
    e.reverbTailLimit = roundedSamples (kQuietSeconds, fs);

    resetEngineState (false, false);

    for (const int set : { 0, 1 })
    {
        e.preparedTypeFilterSet = set;
        prepareEngineFilters (sampleRate);
    }
    e.preparedTypeFilterSet = 0;
    e.activeTypeFilterSet = 0;

    for (auto& f : e.reverbDampFilters)
        f.reset();
    for (auto& f : e.bbdFilters)
        f.reset();

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    e.bbdCoefficients =
        BiquadCoeffs<float>::fromDesign (Design::makePeakFilter (sampleRate, 1500.0f, 0.2f, std::pow (10.0f, 0.22f)));
    for (auto& f : e.bbdFilters)
        f.reset();

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& hp = e.wetHighPass[ch];
        auto& lp = e.wetLowPass[ch];
        hp.prepare (sampleRate);
        lp.prepare (sampleRate);
        hp.setType (TptFilter::Type::highpass);
        lp.setType (TptFilter::Type::lowpass);
        hp.setResonance (0.707f);
        lp.setResonance (0.707f);
        hp.setCutoffFrequency (10.0f);
        lp.setCutoffFrequency (std::min (0.49f * fs, 20000.0f));
    }

    e.reverbDampCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (sampleRate, std::min (0.45f * fs, 7000.0f), 0.2f, std::pow (10.0f, -0.6f)));
    e.reverbDampReady = true;
    for (auto& f : e.reverbDampFilters)
        f.reset();

    resetSmoothed (e.delayTimeSmoothed, sampleRate, kDelayTimeRampSeconds);
    resetSmoothed (e.feedbackGain, sampleRate, kFeedbackRampSeconds);
    resetSmoothed (e.mixAmount, sampleRate, kMixRampSeconds);
    resetSmoothed (e.toneAmount, sampleRate, kToneRampSeconds);
    resetSmoothed (e.widthAmount, sampleRate, kWidthRampSeconds);
    resetSmoothed (e.driveAmount, sampleRate, kDriveRampSeconds);
    resetSmoothed (e.modDepth, sampleRate, kModDepthRampSeconds);
    resetSmoothed (e.modModeAmount, sampleRate, kModModeRampSeconds);
    resetSmoothed (e.modRateHz, sampleRate, kModRateRampSeconds);
    resetSmoothed (e.reverbSendAmount, sampleRate, kSendRampSeconds);
    resetSmoothed (e.reverbDecaySeconds, sampleRate, kDecayRampSeconds);
    resetSmoothed (e.reverbDampAmount, sampleRate, kDampRampSeconds);
    resetSmoothed (e.wetHighPassHz, sampleRate, kHighPassRampSeconds);
    resetSmoothed (e.wetLowPassHz, sampleRate, kLowPassRampSeconds);
    resetSmoothed (e.wetHighPassOn, sampleRate, kHighPassRampSeconds);
    resetSmoothed (e.wetLowPassOn, sampleRate, kLowPassRampSeconds);
    resetSmoothed (e.engineGain, sampleRate, kEngineGainRampSeconds);
    resetSmoothed (e.typeSwitchGain, sampleRate, kTypeSwitchRampSeconds);
    resetSmoothed (e.timeChangeDuck, sampleRate, kTimeChangeDuckRampSeconds);

    applyEngineValues();
}

void BlockRoad::prepareEngineFilters (double sampleRate)
{
    auto& e = *activeEngine;
    ::prepareEngineFilters (e.typeFilterSets[e.preparedTypeFilterSet], sampleRate);
}

//==============================================================================
// Configuration and resets.

template <typename Apply> void BlockRoad::forEachEngineControl (Apply&& apply)
{
    auto& e = *activeEngine;
    apply (e.delayTimeSmoothed, computeDelayTimeMs());
    apply (e.feedbackGain, feedbackPercentToGain (getEngineParameter (kFeedback)));
    apply (e.mixAmount, getEngineParameter (kMix) / 100.0f);
    apply (e.toneAmount, getEngineParameter (kTone));
    apply (e.widthAmount, getEngineParameter (kWidth));
    apply (e.driveAmount, getEngineParameter (kDrive));
    apply (e.modDepth, getEngineParameter (kMod));
    apply (e.modModeAmount, engineParameterOr (kModMode, 0.0f) > 0.5f ? 1.0f : 0.0f);
    apply (e.modRateHz, engineParameterOr (kRateHz, 0.25f));
    apply (e.reverbSendAmount, engineParameterOr (kReverbSend, 0.0f));
    apply (e.reverbDecaySeconds, engineParameterOr (kReverbDecay, 4.0f));
    apply (e.reverbDampAmount, engineParameterOr (kReverbDamp, 50.0f));
}

void BlockRoad::applyEngineValues()
{
    auto& e = *activeEngine;
    const auto fs = static_cast<float> (currentSampleRate);

    forEachEngineControl ([] (juce::SmoothedValue<float>& control, float value)
                          { control.setCurrentAndTargetValue (value); });

    e.delayType = clampDelayType (static_cast<int> (std::lround (getEngineParameter (kType))));
    e.targetDelayType = e.delayType;
    e.typeSwitchActive = false;
    e.typeSwitchCountdown = 0;
    e.requestedDelayType = -1;
    e.pingPongRampsValid = false;
    e.typeSwitchGain.setCurrentAndTargetValue (1.0f);

    e.syncOnCache = engineParameterOr (kSyncOn, 0.0f) > 0.5f;
    e.noteCache = static_cast<int> (std::lround (engineParameterOr (kNote, 5.0f)));
    e.wetPeak = 0.0f;
    e.quietSamples = 0;
    e.quietLimit = roundedSamples (kQuietSeconds, fs);
    e.wetAudible = false;

    const auto filters =
        wetFilterTargets (engineParameterOr (kWetHpf, kHighpassOffHz), engineParameterOr (kWetLpf, kLowpassOffHz), fs);
    e.wetHighPassHz.setCurrentAndTargetValue (filters.highPassHz);
    e.wetLowPassHz.setCurrentAndTargetValue (filters.lowPassHz);
    e.wetHighPassOn.setCurrentAndTargetValue (filters.highPassOn ? 1.0f : 0.0f);
    e.wetLowPassOn.setCurrentAndTargetValue (filters.lowPassOn ? 1.0f : 0.0f);

    e.spreadMs.setAll (engineParameterOr (kSpreadMs, 0.0f));
    e.spreadMs.length = roundedSamples (kSpreadCrossfadeSeconds, fs);
    e.spreadMs.countdown = 0;

    e.wetHighPassCacheHz = e.wetLowPassCacheHz = -1.0f;
    auto& set = e.typeFilterSets[e.preparedTypeFilterSet];
    set.highPassCacheHz = set.lowPassCacheHz = -1.0f;
    set.peakCacheHz = -1.0f;
    set.peakCacheDb = 999.0f;
    set.peakCacheQ = -1.0f;
    set.shelfCacheHz = -1.0f;
    set.shelfCacheDb = 999.0f;
    set.shelfCacheQ = -1.0f;
    e.reverbDampCacheDb = 999.0f;

    e.tempoBpm = 120.0;
    e.delayTimeMs = computeDelayTimeMs();
    const float d = static_cast<float> (currentSampleRate) * e.delayTimeMs * 0.001f;
    const float prepared = d < 1.0f ? 1.0f : std::min (static_cast<float> (e.delayBufferLength - 4), d);
    e.delaySamples = e.delayTargetSamples = e.glideFromSamples = e.glideToSamples = prepared;

    e.glideLength = roundedSamples (kGlideSeconds, fs);
    e.glideCountdown = 0;
    e.readMotion.reset();
    e.settleLength = roundedSamples (kSettleSeconds, fs);
    e.settleCountdown = 0;
    e.glidePending = e.pendingGlideFlag = e.glideFlag = false;
    e.pendingGlideTarget = 0.0f;
    e.pendingGlideTime = 0.05f;

    e.timeChangeDuck.setCurrentAndTargetValue (0.0f);
    e.engineGain.setCurrentAndTargetValue (getRaw (rawBypassOn, 0.0f) > 0.5f ? 0.0f : 1.0f);
}

void BlockRoad::configureEngine()
{
    applyEngineValues();
}

void BlockRoad::resetEngine (bool partial)
{
    // A full reset on the audio thread leaves the heavy members to later blocks.
    resetEngineState (partial, true);
}

void BlockRoad::runDeferredResets (DelayEngine& e, std::uint32_t bits) noexcept
{
    bits &= e.pendingResets;
    if (bits == 0)
        return;
    if (bits & kDeferFdn)
        e.fdnReverb.reset();
    for (int stage = 0; stage < 4; ++stage)
        if (bits & (kDeferModelStage0 << stage))
            e.reverbModel.resetStage (stage);
    if (bits & kDeferSpreadAndStageA)
    {
        e.stereoSpread.reset();
        e.characterStageA.reset();
    }
    if (bits & kDeferStageB)
        e.characterStageB.reset();
    if (bits & kDeferDetune)
        e.detune.reset();
    e.pendingResets &= ~bits;
    e.usedSinceReset &= ~bits;
}

void BlockRoad::advanceDeferredResets() noexcept
{
    for (auto& engine : engines)
        if (const auto pending = engine->pendingResets; pending != 0)
            runDeferredResets (*engine, pending & (~pending + 1u)); // the lowest pending bit
}

void BlockRoad::resetEngineState (bool partial, bool deferHeavyResets)
{
    auto& e = *activeEngine;

    if (!partial)
    {
        // The delay memory counts as silent once nothing has been written since the reset; a
        // prepare zeroes it as well.
        if (!deferHeavyResets && e.delayBuffer.getNumSamples() > 0)
            e.delayBuffer.clear();
        e.reverbSendBuffer.clear();

        if (deferHeavyResets)
        {
            // Members that never ran since their last reset are still clean.
            e.pendingResets |= e.usedSinceReset;
        }
        else
        {
            e.pendingResets = 0;
            e.usedSinceReset = 0;
            e.fdnReverb.reset();
            e.reverbModel.reset();
            e.stereoSpread.reset();
            e.characterStageA.reset();
            e.characterStageB.reset();
            e.detune.reset();
        }
    }

    for (const int set : { 1, 0 })
    {
        e.preparedTypeFilterSet = set;
        prepareTypeFilterSet (e.typeFilterSets[set]);
    }
    e.preparedTypeFilterSet = 0;
    e.activeTypeFilterSet = 0;
    e.typeSwitchActive = false;
    e.typeSwitchCountdown = 0;

    e.clearStep = -1;
    e.clearPosition = 0;
    e.stageBlendValid = false;
    e.stageSwitchDelay = 0;
    e.writePosition = 0;
    e.writtenSamples = 0;
    e.stageSetupCacheValid = false;
    e.equalPowerInput = -1.0f;
    e.toneState[0] = e.toneState[1] = 0.0f;
    e.modPhase[0] = 0.0f;
    e.modPhase[1] = 1.7f;
    e.wetEnvelope = 0.0f;
    e.controlCountdown = 0;
    e.reverbReturnLive = false;
    e.reverbActive = false;
    e.reverbTailSamples = 0;
    e.wetPeak = 0.0f;
    e.quietSamples = 0;
    e.wetAudible = false;
    e.lastChannelCount = 0;
    e.stereoStyleCache = -1;
    e.pingPongRampsValid = false;
    e.glideCountdown = 0;
    e.settleCountdown = 0;
    e.glidePending = e.pendingGlideFlag = e.glideFlag = false;
    e.pendingGlideTarget = 0.0f;
    e.pendingGlideTime = 0.05f;
    e.timeChangeDuck.setCurrentAndTargetValue (0.0f);
    e.loopGate.reset();
    e.readMotion.reset();

    for (auto& f : e.bbdFilters)
        f.reset();
    for (auto& f : e.wetHighPass)
        f.reset();
    for (auto& f : e.wetLowPass)
        f.reset();
    for (auto& f : e.reverbDampFilters)
        f.reset();

    if (static_cast<float> (currentSampleRate) > 1.0f)
    {
        const float ms = computeDelayTimeMs();
        const float d = ms * static_cast<float> (currentSampleRate) * 0.001f;
        const float delay = d < 1.0f ? 1.0f : std::min (static_cast<float> (e.delayBufferLength - 4), d);
        e.delaySamples = e.delayTargetSamples = e.glideFromSamples = e.glideToSamples = delay;
        e.delayTimeMs = ms;
    }

    e.isReset = true;
}

void BlockRoad::resetEngines()
{
    ducker.reset();
    auto* const active = activeEngine;
    for (auto& engine : engines)
    {
        activeEngine = engine.get();
        resetEngine (false);
    }
    activeEngine = active;
    snapshotEngineParameters();
    configureEngine();
    fadingEngine = nullptr;
    engineSwitchFade.setCurrentAndTargetValue (1.0f);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);
}

void BlockRoad::clearSpareEngineStep (int n)
{
    auto* const active = activeEngine;
    for (auto& engine : engines)
    {
        auto& e = *engine;
        if (&e == active || &e == fadingEngine || e.clearStep == -1)
            continue;

        activeEngine = &e;
        if (e.clearStep == 0)
        {
            const int chunk = std::clamp (kClearChunkPerSample * n, kMinClearChunk, kMaxClearChunk);
            const int count = std::min (chunk, e.delayBufferLength - e.clearPosition);
            if (count > 0 && !e.delayBuffer.hasBeenCleared())
                for (int ch = 0; ch < e.delayBuffer.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::clear (e.delayBuffer.getWritePointer (ch, e.clearPosition), count);
            e.clearPosition += std::max (count, 0);
            if (e.clearPosition >= e.delayBufferLength)
                e.clearStep = 1;
        }
        else
        {
            const int step = e.clearStep;
            e.clearStep = step + 1;
            // Members that did not run since their last reset are skipped: they are clean.
            switch (step)
            {
            case 1:
                e.pendingResets |= e.usedSinceReset & kDeferFdn;
                runDeferredResets (e, kDeferFdn);
                break;
            case 2:
            case 3:
            case 4:
            case 5:
            {
                const auto bit = static_cast<std::uint32_t> (kDeferModelStage0) << (step - 2);
                e.pendingResets |= e.usedSinceReset & bit;
                runDeferredResets (e, bit);
                break;
            }
            case 6:
                e.pendingResets |= e.usedSinceReset & kDeferSpreadAndStageA;
                runDeferredResets (e, kDeferSpreadAndStageA);
                break;
            case 7:
                e.pendingResets |= e.usedSinceReset & kDeferStageB;
                runDeferredResets (e, kDeferStageB);
                break;
            case 8:
                e.pendingResets |= e.usedSinceReset & kDeferDetune;
                runDeferredResets (e, kDeferDetune);
                e.reverbSendBuffer.clear();
                break;
            default:
                resetEngineState (true, true);
                break;
            }
            jassert (step <= kLastClearStep);
        }
    }
    activeEngine = active;
}

//==============================================================================
// The engine section of the block road.

void BlockRoad::setEngineTargets (float sampleRate, bool bypass)
{
    auto& e = *activeEngine;
    forEachEngineControl ([] (juce::SmoothedValue<float>& control, float value) { control.setTargetValue (value); });
    e.engineGain.setTargetValue (bypass ? 0.0f : 1.0f);

    // A wet filter that is off keeps its cut-off.
    const auto filters = wetFilterTargets (engineParameterOr (kWetHpf, kHighpassOffHz),
                                           engineParameterOr (kWetLpf, kLowpassOffHz), sampleRate);
    if (filters.highPassOn)
        e.wetHighPassHz.setTargetValue (filters.highPassHz);
    if (filters.lowPassOn)
        e.wetLowPassHz.setTargetValue (filters.lowPassHz);
    e.wetHighPassOn.setTargetValue (filters.highPassOn ? 1.0f : 0.0f);
    e.wetLowPassOn.setTargetValue (filters.lowPassOn ? 1.0f : 0.0f);
}

void BlockRoad::advanceEngineControls (int numSamples)
{
    auto& e = *activeEngine;
    for (auto* value :
         { &e.delayTimeSmoothed, &e.feedbackGain, &e.mixAmount, &e.toneAmount, &e.widthAmount, &e.driveAmount,
           &e.modDepth, &e.modModeAmount, &e.modRateHz, &e.reverbSendAmount, &e.reverbDecaySeconds, &e.reverbDampAmount,
           &e.engineGain, &e.timeChangeDuck, &e.wetHighPassHz, &e.wetLowPassHz, &e.wetHighPassOn, &e.wetLowPassOn })
        value->skip (numSamples);
    e.spreadMs.setAll (engineParameterOr (kSpreadMs, 0.0f));
    e.spreadMs.countdown = 0;

    // While the road is settled in bypass the engines are not rendered: their deferred resets and
    // a released engine's clearing move on here.
    clearSpareEngineStep (numSamples);
    advanceDeferredResets();
}

void BlockRoad::processDelayEngines (juce::AudioBuffer<float>& buffer, int workChannels, int n, float sampleRate,
                                     bool bypass, bool curveRational, bool stereoInput)
{
    if (n < 1 || n > maxBlockSize || workChannels < 1)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (workChannels > 1 ? 1 : 0);

    duckAmount.setTargetValue (getRaw (rawDelayDuck, 0.0f));
    float* duckLane = mixLanes.getWritePointer (3);
    for (int i = 0; i < n; ++i)
        duckLane[i] = ducker.computeGain (left[i], right[i], duckAmount.getNextValue());

    clearSpareEngineStep (n);
    advanceDeferredResets();

    // A change of reverb style moves the input to the spare engine; the old one rings out.
    const float wantedStyle = parameterSnapshot[kReverbMode];
    const float ownStyle = activeEngine->parameters[kReverbMode];
    const bool styleDiffers = !(wantedStyle == ownStyle);
    if (styleDiffers && !bypass && !engineSwitchFade.isSmoothing())
    {
        if (fadingEngine != nullptr)
        {
            fadingEngineGain.setTargetValue (0.0f);
        }
        else
        {
            auto* spare = engines[0].get() == activeEngine ? engines[1].get() : engines[0].get();
            if (spare->clearStep == -1)
            {
                auto& old = *activeEngine;
                const float longest =
                    std::max ({ old.delaySamples, old.delayTargetSamples, old.glideFromSamples, old.glideToSamples });
                const float tailSeconds =
                    std::max (old.delayTimeSmoothed.getCurrentValue() * 0.001f, longest / sampleRate) +
                    kTailMarginSeconds;
                old.quietLimit =
                    std::max (1, static_cast<int> (std::ceil (std::max (tailSeconds, kMinTailSeconds) * sampleRate)));
                fadingEngine = &old;
                activeEngine = spare;
                // The new engine must not carry resets left over from a reset on the audio thread.
                runDeferredResets (*spare, spare->pendingResets);
                snapshotEngineParameters();
                configureEngine();
                continueMixRamp (old, *spare);
                engineSwitchFade.setCurrentAndTargetValue (0.0f);
                engineSwitchFade.setTargetValue (1.0f);
                fadingEngineGain.setCurrentAndTargetValue (1.0f);
            }
        }
    }

    const bool crossfade = fadingEngine != nullptr || engineSwitchFade.isSmoothing();
    if (crossfade)
    {
        for (int c = 0; c < workChannels; ++c)
            fadingEngineInput.copyFrom (c, 0, buffer, c, 0, n);
        float* newLane = engineFadeLanes.getWritePointer (0);
        float* oldLane = engineFadeLanes.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float f = engineSwitchFade.getNextValue();
            newLane[i] = f;
            oldLane[i] = 1.0f - f;
        }
    }
    engineCrossfadeActive = crossfade;

    renderEngineBlock (buffer, workChannels, n, sampleRate, bypass, curveRational, stereoInput);

    if (fadingEngine != nullptr)
    {
        auto* const active = activeEngine;
        activeEngine = fadingEngine;
        renderingFadingEngine = true;
        juce::AudioBuffer<float> fadingView (fadingEngineInput.getArrayOfWritePointers(), workChannels, n);
        renderEngineBlock (fadingView, workChannels, n, sampleRate, false, curveRational, stereoInput);
        renderingFadingEngine = false;

        for (int i = 0; i < n; ++i)
        {
            const float g = fadingEngineGain.getNextValue();
            for (int c = 0; c < workChannels; ++c)
                buffer.getWritePointer (c)[i] += g * fadingView.getReadPointer (c)[i];
        }

        auto& fading = *fadingEngine;
        const bool tailDied = !fading.wetAudible && !engineSwitchFade.isSmoothing();
        const bool fadedOut = fadingEngineGain.getCurrentValue() <= kFadeSilentLevel && !fadingEngineGain.isSmoothing();
        if (tailDied || fadedOut)
        {
            fading.clearStep = 0;
            fading.clearPosition = 0;
            fadingEngine = nullptr;
        }
        activeEngine = active;
    }

    applyTubeMix (buffer, workChannels, n, curveRational);
    mixDryAndWet (buffer, workChannels, n);

    engineCrossfadeActive = false;
    for (int i = 0; i < kNumEngineParams; ++i)
        if (i != kReverbMode)
            activeEngine->parameters[(size_t)i] = parameterSnapshot[(size_t)i];
}
