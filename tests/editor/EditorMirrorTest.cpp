#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

#include <atomic>
#include <thread>

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
class EditorMirrorTest : public EditorFixture
{
protected:
    /** Writes a real value from another thread, as host automation does. */
    void automate (const char* id, float value)
    {
        std::thread audio ([this, id, value] { setRealValue (processor, id, value); });
        audio.join();
    }

    bool mirroredDirty (int slot) { return editor->slotMirrors.dirty[static_cast<size_t> (slot)].load(); }
};
} // namespace

TEST_F (EditorMirrorTest, AutomationAwayFromTheBaselineMarksTheSlotUntilItReturns)
{
    auto& e = openEditor();
    ASSERT_TRUE (e.slotMirrors.hasBaseline[0].load());
    ASSERT_FALSE (mirroredDirty (0));
    const float original = realValue (processor, parameterId (rawDelayFeedback));

    automate (parameterId (rawDelayFeedback), original + 20.0f);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([this] { return mirroredDirty (0); }));

    automate (parameterId (rawDelayFeedback), original);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([this] { return !mirroredDirty (0); }));
}

TEST_F (EditorMirrorTest, BypassNeverMarksTheSlot)
{
    openEditor();
    for (const float bypass : { 1.0f, 0.0f, 1.0f })
    {
        automate (parameterId (rawBypassOn), bypass);
        vyrtest::pumpPollerTicks();
        EXPECT_FALSE (mirroredDirty (0));
    }
    EXPECT_TRUE (editor->bypassVeil.isVisible());
}

TEST_F (EditorMirrorTest, ChangesInsideTheHoldOffLeaveTheMarker)
{
    auto& e = openEditor();
    ScopedManualClock clock;
    e.holdOffParameterTracking (60);
    EXPECT_TRUE (e.isParameterTrackingHeldOff());

    const float original = realValue (processor, parameterId (rawDelayFeedback));
    automate (parameterId (rawDelayFeedback), original + 20.0f);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([this] { return processor.getSlotBank().isSlotDirty (0); }));
    vyrtest::pumpPollerTicks();
    EXPECT_FALSE (mirroredDirty (0));

    clock.advance (61.0);
    EXPECT_FALSE (e.isParameterTrackingHeldOff());
    automate (parameterId (rawDelayFeedback), original + 25.0f);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([this] { return mirroredDirty (0); }));
}

TEST_F (EditorMirrorTest, HoldOffOnlyGrowsAndSurvivesTheCounterWrap)
{
    auto& e = openEditor();
    ScopedManualClock clock (4294967296.0 - 30.0);
    e.holdOffParameterTracking (80);
    e.holdOffParameterTracking (10); // never shortens
    clock.advance (60.0);            // the counter has wrapped
    EXPECT_TRUE (e.isParameterTrackingHeldOff());
    clock.advance (21.0);
    EXPECT_FALSE (e.isParameterTrackingHeldOff());

    // A deadline that passed weeks ago neither holds off nor blocks a new hold-off.
    for (const double days : { 25.0, 30.0, 49.0 })
    {
        SCOPED_TRACE (days);
        clock.advance (days * 24.0 * 3600.0 * 1000.0);
        EXPECT_FALSE (e.isParameterTrackingHeldOff());
        e.holdOffParameterTracking (60);
        EXPECT_TRUE (e.isParameterTrackingHeldOff());
        clock.advance (61.0);
        EXPECT_FALSE (e.isParameterTrackingHeldOff());
    }
}

TEST_F (EditorMirrorTest, HostRestoreWhileOpenUpdatesTheWindow)
{
    VYRAudioProcessor saved;
    prepareProcessor (saved);
    const auto keys = saved.getPresetStore()->listPresets();
    ASSERT_GT (keys.size(), 3);
    const auto keyB = keys[3];
    saved.getSlotBank().selectSlotB();
    ASSERT_TRUE (saved.getSlotBank().loadPreset (keyB));
    saved.getSlotBank().setLowerPanelOpen (true);
    saved.getSlotBank().setShortcutsEnabled (false);
    juce::MemoryBlock blob;
    saved.getStateInformation (blob);

    processor.getSlotBank().setLowerPanelOpen (false);
    auto& e = openEditor();
    ASSERT_EQ (e.getHeight(), 304);
    ASSERT_TRUE (e.slotAButton.isHighlightLocked());

    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.expanded; }));
    EXPECT_EQ (e.getHeight(), 704);
    EXPECT_TRUE (e.slotBButton.isHighlightLocked());
    EXPECT_FALSE (e.slotAButton.isHighlightLocked());
    EXPECT_EQ (e.slotPresetNames[1], processor.getSlotBank().getSlotPresetKey (1));
    EXPECT_EQ (e.slotPresetNames[1], keyB);
    EXPECT_FALSE (e.shortcutsButton.getToggleState());
    EXPECT_FALSE (e.slotMirrors.dirty[1].load());
}
