#pragma once

// The delay-time rule: the note values of the tempo-synchronised delay, the limits of a delay time
// and how an engine's parameter values and the host tempo give the time it delays by.

#include "dsp/engine/EngineParameterSnapshot.h"

#include <array>

/** One tempo-synchronised delay value: its name on the Note control and its length in quarter notes. */
struct NoteValue
{
    const char* label;
    double beats;
};

/** Delay note values in the order of the Note control's choices. The triplet factors are the
    six-place decimals the delay was voiced with, not exact thirds. */
constexpr std::array<NoteValue, 15> kNoteValues{ {
    { "1 Bar", 4.0 },
    { "1/2D", 3.0 },
    { "1/2", 2.0 },
    { "1/2T", 1.333333 },
    { "1/4D", 1.5 },
    { "1/4", 1.0 },
    { "1/4T", 0.666667 },
    { "1/8D", 0.75 },
    { "1/8", 0.5 },
    { "1/8T", 0.333333 },
    { "1/16D", 0.375 },
    { "1/16", 0.25 },
    { "1/16T", 0.166667 },
    { "1/32", 0.125 },
    { "2 Bars", 8.0 },
} };

constexpr double kMinDelayMs = 1.0;
constexpr double kMaxDelayMs = 8000.0;
// The delay memory holds this much besides one block; no read reaches further back.
constexpr double kDelayMemorySeconds = 8.5;
// How far back a read reaches at most: the longest delay and the widest spread offset (100 ms),
// with 10 ms to spare for the float rounding of the delay-time ramp, whose every step can round
// up by half a float step of 8000 ms (2.4 ms over its 0.05 s at 192 kHz). A fitted delay memory
// holds this much.
constexpr double kDelayReadReachSeconds = 8.11;
constexpr double kDefaultTempoBpm = 120.0;

/** Note control value to a row of `kNoteValues`: rounded half away from zero, clamped to the table
    (anything not above 0, NaN included, gives the first row). */
int noteIndexFromValue (float value) noexcept; // any thread

/** Length of note value `noteIndex` at `bpm`, in ms, not limited. */
double noteDelayMs (double bpm, int noteIndex) noexcept; // any thread

/** A delay time limited to 1..8000 ms; anything not at least 1 (NaN included) gives 1. */
double limitDelayMs (double ms) noexcept; // any thread

/** Whether `bpm` is a tempo the delay can follow (finite and above 1). */
bool isValidTempo (double bpm) noexcept; // any thread

/** Delay time in ms for an engine's parameter `values`: the free time, or the note value at
    `hostBpm`. `engineBpm` is the engine's own tempo: it takes a valid `hostBpm`, stays as it is
    otherwise, and falls back to 120 BPM when it is not valid itself. Limited by limitDelayMs. */
double resolveDelayTimeMs (const EngineParameterSnapshot& values, double hostBpm,
                           double& engineBpm) noexcept; // audio thread
