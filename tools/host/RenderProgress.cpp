/*
 * Shows how far a render has got, at most once per period. The clock decides when `update` prints,
 * and `describe` builds the line it prints. On a terminal the line is redrawn in place with a
 * carriage return; otherwise a new line is written each time. `finish` blanks any redrawn line.
 */
#include "tools/host/RenderProgress.h"

#include <chrono>
#include <cstdio>

namespace vyrhost
{
// `clock` is declared before `started`, so it is set up before `started` calls it. The first line
// can appear 2 s after construction.
RenderProgress::RenderProgress (std::ostream& outToUse, bool onTerminalToUse, double inputSecondsToShow,
                                Clock clockToUse) :
    out (outToUse),
    onTerminal (onTerminalToUse), inputSeconds (inputSecondsToShow), clock (std::move (clockToUse)), started (clock()),
    nextShow (started + kQuietSeconds)
{
}

RenderProgress::Clock RenderProgress::steadyClock()
{
    return []
    {
        using namespace std::chrono;
        return duration<double> (steady_clock::now().time_since_epoch()).count();
    };
}

std::string RenderProgress::describe (double renderedSeconds) const
{
    char text[128];
    // For example, 30 of 120 s reads "(25 %)". An input of 0 s always takes the tail branch, so it
    // never divides by zero.
    if (renderedSeconds < inputSeconds)
        std::snprintf (text, sizeof (text), "Rendering: %.1f of %.1f s (%d %%)", renderedSeconds, inputSeconds,
                       static_cast<int> (100.0 * renderedSeconds / inputSeconds));
    else
        std::snprintf (text, sizeof (text), "Rendering: the %.1f s of input done, %.1f s of tail", inputSeconds,
                       renderedSeconds - inputSeconds);
    return text;
}

void RenderProgress::update (double renderedSeconds)
{
    const double now = clock();
    if (now < nextShow)
        return;
    // The next line waits 0.25 s on a terminal or 5 s in a log, counted from now.
    nextShow = now + (onTerminal ? kTerminalPeriodSeconds : kLogPeriodSeconds);
    const auto text = describe (renderedSeconds);
    if (onTerminal)
    {
        // Spaces cover what is left of a longer line shown before.
        out << '\r' << text << std::string (shownWidth > text.size() ? shownWidth - text.size() : 0, ' ') << std::flush;
        shownWidth = text.size();
    }
    else
    {
        out << text << std::endl;
    }
}

void RenderProgress::finish()
{
    // The spaces blank the line, and the second carriage return leaves the cursor at its start for
    // what is printed next.
    if (shownWidth > 0)
        out << '\r' << std::string (shownWidth, ' ') << '\r' << std::flush;
    shownWidth = 0;
}
} // namespace vyrhost
