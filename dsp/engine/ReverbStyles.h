#pragma once

// The five reverb styles of the delay, one row each: the name on the "Reverb Style" control, and
// for the four model styles the engine id the model reverb is driven with, the model that id
// reaches, the room size and the make-up gain of the reverb's output; "VYR" runs the FDN reverb.

#include "dsp/reverb/model/ReverbModelEngine.h"

#include <array>

struct ReverbStyleRow
{
    const char* name;
    int engineId;       // model reverb engine id; -1 for the FDN style
    int modelId;        // model table row the engine id reaches (engine id - 19); -1 for the FDN style
    float sizePercent;  // room size sent to the model reverb
    float outputGainDb; // make-up gain of the model reverb's output
    bool fdn;           // the style runs the FDN reverb instead of the model reverb
};

// clang-format off
inline constexpr std::array<ReverbStyleRow, 5> kReverbStyles{ {
    // name      engine id  model  size     gain dB  FDN
    { "SMOOTH",  25,        6,     100.0f,  16.0f,   false },
    { "DENSE",   37,        18,    170.0f,  10.0f,   false },
    { "LARGE",   53,        34,    100.0f,  15.5f,   false },
    { "STUDIO",  54,        35,    100.0f,  15.0f,   false },
    { "VYR",     -1,        -1,    0.0f,    0.0f,    true },
} };
// clang-format on

inline constexpr int kNumReverbStyles = static_cast<int> (kReverbStyles.size());
inline constexpr int kReverbStyleFdn = 4;
static_assert (kReverbStyles[kReverbStyleFdn].fdn, "the last style runs the FDN reverb");

// "VYR" voicing of the FDN reverb: "Diffused" gets the denser mode, every other type the normal one.
struct FdnVoicing
{
    int mode;
    float size, predelayMs, inputGain;
};
inline constexpr FdnVoicing kFdnNormal{ 0, 0.62f, 1.0f, 1.0f };
inline constexpr FdnVoicing kFdnDiffused{ 1, 0.82f, 3.5f, 1.18f };

// The model styles alone, in the control's order.
inline constexpr std::array<ReverbStyleRow, 4> kModelReverbStyles{ kReverbStyles[0], kReverbStyles[1], kReverbStyles[2],
                                                                   kReverbStyles[3] };
static_assert (!kModelReverbStyles[0].fdn && !kModelReverbStyles[1].fdn && !kModelReverbStyles[2].fdn &&
                   !kModelReverbStyles[3].fdn,
               "model styles only");

// The model-reverb record a model style sends: its engine id, the decay and the room size, with the
// fixed voicing of the delay's reverb. // any thread
ReverbModelParameters makeStyleReverbParameters (int engineId, float decaySeconds, float sizePercent) noexcept;

// The same for style row `style` (a model style). // any thread
inline ReverbModelParameters makeStyleReverbParameters (const ReverbStyleRow& style, float decaySeconds) noexcept
{
    return makeStyleReverbParameters (style.engineId, decaySeconds, style.sizePercent);
}
