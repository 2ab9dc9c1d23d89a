#include "dsp/engine/DelayTime.h"

#include <algorithm>
#include <cmath>

bool isValidTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 1.0;
}

int noteIndexFromValue (float value) noexcept
{
    constexpr int last = static_cast<int> (kNoteValues.size()) - 1;
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float> (last))
        return last;
    return static_cast<int> (std::lround (value));
}

double noteDelayMs (double bpm, int noteIndex) noexcept
{
    return 60000.0 / bpm *
           kNoteValues[static_cast<size_t> (std::clamp (noteIndex, 0, static_cast<int> (kNoteValues.size()) - 1))]
               .beats;
}

double limitDelayMs (double ms) noexcept
{
    return ms >= kMinDelayMs ? std::min (ms, kMaxDelayMs) : kMinDelayMs;
}

double resolveDelayTimeMs (const EngineParameterSnapshot& values, double hostBpm, double& engineBpm) noexcept
{
    if (!(values[kSyncOn] > 0.5f))
        return limitDelayMs (values[kTimeMs]);

    // The host tempo is read from the play head once per block; everywhere else, prepare and engine
    // resets included, the tempo the engine cached from that reading is used.
    if (isValidTempo (hostBpm))
        engineBpm = hostBpm;
    else if (!isValidTempo (engineBpm))
        engineBpm = kDefaultTempoBpm;
    return limitDelayMs (noteDelayMs (engineBpm, noteIndexFromValue (values[kNote])));
}
