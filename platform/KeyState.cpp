/*
 * Reads the live mouse-button and modifier state through a swappable reader: readKeyState calls
 * whichever function is installed, which starts as the system reader. On Windows each flag polls
 * the asynchronous key state; elsewhere JUCE's real-time modifiers fill every flag except the two
 * Windows keys, which keep their false defaults.
 */
#include "platform/KeyState.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <juce_gui_basics/juce_gui_basics.h>
#endif

namespace platform
{
namespace
{
#if defined(_WIN32)
bool isDown (int virtualKey)
{
    // The top bit of the returned short is set while the key is held down.
    return (static_cast<unsigned short> (GetAsyncKeyState (virtualKey)) & 0x8000u) != 0;
}

KeyState readSystemKeyState()
{
    KeyState keys;
    keys.leftButton = isDown (VK_LBUTTON);
    keys.rightButton = isDown (VK_RBUTTON);
    keys.middleButton = isDown (VK_MBUTTON);
    keys.shift = isDown (VK_SHIFT);
    keys.alt = isDown (VK_MENU);
    keys.leftWindows = isDown (VK_LWIN);
    keys.rightWindows = isDown (VK_RWIN);
    keys.ctrl = isDown (VK_CONTROL);
    return keys;
}
#else
KeyState readSystemKeyState()
{
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    KeyState keys;
    keys.leftButton = mods.isLeftButtonDown();
    keys.rightButton = mods.isRightButtonDown();
    keys.middleButton = mods.isMiddleButtonDown();
    keys.shift = mods.isShiftDown();
    keys.alt = mods.isAltDown();
    keys.ctrl = mods.isCtrlDown();
    return keys;
}
#endif

KeyStateReader currentReader = &readSystemKeyState;
} // namespace

KeyState readKeyState()
{
    return currentReader();
}

KeyStateReader setKeyStateReader (KeyStateReader reader)
{
    const auto previous = currentReader;
    // A null reader restores the system reader, so readKeyState never calls through null.
    currentReader = reader != nullptr ? reader : &readSystemKeyState;
    return previous;
}
} // namespace platform
