#pragma once

// Mouse input through a window's peer with modifiers that may change while a button is held, as a
// user pressing Shift mid-drag produces.

#include "ui/support/UiTestSupport.h"

namespace vyrtest::ui
{
/** One mouse event at `position` (in the window content's coordinates) with `mods` as the held
    buttons and keys. Presses are spaced far apart in time, so no two of them make a double-click. */
inline void sendMouse (DesktopWindow& window, juce::Point<float> position, juce::ModifierKeys mods)
{
    static juce::int64 time = 0;
    static bool buttonHeld = false;
    time += (mods.isAnyMouseButtonDown() && !buttonHeld) ? 1000 : 20;
    buttonHeld = mods.isAnyMouseButtonDown();
    juce::ModifierKeys::currentModifiers = mods;
    window.peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis() + 100000 + time);
}
} // namespace vyrtest::ui
