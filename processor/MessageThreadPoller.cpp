/*
 * Runs the stored callback on each timer tick, but only when a request has set the pending flag
 * since the previous tick.
 */
#include "processor/MessageThreadPoller.h"

namespace qorSIG::rt
{
MessageThreadPoller::MessageThreadPoller (std::function<void()> callbackToRun) : callback (std::move (callbackToRun)) {}

MessageThreadPoller::~MessageThreadPoller()
{
    stopTimer();
    pending.store (false);
}

void MessageThreadPoller::timerCallback()
{
    if (pending.exchange (false))
        callback();
}
} // namespace qorSIG::rt
