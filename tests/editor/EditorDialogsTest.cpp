// Dialogs drawn inside the window and the stack that keeps the newest on top: single results,
// dialogs opened from a result, the name field, one-button messages and the bypass veil afterwards.
#include "editor/EmbeddedDialogPresenter.h"
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;
using QorDialog::ConfirmContent;
using QorDialog::PresetNameContent;

namespace
{
using EditorDialogsTest = EditorFixture;
const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);
const juce::KeyPress returnKey (juce::KeyPress::returnKey);
} // namespace

TEST_F (EditorDialogsTest, OnlyTheFirstDecisionCounts)
{
    struct Case
    {
        const char* name;
        bool secondIsReturn;
    };
    for (const Case c : { Case{ "confirm clicked twice", false }, Case{ "confirm clicked, then Return", true } })
    {
        SCOPED_TRACE (c.name);
        ScopedManualClock clock;
        auto& e = openEditor();
        ASSERT_TRUE (waitForWindowFocus (e));
        std::vector<int> results;
        e.showConfirmDialog ("Overwrite?", "Replace it?", "Yes", "No", [&] (int r) { results.push_back (r); });
        auto* content = topDialogContent<ConfirmContent> (e);
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (e.modalHostCount, 1);

        click (content->confirmButton);
        if (c.secondIsReturn)
            window->pressKey (returnKey);
        else
            click (content->confirmButton);
        EXPECT_EQ (results, std::vector<int>{ 1 });

        // The dialog counts until its fade-out has ended, then is gone.
        EXPECT_EQ (e.modalHostCount, 1);
        ASSERT_TRUE (finishDialogTransitions (clock, e));
        EXPECT_EQ (e.modalHostCount, 0);
        EXPECT_EQ (e.topModalHost, nullptr);
        EXPECT_EQ (dialogHostsOn (e), 0);
        EXPECT_EQ (results, std::vector<int>{ 1 });
    }
}

TEST_F (EditorDialogsTest, ADialogOpenedFromAResultEndsOnTopAndFocused)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    int secondResult = -1;
    e.showConfirmDialog ("First", "One", "", "Cancel",
                         [&] (int)
                         { e.showConfirmDialog ("Second", "Two", "", "", [&] (int r) { secondResult = r; }); });
    auto* first = topDialog (e);
    ASSERT_NE (first, nullptr);
    window->pressKey (returnKey);

    auto* second = topDialog (e);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (e.modalHostCount, 2);
    EXPECT_TRUE (second->hasKeyboardFocus (true));

    juce::Component::SafePointer<juce::Component> firstRef (first);
    ASSERT_TRUE (finishDialogTransitions (clock, e));
    EXPECT_EQ (firstRef, nullptr);
    EXPECT_EQ (e.modalHostCount, 1);
    EXPECT_EQ (topDialog (e), second);
    EXPECT_EQ (second->getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getIndexOfChildComponent (second), e.getNumChildComponents() - 1);
    EXPECT_TRUE (second->hasKeyboardFocus (true));

    window->pressKey (escapeKey);
    EXPECT_EQ (secondResult, 0);
}

TEST_F (EditorDialogsTest, OneButtonMessageGivesZeroOnEscape)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    std::vector<int> results;
    e.showConfirmDialog ("Preset not loaded", "Message", "OK", "", [&] (int r) { results.push_back (r); });
    auto* content = topDialogContent<ConfirmContent> (e);
    ASSERT_NE (content, nullptr);
    EXPECT_TRUE (content->confirmButton.isVisible());
    EXPECT_FALSE (content->cancelButton.isVisible());
    EXPECT_EQ (content->confirmButton.getButtonText(), "OK");

    window->pressKey (escapeKey);
    EXPECT_EQ (results, std::vector<int>{ 0 });
}

TEST_F (EditorDialogsTest, NameDialogOpensWithItsTextSelectedAndReportsWhatWasTyped)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    std::vector<std::pair<int, juce::String>> results;
    e.showPresetNameDialog ("Save preset", "Name it.", "My Preset",
                            [&] (int r, const juce::String& name) { results.emplace_back (r, name); });
    auto* content = topDialogContent<PresetNameContent> (e);
    ASSERT_NE (content, nullptr);
    auto& field = content->editor;
    EXPECT_TRUE (field.hasKeyboardFocus (false));
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, 9));
    EXPECT_EQ (field.getCaretPosition(), 9);

    // Typing replaces the selection; Return in the field confirms with the text as it stands.
    window->pressKey (juce::KeyPress ('b', {}, 'b'));
    window->pressKey (juce::KeyPress (' ', {}, ' '));
    window->pressKey (returnKey);
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].first, 1);
    EXPECT_EQ (results[0].second, "b ");
}

TEST_F (EditorDialogsTest, TheBypassVeilReturnsWhenTheLastDialogHasGone)
{
    ScopedManualClock clock;
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    ASSERT_TRUE (e.bypassVeil.isVisible());

    e.showConfirmDialog ("Title", "Message", "", "", {});
    e.raiseOverlays();
    EXPECT_FALSE (e.bypassVeil.isVisible());

    window->pressKey (escapeKey);
    ASSERT_TRUE (finishDialogTransitions (clock, e));
    EXPECT_EQ (e.modalHostCount, 0);
    EXPECT_TRUE (e.bypassVeil.isVisible());
    EXPECT_FLOAT_EQ (e.bypassVeil.getAlpha(), 0.8f);
    EXPECT_FALSE (e.bypassVeil.isTimerRunning());

    // Without bypass the veil stays away: it fades out once the window's poller sees the change.
    setRealValue (processor, parameterId (rawBypassOn), 0.0f);
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return e.bypassVeil.mode == 2 || !e.bypassVeil.isVisible(); }));
    ASSERT_TRUE (finishOverlayAnimation (e.bypassVeil));
    EXPECT_FALSE (e.bypassVeil.isVisible());
    e.showConfirmDialog ("Title", "Message", "", "", {});
    window->pressKey (escapeKey);
    ASSERT_TRUE (finishDialogTransitions (clock, e));
    EXPECT_FALSE (e.bypassVeil.isVisible());
}

TEST_F (EditorDialogsTest, ADialogOnAnotherComponentLeavesTheStackAlone)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    juce::Component panel;
    e.addAndMakeVisible (panel);
    panel.setBounds (10, 70, 400, 200);

    int result = -1;
    QorDialog::showEmbedded<ConfirmContent> (
        &panel, [] { return new ConfirmContent ("Title", "Message", "", ""); },
        [] (ConfirmContent* content, juce::Component*, std::function<void (int)> finish)
        { content->confirmButton.onClick = [finish] { finish (1); }; },
        [&] (ConfirmContent*, int r) { result = r; });
    ASSERT_EQ (dialogHostsOn (panel), 1);
    auto* host = panel.getChildComponent (0);
    EXPECT_EQ (host->getBounds(), panel.getLocalBounds());
    EXPECT_EQ (e.modalHostCount, 0);
    EXPECT_EQ (e.topModalHost, nullptr);

    auto* content = dynamic_cast<ConfirmContent*> (static_cast<QorDialog::EmbeddedDialogHost*> (host)->getContent());
    ASSERT_NE (content, nullptr);
    click (content->confirmButton);
    EXPECT_EQ (result, 1);
    ASSERT_TRUE (finishDialogTransitions (clock, panel));
    EXPECT_EQ (dialogHostsOn (panel), 0);
}

TEST_F (EditorDialogsTest, NothingShowsWithoutAParentOrAContent)
{
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    bool called = false;
    QorDialog::showEmbedded<ConfirmContent> (
        nullptr, [] { return new ConfirmContent ("T", "M", "", ""); }, {},
        [&] (ConfirmContent*, int) { called = true; });
    QorDialog::showEmbedded<ConfirmContent> (
        &e, [] { return nullptr; }, {}, [&] (ConfirmContent*, int) { called = true; });
    QorDialog::showEmbedded<ConfirmContent> (&e, {}, {}, [&] (ConfirmContent*, int) { called = true; });
    EXPECT_EQ (e.modalHostCount, 0);
    EXPECT_EQ (dialogHostsOn (e), 0);
    EXPECT_FALSE (called);
}
