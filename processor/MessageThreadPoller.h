#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace qorSIG::rt
{
/** Carries work from any thread to the message thread without locks or posted messages.
    A thread sets `pending`; a 16 ms timer on the message thread exchanges it with false and runs
    the stored callback, so any number of requests between two ticks lead to one call. */
class MessageThreadPoller : public juce::Timer
{
public:
    explicit MessageThreadPoller (std::function<void()> callbackToRun); // message thread
    ~MessageThreadPoller() override;                                    // message thread

    /** Asks for one run of the callback at the next tick. Never blocks. */ // any thread
    void request() noexcept { pending.store (true, std::memory_order_release); }

    void timerCallback() override; // message thread

    std::function<void()> callback;
    std::atomic<bool> pending{ false };
};
} // namespace qorSIG::rt
