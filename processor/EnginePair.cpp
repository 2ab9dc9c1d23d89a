// The engine pair: the parameter snapshot of each block, the settings record each engine renders
// with, the switch to the spare engine on a change of reverb style with the old engine ringing out,
// and the clearing of a released engine spread over many blocks.

#include "processor/EnginePair.h"

#include "dsp/engine/ReverbStyles.h"

#include <algorithm>
#include <cmath>

namespace
{
// The 22 engine parameters are the last 22 raw values, in the same order. Each engine parameter is
// paired with its raw value by name here, and the check below holds every pair in place: a
// parameter inserted into one list and appended to the other fails the build.
constexpr int kFirstEngineRawValue = rawDelayTimeMs;

struct EngineRawPair
{
    EngineParam engine;
    RawParam raw;
};

constexpr std::array<EngineRawPair, kNumEngineParams> kEngineRawPairs{ {
    { kTimeMs, rawDelayTimeMs },
    { kSyncOn, rawDelaySyncOn },
    { kNote, rawDelayNote },
    { kFeedback, rawDelayFeedback },
    { kMix, rawDelayMix },
    { kType, rawDelayType },
    { kStyle, rawDelayStyle },
    { kTone, rawDelayTone },
    { kWidth, rawDelayWidth },
    { kDrive, rawDelayDrive },
    { kMod, rawDelayMod },
    { kDetune, rawDelayDetune },
    { kModMode, rawDelayModMode },
    { kDuck, rawDelayDuck },
    { kWetHpf, rawDelayWetHpf },
    { kWetLpf, rawDelayWetLpf },
    { kSpreadMs, rawDelaySpreadMs },
    { kRateHz, rawDelayRateHz },
    { kReverbMode, rawDelayReverbMode },
    { kReverbSend, rawDelayReverbSend },
    { kReverbDecay, rawDelayReverbDecay },
    { kReverbDamp, rawDelayReverbDamp },
} };

constexpr bool engineParamsAreTheRawTail()
{
    if (numRawParams - kFirstEngineRawValue != kNumEngineParams)
        return false;
    for (int i = 0; i < kNumEngineParams; ++i)
    {
        const auto& pair = kEngineRawPairs[static_cast<size_t> (i)];
        if (pair.engine != i || pair.raw != kFirstEngineRawValue + i)
            return false;
    }
    return true;
}
static_assert (engineParamsAreTheRawTail(), "each engine parameter sits at its raw value's place in the tail");

// One style runs the FDN reverb, so the two engines rendering together (whose styles differ) never
// both run it, and can take turns with one FDN reverb memory.
constexpr int kFdnStyleCount = []
{
    int count = 0;
    for (const auto& style : kReverbStyles)
        count += style.fdn ? 1 : 0;
    return count;
}();
static_assert (kFdnStyleCount == 1, "one style runs the FDN reverb");

constexpr float kFadeSilentLevel = 1.0e-6f;
constexpr float kTailMarginSeconds = 0.5f;
constexpr float kMinTailSeconds = 4.0f;

} // namespace

//==============================================================================
EnginePair::EnginePair (const RawValues& raw, const TempoSnapshot& tempoRecord) : rawValues (raw), tempo (tempoRecord)
{
    engines[0] = std::make_unique<DelayEngine>();
    engines[1] = std::make_unique<DelayEngine>();
    activeEngine = engines[0].get();
}

float EnginePair::engineRawValue (int index) const noexcept
{
    // A value that is not a finite number (a host can send NaN through a linear range) is read as
    // the parameter's default.
    const float value = rawValues[static_cast<size_t> (kFirstEngineRawValue + index)]->load (std::memory_order_relaxed);
    return std::isfinite (value) ? value : kEngineParameterDefaults[static_cast<size_t> (index)];
}

void EnginePair::loadParameterSnapshot() noexcept
{
    for (int i = 0; i < kNumEngineParams; ++i)
        parameterSnapshot[static_cast<size_t> (i)] = engineRawValue (i);
}

void EnginePair::snapshotEngineParameters() noexcept
{
    loadParameterSnapshot();
    activeEngine->setParameters (parameterSnapshot);
}

EngineBlockSettings EnginePair::settingsFor (DelayEngine& engine, bool fading) const noexcept
{
    EngineBlockSettings s;
    // A fading engine keeps the settings it was rendered with, except the shared feedback, mix and
    // stereo style; every engine keeps the reverb style it was configured for.
    if (fading)
    {
        s.values = engine.getParameters();
        for (const int shared : { kFeedback, kMix, kStyle })
            s.values[static_cast<size_t> (shared)] = parameterSnapshot[static_cast<size_t> (shared)];
    }
    else
    {
        s.values = parameterSnapshot;
        s.values[kReverbMode] = engine.getParameters()[kReverbMode];
    }
    // A fading engine keeps its own tempo; the others follow the play head's.
    s.delayTimeMs = engine.delayTimeMsFor (s.values, fading ? 0.0 : tempo.bpm);
    s.bypassed = rawValues[static_cast<size_t> (rawBypassOn)]->load (std::memory_order_relaxed) > 0.5f;
    return s;
}

double EnginePair::resolveActiveDelayTimeMs (double hostBpm) noexcept
{
    return activeEngine->delayTimeMsFor (parameterSnapshot, hostBpm);
}

//==============================================================================
void EnginePair::prepare (double sampleRate, int maxBlockSize, VectorWidth width)
{
    fadingEngineInput.setSize (2, maxBlockSize, false, false, true);
    engineFadeLanes.setSize (2, maxBlockSize, false, false, true);

    fadingEngine = nullptr;
    for (auto& engine : engines)
    {
        activeEngine = engine.get();
        snapshotEngineParameters();
        engine->prepare (sampleRate, maxBlockSize, settingsFor (*engine, false), width);
    }
    activeEngine = engines[0].get();

    // Only the FDN style runs the FDN reverb, and the engines rendering together (the active and
    // the fading one) never have the same style: one memory serves both, the other engine's is
    // freed.
    // Each engine's FDN reverb borrows what rings it can from its own model voice, idle while
    // the FDN reverb runs; the road passes the rest.
    fdnMemoryHolder = engines[0].get();
    for (auto& engine : engines)
        engine->borrowFdnMemoryFromModelVoice();
    engines[1]->dropFdnMemory();

    engineSwitchFade.reset (sampleRate, 0.1);
    engineSwitchFade.setCurrentAndTargetValue (1.0f);
    fadingEngineGain.reset (sampleRate, 0.3);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);
}

void EnginePair::lendFdnMemoryTo (DelayEngine& engine) noexcept
{
    engine.followFdnMemory();
    if (fdnMemoryHolder == nullptr || fdnMemoryHolder == &engine || !engine.runsFdnReverb())
        return;
    // The holder is not rendering the FDN style: it is idle, or renders the other style of a
    // switch. Either way its reverb is reset before it runs the FDN style again.
    jassert (!fdnMemoryHolder->runsFdnReverb() || (fdnMemoryHolder != activeEngine && fdnMemoryHolder != fadingEngine));
    fdnMemoryHolder->passFdnMemoryTo (engine);
    fdnMemoryHolder = &engine;
}

void EnginePair::reset()
{
    for (auto& engine : engines)
        engine->reset (false, settingsFor (*engine, false));
    snapshotEngineParameters();
    activeEngine->configure (settingsFor (*activeEngine, false));
    fadingEngine = nullptr;
    engineSwitchFade.setCurrentAndTargetValue (1.0f);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);
}

void EnginePair::clearSpareEngineStep (int n)
{
    for (auto& engine : engines)
        if (engine.get() != activeEngine && engine.get() != fadingEngine && engine->isClearing())
            engine->advanceClearing (n, settingsFor (*engine, false));
}

void EnginePair::advanceDeferredResets() noexcept
{
    for (auto& engine : engines)
        engine->runNextDeferredReset();
}

void EnginePair::setTargets()
{
    activeSettings = settingsFor (*activeEngine, false);
    activeEngine->setTargets (activeSettings);
}

void EnginePair::advanceWhileBypassed (int numSamples)
{
    activeEngine->advanceControls (numSamples, activeSettings);

    // While the road is settled in bypass the engines are not rendered: their deferred resets and
    // a released engine's clearing move on here.
    clearSpareEngineStep (numSamples);
    advanceDeferredResets();
}

bool EnginePair::switchEngineOnStyleChange (bool bypass, float sampleRate)
{
    // A change of reverb style moves the input to the spare engine; the old one rings out.
    const float wantedStyle = parameterSnapshot[kReverbMode];
    const float ownStyle = activeEngine->getParameters()[kReverbMode];
    const bool styleDiffers = !(wantedStyle == ownStyle);
    if (!styleDiffers || bypass || engineSwitchFade.isSmoothing())
        return false;

    if (fadingEngine != nullptr)
    {
        fadingEngineGain.setTargetValue (0.0f);
        return false;
    }

    auto* spare = engines[0].get() == activeEngine ? engines[1].get() : engines[0].get();
    if (spare->isClearing())
        return false;

    auto& old = *activeEngine;
    old.beginRingOut (sampleRate, kTailMarginSeconds, kMinTailSeconds);
    fadingEngine = &old;
    activeEngine = spare;
    // The new engine must not carry resets left over from a reset on the audio thread.
    spare->runPendingResets();
    snapshotEngineParameters();
    spare->configure (settingsFor (*spare, false));
    // The dry/wet balance is heard at once, whichever engine renders it: the engine that takes
    // over carries on from where the old one's mix ramp stood, so a mix change in the same block
    // (a preset, a host state) or just before it still ramps.
    spare->continueMixFrom (old);
    engineSwitchFade.setCurrentAndTargetValue (0.0f);
    engineSwitchFade.setTargetValue (1.0f);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);
    return true;
}

void EnginePair::renderFadingEngine (juce::AudioBuffer<float>& buffer, int workChannels, int n,
                                    const EngineBlockSettings& settings)
{
    juce::AudioBuffer<float> fadingView (fadingEngineInput.getArrayOfWritePointers(), workChannels, n);
    fadingEngine->renderBlock (fadingView, workChannels, n, settings);

    for (int i = 0; i < n; ++i)
    {
        const float g = fadingEngineGain.getNextValue();
        for (int c = 0; c < workChannels; ++c)
            buffer.getWritePointer (c)[i] += g * fadingView.getReadPointer (c)[i];
    }

    auto& fading = *fadingEngine;
    const bool tailDied = !fading.isWetAudible() && !engineSwitchFade.isSmoothing();
    const bool fadedOut = fadingEngineGain.getCurrentValue() <= kFadeSilentLevel && !fadingEngineGain.isSmoothing();
    if (tailDied || fadedOut)
    {
        fading.beginClearing();
        fadingEngine = nullptr;
    }
}

void EnginePair::fillFadeLanes (int n)
{
    float* newLane = engineFadeLanes.getWritePointer (0);
    float* oldLane = engineFadeLanes.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        const float f = engineSwitchFade.getNextValue();
        newLane[i] = f;
        oldLane[i] = 1.0f - f;
    }
}

void EnginePair::render (juce::AudioBuffer<float>& buffer, int workChannels, int n, const BlockContext& context,
                         const MixLanes& lanes)
{
    clearSpareEngineStep (n);
    advanceDeferredResets();
    const bool switched = switchEngineOnStyleChange (context.bypassed, context.sampleRate);

    const bool crossfade = fadingEngine != nullptr || engineSwitchFade.isSmoothing();
    if (crossfade)
    {
        for (int c = 0; c < workChannels; ++c)
            fadingEngineInput.copyFrom (c, 0, buffer, c, 0, n);
        fillFadeLanes (n);
    }

    auto active = switched ? settingsFor (*activeEngine, false) : activeSettings;
    active.bypassed = context.bypassed;
    active.analogCurveRational = context.curveRational;
    active.stereoInput = context.stereoInput;
    active.fadeLane = crossfade ? engineFadeLanes.getReadPointer (0) : nullptr;
    active.dryLanes[0] = lanes.dry[0];
    active.dryLanes[1] = lanes.dry[1];
    active.wetLane = lanes.wetGain;
    lendFdnMemoryTo (*activeEngine);
    activeEngine->renderBlock (buffer, workChannels, n, active);

    if (fadingEngine != nullptr)
    {
        auto fading = settingsFor (*fadingEngine, true);
        fading.bypassed = false;
        fading.analogCurveRational = context.curveRational;
        fading.stereoInput = context.stereoInput;
        fading.fadeLane = crossfade ? engineFadeLanes.getReadPointer (1) : nullptr;
        lendFdnMemoryTo (*fadingEngine);
        renderFadingEngine (buffer, workChannels, n, fading);
    }
}

void EnginePair::keepParameterSnapshot() noexcept
{
    activeEngine->setParametersExceptReverbStyle (parameterSnapshot);
}
