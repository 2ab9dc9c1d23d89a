#include "ui/UiClock.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

using qorSIG::ui::UiClock;

TEST (UiClock, ManualTimeDrivesBothCountersAndElapsedTimeSurvivesTheWrap)
{
    vyrtest::ui::ScopedManualClock clock (4294967295.0 - 99.0); // 100 ms before the 32-bit wrap
    const auto start = UiClock::getMillisecondCounter();
    EXPECT_EQ (start, 0xFFFFFFFFu - 99u);
    clock.advance (250.0);
    EXPECT_LT (UiClock::getMillisecondCounter(), start); // wrapped
    EXPECT_EQ (UiClock::elapsedMs (start, UiClock::getMillisecondCounter()), 250u);
    EXPECT_DOUBLE_EQ (UiClock::getMillisecondCounterHiRes(), 4294967295.0 - 99.0 + 250.0);
}

TEST (UiClock, SystemTimeFollowsTheFramework)
{
    UiClock::useSystemTime();
    const auto before = juce::Time::getMillisecondCounter();
    const auto ours = UiClock::getMillisecondCounter();
    EXPECT_LE (UiClock::elapsedMs (before, ours), 1000u);
}
