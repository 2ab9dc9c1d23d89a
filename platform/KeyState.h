#pragma once

namespace platform
{
/** Which mouse buttons and modifier keys are down right now, read from the system rather than from
    a mouse event. */
struct KeyState
{
    bool leftButton = false;
    bool rightButton = false;
    bool middleButton = false;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool leftWindows = false;
    bool rightWindows = false;
};

/** The live key and button state. On Windows every flag comes from the asynchronous key state; on
    other systems the buttons, Shift, Alt and Ctrl come from JUCE's real-time modifiers, and the
    Windows keys always read as up because JUCE cannot see them. */
KeyState readKeyState(); // message thread

/** Replaces the reader behind readKeyState (tests force key states with it); nullptr restores the
    system reader. Returns the reader that was in place. */
using KeyStateReader = KeyState (*)();
KeyStateReader setKeyStateReader (KeyStateReader reader); // message thread
} // namespace platform
