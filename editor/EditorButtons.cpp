// What the window's buttons do: the mode buttons that step their parameters, the A/B and preset
// buttons, the buttons of the info and hidden panels, the flash that acknowledges a click, the toggle
// colours and the tap tempo on the logo.

#include "editor/PluginEditor.h"
#include "platform/DefaultBrowser.h"
#include "state/ParameterTable.h"

#include <array>
#include <cmath>

namespace
{
/** The one web page the window opens. */
constexpr const char* kManualAddress = "https://www.qorsig.com/vyr/manual";

constexpr float kClickFlashPeak = 0.4f;
constexpr int kClickFlashInMs = 60;
constexpr int kClickFlashOutMs = 260;
constexpr int kSlotSwitchHoldOffMs = 60;
constexpr float kFallbackCornerRadius = 12.0f;

constexpr int kNumReverbModes = 5;
constexpr std::array<const char*, kNumReverbModes> reverbModeNames{ "SMOOTH", "DENSE", "LARGE", "STUDIO", "VYR" };
constexpr int kNumClipModes = 3;
constexpr std::array<const char*, kNumClipModes> clipModeNames{ "OFF", "SAFE", "AGGRO" };
constexpr int kNumStereoStyles = 3;
constexpr int kSlapDelayType = 2;
constexpr int kHighestDelayType = 11;

constexpr double kShortestTapMs = 1.0, kLongestTapMs = 8000.0;
constexpr double kSlapShortestMs = 30.0, kSlapLongestMs = 250.0;

const juce::Colour kToggleOffFill (0xFF2D2D2Du);
const juce::Colour kToggleOffHover (0xFF4C4C4Cu);
const juce::Colour kReverbModeHover (0xFF383838u);

/** Sets a choice (or any stepped) parameter to `index`, clamped to its range, as a host gesture. */
void writeChoice (VYRAudioProcessor& processor, const juce::String& parameterId, int index)
{
    processor.setParameterWithGesture (parameterId, static_cast<float> (index));
}

bool isParameterOn (VYRAudioProcessor& processor, const char* parameterId)
{
    auto* parameter = processor.getParameterTree().getParameter (parameterId);
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

void setHoverColour (juce::Component& button, juce::Colour colour)
{
    button.getProperties().set ("hoverARGB", static_cast<int> (colour.getARGB()));
}

/** Flashes the editor's click overlay over `component`, shaped like it, `flashes` times. */
void flashOver (VYRAudioProcessorEditor& editor, juce::Component& component, float peakAlpha, int flashes)
{
    auto& overlay = editor.buttonFlashOverlay;
    overlay.setFillColour (juce::Colours::white);
    if (auto* bar = dynamic_cast<BarButton*> (&component))
    {
        bool topLeft, topRight, bottomLeft, bottomRight;
        bar->getRoundedCorners (topLeft, topRight, bottomLeft, bottomRight);
        overlay.setCornerRadius (bar->getCornerRadius());
        overlay.setRoundedCorners (topLeft, topRight, bottomLeft, bottomRight);
    }
    else
    {
        overlay.setCornerRadius (kFallbackCornerRadius);
        overlay.setRoundedCorners (true, true, true, true);
    }

    auto* parent = component.getParentComponent() != nullptr ? component.getParentComponent() : &editor;
    if (overlay.getParentComponent() != parent)
        parent->addChildComponent (overlay);
    overlay.setBounds (component.getBounds());
    overlay.toFront (false);

    overlay.flash (kClickFlashInMs, kClickFlashOutMs, juce::jlimit (0.0f, 1.0f, peakAlpha), flashes);

    if (editor.modalHostCount > 0)
        if (auto* top = editor.topModalHost.getComponent())
            top->toFront (true);
}
} // namespace

//==============================================================================
ButtonColourSet pinkToggleColours (bool on)
{
    if (on)
        return { juce::Colour (0xFFD368ACu), juce::Colours::white, juce::Colour (0xFFDC91C2u) };
    return { kToggleOffFill, juce::Colours::white, kToggleOffHover };
}

ButtonColourSet orangeToggleColours (bool on)
{
    if (on)
        return { juce::Colour (0xFFEC5A37u), juce::Colours::white, juce::Colour (0xFFF07B5Fu) };
    return { kToggleOffFill, juce::Colours::white, kToggleOffHover };
}

ButtonColourSet modeButtonColours (int mode)
{
    if (mode == 1 || mode == 2)
        return { juce::Colour (0xFFE6E7E8u), juce::Colour (0xFF2D2D2Du), juce::Colour (0xFF383838u) };
    return { kToggleOffFill, juce::Colours::white, kToggleOffFill.interpolatedWith (juce::Colour (0xFFD366ACu), 0.2f) };
}

int getChoiceIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int highest)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
        return highest;

    float index;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        index = static_cast<float> (choice->getIndex());
    else
        index = parameter->convertFrom0to1 (parameter->getValue());

    // The default rounding mode rounds halves to even.
    return juce::jlimit (0, highest, static_cast<int> (std::nearbyint (index)));
}

int getClipModeIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    if (state.getParameter (parameterId) == nullptr)
        return 0;
    return getChoiceIndex (state, parameterId, kNumClipModes - 1);
}

//==============================================================================
void VYRAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (tearingDown || button == nullptr)
        return;

    if (dynamic_cast<BarButton*> (button) != nullptr && button != &presetDisplayButton && button != &expandButton)
        flashButton (*button, kClickFlashPeak);

    auto& state = processor.getParameterTree();

    if (button == &slotAButton || button == &slotBButton)
    {
        holdOffParameterTracking (kSlotSwitchHoldOffMs);
        if (button == &slotAButton)
            processor.getSlotBank().selectSlotA();
        else
            processor.getSlotBank().selectSlotB();

        // The highlight follows the slot the processor actually has, which stays put when the
        // switch could not be made.
        const bool stateA = processor.isStateA();
        slotAButton.setHighlightLocked (stateA);
        slotBButton.setHighlightLocked (!stateA);
        syncSlotPresetName (stateA ? 0 : 1);
        refreshPresetLabel();
    }
    else if (button == &prevPresetButton || button == &nextPresetButton)
    {
        stepPreset (button == &prevPresetButton ? -1 : 1);
    }
    else if (button == &presetDisplayButton)
    {
        togglePresetBrowser();
    }
    else if (button == &manualButton)
    {
        platform::openInDefaultBrowser (juce::URL (kManualAddress));
    }
    else if (button == &shortcutsButton)
    {
        auto& bank = processor.getSlotBank();
        bank.setShortcutsEnabled (!bank.areShortcutsEnabled());
        refreshShortcutsToggle();
    }
    else if (button == &reverbModePrevButton || button == &reverbModeButton || button == &reverbModeNextButton)
    {
        const int current = getChoiceIndex (state, parameterId (rawDelayReverbMode), kNumReverbModes - 1);
        const int step = button == &reverbModePrevButton ? kNumReverbModes - 1 : 1;
        writeChoice (processor, parameterId (rawDelayReverbMode), (current + step) % kNumReverbModes);
        refreshReverbModeButton();
    }
    else if (button == &clipModeButton)
    {
        writeChoice (processor, parameterId (rawClipMode),
                     (getClipModeIndex (state, parameterId (rawClipMode)) + 1) % kNumClipModes);
        refreshClipModeButton();
    }
    else if (button == &analogStageButton || button == &analogCurveButton)
    {
        auto stage = processor.getAnalogStage();
        if (button == &analogStageButton)
            stage.on = !stage.on;
        else
            stage.rationalCurve = !stage.rationalCurve;
        processor.setAnalogStage (stage);
        refreshToggleButtons();
    }
    // "BYP", "SYNC" and the modulation button act through their attachments alone.
}

void VYRAudioProcessorEditor::cycleStereoStyle()
{
    if (tearingDown || modalHostCount > 0)
        return;
    if (processor.getTotalNumOutputChannels() < 2 ||
        processor.getParameterTree().getParameter (parameterId (rawDelayStyle)) == nullptr)
        return;

    flashButton (styleButton, kClickFlashPeak);
    const int current =
        getChoiceIndex (processor.getParameterTree(), parameterId (rawDelayStyle), kNumStereoStyles - 1);
    writeChoice (processor, parameterId (rawDelayStyle), (current + 1) % kNumStereoStyles);
    updateStyleDisplay();
}

//==============================================================================
void VYRAudioProcessorEditor::flashButton (juce::Component& component, float peakAlpha)
{
    flashOver (*this, component, peakAlpha, 1);
}

void VYRAudioProcessorEditor::flashSlotButton (int slot)
{
    BarButton* target;
    if (slot == 0)
        target = &slotAButton;
    else if (slot == 1)
        target = &slotBButton;
    else
        target = processor.isStateA() ? &slotBButton : &slotAButton;
    flashOver (*this, *target, kClickFlashPeak, 2);
}

//==============================================================================
void VYRAudioProcessorEditor::styleToggleButton (BarButton& button, const ButtonColourSet& colours)
{
    button.setColours (colours.fill, colours.text);
    button.repaint();
    setHoverColour (button, colours.hover);
    button.repaint();
}

void VYRAudioProcessorEditor::refreshToggleButtons()
{
    const bool locked = presetStore != nullptr && presetStore->mixLevelLocked.load();
    lockButton.setToggleState (locked, juce::dontSendNotification);
    lockButton.setButtonText (locked ? "LOCK ON" : "LOCK OFF");
    styleToggleButton (lockButton, modeButtonColours (locked ? 1 : 0));

    styleToggleButton (randomiseButton, orangeToggleColours (false));

    const auto stage = processor.getAnalogStage();
    analogStageButton.setButtonText (stage.on ? "V3 ON" : "V3 OFF");
    styleToggleButton (analogStageButton, orangeToggleColours (stage.on));

    analogAmountKnob.setValue (stage.amount, juce::dontSendNotification);

    analogCurveButton.setButtonText (stage.rationalCurve ? "TANH27 ON" : "TANH27");
    styleToggleButton (analogCurveButton, orangeToggleColours (stage.rationalCurve));

    repaint();
}

void VYRAudioProcessorEditor::refreshReverbModeButton()
{
    const int index =
        getChoiceIndex (processor.getParameterTree(), parameterId (rawDelayReverbMode), kNumReverbModes - 1);
    reverbModeButton.getProperties().set ("modeIndex", index);
    reverbModeButton.setButtonText (juce::String (reverbModeNames[static_cast<size_t> (index)]) + " reverb");

    const auto colours = modeButtonColours (1);
    for (auto* button : { &reverbModePrevButton, &reverbModeButton, &reverbModeNextButton })
    {
        button->setColours (colours.fill, colours.text);
        setHoverColour (*button, kReverbModeHover);
        button->repaint();
    }
}

void VYRAudioProcessorEditor::refreshClipModeButton()
{
    const int index = getClipModeIndex (processor.getParameterTree(), parameterId (rawClipMode));
    clipModeButton.getProperties().set ("modeIndex", index);
    clipModeButton.setButtonText (clipModeNames[static_cast<size_t> (index)]);
    const auto colours = modeButtonColours (index);
    clipModeButton.setColours (colours.fill, colours.text);
    setHoverColour (clipModeButton, colours.hover);
    clipModeButton.repaint();
}

void VYRAudioProcessorEditor::refreshShortcutsToggle()
{
    const bool enabled = processor.getSlotBank().areShortcutsEnabled();
    shortcutsButton.setToggleState (enabled, juce::dontSendNotification);
    styleToggleButton (shortcutsButton, pinkToggleColours (enabled));
}

//==============================================================================
void VYRAudioProcessorEditor::tapTempo (double tapTimeMs)
{
    if (tearingDown || modalHostCount > 0)
    {
        lastTapMs = -1.0;
        return;
    }

    // A new preset or slot state, or another sync mode, starts the measurement over.
    const juce::int64 generation =
        presetStore != nullptr ? static_cast<juce::int64> (presetStore->loadGeneration.load()) : 0;
    if (syncChanged.exchange (false) || generation != lastTapLoadGeneration)
        lastTapMs = -1.0;
    lastTapLoadGeneration = generation;

    if (isParameterOn (processor, parameterId (rawDelaySyncOn)))
    {
        lastTapMs = -1.0;
        return;
    }

    const double previous = lastTapMs;
    lastTapMs = tapTimeMs;
    if (previous < 0.0)
        return;

    double interval = tapTimeMs - previous;
    if (interval < kShortestTapMs || interval > kLongestTapMs)
        return;

    if (getChoiceIndex (processor.getParameterTree(), parameterId (rawDelayType), kHighestDelayType) == kSlapDelayType)
        interval = juce::jlimit (kSlapShortestMs, kSlapLongestMs, interval);
    else
        interval = juce::jlimit (kShortestTapMs, kLongestTapMs, interval);

    processor.setParameterWithGesture (parameterId (rawDelayTimeMs), static_cast<float> (interval));
}
