#pragma once

#include <array>
#include <cmath>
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

// The default value of each engine parameter, in `EngineParam` order. A value that is not a finite
// number (a host can send NaN through a linear range) is read as the default.
inline constexpr EngineParameterSnapshot kEngineParameterDefaults{ 250.0f, 1.0f,  5.0f,   50.0f,    25.0f, 4.0f,
                                                                   0.0f,   50.0f, 100.0f, 0.0f,     10.0f, 0.0f,
                                                                   0.0f,   0.0f,  0.0f,   20001.0f, 10.0f, 0.25f,
                                                                   0.0f,   0.0f,  4.0f,   50.0f };

// `value`, or the parameter's default when `value` is not finite. // any thread
inline float sanitiseEngineParameter (int index, float value) noexcept
{
    return std::isfinite (value) ? value : kEngineParameterDefaults[static_cast<std::size_t> (index)];
}
