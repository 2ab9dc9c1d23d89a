#pragma once

// Ctrl-C, a polite kill (SIGTERM), a closed terminal or dropped connection (SIGHUP) and a quit from the
// keyboard (SIGQUIT) end the render tool and the preset report at every point, all alike; a signal the
// caller started one with ignored (nohup, a script's background job) stays ignored. Within a stretch
// that holds them back (the render loop, which polls; the move of a finished file into place), an
// interruption only raises a flag, and the stretch stops in order. Anywhere else (loading the plug-in,
// rendering the presets, waiting for a FIFO's reader) the signal handler itself removes the pending
// temporary file, says why on stderr (where a terminal is left to read it) and ends the process, as the
// code it interrupts may never return.

#include <juce_core/juce_core.h>

#include <string>

namespace vyrhost
{
class InterruptionWatch
{
public:
    /** Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT until destroyed, each that the process does not
        ignore when it is made. Main thread; one at a time. */
    InterruptionWatch();
    ~InterruptionWatch();
    InterruptionWatch (const InterruptionWatch&) = delete;
    InterruptionWatch& operator= (const InterruptionWatch&) = delete;

    /** The file an interruption outside a held-back stretch removes (none: an empty File), and the line it
        prints on stderr. Main thread. */
    void setPendingFile (const juce::File& file);
    void setFarewell (const char* lineWithoutNewline); // a string literal: read by the signal handler

    /** True once an interruption came while held back. Any thread. */
    static bool requested();

    /** What the tool exits with once interrupted: 128 and the signal's number, as a shell reports a
        program a signal ended (130 for Ctrl-C). Any thread. */
    static int exitStatus();

    /** Ends the tool as an interruption outside a held-back stretch does, if one came while held back.
        Main thread. */
    void endIfRequested() const;

    /** Makes a temporary file with `make` (which gives an owning pointer to an object with
        getTemporaryFile, or null) and names it for removal, as one step that no interruption splits, so
        that none leaves the file behind; an interruption that came meanwhile then ends the tool. Main
        thread. */
    template <typename Make> auto makePendingFile (Make&& make)
    {
        decltype (make()) file;
        {
            const HeldBack heldBack;
            file = make();
            if (file != nullptr)
                setPendingFile (file->getTemporaryFile());
        }
        endIfRequested();
        return file;
    }

    /** Hands a finished pending file (an object with commit) to its output. A regular file is moved into
        place with interruptions held back, so that one arriving meanwhile neither tears the move nor
        leaves a false farewell; a device or FIFO is written unheld, as a FIFO's reader may never come,
        and an interruption then says `streamFarewell`. Once the output holds the file it is no longer
        pending, an interruption says `writtenFarewell`, and one that came while held back ends the tool.
        False when the commit failed. Main thread; both lines are string literals. */
    template <typename File>
    bool deliverPendingFile (File& file, bool intoStream, const char* streamFarewell, const char* writtenFarewell)
    {
        bool delivered = false;
        if (intoStream)
        {
            setFarewell (streamFarewell);
            delivered = file.commit();
        }
        else
        {
            const HeldBack movingIntoPlace;
            delivered = file.commit();
        }
        if (!delivered)
            return false;
        setPendingFile ({});
        setFarewell (writtenFarewell);
        endIfRequested();
        return true;
    }

    /** For its lifetime, an interruption is held back: it only makes `requested` true, for the code
        within to act on (the render loop polls it; making the temporary file then naming it for
        removal is done whole). */
    class HeldBack
    {
    public:
        HeldBack();
        ~HeldBack();
        HeldBack (const HeldBack&) = delete;
        HeldBack& operator= (const HeldBack&) = delete;
    };

private:
    std::string pendingPath;
};
} // namespace vyrhost
