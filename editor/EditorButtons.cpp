#include "editor/PluginEditor.h"

// Buttons, mode toggles and tap tempo.

ButtonColourSet pinkToggleColours (bool on)
{
    return on ? ButtonColourSet{ juce::Colour (0xFFD368AC), juce::Colours::white, juce::Colour (0xFFDC91C2) }
              : ButtonColourSet{ juce::Colour (0xFF2D2D2D), juce::Colours::white, juce::Colour (0xFF4C4C4C) };
}

ButtonColourSet orangeToggleColours (bool on)
{
    return on ? ButtonColourSet{ juce::Colour (0xFFEC5A37), juce::Colours::white, juce::Colour (0xFFF07B5F) }
              : ButtonColourSet{ juce::Colour (0xFF2D2D2D), juce::Colours::white, juce::Colour (0xFF4C4C4C) };
}

ButtonColourSet modeButtonColours (int mode)
{
    if (mode == 1 || mode == 2)
        return { juce::Colour (0xFFE6E7E8), juce::Colour (0xFF2D2D2D), juce::Colour (0xFF383838) };
    return { juce::Colour (0xFF2D2D2D), juce::Colours::white,
             juce::Colour (0xFF2D2D2D).interpolatedWith (juce::Colour (0xFFD366AC), 0.2f) };
}

int getChoiceIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int highest)
{
    if (auto* value = state.getRawParameterValue (parameterId))
        return juce::jlimit (0, highest, (int)std::nearbyint (value->load()));
    return highest;
}

int getClipModeIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    if (state.getParameter (parameterId) == nullptr)
        return 0;
    return getChoiceIndex (state, parameterId, 2);
}

void VYRAudioProcessorEditor::buttonClicked (juce::Button*) {}

void VYRAudioProcessorEditor::flashButton (juce::Component&, float) {}

void VYRAudioProcessorEditor::flashSlotButton (int) {}

void VYRAudioProcessorEditor::refreshToggleButtons() {}

void VYRAudioProcessorEditor::refreshReverbModeButton() {}

void VYRAudioProcessorEditor::refreshClipModeButton() {}

void VYRAudioProcessorEditor::refreshShortcutsToggle()
{
    shortcutsButton.setToggleState (processor.getSlotBank().areShortcutsEnabled(), juce::dontSendNotification);
}

void VYRAudioProcessorEditor::styleToggleButton (BarButton& button, const ButtonColourSet& colours)
{
    button.setColours (colours.fill, colours.text);
    button.getProperties().set ("hoverARGB", (int)colours.hover.getARGB());
    button.repaint();
}

void VYRAudioProcessorEditor::cycleStereoStyle() {}

void VYRAudioProcessorEditor::tapTempo (double) {}
