#pragma once

// The preset browser: one list of collapsible group headers with their presets, a separator and
// the "Save Preset" and "Delete Current Preset" actions, shown in a callout under the preset
// display. A click on a preset or an action runs the owner's callback and asks the owner to close
// the callout; a click on a header folds or unfolds its group. A warning line stands above the
// list while the shipped presets could not all be installed. Message thread only.

#include "ui/HoverListBox.h"
#include "ui/ModalMessageLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

namespace QorDialog
{
/** A stroked check mark in the rectangle. */
void drawCheckMark (juce::Graphics&, juce::Rectangle<float> area);
/** A stroked folder outline centred in the rectangle, in white at the given alpha. */
void drawFolderIcon (juce::Graphics&, juce::Rectangle<float> area, float alpha);

class PresetCalloutContent : public juce::Component, public juce::ListBoxModel
{
public:
    struct Row
    {
        enum Kind : int
        {
            groupHeader = 0,
            preset = 1,
            separator = 2,
            savePresetAction = 3,
            deletePresetAction = 4
        };

        /** One of Kind. */
        int kind = groupHeader;
        /** Group name of a header, preset key of a preset. */
        juce::String key;
        /** The text shown. */
        juce::String label;
        /** A preset row that is the current preset. */
        bool selected = false;
    };

    /** Expanded state per group name; a group that is not in the map counts as expanded. */
    using GroupState = std::map<juce::String, bool>;

    static constexpr int rowHeight = 28;
    /** Space around the list inside the card, on each side. */
    static constexpr int inset = 4;

    /** `groupState` (may be null) keeps the user's folding between openings; groups it does not
        know yet are added as expanded. */
    PresetCalloutContent (std::vector<Row> rows, std::function<void (const juce::String&)> onPresetChosen,
                          std::function<void()> onSavePreset, std::function<void()> onDeletePreset,
                          bool canDeletePreset, GroupState* groupState, std::function<void()> onRequestClose);
    ~PresetCalloutContent() override;

    /** Takes the height of the visible rows (at most maxHeight when that is set) and the fixed
        width; inside a callout box, resizes the box too and pins it at the anchor when one is set. */
    void updateCalloutSize();

    const std::vector<Row>& getVisibleRows() const noexcept { return visibleRows; }
    HoverListBox& getList() noexcept { return list; }
    const qorSIG::ui::ModalMessageLabel& getWarningLabel() const noexcept { return warningLabel; }

    /** Set by the owner right after construction. -1 leaves the callout unpinned. */
    int anchorX = -1, anchorY = -1;
    /** Set by the owner right after construction. 0: keep the current width / no height limit. */
    int fixedWidth = 0, maxHeight = 0;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    /** What accessibility clients read for a row: its text as shown. */
    juce::String getNameForRow (int row) override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    static juce::String groupNameOf (const Row& header);
    GroupState& groupStateInUse() noexcept;
    bool isGroupExpanded (const Row& header);
    void toggleGroup (const Row& header);
    void rebuildVisibleRows();
    void selectCurrentPresetRow();
    int findCurrentPresetRow() const;
    void requestClose();

    qorSIG::ui::ModalMessageLabel warningLabel;
    std::vector<Row> visibleRows;
    std::vector<Row> allRows;
    GroupState* externalGroupState;
    GroupState ownGroupState;
    std::function<void()> onRequestClose;
    std::function<void (const juce::String&)> onPresetChosen;
    std::function<void()> onSavePreset;
    std::function<void()> onDeletePreset;
    bool canDeletePreset;
    bool scrollToSelectionPending = false;
    juce::String lastToggledGroup;
    HoverListBox list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetCalloutContent)
};
} // namespace QorDialog
