#pragma once

// Reads the editor's callouts and dialogs as a user sees them: the open preset browser and state
// menu, and the title, message and buttons of the dialog on top.

#include "editor/PluginEditor.h"
#include "support/TestSupport.h"
#include "ui/DialogContents.h"
#include "ui/PresetCalloutContent.h"
#include "ui/QorStateMenu.h"

#include <vector>

namespace vyrtest::editor
{
inline juce::CallOutBox* browserCallout (VYRAudioProcessorEditor& editor)
{
    return dynamic_cast<juce::CallOutBox*> (editor.presetBrowserCallout.getComponent());
}

inline QorDialog::PresetCalloutContent* browserContent (VYRAudioProcessorEditor& editor)
{
    if (auto* callout = browserCallout (editor))
        for (auto* child : callout->getChildren())
            if (auto* content = dynamic_cast<QorDialog::PresetCalloutContent*> (child))
                return content;
    return nullptr;
}

inline juce::CallOutBox* stateMenuCallout (VYRAudioProcessorEditor& editor)
{
    return dynamic_cast<juce::CallOutBox*> (editor.stateMenuCallout.getComponent());
}

inline QorDialog::QorStateMenu* stateMenu (VYRAudioProcessorEditor& editor)
{
    if (auto* callout = stateMenuCallout (editor))
        for (auto* child : callout->getChildren())
            if (auto* menu = dynamic_cast<QorDialog::QorStateMenu*> (child))
                return menu;
    return nullptr;
}

/** Every callout box that is a child of the editor, whether referenced or already closing. */
inline std::vector<juce::CallOutBox*> calloutChildren (juce::Component& editor)
{
    std::vector<juce::CallOutBox*> boxes;
    for (auto* child : editor.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
            boxes.push_back (box);
    return boxes;
}

/** The browser's visible rows as short texts: "H:<label>" for headers, "P:<label>" (or "P*:" when
    marked current) for presets, "-" for the separator, "Save" and "Delete" for the actions. */
inline std::vector<juce::String> describeRows (const QorDialog::PresetCalloutContent& content)
{
    using Row = QorDialog::PresetCalloutContent::Row;
    std::vector<juce::String> texts;
    for (const auto& row : content.getVisibleRows())
    {
        switch (row.kind)
        {
        case Row::groupHeader:
            texts.push_back ("H:" + row.label);
            break;
        case Row::preset:
            texts.push_back ((row.selected ? "P*:" : "P:") + row.label);
            break;
        case Row::separator:
            texts.push_back ("-");
            break;
        case Row::savePresetAction:
            texts.push_back ("Save");
            break;
        default:
            texts.push_back ("Delete");
            break;
        }
    }
    return texts;
}

/** Centre of a visible browser row in the editor's coordinates (after scrolling it into view). */
inline juce::Point<float> browserRowCentre (VYRAudioProcessorEditor& editor, int row)
{
    auto& list = browserContent (editor)->getList();
    list.scrollToEnsureRowIsOnscreen (row);
    const auto inList = list.getRowPosition (row, true);
    return editor.getLocalArea (&list, inList).toFloat().getCentre();
}

inline QorDialog::EmbeddedDialogHost* topDialogHost (VYRAudioProcessorEditor& editor)
{
    return dynamic_cast<QorDialog::EmbeddedDialogHost*> (editor.topModalHost.getComponent());
}

template <typename Content> Content* topDialog (VYRAudioProcessorEditor& editor)
{
    auto* host = topDialogHost (editor);
    return host != nullptr ? dynamic_cast<Content*> (host->getContent()) : nullptr;
}

/** Title and message of the confirmation or message on top, "" when there is none. */
inline juce::String topDialogText (VYRAudioProcessorEditor& editor)
{
    if (auto* content = topDialog<QorDialog::ConfirmContent> (editor))
        return content->titleLabel.getText() + " | " + content->messageLabel.getText();
    return {};
}

/** Centre of a component of a dialog in the editor's coordinates. */
inline juce::Point<float> centreInEditor (VYRAudioProcessorEditor& editor, juce::Component& component)
{
    return editor.getLocalArea (component.getParentComponent(), component.getBounds()).toFloat().getCentre();
}

/** True while the desktop's animator fades or moves `component` (the callouts' fades run there, on
    the framework's own clock). */
inline bool isAnimating (juce::Component* component)
{
    return component != nullptr && juce::Desktop::getInstance().getAnimator().isAnimating (component);
}

/** Waits until the animator has finished with `component` or the component has gone. */
inline bool waitForAnimationEnd (juce::Component& component)
{
    const juce::Component::SafePointer<juce::Component> watched (&component);
    return vyrtest::pumpMessagesUntil ([watched] { return !isAnimating (watched.getComponent()); });
}
} // namespace vyrtest::editor
