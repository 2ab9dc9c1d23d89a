#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

namespace vyrbench
{
/** Runs this benchmark program again under callgrind with `argument`, counting only the functions
    whose names match `toggle` (a callgrind --toggle-collect pattern), and returns the instructions
    it counted: a figure that does not depend on how busy the machine is. 0 when valgrind cannot
    run. The caller sets the child's environment beforehand. */
inline double countInstructions (const juce::String& toggle, const juce::String& argument)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const juce::TemporaryFile profile ("callgrind");
    const juce::StringArray command{ "valgrind",
                                     "--tool=callgrind",
                                     "--callgrind-out-file=" + profile.getFile().getFullPathName(),
                                     "--toggle-collect=" + toggle,
                                     self.getFullPathName(),
                                     argument };
    juce::ChildProcess child;
    if (!child.start (command, 0) || !child.waitForProcessToFinish (3600 * 1000))
        return 0.0;

    juce::StringArray lines;
    profile.getFile().readLines (lines);
    for (const auto& line : lines)
        if (line.startsWith ("summary:") || line.startsWith ("totals:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    return 0.0;
}

/** A measured figure with `decimals` decimals, or "-" for one that could not be measured (0). */
inline std::string figureOrDash (double figure, int decimals)
{
    if (figure <= 0.0)
        return "-";
    char text[32];
    std::snprintf (text, sizeof (text), "%.*f", decimals, figure);
    return text;
}
} // namespace vyrbench
