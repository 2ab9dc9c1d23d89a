#pragma once

// A file attribute that chattr sets, for a test's lifetime: for the unit tests of the file writer and the
// host tests of the tools alike.

#include <juce_core/juce_core.h>

namespace vyrtest
{
/** Sets a file attribute with chattr ("+a", "+i") on `item` for its lifetime; `isSet` tells whether the
    file system took it (chattr needs root, and a file system that keeps the attribute). */
class ScopedFileAttribute
{
public:
    ScopedFileAttribute (const juce::File& itemToMark, const char* attribute) : item (itemToMark), setting (attribute)
    {
        set = chattr (setting);
    }
    ~ScopedFileAttribute()
    {
        if (set)
            chattr (setting.replaceCharacter ('+', '-'));
    }
    ScopedFileAttribute (const ScopedFileAttribute&) = delete;
    ScopedFileAttribute& operator= (const ScopedFileAttribute&) = delete;

    bool isSet() const { return set; }

private:
    bool chattr (const juce::String& change) const
    {
        constexpr int kDeadlineMs = 30000;
        juce::ChildProcess program;
        return program.start (juce::StringArray{ "chattr", change, item.getFullPathName() }, 0) &&
               program.waitForProcessToFinish (kDeadlineMs) && program.getExitCode() == 0;
    }

    juce::File item;
    juce::String setting;
    bool set = false;
};
} // namespace vyrtest
