/*
 * Tests the editor's preset browser callout through the editor's members and the callout probe
 * helpers. It covers how rows are grouped and ordered, where the box sits and how tall it gets,
 * folding across a reopen, the reopen click guard, closing on an outside click, staying open
 * without focus, loading on a row click, and the fallback row for an empty preset folder. Row
 * expectations are compared as describeRows' short texts, with withActions appending the
 * separator, Save and Delete rows. Every test that reopens the browser first waits until no
 * callout box is left on the editor.
 */
#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;

namespace
{
class PresetBrowserTest : public EditorFixture
{
protected:
    /** Opens the browser over a given flat list with `currentKey` as the current slot's preset. */
    QorDialog::PresetCalloutContent& openOver (std::vector<juce::String> keys, const juce::String& currentKey)
    {
        auto& e = *editor;
        e.presetList.clear();
        for (const auto& key : keys)
            e.presetList.push_back ({ key, key });
        e.presetListBuilt = true;
        // Slot 0's name is what the browser compares to mark a row "P*"; the "exact case" case
        // shows that the comparison is case sensitive.
        e.slotPresetNames[0] = currentKey;
        e.showPresetBrowser();
        auto* content = browserContent (e);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_NE (content, nullptr);
        return *content;
    }

    void closeBrowserAndSettle()
    {
        editor->closePresetBrowser();
        // A closing callout stays a child of the editor until it has gone, so waiting for no
        // children keeps the next case from reading the old box.
        vyrtest::pumpMessagesUntil ([this] { return calloutChildren (*editor).empty(); });
    }
};

// The three trailing rows come in this order after every group, so tables below list only headers
// and presets.
std::vector<juce::String> withActions (std::vector<juce::String> rows)
{
    for (const char* action : { "-", "Save", "Delete" })
        rows.push_back (action);
    return rows;
}
} // namespace

TEST_F (PresetBrowserTest, GroupsAndOrdersThePresets)
{
    openEditor();
    struct Case
    {
        const char* name;
        std::vector<juce::String> keys;
        juce::String current;
        std::vector<juce::String> rows;
    };
    // Folders become upper-case headers, and Factory comes first with Default at its top. Other
    // folders follow alphabetically, with digit runs compared by value: "2-c" precedes "10-b".
    // Keys with no usable folder go under USER, after every other group.
    const Case cases[] = {
        { "factory first, default first inside it",
          { "Bank/x", "User/b", "Factory/Zed", "Factory/Alpha", "Factory/Default" },
          "User/b",
          { "H:FACTORY", "P:Default", "P:Alpha", "P:Zed", "H:BANK", "P:x", "H:USER", "P*:b" } },
        { "folder case kept, factory found ignoring case",
          { "aaa/x", "factory/Zed", "factory/Default" },
          "Factory/Default",
          { "H:FACTORY", "P:Default", "P:Zed", "H:AAA", "P:x" } },
        { "numbers by value",
          { "User/Preset 10", "User/Preset 2", "User/10-b", "User/2-c", "User/01-a" },
          "",
          { "H:USER", "P:01-a", "P:2-c", "P:10-b", "P:Preset 2", "P:Preset 10" } },
        { "keys ending in a slash and without a folder follow all groups under User",
          { "Odd/", "Factory/Default", "Loose" },
          "Loose",
          { "H:FACTORY", "P:Default", "H:USER", "P*:Loose", "P:Odd/" } },
        { "sub-folder keys in their folder under their last part",
          { "Bank/Sub/deep", "Bank/a" },
          "Bank/Sub/deep",
          { "H:BANK", "P:a", "P*:deep" } },
        { "the mark needs the exact case", { "Factory/Default" }, "Factory/default", { "H:FACTORY", "P:Default" } },
        { "an empty list falls back to Default", {}, "Factory/Default", { "H:USER", "P*:Default" } },
    };
    // All cases reuse one editor, and the browser is closed and settled between them.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& content = openOver (c.keys, c.current);
        EXPECT_EQ (describeRows (content), withActions (c.rows));
        closeBrowserAndSettle();
    }
}

// The box spans the preset buttons plus 80 px on each side, just below the display, and its height
// is capped by whether the lower panel is open.
TEST_F (PresetBrowserTest, SitsUnderThePresetDisplayWithinItsHeightLimit)
{
    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "lower panel open" : "lower panel closed");
        // Set before openEditor so that the editor opens with this panel state.
        processor.getSlotBank().setLowerPanelOpen (open);
        auto& e = openEditor();
        e.togglePresetBrowser();
        vyrtest::pumpTimerTicks (1, 2); // the browser's placement after its content has settled

        auto* callout = browserCallout (e);
        ASSERT_NE (callout, nullptr);
        // 502 − 160 gives a span of 342 px from the left edge of the previous button to the right
        // edge of the next one.
        const int width = e.nextPresetButton.getRight() - e.prevPresetButton.getX() + 160;
        EXPECT_EQ (callout->getBounds(),
                   juce::Rectangle<int> (e.prevPresetButton.getX() - 80, e.presetDisplayButton.getBottom() + 6, width,
                                         open ? 560 : 148));
        // From x = prev.x − 80 = 92 and y = bottom + 6 = 55, the previous button starts at 172 and
        // the display ends at 49.
        EXPECT_EQ (callout->getPosition(), juce::Point<int> (92, 55));
        EXPECT_EQ (width, 502);
        EXPECT_EQ (callout->getParentComponent(), &e);
        EXPECT_EQ (&callout->getLookAndFeel(), e.calloutLookAndFeel.get());
    }
}

TEST_F (PresetBrowserTest, FoldingSurvivesReopeningAndSetsTheHeight)
{
    processor.getSlotBank().setLowerPanelOpen (true); // a height limit above these few rows
    auto& e = openEditor();
    auto& content = openOver ({ "Bank/a", "Bank/b", "User/x" }, "User/x");
    // Eight rows: BANK, a, b, USER, x, the separator, Save and Delete, at 28 px each plus 8 px.
    EXPECT_EQ (browserCallout (e)->getHeight(), 8 * 28 + 8);

    window->click (browserRowCentre (e, 0)); // the BANK header
    EXPECT_EQ (describeRows (content), withActions ({ "H:BANK", "H:USER", "P*:x" }));
    closeBrowserAndSettle();

    e.showPresetBrowser();
    ASSERT_NE (browserContent (e), nullptr);
    // The fold is kept in expandedGroups under the folder name "Bank", not under the header label,
    // so it outlives the closed box. Two hidden rows leave six rows, and the height shrinks to
    // match.
    EXPECT_EQ (describeRows (*browserContent (e)), withActions ({ "H:BANK", "H:USER", "P*:x" }));
    EXPECT_EQ (browserCallout (e)->getHeight(), 6 * 28 + 8);
    EXPECT_FALSE (e.expandedGroups.at ("Bank"));
}

// The clock starts at 5000 ms so that the 220 ms guard window is measured on manual time alone.
TEST_F (PresetBrowserTest, ClickGuardIgnoresAReopenWithin220Ms)
{
    vyrtest::ui::ScopedManualClock clock (5000.0);
    auto& e = openEditor();

    window->click (centreOf (e.presetDisplayButton));
    ASSERT_NE (browserCallout (e), nullptr);
    e.togglePresetBrowser(); // closes and arms the guard
    EXPECT_EQ (e.presetBrowserCallout, nullptr);

    clock.advance (219.0);
    e.togglePresetBrowser();
    // 219 ms after closing, the toggle is still swallowed; 221 ms after closing, it opens.
    EXPECT_EQ (e.presetBrowserCallout, nullptr);

    clock.advance (2.0);
    e.togglePresetBrowser();
    EXPECT_NE (e.presetBrowserCallout, nullptr);
}

// Starting 100 ms before 4294967295, the 220 ms deadline lands at 119 after the wrap. At +219 ms
// the clock reads 118, still guarded; at +221 ms it reads 120, and the guard is off.
TEST_F (PresetBrowserTest, ClickGuardComparesAcrossTheCounterWrap)
{
    vyrtest::ui::ScopedManualClock clock (4294967295.0 - 100.0);
    auto& e = openEditor();
    e.armPresetBrowserClickGuard(); // the deadline wraps past zero
    EXPECT_TRUE (e.isPresetBrowserClickGuarded());
    clock.advance (219.0);
    EXPECT_TRUE (e.isPresetBrowserClickGuarded());
    clock.advance (2.0);
    EXPECT_FALSE (e.isPresetBrowserClickGuarded());
}

TEST_F (PresetBrowserTest, ClickOutsideClosesAndReleasesTheHoverLock)
{
    auto& e = openEditor();
    // The mouse rests on a preset button while the browser opens, so the hover lock is the only
    // thing that would keep the hover after the close.
    window->moveMouse (centreOf (e.nextPresetButton));
    e.togglePresetBrowser();
    // While the browser is open, all three preset buttons carry the menuHoverLock property.
    for (auto* button : { &e.presetDisplayButton, &e.prevPresetButton, &e.nextPresetButton })
        EXPECT_TRUE (static_cast<bool> (button->getProperties()["menuHoverLock"]));

    window->click ({ 40.0f, 280.0f }); // the window's background, outside the browser
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.presetBrowserCallout == nullptr; }));
    for (auto* button : { &e.presetDisplayButton, &e.prevPresetButton, &e.nextPresetButton })
        EXPECT_FALSE (static_cast<bool> (button->getProperties()["menuHoverLock"]));

    // The hover fades out.
    EXPECT_TRUE (vyrtest::pumpMessagesUntil (
        [&e] { return e.presetDisplayButton.getHoverLevel() == 0.0f && e.prevPresetButton.getHoverLevel() == 0.0f; }));
}

TEST_F (PresetBrowserTest, StaysOpenWithoutWindowFocus)
{
    auto& e = openEditor();
    e.togglePresetBrowser();
    auto* box = browserCallout (e);
    ASSERT_NE (box, nullptr);
    // Waits for the fade-in so that the alpha check below sees the settled box.
    ASSERT_TRUE (waitForAnimationEnd (*box));
    // Five of the 200 ms checks with which the framework's own callouts close without focus.
    vyrtest::pumpTimerTicks (200, 5);
    auto* callout = browserCallout (e);
    ASSERT_EQ (callout, box);
    EXPECT_TRUE (callout->isShowing());
    EXPECT_EQ (callout->getAlpha(), 1.0f);
}

TEST_F (PresetBrowserTest, ChoosingARowLoadsItsPresetAndCloses)
{
    auto& e = openEditor();
    e.togglePresetBrowser();
    auto& content = *browserContent (e);
    const auto& rows = content.getVisibleRows();
    int target = -1;
    // Picks the first preset row that is not marked current, so that the click really changes slot
    // 0.
    for (int i = 0; i < static_cast<int> (rows.size()) && target < 0; ++i)
        if (rows[static_cast<size_t> (i)].kind == QorDialog::PresetCalloutContent::Row::preset &&
            !rows[static_cast<size_t> (i)].selected)
            target = i;
    ASSERT_GE (target, 0);
    const auto key = rows[static_cast<size_t> (target)].key;

    window->click (browserRowCentre (e, target));
    // The choice reaches both the processor's slot bank and the editor's copy of the name.
    EXPECT_EQ (processor.getSlotBank().getSlotPresetKey (0), key);
    EXPECT_EQ (e.slotPresetNames[0], key);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return calloutChildren (e).empty(); }));
}

TEST_F (PresetBrowserTest, AnEmptyPresetFolderOffersDefaultAndTheActions)
{
    auto& e = openEditor();
    // Removes every sub-folder of the preset root, factory presets included, so that
    // rebuildPresetList finds nothing.
    for (const auto& folder :
         processor.getPresetStore()->getRootFolder().findChildFiles (juce::File::findDirectories, false))
        folder.deleteRecursively();
    e.rebuildPresetList();
    EXPECT_TRUE (e.presetList.empty());

    e.showPresetBrowser();
    // With no presets at all, the browser still shows a USER group holding one marked Default row.
    EXPECT_EQ (describeRows (*browserContent (e)), withActions ({ "H:USER", "P*:Default" }));
    window->click (browserRowCentre (e, 1)); // its click asks for "Factory/Default", which is gone
    EXPECT_EQ (topDialogText (e), "Preset not loaded | We couldn't load this preset. Please try again.");
}
