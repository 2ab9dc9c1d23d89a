#include "editor/support/EditorFixture.h"

#include <atomic>
#include <thread>

using namespace vyrtest::editor;

namespace
{
using EditorThreadsTest = EditorFixture;
} // namespace

TEST_F (EditorThreadsTest, ClosingWithWorkPendingRunsNothingAfterwards)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto& e = openEditor();
        e.setExpanded (true);

        // A delay-type blend under way, polls pending and automation from another thread.
        setRealValue (processor, "vyrDelayType", (float)(round * 5 % 12));
        e.handleAsyncUpdate();
        setRealValue (processor, "vyrDelaySyncOn", round % 2 == 0 ? 1.0f : 0.0f);
        setRealValue (processor, "bypassOn", 1.0f);
        e.holdOffParameterTracking (500);

        std::atomic<bool> stop{ false };
        std::thread automation (
            [this, &stop]
            {
                auto& state = processor.getParameterTree();
                const char* ids[] = { "vyrDelayMix", "vyrDelayType", "bypassOn", "vyrDelayNote", "vyrDelayFeedback" };
                float v = 0.0f;
                while (!stop.load())
                    for (const auto* id : ids)
                    {
                        v = v > 0.9f ? 0.0f : v + 0.07f;
                        state.getParameter (id)->setValueNotifyingHost (v);
                    }
            });
        vyrtest::pumpMessages (30);
        closeEditor();
        vyrtest::pumpMessages (40);
        stop.store (true);
        automation.join();
        vyrtest::pumpMessages (100);
        setRealValue (processor, "bypassOn", 0.0f);
    }
    SUCCEED();
}
