#include "editor/EditorCallout.h"

namespace
{
/** Owns a callout and its content for as long as the callout is modal; the modal component manager
    deletes it, and with it both, after the modal state ends. */
class EditorCalloutOwner : public juce::ModalComponentManager::Callback
{
public:
    EditorCalloutOwner (std::unique_ptr<juce::Component> ownedContent, juce::Rectangle<int> area,
                        juce::Component& parent) :
        content (std::move (ownedContent)),
        callout (*content, area, &parent)
    {
        callout.setVisible (true);
        callout.enterModalState (true, this);
    }

    void modalStateFinished (int) override {}

    std::unique_ptr<juce::Component> content;
    juce::CallOutBox callout;
};
} // namespace

juce::CallOutBox& launchEditorCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area,
                                       juce::Component& parent)
{
    jassert (content != nullptr);
    // The modal component manager takes ownership of the owner in enterModalState.
    return (new EditorCalloutOwner (std::move (content), area, parent))->callout;
}
