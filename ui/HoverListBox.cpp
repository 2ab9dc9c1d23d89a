/*
 * Tracks the row under the mouse by converting each move or drag to this list's coordinates and
 * dividing the scrolled y by the row height. Only the row left and the row entered are repainted.
 * Row components would otherwise take the moves, so resized registers the list as a deep mouse
 * listener of the viewport's content once that content exists, and the destructor removes it.
 * Wheel events arriving through that registration are ignored, so the viewport's own scrolling is
 * not doubled.
 */
#include "ui/HoverListBox.h"

namespace QorDialog
{
HoverListBox::HoverListBox (const juce::String& name, juce::ListBoxModel* listModel) : juce::ListBox (name, listModel)
{
}

HoverListBox::~HoverListBox()
{
    // Only unregisters after a registration succeeded; the flag stays false until the container
    // existed.
    if (mouseListenerAttached)
        if (auto* viewed = getViewedComponent())
            viewed->removeMouseListener (this);
}

juce::Component* HoverListBox::getViewedComponent() const
{
    auto* listViewport = getViewport();
    return listViewport != nullptr ? listViewport->getViewedComponent() : nullptr;
}

void HoverListBox::attachToViewedComponent()
{
    // The flag keeps resized, which runs on every layout, from adding the listener twice.
    if (mouseListenerAttached)
        return;
    if (auto* viewed = getViewedComponent())
    {
        viewed->addMouseListener (this, true);
        mouseListenerAttached = true;
    }
}

void HoverListBox::resized()
{
    juce::ListBox::resized();
    // Retried after every base layout until the viewport's content component exists.
    attachToViewedComponent();
}

void HoverListBox::repaintListRow (int row)
{
    // Negative rows, such as -1 for none, are skipped.
    if (row >= 0)
        repaintRow (row);
}

void HoverListBox::updateHoverRow (const juce::MouseEvent& e)
{
    const auto local = e.getEventRelativeTo (this).getPosition();
    int row = -1;
    // Outside the list's width the hover is cleared to -1.
    if (local.x >= 0 && local.x < getWidth())
    {
        auto* listViewport = getViewport();
        const int top = listViewport != nullptr ? listViewport->getY() : 0;
        const int scrolled = listViewport != nullptr ? listViewport->getViewPositionY() : 0;
        auto* listModel = getModel();
        const int numRows = listModel != nullptr ? listModel->getNumRows() : 0;
        // Example: viewport at y 20, scrolled by 50, mouse at local y 75, row height 24: y is 105,
        // so row 4 if the model has at least five rows.
        const int y = local.y - top + scrolled;
        // Negative y is rejected before dividing, because integer division would map y from -23 to
        // -1 onto row 0.
        if (y >= 0 && y / getRowHeight() < numRows)
            row = y / getRowHeight();
    }

    if (row == hoverRow)
        return;
    const int previous = hoverRow;
    hoverRow = row;
    repaintListRow (previous);
    repaintListRow (hoverRow);
}

void HoverListBox::mouseMove (const juce::MouseEvent& e)
{
    updateHoverRow (e);
}

void HoverListBox::mouseDrag (const juce::MouseEvent& e)
{
    updateHoverRow (e);
}

void HoverListBox::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow != -1)
    {
        const int previous = hoverRow;
        hoverRow = -1;
        repaintListRow (previous);
    }
    if (onMouseExit)
    {
        // The callback is copied first so it still runs if the call replaces onMouseExit.
        auto callback = onMouseExit;
        callback();
    }
}

void HoverListBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel over a row reaches this list twice: through the viewport, which scrolls, and through
    // the row listener registration. The second delivery is dropped so one notch scrolls once.
    if (auto* viewed = getViewedComponent())
        if (e.eventComponent == viewed || viewed->isParentOf (e.eventComponent))
            return;

    constexpr float nearZero = 1.0e-6f;
    bool used = false;
    // Each axis goes to its scroll bar only when it moves noticeably and that bar is shown; with
    // neither, the base component receives the event, which passes it on to the parent.
    if (std::abs (wheel.deltaX) > nearZero && getHorizontalScrollBar().isVisible())
    {
        used = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }
    if (std::abs (wheel.deltaY) > nearZero && getVerticalScrollBar().isVisible())
    {
        used = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }
    if (!used)
        juce::Component::mouseWheelMove (e, wheel);
}
} // namespace QorDialog
