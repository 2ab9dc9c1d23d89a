#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/MessageThreadPoller.h"
#include "processor/TempoSnapshot.h"
#include "state/PresetStore.h"
#include "state/SlotBank.h"

#include <memory>

class BlockRoad;
struct VYRTestAccess;

/** The root object of one effect instance. It conducts: the host parameters, the audio road
    (`BlockRoad`, audio thread), the A/B slots with the host state (`SlotBank`) and the preset store
    are each owned by their own class. The editor uses only the surface below. */
class VYRAudioProcessor : public juce::AudioProcessor, public juce::ChangeBroadcaster
{
public:
    VYRAudioProcessor(); // message thread
    ~VYRAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(); // any thread

    //==============================================================================
    const juce::String getName() const override { return "VYR"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override; // audio thread
    void releaseResources() override;                                                    // audio thread
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;           // audio thread
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override; // message thread
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Both state calls lock only the slot bank and never wait for the audio thread, so a host may
    // also make them from a worker thread while audio runs.
    void getStateInformation (juce::MemoryBlock& destData) override;         // message thread
    void setStateInformation (const void* data, int sizeInBytes) override;   // message thread
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override; // any thread

    /** Our own bypass parameter is the one hosts see, so host bypass fades like the button does. */
    juce::AudioProcessorParameter* getBypassParameter() const override; // any thread

    //==============================================================================
    // The editor's surface. Every operation takes the locks it needs itself.

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterState; } // any thread
    /** The A/B slots, their modified tracking and the instance flags (shortcuts, lower panel). */
    SlotBank& getSlotBank() noexcept { return slotBank; }                // any thread
    PresetStore* getPresetStore() noexcept { return presetStore.get(); } // any thread
    bool isStateA() const noexcept { return slotBank.isStateA(); }       // any thread

    /** Read-only records the audio thread publishes once per block. */
    float getOutputLevelDb (int channel) const noexcept;    // any thread
    int getMeterUpdateCount() const noexcept;               // any thread
    const TempoSnapshot& getTempoSnapshot() const noexcept; // any thread
    /** Delay time in ms that the spread display shows; published with every tempo record. */
    float getDisplayDelayMs() const noexcept; // any thread

    /** The hidden analog stage: plain values the audio thread reads once per block. */
    struct AnalogStage
    {
        bool on = false;
        float amount = 1.0f; // 0..5
        bool rationalCurve = true;
    };
    AnalogStage getAnalogStage() const noexcept;                // any thread
    void setAnalogStage (const AnalogStage& settings) noexcept; // message thread

    /** Draws a fresh delay sound from `random` and writes it as host gestures. */
    void randomiseParameters (juce::Random& random);                                // message thread
    void randomiseParameter (const juce::String& identifier, juce::Random& random); // message thread
    void setParameterWithGesture (const juce::String& identifier, float realValue); // message thread

    /** Runs the slot bank's pending work and sends a change message when slot state changed. */
    void handleAsyncUpdate(); // message thread

private:
    friend struct VYRTestAccess;

    /** Real value of a parameter of the layout. */
    float liveValue (const char* identifier) const; // any thread

    juce::AudioProcessorValueTreeState parameterState;
    qorSIG::rt::MessageThreadPoller poller;
    std::unique_ptr<PresetStore> presetStore;
    SlotBank slotBank;
    std::unique_ptr<BlockRoad> road;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VYRAudioProcessor)
};
