#pragma once

// The window's level meter reads the output peaks the processor publishes for its editor.

#include "processor/VYRAudioProcessor.h"
#include "ui/LEDBar.h"

/** The meter's source: both output peaks (the one peak twice on a mono output) and the processor's
    meter update count. `processor` must outlive the meter. */
inline LEDBar::LevelSource outputLevelsOf (const VYRAudioProcessor& processor)
{
    return [&processor]
    {
        const float left = processor.getOutputLevelDb (0);
        const float right = processor.getTotalNumOutputChannels() > 1 ? processor.getOutputLevelDb (1) : left;
        return LEDBar::Reading{ left, right, processor.getMeterUpdateCount() };
    };
}
