#pragma once

// The wet filters' cut-off values as the parameters hold them and as the engine runs them: 0 Hz
// means the high-pass is off, 20001 Hz that the low-pass is off. All functions are pure and
// allocate nothing. // any thread

constexpr float kHighpassOffHz = 0.0f;
constexpr float kLowpassOffHz = 20001.0f;
// Cutoffs the filters actually run at.
constexpr float kMinFilterCutoffHz = 10.0f;
constexpr float kMaxFilterCutoffHz = 20000.0f;

/** A high-pass value rounded to whole Hz: off below 10 Hz, at most 20000 Hz. The range start and
    end are ignored (the signature of juce::NormalisableRange's snap function). */
float snapHighpassCutoff (float rangeStart, float rangeEnd, float cutoffHz) noexcept;
/** A low-pass value rounded to whole Hz: off above 20000 Hz, at least 10 Hz. */
float snapLowpassCutoff (float rangeStart, float rangeEnd, float cutoffHz) noexcept;

bool isHighpassOn (float value) noexcept;
bool isLowpassOn (float value) noexcept;
/** The snapped high-pass cutoff, 10 Hz while the filter is off. */
float effectiveHighpassCutoff (float value) noexcept;
/** The snapped low-pass cutoff (off read as 20000 Hz), at most 0.49 x the sample rate. */
float limitLowpassCutoff (float value, float sampleRate) noexcept;
