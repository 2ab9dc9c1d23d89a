#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Opens `address` in the user's default web browser; false when no browser could be started. */
bool openInDefaultBrowser (const juce::URL& address); // message thread

/** Replaces what openInDefaultBrowser does (tests record the address instead of starting a
    browser); nullptr restores the system's browser. Returns the opener that was in place. */
using BrowserOpener = bool (*) (const juce::URL&);
BrowserOpener setBrowserOpener (BrowserOpener opener); // message thread
} // namespace platform
