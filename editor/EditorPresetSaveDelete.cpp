#include "editor/EditorWeakCallbacks.h"
#include "editor/PluginEditor.h"

// Saving and deleting user presets.

namespace
{
const juce::String kInvalidNameTitle ("Invalid Name");
const juce::String kInvalidNameText ("This preset name can't be used. Please choose another name.");
const juce::String kSaveFailedText ("We couldn't save your preset. Please try again.");
const juce::String kDeleteTitle ("Delete Preset");
const juce::String kDeleteFailedText ("We couldn't delete this preset. Please try again.");

/** Title and message shown for a store result code other than 0. */
std::pair<juce::String, juce::String> saveFailureText (int code)
{
    if (code == 1)
        return { kInvalidNameTitle, kInvalidNameText };
    if (code >= 2 && code <= 6)
        return { "Preset not saved", kSaveFailedText };
    if (code == 7)
        return { "Save Failed", kSaveFailedText };
    return { "Save Failed", {} };
}

/** A one-button message. */
void showMessage (VYRAudioProcessorEditor& editor, const juce::String& title, const juce::String& message)
{
    editor.showConfirmDialog (title, message, "OK", {}, nullptr);
}
} // namespace

void VYRAudioProcessorEditor::promptSavePreset()
{
    closeStateMenu();
    if (!presetListBuilt)
        rebuildPresetList();

    juce::String defaultName ("My Preset");
    const auto key = slotPresetNames[processor.isStateA() ? 0 : 1].trim();
    if (key.isNotEmpty() && !key.equalsIgnoreCase (kDefaultPresetKey))
    {
        juce::String folder, name;
        defaultName = splitPresetKey (key, folder, name) ? name : key;
    }

    showPresetNameDialog ("Save Preset", "Enter a name for the new preset", defaultName,
                          whileEditorAlive (*this,
                                            [] (VYRAudioProcessorEditor& editor, int result, const juce::String& name)
                                            { editor.validatePresetName (result, name); }));
}

void VYRAudioProcessorEditor::validatePresetName (int result, const juce::String& name)
{
    if (result != 1 || presetStore == nullptr)
    {
        repaint();
        return;
    }

    const auto cleanName = PresetStore::sanitisePresetName (name);
    if (cleanName.isEmpty())
    {
        showMessage (*this, kInvalidNameTitle, kInvalidNameText);
        repaint();
        return;
    }

    const auto existing = presetStore->getUserPresetFile (cleanName);
    if (existing != juce::File() && existing.existsAsFile())
    {
        showConfirmDialog ("Overwrite Preset", "\"" + cleanName + "\" already exists. Overwrite it?", "OVERWRITE",
                           "CANCEL",
                           whileEditorAlive (*this,
                                             [cleanName] (VYRAudioProcessorEditor& editor, int answer)
                                             {
                                                 if (answer == 1)
                                                     editor.savePreset (cleanName);
                                                 editor.repaint();
                                             }));
        return;
    }

    savePreset (cleanName);
    repaint();
}

void VYRAudioProcessorEditor::savePreset (const juce::String& name)
{
    if (presetStore == nullptr)
        return;

    // The slot bank writes the preset and makes it the current slot's preset under its slot lock,
    // so no slot operation or host state call interleaves; the editor's own load then shows it.
    juce::String savedKey;
    const auto result = processor.getSlotBank().saveUserPreset (name, savedKey);
    if (result.code == 0)
    {
        rebuildPresetList();
        loadPreset (savedKey);
        return;
    }

    const auto [title, message] = saveFailureText (result.code);
    showMessage (*this, title, message);
}

void VYRAudioProcessorEditor::confirmDeletePreset()
{
    closeStateMenu();
    if (!presetListBuilt)
        rebuildPresetList();

    const auto key = slotPresetNames[processor.isStateA() ? 0 : 1];
    if (key.isEmpty())
    {
        showMessage (*this, kDeleteTitle, "No preset selected. Select a preset to delete.");
        return;
    }
    if (isFactoryPresetKey (key))
    {
        showMessage (*this, kDeleteTitle, "Factory presets cannot be deleted.");
        return;
    }

    juce::String folder, name;
    if (!splitPresetKey (key, folder, name))
        name = key;
    showConfirmDialog (kDeleteTitle, "Are you sure you want to permanently delete\n\"" + name + "\"?", "Delete",
                       "Cancel",
                       whileEditorAlive (*this, [key] (VYRAudioProcessorEditor& editor, int result)
                                         { editor.deletePreset (result, key); }));
}

void VYRAudioProcessorEditor::deletePreset (int result, const juce::String& askedKey)
{
    if (result != 1)
    {
        repaint();
        return;
    }

    // A host restore may have changed the slot's preset while the question was open: delete only
    // the preset the question named.
    const auto key = slotPresetNames[processor.isStateA() ? 0 : 1];
    if (presetStore != nullptr && key == askedKey && presetStore->deleteUserPreset (key))
    {
        rebuildPresetList();
        loadPreset (kDefaultPresetKey);
        repaint();
        return;
    }
    showMessage (*this, kDeleteTitle, kDeleteFailedText);
}
