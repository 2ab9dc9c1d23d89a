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
    enum class Stage
    {
        fadingIn,
        shown,
        fadingOut,
        rowClicked
    };
    struct Case
    {
        const char* name;
        bool browser; // the preset browser, or else the state menu
        Stage stage;
    };
    const Case cases[] = {
        { "browser open", true, Stage::shown },
        { "browser fading in", true, Stage::fadingIn },
        { "state menu fading in", false, Stage::fadingIn },
        { "state menu fading out", false, Stage::fadingOut },
        { "browser clicked, then the window closes", true, Stage::rowClicked },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openEditor();
        if (c.browser)
            e.togglePresetBrowser();
        else
            e.showStateMenu (0, e.slotAButton);
        juce::Component* box = c.browser ? browserCallout (e) : stateMenuCallout (e);
        ASSERT_NE (box, nullptr);
        if (c.stage == Stage::shown || c.stage == Stage::fadingOut)
        {
            ASSERT_TRUE (waitForAnimationEnd (*box));
        }
        if (c.stage == Stage::fadingOut)
            e.closeStateMenu();
        if (c.stage == Stage::fadingIn || c.stage == Stage::fadingOut)
        {
            ASSERT_TRUE (isAnimating (box));
        }
        if (c.stage == Stage::rowClicked)
            window->click (browserRowCentre (e, 1)); // a preset row: loads and asks the browser to close

        std::vector<juce::Component::SafePointer<juce::Component>> boxes;
        for (auto* child : calloutChildren (e))
            boxes.emplace_back (child);
        ASSERT_FALSE (boxes.empty());

        closeEditor();
        EXPECT_TRUE (vyrtest::pumpMessagesUntil (
            [&boxes] { return std::all_of (boxes.begin(), boxes.end(), [] (auto& b) { return b == nullptr; }); }));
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
        auto otherBoxes = calloutChildren (*otherEditor);
        ASSERT_EQ (otherBoxes.size(), 1u);
        juce::Component::SafePointer<juce::Component> otherBox (otherBoxes.front());
        if (fadingOut)
        {
            ASSERT_TRUE (waitForAnimationEnd (*otherBox));
            e.closeStateMenu();
            otherEditor->closeStateMenu();
        }
        ASSERT_TRUE (isAnimating (otherBox));

        closeEditor();
        ASSERT_NE (otherBox, nullptr);
        EXPECT_TRUE (isAnimating (otherBox)) << "the other editor's fade goes on";
        const float alphaAtClose = otherBox->getAlpha();
        if (!fadingOut)
        {
            ASSERT_TRUE (waitForAnimationEnd (*otherBox));
            ASSERT_NE (otherBox, nullptr);
            EXPECT_GT (otherBox->getAlpha(), alphaAtClose);
            otherEditor->closeStateMenu();
        }
        EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&otherBox] { return otherBox == nullptr; }));
    }
}
