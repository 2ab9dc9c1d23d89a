#pragma once

// The four model styles as the delay engine drives the model reverb: their engine ids, the reverb
// models those reach, their sizes, and the settings sent for them. Shared by the model reverb's
// tests and its benchmark.

#include "dsp/ReverbModelEngine.h"

namespace modelstyles
{
struct Style
{
    const char* name;
    int engineId;
    int modelId;
    float sizePercent;
};

inline constexpr Style kStyles[] = {
    { "SMOOTH", 25, 6, 100.0f },
    { "DENSE", 37, 18, 170.0f },
    { "LARGE", 53, 34, 100.0f },
    { "STUDIO", 54, 35, 100.0f },
};

// The settings the delay engine sends for `style` at a decay time.
inline ReverbModelParameters styleParameters (const Style& style, float decaySeconds)
{
    ReverbModelParameters p;
    p.decay = decaySeconds;
    p.earlyLevel = 35.0f;
    p.highCutHz = 20000.0f;
    p.lowCutHz = 5.0f;
    p.sizePercent = style.sizePercent;
    p.modelId = style.engineId;
    p.variant = 0;
    return p;
}
} // namespace modelstyles
