// Loading presets from the window: the name and its modified marker on the display, bypass and the
// mix lock across loads, a preset that cannot be loaded, "<" and ">" with wrap-around, and the key
// rules every preset action shares.
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"
#include "editor/support/EditorPresetSupport.h"
#include "state/ParameterTable.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using EditorPresetLoadingTest = EditorFixture;

juce::String label (VYRAudioProcessorEditor& e)
{
    return e.presetDisplayButton.getButtonText();
}

/** Waits (polls, with the manual clock moved past every hold-off) until the label reads `text`. */
bool labelBecomes (VYRAudioProcessorEditor& e, ScopedManualClock& clock, const juce::String& text)
{
    return vyrtest::pumpMessagesUntil (
        [&]
        {
            clock.advance (20.0);
            return label (e) == text;
        });
}
} // namespace

TEST (PresetKeys, SplitNamesAndFactoryKeys)
{
    struct Case
    {
        const char* key;
        bool splits;
        const char* folder;
        const char* name;
        bool factory;
    };
    const Case cases[] = {
        { "Factory/Default", true, "Factory", "Default", true },
        { "User/My Echo", true, "User", "My Echo", false },
        { "Tape Rooms/Warm/Slow", true, "Tape Rooms", "Slow", true },
        { "User/", false, "", "", false },
        { "Factory/", false, "", "", true },
        { "/Default", false, "", "", true },
        { "Default", false, "", "", false },
        { "", false, "", "", false },
        { "A/b/", false, "A", "", true },
        { "user/lower case", true, "user", "lower case", true },
        { "  User\\Back  ", false, "", "", false },
        { "Factory\\Default", false, "", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        juce::String folder, name;
        EXPECT_EQ (splitPresetKey (c.key, folder, name), c.splits);
        if (c.splits)
        {
            EXPECT_EQ (folder, c.folder);
            EXPECT_EQ (name, c.name);
        }
        EXPECT_EQ (isFactoryPresetKey (c.key), c.factory);
    }
}

TEST (PresetKeys, DefaultKeyIsNeverEmpty)
{
    using List = std::vector<PresetListEntry>;
    EXPECT_EQ (defaultPresetKey (List{}), "Factory/Default");
    EXPECT_EQ (defaultPresetKey (List{ { "A/x", "x" }, { "factory/default", "default" } }), "factory/default");
    EXPECT_EQ (defaultPresetKey (List{ { "A/x", "x" }, { "B/y", "y" } }), "A/x");
    EXPECT_EQ (defaultPresetKey (List{ { "", "" } }), "Factory/Default");
}

TEST_F (EditorPresetLoadingTest, LabelShowsTheNameAndMarksEditsUntilTheNextLoad)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    EXPECT_EQ (label (e), " Default ");

    // Bypass is no edit of the sound.
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    poll();
    clock.advance (200.0);
    poll();
    EXPECT_EQ (label (e), " Default ");

    setRealValue (processor, parameterId (rawDelayFeedback),
                  realValue (processor, parameterId (rawDelayFeedback)) + 10.0f);
    EXPECT_TRUE (labelBecomes (e, clock, " Default * "));

    // A load clears the marker and keeps bypass as it was.
    e.loadPreset ("Factory/Default");
    EXPECT_EQ (label (e), " Default ");
    EXPECT_FLOAT_EQ (normalisedValue (processor, parameterId (rawBypassOn)), 1.0f);
    poll();
    clock.advance (200.0);
    poll();
    EXPECT_EQ (label (e), " Default ");
    EXPECT_FALSE (processor.getSlotBank().isSlotDirty (0));
}

TEST_F (EditorPresetLoadingTest, MixLockKeepsMixAndOutputAcrossLoads)
{
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    for (const bool locked : { true, false })
    {
        SCOPED_TRACE (locked ? "locked" : "unlocked");
        processor.getPresetStore()->mixLevelLocked = locked;
        e.refreshToggleButtons();
        EXPECT_EQ (e.lockButton.getButtonText(), locked ? "LOCK ON" : "LOCK OFF");

        e.loadPreset ("Factory/Default");
        const float defaultMix = realValue (processor, parameterId (rawDelayMix));
        const float defaultOutput = realValue (processor, parameterId (rawOutputGain));
        setRealValue (processor, parameterId (rawDelayMix), defaultMix > 50.0f ? 10.0f : 90.0f);
        setRealValue (processor, parameterId (rawOutputGain), defaultOutput > 0.0f ? -6.0f : 3.0f);
        const float setMix = realValue (processor, parameterId (rawDelayMix));
        const float setOutput = realValue (processor, parameterId (rawOutputGain));

        e.loadPreset ("Factory/Default");
        EXPECT_FLOAT_EQ (realValue (processor, parameterId (rawDelayMix)), locked ? setMix : defaultMix);
        EXPECT_FLOAT_EQ (realValue (processor, parameterId (rawOutputGain)), locked ? setOutput : defaultOutput);
    }
}

TEST_F (EditorPresetLoadingTest, AMissingPresetShowsAMessageAndChangesNothing)
{
    ScopedManualClock clock;
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    setRealValue (processor, parameterId (rawDelayFeedback),
                  realValue (processor, parameterId (rawDelayFeedback)) + 10.0f);
    ASSERT_TRUE (labelBecomes (e, clock, " Default * "));
    const float feedback = realValue (processor, parameterId (rawDelayFeedback));

    e.loadPreset ("User/Does Not Exist");
    EXPECT_EQ (e.modalHostCount, 1);
    auto* content = topDialogContent<QorDialog::ConfirmContent> (e);
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->titleLabel.getText(), "Preset not loaded");
    EXPECT_EQ (content->messageLabel.getText(), "We couldn't load this preset. Please try again.");
    EXPECT_EQ (content->confirmButton.getButtonText(), "OK");
    EXPECT_FALSE (content->cancelButton.isVisible());

    EXPECT_EQ (label (e), " Default * ");
    EXPECT_EQ (e.slotPresetNames[0], "Factory/Default");
    EXPECT_EQ (processor.getSlotBank().getSlotPresetKey (0), "Factory/Default");
    EXPECT_TRUE (processor.getSlotBank().isSlotDirty (0));
    EXPECT_FLOAT_EQ (realValue (processor, parameterId (rawDelayFeedback)), feedback);

    click (content->confirmButton);
    ASSERT_TRUE (finishDialogTransitions (clock, e));
    EXPECT_EQ (e.modalHostCount, 0);
}

TEST_F (EditorPresetLoadingTest, ALoadUnderADialogFlashesBehindIt)
{
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    e.showConfirmDialog ("Title", "Message", "", "", {});
    e.loadPreset ("Factory/Default");
    EXPECT_TRUE (e.presetFlashOverlay.isVisible());
    EXPECT_EQ (e.presetFlashOverlay.getBounds(), e.presetDisplayButton.getBounds());
    EXPECT_EQ (e.getIndexOfChildComponent (e.topModalHost), e.getNumChildComponents() - 1);
    EXPECT_TRUE (e.topModalHost->hasKeyboardFocus (true));
}

TEST_F (EditorPresetLoadingTest, StepsWrapThroughTheList)
{
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    useStoredPresetList (e);
    const auto& list = e.presetList;
    ASSERT_GE (list.size(), 3u);
    const auto first = list.front().key, second = list[1].key, last = list.back().key;

    struct Case
    {
        const char* name;
        juce::String from;
        BarButton VYRAudioProcessorEditor::*button;
        juce::String expected;
    };
    const Case cases[] = {
        { "'>' on the last entry loads the first", last, &VYRAudioProcessorEditor::nextPresetButton, first },
        { "'<' on the first entry loads the last", first, &VYRAudioProcessorEditor::prevPresetButton, last },
        { "'>' moves on by one", first, &VYRAudioProcessorEditor::nextPresetButton, second },
        { "'>' from a key not in the list loads the second", "User/Gone", &VYRAudioProcessorEditor::nextPresetButton,
          second },
        { "'<' from a key not in the list loads the last", "User/Gone", &VYRAudioProcessorEditor::prevPresetButton,
          last },
        { "keys match ignoring case", first.toUpperCase(), &VYRAudioProcessorEditor::nextPresetButton, second },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        e.slotPresetNames[0] = c.from;
        click (e.*(c.button));
        EXPECT_EQ (e.slotPresetNames[0], c.expected);
        EXPECT_EQ (processor.getSlotBank().getSlotPresetKey (0), c.expected);
        juce::String folder, name;
        ASSERT_TRUE (splitPresetKey (c.expected, folder, name));
        EXPECT_EQ (label (e), " " + name + " ");
    }
}
