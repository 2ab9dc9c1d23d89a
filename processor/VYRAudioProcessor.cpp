#include "processor/VYRAudioProcessor.h"

#include "dsp/DspPrimitives.h"
#include "processor/DelayTypeShaping.h"

#include <cmath>
#include <limits>

const std::array<const char*, VYRAudioProcessor::numRawParams> VYRAudioProcessor::rawParameterIds{
    "bypassOn",
    "inputGain",
    "outputGain",
    "clipMode",
    "tubeMix",
    "vyrDelayTimeMs",
    "vyrDelaySyncOn",
    "vyrDelayNote",
    "vyrDelayFeedback",
    "vyrDelayMix",
    "vyrDelayType",
    "vyrDelayStyle",
    "vyrDelayTone",
    "vyrDelayWidth",
    "vyrDelayDrive",
    "vyrDelayMod",
    "vyrDelayDetune",
    "vyrDelayModMode",
    "vyrDelayDuck",
    "vyrDelayWetHpf",
    "vyrDelayWetLpf",
    "vyrDelaySpreadMs",
    "vyrDelayRateHz",
    "vyrDelayReverbMode",
    "vyrDelayReverbSend",
    "vyrDelayReverbDecay",
    "vyrDelayReverbDamp"
};

namespace
{
constexpr int kPollerPeriodMs = 16;
constexpr int kMinBufferSamples = 32768;

/** The same conversion the block road uses for its gain targets, so that a prepared ramp already
    sits on the first block's target instead of gliding one rounding step towards it. */
float decibelsToGain (float db) noexcept
{
    return decibelsToGainAboveFloor (db, -100.0f);
}

/** Ramp length for a time given as a 32-bit float widened to double, as the ramps are specified. */
double floatSeconds (float seconds) noexcept
{
    return (double)seconds;
}
} // namespace

VYRAudioProcessor::VYRAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterState (*this, nullptr, "VYRParamsV2", createParameterLayout()), poller ([this] { handleAsyncUpdate(); })
{
    engines[0] = std::make_unique<DelayEngine>();
    engines[1] = std::make_unique<DelayEngine>();
    activeEngine = engines[0].get();

    parameterState.state.setProperty ("filterOffSentinelsVersion", 1, nullptr);
    parameterState.state.setProperty ("vyrDampDirectionVersion", 1, nullptr);

    presetStore = std::make_unique<PresetStore> (parameterState, "VYR");
    const auto defaultFile = presetStore->resolvePresetFile ("Factory/Default");
    if (defaultFile != juce::File() && defaultFile.existsAsFile())
        presetStore->loadPresetFile (defaultFile);

    for (auto& slot : slots)
    {
        const juce::ScopedLock sl (slotLock);
        const juce::ScopedLock kl (presetKeyLock);
        slot.presetKey = "Factory/Default";
    }
    for (auto& slot : slots)
    {
        slot.hasBaseline = false;
        slot.dirtyMask.store (0);
        slot.dirty.store (false);
        for (auto& value : slot.baseline)
            value.store (0.0f);
    }

    for (int i = 0; i < numRawParams; ++i)
        rawValues[(size_t)i] = parameterState.getRawParameterValue (rawParameterIds[(size_t)i]);

    for (int i = 0; i < kNumSlotParams; ++i)
    {
        slotParamIds[(size_t)i] = kSlotParameterIds[(size_t)i];
        slotParams[(size_t)i] = parameterState.getParameter (slotParamIds[(size_t)i]);
        if (slotParams[(size_t)i] != nullptr)
            parameterState.addParameterListener (slotParamIds[(size_t)i], this);
    }

    // The loaded "Factory/Default" is what both slots start from: a fresh instance tracks its
    // changes and saves the same baselines that a reloaded one does.
    for (int slot = 0; slot < (int)slots.size(); ++slot)
        captureSlotBaseline (slot);
    primeOtherSlot();

    outputLevelDb[0].store (-100.0f);
    outputLevelDb[1].store (-100.0f);

    poller.startTimer (kPollerPeriodMs);
}

VYRAudioProcessor::~VYRAudioProcessor()
{
    poller.stopTimer();
    poller.pending.store (false);
    cancelPendingUpdate();
    stateChangedPending.store (false);
    for (const auto& id : slotParamIds)
        if (id.isNotEmpty())
            parameterState.removeParameterListener (id, this);
}

//==============================================================================
float VYRAudioProcessor::getRaw (RawParam which, float fallback) const noexcept
{
    const auto* raw = rawValues[(size_t)which];
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback;
}

void VYRAudioProcessor::publishNeutralTempo() noexcept
{
    tempoSnapshot.sequence.fetch_add (1);
    tempoSnapshot.isPlaying.store (false);
    tempoSnapshot.delayMs.store (500.0);
    tempoSnapshot.phase.store (0.0);
    tempoSnapshot.stampMs.store (juce::Time::getMillisecondCounter());
    tempoSnapshot.holdMs.store (250.0);
    tempoSnapshot.sequence.fetch_add (1);
}

void VYRAudioProcessor::primeOtherSlot()
{
    if (otherSlotPrimed)
        return;
    const int other = currentSlot.load() == 0 ? 1 : 0;
    bool otherEmpty;
    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        otherEmpty = slots[(size_t)other].stateBlob.isEmpty();
    }
    if (otherEmpty)
    {
        juce::MemoryBlock blob;
        captureLiveStateBlob (blob);
        const juce::SpinLock::ScopedLockType bl (blobLock);
        slots[(size_t)other].stateBlob = std::move (blob);
    }
    otherSlotPrimed = true;
}

void VYRAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock sl (slotLock);
    currentSampleRate = sampleRate;

    tempoSnapshot.positionSeconds = 0.0;
    publishNeutralTempo();

    primeOtherSlot();

    if (!hostStateRestored && !defaultSpreadScheduled)
    {
        deferredSpreadMs = getTotalNumOutputChannels() >= 2 ? 10.0f : 0.0f;
        deferredSpreadPending.store (true);
        poller.request();
        defaultSpreadScheduled = true;
    }

    maxBlockSize = std::max (maximumExpectedSamplesPerBlock, kMinBufferSamples);
    dryBuffer.setSize (2, maxBlockSize, false, false, true);
    fadingEngineInput.setSize (2, maxBlockSize, false, false, true);
    mixLanes.setSize (4, maxBlockSize, false, false, true);

    ducker.prepare (sampleRate);
    duckAmount.reset (sampleRate, 0.02);
    duckAmount.setCurrentAndTargetValue (getRaw (rawDelayDuck, 0.0f));

    engineFadeLanes.setSize (2, maxBlockSize, false, false, true);

    fadingEngine = nullptr;
    for (auto& engine : engines)
    {
        activeEngine = engine.get();
        prepareEngines (sampleRate);
    }
    activeEngine = engines[0].get();

    engineSwitchFade.reset (sampleRate, 0.1);
    engineSwitchFade.setCurrentAndTargetValue (1.0f);
    fadingEngineGain.reset (sampleRate, 0.3);
    fadingEngineGain.setCurrentAndTargetValue (1.0f);

    const auto resetFilters = [this]
    {
        for (auto& f : tubePreFilters)
            f.reset();
        for (auto& f : tubePostFilters)
            f.reset();
        for (auto& f : outputLowPass)
            f.reset();
        for (auto& f : outputHighPass)
            f.reset();
    };
    resetFilters();
    using FloatDesign = juce::dsp::IIR::ArrayCoefficients<float>;
    tubePreCoefficients =
        BiquadCoeffs<float>::fromDesign (FloatDesign::makePeakFilter (sampleRate, 1500.0f, 0.707f, 1.0f));
    tubePostCoefficients =
        BiquadCoeffs<float>::fromDesign (FloatDesign::makePeakFilter (sampleRate, 5500.0f, 3.0f, 1.0f));
    outputLowPassCoefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (
        sampleRate, (float)std::min (0.49 * sampleRate, 20000.0), 0.707f);
    for (auto& f : outputLowPass)
        f.coefficients = outputLowPassCoefficients;
    outputHighPassCoefficients = BiquadCoeffs<double>::fromDesign (
        juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, 10.0, 0.707));
    resetFilters();

    limiterGain = { 1.0f, 1.0f };

    inputGainRamp.reset (sampleRate, floatSeconds (0.02f));
    outputGainRamp.reset (sampleRate, floatSeconds (0.02f));
    tubeRamp.reset (sampleRate, floatSeconds (0.02f));
    bypassRamp.reset (sampleRate, floatSeconds (0.025f));
    limiterMixRamp.reset (sampleRate, floatSeconds (0.023f));
    limiterReleaseRamp.reset (sampleRate, floatSeconds (0.023f));

    inputGainRamp.setCurrentAndTargetValue (decibelsToGain (getRaw (rawInputGain, 0.0f)));
    outputGainRamp.setCurrentAndTargetValue (decibelsToGain (getRaw (rawOutputGain, 0.0f)));
    tubeRamp.setCurrentAndTargetValue (getRaw (rawTubeMix, 0.0f) / 100.0f);
    bypassRamp.setCurrentAndTargetValue (getRaw (rawBypassOn, 0.0f) > 0.5f ? 0.0f : 1.0f);

    const int mode = (int)getRaw (rawClipMode, 1.0f);
    limiterRelease = limiterReleaseCoefficient (mode, (float)sampleRate);
    lastClipMode = mode;
    limiterMixRamp.setCurrentAndTargetValue (mode != 0 ? 1.0f : 0.0f);
    limiterReleaseRamp.setCurrentAndTargetValue (limiterRelease);

    limiterRate = 0.0f;
    lastTubeAmount = std::numeric_limits<float>::quiet_NaN();
}

void VYRAudioProcessor::releaseResources()
{
    publishNeutralTempo();
    cancelPendingUpdate();
    stateChangedPending.store (false);
}

//==============================================================================
double VYRAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

bool VYRAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
}

juce::AudioProcessorParameter* VYRAudioProcessor::getBypassParameter() const
{
    return parameterState.getParameter ("bypassOn");
}

float VYRAudioProcessor::getOutputLevelDb (int channel) const noexcept
{
    return outputLevelDb[(size_t)juce::jlimit (0, 1, channel)].load (std::memory_order_relaxed);
}

juce::AudioProcessorEditor* VYRAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VYRAudioProcessor();
}
