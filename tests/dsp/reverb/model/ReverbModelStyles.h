#pragma once

// The four model styles as the delay engine drives the model reverb, for the model reverb's tests:
// the product's style rows and the settings the engine sends for them.

#include "dsp/engine/ReverbStyles.h"

namespace modelstyles
{
inline constexpr const auto& kStyles = kModelReverbStyles;

// The settings the delay engine sends for `style` at a decay time.
inline ReverbModelParameters styleParameters (const ReverbStyleRow& style, float decaySeconds)
{
    return makeStyleReverbParameters (style, decaySeconds);
}
} // namespace modelstyles
