#include "editor/PluginEditor.h"

#include "ui/UiClock.h"

#include <cmath>

namespace
{
/** Round to nearest with halves to even (the default floating-point rounding mode). */
int roundHalfEven (double v) noexcept
{
    if (!std::isfinite (v))
        return 0;
    return static_cast<int> (std::nearbyint (juce::jlimit (-1.0e9, 1.0e9, v)));
}

int roundHalfAway (double v) noexcept
{
    if (!std::isfinite (v))
        return 0;
    return static_cast<int> (std::round (juce::jlimit (-1.0e9, 1.0e9, v)));
}

constexpr double kLowestFilterHz = 10.0;
constexpr double kHighestFilterHz = 20000.0;
constexpr float kSpreadLimitMs = 100.0f;
} // namespace

//==============================================================================
int notePositionForChoice (int choiceIndex) noexcept
{
    for (size_t p = 0; p < noteSliderOrder.size(); ++p)
        if (noteSliderOrder[p] == choiceIndex)
            return static_cast<int> (p);
    return kDefaultNotePosition;
}

juce::String spreadValueText (double valueMs, float displayDelayMs)
{
    const float delayMs = std::isfinite (displayDelayMs) ? std::max (displayDelayMs, 0.0f) : 0.0f;
    const auto limit = static_cast<double> (std::min (delayMs * 0.5f, kSpreadLimitMs));
    const double v = (std::isfinite (valueMs) ? juce::jlimit (-limit, limit, valueMs) : 0.0) + 0.0;

    const auto vf = static_cast<float> (v);
    const juce::String number =
        std::abs (vf - std::round (vf)) > 0.01f ? juce::String (v, 1) : juce::String::formatted ("%g", v);
    return (v >= 0.0 ? "+" : "") + number + "ms";
}

juce::String noteValueText (double position)
{
    return noteNamesBySliderPosition[static_cast<size_t> (juce::jlimit (0, 14, roundHalfEven (position)))];
}

juce::String delayTypeValueText (double value)
{
    return delayTypeNames[static_cast<size_t> (juce::jlimit (0, 11, roundHalfAway (value)))];
}

juce::String highPassValueText (double valueHz)
{
    if (roundHalfAway (valueHz) < static_cast<int> (kLowestFilterHz))
        return "OFF";
    return juce::String (roundHalfEven (valueHz));
}

juce::String lowPassValueText (double valueHz)
{
    if (roundHalfAway (valueHz) > static_cast<int> (kHighestFilterHz))
        return "OFF";
    return juce::String (roundHalfEven (valueHz));
}

juce::String rateValueText (double valueHz)
{
    return juce::String (valueHz, 2) + " Hz";
}

juce::String decayValueText (double valueSeconds)
{
    return juce::String (valueSeconds, 2) + " s";
}

float tempoBlinkLevelAt (const TempoSnapshot& snapshot, juce::uint32 nowMs) noexcept
{
    const auto before = snapshot.sequence.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return -1.0f;
    const bool playing = snapshot.isPlaying.load (std::memory_order_relaxed);
    const double period = snapshot.delayMs.load (std::memory_order_relaxed);
    const double beatPhase = snapshot.phase.load (std::memory_order_relaxed);
    const double hold = snapshot.holdMs.load (std::memory_order_relaxed);
    const auto stamp = snapshot.stampMs.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (snapshot.sequence.load (std::memory_order_relaxed) != before)
        return -1.0f;

    // Signed difference, so a record stamped just before the counter wrapped is still recent; one
    // that seems to come from the future is too old to tell.
    const auto age = static_cast<double> (static_cast<juce::int32> (nowMs - stamp));
    if (!playing || !(period > 0.0) || hold < age || age < 0.0)
        return 0.0f;

    double phase = std::fmod (age + beatPhase * period, period);
    if (phase < 0.0)
        phase += period;

    const double s = std::min (period / 150.0, 1.0);
    const double attack = 50.0 * s;
    const double decay = 100.0 * s;
    double level = 0.0;
    if (phase < attack)
        level = phase / attack;
    else if (phase < attack + decay)
        level = 1.0 - (phase - attack) / decay;
    level = juce::jlimit (0.0, 1.0, level);
    return static_cast<float> (level * level * (3.0 - 2.0 * level));
}

//==============================================================================
VyrNoteAttachment::VyrNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& knobToUse) :
    knob (knobToUse), attachment (
                          parameter, [this] (float choice) { setKnobFromChoice (choice); }, nullptr)
{
    knob.setRange (0.0, 14.0, 1.0);

    const auto defaultNormalised = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
    const auto defaultChoice = roundHalfEven (parameter.convertFrom0to1 (defaultNormalised));
    knob.setDoubleClickReturnValue (true, static_cast<double> (notePositionForChoice (defaultChoice)),
                                    juce::ModifierKeys::altModifier);

    attachment.sendInitialUpdate();
    knob.addListener (this);
}

VyrNoteAttachment::~VyrNoteAttachment()
{
    knob.removeListener (this);
}

void VyrNoteAttachment::setKnobFromChoice (float choiceIndex)
{
    knob.setValue (static_cast<double> (notePositionForChoice (roundHalfEven (choiceIndex))),
                   juce::dontSendNotification);
}

void VyrNoteAttachment::sliderValueChanged (juce::Slider*)
{
    const int position = juce::jlimit (0, 14, roundHalfEven (knob.getValue()));
    const auto choice = static_cast<float> (noteSliderOrder[static_cast<size_t> (position)]);
    if (dragging)
        attachment.setValueAsPartOfGesture (choice);
    else
        attachment.setValueAsCompleteGesture (choice);
}

void VyrNoteAttachment::sliderDragStarted (juce::Slider*)
{
    dragging = true;
    attachment.beginGesture();
}

void VyrNoteAttachment::sliderDragEnded (juce::Slider*)
{
    attachment.endGesture();
    dragging = false;
}

//==============================================================================
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
makeSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Slider& knob)
{
    // Holds nothing, leaving the knob unbound, when the id names no parameter.
    auto attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, knob);
    qorAaxAutomation::attachParameter (knob, state, parameterId);
    return attachment;
}

std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>
makeButtonAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Button& button)
{
    auto attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterId, button);
    qorAaxAutomation::attachParameter (button, state, parameterId);
    return attachment;
}

std::unique_ptr<VyrNoteAttachment> makeNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& knob)
{
    return std::make_unique<VyrNoteAttachment> (parameter, knob);
}

std::unique_ptr<VyrHorizontalSliderLookAndFeel> makeHorizontalSliderLookAndFeel (juce::Image handle)
{
    // The handle is drawn 40 px wide; the picture keeps its full resolution for high-density screens.
    constexpr float handleWidth = 40.0f;
    return std::make_unique<VyrHorizontalSliderLookAndFeel> (std::move (handle), handleWidth);
}

//==============================================================================
float VYRAudioProcessorEditor::tempoBlinkLevel()
{
    return tempoBlinkLevelAt (processor.getTempoSnapshot(), qorSIG::ui::UiClock::getMillisecondCounter());
}

void VYRAudioProcessorEditor::onModeColourChanged (juce::Colour colour)
{
    logoIcon.setTint (colour);
    styleButton.getProperties().set ("modeARGB", static_cast<int> (colour.getARGB()));
    styleButton.repaint();
    expandButton.setColours (colour, juce::Colours::white);
    expandButton.repaint();
    expandButton.getProperties().set ("symbolOnlyHover", true);
}
