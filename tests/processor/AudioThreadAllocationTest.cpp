// The audio callback must never allocate: a heap call there can block on the allocator's lock. The
// global allocation functions of the unit-test program count the calls made while a counter is
// armed on the calling thread; every configuration below runs blocks with the counter armed.
#include "processor/VYRAudioProcessor.h"
#include "support/TestAccess.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>

namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;

void* allocate (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
int allocationsDuring (const std::function<void()>& work)
{
    allocationCount = 0;
    countingAllocations = true;
    work();
    countingAllocations = false;
    return allocationCount;
}
} // namespace

TEST (AudioThreadAllocation, ProcessBlockNeverAllocates)
{
    ASSERT_GT (allocationsDuring ([] { juce::String ("the counter sees ") + juce::String (12345678); }), 0);

    struct Case
    {
        const char* name;
        int ins, outs;
        int blockSize;
        std::function<void (VYRAudioProcessor&)> setUp;
    };
    const Case cases[] = {
        { "defaults", 2, 2, 512, [] (VYRAudioProcessor&) {} },
        { "moving gains, tube and limiter mode", 2, 2, 256,
          [] (VYRAudioProcessor& p)
          {
              p.setParameterWithGesture (parameterId (rawInputGain), 12.0f);
              p.setParameterWithGesture (parameterId (rawOutputGain), -6.0f);
              p.setParameterWithGesture (parameterId (rawTubeMix), 80.0f);
              p.setParameterWithGesture (parameterId (rawClipMode), 2.0f);
          } },
        { "analog stage", 2, 2, 64,
          [] (VYRAudioProcessor& p) {
              p.setAnalogStage ({ true, 1.0f, true });
          } },
        { "bypass fading and settled", 2, 2, 300,
          [] (VYRAudioProcessor& p) { p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f); } },
        { "mono to stereo", 1, 2, 128, [] (VYRAudioProcessor&) {} },
        { "mono", 1, 1, 1, [] (VYRAudioProcessor&) {} },
        { "host block longer than the buffers", 2, 2, 70000, [] (VYRAudioProcessor&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (c.outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (48000.0, std::min (c.blockSize, 4096));

        juce::AudioBuffer<float> buffer (std::max (c.ins, c.outs), c.blockSize);
        juce::MidiBuffer midi;
        const auto fill = [&]
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.01f * static_cast<float> (i)));
        };
        fill();
        p.processBlock (buffer, midi);
        c.setUp (p);
        for (int block = 0; block < 8; ++block)
        {
            fill();
            EXPECT_EQ (allocationsDuring ([&] { p.processBlock (buffer, midi); }), 0) << "block " << block;
        }
    }
}

TEST (AudioThreadAllocation, SlotTrackingOfAutomatedParametersNeverAllocates)
{
    // A host automating from its audio thread reaches the slot listener synchronously.
    VYRAudioProcessor p;
    p.getSlotBank().captureSlotBaseline (0);
    const char* const automated[] = { parameterId (rawDelayMix),    parameterId (rawDelayTimeMs),
                                      parameterId (rawInputGain),   parameterId (rawClipMode),
                                      parameterId (rawDelayRateHz), parameterId (rawBypassOn) };
    for (const auto* id : automated)
    {
        SCOPED_TRACE (id);
        auto* parameter = p.getParameterTree().getParameter (id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (allocationsDuring (
                       [&]
                       {
                           parameter->setValueNotifyingHost (0.8f);
                           parameter->setValueNotifyingHost (parameter->getDefaultValue());
                       }),
                   0);
    }
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
}

TEST (AudioThreadAllocation, AutomationWithTheEditorOpenNeverAllocates)
{
    // The editor listens to every parameter and binds each knob; none of that may allocate on the
    // thread that automates, also after the message thread has drained what earlier changes posted.
    VYRAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    const char* const automated[] = { parameterId (rawDelayMix),     parameterId (rawDelayTimeMs),
                                      parameterId (rawDelayType),    parameterId (rawDelaySyncOn),
                                      parameterId (rawDelayNote),    parameterId (rawClipMode),
                                      parameterId (rawDelayModMode), parameterId (rawBypassOn) };
    for (int round = 0; round < 3; ++round)
    {
        for (const auto* id : automated)
        {
            SCOPED_TRACE (id);
            auto* parameter = p.getParameterTree().getParameter (id);
            int allocations = -1;
            std::thread audio (
                [&]
                {
                    allocations = allocationsDuring (
                        [&]
                        {
                            parameter->setValueNotifyingHost (0.8f);
                            parameter->setValueNotifyingHost (parameter->getDefaultValue());
                        });
                });
            audio.join();
            EXPECT_EQ (allocations, 0);
            vyrtest::pumpPollerTicks();
        }
    }
    editor.reset();
}

TEST (AudioThreadAllocation, ReverbStyleSwitchesNeverAllocate)
{
    // A switch to the FDN style moves memory from the engine's model voice into its FDN reverb,
    // and a switch away moves it back; both happen inside a block.
    struct Case
    {
        double rate;
        int blockSize;
    };
    constexpr float smooth = 0.0f, large = 2.0f, vyr = 4.0f;
    for (const auto& c : { Case{ 96000.0, 512 }, Case{ 22050.0, 13 } })
    {
        SCOPED_TRACE (std::to_string (static_cast<int> (c.rate)) + " Hz, blocks of " + std::to_string (c.blockSize));
        VYRAudioProcessor p;
        p.prepareToPlay (c.rate, c.blockSize);
        for (const auto& [parameter, value] : { std::pair{ rawDelayMix, 100.0f }, std::pair{ rawDelayFeedback, 60.0f },
                                                std::pair{ rawDelayReverbSend, 100.0f } })
            p.setParameterWithGesture (parameterId (parameter), value);
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        juce::MidiBuffer midi;
        for (const float style : { vyr, smooth, vyr, large, vyr })
        {
            p.setParameterWithGesture (parameterId (rawDelayReverbMode), style);
            const int blocks = static_cast<int> (2.0 * c.rate) / c.blockSize;
            for (int block = 0; block < blocks; ++block)
            {
                // A burst at the start of each style, then silence, so that the tails die and the
                // released engine clears in time for the next switch.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.blockSize; ++i)
                        buffer.setSample (
                            ch, i,
                            block * c.blockSize + i < 4800 ? 0.5f * std::sin (0.01f * static_cast<float> (i)) : 0.0f);
                ASSERT_EQ (allocationsDuring ([&] { p.processBlock (buffer, midi); }), 0)
                    << "style " << style << ", block " << block;
            }
            ASSERT_EQ (VYRTestAccess::activeEngine (p)->getParameters()[kReverbMode], style) << "the switch happened";
        }
    }
}
