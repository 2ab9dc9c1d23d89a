#pragma once

// Shows a dialog content inside a parent component: the content goes into a dialog host that covers
// the parent, the user's first decision is reported once, and the host fades out and is deleted by
// its own fade-out's completion. Every function object the dialog keeps reaches the parent, the host
// and the content only through weak references, so a dialog never outlives what it talks to and is
// never deleted from inside one of its own handlers. Message thread only.

#include "editor/PluginEditor.h"
#include "ui/QorDialogFramework.h"

#include <atomic>
#include <functional>
#include <memory>

namespace QorDialog
{
/** Ends a dialog once its fade-out is over: unregisters the host from the editor (when the parent is
    one), removes it from the parent and deletes it, content included. Nothing when the host is gone. */
void tearDownEmbeddedDialog (juce::Component::SafePointer<juce::Component> parent,
                             juce::Component::SafePointer<EmbeddedDialogHost> host); // message thread

/** Registers a freshly shown host with the parent's modal stack when the parent is the editor. */
void registerEmbeddedDialog (juce::Component& parent, EmbeddedDialogHost& host); // message thread

/** Presents a `Content` (a QorModalContent) made by `makeContent` on `parent`. `wireContent` connects
    the content's buttons to the `finish` function it is given (1 confirmed, 0 cancelled); `onResult`
    gets the first result only, at the start of the fade-out, while the content still exists. */
template <typename Content>
void showEmbedded (juce::Component* parent, std::function<Content*()> makeContent,
                   std::function<void (Content*, juce::Component*, std::function<void (int)>)> wireContent,
                   std::function<void (Content*, int)> onResult)
{
    if (parent == nullptr || !makeContent)
        return;

    std::unique_ptr<Content> made (makeContent());
    makeContent = nullptr;
    if (made == nullptr)
        return;

    juce::Component::SafePointer<juce::Component> parentRef (parent);
    juce::Component::SafePointer<Content> contentRef (made.get());
    auto resultHandled = std::make_shared<std::atomic<bool>> (false);

    auto* host = new EmbeddedDialogHost (std::move (made), {});
    juce::Component::SafePointer<EmbeddedDialogHost> hostRef (host);

    std::function<void (int)> finish =
        [parentRef, contentRef, hostRef, resultHandled, onResult = std::move (onResult)] (int result)
    {
        if (resultHandled->exchange (true))
            return;
        if (hostRef == nullptr || parentRef == nullptr)
            return;

        hostRef->dismiss ([parentRef, hostRef] { tearDownEmbeddedDialog (parentRef, hostRef); });

        if (onResult && contentRef != nullptr)
            onResult (contentRef.getComponent(), result);
    };
    host->setResultCallback (finish);

    parent->addAndMakeVisible (host);
    host->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    host->toFront (true);
    host->grabKeyboardFocus();

    registerEmbeddedDialog (*parent, *host);

    host->show();

    if (wireContent && contentRef != nullptr && hostRef != nullptr)
        wireContent (contentRef.getComponent(), hostRef.getComponent(), finish);
}
} // namespace QorDialog
