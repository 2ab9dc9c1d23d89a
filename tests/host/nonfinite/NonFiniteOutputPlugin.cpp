// A stereo effect plug-in whose first block holds a NaN and an infinity, and whose other blocks pass
// their input on: the render tool must refuse to write such a render, which VYR itself never makes.
#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>

namespace
{
class NonFiniteOutputProcessor : public juce::AudioProcessor
{
public:
    NonFiniteOutputProcessor() :
        AudioProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo())
                            .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    void prepareToPlay (double, int) override { firstBlock = true; }
    void releaseResources() override {}

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (!firstBlock || buffer.getNumSamples() == 0 || buffer.getNumChannels() < 2)
            return;
        buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample (1, 0, std::numeric_limits<float>::infinity());
        firstBlock = false;
    }

    const juce::String getName() const override { return "NonFiniteOutput"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    bool firstBlock = true;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NonFiniteOutputProcessor();
}
