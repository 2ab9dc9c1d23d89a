// Loading presets into the current slot, the preset name on the display with its modified marker,
// stepping through the list with "<" and ">", and the small rules every preset action shares for keys.

#include "editor/PluginEditor.h"

namespace
{
// Milliseconds passed to holdOffParameterTracking after each load; the three values below set the
// flash's in and out lengths and its peak.
constexpr int kLoadHoldOffMs = 80;
constexpr int kLoadFlashInMs = 50;
constexpr int kLoadFlashOutMs = 300;
constexpr float kLoadFlashPeak = 0.4f;
} // namespace

// A case-insensitive match for the default key wins and is returned in the list's own spelling;
// next comes the first entry if its key isn't empty, and only then the constant.
juce::String defaultPresetKey (const std::vector<PresetListEntry>& list)
{
    for (const auto& entry : list)
        if (entry.key.equalsIgnoreCase (kDefaultPresetKey))
            return entry.key;
    if (!list.empty() && list.front().key.isNotEmpty())
        return list.front().key;
    return kDefaultPresetKey;
}

// The first slash must have text on both sides; the folder ends at the first slash and the name
// starts after the last. Example: "Factory/Warm" gives Factory and Warm, "A/B/C" gives A and C,
// and "/Warm" and "Warm/" are rejected.
bool splitPresetKey (const juce::String& key, juce::String& folder, juce::String& name)
{
    const int slash = key.indexOfChar ('/');
    if (slash <= 0 || slash >= key.length() - 1)
        return false;
    folder = key.substring (0, slash);
    name = key.fromLastOccurrenceOf ("/", false, false);
    return folder.isNotEmpty() && name.isNotEmpty();
}

// Backslashes count as slashes, and any key with a slash that doesn't start with the
// case-sensitive "User/" is treated as factory. Example: "Factory\Warm" is factory, while
// "User/Mine" and the bare "Mine" are not.
bool isFactoryPresetKey (const juce::String& key)
{
    const auto normalised = key.trim().replaceCharacter ('\\', '/');
    return normalised.containsChar ('/') && !normalised.startsWith ("User/");
}

//==============================================================================
void VYRAudioProcessorEditor::loadPreset (const juce::String& key)
{
    if (presetStore == nullptr)
        return;

    // An empty or whitespace-only key loads the default from the list, building the list first if
    // needed.
    auto k = key.trim();
    if (k.isEmpty())
    {
        if (!presetListBuilt)
            rebuildPresetList();
        k = defaultPresetKey (presetList);
    }

    // The browser is closed before the load, also when the load then fails.
    if (presetBrowserCallout != nullptr)
        closePresetBrowser();

    // The bank loads under its slot lock, records the key, keeps the live bypass and takes the
    // loaded values as the slot's baseline.
    const int slot = processor.isStateA() ? 0 : 1;
    // On failure the slot's name, baseline and displays stay as they were.
    if (!processor.getSlotBank().loadPreset (k))
    {
        showConfirmDialog ("Preset not loaded", "We couldn't load this preset. Please try again.", "OK", {}, {});
        return;
    }

    // The name is recorded only after a successful load, for the slot that was active when the
    // load began.
    slotPresetNames[static_cast<size_t> (slot)] = k;
    holdOffParameterTracking (kLoadHoldOffMs);

    presetFlashOverlay.setBounds (presetDisplayButton.getBounds());
    presetFlashOverlay.toFront (false);
    presetFlashOverlay.flash (kLoadFlashInMs, kLoadFlashOutMs, kLoadFlashPeak, 1);

    // The baseline is captured from the just-loaded values, before the displays are refreshed.
    captureSlotBaseline (slot);

    refreshClipModeButton();
    refreshToggleButtons();
    updateDelayTypeLabel();
    updateDelayTypeDisplay (true);
    refreshPresetLabel();

    // The flash and the refreshed displays come to the front; an open dialog stays above them all.
    if (modalHostCount > 0)
        if (auto* top = topModalHost.getComponent())
            top->toFront (true);
}

void VYRAudioProcessorEditor::refreshPresetLabel()
{
    const int slot = processor.isStateA() ? 0 : 1;
    auto key = slotPresetNames[static_cast<size_t> (slot)].trim();
    if (key.isEmpty())
    {
        if (!presetListBuilt)
            rebuildPresetList();
        key = defaultPresetKey (presetList);
        slotPresetNames[static_cast<size_t> (slot)] = key;
    }

    juce::String folder, name;
    // Folder keys show only their name; the " *" marker follows the active slot's dirty mirror.
    const auto shown = splitPresetKey (key, folder, name) ? name : key;
    const bool modified = slotMirrors.dirty[static_cast<size_t> (slot)].load();
    presetDisplayButton.setButtonText (" " + shown + (modified ? " *" : "") + " ");
}

void VYRAudioProcessorEditor::stepPreset (int direction)
{
    if (!presetListBuilt)
        rebuildPresetList();
    if (presetStore == nullptr || presetList.empty())
        return;

    auto current = slotPresetNames[processor.isStateA() ? 0 : 1].trim();
    if (current.isEmpty())
        current = presetList.front().key;

    int index = -1;
    for (size_t i = 0; i < presetList.size(); ++i)
    {
        if (presetList[i].key.equalsIgnoreCase (current))
        {
            index = static_cast<int> (i);
            break;
        }
    }

    const int n = static_cast<int> (presetList.size());
    // Steps wrap both ways, and an unknown current key counts as index 0. Example: 5 presets,
    // index 0, direction -1 gives ((0 - 1) % 5 + 5) % 5 = 4, the last preset.
    const int next = ((juce::jmax (index, 0) + direction) % n + n) % n;
    loadPreset (presetList[static_cast<size_t> (next)].key);
}
