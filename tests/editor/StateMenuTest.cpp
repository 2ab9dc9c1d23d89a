/*
 * Tests the A/B state menu that opens on a right-click of a slot button. It covers copying one
 * slot onto the other, copy and paste through a clipboard that editor instances share, resetting
 * the current slot, and how the menu's callout replaces the preset browser. stateClipboard() lives
 * beyond any single editor, so SetUp empties it under its lock before each test. openMenu
 * right-clicks through the window, choose clicks an entry of the open menu, and waitForMenusGone
 * waits until no callout box is left.
 */
#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;

namespace
{
class StateMenuTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // Without this, a copy made in an earlier test would enable Paste in the next one.
        clearClipboard();
    }

    /** The clipboard as a freshly loaded module has it. */
    static void clearClipboard()
    {
        auto& clipboard = VYRAudioProcessorEditor::stateClipboard();
        // The same lock guards every field of the shared clipboard.
        const juce::ScopedLock lock (clipboard.lock);
        clipboard.stateBlob.reset();
        clipboard.presetKey.clear();
        clipboard.baseline.clear();
    }

    /** Right-clicks "A" or "B" through the window and waits for the menu's fade-in. */
    QorDialog::QorStateMenu& openMenu (int slot)
    {
        auto& button = slot == 0 ? editor->slotAButton : editor->slotBButton;
        // The menu opens only on a right-click; a plain click on these buttons switches slots
        // instead.
        window->click (centreOf (button), juce::ModifierKeys::rightButtonModifier);
        auto* menu = stateMenu (*editor);
        EXPECT_NE (menu, nullptr);
        return *menu;
    }

    void choose (juce::Button& entry) { window->click (centreInEditor (*editor, entry)); }

    bool waitForMenusGone()
    {
        return vyrtest::pumpMessagesUntil ([this] { return calloutChildren (*editor).empty(); });
    }

    SlotBank& bank() { return processor.getSlotBank(); }
};
} // namespace

TEST_F (StateMenuTest, CopyBToAGivesAEverythingOfB)
{
    auto& e = openEditor();
    // Builds a modified B (Default with feedback at 77), then returns to A.
    click (e.slotBButton);
    ASSERT_FALSE (processor.isStateA());
    e.loadPreset ("Factory/Default");
    setRealValue (processor, parameterId (rawDelayFeedback), 77.0f);
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([this] { return bank().isSlotDirty (1); }));
    click (e.slotAButton);
    ASSERT_TRUE (processor.isStateA());

    // The menu opened on B offers to copy B onto the other slot.
    auto& menu = openMenu (1);
    EXPECT_EQ (menu.copyAcrossButton.getButtonText(), "Copy B to A");
    choose (menu.copyAcrossButton);
    // The flash overlay takes A's bounds and repeats twice.
    EXPECT_EQ (e.buttonFlashOverlay.getBounds(), e.slotAButton.getBounds()); // "A" flashes twice
    EXPECT_EQ (e.buttonFlashOverlay.repeatCount, 2);

    std::vector<float> baselineA, baselineB;
    bank().getSlotBaseline (0, baselineA);
    bank().getSlotBaseline (1, baselineB);
    // A ends up with B's baseline, key and modified state, and the editor's display shows the
    // modified mark.
    EXPECT_EQ (baselineA, baselineB);
    EXPECT_EQ (bank().getSlotPresetKey (0), bank().getSlotPresetKey (1));
    EXPECT_TRUE (bank().isSlotDirty (0));
    EXPECT_NEAR (realValue (processor, parameterId (rawDelayFeedback)), 77.0f, 0.01f); // A is current: applied live
    EXPECT_EQ (e.slotPresetNames[0], bank().getSlotPresetKey (1));
    EXPECT_TRUE (e.slotMirrors.dirty[0].load());
    EXPECT_TRUE (e.presetDisplayButton.getButtonText().endsWith (" * "));
    EXPECT_TRUE (waitForMenusGone());
}

TEST_F (StateMenuTest, PasteNeedsACopyAndReachesOtherInstances)
{
    auto& e = openEditor();
    auto* paste = &openMenu (0).pasteStateButton;
    // With the clipboard emptied in SetUp, Paste starts disabled.
    EXPECT_FALSE (paste->isEnabled());
    e.closeStateMenu();
    ASSERT_TRUE (waitForMenusGone());

    setRealValue (processor, parameterId (rawDelayFeedback), 61.0f);
    choose (openMenu (0).copyStateButton);
    ASSERT_TRUE (waitForMenusGone());

    // A second processor and editor in a window of its own, sharing nothing with the first except
    // the clipboard.
    VYRAudioProcessor second;
    prepareProcessor (second);
    std::unique_ptr<VYRAudioProcessorEditor> secondEditor (
        dynamic_cast<VYRAudioProcessorEditor*> (second.createEditor()));
    vyrtest::ui::DesktopWindow secondWindow (*secondEditor);
    secondWindow.click (
        secondEditor->getLocalArea (&secondEditor->slotBButton, secondEditor->slotBButton.getLocalBounds())
            .toFloat()
            .getCentre(),
        juce::ModifierKeys::rightButtonModifier);
    auto* secondMenu = stateMenu (*secondEditor);
    ASSERT_NE (secondMenu, nullptr);
    // The copy made in the first editor enables Paste here.
    EXPECT_TRUE (secondMenu->pasteStateButton.isEnabled());

    // Into the other slot: only what B recalls changes.
    secondWindow.click (centreInEditor (*secondEditor, secondMenu->pasteStateButton));
    // The paste into B leaves the live parameters of the current slot A alone until B is selected.
    EXPECT_NE (realValue (second, parameterId (rawDelayFeedback)), 61.0f);
    second.getSlotBank().selectSlotB();
    EXPECT_NEAR (realValue (second, parameterId (rawDelayFeedback)), 61.0f, 0.01f);
    EXPECT_EQ (second.getSlotBank().getSlotPresetKey (1), "Factory/Default");
}

TEST_F (StateMenuTest, PasteIntoTheCurrentSlotChangesTheLiveParameters)
{
    auto& e = openEditor();
    setRealValue (processor, parameterId (rawDelayFeedback), 42.0f);
    // Copies slot 0 directly, with no menu involved; true means the copy was taken.
    ASSERT_TRUE (e.copySlotState (0));
    setRealValue (processor, parameterId (rawDelayFeedback), 12.0f);

    choose (openMenu (0).pasteStateButton);
    // Pasting into the current slot applies 42 live at once.
    EXPECT_NEAR (realValue (processor, parameterId (rawDelayFeedback)), 42.0f, 0.01f);
}

TEST_F (StateMenuTest, ResetToDefaultRestoresTheCurrentSlot)
{
    vyrtest::ui::ScopedManualClock clock;
    auto& e = openEditor();
    e.loadPreset ("Factory/Default");
    clock.advance (1000.0); // past the load's hold-off, so the window marks the edits below
    setRealValue (processor, parameterId (rawDelayFeedback), 90.0f);
    setRealValue (processor, parameterId (rawDelayMix), 10.0f);
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.presetDisplayButton.getButtonText().endsWith (" * "); }));

    choose (openMenu (0).resetButton);
    auto& state = processor.getParameterTree();
    for (const char* id : { parameterId (rawDelayFeedback), parameterId (rawDelayMix) })
    {
        auto* parameter = state.getParameter (id);
        // Both edited parameters are back at their defaults.
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << id;
    }
    EXPECT_EQ (bank().getSlotPresetKey (0), "Factory/Default");
    EXPECT_FALSE (bank().isSlotDirty (0));
    // The display loses the modified mark and shows the plain preset name.
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.presetDisplayButton.getButtonText() == " Default "; }))
        << e.presetDisplayButton.getButtonText();
}

TEST_F (StateMenuTest, OpensOverTheBrowserAndStaysOpenByItself)
{
    auto& e = openEditor();
    e.togglePresetBrowser();
    ASSERT_NE (browserCallout (e), nullptr);

    // Opening the state menu closes the browser rather than stacking on it.
    openMenu (0);
    EXPECT_EQ (e.presetBrowserCallout, nullptr);
    auto* callout = stateMenuCallout (e);
    ASSERT_NE (callout, nullptr);
    EXPECT_EQ (callout->getParentComponent(), &e);

    ASSERT_TRUE (waitForAnimationEnd (*callout));
    // Five of the 200 ms checks with which the framework's own callouts close without focus.
    vyrtest::pumpTimerTicks (200, 5);
    ASSERT_EQ (stateMenuCallout (e), callout);
    EXPECT_TRUE (callout->isShowing());
    EXPECT_EQ (callout->getAlpha(), 1.0f);
    // Only the menu's box is left once the browser's box has finished closing.
    EXPECT_EQ (calloutChildren (e).size(), 1u);
}
