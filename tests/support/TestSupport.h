#pragma once

#include <juce_events/juce_events.h>

namespace vyrtest
{
/** Runs the message loop for `milliseconds`, so timers (the 16 ms pollers) fire as in a host. */
void pumpMessages (int milliseconds);
} // namespace vyrtest
