#pragma once

// A plain card (the default panel style with 12-pixel corners). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class InfoPanel : public juce::Component
{
public:
    InfoPanel();
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoPanel)
};
