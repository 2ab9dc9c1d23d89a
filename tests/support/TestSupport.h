#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vyrtest
{
/** Runs the message loop for `milliseconds`, so timers (the 16 ms pollers) fire as in a host. */
void pumpMessages (int milliseconds);

/** Runs the message loop until `done` returns true or `timeoutMilliseconds` pass; returns `done()`.
    For waits on the 16 ms pollers, which a loaded machine can delay well past a fixed pump. */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMilliseconds = 2000);
} // namespace vyrtest
