#pragma once

#include "dsp/engine/WetFilterCutoffs.h"

#include <juce_core/juce_core.h>

/** Value rules of the host parameters: how a normalised value becomes a real value and back, how a
    real value snaps to a legal one, how values are shown as text and how typed text is read.

    The range functions have the signature juce::NormalisableRange<float> calls its custom functions
    with (range start, range end, value); they ignore start and end because every constant is written
    into the rule. All range, snap and cutoff functions are pure and allocate nothing. The text
    functions build strings and are called by hosts and editors, never by the audio road. */

// Wet high-pass: midpoint of the control travel, and the bottom zone of the travel that means off.
constexpr float kHighpassMidpointHz = 200.0f;
constexpr float kHighpassOffZone = 0.02f;
// Wet low-pass: midpoint of the control travel, and the top zone of the travel that means off.
constexpr float kLowpassMidpointHz = 2000.0f;
constexpr float kLowpassOffZone = 0.02f;

//==============================================================================
// Range functions (any thread).

/** 1 to 8000 ms in two linear halves, 500 ms at the middle of the control. */
float delayTimeFrom0To1 (float rangeStart, float rangeEnd, float proportion) noexcept;
float delayTimeTo0To1 (float rangeStart, float rangeEnd, float delayMs) noexcept;
float snapDelayTime (float rangeStart, float rangeEnd, float delayMs) noexcept;

/** 0 to 150 percent: 0 to 50 on the lower half of the control, 50 to 150 on the upper half. */
float feedbackFrom0To1 (float rangeStart, float rangeEnd, float proportion) noexcept;
float feedbackTo0To1 (float rangeStart, float rangeEnd, float feedbackPercent) noexcept;
float snapFeedback (float rangeStart, float rangeEnd, float feedbackPercent) noexcept;

/** 0.01 to 5 Hz: 0.01 to 0.25 Hz on the lower half of the control, 0.25 to 5 Hz on the upper half. */
float modulationRateFrom0To1 (float rangeStart, float rangeEnd, float proportion) noexcept;
float modulationRateTo0To1 (float rangeStart, float rangeEnd, float rateHz) noexcept;
float snapModulationRate (float rangeStart, float rangeEnd, float rateHz) noexcept;

/** Wet high-pass, 0 (off) or 10 to 20000 Hz: off below the off zone, then linear from 10 Hz to the
    midpoint and exponential from the midpoint to 20000 Hz. */
float highpassFrom0To1 (float rangeStart, float rangeEnd, float proportion) noexcept;
float highpassTo0To1 (float rangeStart, float rangeEnd, float cutoffHz) noexcept;

/** Wet low-pass, 10 to 20000 Hz or 20001 (off): linear from 10 Hz to the midpoint, exponential
    from the midpoint to 20000 Hz, off above the off zone at the top of the control. */
float lowpassFrom0To1 (float rangeStart, float rangeEnd, float proportion) noexcept;
float lowpassTo0To1 (float rangeStart, float rangeEnd, float cutoffHz) noexcept;

//==============================================================================
// Typed text (message thread or the host's UI thread). Unreadable text never throws and never
// gives NaN or infinity: each rule then falls back to its value for 0.

/** Reads a plain number with at most one unit suffix ("%", dB, ms, kHz, Hz, sec, s, x, the
    letters in any case); kHz is multiplied by 1000. Anything else gives 0. */
float parseParameterText (const juce::String& text);

/** Nearest integer of the typed number, limited to minValue .. maxValue. */
float clampedIntegerParse (const juce::String& text, float minValue, float maxValue);
float highpassParse (const juce::String& text);
float lowpassParse (const juce::String& text);
float modulationRateParse (const juce::String& text);
float decayParse (const juce::String& text);
float outputGainParse (const juce::String& text);
bool onOffParse (const juce::String& text);
bool syncModeParse (const juce::String& text);
bool modulationModeParse (const juce::String& text);

//==============================================================================
// Value texts (message thread or the host's UI thread); the maximum length is ignored.

juce::String percentText (float value, int maximumLength);
juce::String delayTimeText (float value, int maximumLength);
juce::String spreadText (float value, int maximumLength);
juce::String highpassText (float value, int maximumLength);
juce::String lowpassText (float value, int maximumLength);
juce::String modulationRateText (float value, int maximumLength);
juce::String decayText (float value, int maximumLength);
juce::String outputGainText (float value, int maximumLength);
juce::String onOffText (bool value, int maximumLength);
juce::String syncModeText (bool value, int maximumLength);
juce::String modulationModeText (bool value, int maximumLength);
