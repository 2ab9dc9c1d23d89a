/*
 * A passive overlay whose alpha is driven by a 16 ms timer in three modes. flash (mode 0) fades in
 * and then out, repeating; fadeIn (mode 1) eases to an alpha and holds it; fadeOut (mode 2) fades
 * from the current alpha and hides. fadingOut selects the phase that timerCallback advances.
 * Elapsed time is counted as 1/60 s per tick, not measured, and both phases are linear.
 */
#include "ui/EphemeralOverlay.h"

#include "ui/PanelPainter.h"

namespace
{
constexpr int animationIntervalMs = 16;
// A 250 ms fade therefore takes 15 ticks.
constexpr float tickSeconds = 1.0f / 60.0f;
constexpr int holdFadeMs = 250;
} // namespace

EphemeralOverlay::EphemeralOverlay()
{
    setVisible (false);
    setAlpha (0.0f);
    // The overlay takes no mouse clicks and is hidden from accessibility, so the components
    // beneath keep both.
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

EphemeralOverlay::~EphemeralOverlay()
{
    stopTimer();
}

void EphemeralOverlay::setFillColour (juce::Colour colour)
{
    fillColour = colour;
    repaint();
}

void EphemeralOverlay::setCornerRadius (float radius)
{
    cornerRadius = radius;
    repaint();
}

void EphemeralOverlay::setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    roundTopLeft = topLeft;
    roundTopRight = topRight;
    roundBottomLeft = bottomLeft;
    roundBottomRight = bottomRight;
    repaint();
}

void EphemeralOverlay::fadeIn (float alpha)
{
    // A repeat call with the same alpha while already fading in or holding does not restart the
    // fade.
    if (isVisible() && mode == 1 && targetAlpha == alpha)
        return;
    mode = 1;
    fadeInMs = holdFadeMs;
    fadeOutMs = 0;
    targetAlpha = juce::jlimit (0.0f, 1.0f, alpha);
    elapsedSeconds = 0.0f;
    fadingOut = 0;
    // Resumes from the current alpha, so a fade-in that interrupts a fade-out continues without a
    // jump.
    startAlpha = getAlpha();
    setVisible (true);
    toFront (false);
    startTimer (animationIntervalMs);
}

void EphemeralOverlay::fadeOut()
{
    fadeOutMs = holdFadeMs;
    startAlpha = getAlpha();
    // An overlay that is already hidden or nearly transparent is hidden at once, with no
    // animation.
    if (!isVisible() || startAlpha <= 0.001f)
    {
        stopTimer();
        setAlpha (0.0f);
        setVisible (false);
        return;
    }
    mode = 2;
    elapsedSeconds = 0.0f;
    fadingOut = 1;
    startTimer (animationIntervalMs);
}

void EphemeralOverlay::flash (int fadeInMilliseconds, int fadeOutMilliseconds, float alpha, int repeats)
{
    // A flash always starts from 0, whatever the current alpha.
    mode = 0;
    fadeInMs = fadeInMilliseconds;
    fadeOutMs = fadeOutMilliseconds;
    targetAlpha = juce::jlimit (0.0f, 1.0f, alpha);
    startAlpha = 0.0f;
    elapsedSeconds = 0.0f;
    fadingOut = 0;
    repeatCount = repeats;
    setAlpha (0.0f);
    setVisible (true);
    toFront (false);
    startTimer (animationIntervalMs);
}

void EphemeralOverlay::timerCallback()
{
    elapsedSeconds += tickSeconds;
    float alpha;
    if (fadingOut == 0)
    {
        const float t =
            juce::jlimit (0.0f, 1.0f, elapsedSeconds / (static_cast<float> (juce::jmax (fadeInMs, 1)) / 1000.0f));
        alpha = startAlpha + (targetAlpha - startAlpha) * t;
        if (t >= 1.0f)
        {
            if (mode == 0)
            {
                // A flash turns straight into its fade-out, starting from the peak alpha.
                startAlpha = targetAlpha;
                fadingOut = 1;
                elapsedSeconds = 0.0f;
            }
            else
            {
                stopTimer();
            }
        }
    }
    else
    {
        const float t =
            juce::jlimit (0.0f, 1.0f, elapsedSeconds / (static_cast<float> (juce::jmax (fadeOutMs, 1)) / 1000.0f));
        alpha = (1.0f - t) * startAlpha;
        if (t >= 1.0f)
        {
            // Counts finished fade-outs: repeats = 3 gives three flashes, while 0 or 1 gives one.
            --repeatCount;
            if (mode == 0 && repeatCount > 0)
            {
                elapsedSeconds = 0.0f;
                fadingOut = 0;
                startAlpha = 0.0f;
                alpha = 0.0f;
                setVisible (true);
            }
            else
            {
                stopTimer();
                setVisible (false);
            }
        }
    }
    // Alpha is rounded to steps of 1/255.
    setAlpha (static_cast<float> (juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f))) / 255.0f);
    repaint();
}

void EphemeralOverlay::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const bool allRounded = roundTopLeft && roundTopRight && roundBottomLeft && roundBottomRight;
    // The panel look is used only when panelMode is set and all four corners are rounded.
    // Otherwise the plain fill below is drawn.
    if (panelMode && cornerRadius > 0.0f && allRounded)
    {
        auto style = makeDefaultPanelStyle();
        style.cornerRadius = cornerRadius;
        drawPanel (g, b, style);
        return;
    }

    g.setColour (fillColour);
    if (cornerRadius > 0.0f && (roundTopLeft || roundTopRight || roundBottomLeft || roundBottomRight))
    {
        juce::Path path;
        path.addRoundedRectangle (b.getX(), b.getY(), b.getWidth(), b.getHeight(), cornerRadius, cornerRadius,
                                  roundTopLeft, roundTopRight, roundBottomLeft, roundBottomRight);
        g.fillPath (path);
    }
    else
    {
        g.fillRect (b);
    }
}
