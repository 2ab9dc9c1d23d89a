#pragma once

// The 27 host parameters, one row each, in the order hosts see them. Every identifier and name is
// written here once; the parameter layout, the audio road's raw values, the A/B slot order and the
// tools take them from this table.

#include <array>
#include <cstddef>

/** Position of a parameter among the raw values the audio road reads once per block. */
enum RawParam : int
{
    rawBypassOn = 0,
    rawInputGain,
    rawOutputGain,
    rawClipMode,
    rawTubeMix,
    rawDelayTimeMs,
    rawDelaySyncOn,
    rawDelayNote,
    rawDelayFeedback,
    rawDelayMix,
    rawDelayType,
    rawDelayStyle,
    rawDelayTone,
    rawDelayWidth,
    rawDelayDrive,
    rawDelayMod,
    rawDelayDetune,
    rawDelayModMode,
    rawDelayDuck,
    rawDelayWetHpf,
    rawDelayWetLpf,
    rawDelaySpreadMs,
    rawDelayRateHz,
    rawDelayReverbMode,
    rawDelayReverbSend,
    rawDelayReverbDecay,
    rawDelayReverbDamp,
    numRawParams
};

/** The host-visible group a parameter sits in. */
enum class ParameterGroup
{
    delay,
    reverb,
    general,
    advanced
};

struct ParameterRow
{
    const char* id;
    const char* name;
    ParameterGroup group;
    RawParam raw;
    int slotIndex; // position in the A/B slot order; -1: not a slot parameter
};

inline constexpr int kNumParameters = numRawParams;

/** Number of parameters that the A/B slots, baselines and modified masks track (all but bypass). */
inline constexpr int kNumSlotParams = 26;

// clang-format off
inline constexpr std::array<ParameterRow, kNumParameters> kParameterTable{ {
    // id                     name                 group                      raw                 slot
    { "vyrDelayTimeMs",      "Time",              ParameterGroup::delay,    rawDelayTimeMs,      3 },
    { "vyrDelaySyncOn",      "Time Mode",         ParameterGroup::delay,    rawDelaySyncOn,      4 },
    { "vyrDelayNote",        "Note",              ParameterGroup::delay,    rawDelayNote,        5 },
    { "vyrDelayFeedback",    "Feedback",          ParameterGroup::delay,    rawDelayFeedback,    6 },
    { "vyrDelayMix",         "Mix",               ParameterGroup::delay,    rawDelayMix,         7 },
    { "vyrDelayType",        "Mode",              ParameterGroup::delay,    rawDelayType,        8 },
    { "vyrDelayStyle",       "Style",             ParameterGroup::delay,    rawDelayStyle,       9 },
    { "vyrDelayTone",        "Tone",              ParameterGroup::delay,    rawDelayTone,       10 },
    { "vyrDelayWidth",       "Width",             ParameterGroup::delay,    rawDelayWidth,      11 },
    { "vyrDelayDrive",       "Drive",             ParameterGroup::delay,    rawDelayDrive,      12 },
    { "vyrDelayMod",         "Modulation Depth",  ParameterGroup::delay,    rawDelayMod,        13 },
    { "vyrDelayDetune",      "Detune",            ParameterGroup::delay,    rawDelayDetune,     25 },
    { "vyrDelayModMode",     "Modulation Type",   ParameterGroup::delay,    rawDelayModMode,    14 },
    { "vyrDelayDuck",        "Duck",              ParameterGroup::delay,    rawDelayDuck,       15 },
    { "vyrDelayWetHpf",      "HPF",               ParameterGroup::delay,    rawDelayWetHpf,     16 },
    { "vyrDelayWetLpf",      "LPF",               ParameterGroup::delay,    rawDelayWetLpf,     17 },
    { "vyrDelaySpreadMs",    "Spread",            ParameterGroup::delay,    rawDelaySpreadMs,   18 },
    { "vyrDelayRateHz",      "Modulation Rate",   ParameterGroup::delay,    rawDelayRateHz,     19 },
    { "tubeMix",             "Tube",              ParameterGroup::delay,    rawTubeMix,          2 },
    { "vyrDelayReverbMode",  "Reverb Style",      ParameterGroup::reverb,   rawDelayReverbMode, 20 },
    { "vyrDelayReverbSend",  "Reverb Send",       ParameterGroup::reverb,   rawDelayReverbSend, 21 },
    { "vyrDelayReverbDecay", "Reverb Decay",      ParameterGroup::reverb,   rawDelayReverbDecay, 22 },
    { "vyrDelayReverbDamp",  "Reverb Damp",       ParameterGroup::reverb,   rawDelayReverbDamp, 23 },
    { "bypassOn",            "Bypass",            ParameterGroup::general,  rawBypassOn,        -1 },
    { "inputGain",           "Input",             ParameterGroup::general,  rawInputGain,        0 },
    { "outputGain",          "Level",             ParameterGroup::general,  rawOutputGain,       1 },
    { "clipMode",            "Limiter Mode",      ParameterGroup::advanced, rawClipMode,        24 },
} };
// clang-format on

namespace parameterTableDetail
{
template <std::size_t count, typename Position> constexpr std::array<const char*, count> idsInOrder (Position position)
{
    std::array<const char*, count> ids{};
    for (const auto& row : kParameterTable)
        if (const int i = position (row); i >= 0)
            ids[(size_t)i] = row.id;
    return ids;
}

template <std::size_t count> constexpr bool isFilled (const std::array<const char*, count>& ids)
{
    for (const char* id : ids)
        if (id == nullptr)
            return false;
    return true;
}
} // namespace parameterTableDetail

/** Identifiers in raw-value order (`RawParam`). */
inline constexpr auto kRawParameterIds = parameterTableDetail::idsInOrder<(std::size_t)kNumParameters> (
    [] (const ParameterRow& row) { return (int)row.raw; });

/** Identifiers of the slot parameters in slot order; bit i of a modified mask belongs to entry i. */
inline constexpr auto kSlotParameterIds = parameterTableDetail::idsInOrder<(std::size_t)kNumSlotParams> (
    [] (const ParameterRow& row) { return row.slotIndex; });

static_assert (parameterTableDetail::isFilled<(std::size_t)kNumParameters> (kRawParameterIds),
               "every raw position once");
static_assert (parameterTableDetail::isFilled<(std::size_t)kNumSlotParams> (kSlotParameterIds),
               "every slot position once");
