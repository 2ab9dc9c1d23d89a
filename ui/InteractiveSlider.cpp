/*
 * Extends a slider with a fading value read-out, an optional external value label that cross-fades
 * between its own text and the value, shift-dependent drag distances, and a double-click inline
 * editor for typed numbers. One timer serves both animations: while labelPhase is non-zero it
 * drives the label's five-phase sequence, otherwise the read-out's hold and fade. Text conversion
 * scales by 100 for percent sliders and rounds or truncates by the integerDisplay property.
 * Dismissed editor labels are handed to a DeferredInlineEditors queue that deletes them on a later
 * message-loop pass, never inside their own callbacks.
 */
#include "ui/InteractiveSlider.h"

#include "ui/Fonts.h"
#include "ui/UiClock.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
using Clock = qorSIG::ui::UiClock;

// The read-out holds for 2.5 s after release, then fades over 0.5 s in 33 ms ticks.
constexpr int readoutHoldMs = 2500;
constexpr int readoutFadeMs = 500;
constexpr int readoutTickMs = 33;
// Label animation ticks and the time the value stays on the label after release.
constexpr int labelTickMs = 16;
constexpr int labelHoldMs = 2500;
constexpr double percentRangeTop = 1.000000001;

bool isRotaryStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag ||
           style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}

/** Nearest integer with halves to the even neighbour, in double arithmetic. */
double roundHalfToEven (double x)
{
    // Example: 2.5 gives floor 2, fraction 0.5, even, so 2; 3.5 gives 4; -2.5 has floor -3, which
    // is odd, so -2.
    const auto lower = std::floor (x);
    const auto fraction = x - lower;
    if (fraction > 0.5)
        return lower + 1.0;
    if (fraction < 0.5)
        return lower;
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

/** Cuts towards zero to two decimals. The tolerance, far below a hundredth, keeps numbers typed with
    two decimals exact although their binary value times 100 lands just below the integer. */
double truncateToHundredths (double x)
{
    // The tolerance takes the sign of the value so truncation stays towards zero: -1.239 gives
    // -123.9 minus 1e-7, truncated to -123, that is -1.23.
    const auto hundredths = x * 100.0;
    return std::trunc (hundredths + std::copysign (1e-7, hundredths)) / 100.0;
}

juce::String withoutNegativeZero (const juce::String& text)
{
    // Strips the sign only when "-0.00" is the whole number shown: "-0.00 dB" becomes "0.00 dB",
    // while "-0.001" keeps its minus.
    if (text.startsWith ("-0.00") && !juce::CharacterFunctions::isDigit (text[5]))
        return text.substring (1);
    return text;
}

bool readsTrue (const juce::NamedValueSet& properties, const char* name)
{
    // A missing property reads as false.
    return static_cast<bool> (properties.getWithDefault (name, false));
}

} // namespace

//==============================================================================
namespace QorUI
{
void InlineEditLabel::InlineConfirmTextEditor::returnPressed()
{
    if (onConfirm)
    {
        // Confirmation is posted to the message loop so it runs after this key event has finished;
        // the lambda holds its own copy of the function.
        juce::MessageManager::callAsync ([confirm = onConfirm] { confirm(); });
        return;
    }
    // Without a confirm handler the editor behaves as a plain TextEditor.
    juce::TextEditor::returnPressed();
}

juce::TextEditor* InlineEditLabel::createEditorComponent()
{
    // Backgrounds, outlines and selection are transparent, and text, selected text and caret share
    // textColour, so the editor looks like the read-out it replaces.
    auto* textEditor = new InlineConfirmTextEditor();
    textEditor->setOpaque (false);
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId, juce::TextEditor::highlightColourId })
        textEditor->setColour (id, juce::Colours::transparentBlack);
    for (auto id : { static_cast<int> (juce::TextEditor::textColourId),
                     static_cast<int> (juce::TextEditor::highlightedTextColourId),
                     static_cast<int> (juce::CaretComponent::caretColourId) })
        textEditor->setColour (id, textColour);
    textEditor->setJustification (juce::Justification::centred);
    textEditor->setFont (font);
    textEditor->applyFontToAllText (font);
    textEditor->setReturnKeyStartsNewLine (false);
    textEditor->setSelectAllWhenFocused (false);
    textEditor->setScrollbarsShown (false);
    textEditor->setBorder (juce::BorderSize<int> (0));
    textEditor->setCaretVisible (true);
    return textEditor;
}

DeferredInlineEditors::~DeferredInlineEditors()
{
    // Cancelling first stops a queued update from running after destruction; the pending labels
    // are freed here instead.
    cancelPendingUpdate();
    releasePending();
}

void DeferredInlineEditors::defer (std::unique_ptr<InlineEditLabel> label)
{
    pending.push_back (std::move (label));
    triggerAsyncUpdate();
}

void DeferredInlineEditors::handleAsyncUpdate()
{
    releasePending();
}

void DeferredInlineEditors::releasePending()
{
    // Moving the list out first means anything deferred while these labels are freed lands in a
    // fresh list for the next update.
    auto labels = std::move (pending);
    pending.clear();
    for (auto& label : labels)
    {
        // The callbacks are cleared before deletion so destroying the label cannot reach the
        // slider through them.
        label->onEditorShow = nullptr;
        label->onEditorHide = nullptr;
        label.reset();
    }
}
} // namespace QorUI

//==============================================================================
InteractiveSlider::InteractiveSlider()
{
    // The value is shown by this class's read-out and inline editor instead of the built-in text
    // box.
    setTextBoxIsEditable (false);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

InteractiveSlider::~InteractiveSlider()
{
    stopTimer();
    closeInlineEditor();
}

void InteractiveSlider::disableInlineEdit()
{
    inlineEditEnabled = false;
}

void InteractiveSlider::closeInlineEditor()
{
    // onEditorHide is detached before removing and deleting the label, so its hiding does not run
    // dismissInlineEditor, which would queue the same label for a second deletion.
    if (auto* label = inlineEditor.getComponent())
    {
        label->onEditorHide = nullptr;
        label->setEditable (false, false, false);
        removeChildComponent (label);
        inlineEditor = nullptr;
        delete label;
    }
    inlineEditor = nullptr;

    // Leaving edit mode brings the read-out back at full level.
    if (editing)
    {
        editing = false;
        startHighlight();
    }
}

void InteractiveSlider::setInlineEditorFontHeight (float height)
{
    inlineFontHeight = height;
}

void InteractiveSlider::attachValueLabel (juce::Label* label, int fadeMs)
{
    // Attaching remembers the label's current text to restore later; a null label detaches,
    // stopping the animation and restoring that text at full opacity.
    if (label != nullptr)
    {
        valueLabel = label;
        labelFadeMs = fadeMs;
        valueLabelText = label->getText();
        showValueOverlay = false;
        return;
    }

    stopTimer();
    if (valueLabel != nullptr)
    {
        valueLabel->setText (valueLabelText, juce::dontSendNotification);
        valueLabel->setAlpha (1.0f);
    }
    valueLabel = nullptr;
    labelPhase = 0;
    dragging = false;
}

void InteractiveSlider::setDragSensitivityScale (float scale)
{
    // Clamped to 0.1..5, so a scale of 10 behaves as 5.
    dragSensitivityScale = juce::jlimit (0.1f, 5.0f, scale);
}

void InteractiveSlider::useJostForInlineEditor (bool shouldUseJost)
{
    useJostFont = shouldUseJost;
}

void InteractiveSlider::resetHoverState()
{
    showValueOverlay = false;
    highlightLevel = 0.0f;
    repaint();
}

juce::FontOptions InteractiveSlider::getReadoutFont() const
{
    return useJostFont ? jostBlackFont (inlineFontHeight) : montserratMediumFont (inlineFontHeight);
}

//==============================================================================
std::optional<double> InteractiveSlider::parseTypedValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // Accepts an optional leading sign, digits and one decimal separator written as '.' or ',';
    // any other character, a second separator or a mix of both rejects the text. Example: "-1,5"
    // becomes "-1.5"; "1.2.3" and "1,2.3" are rejected.
    int dots = 0, commas = 0;
    std::string ascii;
    for (int i = 0; i < trimmed.length(); ++i)
    {
        const auto c = trimmed[i];
        if (juce::CharacterFunctions::isDigit (c))
        {
            // Characters that count as digits but are not ASCII 0-9 reject the text, because
            // from_chars reads only ASCII digits.
            if (c < '0' || c > '9')
                return std::nullopt;
            ascii += static_cast<char> (c);
        }
        else if (c == '.' || c == ',')
        {
            if (++(c == '.' ? dots : commas) > 1)
                return std::nullopt;
            ascii += '.';
        }
        else if ((c == '+' || c == '-') && i == 0)
        {
            // A leading '+' is dropped because from_chars does not accept it.
            if (c == '-')
                ascii += '-';
        }
        else
        {
            return std::nullopt;
        }
    }
    if (dots > 0 && commas > 0)
        return std::nullopt;

    double value = 0.0;
    const auto* const first = ascii.data();
    const auto* const last = first + ascii.size();
    // Fixed format rejects exponents, and the parse must consume every character, so a lone "-" or
    // "." fails.
    const auto [end, error] = std::from_chars (first, last, value, std::chars_format::fixed);
    if (error != std::errc() || end != last || !std::isfinite (value))
        return std::nullopt;
    return value;
}

double InteractiveSlider::percentScale() const
{
    // Example: range 0..1 with percentDisplay set gives 100, so 0.25 shows as 25; range 0..2 gives
    // 1 even with the property.
    const auto lo = getMinimum();
    const auto hi = std::max (getMaximum(), lo);
    const bool percent = readsTrue (getProperties(), "percentDisplay");
    return (percent && lo >= 0.0 && hi <= percentRangeTop) ? 100.0 : 1.0;
}

double InteractiveSlider::getValueFromText (const juce::String& text)
{
    const auto current = getValue();
    auto t = text.trim();
    // Empty, unparseable or suffix-only text returns the current value, leaving the slider
    // unchanged.
    if (t.isEmpty())
        return current;

    const auto suffix = getTextValueSuffix().trim();
    if (suffix.isNotEmpty() && t.endsWithIgnoreCase (suffix))
        t = t.dropLastCharacters (suffix.length()).trim();

    if (t.isNotEmpty() && t.getLastCharacter() == '%')
        t = t.dropLastCharacters (1).trim();

    if (t.isEmpty())
        return current;

    const auto parsed = parseTypedValue (t);
    if (!parsed.has_value())
        return current;

    const auto lo = getMinimum();
    const auto hi = std::max (getMaximum(), lo);
    const auto scale = percentScale();
    // Example on a 0..1 percent slider: "33.339" without integerDisplay gives 0.33339, truncated
    // to 0.33; "12.5" with integerDisplay rounds to 12, giving 0.12.
    const auto v = readsTrue (getProperties(), "integerDisplay") ? roundHalfToEven (*parsed) / scale
                                                                 : truncateToHundredths (*parsed / scale);
    return juce::jlimit (lo, hi, v) + 0.0; // + 0.0 turns a negative zero into zero
}

juce::String InteractiveSlider::getTextFromValue (double value)
{
    if (textFromValueFunction != nullptr)
        return textFromValueFunction (value);

    const auto scale = percentScale();
    juce::String text;
    if (readsTrue (getProperties(), "integerDisplay"))
    {
        const auto lo = getMinimum();
        const auto hi = std::max (getMaximum(), lo);
        // Non-finite values show as the minimum, and the scaled, rounded value is clamped into
        // int's range before the cast.
        const auto limited = std::isfinite (value) ? juce::jlimit (lo, hi, value) : lo;
        const auto rounded =
            juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                          static_cast<double> (std::numeric_limits<int>::max()), roundHalfToEven (limited * scale));
        text = juce::String (static_cast<int> (rounded));
    }
    else
    {
        // Always two decimals: 0.4567 on a percent slider shows "45.67".
        text = withoutNegativeZero (juce::String (value * scale, 2));
    }

    const auto suffix = getTextValueSuffix();
    return suffix.isNotEmpty() ? text + suffix : text;
}

juce::String InteractiveSlider::valueText()
{
    return getTextFromValue (getValue());
}

//==============================================================================
void InteractiveSlider::applyDragDistance (bool shiftDown)
{
    // Index 1 is the shift distance, index 0 the normal one; the pixel count is scaled, so a
    // distance of 250 with scale 2 becomes 500.
    setMouseDragSensitivity (
        juce::roundToInt (static_cast<float> (dragDistances[shiftDown ? 1 : 0]) * dragSensitivityScale));
}

void InteractiveSlider::reanchorDrag (const juce::MouseEvent& e)
{
    const auto style = getSliderStyle();
    const bool horizontal = style == RotaryHorizontalDrag || style == LinearHorizontal || style == LinearBar;
    const bool vertical = style == RotaryVerticalDrag || style == LinearVertical || style == LinearBarVertical;
    const bool both = style == RotaryHorizontalVerticalDrag;
    const bool linear =
        style == LinearHorizontal || style == LinearVertical || style == LinearBar || style == LinearBarVertical;
    // Only distance-based drags need re-anchoring: rotary drags along an axis, and linear ones
    // unless they snap to the mouse; velocity-mode drags, with the modifier swap taken into
    // account, also return here.
    const bool usesDragDistance = (horizontal || vertical || both) && !(linear && getSliderSnapsToMousePosition());
    const bool dragIsAbsolute =
        getVelocityBasedMode() ==
        (getVelocityModeIsSwappable() && e.mods.testFlags (juce::ModifierKeys::ctrlAltCommandModifiers));
    if (!usesDragDistance || !dragIsAbsolute)
        return;

    // The framework maps a drag to start proportion + distance moved / drag distance. Shift the
    // positions handed to it so that, with the new distance, the previous event's position lands on
    // the value reached so far: the movement since then counts with the new distance.
    const auto moved = lastDragPosition - dragStartPosition;
    // Example, vertical: start y 100, previous event y 60, so 40 pixels up; with reached 0.5,
    // start 0.3 and the new sensitivity 400, shift is 0.2 * 400 - 40 = 40, so events move 40
    // pixels further up and the previous point maps to 0.5 again.
    const auto distanceMoved = vertical ? -moved.y : (both ? moved.x - moved.y : moved.x);
    const auto reached = valueToProportionOfLength (getValue());
    const auto shift = static_cast<float> ((reached - dragStartProportion) * getMouseDragSensitivity() - distanceMoved);
    dragOffset = vertical ? juce::Point<float> (0.0f, -shift) : juce::Point<float> (shift, 0.0f);
}

void InteractiveSlider::endFrameworkDrag()
{
    // Ends the framework's drag gesture (and a host gesture behind it) when the release can no
    // longer arrive here, because a disabled slider ignores it.
    const juce::MouseEvent release (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                    0.0f, this, this, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                    false);
    juce::Slider::mouseUp (release);
}

void InteractiveSlider::mouseDown (const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;

    // The press position and proportion are the anchors reanchorDrag measures from; the offset
    // starts at zero so a new drag is unshifted.
    dragShiftDown = e.mods.isShiftDown();
    applyDragDistance (dragShiftDown);
    dragStartPosition = e.position;
    lastDragPosition = e.position;
    dragStartProportion = valueToProportionOfLength (getValue());
    dragOffset = {};

    juce::Slider::mouseDown (e);
    dragging = true;

    // With a value label, phase 1 starts fading the label's own text out; otherwise the slider's
    // read-out lights at once.
    if (valueLabel != nullptr)
    {
        stopTimer();
        beginLabelPhase (1);
        valueLabel->setText (valueLabelText, juce::dontSendNotification);
        valueLabel->setAlpha (1.0f);
        startTimer (labelTickMs);
    }
    else
    {
        startHighlight();
    }
}

void InteractiveSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;

    const bool shiftDown = e.mods.isShiftDown();
    applyDragDistance (shiftDown);
    // Only a change of the shift key during a drag re-anchors, so the value does not jump when the
    // distance changes.
    if (dragging && shiftDown != dragShiftDown)
    {
        dragShiftDown = shiftDown;
        reanchorDrag (e);
    }

    juce::Slider::mouseDrag (e.withNewPosition (e.position + dragOffset));
    lastDragPosition = e.position;

    // While the value is on the label (phases 2 and 3) it follows the drag.
    if (valueLabel != nullptr && (labelPhase == 2 || labelPhase == 3))
        showLabelValue();
}

void InteractiveSlider::mouseUp (const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;

    juce::Slider::mouseUp (e);
    dragging = false;

    if (valueLabel != nullptr)
    {
        showLabelValue();
        // Phase 3 waits with the timer stopped while dragging; release restarts its hold from now.
        if (labelPhase == 3)
        {
            labelPhaseStartMs = Clock::getMillisecondCounter();
            startTimer (labelTickMs);
        }
        return;
    }

    startReadoutFadeDelay();
}

void InteractiveSlider::enablementChanged()
{
    juce::Slider::enablementChanged();
    if (isEnabled())
        return;

    if (dragging)
        endFrameworkDrag();

    // Disabling drops every transient state: editor, timer, label animation (the label gets its
    // own text back) and read-out.
    closeInlineEditor();
    stopTimer();
    highlightFadeStarted = false;
    dragging = false;
    labelPhase = 0;
    if (valueLabel != nullptr)
    {
        valueLabel->setText (valueLabelText, juce::dontSendNotification);
        valueLabel->setAlpha (1.0f);
    }
    highlightLevel = 0.0f;
    repaint();
}

//==============================================================================
juce::Rectangle<int> InteractiveSlider::readoutArea() const
{
    if (!isRotaryStyle (getSliderStyle()))
        return getLocalBounds();
    // Rotary read-outs centre in the square the knob occupies: 120 by 80 gives x 20 and width 80.
    const auto side = std::min (getWidth(), getHeight());
    return { (getWidth() - side) / 2, 0, side, side };
}

void InteractiveSlider::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);

    if (!showValueOverlay || editing || highlightLevel <= 0.0f)
        return;

    const auto colour = findColour (juce::Slider::textBoxTextColourId);
    // The text colour's own alpha is scaled by the fade level, so alpha 200 at level 0.5 draws at
    // 100.
    const auto alpha = std::min (255, juce::roundToInt (static_cast<float> (colour.getAlpha()) * highlightLevel));
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (alpha)));
    g.setFont (juce::Font (getReadoutFont()));
    g.drawText (withoutNegativeZero (valueText()), readoutArea(), juce::Justification::centred, false);
}

//==============================================================================
void InteractiveSlider::startHighlight()
{
    // A running label animation keeps the shared timer; it hands over to the read-out when done.
    if (labelPhase == 0)
        stopTimer();
    highlightFadeStarted = false;
    highlightLevel = 1.0f;
    repaint();
}

void InteractiveSlider::startReadoutFadeDelay()
{
    highlightFadeStarted = false;
    // The hold only starts with the label idle; a running label animation starts it itself when it
    // ends.
    if (labelPhase == 0)
        startTimer (readoutHoldMs);
}

void InteractiveSlider::timerCallback()
{
    if (labelPhase != 0)
        advanceLabelPhase();
    else
        advanceReadoutFade();
}

void InteractiveSlider::advanceReadoutFade()
{
    const auto now = Clock::getMillisecondCounterHiRes();
    // The first tick after the hold only records the start and switches to 33 ms ticks; later
    // ticks lower the level linearly, so 250 ms in gives 0.5 and 500 ms gives 0.
    if (!highlightFadeStarted)
    {
        highlightFadeStarted = true;
        highlightFadeStartMs = static_cast<juce::int64> (now);
        startTimer (readoutTickMs);
        return;
    }

    const auto elapsed = static_cast<juce::int64> (now) - highlightFadeStartMs;
    highlightLevel =
        juce::jlimit (0.0f, 1.0f, 1.0f - static_cast<float> (elapsed) / static_cast<float> (readoutFadeMs));
    repaint();
    if (elapsed >= readoutFadeMs)
    {
        stopTimer();
        highlightLevel = 0.0f;
        repaint();
    }
}

void InteractiveSlider::beginLabelPhase (int phase)
{
    labelPhase = phase;
    labelPhaseStartMs = Clock::getMillisecondCounter();
}

void InteractiveSlider::showLabelValue()
{
    if (valueLabel != nullptr)
        valueLabel->setText (valueText(), juce::dontSendNotification);
}

void InteractiveSlider::advanceLabelPhase()
{
    if (valueLabel == nullptr)
    {
        labelPhase = 0;
        stopTimer();
        return;
    }

    // Each phase eases over labelFadeMs with smoothstep 3t^2 - 2t^3: a quarter in gives 0.15625,
    // halfway 0.5; a zero fade time finishes a step at once.
    const auto elapsedMs = Clock::elapsedMs (labelPhaseStartMs, Clock::getMillisecondCounter());
    const auto t = labelFadeMs > 0
                       ? juce::jlimit (0.0, 1.0, static_cast<double> (elapsedMs) / static_cast<double> (labelFadeMs))
                       : 1.0;
    const auto s = static_cast<float> (t * t * (3.0 - 2.0 * t));
    const bool stepDone = s >= 1.0f;

    // Phases: 1 fades the label's text out, 2 fades the value in, 3 holds it while dragging and
    // for labelHoldMs after release, 4 fades it out, 5 fades the label's own text back in.
    switch (labelPhase)
    {
    case 1:
        valueLabel->setAlpha (1.0f - s);
        if (stepDone)
        {
            showLabelValue();
            beginLabelPhase (2);
        }
        break;
    case 2:
        showLabelValue();
        valueLabel->setAlpha (s);
        if (stepDone)
        {
            valueLabel->setAlpha (1.0f);
            beginLabelPhase (3);
            if (dragging)
                stopTimer();
        }
        break;
    case 3:
        showLabelValue();
        // The hold counts from when phase 3 began, or from release when mouseUp restarted it.
        if (!dragging && elapsedMs >= static_cast<juce::uint32> (labelHoldMs))
            beginLabelPhase (4);
        break;
    case 4:
        valueLabel->setAlpha (1.0f - s);
        if (stepDone)
        {
            valueLabel->setText (valueLabelText, juce::dontSendNotification);
            beginLabelPhase (5);
        }
        break;
    default:
        valueLabel->setAlpha (s);
        if (stepDone)
        {
            valueLabel->setAlpha (1.0f);
            labelPhase = 0;
            stopTimer();
            // Hands the shared timer back to the read-out if it is still lit.
            if (highlightLevel > 0.0f)
                startReadoutFadeDelay();
        }
        break;
    }
}

//==============================================================================
void InteractiveSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (!isEnabled() || !inlineEditEnabled || editing)
        return;

    // The read-out is hidden while editing, and the value at start is kept so that dismissing
    // without confirming restores it.
    closeInlineEditor();
    editing = true;
    highlightLevel = 0.0f;
    repaint();

    valueAtEditStart = getValue();
    editCommitted = false;

    auto* label = new InlineEditLabel();
    label->textColour = findColour (juce::Slider::textBoxTextColourId);
    label->font = getReadoutFont();
    addAndMakeVisible (label);
    inlineEditor = label;

    const auto area = readoutArea();
    const auto fontHeight = juce::Font (label->font).getHeight();
    // The label is the font height plus 2 pixels tall, centred vertically in the read-out area.
    const auto h = std::max (0, juce::roundToInt (fontHeight) + 2);
    label->setBounds (area.getX(), std::max (0, (area.getHeight() - h) / 2), area.getWidth(), h);

    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::textColourId, label->textColour);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (label->font);
    label->setText ({}, juce::dontSendNotification);
    label->setEditable (true, true, true);

    const juce::Component::SafePointer<InlineEditLabel> safeLabel (label);
    // Every hiding of the editor goes through dismissInlineEditor.
    label->onEditorHide = [this, safeLabel] { dismissInlineEditor (safeLabel); };
    label->showEditor();

    // If the label was deleted or replaced while the editor was being shown, the editor setup is
    // skipped.
    if (safeLabel == nullptr || inlineEditor != safeLabel.getComponent())
        return;
    auto* editor = dynamic_cast<InlineEditLabel::InlineConfirmTextEditor*> (label->getCurrentTextEditor());
    if (editor == nullptr)
        return;

    editor->grabKeyboardFocus();
    editor->setCaretPosition (0);
    editor->setBorder (juce::BorderSize<int> (0));
    editor->setJustification (juce::Justification::centred);
    // The top indent centres the text line vertically inside the label.
    editor->setIndents (0, std::max (0, static_cast<int> (std::round ((label->getHeight() - fontHeight) * 0.5f))));

    const juce::Component::SafePointer<InteractiveSlider> safeSlider (this);
    // Return confirms only if this slider and label still exist and the label is still the open
    // editor.
    editor->onConfirm = [safeSlider, safeLabel]
    {
        if (safeSlider != nullptr && safeLabel != nullptr && safeSlider->inlineEditor == safeLabel.getComponent())
            safeSlider->confirmInlineEdit (*safeLabel);
    };
}

void InteractiveSlider::confirmInlineEdit (InlineEditLabel& label)
{
    auto* editor = label.getCurrentTextEditor();
    if (editor == nullptr)
        return;

    const juce::Component::SafePointer<InteractiveSlider> safeSlider (this);
    const juce::Component::SafePointer<InlineEditLabel> safeLabel (&label);

    const auto old = getValue();
    const auto v = getValueFromText (editor->getText().trim());
    // Only a changed value notifies listeners; unparseable text yields the current value and sends
    // nothing.
    if (v != old)
        setValue (v, juce::sendNotificationSync);

    // A listener of the new value may have closed the editor or deleted the slider.
    if (safeSlider == nullptr || safeLabel == nullptr || inlineEditor != safeLabel.getComponent())
        return;

    // Marked committed before hiding so that dismissInlineEditor keeps the new value instead of
    // restoring the start value.
    editCommitted = true;
    safeLabel->hideEditor (true);
}

void InteractiveSlider::dismissInlineEditor (juce::Component::SafePointer<InlineEditLabel> safeLabel)
{
    auto* label = safeLabel.getComponent();
    if (label == nullptr)
        return;

    // Out of the open state first, so that nothing the restoring notification does can reach this
    // label again; it is deleted from the message loop, never inside its own callback.
    stopTimer();
    inlineEditor = nullptr;
    editing = false;
    removeChildComponent (label);
    label->setVisible (false);
    deferredEditors.defer (std::unique_ptr<InlineEditLabel> (label));

    // An edit closed without confirming restores the value from before editing; that notification
    // may delete the slider, so the slider is checked afterwards.
    if (!editCommitted)
    {
        const juce::Component::SafePointer<InteractiveSlider> safeSlider (this);
        setValue (valueAtEditStart, juce::sendNotificationSync);
        if (safeSlider == nullptr)
            return;
    }

    // Back in normal state the read-out is lit; the label animation resumes if it was running,
    // otherwise the 2.5 s hold starts.
    highlightFadeStarted = false;
    highlightLevel = 1.0f;
    repaint();
    if (labelPhase != 0)
        startTimer (labelTickMs);
    else
        startTimer (readoutHoldMs);
}
