#pragma once

// Helpers for testing components: paint one into an image over a known opaque background and read
// its pixels, write screenshots, and drive a real desktop window through its peer as the operating
// system would. Every helper runs on the message thread (the test thread).

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class EphemeralOverlay;

namespace vyrtest::ui
{
/** Paints `component` (and its children) into a new ARGB image of its size times `scale`, over an
    opaque `background`. */
juce::Image renderComponent (juce::Component& component, juce::Colour background, float scale = 1.0f);

/** The pixel at (x, y) as a colour (premultiplied alpha undone; opaque over an opaque background). */
juce::Colour pixelAt (const juce::Image& image, int x, int y);

/** True when every channel of `a` and `b` differs by at most `tolerance`. */
bool coloursNear (juce::Colour a, juce::Colour b, int tolerance);

/** Largest channel difference between `a` and `b`, alpha included. */
int colourDistance (juce::Colour a, juce::Colour b);

/** True when both images have the same size and identical pixels. */
bool imagesEqual (const juce::Image& a, const juce::Image& b);

/** Folder of the screenshots, build/ui-screenshots, created on demand. */
juce::File screenshotFolder();

/** Something only the drawing puts in a screenshot: somewhere in `area` (in the component's
    coordinates) a pixel within `tolerance` of `colour`; or, when `present` is false, no such pixel
    anywhere in the area. */
struct ScreenshotMark
{
    const char* what;
    juce::Rectangle<int> area;
    juce::Colour colour;
    int tolerance = 12;
    bool present = true;
};

/** Checks a picture of `component` painted at `scale`: it is the component's size times the scale,
    it is not one flat colour, and every mark holds inside its area scaled to the picture. */
::testing::AssertionResult checkScreenshot (const juce::Image& image, const juce::Component& component, float scale,
                                            const std::vector<ScreenshotMark>& marks);

/** Writes `component` painted over `background` as <name>@1x.png and <name>@2x.png and answers
    whether both pictures pass checkScreenshot. */
[[nodiscard]] ::testing::AssertionResult saveScreenshot (juce::Component& component, const juce::String& name,
                                                         juce::Colour background,
                                                         const std::vector<ScreenshotMark>& marks = {});

/** A component shown in a real desktop window, with input delivered through the window's peer:
    the routing, hover tracking and focus handling are the framework's own. */
class DesktopWindow
{
public:
    /** Puts `content` (not owned) on the desktop at its current size. */
    explicit DesktopWindow (juce::Component& content);
    ~DesktopWindow();

    juce::ComponentPeer& peer() const;

    /** Mouse input at a position in `content`'s coordinates. */
    void moveMouse (juce::Point<float> position);
    void pressMouse (juce::Point<float> position,
                     juce::ModifierKeys buttonAndModifiers = juce::ModifierKeys::leftButtonModifier);
    void releaseMouse (juce::Point<float> position);
    void click (juce::Point<float> position,
                juce::ModifierKeys buttonAndModifiers = juce::ModifierKeys::leftButtonModifier);
    /** Moves the mouse out of the window, so the component under it sees an exit. */
    void moveMouseAway();

    /** A key press delivered to the focused component; returns whether anything used it. */
    bool pressKey (const juce::KeyPress& key);

private:
    void sendMouse (juce::Point<float> position, juce::ModifierKeys modifiers);

    juce::Component& content;
    juce::ModifierKeys heldButtons;
    juce::int64 eventTime = 0;
};

/** Runs an overlay's animation steps until it stops; each step is a fixed 1/60 s of its fade, so the
    steps are its clock. Answers whether it stopped within `maxSteps`. */
bool finishOverlayAnimation (EphemeralOverlay& overlay, int maxSteps = 1000);

/** Switches the UI clock to a manual time for the lifetime of the object and back afterwards. */
class ScopedManualClock
{
public:
    explicit ScopedManualClock (double startMs = 1000.0);
    ~ScopedManualClock();
    void advance (double milliseconds);
};
} // namespace vyrtest::ui
