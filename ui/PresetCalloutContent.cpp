/*
 * Implements the preset callout. The constructor keeps every row in allRows and enters each group
 * header into the group state. rebuildVisibleRows then copies into visibleRows only the rows not
 * hidden by a folded group, and all ListBoxModel methods index visibleRows. A header click folds
 * its group and keeps the view at that header. A preset or action click runs the owner's callback,
 * then onRequestClose, unless this content was deleted meanwhile. resized places the optional
 * warning label above the list and, once after construction, scrolls the current preset into view.
 */
#include "ui/PresetCalloutContent.h"

#include "state/ShippedPresets.h"
#include "ui/Fonts.h"
#include "ui/PanelPainter.h"

namespace QorDialog
{
namespace
{
const juce::Colour rowFill (0xFF1C1C1Cu);
const juce::Colour hoverFill (0xD98E8E8Eu);
const juce::Colour accent (0xFF4C4C4Cu);
const juce::Colour scrollThumb (0x80FFFFFFu);
const juce::Colour scrollTrack (0xFF383838u);
constexpr float rowCornerRadius = 12.0f;

const juce::String savePresetText ("Save Preset");
const juce::String deletePresetText ("Delete Current Preset");
const juce::String warningText ("Some factory presets couldn't be updated. If this continues, contact support.");

// True only for the two action kinds. Used to choose the fill of action rows.
bool isAction (int kind)
{
    return kind == PresetCalloutContent::Row::savePresetAction || kind == PresetCalloutContent::Row::deletePresetAction;
}

void drawRowText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace

// Three points at fixed fractions of the area, stroked 2 pixels wide in white.
void drawCheckMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    juce::Path tick;
    tick.startNewSubPath (x + 0.15f * w, y + 0.55f * h);
    tick.lineTo (x + 0.4f * w, y + 0.8f * h);
    tick.lineTo (x + 0.85f * w, y + 0.2f * h);
    g.setColour (juce::Colours::white);
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawFolderIcon (juce::Graphics& g, juce::Rectangle<float> area, float alpha)
{
    // The icon is a square of side s, the smaller side of the area, centred in it. The corner
    // radius is 18% of s but at most 3 pixels (s = 20 gives 3). The tab rises above the body from
    // 10% to 75% of the width.
    const float s = juce::jmin (area.getWidth(), area.getHeight());
    const float d = area.getCentreX() - s / 2.0f;
    const float f = area.getCentreY() - s / 2.0f;
    const float r = juce::jmin (0.18f * s, 3.0f);
    const float tabBottom = f + 0.33f * s;

    juce::Path folder;
    folder.startNewSubPath (d + r, tabBottom);
    folder.lineTo (d + 0.1f * s, tabBottom);
    folder.lineTo (d + 0.2f * s, f + 0.18f * s);
    folder.lineTo (d + 0.65f * s, f + 0.18f * s);
    folder.lineTo (d + 0.75f * s, tabBottom);
    folder.lineTo (d + s - r, tabBottom);
    folder.quadraticTo (d + s, tabBottom, d + s, tabBottom + r);
    folder.lineTo (d + s, f + s - r);
    folder.quadraticTo (d + s, f + s, d + s - r, f + s);
    folder.lineTo (d + r, f + s);
    folder.quadraticTo (d, f + s, d, f + s - r);
    folder.lineTo (d, tabBottom + r);
    folder.quadraticTo (d, tabBottom, d + r, tabBottom);
    folder.closeSubPath();

    // Clamps alpha to 0..1 so callers may pass any value.
    g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)));
    g.strokePath (folder, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// allRows is copied from visibleRows after the move. This works only because visibleRows is
// declared before allRows. list is declared last, so it is built after every member it may call
// back into.
PresetCalloutContent::PresetCalloutContent (std::vector<Row> rows,
                                            std::function<void (const juce::String&)> presetChosen,
                                            std::function<void()> savePreset, std::function<void()> deletePreset,
                                            bool deleteAvailable, GroupState* groupState,
                                            std::function<void()> requestCloseCallback) :
    visibleRows (std::move (rows)),
    allRows (visibleRows), externalGroupState (groupState), onRequestClose (std::move (requestCloseCallback)),
    onPresetChosen (std::move (presetChosen)), onSavePreset (std::move (savePreset)),
    onDeletePreset (std::move (deletePreset)), canDeletePreset (deleteAvailable), list ("PresetList", this)
{
    // Added hidden; resized shows it only while the install failure flag is set.
    addChildComponent (warningLabel);

    addAndMakeVisible (list);
    list.setRowHeight (rowHeight);
    list.setMultipleSelectionEnabled (false);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, scrollThumb);
    list.getVerticalScrollBar().setColour (juce::ScrollBar::trackColourId, scrollTrack);
    list.attachToViewedComponent();
    setOpaque (false);

    // emplace leaves existing entries alone. Folding kept in an external state therefore survives
    // reopening, and only unseen groups start expanded.
    auto& state = groupStateInUse();
    for (const auto& row : allRows)
        if (row.kind == Row::groupHeader)
            state.emplace (groupNameOf (row), true);

    rebuildVisibleRows();

    // Selects the current preset now. Scrolling waits for the first resized, when the list has
    // bounds.
    if (const int current = findCurrentPresetRow(); current >= 0)
    {
        list.selectRow (current, true, true);
        scrollToSelectionPending = true;
    }

    setWantsKeyboardFocus (true);
}

PresetCalloutContent::~PresetCalloutContent()
{
    // Detaches the model so the list, destroyed after this body, no longer calls into this object.
    list.setModel (nullptr);
}

juce::String PresetCalloutContent::groupNameOf (const Row& header)
{
    // Prefers the key and uses the label when the key is empty. Headers with the same name share
    // one folding entry.
    return header.key.isNotEmpty() ? header.key : header.label;
}

PresetCalloutContent::GroupState& PresetCalloutContent::groupStateInUse() noexcept
{
    return externalGroupState != nullptr ? *externalGroupState : ownGroupState;
}

bool PresetCalloutContent::isGroupExpanded (const Row& header)
{
    const auto& state = groupStateInUse();
    const auto found = state.find (groupNameOf (header));
    // A group missing from the map counts as expanded.
    return found == state.end() || found->second;
}

void PresetCalloutContent::toggleGroup (const Row& header)
{
    const auto name = groupNameOf (header);
    const bool expanded = isGroupExpanded (header);
    // operator[] adds the entry when the group was not yet known.
    groupStateInUse()[name] = !expanded;
    // Tells rebuildVisibleRows to scroll this header to the top.
    lastToggledGroup = name;
    rebuildVisibleRows();
}

int PresetCalloutContent::findCurrentPresetRow() const
{
    for (size_t i = 0; i < visibleRows.size(); ++i)
        if (visibleRows[i].kind == Row::preset && visibleRows[i].selected)
            return static_cast<int> (i);
    return -1;
}

void PresetCalloutContent::rebuildVisibleRows()
{
    auto* viewport = list.getViewport();
    // Saved before the rows change, so the scroll offset survives the rebuild.
    auto viewPosition = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();

    visibleRows.clear();
    bool groupExpanded = true; // presets before the first header are always shown
    // Headers, the separator and actions are always kept; only preset rows of folded groups are
    // dropped.
    for (const auto& row : allRows)
    {
        if (row.kind == Row::groupHeader)
            groupExpanded = isGroupExpanded (row);
        else if (row.kind == Row::preset && !groupExpanded)
            continue;
        visibleRows.push_back (row);
    }

    list.updateContent();
    updateCalloutSize();

    // After a fold, moves the clicked header to the top: the header at index 5 goes to y = 5 x 28
    // = 140. Clearing the name lets later rebuilds keep the saved position.
    if (lastToggledGroup.isNotEmpty())
    {
        for (size_t i = 0; i < visibleRows.size(); ++i)
        {
            if (visibleRows[i].kind == Row::groupHeader && groupNameOf (visibleRows[i]) == lastToggledGroup)
            {
                viewPosition.y = static_cast<int> (i) * rowHeight;
                break;
            }
        }
        lastToggledGroup.clear();
    }

    if (viewport != nullptr)
        viewport->setViewPosition (viewPosition);

    // Reapplied because folding moves the current preset's index, or hides it, which leaves
    // nothing selected.
    selectCurrentPresetRow();
    repaint();
}

void PresetCalloutContent::selectCurrentPresetRow()
{
    if (const int current = findCurrentPresetRow(); current >= 0)
        list.selectRow (current, true, true);
    else
        list.deselectAllRows();
}

void PresetCalloutContent::updateCalloutSize()
{
    // Ten visible rows give 10 x 28 + 2 x 4 = 288. With maxHeight 200, the height becomes 200.
    int height = static_cast<int> (visibleRows.size()) * rowHeight + 2 * inset;
    if (maxHeight > 0 && maxHeight < height)
        height = maxHeight;
    const int width = fixedWidth > 0 ? fixedWidth : getWidth();

    auto* box = findParentComponentOfClass<juce::CallOutBox>();
    setSize (width, height);
    if (box == nullptr)
        return;

    box->setSize (width, height);
    // A negative anchor leaves the box wherever it placed itself.
    if (anchorX < 0 || anchorY < 0)
        return;

    box->setTopLeftPosition (anchorX, anchorY);
    // The box repositions itself after a content change; moving it once more a moment later keeps
    // it pinned at the anchor.
    juce::Timer::callAfterDelay (
        1,
        [safeBox = juce::Component::SafePointer<juce::CallOutBox> (box), x = anchorX, y = anchorY]
        {
            // The SafePointer turns null if the box is deleted within the delay.
            if (safeBox != nullptr)
                safeBox->setTopLeftPosition (x, y);
        });
}

int PresetCalloutContent::getNumRows()
{
    return static_cast<int> (visibleRows.size());
}

void PresetCalloutContent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height,
                                             bool rowIsSelected)
{
    // Out-of-range rows are left blank.
    if (!juce::isPositiveAndBelow (rowNumber, static_cast<int> (visibleRows.size())))
        return;
    const auto& row = visibleRows[static_cast<size_t> (rowNumber)];
    const bool hovered = rowNumber == list.getHoverRow();

    // The background is inset 4 pixels left and right and 2 pixels top and bottom, clamped at
    // zero.
    const auto background = juce::Rectangle<float> (4.0f, 2.0f, static_cast<float> (juce::jmax (width - 8, 0)),
                                                    static_cast<float> (juce::jmax (height - 4, 0)));
    juce::Colour fill;
    // Preset rows ignore the list selection: the dark fill marks the current preset and the grey
    // fill marks hover. An action row is dark while list-selected, except an unavailable delete.
    // Headers and the separator get no fill, since a default Colour is transparent.
    if (row.kind == Row::preset)
        fill = row.selected ? rowFill : (hovered ? hoverFill : juce::Colour());
    else if (isAction (row.kind))
    {
        const bool unavailable = row.kind == Row::deletePresetAction && !canDeletePreset;
        fill = (rowIsSelected && !unavailable) ? rowFill : (hovered ? hoverFill : juce::Colour());
    }
    if (!fill.isTransparent())
    {
        g.setColour (fill);
        g.fillRoundedRectangle (background, rowCornerRadius);
    }

    // Text areas stop 20 pixels before the right edge.
    const int w20 = juce::jmax (width - 20, 0);
    const int h0 = juce::jmax (height, 0);
    g.setColour (juce::Colours::white);

    switch (row.kind)
    {
    case Row::groupHeader:
    {
        g.setFont (juce::Font (montserratBoldFont (18.0f)));
        // The text leaves up to 26 pixels for the folder icon. The icon is brighter while the
        // group is expanded.
        drawRowText (g, row.label, { 10, 0, w20 - juce::jmin (w20, 26), h0 });
        drawFolderIcon (
            g, { static_cast<float> (w20 - 10), 6.0f, 20.0f, static_cast<float> (juce::jmax (height - 12, 0)) },
            isGroupExpanded (row) ? 0.9f : 0.45f);
        break;
    }
    case Row::preset:
    {
        g.setFont (juce::Font (montserratMediumFontWithFallback (17.0f)));
        // The current preset gets a check mark at most 16 pixels wide, with its text moved past
        // it. Other presets are padded with spaces so their text also starts further right.
        if (row.selected)
        {
            const int m = juce::jmin (w20, 16);
            drawCheckMark (g, { 12.0f, 6.0f, static_cast<float> (juce::jmax (m - 4, 0)),
                                static_cast<float> (juce::jmax (h0 - 12, 0)) });
            drawRowText (g, "  " + row.label, { m + 10, 0, w20 - m, h0 });
        }
        else
        {
            drawRowText (g, "       " + row.label, { 10, 0, w20, h0 });
        }
        break;
    }
    case Row::separator:
    {
        // Integer division: a height of 28 puts the line at y = 14.
        const float y = static_cast<float> (height / 2);
        g.setColour (juce::Colours::black);
        g.drawLine (8.0f, y, static_cast<float> (width - 8), y, 1.0f);
        break;
    }
    case Row::savePresetAction:
    case Row::deletePresetAction:
    {
        const bool isDelete = row.kind == Row::deletePresetAction;
        g.setFont (juce::Font (montserratMediumFontWithFallback (17.0f)));
        // An unavailable delete is drawn in the dark row colour instead of white.
        if (isDelete && !canDeletePreset)
            g.setColour (rowFill);
        drawRowText (g, isDelete ? deletePresetText : savePresetText, { 10, 0, w20, h0 });
        break;
    }
    default:
        break;
    }
}

// Action rows read their fixed text and the separator reads nothing. Headers and presets read
// their label.
juce::String PresetCalloutContent::getNameForRow (int rowNumber)
{
    if (!juce::isPositiveAndBelow (rowNumber, static_cast<int> (visibleRows.size())))
        return {};
    switch (visibleRows[static_cast<size_t> (rowNumber)].kind)
    {
    case Row::savePresetAction:
        return savePresetText;
    case Row::deletePresetAction:
        return deletePresetText;
    case Row::separator:
        return {};
    default:
        return visibleRows[static_cast<size_t> (rowNumber)].label;
    }
}

void PresetCalloutContent::listBoxItemClicked (int rowNumber, const juce::MouseEvent&)
{
    if (!juce::isPositiveAndBelow (rowNumber, static_cast<int> (visibleRows.size())))
        return;

    // A copy: folding rebuilds the rows, and a callback may delete this content.
    const Row row = visibleRows[static_cast<size_t> (rowNumber)];
    // Lets the method tell whether a callback deleted this content before it touches any member.
    juce::Component::SafePointer<PresetCalloutContent> self (this);

    switch (row.kind)
    {
    // Folding keeps the callout open. The selection is cleared so the header does not stay
    // highlighted.
    case Row::groupHeader:
        toggleGroup (row);
        list.deselectAllRows();
        return;
    case Row::separator:
        list.deselectAllRows();
        return;
    case Row::preset:
        list.selectRow (rowNumber, true, true);
        // Calls a copy of the function, so the callable stays alive even if it deletes this
        // content.
        if (auto chosen = onPresetChosen)
            chosen (row.key);
        break;
    case Row::savePresetAction:
        if (auto save = onSavePreset)
            save();
        break;
    case Row::deletePresetAction:
        // A click on an unavailable delete runs nothing but still closes the callout.
        if (canDeletePreset)
            if (auto remove = onDeletePreset)
                remove();
        break;
    // Unknown kinds return without closing.
    default:
        return;
    }

    if (self != nullptr)
        requestClose();
}

void PresetCalloutContent::requestClose()
{
    // Calls a copy, for the same reason as in listBoxItemClicked.
    if (auto close = onRequestClose)
        close();
}

void PresetCalloutContent::paint (juce::Graphics& g)
{
    // The callout style uses this file's accent, with a 12-pixel corner radius instead of the
    // style's 18.
    auto style = makeCalloutPanelStyle (accent);
    style.cornerRadius = 12.0f;
    drawPanel (g, getLocalBounds().toFloat(), style);
}

void PresetCalloutContent::resized()
{
    const int innerWidth = juce::jmax (getWidth() - 2 * inset, 0);
    const int innerHeight = juce::jmax (getHeight() - 2 * inset, 0);

    // Read at every layout. The warning takes the text height at the inner width, at most half the
    // inner height. If the text needs 150 pixels and the inner height is 200, the warning gets 100
    // and the list the remaining 100.
    if (shippedPresetInstallFailed.load())
    {
        warningLabel.setFont (juce::Font (14.0f));
        warningLabel.setColour (juce::Label::textColourId, juce::Colours::white);
        warningLabel.setText (warningText, juce::dontSendNotification);
        warningLabel.setVisible (true);
        const int labelHeight =
            juce::jmin (warningLabel.getTextHeightForWidth (innerWidth), innerHeight / 2, innerHeight);
        warningLabel.setBounds (inset, inset, innerWidth, labelHeight);
        list.setBounds (inset, inset + labelHeight, innerWidth, innerHeight - labelHeight);
    }
    else
    {
        warningLabel.setVisible (false);
        list.setBounds (inset, inset, innerWidth, innerHeight);
    }

    // Runs once per opening. It puts the row before the current preset at the top, so one row of
    // context shows above it: current index 6 gives y = 5 x 28 = 140.
    if (!scrollToSelectionPending)
        return;
    scrollToSelectionPending = false;

    const int current = findCurrentPresetRow();
    if (current < 0)
        return;
    list.selectRow (current, true, true);
    if (auto* viewport = list.getViewport())
        viewport->setViewPosition (0, juce::jmax (current - 1, 0) * rowHeight);
    else
        list.scrollToEnsureRowIsOnscreen (current);
}
} // namespace QorDialog
