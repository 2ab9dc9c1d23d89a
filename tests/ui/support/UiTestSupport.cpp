#include "ui/support/UiTestSupport.h"

#include "ui/EphemeralOverlay.h"
#include "ui/UiClock.h"

#include <cstdlib>

namespace vyrtest::ui
{
juce::Image renderComponent (juce::Component& component, juce::Colour background, float scale)
{
    const int w = juce::roundToInt (static_cast<float> (component.getWidth()) * scale);
    const int h = juce::roundToInt (static_cast<float> (component.getHeight()) * scale);
    juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    juce::Graphics g (image);
    g.fillAll (background.withAlpha (static_cast<juce::uint8> (255)));
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    const int da = std::abs (static_cast<int> (a.getAlpha()) - static_cast<int> (b.getAlpha()));
    const int dr = std::abs (static_cast<int> (a.getRed()) - static_cast<int> (b.getRed()));
    const int dg = std::abs (static_cast<int> (a.getGreen()) - static_cast<int> (b.getGreen()));
    const int db = std::abs (static_cast<int> (a.getBlue()) - static_cast<int> (b.getBlue()));
    return juce::jmax (da, dr, juce::jmax (dg, db));
}

bool coloursNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return colourDistance (a, b) <= tolerance;
}

bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

juce::File screenshotFolder()
{
    juce::File folder (VYR_UI_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

namespace
{
void saveImage (const juce::Image& image, const juce::String& name)
{
    auto file = screenshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

bool isOneFlatColour (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0).getARGB();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getARGB() != first)
                return false;
    return true;
}

bool showsMark (const juce::Image& image, float scale, const ScreenshotMark& mark)
{
    const auto area =
        mark.area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    const auto inside = area.getIntersection (image.getBounds());
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            if (coloursNear (image.getPixelAt (x, y), mark.colour, mark.tolerance))
                return true;
    return false;
}
} // namespace

::testing::AssertionResult checkScreenshot (const juce::Image& image, const juce::Component& component, float scale,
                                            const std::vector<ScreenshotMark>& marks)
{
    const int width = juce::roundToInt (static_cast<float> (component.getWidth()) * scale);
    const int height = juce::roundToInt (static_cast<float> (component.getHeight()) * scale);
    if (image.getWidth() != width || image.getHeight() != height)
        return ::testing::AssertionFailure() << "at " << scale << "x, the picture is " << image.getWidth() << "x"
                                             << image.getHeight() << ", not " << width << "x" << height;
    if (isOneFlatColour (image))
        return ::testing::AssertionFailure() << "at " << scale << "x, the picture is one flat colour";
    for (const auto& mark : marks)
        if (showsMark (image, scale, mark) != mark.present)
            return ::testing::AssertionFailure()
                   << "at " << scale << "x, " << (mark.present ? "missing: " : "not wanted: ") << mark.what << " ("
                   << mark.colour.toDisplayString (true) << ") in " << mark.area.toString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult saveScreenshot (juce::Component& component, const juce::String& name,
                                           juce::Colour background, const std::vector<ScreenshotMark>& marks)
{
    auto result = ::testing::AssertionSuccess();
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = renderComponent (component, background, scale);
        saveImage (image, name + "@" + juce::String (juce::roundToInt (scale)) + "x");
        if (result)
            result = checkScreenshot (image, component, scale, marks);
    }
    if (!result)
        result << " in " << name;
    return result;
}

//==============================================================================
DesktopWindow::DesktopWindow (juce::Component& c) : content (c)
{
    content.addToDesktop (0);
    content.setVisible (true);
    content.toFront (false);
}

DesktopWindow::~DesktopWindow()
{
    content.removeFromDesktop();
}

juce::ComponentPeer& DesktopWindow::peer() const
{
    auto* p = content.getPeer();
    jassert (p != nullptr);
    return *p;
}

void DesktopWindow::sendMouse (juce::Point<float> position, juce::ModifierKeys modifiers)
{
    eventTime += 20;
    peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::Time::currentTimeMillis() + eventTime);
}

void DesktopWindow::moveMouse (juce::Point<float> position)
{
    sendMouse (position, heldButtons);
}

void DesktopWindow::pressMouse (juce::Point<float> position, juce::ModifierKeys buttonAndModifiers)
{
    heldButtons = buttonAndModifiers;
    juce::ModifierKeys::currentModifiers = buttonAndModifiers;
    sendMouse (position, buttonAndModifiers);
}

void DesktopWindow::releaseMouse (juce::Point<float> position)
{
    heldButtons = juce::ModifierKeys();
    juce::ModifierKeys::currentModifiers = heldButtons;
    sendMouse (position, heldButtons);
}

void DesktopWindow::click (juce::Point<float> position, juce::ModifierKeys buttonAndModifiers)
{
    moveMouse (position);
    pressMouse (position, buttonAndModifiers);
    releaseMouse (position);
}

void DesktopWindow::moveMouseAway()
{
    sendMouse ({ -1000.0f, -1000.0f }, heldButtons);
}

bool DesktopWindow::pressKey (const juce::KeyPress& key)
{
    return peer().handleKeyPress (key);
}

//==============================================================================
bool finishOverlayAnimation (EphemeralOverlay& overlay, int maxSteps)
{
    for (int step = 0; step < maxSteps && overlay.isTimerRunning(); ++step)
        overlay.timerCallback();
    return !overlay.isTimerRunning();
}

//==============================================================================
ScopedManualClock::ScopedManualClock (double startMs)
{
    qorSIG::ui::UiClock::setManualTime (startMs);
}

ScopedManualClock::~ScopedManualClock()
{
    qorSIG::ui::UiClock::useSystemTime();
}

void ScopedManualClock::advance (double milliseconds)
{
    qorSIG::ui::UiClock::advanceManualTime (milliseconds);
}
} // namespace vyrtest::ui
