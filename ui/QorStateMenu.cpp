/*
 * Builds the four entry buttons, stacks them in 32 px rows, and gives each a StateMenuAction. That
 * action runs the entry's own function and then the menu's common onItemChosen. A SafePointer to
 * the menu inside each action lets the click find out whether its function deleted the menu before
 * onItemChosen is read.
 */
#include "ui/QorStateMenu.h"

#include "ui/Fonts.h"

namespace QorDialog
{
StateMenuAction::StateMenuAction (juce::Component::SafePointer<QorStateMenu> menuToWatch,
                                  std::function<void()> entryAction) :
    menu (std::move (menuToWatch)),
    action (std::move (entryAction))
{
}

void StateMenuAction::operator()() const
{
    // This object lives in the button's onClick: an action that deletes the menu destroys it
    // while it runs, so nothing below may read a member after the action.
    const auto watchedMenu = menu;
    // Both members are copied into locals first, because the action may destroy this object along
    // with the button.
    const auto entryAction = action;

    if (entryAction)
        entryAction();

    // The SafePointer reads null once the menu is deleted, which skips onItemChosen; that callback
    // is also copied before it runs.
    if (auto* stillThere = watchedMenu.getComponent())
        if (auto chosen = stillThere->onItemChosen)
            chosen();
}

namespace
{
juce::Font menuFont()
{
    return juce::Font (montserratMediumFont (18.0f));
}
} // namespace

QorStateMenu::QorStateMenu (const juce::String& copyAcrossLabel, bool pasteEnabled, std::function<void()> onCopyAcross,
                            std::function<void()> onCopyState, std::function<void()> onPasteState,
                            std::function<void()> onReset, std::function<void()> itemChosen) :
    copyAcrossButton (copyAcrossLabel, menuFont()),
    copyStateButton ("Copy state", menuFont()), pasteStateButton ("Paste state", menuFont()),
    resetButton ("Reset to default", menuFont()), onItemChosen (std::move (itemChosen))
{
    setOpaque (false);
    // Only the first row's top corners and the last row's bottom corners are rounded, so the four
    // rows read as one card with 12 px corners.
    makeMenuButton (copyAcrossButton, std::move (onCopyAcross), true, true, false, false);
    makeMenuButton (copyStateButton, std::move (onCopyState), false, false, false, false);
    makeMenuButton (pasteStateButton, std::move (onPasteState), false, false, false, false);
    makeMenuButton (resetButton, std::move (onReset), false, false, true, true);
    // Whether paste is available comes from the owner; a disabled button ignores clicks, so its
    // action never runs.
    pasteStateButton.setEnabled (pasteEnabled);
}

QorStateMenu::~QorStateMenu() = default;

void QorStateMenu::makeMenuButton (BarButton& button, std::function<void()> action, bool roundTopLeft,
                                   bool roundTopRight, bool roundBottomLeft, bool roundBottomRight)
{
    addAndMakeVisible (button);
    button.setButtonText (button.getName());
    button.setOutlined (false);
    button.setTextAlwaysWhite (true);
    button.setJustification (juce::Justification::centredLeft);
    button.textIndent = 16;
    button.useTintedStyle (true);
    button.setCornerRadius (12.0f);
    button.setRoundedCorners (roundTopLeft, roundTopRight, roundBottomLeft, roundBottomRight);
    // Each action watches this menu through a SafePointer rather than a raw pointer.
    button.onClick = StateMenuAction (juce::Component::SafePointer<QorStateMenu> (this), std::move (action));
    button.getProperties().set ("qorStateMenuButton", true);
}

void QorStateMenu::resized()
{
    int y = 0;
    for (auto* button : { &copyAcrossButton, &copyStateButton, &pasteStateButton, &resetButton })
    {
        // Rows keep 32 px until the height runs out: a 100 px menu gives rows of 32, 32, 32 and 4,
        // and a 64 px menu gives 32, 32, 0 and 0.
        const int height = juce::jmin (rowHeight, juce::jmax (getHeight() - y, 0));
        button->setBounds (0, y, getWidth(), height);
        y += height;
    }
}
} // namespace QorDialog
