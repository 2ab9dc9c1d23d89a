/*
 * Runs a 250 ms smoothstep fade on a 16 ms timer, fading the owned content's alpha and a backdrop
 * level in the direction set by show() or dismiss(). Sibling hosts on one parent coordinate
 * through ownsBackdrop: show() takes the level from whichever sibling draws it, and dismiss()
 * passes it to the topmost sibling that is not dismissing. The end of a fade-out stops the timer
 * and runs the dismissal callback.
 */
#include "ui/ModalTransitionHost.h"

#include "ui/UiClock.h"

namespace qorSIG::ui
{
ModalTransitionHost::ModalTransitionHost (std::unique_ptr<juce::Component> contentToOwn) :
    content (std::move (contentToOwn))
{
    setOpaque (false);
    // Clicks stop at the host so nothing under the dialog receives them, while clicking does not
    // move keyboard focus.
    setInterceptsMouseClicks (true, true);
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (true);

    if (content != nullptr)
    {
        content->setAlpha (0.0f);
        addAndMakeVisible (*content);
    }
}

ModalTransitionHost::~ModalTransitionHost()
{
    stopTimer();
    // The look-and-feel may belong to the content deleted below.
    setLookAndFeel (nullptr);
    // A dismissal still pending at destruction is dropped without running.
    onDismissed = nullptr;
    content.reset();
}

void ModalTransitionHost::show()
{
    if (auto* parent = getParentComponent())
    {
        for (auto* child : parent->getChildren())
        {
            auto* other = dynamic_cast<ModalTransitionHost*> (child);
            if (other == nullptr || other == this || !other->ownsBackdrop)
                continue;
            backdropFrom = other->backdropLevel;
            other->ownsBackdrop = false;
            other->repaint();
        }
    }

    // The fade-in continues from the inherited level (zero with no sibling), so a handed-over
    // backdrop never dips.
    backdropLevel = backdropFrom;
    startMs = UiClock::getMillisecondCounterHiRes();
    startTimer (tickMs);
}

void ModalTransitionHost::dismiss (std::function<void()> whenDone)
{
    if (dismissing)
        return;

    dismissing = true;
    onDismissed = std::move (whenDone);
    // Dismissing mid-fade-in fades the content out from the alpha it has reached.
    contentAlphaAtDismiss = content != nullptr ? content->getAlpha() : 0.0f;
    backdropFrom = backdropLevel;

    if (ownsBackdrop)
        handBackdropToTopmostRemainingHost();

    if (content != nullptr)
        content->setEnabled (false);

    startMs = UiClock::getMillisecondCounterHiRes();
    startTimer (tickMs);
}

void ModalTransitionHost::handBackdropToTopmostRemainingHost()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // Walks from the last child, the topmost in z-order; with no eligible sibling this host keeps
    // the backdrop and fades it out itself.
    for (int i = parent->getNumChildComponents(); --i >= 0;)
    {
        auto* other = dynamic_cast<ModalTransitionHost*> (parent->getChildComponent (i));
        if (other == nullptr || other == this || other->dismissing)
            continue;
        other->ownsBackdrop = true;
        other->backdropLevel = backdropLevel;
        other->backdropFrom = backdropLevel;
        other->repaint();
        ownsBackdrop = false;
        return;
    }
}

void ModalTransitionHost::paint (juce::Graphics& g)
{
    if (!ownsBackdrop)
        return;
    // Full level gives 0.55 opacity; level 0.5 gives 0.275, alpha 70.
    const float opacity = juce::jlimit (0.0f, 1.0f, backdropOpacity * backdropLevel);
    g.fillAll (juce::Colours::black.withAlpha (static_cast<juce::uint8> (juce::roundToInt (opacity * 255.0f))));
}

void ModalTransitionHost::timerCallback()
{
    const double t = juce::jlimit (0.0, 1.0, (UiClock::getMillisecondCounterHiRes() - startMs) / transitionMs);
    // Smoothstep of the elapsed fraction: t = 0.25 gives s = 0.15625, t = 0.5 gives 0.5.
    const auto s = static_cast<float> (t * t * (3.0 - 2.0 * t));

    if (content != nullptr)
        content->setAlpha (dismissing ? (1.0f - s) * contentAlphaAtDismiss : s);

    // Fading in moves from the starting level to 1; fading out moves from it to 0.
    backdropLevel = dismissing ? (1.0f - s) * backdropFrom : backdropFrom + (1.0f - backdropFrom) * s;
    repaint();

    if (t < 1.0)
        return;

    stopTimer();
    // A finished fade-in only stops the timer.
    if (!dismissing)
        return;

    // Moved out first: the callback may delete this host.
    auto callback = std::move (onDismissed);
    onDismissed = nullptr;
    if (callback)
        callback();
}
} // namespace qorSIG::ui
