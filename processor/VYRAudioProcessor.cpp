/*
 * Sets up one effect instance and hands work to the objects it owns. The constructor builds the
 * parameter state, a preset store with the default preset already loaded, the slot bank and the
 * audio road. It then starts a 16 ms poller that runs handleAsyncUpdate on the message thread,
 * which broadcasts a change whenever the slot bank reports one. Audio calls go to the road; before
 * prepare and before each block, the road is first given the current channel counts and play head.
 * Host state is saved and restored by the slot bank, and the meter, tempo and analog-stage
 * accessors pass straight through to the road.
 */
#include "processor/VYRAudioProcessor.h"

#include "processor/BlockRoad.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int kPollerPeriodMs = 16;

/** The preset store of a new instance, with "Factory/Default" loaded into the live parameters. */
std::unique_ptr<PresetStore> makePresetStore (juce::AudioProcessorValueTreeState& parameters)
{
    // Both properties are written into the state before the store is built and before the default
    // preset is loaded.
    parameters.state.setProperty ("filterOffSentinelsVersion", 1, nullptr);
    parameters.state.setProperty ("vyrDampDirectionVersion", 1, nullptr);

    auto store = std::make_unique<PresetStore> (parameters, "VYR");
    const auto defaultFile = store->resolvePresetFile ("Factory/Default");
    // A missing default preset is not an error; the parameters then keep their layout defaults.
    if (defaultFile != juce::File() && defaultFile.existsAsFile())
        store->loadPresetFile (defaultFile);
    return store;
}

} // namespace

VYRAudioProcessor::VYRAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterState (*this, nullptr, "VYRParamsV2", createParameterLayout()), poller ([this] { handleAsyncUpdate(); }),
    presetStore (makePresetStore (parameterState)),
    slotBank (parameterState, *presetStore, [this] { poller.request(); }),
    road (std::make_unique<BlockRoad> (parameterState))
{
    poller.startTimer (kPollerPeriodMs);
}

VYRAudioProcessor::~VYRAudioProcessor()
{
    // Stops the timer and clears any pending poll and slot message, so that no callback reaches a
    // half-destroyed object.
    poller.stopTimer();
    poller.pending.store (false);
    slotBank.cancelPendingChangeMessage();
}

void VYRAudioProcessor::handleAsyncUpdate()
{
    // A change is broadcast only when the slot bank reports that something changed.
    if (slotBank.handleAsyncUpdate())
        sendChangeMessage();
}

void VYRAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The value passed depends on whether the output has at least two channels.
    slotBank.prepareOnce (getTotalNumOutputChannels() >= 2 ? 10.0f : 0.0f);
    road->setHost (getTotalNumInputChannels(), getTotalNumOutputChannels(), getPlayHead());
    road->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

void VYRAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Channel counts and the play head are passed again for each block, because the host can
    // change them after prepare.
    road->setHost (getTotalNumInputChannels(), getTotalNumOutputChannels(), getPlayHead());
    road->processBlock (buffer);
}

void VYRAudioProcessor::releaseResources()
{
    road->releaseResources();
    slotBank.cancelPendingChangeMessage();
}

void VYRAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    slotBank.getStateInformation (destData);
}

void VYRAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    slotBank.setStateInformation (data, sizeInBytes);
}

//==============================================================================
double VYRAudioProcessor::getTailLengthSeconds() const
{
    // Reports an infinite tail, so the host keeps calling processBlock after the input goes
    // silent.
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
    // The accepted layouts are mono to mono, mono to stereo and stereo to stereo; stereo to mono
    // is rejected.
    return (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
}

juce::AudioProcessorParameter* VYRAudioProcessor::getBypassParameter() const
{
    return parameterState.getParameter (parameterId (rawBypassOn));
}

float VYRAudioProcessor::getOutputLevelDb (int channel) const noexcept
{
    return road->getOutputLevelDb (channel);
}

int VYRAudioProcessor::getMeterUpdateCount() const noexcept
{
    return road->getMeterUpdateCount();
}

const TempoSnapshot& VYRAudioProcessor::getTempoSnapshot() const noexcept
{
    return road->getTempoSnapshot();
}

float VYRAudioProcessor::getDisplayDelayMs() const noexcept
{
    return road->getDisplayDelayMs();
}

VYRAudioProcessor::AnalogStage VYRAudioProcessor::getAnalogStage() const noexcept
{
    return { road->isAnalogStageOn(), road->getAnalogStageAmount(), road->isAnalogCurveRational() };
}

void VYRAudioProcessor::setAnalogStage (const AnalogStage& settings) noexcept
{
    road->setAnalogStage (settings.on, settings.amount, settings.rationalCurve);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plugin wrapper calls this to create each new instance.
    return new VYRAudioProcessor();
}
