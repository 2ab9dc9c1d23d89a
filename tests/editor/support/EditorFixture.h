#pragma once

// A real processor with its real editor on the desktop: input goes through the window's peer, so
// hit-testing, focus and modal blocking are the framework's own. The processor has been prepared
// and has applied its deferred spread default before the editor opens.

#include "editor/PluginEditor.h"
#include "processor/VYRAudioProcessor.h"
#include "support/TestSupport.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace vyrtest::editor
{
/** Prepares `processor` for stereo at 48 kHz and waits for its deferred spread default. */
inline void prepareProcessor (VYRAudioProcessor& processor, int inputs = 2, int outputs = 2)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    vyrtest::pumpMessagesUntil ([&processor] { return !processor.getSlotBank().isDeferredSpreadPending(); });
}

/** The normalised value of a parameter. */
inline float normalisedValue (VYRAudioProcessor& processor, const char* id)
{
    return processor.getParameterTree().getParameter (id)->getValue();
}

/** The real value of a parameter. */
inline float realValue (VYRAudioProcessor& processor, const char* id)
{
    return processor.getParameterTree().getRawParameterValue (id)->load();
}

/** Writes a parameter's real value as a host does (notifying listeners on this thread). */
inline void setRealValue (VYRAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override { prepareProcessor (processor); }

    void TearDown() override { closeEditor(); }

    /** Creates the editor through the processor, as a host does, and puts it on the desktop. */
    VYRAudioProcessorEditor& openEditor()
    {
        closeEditor();
        editor.reset (dynamic_cast<VYRAudioProcessorEditor*> (processor.createEditor()));
        window = std::make_unique<vyrtest::ui::DesktopWindow> (*editor);
        return *editor;
    }

    void closeEditor()
    {
        window.reset();
        editor.reset();
    }

    /** Centre of `component` in the editor's coordinates. */
    juce::Point<float> centreOf (juce::Component& component) const
    {
        return editor->getLocalArea (component.getParentComponent(), component.getBounds()).toFloat().getCentre();
    }

    void click (juce::Component& component) { window->click (centreOf (component)); }

    /** Runs the message loop until the editor's and the processor's pollers have had their turns. */
    void poll() { vyrtest::pumpPollerTicks(); }

    /** Runs the message loop until `done` holds (a loaded machine may run the window's 16 ms poller
        late); answers whether it holds. */
    template <typename Condition> bool pollUntil (Condition done) { return vyrtest::pumpMessagesUntil (done); }

    VYRAudioProcessor processor;
    std::unique_ptr<VYRAudioProcessorEditor> editor;
    std::unique_ptr<vyrtest::ui::DesktopWindow> window;
};
} // namespace vyrtest::editor
