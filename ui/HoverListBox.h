#pragma once

// A list box that knows which row is under the mouse, so its model can paint a hover highlight.
// It listens to the moves over its row components too, and lets one wheel notch scroll it once.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QorDialog
{
class HoverListBox : public juce::ListBox
{
public:
    HoverListBox (const juce::String& name, juce::ListBoxModel* listModel);
    ~HoverListBox() override;

    /** The row under the mouse, or -1. */
    int getHoverRow() const noexcept { return hoverRow; }

    /** Registers the list once as a mouse listener of the rows' container and all its children, so
        moves over the row components reach the hover tracking. Does nothing before that container
        exists. */
    void attachToViewedComponent();

    std::function<void()> onMouseExit;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void resized() override;

private:
    void updateHoverRow (const juce::MouseEvent&);
    void repaintListRow (int row);
    juce::Component* getViewedComponent() const;

    bool mouseListenerAttached = false;
    int hoverRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverListBox)
};
} // namespace QorDialog
