/*
 * Builds and runs the preset browser. The editor's flat list of preset keys is split into folder
 * groups, sorted, flattened into header, preset and action rows, and handed to a
 * PresetCalloutContent shown in a CallOutBox just below the preset display. togglePresetBrowser
 * opens or closes the box, and a short guard after a toggle-close makes a quick second toggle do
 * nothing. While the box is open, presetBrowserCallout points at it and the display, "<" and ">"
 * buttons carry a "menuHoverLock" property, which closePresetBrowser and updateMenuHoverLock clear
 * again. A close requested off the message thread is posted to it, and the box is hidden at once,
 * before its dismissal.
 */
#include "editor/EditorCallout.h"
#include "editor/EditorWeakCallbacks.h"
#include "editor/PluginEditor.h"
#include "ui/PresetCalloutContent.h"
#include "ui/UiClock.h"

#include <algorithm>

// The preset list and the preset browser callout.

namespace
{
using Row = QorDialog::PresetCalloutContent::Row;

// After togglePresetBrowser closes the box, a toggle arriving within this many milliseconds does
// not reopen it.
constexpr juce::uint32 kBrowserClickGuardMs = 220;
// Height caps for the callout, chosen by the editor's expanded flag; the rows' own height is used
// when it is smaller.
constexpr int kBrowserMaxHeightClosed = 148;
constexpr int kBrowserMaxHeightOpen = 560;
constexpr int kBrowserFadeInMs = 250;
constexpr int kBrowserLeftOverhang = 80; // left of "<"
constexpr int kBrowserExtraWidth = 160;  // beyond the span from "<" to ">"
// Pixels between the display button's bottom edge and the top of the callout.
constexpr int kBrowserGapBelowDisplay = 6;
// Only a capacity hint for the row vector; more rows simply grow it.
constexpr size_t kBrowserRowReserve = 256;
// Used both as the header label (upper-cased when shown) and as the header key, so the ungrouped
// presets fold under the "User" entry of expandedGroups.
const juce::String kUngroupedHeader ("User");

// Case-insensitive, so "factory" and "FACTORY" also get the factory ordering rules.
bool isFactoryFolder (const juce::String& name)
{
    return name.equalsIgnoreCase ("Factory");
}

// Lower-casing both sides first makes the natural order ignore case, so "pad 2" sorts before "Pad
// 10".
bool lowerNaturalLess (const juce::String& a, const juce::String& b)
{
    return a.toLowerCase().compareNatural (b.toLowerCase()) < 0;
}

/** Entries inside one group: by name, with "Factory/Default" leading the factory group. */
struct PresetEntryLess
{
    // Set per group; only in the factory group is the default key lifted above the others.
    bool factoryGroup;
    bool operator() (const PresetListEntry& a, const PresetListEntry& b) const
    {
        if (factoryGroup)
        {
            // When exactly one side is the default key, that side sorts first; when both or
            // neither are, the name comparison decides, which keeps the ordering consistent for
            // std::sort.
            const bool aDefault = a.key.equalsIgnoreCase (kDefaultPresetKey);
            const bool bDefault = b.key.equalsIgnoreCase (kDefaultPresetKey);
            if (aDefault != bDefault)
                return aDefault;
        }
        // Compares the display names (the part after the folder), not the full keys.
        return lowerNaturalLess (a.name, b.name);
    }
};

/** Group names by natural order, the factory folder first. */
std::vector<juce::String> orderedGroupNames (const PresetGroups& presetGroups)
{
    std::vector<juce::String> names;
    names.reserve (presetGroups.groups.size());
    for (const auto& group : presetGroups.groups)
        names.push_back (group.first);
    std::sort (names.begin(), names.end(), lowerNaturalLess);
    // Only the first case-insensitive match moves; rotating that one element to the front keeps
    // the rest in order, e.g. Bass, factory, Pads becomes factory, Bass, Pads.
    const auto factory = std::find_if (names.begin(), names.end(), isFactoryFolder);
    if (factory != names.end())
        std::rotate (names.begin(), factory, factory + 1);
    return names;
}

// Row layout: for each group a header followed by its presets, then a "User" header with the
// ungrouped presets if any, then a separator and the save and delete actions. A preset row is
// marked current only on an exact, case-sensitive key match with currentKey.
std::vector<Row> makeBrowserRows (const PresetGroups& presetGroups, const juce::String& currentKey)
{
    std::vector<Row> rows;
    rows.reserve (kBrowserRowReserve);
    const auto addPresets = [&rows, &currentKey] (const std::vector<PresetListEntry>& entries)
    {
        for (const auto& entry : entries)
            rows.push_back ({ Row::preset, entry.key, entry.name, entry.key == currentKey });
    };

    for (const auto& name : orderedGroupNames (presetGroups))
    {
        // The header keeps the group name as its key, which is what expandedGroups is looked up
        // by; only the label is upper-cased.
        rows.push_back ({ Row::groupHeader, name, name.toUpperCase(), false });
        // at() finds every name, since orderedGroupNames takes them from this same map.
        addPresets (presetGroups.groups.at (name));
    }

    if (!presetGroups.ungrouped.empty())
    {
        // Copied so the groups passed in stay as they are; this sort is case-insensitive on the
        // key, unlike the case-sensitive one in collectPresetGroups.
        auto ungrouped = presetGroups.ungrouped;
        std::sort (ungrouped.begin(), ungrouped.end(),
                   [] (const PresetListEntry& a, const PresetListEntry& b) { return lowerNaturalLess (a.key, b.key); });
        rows.push_back ({ Row::groupHeader, kUngroupedHeader, kUngroupedHeader.toUpperCase(), false });
        addPresets (ungrouped);
    }

    // The separator and both actions are appended even when there are no presets, so saving stays
    // reachable; whether delete is usable is decided separately through canDeletePreset.
    rows.push_back ({ Row::separator, {}, {}, false });
    rows.push_back ({ Row::savePresetAction, {}, {}, false });
    rows.push_back ({ Row::deletePresetAction, {}, {}, false });
    return rows;
}

/** Rows shown with the current folding: headers and actions always, presets of expanded groups. */
int countVisibleRows (const std::vector<Row>& rows, const std::map<juce::String, bool>& expandedGroups)
{
    // groupExpanded starts true, so preset rows before any header count, and a header missing from
    // the map counts as expanded. Example: a collapsed Factory header with 2 presets, then a User
    // header absent from the map with 1 preset, then separator, save and delete gives 1 + 0 + 1 +
    // 1 + 3 = 6.
    int visible = 0;
    bool groupExpanded = true;
    for (const auto& row : rows)
    {
        if (row.kind == Row::groupHeader)
        {
            const auto found = expandedGroups.find (row.key);
            groupExpanded = found == expandedGroups.end() || found->second;
            ++visible;
        }
        else if (row.kind != Row::preset || groupExpanded)
        {
            ++visible;
        }
    }
    return visible;
}

} // namespace

// Does nothing without a store, leaving presetListBuilt false so the next caller tries again. Each
// entry's name starts as the full key; collectPresetGroups derives the shorter display name later.
// Sorting is natural but case-sensitive.
void VYRAudioProcessorEditor::rebuildPresetList()
{
    if (presetStore == nullptr)
        return;

    presetList.clear();
    for (const auto& key : presetStore->listPresets())
        presetList.push_back ({ key, key });
    std::sort (presetList.begin(), presetList.end(),
               [] (const PresetListEntry& a, const PresetListEntry& b) { return a.key.compareNatural (b.key) < 0; });
    presetListBuilt = true;
}

// Keys that splitPresetKey accepts go into the map entry for their folder, created on first use,
// with the part after the last slash as name; all others stay ungrouped with their full key as
// name. If nothing was listed, a single Default entry is added so the browser has one preset row.
PresetGroups VYRAudioProcessorEditor::collectPresetGroups() const
{
    PresetGroups result;
    for (const auto& entry : presetList)
    {
        juce::String folder, name;
        if (splitPresetKey (entry.key, folder, name))
            result.groups[folder].push_back ({ entry.key, name });
        else
            result.ungrouped.push_back (entry);
    }

    for (auto& [folder, entries] : result.groups)
        std::sort (entries.begin(), entries.end(), PresetEntryLess{ isFactoryFolder (folder) });
    std::sort (result.ungrouped.begin(), result.ungrouped.end(),
               [] (const PresetListEntry& a, const PresetListEntry& b) { return a.key.compareNatural (b.key) < 0; });

    if (result.groups.empty() && result.ungrouped.empty())
        result.ungrouped.push_back ({ kDefaultPresetKey, "Default" });
    return result;
}

bool VYRAudioProcessorEditor::isPresetBrowserClickGuarded() const
{
    // Guarded while the deadline lies at most the guard's length ahead of now.
    return qorSIG::ui::UiClock::remainingMs (browserClickGuardDeadline, qorSIG::ui::UiClock::getMillisecondCounter(),
                                             kBrowserClickGuardMs) != 0;
}

void VYRAudioProcessorEditor::armPresetBrowserClickGuard()
{
    // Sets the deadline that togglePresetBrowser checks through isPresetBrowserClickGuarded; only
    // a close made by toggling arms it, so closes from other paths leave reopening unguarded.
    browserClickGuardDeadline = qorSIG::ui::UiClock::getMillisecondCounter() + kBrowserClickGuardMs;
}

void VYRAudioProcessorEditor::togglePresetBrowser()
{
    if (tearingDown)
        return;

    // An open box means this toggle closes it and arms the guard; the early return keeps the same
    // call from opening a new one.
    if (presetBrowserCallout != nullptr)
    {
        closePresetBrowser();
        armPresetBrowserClickGuard();
        return;
    }

    // While guarded, the call is ignored and nothing opens.
    if (!isPresetBrowserClickGuarded())
        showPresetBrowser();
}

void VYRAudioProcessorEditor::showPresetBrowser()
{
    closeStateMenu();
    // closeStateMenu runs before this check, so the state menu is closed even when teardown then
    // stops the browser from opening.
    if (tearingDown)
        return;

    if (!presetListBuilt)
        rebuildPresetList();

    // The current key comes from the active slot: index 0 when state A is active, 1 otherwise.
    const auto& currentKey = slotPresetNames[processor.isStateA() ? 0 : 1];
    auto rows = makeBrowserRows (collectPresetGroups(), currentKey);
    // Only keys that isFactoryPresetKey rejects count as deletable; the content is told this
    // through canDeletePreset.
    const bool canDeletePreset = !isFactoryPresetKey (currentKey);

    // The height is the visible rows plus an inset above and below, capped by maxHeight; when not
    // expanded, any total above 148 is cut to 148, and the same cap is handed to the content as
    // maxHeight.
    const int maxHeight = expanded ? kBrowserMaxHeightOpen : kBrowserMaxHeightClosed;
    const int rowsHeight = countVisibleRows (rows, expandedGroups) * QorDialog::PresetCalloutContent::rowHeight +
                           2 * QorDialog::PresetCalloutContent::inset;
    const int height = juce::jmin (maxHeight, rowsHeight);

    // Each callback is wrapped by whileEditorAlive around this editor. expandedGroups goes in by
    // pointer, so the content and the next height count here share the editor's one folding map.
    auto content = std::make_unique<QorDialog::PresetCalloutContent> (
        std::move (rows),
        whileEditorAlive (*this,
                          [] (VYRAudioProcessorEditor& editor, const juce::String& key) { editor.loadPreset (key); }),
        whileEditorAlive (*this,
                          [] (VYRAudioProcessorEditor& editor)
                          {
                              // The browser is closed first, only if still open, and then the save
                              // prompt runs; the delete callback below follows the same order.
                              if (editor.presetBrowserCallout != nullptr)
                                  editor.closePresetBrowser();
                              editor.promptSavePreset();
                          }),
        whileEditorAlive (*this,
                          [] (VYRAudioProcessorEditor& editor)
                          {
                              if (editor.presetBrowserCallout != nullptr)
                                  editor.closePresetBrowser();
                              editor.confirmDeletePreset();
                          }),
        canDeletePreset, &expandedGroups,
        whileEditorAlive (*this, [] (VYRAudioProcessorEditor& editor) { editor.closePresetBrowser(); }));

    // The three preset buttons keep their hovered look while the box is open; the lock is lifted
    // again in closePresetBrowser and updateMenuHoverLock.
    for (auto* button : { &presetDisplayButton, &prevPresetButton, &nextPresetButton })
    {
        button->getProperties().set ("menuHoverLock", true);
        button->animateHoverTo (1.0f);
    }

    // Example: "<" at x 200 and ">" ending at 400 give x 120 and width 200 + 160 = 360, so the box
    // spans from 80 pixels left of "<" to 80 pixels right of ">".
    const int x = prevPresetButton.getX() - kBrowserLeftOverhang;
    const int y = presetDisplayButton.getBottom() + kBrowserGapBelowDisplay;
    const int width = (nextPresetButton.getRight() - prevPresetButton.getX()) + kBrowserExtraWidth;
    content->anchorX = x;
    content->anchorY = y;
    content->fixedWidth = width;
    content->maxHeight = maxHeight;
    content->setSize (width, height);

    // The target area is one pixel high at the box's top edge and spans its full width.
    auto& callout = launchEditorCallout (std::move (content), { x, y, width, 1 }, *this);
    if (calloutLookAndFeel != nullptr)
        callout.setLookAndFeel (calloutLookAndFeel.get());
    // No arrow is drawn, so the box is a plain rectangle under the display.
    callout.setArrowSize (0.0f);
    // The editor listens to the box; closePresetBrowser removes the listener again before
    // dismissal.
    callout.addComponentListener (this);
    callout.setSize (width, height);
    callout.setTopLeftPosition (x, y);
    // The box moves itself once its content settles; put it back under the preset display.
    juce::Timer::callAfterDelay (1,
                                 [safeCallout = juce::Component::SafePointer<juce::CallOutBox> (&callout), x, y]
                                 {
                                     // The SafePointer is null if the box was deleted before the
                                     // timer fired, and the late move is then skipped.
                                     if (safeCallout != nullptr)
                                         safeCallout->setTopLeftPosition (x, y);
                                 });

    // Starts fully transparent and fades in over 250 ms.
    callout.setAlpha (0.0f);
    juce::Desktop::getInstance().getAnimator().fadeIn (&callout, kBrowserFadeInMs);

    // Stored only after setup; togglePresetBrowser, showStateMenu and loadPreset test it to see
    // whether the browser is open.
    presetBrowserCallout = &callout;
    raiseOverlays();
}

void VYRAudioProcessorEditor::closePresetBrowser()
{
    // If postedToMessageThread reports that it queued this call, the work below is left to that
    // queued call.
    if (postedToMessageThread (*this, &VYRAudioProcessorEditor::closePresetBrowser))
        return;

    // When the box is already gone, only the pointer, the hover lock and the hover states below
    // are reset.
    if (auto* callout = dynamic_cast<juce::CallOutBox*> (presetBrowserCallout.getComponent()))
    {
        // The fade-in is stopped with the box moved to its final state.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (callout, true);
        callout->removeComponentListener (this);
        // Hidden at once (which also ends its modal state), so a dialog opened from a browser action
        // gets the clicks straight away; the box itself goes with the posted dismissal, because
        // closing is usually asked for from inside the content's own click handler.
        callout->setVisible (false);
        // The box stops using the editor's look-and-feel before it is dismissed.
        callout->setLookAndFeel (nullptr);
        callout->dismiss();
    }

    // Cleared unconditionally, so a repeated close finds no box and only resets the buttons.
    presetBrowserCallout = nullptr;
    for (auto* button : { &presetDisplayButton, &prevPresetButton, &nextPresetButton })
        button->getProperties().set ("menuHoverLock", false);

    // During teardown the buttons are only repainted; otherwise the hover fades out on each button
    // not under the mouse.
    if (tearingDown)
    {
        presetDisplayButton.repaint();
        prevPresetButton.repaint();
        nextPresetButton.repaint();
    }
    else
    {
        clearButtonHoverStates();
    }
}

// While the browser box is showing, the lock stays; otherwise it is released and the hover states
// are cleared, as at the end of closePresetBrowser.
void VYRAudioProcessorEditor::updateMenuHoverLock()
{
    if (auto* callout = presetBrowserCallout.getComponent(); callout != nullptr && callout->isShowing())
        return;

    for (auto* button : { &presetDisplayButton, &prevPresetButton, &nextPresetButton })
        button->getProperties().set ("menuHoverLock", false);
    clearButtonHoverStates();
}

// A button still under the pointer keeps its hover, since the pointer is still over it.
void VYRAudioProcessorEditor::clearButtonHoverStates()
{
    const auto mouse = juce::Desktop::getMousePosition();
    for (auto* button : { &presetDisplayButton, &prevPresetButton, &nextPresetButton })
        if (!button->getScreenBounds().contains (mouse))
            button->animateHoverTo (0.0f);
}
