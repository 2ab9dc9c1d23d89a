#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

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
        setRealValue (processor, parameterId (rawDelayType), static_cast<float> (round * 5 % 12));
        e.handleAsyncUpdate();
        setRealValue (processor, parameterId (rawDelaySyncOn), round % 2 == 0 ? 1.0f : 0.0f);
        setRealValue (processor, parameterId (rawBypassOn), 1.0f);
        e.holdOffParameterTracking (500);

        std::atomic<bool> stop{ false };
        std::thread automation (
            [this, &stop]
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
                    }
            });
        vyrtest::pumpPollerTicks();
        closeEditor();
        vyrtest::pumpPollerTicks();
        stop.store (true);
        automation.join();
        vyrtest::pumpPollerTicks();
        setRealValue (processor, parameterId (rawBypassOn), 0.0f);
    }
    SUCCEED();
}
