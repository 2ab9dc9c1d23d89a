// The audio road as a DAW hears it through the built VST3: unity dry path, limiter ceiling, bypass,
// and every block size and sample rate a host may use.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <functional>

namespace
{
// The limiter's hard ceiling, -0.003 dBFS, as the plug-in computes it.
const float kLimiterCeiling = std::pow (10.0f, -0.00015f);

juce::AudioBuffer<float> makeSine (int channels, int length, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> signal (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (
                c, i,
                amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    return signal;
}

juce::AudioBuffer<float> makeNoise (int channels, int length, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> signal (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return signal;
}

/** Runs `input` through the plug-in in blocks of `blockSize` and returns what came out, with
    `outputChannels` channels. `beforeBlock` may change parameters before a block is processed. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 int outputChannels, int blockSize, const std::function<void (int)>& beforeBlock = {})
{
    const int length = input.getNumSamples();
    const int channels = std::max (input.getNumChannels(), outputChannels);
    juce::AudioBuffer<float> output (outputChannels, length);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, index = 0; start < length; start += blockSize, ++index)
    {
        const int n = std::min (blockSize, length - start);
        if (beforeBlock)
            beforeBlock (index);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom (c, 0, input, c, start, n);
        plugin.processBlock (block, midi);
        for (int c = 0; c < outputChannels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

void set (juce::AudioPluginInstance& plugin, const char* id, const char* text)
{
    auto* p = vyrhost::findParameter (plugin, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->getValueForText (text));
    ASSERT_EQ (p->getCurrentValueAsText(), p->getText (p->getValueForText (text), 100)) << id;
}

float rms (const juce::AudioBuffer<float>& signal, int channel, int start)
{
    return signal.getRMSLevel (channel, start, signal.getNumSamples() - start);
}
} // namespace

class BlockRoadHostTest : public HostTest
{
protected:
    /** A fresh instance, prepared as a host does and ready for its parameters to be set. */
    std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double rate, int blockSize, int ins = 2)
    {
        auto plugin = load (rate, blockSize);
        if (plugin != nullptr)
            prepare (*plugin, rate, blockSize, ins, 2);
        return plugin;
    }
};

TEST_F (BlockRoadHostTest, MixZeroPassesASineAtUnity)
{
    constexpr double rate = 48000.0;
    auto plugin = loadPrepared (rate, 512);
    ASSERT_NE (plugin, nullptr);
    set (*plugin, parameterId (rawDelayMix), "0");
    set (*plugin, parameterId (rawInputGain), "0");
    set (*plugin, parameterId (rawOutputGain), "0");
    set (*plugin, parameterId (rawTubeMix), "0");
    set (*plugin, parameterId (rawClipMode), "SAFE");

    const auto input = makeSine (2, static_cast<int> (rate), rate, 1000.0, 0.5f);
    const auto output = render (*plugin, input, 2, 512);
    const int settled = static_cast<int> (rate) / 2;
    for (int c = 0; c < 2; ++c)
    {
        const float gainDb = juce::Decibels::gainToDecibels (rms (output, c, settled) / rms (input, c, settled));
        EXPECT_NEAR (gainDb, 0.0f, 0.02f) << "channel " << c;
    }
}

TEST_F (BlockRoadHostTest, LimiterHoldsItsCeilingInSafeAndAggroOnly)
{
    struct Case
    {
        const char* mode;
        bool limits;
    };
    const Case cases[] = { { "SAFE", true }, { "AGGRO", true }, { "OFF", false } };

    constexpr double rate = 48000.0;
    const auto loud = makeNoise (2, static_cast<int> (rate) / 2, 0.9f, 7);
    const int settled = static_cast<int> (0.05 * rate); // the 20 ms gain and 23 ms limiter ramps are over
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        auto plugin = loadPrepared (rate, 512);
        ASSERT_NE (plugin, nullptr);
        set (*plugin, parameterId (rawClipMode), c.mode);
        set (*plugin, parameterId (rawOutputGain), "24");

        const auto output = render (*plugin, loud, 2, 512);
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            peak = std::max (peak, output.getMagnitude (ch, settled, output.getNumSamples() - settled));
        if (c.limits)
            EXPECT_LE (peak, kLimiterCeiling);
        else
            EXPECT_GT (peak, 2.0f);
    }
}

TEST_F (BlockRoadHostTest, LimiterLeavesAHalfScaleSineUntouched)
{
    constexpr double rate = 48000.0;
    const auto sine = makeSine (2, static_cast<int> (rate) / 4, rate, 440.0, 0.5f);
    juce::AudioBuffer<float> outputs[2];
    const char* modes[] = { "OFF", "SAFE" };
    for (int m = 0; m < 2; ++m)
    {
        auto plugin = loadPrepared (rate, 512);
        ASSERT_NE (plugin, nullptr);
        set (*plugin, parameterId (rawDelayMix), "0");
        set (*plugin, parameterId (rawClipMode), modes[m]);
        outputs[m] = render (*plugin, sine, 2, 512);
    }
    const int settled = static_cast<int> (0.05 * rate);
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < sine.getNumSamples(); ++i)
            ASSERT_EQ (outputs[1].getSample (c, i), outputs[0].getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST_F (BlockRoadHostTest, BypassReachesTheInputBitExactlyAfterItsFade)
{
    struct Case
    {
        const char* name;
        int ins;
    };
    const Case cases[] = { { "stereo in, stereo out", 2 }, { "mono in, stereo out", 1 } };

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int bypassBlock = 20;
    const int exactFrom =
        (bypassBlock + 1) * blockSize + static_cast<int> (0.025 * rate); // the block in progress, then 25 ms
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = loadPrepared (rate, blockSize, c.ins);
        ASSERT_NE (plugin, nullptr);
        set (*plugin, parameterId (rawInputGain), "6");
        set (*plugin, parameterId (rawDelayMix), "50");
        set (*plugin, parameterId (rawTubeMix), "50");

        const auto input = makeNoise (c.ins, 40 * blockSize, 0.3f, 11);
        const auto output = render (*plugin, input, 2, blockSize,
                                    [&] (int block)
                                    {
                                        if (block == bypassBlock)
                                            set (*plugin, parameterId (rawBypassOn), "On");
                                    });

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* heard = output.getReadPointer (ch);
            const float* played = input.getReadPointer (std::min (ch, c.ins - 1));
            EXPECT_NE (heard[bypassBlock * blockSize - 1], played[bypassBlock * blockSize - 1]) << "processed before";
            for (int i = exactFrom; i < input.getNumSamples(); ++i)
                ASSERT_EQ (heard[i], played[i]) << "channel " << ch << " sample " << i;
        }
    }
}

TEST_F (BlockRoadHostTest, EveryBlockSizeAndRateGivesFiniteOutput)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 333, 4096, 8192, 70000 };
    for (const double rate : rates)
    {
        auto plugin = loadPrepared (rate, 512);
        ASSERT_NE (plugin, nullptr);
        set (*plugin, parameterId (rawInputGain), "24");
        set (*plugin, parameterId (rawOutputGain), "24");
        set (*plugin, parameterId (rawTubeMix), "100");
        set (*plugin, parameterId (rawClipMode), "OFF");
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            // A host releases, then prepares again for another block size.
            plugin->releaseResources();
            plugin->setRateAndBufferSizeDetails (rate, blockSize);
            plugin->prepareToPlay (rate, blockSize);

            const auto input = makeNoise (2, std::max (2 * blockSize, 2048), 1.0f, blockSize);
            const auto output = render (*plugin, input, 2, blockSize);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << "channel " << c << " sample " << i;
            EXPECT_GT (output.getMagnitude (0, 0, output.getNumSamples()), 0.0f);
        }
    }
}
