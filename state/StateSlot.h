#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Number of parameters that the A/B slots, baselines and modified masks track (all but bypass). */
constexpr int kNumSlotParams = 26;

/** Identifiers of the slot parameters in slot order; bit i of a modified mask belongs to entry i. */
constexpr std::array<const char*, kNumSlotParams> kSlotParameterIds {
    "inputGain",        "outputGain",       "tubeMix",          "vyrDelayTimeMs",   "vyrDelaySyncOn",
    "vyrDelayNote",     "vyrDelayFeedback", "vyrDelayMix",      "vyrDelayType",     "vyrDelayStyle",
    "vyrDelayTone",     "vyrDelayWidth",    "vyrDelayDrive",    "vyrDelayMod",      "vyrDelayModMode",
    "vyrDelayDuck",     "vyrDelayWetHpf",   "vyrDelayWetLpf",   "vyrDelaySpreadMs", "vyrDelayRateHz",
    "vyrDelayReverbMode", "vyrDelayReverbSend", "vyrDelayReverbDecay", "vyrDelayReverbDamp", "clipMode",
    "vyrDelayDetune"
};

/** One A/B compare slot: a stored parameter state, the preset it came from, the baseline taken when
    it was last loaded, reset or saved, and whether the live parameters differ from that baseline. */
struct StateSlot
{
    juce::MemoryBlock stateBlob;
    juce::String presetKey { "Factory/Default" };
    std::atomic<bool> dirty { false };
    bool hasBaseline = false;
    std::atomic<uint32_t> dirtyMask { 0 };
    std::array<float, kNumSlotParams> baseline {};
};
