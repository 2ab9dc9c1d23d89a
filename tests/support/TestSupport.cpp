#include "support/TestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

namespace juce
{
// The message loop's single-step dispatch; the product is built without modal loops, so tests drive
// the queue with it directly instead of MessageManager::runDispatchLoopUntil.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vyrtest
{
namespace
{
/** Counts its own calls. */
struct CountingTimer : juce::Timer
{
    void timerCallback() override { ++calls; }
    int calls = 0;
};
} // namespace

bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMilliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() - start >= static_cast<juce::uint32> (timeoutMilliseconds))
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool pumpPostedMessages()
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpMessagesUntil ([delivered] { return *delivered; });
}

bool pumpTimerTicks (int periodMs, int ticks)
{
    CountingTimer timer;
    timer.startTimer (periodMs);
    const bool ticked = pumpMessagesUntil ([&timer, ticks] { return timer.calls >= ticks; });
    timer.stopTimer();
    return ticked;
}
bool makeSocketFile (const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    if (fd >= 0)
        close (fd);
    return bound;
}
} // namespace vyrtest
