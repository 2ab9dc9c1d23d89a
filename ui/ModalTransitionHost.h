#pragma once

// A dialog drawn inside its parent: the host covers the parent, fades its content and a black
// backdrop in on show() and out on dismiss(), and runs a completion callback when the fade-out
// ends. Hosts stacked on one parent hand a single backdrop over to each other, so the darkening
// never doubles and never flickers. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qorSIG::ui
{
class ModalTransitionHost : public juce::Component, public juce::Timer
{
public:
    static constexpr double transitionMs = 250.0;
    static constexpr int tickMs = 16;
    /** Backdrop opacity at full level: black at alpha 140 of 255. */
    static constexpr float backdropOpacity = 0.55f;

    /** Takes ownership of the content (may be null), which starts invisible at alpha 0. */
    explicit ModalTransitionHost (std::unique_ptr<juce::Component> contentToOwn);
    ~ModalTransitionHost() override;

    /** Starts the fade-in, taking the backdrop (at its current level) from any other host on the
        same parent that draws it. */
    void show();

    /** Starts the fade-out; `whenDone` runs once it ends and may delete this host. A second call
        while the first fade-out is pending destroys its function without running it. */
    void dismiss (std::function<void()> whenDone);

    juce::Component* getContentComponent() const noexcept { return content.get(); }
    float getBackdropLevel() const noexcept { return backdropLevel; }
    bool drawsBackdrop() const noexcept { return ownsBackdrop; }
    bool isDismissing() const noexcept { return dismissing; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    void handBackdropToTopmostRemainingHost();

    std::unique_ptr<juce::Component> content;
    std::function<void()> onDismissed;
    double startMs = 0.0;
    float contentAlphaAtDismiss = 0.0f;
    float backdropFrom = 0.0f;
    float backdropLevel = 0.0f;
    bool dismissing = false;
    bool ownsBackdrop = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalTransitionHost)
};
} // namespace qorSIG::ui
