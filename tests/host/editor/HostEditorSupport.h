#pragma once

// The plug-in's window as a DAW shows it: the editor of the built VST3 in a window of the host on the
// (virtual) X server, input made by the X server itself, and what the screen shows read back from
// it. The plug-in draws with its own copy of the framework, so the tests wait on what the X server
// sees (a window mapped, pixels changed) rather than on the plug-in's objects.

#include "host/HostFixture.h"
#include "support/TestSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <vector>

namespace vyrhosttest
{
/** A connection of its own to the X server: input as if from a real mouse and keyboard, and the
    screen's pixels. Input is sent at once; what it leads to in the plug-in happens while the test
    runs the message loop. */
class XServer
{
public:
    XServer() : display (XOpenDisplay (nullptr)) {}
    ~XServer()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    XServer (const XServer&) = delete;
    XServer& operator= (const XServer&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    void moveTo (juce::Point<int> screenPoint)
    {
        XTestFakeMotionEvent (display, -1, screenPoint.x, screenPoint.y, 0);
        XFlush (display);
    }

    /** Button 1 is the left button. */
    void pressAndRelease (unsigned int button)
    {
        XTestFakeButtonEvent (display, button, True, 0);
        XTestFakeButtonEvent (display, button, False, 0);
        XFlush (display);
    }

    void click (juce::Point<int> screenPoint)
    {
        moveTo (screenPoint);
        pressAndRelease (1);
    }

    /** Turns the wheel towards the user `turns` times in one go. */
    void turnWheelDown (int turns)
    {
        for (int turn = 0; turn < turns; ++turn)
            pressAndRelease (5);
    }

    void key (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, 0);
        XTestFakeKeyEvent (display, code, False, 0);
        XFlush (display);
    }

    /** The raw pixels of an area of the screen. */
    std::vector<char> capture (juce::Rectangle<int> screenArea)
    {
        std::vector<char> pixels;
        XImage* image = XGetImage (display, DefaultRootWindow (display), screenArea.getX(), screenArea.getY(),
                                   static_cast<unsigned int> (screenArea.getWidth()),
                                   static_cast<unsigned int> (screenArea.getHeight()), AllPlanes, ZPixmap);
        if (image != nullptr)
        {
            pixels.assign (image->data, image->data + image->bytes_per_line * image->height);
            XDestroyImage (image);
        }
        return pixels;
    }

    /** Runs the message loop until `screenArea` differs from `before` and then holds still over a few
        turns of the plug-in's 16 ms timers: whatever the last input started (a callout opening and
        fading in, a list scrolling) has been drawn to its end. */
    bool waitForChangeToSettle (juce::Rectangle<int> screenArea, const std::vector<char>& before)
    {
        if (!vyrtest::pumpMessagesUntil ([&] { return capture (screenArea) != before; }))
            return false;
        auto last = capture (screenArea);
        return vyrtest::pumpMessagesUntil (
            [&]
            {
                vyrtest::pumpTimerTicks (16, 4);
                auto now = capture (screenArea);
                const bool still = now == last;
                last = std::move (now);
                return still;
            });
    }

    /** True when a window of at least 100 x 100 pixels is viewable two or more levels below
        `window`: the plug-in's own window inside the host's embedding window. */
    bool showsEmbeddedWindow (Window window, int depth = 0)
    {
        if (depth >= 2)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
                attributes.width >= 100 && attributes.height >= 100)
                return true;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = showsEmbeddedWindow (children[i], depth + 1);
        if (children != nullptr)
            XFree (children);
        return found;
    }

private:
    Display* display;
};

/** The host's window around a plug-in editor. It opens once the plug-in's own window is on the
    screen, and closes without leaving a call of the framework's X11 embedding behind. */
class HostWindow
{
public:
    explicit HostWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        XServer server;
        EXPECT_TRUE (vyrtest::pumpMessagesUntil (
            [&]
            {
                auto* peer = editor->getPeer();
                return peer != nullptr && server.showsEmbeddedWindow ((Window)peer->getNativeHandle());
            }))
            << "the plug-in's window did not appear";
    }

    ~HostWindow()
    {
        if (editor == nullptr)
            return;
        // The framework's X11 embedding (juce::XEmbedComponent) posts a call to itself, holding a
        // plain pointer, for each configure event of the embedded window, such as those a resize
        // brings. The embedded window is let go first, so that no further call is posted; the calls
        // already posted then run; only then does the window go.
        detachEmbeddedWindows (*editor);
        vyrtest::pumpPostedMessages();
        editor.reset();
    }

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    juce::Point<int> onScreen (juce::Point<int> inEditor) const { return editor->getScreenPosition() + inEditor; }
    juce::Rectangle<int> areaOnScreen (juce::Rectangle<int> inEditor) const
    {
        return inEditor + editor->getScreenPosition();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;

private:
    static void detachEmbeddedWindows (juce::Component& component)
    {
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (&component))
            embedded->removeClient();
        for (auto* child : component.getChildren())
            detachEmbeddedWindows (*child);
    }
};
} // namespace vyrhosttest
