#include "processor/MessageThreadPoller.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (MessageThreadPoller, CoalescesRequestsWithinOnePeriod)
{
    int calls = 0;
    qorSIG::rt::MessageThreadPoller poller ([&] { ++calls; });
    for (int i = 0; i < 10; ++i)
        poller.request();
    poller.timerCallback();
    poller.timerCallback();
    EXPECT_EQ (calls, 1);
}

TEST (MessageThreadPoller, RequestDuringCallbackRunsOnceMoreAtNextTick)
{
    int calls = 0;
    qorSIG::rt::MessageThreadPoller* self = nullptr;
    qorSIG::rt::MessageThreadPoller poller (
        [&]
        {
            if (++calls == 1)
                self->request();
        });
    self = &poller;
    poller.request();
    poller.timerCallback();
    EXPECT_EQ (calls, 1);
    poller.timerCallback();
    EXPECT_EQ (calls, 2);
    poller.timerCallback();
    EXPECT_EQ (calls, 2);
}

TEST (MessageThreadPoller, TicksOnTheMessageThreadAndStopsWithItsOwner)
{
    int calls = 0;
    {
        qorSIG::rt::MessageThreadPoller poller ([&] { ++calls; });
        poller.startTimer (16);
        poller.request();
        ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return calls > 0; }));
        EXPECT_EQ (calls, 1);
        poller.request();
    }
    vyrtest::pumpTimerTicks (16, 3); // a poller left running would have ticked by now
    EXPECT_EQ (calls, 1);
}
