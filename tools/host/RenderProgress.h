#pragma once

// How far a long render is, for the person waiting on it: on a terminal one line redrawn in place,
// otherwise (a log, a pipe) a line every few seconds. A render that ends within its first seconds
// shows nothing.

#include <functional>
#include <ostream>
#include <string>

namespace vyrhost
{
class RenderProgress
{
public:
    /** Seconds from any fixed point. */
    using Clock = std::function<double()>;

    static constexpr double kQuietSeconds = 2.0; // nothing is shown before this
    static constexpr double kTerminalPeriodSeconds = 0.25;
    static constexpr double kLogPeriodSeconds = 5.0;

    /** `inputSeconds`: the length of the input, after which the render is in its tail. */
    RenderProgress (std::ostream& out, bool onTerminal, double inputSeconds, Clock clock = steadyClock());

    /** Corrects the input's length once it has ended (a recording cut off short of its header). */
    void setInputSeconds (double seconds) { inputSeconds = seconds; }

    /** After each block, with the seconds of audio rendered so far. */
    void update (double renderedSeconds);

    /** Takes a redrawn line off the terminal; call it before anything else is printed. */
    void finish();

    static Clock steadyClock();

private:
    std::string describe (double renderedSeconds) const;

    std::ostream& out;
    bool onTerminal;
    double inputSeconds;
    Clock clock;
    double started, nextShow;
    size_t shownWidth = 0; // of the line on the terminal, 0 when none is shown
};
} // namespace vyrhost
