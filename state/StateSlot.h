#pragma once

#include "state/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

/** Preset key a slot starts with and falls back to. */
constexpr const char* kDefaultPresetKey = "Factory/Default";

/** Slot 0 is A, 1 is B; a slot number below 0 also means A and one above 1 also means B. */
constexpr int clampSlotIndex (int slot) noexcept
{
    return slot < 1 ? 0 : 1;
}

/** One A/B compare slot: a stored parameter state, the preset it came from, the baseline taken when
    it was last loaded, reset or saved, and whether the live parameters differ from that baseline.
    `stateBlob` is guarded by the processor's blobLock and `presetKey` by its presetKeyLock. The
    flags, mask and baseline are atomics: they are written on the message thread under the slot lock
    but read lock-free by the parameter listener, which may run on the audio thread, and by the editor. */
struct StateSlot
{
    juce::MemoryBlock stateBlob;
    juce::String presetKey{ "Factory/Default" };
    std::atomic<bool> dirty{ false };
    std::atomic<bool> hasBaseline{ false };
    std::atomic<uint32_t> dirtyMask{ 0 };
    /** Normalised (0 to 1) values of the slot parameters, in slot order. */
    std::array<std::atomic<float>, kNumSlotParams> baseline{};
};

/** Zeroes a table of 2 x kNumSlotParams baseline values (the editor's slot mirror) and returns it. */
inline float* clearSlotBaselines (float* table) noexcept // any thread
{
    std::fill (table, table + 2 * kNumSlotParams, 0.0f);
    return table;
}
