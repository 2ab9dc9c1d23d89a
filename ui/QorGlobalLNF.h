#pragma once

// The look-and-feel base of the dialogs and callouts: the framework's look with every font drawn in
// one of the embedded typefaces.

#include <juce_gui_basics/juce_gui_basics.h>

class QorGlobalLNF : public juce::LookAndFeel_V4
{
public:
    /** The embedded typeface that `selectTypefaceForFont` picks, or Montserrat Medium. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override; // message thread
};
