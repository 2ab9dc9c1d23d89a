#pragma once

#include <array>
#include <cstddef>

/** The 22 delay and reverb parameter values that an engine renders with, each the raw value of one
    parameter in its own units, indexed by `EngineParam`. The processor loads one per block; each
    engine keeps its own copy of the values it was last rendered with. */
enum EngineParam
{
    kTimeMs = 0,
    kSyncOn,
    kNote,
    kFeedback,
    kMix,
    kType,
    kStyle,
    kTone,
    kWidth,
    kDrive,
    kMod,
    kDetune,
    kModMode,
    kDuck,
    kWetHpf,
    kWetLpf,
    kSpreadMs,
    kRateHz,
    kReverbMode,
    kReverbSend,
    kReverbDecay,
    kReverbDamp,
    kNumEngineParams
};

using EngineParameterSnapshot = std::array<float, kNumEngineParams>;
