// Preparation, configuration and resets of a delay engine: the wet path's objects and smoothed
// controls set up for a sample rate, every control put on its parameter value, the state cleared at
// once or spread over later blocks, and the stepwise clearing of a released engine.

#include "dsp/engine/DelayEngine.h"

#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/engine/DelayTime.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/ReverbStyles.h"
#include "dsp/engine/WetFilterCutoffs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr int kDelayMemoryMarginSamples = 8;
constexpr int kReverbSendSamples = kEngineSubBlockSamples;
constexpr float kQuietSeconds = 0.25f;
constexpr float kGlideSeconds = 0.05f;
constexpr float kSettleSeconds = 0.006f;
constexpr float kSpreadCrossfadeSeconds = 0.04f;

// Spare-engine clearing: delay memory zeroed per block, scaled with the block length.
constexpr int kClearChunkPerSample = 32;
constexpr int kMinClearChunk = 4096;
constexpr int kMaxClearChunk = 32768;
constexpr int kLastClearStep = 9;

// Every ring of an FDN reverb's sample memory, in one order.
constexpr int kFdnRingCount = 2 + FdnReverb::kDiffusionRowCount * FdnReverb::kLineCount + FdnReverb::kLineCount +
                              2 * FdnReverb::kDiffusersPerChannel;

std::array<std::vector<float>*, kFdnRingCount> fdnRings (FdnReverb& reverb) noexcept
{
    std::array<std::vector<float>*, kFdnRingCount> rings{};
    std::size_t next = 0;
    for (auto& line : reverb.predelayLines)
        rings[next++] = &line.ring;
    for (auto& row : reverb.diffusionLines)
        for (auto& line : row)
            rings[next++] = &line.ring;
    for (auto& line : reverb.feedbackLines)
        rings[next++] = &line.ring;
    for (auto& channel : reverb.diffusers)
        for (auto& allpass : channel)
            rings[next++] = &allpass.ring;
    return rings;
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

WetFilterTargets wetFilterTargets (float hp, float lp, float sampleRate) noexcept
{
    WetFilterTargets t{};
    t.highPassOn = isHighpassOn (hp);
    t.lowPassOn = isLowpassOn (lp);
    t.highPassHz = std::min (effectiveHighpassCutoff (hp), 0.49f * sampleRate);
    t.lowPassHz = limitLowpassCutoff (lp, sampleRate);
    return t;
}
// The engine's smoothed controls, one row each: the member, its ramp time in seconds as an exact
// double (a ramp of t seconds is floor(t x fs) samples; a float 0.03 would make it one sample
// shorter at most rates), the value a block's settings give it (none for the controls the engine
// steers itself), and whether it moves on while the road sits in bypass.
struct SmoothedControl
{
    DelayEngine::Smoothed DelayEngine::Controls::*member;
    double rampSeconds;
    float (*target) (const EngineBlockSettings&);
    bool movesInBypass;
};

// clang-format off
constexpr SmoothedControl kSmoothedControls[] = {
    { &DelayEngine::Controls::delayTimeSmoothed,  0.05,  [] (const EngineBlockSettings& s) { return static_cast<float> (s.delayTimeMs); }, true },
    { &DelayEngine::Controls::feedbackGain,       0.03,  [] (const EngineBlockSettings& s) { return feedbackPercentToGain (s.values[kFeedback]); }, true },
    { &DelayEngine::Controls::mixAmount,          0.02,  [] (const EngineBlockSettings& s) { return s.values[kMix] / 100.0f; }, true },
    { &DelayEngine::Controls::toneAmount,         0.04,  [] (const EngineBlockSettings& s) { return s.values[kTone]; }, true },
    { &DelayEngine::Controls::widthAmount,        0.02,  [] (const EngineBlockSettings& s) { return s.values[kWidth]; }, true },
    { &DelayEngine::Controls::driveAmount,        0.02,  [] (const EngineBlockSettings& s) { return s.values[kDrive]; }, true },
    { &DelayEngine::Controls::modDepth,           0.05,  [] (const EngineBlockSettings& s) { return s.values[kMod]; }, true },
    { &DelayEngine::Controls::modModeAmount,      0.025, [] (const EngineBlockSettings& s) { return s.values[kModMode] > 0.5f ? 1.0f : 0.0f; }, true },
    { &DelayEngine::Controls::modRateHz,          0.03,  [] (const EngineBlockSettings& s) { return s.values[kRateHz]; }, true },
    { &DelayEngine::Controls::reverbSendAmount,   0.05,  [] (const EngineBlockSettings& s) { return s.values[kReverbSend]; }, true },
    { &DelayEngine::Controls::reverbDecaySeconds, 0.08,  [] (const EngineBlockSettings& s) { return s.values[kReverbDecay]; }, true },
    { &DelayEngine::Controls::reverbDampAmount,   0.08,  [] (const EngineBlockSettings& s) { return s.values[kReverbDamp]; }, true },
    { &DelayEngine::Controls::wetHighPassHz,      0.04,  nullptr, true },
    { &DelayEngine::Controls::wetLowPassHz,       0.03,  nullptr, true },
    { &DelayEngine::Controls::wetHighPassOn,      0.04,  nullptr, true },
    { &DelayEngine::Controls::wetLowPassOn,       0.03,  nullptr, true },
    { &DelayEngine::Controls::engineGain,         0.025, nullptr, true },
    { &DelayEngine::Controls::typeSwitchGain,     0.03,  nullptr, false },
    { &DelayEngine::Controls::timeChangeDuck,     0.08,  nullptr, true },
};
// clang-format on
} // namespace

//==============================================================================
// Preparation.

void DelayEngine::prepare (double rate, int maxBlockSamples, const EngineBlockSettings& settings, VectorWidth width)
{
    prepareSized (rate, maxBlockSamples, settings, width, fittedSizes (rate));
}

// Each line and buffer holds the furthest any read reaches at the engine's own settings: the delay
// memory the longest read, the FDN reverb's lines its two voicings, the character stages' lines
// the delay settings they are given, and the model reverb's buffers what the style models reach
// (their own lines at the largest room size of any style, as a voice crossfading between two
// styles plays the old model at the new size, the styles' predelay, and reflection lines for the
// taps the styles' diffusion can make heard). The ensemble fits its lines itself.
DelayEngine::MemorySizes DelayEngine::fittedSizes (double rate)
{
    MemorySizes sizes;
    sizes.delayMemoryLength = static_cast<int> (std::ceil (kDelayReadReachSeconds * rate)) + kDelayMemoryMarginSamples;
    sizes.fdnSize = std::max (kFdnNormal.size, kFdnDiffused.size);
    sizes.fdnLongestPredelayMs = std::max (kFdnNormal.predelayMs, kFdnDiffused.predelayMs);
    sizes.characterLineSeconds = CharacterStage::fittedVoiceLineSeconds (kCharacterDelayMaxMs);

    // Only the families of the style models may play.
    SendReverbReach& reach = sizes.reverbReach;
    reach.largestDiffusion = 0.0f;
    for (const auto& style : kReverbStyles)
        if (!style.fdn)
        {
            reach.familyMask |= 1u << static_cast<unsigned> (getModelInfo (style.modelId).family);
            const auto styleParameters = makeStyleReverbParameters (style, 4.0f);
            reach.models.modelIds.push_back (style.modelId);
            reach.models.largestSizeFactor =
                std::max (reach.models.largestSizeFactor, modelSizeFactor (style.sizePercent));
            reach.longestPredelayMs = std::max (reach.longestPredelayMs, styleParameters.predelayMs);
            reach.largestDiffusion = std::max (reach.largestDiffusion, styleParameters.diffusion);
        }
    // The model reverb runs one sub-block at a time (processEngineSubBlock), so its scratch
    // buffers need hold no more than that.
    sizes.reverbScratchSamples = kReverbSendSamples;
    return sizes;
}

void DelayEngine::prepareSized (double rate, int maxBlockSamples, const EngineBlockSettings& settings,
                                VectorWidth width, const MemorySizes& sizes)
{
    sampleRate = rate;
    vectorWidth = width;
    // Borrowed rings go back to the model voice before either is sized again.
    forgetFdnBorrowing();
    const auto fs = static_cast<float> (rate);

    controlState.onePole800Hz = 1.0f - std::exp (-5026.548f / std::max (fs, 1000.0f));
    controlState.onePole20ms = 1.0f - std::exp (-1.0f / std::max (0.02f * fs, 1.0f));
    controlState.onePole1ms = 1.0f - std::exp (-1.0f / std::max (0.001f * fs, 1.0f));

    prepareDelayMemory (maxBlockSamples, sizes.delayMemoryLength);
    prepareFdnReverbAndStages (sizes);
    prepareModelReverb (sizes);
    wetStages.stereoSpread.prepare (rate);
    loopGate.prepare (rate);
    readGlide.readMotion.prepare (rate);
    setUpCharacterStages();

    reverbSend.modelStyleCache = -1;
    reverbSend.modelDecayCache = -1.0f;
    reverbSend.modelOutputGain = 1.0f;
    controlState.subBlockCountdown = 0;
    controlState.controlCountdown = 0;
    reverbSend.tailLimit = roundedSamples (kQuietSeconds, fs);

    resetState (false, false, settings);

    for (auto& set : typeSwitch.filterSets)
        prepareEngineFilters (set, rate);
    typeSwitch.activeFilterSet = 0;

    prepareFixedFilters();

    for (const auto& control : kSmoothedControls)
        (controlState.*control.member).reset (rate, control.rampSeconds);

    configure (settings);
}

// The delay memory, `length` samples a channel. Its zeroing walks 8.5 s and a block whatever the
// length.
void DelayEngine::prepareDelayMemory (int maxBlockSamples, int length)
{
    delayMemory.length = length;
    delayMemory.clearSpan = clearSpanFor (sampleRate, maxBlockSamples);
    delayMemory.buffer.setSize (2, delayMemory.length, false, false, true);
}

int DelayEngine::clearSpanFor (double rate, int maxBlockSamples) noexcept
{
    return maxBlockSamples + static_cast<int> (std::ceil (kDelayMemorySeconds * rate)) + kDelayMemoryMarginSamples;
}

// The FDN reverb, the character stages and the ensemble sized for the rate, and the FDN reverb's
// voicing of every type but "Diffused".
void DelayEngine::prepareFdnReverbAndStages (const MemorySizes& sizes)
{
    const double rate = sampleRate;
    reverbSend.fdnReverb.prepare (rate, sizes.fdnSize, sizes.fdnLongestPredelayMs, vectorWidth);
    wetStages.characterStageA.prepare (rate, sizes.characterLineSeconds, vectorWidth);
    wetStages.characterStageB.prepare (rate, sizes.characterLineSeconds, vectorWidth);
    wetStages.detune.prepare (rate, vectorWidth);

    // "VYR" voicing of every type but "Diffused".
    reverbSend.fdnReverb.setMode (kFdnNormal.mode);
    reverbSend.fdnReverb.setSize (kFdnNormal.size);
    reverbSend.fdnReverb.setPredelay (kFdnNormal.predelayMs);
    reverbSend.fdnReverb.width = 1.0f;
    reverbSend.fdnReverb.setInputGain (kFdnNormal.inputGain);
    reverbSend.fdnReverb.setDecay (4.0f);
    reverbSend.fdnReverb.setDamping (0.5f);
}

// The model reverb: sized for the reach, its send buffer, and the first style until the settings
// arrive.
void DelayEngine::prepareModelReverb (const MemorySizes& sizes)
{
    auto& model = reverbSend.reverbModel;
    model.prepareAsSend (sampleRate, sizes.reverbScratchSamples, sizes.reverbReach, vectorWidth);

    reverbSend.buffer.setSize (2, kReverbSendSamples, false, false, true);
    reverbSend.buffer.clear();

    // "SMOOTH" with a 4 s decay until the first settings arrive.
    model.setParameters (makeStyleReverbParameters (kReverbStyles[0], 4.0f));
}

// The fixed settings of both character stages: "Chorus" (A) and "Vibrato" (B).
void DelayEngine::setUpCharacterStages() noexcept
{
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
    setUpStage (wetStages.characterStageA, { 0.55f, 25.0f, 0.25f, false });
    setUpStage (wetStages.characterStageB, { 0.5f, 8.0f, 0.02f, true });
}

// The filters whose design follows the rate alone: the bucket-brigade colour, the wet filters'
// types and starting cut-offs, and the reverb return's damping.
void DelayEngine::prepareFixedFilters()
{
    const double rate = sampleRate;
    const auto fs = static_cast<float> (rate);
    for (auto& f : reverbSend.dampFilters)
        f.reset();
    for (auto& f : typeSwitch.bbdFilters)
        f.reset();

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    typeSwitch.bbdCoefficients =
        BiquadCoeffs<float>::fromDesign (Design::makePeakFilter (rate, 1500.0f, 0.2f, std::pow (10.0f, 0.22f)));
    for (auto& f : typeSwitch.bbdFilters)
        f.reset();

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& hp = wetOutput.highPass[ch];
        auto& lp = wetOutput.lowPass[ch];
        hp.prepare (rate);
        lp.prepare (rate);
        hp.setType (TptFilter::Type::highpass);
        lp.setType (TptFilter::Type::lowpass);
        hp.setResonance (0.707f);
        lp.setResonance (0.707f);
        hp.setCutoffFrequency (10.0f);
        lp.setCutoffFrequency (std::min (0.49f * fs, 20000.0f));
    }

    reverbSend.dampCoefficients = BiquadCoeffs<float>::fromDesign (
        Design::makePeakFilter (rate, std::min (0.45f * fs, 7000.0f), 0.2f, std::pow (10.0f, -0.6f)));
    reverbSend.dampReady = true;
    for (auto& f : reverbSend.dampFilters)
        f.reset();
}
//==============================================================================
// Configuration and resets.

template <typename Apply> void DelayEngine::forEachControl (const EngineBlockSettings& settings, Apply&& apply)
{
    for (const auto& control : kSmoothedControls)
        if (control.target != nullptr)
            apply (controlState.*control.member, control.target (settings));
}

void DelayEngine::configure (const EngineBlockSettings& settings)
{
    const auto& v = settings.values;
    const auto fs = static_cast<float> (sampleRate);

    forEachControl (settings, [] (juce::SmoothedValue<float>& control, float value)
                    { control.setCurrentAndTargetValue (value); });

    typeSwitch.delayType = clampDelayType (static_cast<int> (std::lround (v[kType])));
    typeSwitch.targetDelayType = typeSwitch.delayType;
    typeSwitch.active = false;
    typeSwitch.countdown = 0;
    typeSwitch.requestedDelayType = -1;
    controlState.pingPongRampsValid = false;
    controlState.typeSwitchGain.setCurrentAndTargetValue (1.0f);

    readGlide.syncOnCache = v[kSyncOn] > 0.5f;
    readGlide.noteCache = static_cast<int> (std::lround (v[kNote]));
    wetOutput.peak = 0.0f;
    wetOutput.quietSamples = 0;
    wetOutput.quietLimit = roundedSamples (kQuietSeconds, fs);
    wetOutput.audible = false;

    const auto filters = wetFilterTargets (v[kWetHpf], v[kWetLpf], fs);
    controlState.wetHighPassHz.setCurrentAndTargetValue (filters.highPassHz);
    controlState.wetLowPassHz.setCurrentAndTargetValue (filters.lowPassHz);
    controlState.wetHighPassOn.setCurrentAndTargetValue (filters.highPassOn ? 1.0f : 0.0f);
    controlState.wetLowPassOn.setCurrentAndTargetValue (filters.lowPassOn ? 1.0f : 0.0f);

    readGlide.spreadMs.setAll (v[kSpreadMs]);
    readGlide.spreadMs.length = roundedSamples (kSpreadCrossfadeSeconds, fs);
    readGlide.spreadMs.countdown = 0;

    wetOutput.highPassCacheHz = wetOutput.lowPassCacheHz = -1.0f;
    auto& set = typeSwitch.filterSets[typeSwitch.activeFilterSet];
    forgetCachedSettings (set);
    reverbSend.dampCacheDb = 999.0f;

    readGlide.lastDelayTimeMs = static_cast<float> (settings.delayTimeMs);
    const float d = static_cast<float> (sampleRate) * readGlide.lastDelayTimeMs * 0.001f;
    const float prepared = d < 1.0f ? 1.0f : std::min (static_cast<float> (delayMemory.length - 4), d);
    readGlide.delaySamples = readGlide.delayTargetSamples = readGlide.glideFromSamples = readGlide.glideToSamples =
        prepared;

    readGlide.glideLength = roundedSamples (kGlideSeconds, fs);
    readGlide.glideCountdown = 0;
    readGlide.readMotion.reset();
    readGlide.settleLength = roundedSamples (kSettleSeconds, fs);
    readGlide.settleCountdown = 0;
    readGlide.glidePending = false;
    readGlide.pendingGlideTarget = 0.0f;
    readGlide.pendingGlideTime = 0.05f;

    controlState.timeChangeDuck.setCurrentAndTargetValue (0.0f);
    controlState.engineGain.setCurrentAndTargetValue (settings.bypassed ? 0.0f : 1.0f);
}
void DelayEngine::reset (bool partial, const EngineBlockSettings& settings)
{
    // A full reset on the audio thread leaves the heavy members to later blocks.
    resetState (partial, true, settings);
}

void DelayEngine::runDeferredResets (std::uint32_t bits) noexcept
{
    bits &= delayMemory.pendingResets;
    if (bits == 0)
        return;
    if (bits & kDeferFdn)
        reverbSend.fdnReverb.reset();
    for (int stage = 0; stage < 4; ++stage)
        if (bits & (kDeferModelStage0 << stage))
            reverbSend.reverbModel.resetStage (stage);
    if (bits & kDeferSpreadAndStageA)
    {
        wetStages.stereoSpread.reset();
        wetStages.characterStageA.reset();
    }
    if (bits & kDeferStageB)
        wetStages.characterStageB.reset();
    if (bits & kDeferDetune)
        wetStages.detune.reset();
    delayMemory.pendingResets &= ~bits;
    delayMemory.usedSinceReset &= ~bits;
}
void DelayEngine::runNextDeferredReset() noexcept
{
    if (delayMemory.pendingResets != 0)
        runDeferredResets (delayMemory.pendingResets & (~delayMemory.pendingResets + 1u)); // the lowest pending bit
}

void DelayEngine::resetState (bool partial, bool deferHeavyResets, const EngineBlockSettings& settings)
{

    if (!partial)
    {
        // The delay memory counts as silent once nothing has been written since the reset; a
        // prepare zeroes it as well.
        if (!deferHeavyResets && delayMemory.buffer.getNumSamples() > 0)
            delayMemory.buffer.clear();
        reverbSend.buffer.clear();

        if (deferHeavyResets)
        {
            // Members that never ran since their last reset are still clean.
            delayMemory.pendingResets |= delayMemory.usedSinceReset;
        }
        else
        {
            delayMemory.pendingResets = 0;
            delayMemory.usedSinceReset = 0;
            reverbSend.fdnReverb.reset();
            reverbSend.reverbModel.reset();
            wetStages.stereoSpread.reset();
            wetStages.characterStageA.reset();
            wetStages.characterStageB.reset();
            wetStages.detune.reset();
        }
    }

    for (const int set : { 1, 0 })
        prepareTypeFilterSet (typeSwitch.filterSets[set]);
    typeSwitch.activeFilterSet = 0;
    typeSwitch.active = false;
    typeSwitch.countdown = 0;

    delayMemory.clearStep = -1;
    delayMemory.clearPosition = 0;
    wetStages.stageBlendValid = false;
    wetStages.stageSwitchDelay = 0;
    delayMemory.writePosition = 0;
    delayMemory.writtenSamples = 0;
    wetStages.stageSetupCacheValid = false;
    wetOutput.equalPowerInput = -1.0f;
    controlState.toneState[0] = controlState.toneState[1] = 0.0f;
    readGlide.modPhase = 0.0f;
    wetOutput.envelope = 0.0f;
    controlState.controlCountdown = 0;
    reverbSend.returnLive = false;
    reverbSend.active = false;
    reverbSend.tailSamples = 0;
    wetOutput.peak = 0.0f;
    wetOutput.quietSamples = 0;
    wetOutput.audible = false;
    controlState.lastChannelCount = 0;
    controlState.pingPongRampsValid = false;
    readGlide.glideCountdown = 0;
    readGlide.settleCountdown = 0;
    readGlide.glidePending = false;
    readGlide.pendingGlideTarget = 0.0f;
    readGlide.pendingGlideTime = 0.05f;
    controlState.timeChangeDuck.setCurrentAndTargetValue (0.0f);
    loopGate.reset();
    readGlide.readMotion.reset();

    for (auto& f : typeSwitch.bbdFilters)
        f.reset();
    for (auto& f : wetOutput.highPass)
        f.reset();
    for (auto& f : wetOutput.lowPass)
        f.reset();
    for (auto& f : reverbSend.dampFilters)
        f.reset();

    if (static_cast<float> (sampleRate) > 1.0f)
    {
        const auto ms = static_cast<float> (settings.delayTimeMs);
        const float d = ms * static_cast<float> (sampleRate) * 0.001f;
        const float delay = d < 1.0f ? 1.0f : std::min (static_cast<float> (delayMemory.length - 4), d);
        readGlide.delaySamples = readGlide.delayTargetSamples = readGlide.glideFromSamples = readGlide.glideToSamples =
            delay;
        readGlide.lastDelayTimeMs = ms;
    }

    delayMemory.isReset = true;
}
//==============================================================================
// Block-rate controls.

void DelayEngine::setTargets (const EngineBlockSettings& settings)
{
    const auto& v = settings.values;
    forEachControl (settings,
                    [] (juce::SmoothedValue<float>& control, float value) { control.setTargetValue (value); });
    controlState.engineGain.setTargetValue (settings.bypassed ? 0.0f : 1.0f);

    // A wet filter that is off keeps its cut-off.
    const auto filters = wetFilterTargets (v[kWetHpf], v[kWetLpf], static_cast<float> (sampleRate));
    if (filters.highPassOn)
        controlState.wetHighPassHz.setTargetValue (filters.highPassHz);
    if (filters.lowPassOn)
        controlState.wetLowPassHz.setTargetValue (filters.lowPassHz);
    controlState.wetHighPassOn.setTargetValue (filters.highPassOn ? 1.0f : 0.0f);
    controlState.wetLowPassOn.setTargetValue (filters.lowPassOn ? 1.0f : 0.0f);
}
void DelayEngine::advanceControls (int numSamples, const EngineBlockSettings& settings)
{
    for (const auto& control : kSmoothedControls)
        if (control.movesInBypass)
            (controlState.*control.member).skip (numSamples);
    readGlide.spreadMs.setAll (settings.values[kSpreadMs]);
    readGlide.spreadMs.countdown = 0;
}

//==============================================================================
// Clearing a released engine.

void DelayEngine::advanceClearing (int numSamples, const EngineBlockSettings& settings)
{
    if (delayMemory.clearStep == -1)
        return;
    if (delayMemory.clearStep == 0)
    {
        const int chunk = std::clamp (kClearChunkPerSample * numSamples, kMinClearChunk, kMaxClearChunk);
        const int count = std::min (chunk, delayMemory.clearSpan - delayMemory.clearPosition);
        const int inMemory = std::clamp (delayMemory.length - delayMemory.clearPosition, 0, std::max (count, 0));
        if (inMemory > 0 && !delayMemory.buffer.hasBeenCleared())
            for (int ch = 0; ch < delayMemory.buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::clear (delayMemory.buffer.getWritePointer (ch, delayMemory.clearPosition),
                                                    inMemory);
        delayMemory.clearPosition += std::max (count, 0);
        if (delayMemory.clearPosition >= delayMemory.clearSpan)
            delayMemory.clearStep = 1;
        return;
    }

    const int step = delayMemory.clearStep;
    delayMemory.clearStep = step + 1;
    // Members that did not run since their last reset are skipped: they are clean.
    const auto resetIfUsed = [this] (std::uint32_t bits)
    {
        delayMemory.pendingResets |= delayMemory.usedSinceReset & bits;
        runDeferredResets (bits);
    };
    switch (step)
    {
    case 1:
        resetIfUsed (kDeferFdn);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        resetIfUsed (static_cast<std::uint32_t> (kDeferModelStage0) << (step - 2));
        break;
    case 6:
        resetIfUsed (kDeferSpreadAndStageA);
        break;
    case 7:
        resetIfUsed (kDeferStageB);
        break;
    case 8:
        resetIfUsed (kDeferDetune);
        reverbSend.buffer.clear();
        break;
    default:
        resetState (true, true, settings);
        break;
    }
    jassert (step <= kLastClearStep);
}

//==============================================================================
// The FDN reverb's sample memory, for engines that take turns with one.

int DelayEngine::reverbStyleIndex() const noexcept
{
    return std::clamp (static_cast<int> (std::lround (controlState.parameters[kReverbMode])), 0, kNumReverbStyles - 1);
}

bool DelayEngine::runsFdnReverb() const noexcept
{
    return kReverbStyles[static_cast<size_t> (reverbStyleIndex())].fdn;
}

void DelayEngine::passFdnMemoryTo (DelayEngine& to) noexcept
{
    // The rings hold only zeros while the reverb has not run since its last reset; otherwise they
    // are cleared on the way, since the receiving engine's own would have been reset before it runs
    // the reverb again. Positions, delays and every other state stay with each engine.
    const bool silent = (delayMemory.usedSinceReset & kDeferFdn) == 0;
    const auto from = fdnRings (reverbSend.fdnReverb);
    const auto into = fdnRings (to.reverbSend.fdnReverb);
    jassert (reverbSend.fdnRingSlots == to.reverbSend.fdnRingSlots);
    for (std::size_t i = 0; i < from.size(); ++i)
    {
        if (!reverbSend.fdnRingSlots.empty() && reverbSend.fdnRingSlots[i] >= 0)
            continue; // each engine borrows this ring from its own model voice
        jassert (into[i]->empty());
        from[i]->swap (*into[i]);
        if (!silent)
            std::fill (into[i]->begin(), into[i]->end(), 0.0f);
    }
}

void DelayEngine::dropFdnMemory()
{
    for (auto* ring : fdnRings (reverbSend.fdnReverb))
        std::vector<float>().swap (*ring);
}

void DelayEngine::forgetFdnBorrowing() noexcept
{
    if (reverbSend.fdnMemoryBorrowed)
        moveBorrowedFdnMemory (false);
    reverbSend.fdnRingSlots.clear();
    reverbSend.fdnRingSizes.clear();
}

void DelayEngine::borrowFdnMemoryFromModelVoice()
{
    forgetFdnBorrowing();

    struct PoolSlot
    {
        std::int32_t id;
        std::size_t capacity;
    };
    std::vector<PoolSlot> slots;
    auto& voice = reverbSend.reverbModel.modelVoice;
    for (int k = 0; k < ModelVoice::kFamilyEngineCount; ++k)
    {
        auto& engine = voice.familyEngine (k);
        engine.lendPool();
        for (std::size_t j = 0; j < engine.poolSlotCount(); ++j)
            slots.push_back (
                { k * kFdnSlotsPerFamilyEngine + static_cast<std::int32_t> (j), engine.poolSlot (j).capacity() });
    }
    for (int side = 0; side < ReverbModelEngine::kReflectionLineCount; ++side)
        slots.push_back ({ kFdnReflectionSlots + side, reverbSend.reverbModel.reflectionLine (side).capacity() });

    // Largest rings first, each to the largest buffer left if that covers it.
    const auto rings = fdnRings (reverbSend.fdnReverb);
    std::vector<std::size_t> order (rings.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [&rings] (std::size_t a, std::size_t b) { return rings[a]->size() > rings[b]->size(); });
    std::stable_sort (slots.begin(), slots.end(),
                      [] (const PoolSlot& a, const PoolSlot& b) { return a.capacity > b.capacity; });
    reverbSend.fdnRingSlots.assign (rings.size(), -1);
    reverbSend.fdnRingSizes.assign (rings.size(), 0);
    std::size_t next = 0;
    const auto borrow = [&] (std::size_t ring)
    {
        reverbSend.fdnRingSlots[ring] = slots[next++].id;
        std::vector<float>().swap (*rings[ring]);
    };
    for (const auto i : order)
    {
        reverbSend.fdnRingSizes[i] = rings[i]->size();
        if (next < slots.size() && !rings[i]->empty() && slots[next].capacity >= rings[i]->size())
            borrow (i);
    }
    // The rings left, largest first, each to the largest buffer left, grown to the ring's size: the
    // growth costs less than the ring it frees.
    for (const auto i : order)
        if (reverbSend.fdnRingSlots[i] < 0 && next < slots.size() && !rings[i]->empty())
        {
            fdnSlotBuffer (slots[next].id).reserve (rings[i]->size());
            borrow (i);
        }
    for (int k = 0; k < ModelVoice::kFamilyEngineCount; ++k)
        voice.familyEngine (k).returnPool();
    if (std::none_of (reverbSend.fdnRingSlots.begin(), reverbSend.fdnRingSlots.end(),
                      [] (std::int32_t slot) { return slot >= 0; }))
        forgetFdnBorrowing();
}

void DelayEngine::followFdnMemory() noexcept
{
    if (!reverbSend.fdnRingSlots.empty() && runsFdnReverb() != reverbSend.fdnMemoryBorrowed)
        moveBorrowedFdnMemory (!reverbSend.fdnMemoryBorrowed);
}

void DelayEngine::moveBorrowedFdnMemory (bool toFdn) noexcept
{
    // The model reverb is idle while the FDN reverb holds its buffers, and its voice and reflection
    // cluster empty their lines in the reset that runs before it plays again; the FDN reverb finds
    // its rings silent, as its own would be when it next runs: reset since it last ran, or owing a
    // reset that runs first.
    auto& voice = reverbSend.reverbModel.modelVoice;
    if (toFdn)
        for (int k = 0; k < ModelVoice::kFamilyEngineCount; ++k)
            voice.familyEngine (k).lendPool();
    const auto rings = fdnRings (reverbSend.fdnReverb);
    for (std::size_t i = 0; i < rings.size(); ++i)
    {
        const std::int32_t slot = reverbSend.fdnRingSlots[i];
        if (slot < 0)
            continue;
        rings[i]->swap (fdnSlotBuffer (slot));
        if (toFdn)
            rings[i]->assign (reverbSend.fdnRingSizes[i], 0.0f); // within the buffer's capacity
    }
    if (!toFdn)
    {
        for (int k = 0; k < ModelVoice::kFamilyEngineCount; ++k)
            voice.familyEngine (k).returnPool();
        reverbSend.reverbModel.returnReflectionLines();
    }
    reverbSend.fdnMemoryBorrowed = toFdn;
}

std::vector<float>& DelayEngine::fdnSlotBuffer (std::int32_t slot) noexcept
{
    if (slot >= kFdnReflectionSlots)
        return reverbSend.reverbModel.reflectionLine (slot - kFdnReflectionSlots);
    return reverbSend.reverbModel.modelVoice.familyEngine (slot / kFdnSlotsPerFamilyEngine)
        .poolSlot (static_cast<std::size_t> (slot % kFdnSlotsPerFamilyEngine));
}
