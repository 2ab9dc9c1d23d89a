// The tempo record of one block: the play head's tempo and position, the delay time the display
// shows and its beat phase.

#include "dsp/engine/DelayTime.h"
#include "dsp/engine/DelayTypes.h"
#include "processor/BlockRoad.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMinHoldMs = 250.0;
constexpr double kHoldBlocks = 3.0;
} // namespace

void BlockRoad::updateTempoSnapshot (int numSamples, double sampleRate)
{
    auto& tempo = tempoSnapshot;
    const double rate = std::max (sampleRate, 1.0);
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
            if (const auto samples = position->getTimeInSamples())
                positionSeconds = static_cast<double> (*samples) / rate;
            else if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
                positionSeconds = *seconds;
        }
    }

    // The display shows the time the active engine delays by, "Slap" held to its range.
    const auto& parameters = enginePair.getParameterSnapshot();
    const bool sync = parameters[kSyncOn] > 0.5f;
    double delayMs = enginePair.resolveActiveDelayTimeMs (tempo.bpm);
    if (std::lround (parameters[kType]) == kDelayTypeSlap)
        delayMs = std::clamp (delayMs, static_cast<double> (kSlapMinDelayMs), static_cast<double> (kSlapMaxDelayMs));

    const double positionMs = sync && havePpq ? ppq * 60000.0 / tempo.bpm : positionSeconds * 1000.0;
    const double periods = positionMs / delayMs;

    tempo.sequence.fetch_add (1);
    tempo.isPlaying.store (playing);
    tempo.delayMs.store (delayMs);
    tempo.phase.store (periods - std::floor (periods));
    tempo.stampMs.store (juce::Time::getMillisecondCounter());
    tempo.holdMs.store (std::max (kHoldBlocks * numSamples * 1000.0 / rate, kMinHoldMs));
    tempo.sequence.fetch_add (1);
    displayDelayMs.store (totalOutputChannels >= 2 ? static_cast<float> (delayMs) : 0.0f);

    tempo.positionSeconds = playing ? positionSeconds + numSamples / rate : 0.0;
}
