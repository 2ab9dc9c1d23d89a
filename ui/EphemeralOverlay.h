#pragma once

// A translucent rounded layer that flashes (fade in, fade out, repeated), fades in and holds, or fades
// out. Its opacity is the component alpha; the fill colour's own alpha multiplies with it. A new
// overlay is hidden, fully transparent and lets clicks through. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class EphemeralOverlay : public juce::Component, public juce::Timer
{
public:
    EphemeralOverlay();
    ~EphemeralOverlay() override;

    // Settings its user may write directly.
    int mode = 0; // 0 flash, 1 fade in and hold, 2 fade out
    int fadeInMs = 50;
    int fadeOutMs = 300;
    float targetAlpha = 0.2f;
    float startAlpha = 0.0f;
    float elapsedSeconds = 0.0f;
    int fadingOut = 0;
    int repeatCount = 0; // flashes still to play, counting the current one
    float cornerRadius = 12.0f;
    bool roundTopLeft = true, roundTopRight = true, roundBottomLeft = true, roundBottomRight = true;
    bool panelMode = false; // paint as a card instead of a flat fill
    juce::Colour fillColour{ 0x33FFFFFF };

    void setFillColour (juce::Colour colour);
    void setCornerRadius (float radius);
    void setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);

    /** Fades in over 250 ms to `alpha` (0..1) and holds there. */
    void fadeIn (float alpha);
    /** Fades out over 250 ms and hides; hides at once when already invisible. */
    void fadeOut();
    /** Plays `repeats` flashes (at least one): each fades in to `alpha`, then out, from alpha 0. */
    void flash (int fadeInMilliseconds, int fadeOutMilliseconds, float alpha, int repeats);

    /** One 16 ms animation step (a fixed 1/60 s of the fade). */
    void timerCallback() override;
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EphemeralOverlay)
};
