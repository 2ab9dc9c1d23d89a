#pragma once

// What the preset browser's tests share: the editor's frameless callout look, and a guard that
// restores the process-wide shipped-preset failure flag a test sets.

#include "state/ShippedPresets.h"
#include "ui/QorGlobalLNF.h"

namespace vyrtest::ui
{
/** No frame and no border around the callout's content. */
struct BorderlessCalloutLookAndFeel : QorGlobalLNF
{
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override { return 0; }
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override {}
};

struct ScopedShippedPresetFailureFlag
{
    bool saved = shippedPresetInstallFailed.load();
    ~ScopedShippedPresetFailureFlag() { shippedPresetInstallFailed.store (saved); }
};
} // namespace vyrtest::ui
