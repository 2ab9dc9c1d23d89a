/*
 * Tests saving and deleting user presets through the editor's dialogs. Each test drives the
 * dialogs with window clicks on a manual clock and checks the dialog text, the files left in the
 * User folder, and the current slot's key. saveAs opens the name prompt, types into it and
 * confirms; any follow-up, such as a rejected name, an overwrite question or a failure, shows up
 * as a confirmation that topDialogText reads. clickDialogButton runs a dialog's fade-in to its end
 * before clicking, because the dialog ignores clicks before then. dialogsGone finishes the
 * remaining fades and checks that no modal host is left, so each step starts with no dialog open.
 */
#include "editor/support/CalloutProbe.h"
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vyrtest::editor;

namespace
{
// The message every rejected name produces; the table below reuses it.
const juce::String invalidName ("Invalid Name | This preset name can't be used. Please choose another name.");

class PresetSaveDeleteTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        userFolder().deleteRecursively(); // tests in one process share the preset folder
    }

    // The user presets' folder under the store's root. SetUp deletes it, and a save creates it
    // again.
    juce::File userFolder() { return processor.getPresetStore()->getRootFolder().getChildFile ("User"); }

    juce::StringArray userFiles()
    {
        juce::StringArray names;
        for (const auto& file : userFolder().findChildFiles (juce::File::findFiles, false))
            names.add (file.getFileName());
        // Sorted so that comparisons do not depend on the order the directory lists its files.
        names.sort (true);
        return names;
    }

    /** Clicks one of the top dialog's buttons through the window. */
    void clickDialogButton (bool confirm)
    {
        auto* host = topDialogHost (*editor);
        ASSERT_NE (host, nullptr);
        juce::Button* button = nullptr;
        // Only name prompts and confirmations are handled; any other content leaves `button` null
        // and fails the assertion below.
        if (auto* name = dynamic_cast<QorDialog::TextInputContent*> (host->getContent()))
            button = confirm ? &name->confirmButton : &name->cancelButton;
        else if (auto* confirmContent = dynamic_cast<QorDialog::ConfirmContent*> (host->getContent()))
            button = confirm ? &confirmContent->confirmButton : &confirmContent->cancelButton;
        ASSERT_NE (button, nullptr);
        // The dialog takes clicks once its fade-in has ended.
        clock.advance (qorSIG::ui::ModalTransitionHost::transitionMs);
        host->timerCallback();
        ASSERT_GE (host->getContentComponent()->getAlpha(), 1.0f);
        window->click (centreInEditor (*editor, *button));
    }

    /** Runs the dialogs' fades to their end on the manual clock; true when no dialog is left. */
    bool dialogsGone() { return finishDialogTransitions (clock, *editor) && editor->modalHostCount == 0; }

    /** Runs the save flow with `typed` in the name field and confirms it. */
    void saveAs (const juce::String& typed)
    {
        editor->promptSavePreset();
        auto* content = topDialog<QorDialog::PresetNameContent> (*editor);
        ASSERT_NE (content, nullptr);
        // Passing false sends no change message; the field's text is read when SAVE is clicked.
        content->editor.setText (typed, false);
        clickDialogButton (true);
    }

    // Slot index 0 while A is current and 1 while B is.
    juce::String currentKey() const { return editor->slotPresetNames[processor.isStateA() ? 0 : 1]; }

    // Constructed with the fixture, so every test here runs its dialog fades on manual time.
    vyrtest::ui::ScopedManualClock clock;
};
} // namespace

TEST_F (PresetSaveDeleteTest, TypedNamesAndWhatTheyLeaveOnDisk)
{
    auto& e = openEditor();
    struct Case
    {
        const char* typed;
        juce::String dialog; // what shows after SAVE, "" for none
        juce::StringArray files;
    };
    // Blank, dot-only, reserved device names (with or without an extension) and a double dot
    // inside a name are all refused and write nothing. Only the last case adds a file.
    const Case cases[] = {
        { "   ", invalidName, {} },
        { ".", invalidName, {} },
        { "..", invalidName, {} },
        { "CON", invalidName, {} },
        { "com3.txt", invalidName, {} },
        { "a..b", invalidName, {} },
        { "Night Drive", "", { "Night Drive.qor" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        saveAs (c.typed);
        EXPECT_EQ (topDialogText (e), c.dialog);
        EXPECT_EQ (userFiles(), c.files);
        // A refusal is itself a dialog and has to be dismissed before the next case.
        if (c.dialog.isNotEmpty())
            clickDialogButton (true);
        ASSERT_TRUE (dialogsGone());
    }

    EXPECT_EQ (currentKey(), "User/Night Drive");
    // The display shows the name without its folder, padded with one space on each side.
    EXPECT_EQ (e.presetDisplayButton.getButtonText(), " Night Drive ");
    e.showPresetBrowser();
    const auto rows = describeRows (*browserContent (e));
    EXPECT_NE (std::find (rows.begin(), rows.end(), "P*:Night Drive"), rows.end());
}

TEST_F (PresetSaveDeleteTest, AnExistingNameAsksBeforeOverwriting)
{
    auto& e = openEditor();
    saveAs ("Echo");
    ASSERT_TRUE (dialogsGone());
    const auto file = userFolder().getChildFile ("Echo.qor");
    const auto original = file.loadFileAsString();
    // Changes a parameter so that a confirmed overwrite writes content different from the first
    // save.
    setRealValue (processor, parameterId (rawDelayFeedback), 93.0f);

    for (const bool confirm : { false, true })
    {
        SCOPED_TRACE (confirm ? "overwrite" : "cancel");
        saveAs ("Echo");
        EXPECT_EQ (topDialogText (e), "Overwrite Preset | \"Echo\" already exists. Overwrite it?");
        clickDialogButton (confirm);
        ASSERT_TRUE (dialogsGone());
        // Cancel leaves the file byte-equal to the first save; confirm replaces it.
        EXPECT_EQ (file.loadFileAsString() == original, !confirm);
    }
    EXPECT_EQ (currentKey(), "User/Echo");
    // After the confirmed overwrite, slot A is no longer marked modified.
    EXPECT_FALSE (e.slotMirrors.dirty[0].load());
}

// A host under a file size limit (ulimit -f) smaller than a preset: the overwrite falls short, and a write
// past the limit would end the host, here the test program (SIGXFSZ at its default).
TEST_F (PresetSaveDeleteTest, OverwritingUnderAFileSizeLimitSaysNotSavedAndKeepsTheOldPresetAndItsMode)
{
    auto& e = openEditor();
    saveAs ("Echo");
    ASSERT_TRUE (dialogsGone());
    const auto file = userFolder().getChildFile ("Echo.qor");
    // A non-default mode, so that the test can tell whether a rewrite keeps the preset's
    // permissions.
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    setRealValue (processor, parameterId (rawDelayFeedback), 93.0f);
    // Waits until the editor shows slot A as modified, so the later check that it stays modified
    // means something.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.slotMirrors.dirty[0].load(); }));

    saveAs ("Echo");
    ASSERT_EQ (topDialogText (e), "Overwrite Preset | \"Echo\" already exists. Overwrite it?");
    {
        // 600 bytes is below a preset's size. The limit lasts only for the confirming click and is
        // lifted at the end of this block.
        const vyrtest::ScopedFileSizeLimit limit (600); // a preset is about 1.5 KB
        clickDialogButton (true);
    }
    EXPECT_EQ (topDialogText (e), "Preset not saved | We couldn't save your preset. Please try again.");
    juce::MemoryBlock kept;
    ASSERT_TRUE (file.loadFileAsData (kept));
    // A failed overwrite leaves the old bytes, the 0600 mode, and no extra file beside the preset.
    EXPECT_TRUE (kept == original) << "the old preset, byte for byte";
    struct stat info
    {
    };
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);
    EXPECT_EQ (userFiles(), juce::StringArray ({ "Echo.qor" })) << "and no other file";
    clickDialogButton (true);
    ASSERT_TRUE (dialogsGone());
    EXPECT_EQ (currentKey(), "User/Echo");
    EXPECT_TRUE (e.slotMirrors.dirty[0].load()) << "the slot is still modified";

    // The same overwrite without the limit succeeds and still keeps mode 0600.
    saveAs ("Echo");
    clickDialogButton (true);
    ASSERT_TRUE (dialogsGone());
    ASSERT_TRUE (file.loadFileAsData (kept));
    EXPECT_FALSE (kept == original) << "without the limit, the overwrite goes through";
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u) << "and keeps the preset's mode";
}

TEST_F (PresetSaveDeleteTest, TheNameDialogProposesTheCurrentName)
{
    auto& e = openEditor();
    e.promptSavePreset();
    ASSERT_NE (topDialog<QorDialog::PresetNameContent> (e), nullptr);
    // A fresh editor proposes "My Preset".
    EXPECT_EQ (topDialog<QorDialog::PresetNameContent> (e)->editor.getText(), "My Preset");
    clickDialogButton (false);
    ASSERT_TRUE (dialogsGone());

    e.loadPreset ("Factory/Default");
    // For a key with sub-folders, the proposal is the last part of the path only.
    e.slotPresetNames[0] = "Bank/Sub/Deep Space";
    e.promptSavePreset();
    EXPECT_EQ (topDialog<QorDialog::PresetNameContent> (e)->editor.getText(), "Deep Space");
}

TEST_F (PresetSaveDeleteTest, DeleteRefusesWithoutAUserPreset)
{
    auto& e = openEditor();
    struct Case
    {
        juce::String key, dialog;
    };
    // Without a key, the message asks the user to select a preset. A key under Factory, or the
    // backslash key, gets the factory refusal.
    const Case cases[] = {
        { "", "Delete Preset | No preset selected. Select a preset to delete." },
        { "Factory/Default", "Delete Preset | Factory presets cannot be deleted." },
        { "Bank\\Deep", "Delete Preset | Factory presets cannot be deleted." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        e.slotPresetNames[0] = c.key;
        e.confirmDeletePreset();
        EXPECT_EQ (topDialogText (e), c.dialog);
        // Each refusal is a message with a button and is dismissed before the next case.
        clickDialogButton (true);
        ASSERT_TRUE (dialogsGone());
    }
}

TEST_F (PresetSaveDeleteTest, DeleteRowIsActiveOnlyForUserPresets)
{
    auto& e = openEditor();
    for (const bool user : { false, true })
    {
        SCOPED_TRACE (user ? "user preset" : "factory preset");
        if (user)
        {
            saveAs ("Mine");
            ASSERT_TRUE (dialogsGone());
        }
        e.showPresetBrowser();
        // Delete is the last visible row.
        const int deleteRow = static_cast<int> (browserContent (e)->getVisibleRows().size()) - 1;
        window->click (browserRowCentre (e, deleteRow));
        EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.presetBrowserCallout == nullptr; }));
        // Clicking Delete always closes the browser. For the preset loaded at start it then shows
        // no dialog; for a saved user preset it asks for confirmation, which is cancelled here.
        EXPECT_EQ (topDialogText (e),
                   user ? "Delete Preset | Are you sure you want to permanently delete\n\"Mine\"?" : juce::String());
        if (user)
            clickDialogButton (false);
        ASSERT_TRUE (dialogsGone());
    }
}

TEST_F (PresetSaveDeleteTest, ConfirmedDeleteRemovesTheFileAndLoadsDefault)
{
    auto& e = openEditor();
    saveAs ("Gone Soon");
    ASSERT_TRUE (dialogsGone());
    ASSERT_EQ (currentKey(), "User/Gone Soon");

    // The confirmation names the preset without its folder.
    e.confirmDeletePreset();
    EXPECT_EQ (topDialogText (e), "Delete Preset | Are you sure you want to permanently delete\n\"Gone Soon\"?");
    clickDialogButton (true);
    ASSERT_TRUE (dialogsGone());
    EXPECT_EQ (userFiles(), juce::StringArray());
    // After the delete, slot 0 falls back to Factory/Default in both the editor and the bank, and
    // the rebuilt list no longer holds the key.
    EXPECT_EQ (currentKey(), "Factory/Default");
    EXPECT_EQ (processor.getSlotBank().getSlotPresetKey (0), "Factory/Default");
    for (const auto& entry : e.presetList)
        EXPECT_NE (entry.key, "User/Gone Soon");
}

TEST_F (PresetSaveDeleteTest, DeleteFailsWhenTheFileOrTheKeyChangedMeanwhile)
{
    auto& e = openEditor();
    // Between asking and confirming, either the file disappears or slot 0's key is replaced.
    for (const bool fileGone : { true, false })
    {
        SCOPED_TRACE (fileGone ? "file deleted outside" : "key changed by a restore");
        saveAs ("Target");
        ASSERT_TRUE (dialogsGone());
        e.confirmDeletePreset();
        ASSERT_NE (topDialogText (e), "");
        if (fileGone)
            userFolder().getChildFile ("Target.qor").deleteFile();
        else
        {
            // The key changes in the bank. The editor learns of it only through the processor's
            // change message, hence the wait below.
            processor.getSlotBank().setSlotPresetKey (0, "User/Other");
            processor.getSlotBank().markStateChanged();
            processor.handleAsyncUpdate(); // the change message a restore sends
            ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&e] { return e.slotPresetNames[0] == "User/Other"; }));
        }
        clickDialogButton (true);
        // Both routes end in the same failure message, and neither loads Factory/Default.
        EXPECT_EQ (topDialogText (e), "Delete Preset | We couldn't delete this preset. Please try again.");
        // The file survives only when the key changed.
        EXPECT_EQ (userFolder().getChildFile ("Target.qor").existsAsFile(), !fileGone);
        EXPECT_NE (currentKey(), "Factory/Default");
        // Dismisses the failure message.
        clickDialogButton (true);
        ASSERT_TRUE (dialogsGone());
    }
}

TEST_F (PresetSaveDeleteTest, AFolderInTheWayIsNoPresetAndFailsTheWrite)
{
    auto& e = openEditor();
    // A directory at the preset's path is not taken as an existing preset, so no overwrite
    // question appears and the write fails.
    ASSERT_TRUE (userFolder().getChildFile ("Blocked.qor").createDirectory());
    saveAs ("Blocked");
    EXPECT_EQ (topDialogText (e), "Preset not saved | We couldn't save your preset. Please try again.");
    EXPECT_TRUE (userFolder().getChildFile ("Blocked.qor").isDirectory());
    // A failed save leaves the current key unchanged.
    EXPECT_EQ (currentKey(), "Factory/Default");
}

TEST_F (PresetSaveDeleteTest, AWriteFailureShowsTheSaveMessage)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder does not stop writes";
    auto& e = openEditor();
    ASSERT_TRUE (userFolder().createDirectory());
    // A read-only User folder makes the write fail unless the process runs as root, which is why
    // the test skips in that case.
    ASSERT_TRUE (userFolder().setReadOnly (true));
    saveAs ("Blocked");
    const auto shown = topDialogText (e);
    // Made writable again before any assertion, so the next test's SetUp can delete the folder.
    userFolder().setReadOnly (false);
    // Either title is accepted; both carry the same message.
    EXPECT_TRUE (shown == "Preset not saved | We couldn't save your preset. Please try again." ||
                 shown == "Save Failed | We couldn't save your preset. Please try again.")
        << shown;
    EXPECT_EQ (userFiles(), juce::StringArray());
    EXPECT_EQ (currentKey(), "Factory/Default");
}
