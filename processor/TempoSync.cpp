/*
 * Works out the delay time an engine renders and publishes, once per block, a tempo record for the
 * editor's tempo light. computeDelayTimeMs returns the free time, or a note value at the host
 * tempo, clamped by limitDelayMs. updateTempoSnapshot reads the play head, stores the tempo in
 * tempoSnapshot.bpm, and publishes delay, beat phase, play state and hold time between two
 * increments of sequence. computeDelayTimeMs only picks up a new tempo after updateTempoSnapshot
 * has stored it, so the snapshot update has to run first in each block for the current block's
 * tempo to be used.
 */
#include "processor/TempoSync.h"

#include "processor/BlockRoad.h"
#include "dsp/engine/DelayTypes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMinHoldMs = 250.0;
constexpr double kHoldBlocks = 3.0;

bool isValidTempo (double bpm) noexcept
{
    // Rejects NaN, infinity and any tempo of 1 bpm or below.
    return std::isfinite (bpm) && bpm > 1.0;
}
} // namespace

int noteIndexFromValue (float value) noexcept
{
    constexpr int last = (int)kNoteValues.size() - 1;
    // Written as a negated comparison so that NaN, zero and negative values all give index 0.
    if (!(value > 0.0f))
        return 0;
    if (value >= (float)last)
        return last;
    // Rounds to the nearest index; for example, 2.6 gives 3.
    return (int)std::lround (value);
}

double noteDelayMs (double bpm, int noteIndex) noexcept
{
    // One beat lasts 60000 / bpm ms, so at 120 bpm a one-beat note gives 500 ms. Out-of-range
    // indexes are clamped to the table.
    return 60000.0 / bpm * kNoteValues[(size_t)std::clamp (noteIndex, 0, (int)kNoteValues.size() - 1)].beats;
}

double limitDelayMs (double ms) noexcept
{
    // A NaN fails the comparison and so gives the minimum rather than passing through.
    return ms >= kMinDelayMs ? std::min (ms, kMaxDelayMs) : kMinDelayMs;
}

//==============================================================================
float BlockRoad::computeDelayTimeMs()
{
    // A parameter whose raw value is absent falls back to 250 ms, or to note 5 further down.
    const float timeMs = rawValues[rawDelayTimeMs] != nullptr ? getEngineParameter (kTimeMs) : 250.0f;
    const bool sync = rawValues[rawDelaySyncOn] != nullptr && getEngineParameter (kSyncOn) > 0.5f;
    if (!sync)
        return (float)limitDelayMs (timeMs);

    // The host tempo is read from the play head once per block (updateTempoSnapshot); everywhere
    // else, prepare and engine resets included, the tempo cached from that reading is used.
    auto& engineBpm = activeEngine->tempoBpm;
    // The fading engine keeps its own cached tempo, so a tempo change does not move a crossfade
    // that is already under way.
    if (!renderingFadingEngine && isValidTempo (tempoSnapshot.bpm))
        engineBpm = tempoSnapshot.bpm;
    else if (!isValidTempo (engineBpm))
        engineBpm = kDefaultTempoBpm;

    const int note = rawValues[rawDelayNote] != nullptr ? noteIndexFromValue (getEngineParameter (kNote)) : 5;
    return (float)limitDelayMs (noteDelayMs (engineBpm, note));
}

void BlockRoad::updateTempoSnapshot (int numSamples, double sampleRate)
{
    auto& tempo = tempoSnapshot;
    // Clamped to at least 1 so that the divisions below never divide by zero.
    const double rate = std::max (sampleRate, 1.0);
    // Starts from the position extrapolated at the end of the previous block, for hosts that
    // report no time.
    double positionSeconds = tempo.positionSeconds;
    bool playing = false;
    bool havePpq = false;
    double ppq = 0.0;

    if (auto* head = playHead)
    {
        if (const auto position = head->getPosition())
        {
            playing = position->getIsPlaying();
            if (const auto bpm = position->getBpm(); bpm.hasValue() && isValidTempo (*bpm))
                tempo.bpm = *bpm;
            if (const auto quarterNotes = position->getPpqPosition();
                quarterNotes.hasValue() && std::isfinite (*quarterNotes))
            {
                havePpq = true;
                ppq = *quarterNotes;
            }
            // A sample count is used before seconds when both are present.
            if (const auto samples = position->getTimeInSamples())
                positionSeconds = (double)*samples / rate;
            else if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
                positionSeconds = *seconds;
        }
    }

    const bool sync = parameterSnapshot[kSyncOn] > 0.5f;
    const int note = noteIndexFromValue (parameterSnapshot[kNote]);
    double delayMs = limitDelayMs (sync ? noteDelayMs (tempo.bpm, note) : (double)parameterSnapshot[kTimeMs]);
    // The slap type is clamped to its own delay range.
    if (std::lround (parameterSnapshot[kType]) == kDelayTypeSlap)
        delayMs = std::clamp (delayMs, (double)kSlapMinDelayMs, (double)kSlapMaxDelayMs);

    // When sync is on and a beat position is available, the phase follows musical time: 4 quarter
    // notes at 120 bpm give 2000 ms, 2000 / 500 gives 4 periods, and so the phase is 0.
    const double positionMs = sync && havePpq ? ppq * 60000.0 / tempo.bpm : positionSeconds * 1000.0;
    const double periods = positionMs / delayMs;

    // Makes sequence odd while the fields are stored; the second increment below makes it even
    // again.
    tempo.sequence.fetch_add (1);
    tempo.isPlaying.store (playing);
    tempo.delayMs.store (delayMs);
    tempo.phase.store (periods - std::floor (periods));
    tempo.stampMs.store (juce::Time::getMillisecondCounter());
    // The hold covers three blocks but is never shorter than 250 ms. For example, 512 samples at
    // 48 kHz give 32 ms, so the hold is 250 ms.
    tempo.holdMs.store (std::max (kHoldBlocks * numSamples * 1000.0 / rate, kMinHoldMs));
    tempo.sequence.fetch_add (1);
    // A mono output publishes 0.
    displayDelayMs.store (totalOutputChannels >= 2 ? (float)delayMs : 0.0f);

    // While playing, moves the position forward by one block; when stopped, resets it to 0.
    tempo.positionSeconds = playing ? positionSeconds + numSamples / rate : 0.0;
}
