/*
 * Keeps the manual-time switch and value in two process-wide atomics. Each counter checks the
 * switch and uses the framework's counter when it is off. The setters store the value before
 * raising the switch with release order, so a reader that acquires the switch as true also sees
 * that value.
 */
#include "ui/UiClock.h"

#include <atomic>
#include <cmath>

namespace qorSIG::ui
{
namespace
{
std::atomic<bool> manualTimeActive{ false };
std::atomic<double> manualTimeMs{ 0.0 };
} // namespace

juce::uint32 UiClock::getMillisecondCounter() noexcept
{
    if (!manualTimeActive.load (std::memory_order_acquire))
        return juce::Time::getMillisecondCounter();

    // Floor, then convert through int64 and uint64 so the 32-bit counter reads the value modulo
    // 2^32; e.g. 4294967297.7 ms gives 1.
    const double ms = std::floor (manualTimeMs.load (std::memory_order_relaxed));
    return static_cast<juce::uint32> (static_cast<juce::uint64> (static_cast<juce::int64> (ms)));
}

double UiClock::getMillisecondCounterHiRes() noexcept
{
    if (!manualTimeActive.load (std::memory_order_acquire))
        return juce::Time::getMillisecondCounterHiRes();
    return manualTimeMs.load (std::memory_order_relaxed);
}

void UiClock::setManualTime (double milliseconds) noexcept
{
    manualTimeMs.store (milliseconds, std::memory_order_relaxed);
    manualTimeActive.store (true, std::memory_order_release);
}

void UiClock::advanceManualTime (double milliseconds) noexcept
{
    // When manual time was off, counting restarts from 0 instead of from a stale stored value.
    if (!manualTimeActive.load (std::memory_order_acquire))
        manualTimeMs.store (0.0, std::memory_order_relaxed);
    manualTimeMs.store (manualTimeMs.load (std::memory_order_relaxed) + milliseconds, std::memory_order_relaxed);
    manualTimeActive.store (true, std::memory_order_release);
}

void UiClock::useSystemTime() noexcept
{
    manualTimeActive.store (false, std::memory_order_release);
}
} // namespace qorSIG::ui
