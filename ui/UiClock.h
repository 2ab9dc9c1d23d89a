#pragma once

// The one clock every animation and time stamp of the UI library reads. It gives the same two
// counters as the framework (a wrapping 32-bit millisecond count and a high-resolution millisecond
// count); tests switch it to a manual time so animations can be stepped tick by tick.

#include <juce_core/juce_core.h>

namespace qorSIG::ui
{
struct UiClock
{
    /** The 32-bit millisecond counter; wraps after about 49.7 days. */
    static juce::uint32 getMillisecondCounter() noexcept; // any thread
    /** The high-resolution millisecond counter. */
    static double getMillisecondCounterHiRes() noexcept; // any thread

    /** Milliseconds from `since` to `now` on the 32-bit counter, correct across its wrap. */
    static juce::uint32 elapsedMs (juce::uint32 since, juce::uint32 now) noexcept { return now - since; }

    /** Milliseconds from `now` to `deadline` on the 32-bit counter, for deadlines set at most
        `longestMs` ahead: a deadline further ahead than that has passed (however long ago) and
        gives 0, as does one that is due now. Correct across the wrap. */
    static juce::uint32 remainingMs (juce::uint32 deadline, juce::uint32 now, juce::uint32 longestMs) noexcept
    {
        const juce::uint32 remaining = deadline - now;
        return remaining <= longestMs ? remaining : 0;
    }

    /** Makes both counters read `milliseconds` (the 32-bit one as its value modulo 2^32) until
        the system time is used again. For tests. */
    static void setManualTime (double milliseconds) noexcept; // any thread
    /** Moves the manual time on; starts manual time at 0 when it was not in use. For tests. */
    static void advanceManualTime (double milliseconds) noexcept; // any thread
    /** Returns to the framework's counters. */
    static void useSystemTime() noexcept; // any thread
};
} // namespace qorSIG::ui
