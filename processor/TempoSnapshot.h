#pragma once

#include <atomic>
#include <cstdint>

/** Tempo and beat phase published by the audio thread once per block for the editor's tempo light.
    `sequence` is odd while a publication is under way; a reader that sees it odd, or changed across
    its reads, discards what it read. `bpm` and `positionSeconds` belong to the audio thread alone. */
struct TempoSnapshot
{
    std::atomic<int32_t> sequence{ 0 };
    std::atomic<bool> isPlaying{ false };
    std::atomic<double> delayMs{ 500.0 };
    std::atomic<double> phase{ 0.0 };
    std::atomic<double> holdMs{ 250.0 };
    std::atomic<uint32_t> stampMs{ 0 };
    double bpm = 120.0;
    double positionSeconds = 0.0;

    static_assert (std::atomic<double>::is_always_lock_free, "tempo fields must be lock-free");
};
