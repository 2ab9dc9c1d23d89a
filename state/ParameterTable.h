#pragma once

// The 27 host parameters, one row each, in the order hosts see them. Every identifier, name, value
// rule and default is written here once; the parameter layout, the audio road's raw values and
// engine defaults, the A/B slot order, the randomiser and the tools take them from this table.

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

/** How a parameter's value is ranged, mapped, shown and read: the parameter layout builds the
    range and the text functions of each rule. */
enum class ValueRule
{
    percent,        // 0..100 in whole numbers
    widthPercent,   // 0..200 in whole numbers
    feedback,       // 0..150 %, 50 at the middle of the control
    delayTime,      // 1..8000 ms, 500 at the middle
    spread,         // -100..100 ms in whole numbers
    highpass,       // 0 (off) or 10..20000 Hz
    lowpass,        // 10..20000 Hz or 20001 (off)
    modulationRate, // 0.01..5 Hz, 0.25 at the middle
    decay,          // 0.3..20 s, 4 at the middle
    inputGain,      // -24..24 dB, not automatable
    outputGain,     // -24..24 dB
    onOff,          // switch: "Off" / "On"
    syncMode,       // switch: free / synchronised
    modulationMode, // switch: "Chorus" / "Vibrato"
    noteChoice,     // choices: the note values
    typeChoice,     // choices: the delay types
    styleChoice,    // choices: the stereo styles
    reverbChoice,   // choices: the reverb styles
    clipChoice      // choices: the limiter modes
};

struct ParameterRow
{
    const char* id;
    const char* name;
    ParameterGroup group;
    RawParam raw;
    int slotIndex; // position in the A/B slot order; -1: not a slot parameter
    ValueRule rule;
    float defaultValue; // real value; a switch's 0 or 1; a choice's index
};

inline constexpr int kNumParameters = numRawParams;

/** Number of parameters that the A/B slots, baselines and modified masks track (all but bypass). */
inline constexpr int kNumSlotParams = 26;

// clang-format off
inline constexpr std::array<ParameterRow, kNumParameters> kParameterTable{ {
    // id                     name                 group                      raw                 slot  rule, default
    { "vyrDelayTimeMs",      "Time",              ParameterGroup::delay,    rawDelayTimeMs,      3, ValueRule::delayTime, 250.0f },
    { "vyrDelaySyncOn",      "Time Mode",         ParameterGroup::delay,    rawDelaySyncOn,      4, ValueRule::syncMode, 1.0f },
    { "vyrDelayNote",        "Note",              ParameterGroup::delay,    rawDelayNote,        5, ValueRule::noteChoice, 5.0f },
    { "vyrDelayFeedback",    "Feedback",          ParameterGroup::delay,    rawDelayFeedback,    6, ValueRule::feedback, 50.0f },
    { "vyrDelayMix",         "Mix",               ParameterGroup::delay,    rawDelayMix,         7, ValueRule::percent, 25.0f },
    { "vyrDelayType",        "Mode",              ParameterGroup::delay,    rawDelayType,        8, ValueRule::typeChoice, 4.0f },
    { "vyrDelayStyle",       "Style",             ParameterGroup::delay,    rawDelayStyle,       9, ValueRule::styleChoice, 0.0f },
    { "vyrDelayTone",        "Tone",              ParameterGroup::delay,    rawDelayTone,       10, ValueRule::percent, 50.0f },
    { "vyrDelayWidth",       "Width",             ParameterGroup::delay,    rawDelayWidth,      11, ValueRule::widthPercent, 100.0f },
    { "vyrDelayDrive",       "Drive",             ParameterGroup::delay,    rawDelayDrive,      12, ValueRule::percent, 0.0f },
    { "vyrDelayMod",         "Modulation Depth",  ParameterGroup::delay,    rawDelayMod,        13, ValueRule::percent, 10.0f },
    { "vyrDelayDetune",      "Detune",            ParameterGroup::delay,    rawDelayDetune,     25, ValueRule::percent, 0.0f },
    { "vyrDelayModMode",     "Modulation Type",   ParameterGroup::delay,    rawDelayModMode,    14, ValueRule::modulationMode, 0.0f },
    { "vyrDelayDuck",        "Duck",              ParameterGroup::delay,    rawDelayDuck,       15, ValueRule::percent, 0.0f },
    { "vyrDelayWetHpf",      "HPF",               ParameterGroup::delay,    rawDelayWetHpf,     16, ValueRule::highpass, 0.0f },
    { "vyrDelayWetLpf",      "LPF",               ParameterGroup::delay,    rawDelayWetLpf,     17, ValueRule::lowpass, 20001.0f },
    { "vyrDelaySpreadMs",    "Spread",            ParameterGroup::delay,    rawDelaySpreadMs,   18, ValueRule::spread, 10.0f },
    { "vyrDelayRateHz",      "Modulation Rate",   ParameterGroup::delay,    rawDelayRateHz,     19, ValueRule::modulationRate, 0.25f },
    { "tubeMix",             "Tube",              ParameterGroup::delay,    rawTubeMix,          2, ValueRule::percent, 0.0f },
    { "vyrDelayReverbMode",  "Reverb Style",      ParameterGroup::reverb,   rawDelayReverbMode, 20, ValueRule::reverbChoice, 0.0f },
    { "vyrDelayReverbSend",  "Reverb Send",       ParameterGroup::reverb,   rawDelayReverbSend, 21, ValueRule::percent, 0.0f },
    { "vyrDelayReverbDecay", "Reverb Decay",      ParameterGroup::reverb,   rawDelayReverbDecay, 22, ValueRule::decay, 4.0f },
    { "vyrDelayReverbDamp",  "Reverb Damp",       ParameterGroup::reverb,   rawDelayReverbDamp, 23, ValueRule::percent, 50.0f },
    { "bypassOn",            "Bypass",            ParameterGroup::general,  rawBypassOn,        -1, ValueRule::onOff, 0.0f },
    { "inputGain",           "Input",             ParameterGroup::general,  rawInputGain,        0, ValueRule::inputGain, 0.0f },
    { "outputGain",          "Level",             ParameterGroup::general,  rawOutputGain,       1, ValueRule::outputGain, 0.0f },
    { "clipMode",            "Limiter Mode",      ParameterGroup::advanced, rawClipMode,        24, ValueRule::clipChoice, 1.0f },
} };
// clang-format on

namespace parameterTableDetail
{
template <std::size_t count, typename Position> constexpr std::array<const char*, count> idsInOrder (Position position)
{
    std::array<const char*, count> ids{};
    for (const auto& row : kParameterTable)
        if (const int i = position (row); i >= 0)
            ids[static_cast<size_t> (i)] = row.id;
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
inline constexpr auto kRawParameterIds = parameterTableDetail::idsInOrder<static_cast<std::size_t> (kNumParameters)> (
    [] (const ParameterRow& row) { return static_cast<int> (row.raw); });

/** Identifiers of the slot parameters in slot order; bit i of a modified mask belongs to entry i. */
inline constexpr auto kSlotParameterIds = parameterTableDetail::idsInOrder<static_cast<std::size_t> (kNumSlotParams)> (
    [] (const ParameterRow& row) { return row.slotIndex; });

static_assert (parameterTableDetail::isFilled<static_cast<std::size_t> (kNumParameters)> (kRawParameterIds),
               "every raw position once");
static_assert (parameterTableDetail::isFilled<static_cast<std::size_t> (kNumSlotParams)> (kSlotParameterIds),
               "every slot position once");

/** The identifier of the parameter at raw position `which`. */
constexpr const char* parameterId (RawParam which) noexcept
{
    return kRawParameterIds[static_cast<std::size_t> (which)];
}

/** The row of the parameter at raw position `which`. */
constexpr const ParameterRow& parameterRow (RawParam which) noexcept
{
    for (const auto& row : kParameterTable)
        if (row.raw == which)
            return row;
    return kParameterTable[0];
}
