#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;

namespace
{
class KeyboardShortcutsTest : public EditorFixture
{
protected:
    bool press (int keyCode, juce::juce_wchar character, juce::ModifierKeys modifiers = {})
    {
        return window->pressKey (juce::KeyPress (keyCode, modifiers, character));
    }
    bool pressLetter (char letter, juce::ModifierKeys modifiers = {})
    {
        return press (static_cast<int> (letter), static_cast<juce::juce_wchar> (letter), modifiers);
    }

    /** Everything a shortcut can change, to tell whether a key did anything. */
    juce::String snapshot()
    {
        auto& e = *editor;
        juce::String text;
        for (const char* id : { parameterId (rawBypassOn), parameterId (rawDelayType), parameterId (rawDelayFeedback),
                                parameterId (rawDelayTimeMs) })
            text << id << "=" << normalisedValue (processor, id) << " ";
        text << "A=" << static_cast<int> (processor.isStateA()) << " expanded=" << static_cast<int> (e.expanded)
             << " browser=" << static_cast<int> (e.presetBrowserCallout != nullptr) << " key=" << e.slotPresetNames[0]
             << "/" << e.slotPresetNames[1] << " hidden=" << static_cast<int> (e.hiddenPanelShown);
        return text;
    }
};

const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);
} // namespace

TEST_F (KeyboardShortcutsTest, EachKeyRunsItsCommand)
{
    struct Case
    {
        const char* name;
        int keyCode;
        juce::juce_wchar character;
        juce::ModifierKeys modifiers;
        bool used;
        std::function<bool (VYRAudioProcessorEditor&, VYRAudioProcessor&)> happened;
    };
    const auto bypassOn = [] (VYRAudioProcessorEditor&, VYRAudioProcessor& p)
    { return normalisedValue (p, parameterId (rawBypassOn)) > 0.5f; };
    const Case cases[] = {
        { "I opens the lower panel",
          'i',
          'i',
          {},
          true,
          [] (auto& e, auto&) { return e.expanded && e.getHeight() == 704; } },
        { "shifted I with Ctrl still works", 'I', 'I', shift.withFlags (juce::ModifierKeys::ctrlModifier), true,
          [] (auto& e, auto&) { return e.expanded; } },
        { "A switches to B",
          'a',
          'a',
          {},
          true,
          [] (auto& e, auto& p)
          { return !p.isStateA() && e.slotBButton.isHighlightLocked() && !e.slotAButton.isHighlightLocked(); } },
        { "B toggles bypass", 'b', 'b', {}, true, bypassOn },
        { "Alt+B toggles bypass", 'b', 'b', alt, true, bypassOn },
        { "M steps the delay type",
          'm',
          'm',
          {},
          true,
          [] (auto&, auto& p) { return static_cast<int> (realValue (p, parameterId (rawDelayType))) == 5; } },
        { "P opens the browser",
          'p',
          'p',
          {},
          true,
          [] (auto& e, auto&) { return e.presetBrowserCallout != nullptr; } },
        { "N randomises",
          'n',
          'n',
          {},
          true,
          [] (auto&, auto& p)
          {
              return normalisedValue (p, parameterId (rawDelayTimeMs)) !=
                         p.getParameterTree().getParameter (parameterId (rawDelayTimeMs))->getDefaultValue() ||
                     normalisedValue (p, parameterId (rawDelayFeedback)) !=
                         p.getParameterTree().getParameter (parameterId (rawDelayFeedback))->getDefaultValue();
          } },
        { "Ctrl+N does not randomise", 'n', 'n', ctrl, false, nullptr },
        { "Alt+N does not randomise", 'n', 'n', alt, false, nullptr },
        { "Shift+right loads the next preset", juce::KeyPress::rightKey, 0, shift, true,
          [] (auto& e, auto&) { return e.slotPresetNames[0] != "Factory/Default"; } },
        { "Shift+left loads the previous preset", juce::KeyPress::leftKey, 0, shift, true,
          [] (auto& e, auto&) { return e.slotPresetNames[0] != "Factory/Default"; } },
        { "right without Shift does nothing", juce::KeyPress::rightKey, 0, {}, false, nullptr },
        { "G shows the hidden panel",
          'g',
          'g',
          {},
          true,
          [] (auto& e, auto&) { return e.hiddenPanelShown && e.hiddenPanel.isVisible(); } },
        { "other letters are left to the host", 'x', 'x', {}, false, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openEditor();
        e.loadPreset ("Factory/Default");
        const auto before = snapshot();
        EXPECT_EQ (window->pressKey (juce::KeyPress (c.keyCode, c.modifiers, c.character)), c.used);
        if (c.happened)
            EXPECT_TRUE (c.happened (e, processor)) << snapshot().toStdString();
        else
            EXPECT_EQ (snapshot(), before);
        closeEditor();
        processor.getSlotBank().selectSlotA();
        processor.getSlotBank().setLowerPanelOpen (false);
        if (auto* bypass = processor.getParameterTree().getParameter (parameterId (rawBypassOn)))
            bypass->setValueNotifyingHost (0.0f);
        setRealValue (processor, parameterId (rawDelayType), 4.0f);
    }
}

TEST_F (KeyboardShortcutsTest, MWrapsFromQuartzToClean)
{
    openEditor();
    setRealValue (processor, parameterId (rawDelayType), 11.0f);
    EXPECT_TRUE (pressLetter ('M', shift));
    EXPECT_EQ (static_cast<int> (realValue (processor, parameterId (rawDelayType))), 0);
}

TEST_F (KeyboardShortcutsTest, CCopiesTheCurrentSlotIntoTheOther)
{
    auto& e = openEditor();
    e.buttonClicked (&e.slotBButton);
    ASSERT_FALSE (processor.isStateA());
    setRealValue (processor, parameterId (rawDelayFeedback), 66.0f);
    EXPECT_TRUE (pressLetter ('c'));
    e.buttonClicked (&e.slotAButton);
    ASSERT_TRUE (processor.isStateA());
    EXPECT_NEAR (realValue (processor, parameterId (rawDelayFeedback)), 66.0f, 0.01f);
}

TEST_F (KeyboardShortcutsTest, PTogglesTheBrowserWithItsGuard)
{
    vyrtest::ui::ScopedManualClock clock (1000.0);
    auto& e = openEditor();
    EXPECT_TRUE (pressLetter ('p'));
    ASSERT_NE (e.presetBrowserCallout, nullptr);
    EXPECT_TRUE (pressLetter ('P', shift)); // reaches the editor from inside the open browser
    EXPECT_EQ (e.presetBrowserCallout, nullptr);
    clock.advance (100.0);
    EXPECT_TRUE (pressLetter ('p'));
    EXPECT_EQ (e.presetBrowserCallout, nullptr);
    clock.advance (200.0);
    EXPECT_TRUE (pressLetter ('p'));
    EXPECT_NE (e.presetBrowserCallout, nullptr);
}

TEST_F (KeyboardShortcutsTest, ShortcutsOffLeaveLettersToTheHostButGStillWorks)
{
    auto& e = openEditor();
    processor.getSlotBank().setShortcutsEnabled (false);
    const auto before = snapshot();
    for (const char letter : { 'n', 'a', 'b', 'i', 'm', 'p', 'c' })
        EXPECT_FALSE (pressLetter (letter)) << letter;
    EXPECT_FALSE (press (juce::KeyPress::rightKey, 0, shift));
    EXPECT_EQ (snapshot(), before);
    EXPECT_TRUE (pressLetter ('g'));
    EXPECT_TRUE (e.hiddenPanelShown);
}

TEST_F (KeyboardShortcutsTest, KeysDoNothingWhileADialogIsOpen)
{
    auto& e = openEditor();
    e.showConfirmDialog ("Title", "Message", "OK", "Cancel", nullptr);
    ASSERT_EQ (e.modalHostCount, 1);
    e.grabKeyboardFocus(); // as the window does when it becomes active
    EXPECT_TRUE (topDialogHost (e)->hasKeyboardFocus (true));
    const auto before = snapshot();
    for (const char letter : { 'n', 'a', 'b', 'i', 'm', 'p', 'c', 'g' })
        EXPECT_FALSE (pressLetter (letter)) << letter;
    EXPECT_FALSE (press (juce::KeyPress::rightKey, 0, shift));
    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (e.modalHostCount, 1);
}

TEST_F (KeyboardShortcutsTest, LettersTypedIntoTheNameFieldStayThere)
{
    auto& e = openEditor();
    e.promptSavePreset();
    auto* content = topDialog<QorDialog::PresetNameContent> (e);
    ASSERT_NE (content, nullptr);
    ASSERT_TRUE (content->editor.hasKeyboardFocus (false));
    content->editor.setText ("", false);

    EXPECT_TRUE (pressLetter ('b'));
    EXPECT_EQ (content->editor.getText(), "b");
    EXPECT_LT (normalisedValue (processor, parameterId (rawBypassOn)), 0.5f);
}

TEST_F (KeyboardShortcutsTest, AClickOnTheBackgroundGivesTheWindowTheKeys)
{
    auto& e = openEditor();
    EXPECT_FALSE (e.hasKeyboardFocus (true)); // the host keeps its keys until the user clicks in
    window->click ({ 40.0f, 280.0f });
    EXPECT_TRUE (e.hasKeyboardFocus (true));
    EXPECT_TRUE (pressLetter ('b'));
    EXPECT_GT (normalisedValue (processor, parameterId (rawBypassOn)), 0.5f);
}
