/*
 * showMode either starts a timed blend or jumps straight to the new colour. During a blend, a 16
 * ms timer reads UiClock, eases the progress and passes the colour and progress to the callbacks.
 * paint draws the current colour, then the fixed column, then the stretched picture.
 */
#include "ui/VyrModeBackgroundLayer.h"

#include "ui/UiClock.h"

namespace
{
constexpr int animationIntervalMs = 16;
constexpr float blendMs = 250.0f;
const juce::Colour columnColour (0xFF292929);
// The column has fixed layout coordinates and does not follow the component's size.
const juce::Rectangle<float> darkColumn (296.0f, 16.0f, 112.0f, 368.0f);
constexpr float columnCornerRadius = 12.0f;
} // namespace

VyrModeBackgroundLayer::VyrModeBackgroundLayer()
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

VyrModeBackgroundLayer::~VyrModeBackgroundLayer()
{
    stopTimer();
}

void VyrModeBackgroundLayer::setImage (juce::Image picture)
{
    image = std::move (picture);
    repaint();
}

void VyrModeBackgroundLayer::showMode (int index, juce::Colour colour, bool animate)
{
    // Asking for the mode already shown does nothing, even when the colour differs.
    if (index == modeIndex)
        return;

    if (animate && getWidth() > 0 && getHeight() > 0)
    {
        // The blend starts from the colour shown now, so a change during a blend carries on from
        // wherever that blend had reached.
        startColour = currentColour;
        targetColour = colour;
        modeIndex = index;
        progress = 0.0f;
        transitionStartMs = qorSIG::ui::UiClock::getMillisecondCounter();
        startTimer (animationIntervalMs);
        repaint();
        return;
    }

    // The immediate path stops any running blend and reports the final colour and progress 1 once.
    stopTimer();
    startColour = targetColour = currentColour = colour;
    modeIndex = index;
    progress = 1.0f;
    if (onColour)
        onColour (colour);
    if (onProgress)
        onProgress (1.0f);
    repaint();
}

void VyrModeBackgroundLayer::timerCallback()
{
    // elapsedMs stays correct when the 32-bit counter wraps during the blend.
    const auto elapsed =
        qorSIG::ui::UiClock::elapsedMs (transitionStartMs, qorSIG::ui::UiClock::getMillisecondCounter());
    const float t = juce::jlimit (0.0f, 1.0f, static_cast<float> (elapsed) / blendMs);
    // Smoothstep easing: t = 0.25 gives 0.15625 and t = 0.5 gives 0.5.
    progress = t * t * (3.0f - 2.0f * t);
    currentColour = startColour.interpolatedWith (targetColour, progress);
    if (onColour)
        onColour (currentColour);
    if (onProgress)
        onProgress (progress);
    // At the end progress is set exactly to 1 and the timer stops; the callbacks have already
    // received the final colour.
    if (t >= 1.0f)
    {
        progress = 1.0f;
        stopTimer();
    }
    repaint();
}

void VyrModeBackgroundLayer::paint (juce::Graphics& g)
{
    g.fillAll (currentColour);
    g.setColour (columnColour);
    g.fillRoundedRectangle (darkColumn, columnCornerRadius);
    if (image.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
}
