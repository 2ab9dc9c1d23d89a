/*
 * Sends openInDefaultBrowser through a swappable function pointer that starts as the system
 * browser launcher; setBrowserOpener replaces it and returns the previous one.
 */
#include "platform/DefaultBrowser.h"

namespace platform
{
namespace
{
bool launchSystemBrowser (const juce::URL& address)
{
    return address.launchInDefaultBrowser();
}

BrowserOpener currentOpener = &launchSystemBrowser;
} // namespace

bool openInDefaultBrowser (const juce::URL& address)
{
    return currentOpener (address);
}

BrowserOpener setBrowserOpener (BrowserOpener opener)
{
    const auto previous = currentOpener;
    // Null falls back to the system launcher, so currentOpener is never null when
    // openInDefaultBrowser calls it.
    currentOpener = opener != nullptr ? opener : &launchSystemBrowser;
    return previous;
}
} // namespace platform
