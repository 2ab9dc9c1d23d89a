#pragma once

#include "processor/VYRAudioProcessor.h"
#include "support/TestSupport.h"
#include "fixtures/reference/DelayEngineProbe.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace vyrtest
{
/** A prepared processor driven block by block, with its parameters set by real value. */
struct EngineHarness
{
    explicit EngineHarness (double rate = 48000.0, int block = 512, int ins = 2, int outs = 2) :
        sampleRate (rate), blockSize (block), outputs (outs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        // The first prepare schedules a spread default on the poller: let it land, so a test starts from
        // the settled instance.
        vyrtest::pumpMessagesUntil ([this] { return !processor.getSlotBank().isDeferredSpreadPending(); });
        vyrtest::pumpPollerTicks();
        // Seeded so that every render is reproducible.
        for (int i = 0; i < 2; ++i)
            DelayEngineProbe::random (*VYRTestAccess::engine (processor, i)).setSeed (1234);
    }

    void set (const char* id, float realValue)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    void set (std::initializer_list<std::pair<const char*, float>> values)
    {
        for (const auto& [id, value] : values)
            set (id, value);
    }

    /** Renders `input` (one vector per input channel, mono input copied to both) through the
        processor and returns the output channels. */
    std::vector<std::vector<float>> render (const std::vector<float>& left, const std::vector<float>& right)
    {
        const int total = static_cast<int> (left.size());
        std::vector<std::vector<float>> out (static_cast<size_t> (outputs),
                                             std::vector<float> (static_cast<size_t> (total)));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, left[static_cast<size_t> (start + i)]);
                buffer.setSample (1, i, right[static_cast<size_t> (start + i)]);
            }
            processor.processBlock (buffer, midi);
            for (int c = 0; c < outputs; ++c)
                for (int i = 0; i < n; ++i)
                    out[static_cast<size_t> (c)][static_cast<size_t> (start + i)] = buffer.getSample (c, i);
        }
        return out;
    }

    std::vector<std::vector<float>> render (const std::vector<float>& mono) { return render (mono, mono); }

    std::vector<float> silence (double seconds) const
    {
        return std::vector<float> (static_cast<size_t> (seconds * sampleRate), 0.0f);
    }

    std::vector<float> impulse (double seconds, float level = 0.5f) const
    {
        auto x = silence (seconds);
        x[0] = level;
        return x;
    }

    DelayEngine& active() { return *VYRTestAccess::activeEngine (processor); }

    double sampleRate;
    int blockSize;
    int outputs;
    VYRAudioProcessor processor;
};

/** Index of the largest magnitude in [from, to). */
inline int peakIndex (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < std::min (to, static_cast<int> (x.size())); ++i)
        if (std::abs (x[static_cast<size_t> (i)]) > std::abs (x[static_cast<size_t> (best)]))
            best = i;
    return best;
}
} // namespace vyrtest
