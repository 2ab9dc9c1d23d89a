#include "ui/QorStateMenu.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;

namespace
{
/** A state menu in a real desktop window, with every action recorded in order. */
struct ShownMenu
{
    std::vector<juce::String> calls;
    std::unique_ptr<QorStateMenu> menu;
    std::unique_ptr<DesktopWindow> window;

    explicit ShownMenu (bool pasteEnabled, bool withCopyStateAction = true)
    {
        auto record = [this] (const char* what) { return [this, what] { calls.push_back (what); }; };
        menu = std::make_unique<QorStateMenu> ("Copy A to B", pasteEnabled, record ("copy across"),
                                               withCopyStateAction ? std::function<void()> (record ("copy state"))
                                                                   : std::function<void()>(),
                                               record ("paste"), record ("reset"), record ("chosen"));
        menu->setSize (160, 128);
        window = std::make_unique<DesktopWindow> (*menu);
    }
    void clickEntry (int index) { window->click ({ 80.0f, 16.0f + 32.0f * static_cast<float> (index) }); }
};
} // namespace

TEST (QorStateMenu, RowsStackFromTheTopAndShrinkAtTheBottom)
{
    QorStateMenu menu ("Copy B to A", true, {}, {}, {}, {}, {});
    struct Case
    {
        int height;
        std::array<int, 4> rowHeights;
    };
    for (const Case c : { Case{ 128, { 32, 32, 32, 32 } }, Case{ 80, { 32, 32, 16, 0 } } })
    {
        SCOPED_TRACE (c.height);
        menu.setSize (160, c.height);
        int y = 0, i = 0;
        for (auto* button :
             { &menu.copyAcrossButton, &menu.copyStateButton, &menu.pasteStateButton, &menu.resetButton })
        {
            EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (0, y, 160, c.rowHeights[static_cast<size_t> (i)]));
            y += c.rowHeights[static_cast<size_t> (i++)];
        }
    }
    EXPECT_EQ (menu.copyAcrossButton.getButtonText(), "Copy B to A");
    EXPECT_EQ (menu.resetButton.getButtonText(), "Reset to default");
    EXPECT_TRUE (static_cast<bool> (menu.pasteStateButton.getProperties()["qorStateMenuButton"]));
    EXPECT_FALSE (menu.isOpaque());
}

TEST (QorStateMenu, EntriesRunTheirActionThenTheCommonCallback)
{
    struct Case
    {
        const char* name;
        bool pasteEnabled;
        bool copyStateAction;
        int entry;
        std::vector<juce::String> calls;
    };
    const Case cases[] = {
        { "copy across", true, true, 0, { "copy across", "chosen" } },
        { "copy state", true, true, 1, { "copy state", "chosen" } },
        { "empty action", true, false, 1, { "chosen" } },
        { "paste", true, true, 2, { "paste", "chosen" } },
        { "disabled paste is inert", false, true, 2, {} },
        { "reset beside a disabled paste", false, true, 3, { "reset", "chosen" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ShownMenu shown (c.pasteEnabled, c.copyStateAction);
        EXPECT_EQ (shown.menu->pasteStateButton.isEnabled(), c.pasteEnabled);
        shown.clickEntry (c.entry);
        EXPECT_EQ (shown.calls, c.calls);
    }
}
