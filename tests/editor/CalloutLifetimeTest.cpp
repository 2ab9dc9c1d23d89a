// Closing the window while its callouts are open or fading: nothing of the window runs afterwards,
// and other windows' callouts carry on. Also built with AddressSanitizer (tests/asan).
#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorFixture.h"

#include <algorithm>

using namespace vyrtest::editor;

namespace
{
using CalloutLifetimeTest = EditorFixture;
} // namespace

TEST_F (CalloutLifetimeTest, ClosingTheWindowWithCalloutsOpenLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        bool browser, menu, menuClosing;
        int waitMs;
    };
    const Case cases[] = {
        { "browser open", true, false, false, 300 },
        { "browser fading in", true, false, false, 20 },
        { "state menu fading in", false, true, false, 20 },
        { "state menu fading out", false, true, true, 300 },
        { "browser clicked, then the window closes", true, false, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openEditor();
        if (c.browser)
            e.togglePresetBrowser();
        if (c.menu)
            e.showStateMenu (0, e.slotAButton);
        vyrtest::pumpMessages (c.waitMs);
        if (c.menuClosing)
        {
            e.closeStateMenu();
            vyrtest::pumpMessages (60);
        }
        if (c.waitMs == 0)
            window->click (browserRowCentre (e, 1)); // a preset row: loads and asks the browser to close

        std::vector<juce::Component::SafePointer<juce::Component>> boxes;
        for (auto* box : calloutChildren (e))
            boxes.emplace_back (box);
        ASSERT_FALSE (boxes.empty());

        closeEditor();
        EXPECT_TRUE (vyrtest::pumpMessagesUntil (
            [&boxes] { return std::all_of (boxes.begin(), boxes.end(), [] (auto& box) { return box == nullptr; }); }));
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
    }
}

TEST_F (CalloutLifetimeTest, ClosingTheWindowMidFadeEndsOnlyItsOwnMenu)
{
    VYRAudioProcessor other;
    prepareProcessor (other);
    std::unique_ptr<VYRAudioProcessorEditor> otherEditor (
        dynamic_cast<VYRAudioProcessorEditor*> (other.createEditor()));
    vyrtest::ui::DesktopWindow otherWindow (*otherEditor);

    for (const bool fadingOut : { false, true })
    {
        SCOPED_TRACE (fadingOut ? "fading out" : "fading in");
        auto& e = openEditor();
        e.showStateMenu (0, e.slotAButton);
        otherEditor->showStateMenu (1, otherEditor->slotBButton);
        vyrtest::pumpMessages (fadingOut ? 300 : 40);
        if (fadingOut)
        {
            e.closeStateMenu();
            otherEditor->closeStateMenu();
            vyrtest::pumpMessages (40);
        }
        auto otherBoxes = calloutChildren (*otherEditor);
        ASSERT_EQ (otherBoxes.size(), 1u);
        juce::Component::SafePointer<juce::Component> otherBox (otherBoxes.front());

        closeEditor();
        const float alphaAtClose = otherBox->getAlpha();
        vyrtest::pumpMessages (fadingOut ? 60 : 120);
        if (fadingOut)
        {
            ASSERT_NE (otherBox, nullptr);
            EXPECT_LT (otherBox->getAlpha(), alphaAtClose); // the other editor's fade goes on
            otherEditor->closeStateMenu();
        }
        else
        {
            ASSERT_NE (otherBox, nullptr);
            EXPECT_GT (otherBox->getAlpha(), alphaAtClose);
            otherEditor->closeStateMenu();
        }
        EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&otherBox] { return otherBox == nullptr; }));
    }
}
