#pragma once

// The four-entry menu shown next to the A or B button: copy across, copy state, paste state and
// reset. Each entry runs its own action and then one common callback, which the owner uses to close
// the menu. The menu knows nothing of slots: labels, the paste entry's state and every action come
// from its owner. Message thread only.

#include "ui/BarButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QorDialog
{
class QorStateMenu;

/** The click function of one entry. The action may delete the menu (and with it this function
    object): what the click needs afterwards is copied out first, and `onItemChosen` runs only while
    the menu still exists. */
class StateMenuAction
{
public:
    StateMenuAction (juce::Component::SafePointer<QorStateMenu> menu, std::function<void()> action);

    void operator()() const;

private:
    juce::Component::SafePointer<QorStateMenu> menu;
    std::function<void()> action;
};

class QorStateMenu : public juce::Component
{
public:
    static constexpr int rowHeight = 32;

    /** Any function may be empty. The first entry reads `copyAcrossLabel`. */
    QorStateMenu (const juce::String& copyAcrossLabel, bool pasteEnabled, std::function<void()> onCopyAcross,
                  std::function<void()> onCopyState, std::function<void()> onPasteState, std::function<void()> onReset,
                  std::function<void()> onItemChosen);
    ~QorStateMenu() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    BarButton copyAcrossButton;
    BarButton copyStateButton;
    BarButton pasteStateButton;
    BarButton resetButton;

private:
    friend class StateMenuAction;

    void makeMenuButton (BarButton& button, std::function<void()> action, bool roundTopLeft, bool roundTopRight,
                         bool roundBottomLeft, bool roundBottomRight);

    std::function<void()> onItemChosen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QorStateMenu)
};
} // namespace QorDialog
