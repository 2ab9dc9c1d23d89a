#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>

using namespace vyrtest::editor;

namespace
{
using EditorThreadsTest = EditorFixture;

/** Calls that reached a closed editor. */
std::atomic<int> callsAfterClose{ 0 };

struct LateParameterListener : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged (const juce::String&, float) override { ++callsAfterClose; }
};

struct LateChangeListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++callsAfterClose; }
};

static_assert (sizeof (LateParameterListener) == sizeof (juce::AudioProcessorValueTreeState::Listener));
static_assert (sizeof (LateChangeListener) == sizeof (juce::ChangeListener));

/** An editor in storage that the test keeps after the close. The close puts counting stand-ins
    where the editor's parameter and change listener parts were, so a processor that still held
    the editor as a listener would reach a counter instead of freed memory. */
class KeptEditor
{
public:
    explicit KeptEditor (VYRAudioProcessor& processor) :
        editor (new (storage->bytes) VYRAudioProcessorEditor (processor))
    {
    }

    ~KeptEditor() { close(); }

    VYRAudioProcessorEditor& get() { return *editor; }

    void close()
    {
        if (editor == nullptr)
            return;
        void* parameterPart = static_cast<juce::AudioProcessorValueTreeState::Listener*> (editor);
        void* changePart = static_cast<juce::ChangeListener*> (editor);
        editor->~VYRAudioProcessorEditor();
        editor = nullptr;
        new (parameterPart) LateParameterListener();
        new (changePart) LateChangeListener();
    }

private:
    struct alignas (VYRAudioProcessorEditor) Storage
    {
        std::byte bytes[sizeof (VYRAudioProcessorEditor)];
    };
    std::unique_ptr<Storage> storage = std::make_unique<Storage>();
    VYRAudioProcessorEditor* editor;
};

/** Moves five parameters as a host's automation does, from its own thread, until stopped. */
class Automation
{
public:
    explicit Automation (VYRAudioProcessor& processor) :
        thread (
            [this, &processor]
            {
                auto& state = processor.getParameterTree();
                const char* ids[] = { parameterId (rawDelayMix), parameterId (rawDelayType), parameterId (rawBypassOn),
                                      parameterId (rawDelayNote), parameterId (rawDelayFeedback) };
                float v = 0.0f;
                while (!stop.load())
                    for (const auto* id : ids)
                    {
                        v = v > 0.9f ? 0.0f : v + 0.07f;
                        state.getParameter (id)->setValueNotifyingHost (v);
                        ++changes;
                    }
            })
    {
    }

    /** Waits until the automation has made `count` more changes. */
    bool makesMoreChanges (int count)
    {
        const int from = changes.load();
        return vyrtest::pumpMessagesUntil ([this, from, count] { return changes.load() - from >= count; });
    }

    ~Automation()
    {
        stop.store (true);
        thread.join();
    }

private:
    std::atomic<bool> stop{ false };
    std::atomic<int> changes{ 0 };
    std::thread thread;
};
} // namespace

// Closing while a delay-type blend runs, polls and a change message are pending and automation
// moves parameters from another thread: nothing reaches the editor once it is closed, while the
// automation goes on and the pending messages are delivered.
TEST_F (EditorThreadsTest, ClosingWithWorkPendingRunsNothingAfterwards)
{
    callsAfterClose.store (0);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        KeptEditor kept (processor);
        auto& e = kept.get();
        auto desktop = std::make_unique<vyrtest::ui::DesktopWindow> (e);
        e.setExpanded (true);

        // A delay-type blend under way, polls pending and automation from another thread.
        setRealValue (processor, parameterId (rawDelayType), static_cast<float> (round * 5 % 12));
        e.handleAsyncUpdate();
        setRealValue (processor, parameterId (rawDelaySyncOn), round % 2 == 0 ? 1.0f : 0.0f);
        setRealValue (processor, parameterId (rawBypassOn), 1.0f);
        e.holdOffParameterTracking (500);
        {
            Automation automation (processor);
            ASSERT_TRUE (automation.makesMoreChanges (100));
            processor.sendChangeMessage();
            desktop.reset();
            kept.close();
            ASSERT_TRUE (automation.makesMoreChanges (1000));
            vyrtest::pumpPollerTicks();
        }
        setRealValue (processor, parameterId (rawBypassOn), 0.0f);
        processor.sendChangeMessage();
        vyrtest::pumpPostedMessages();
        ASSERT_EQ (callsAfterClose.load(), 0);
    }
}
