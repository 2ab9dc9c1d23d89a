#pragma once

// A plug-in module checked against its own ELF headers before it is loaded. The loader maps each
// loadable segment from the file, and a page of one that lies past the file's end ends the process
// with a bus error at its first touch: a module cut short (a copy onto a disk that filled, a download
// that stopped) must be refused with a reason instead, whatever its length.

#include <juce_core/juce_core.h>

namespace vyrhost
{
/** Why the module file `module` cannot be loaded, as a clause that follows its path, or "" when
    nothing its headers tell stands in the way (a file that is no ELF file, or one of another byte
    order, is left to the loader, which refuses it with its own words): it is shorter than its headers
    say ("is cut short: its headers give 8419200 bytes, the file holds 100000; ..."), or it could not be
    opened to look ("cannot be opened: too many open files"); a missing or unreadable file gives "", for
    the caller's own reasons. Any thread. */
juce::String moduleHeadersProblem (const juce::File& module);
} // namespace vyrhost
