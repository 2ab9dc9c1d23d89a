#pragma once

// The twelve delay types as data. A type is not an algorithm of its own: every type runs the same
// colouring chain in the feedback loop (TypeFilterSet.h) and these rows set the chain's constants,
// the block rendering's per-type modulation and feedback terms, the tone control's loudness
// compensation and the timing of a switch between types.

#include <array>
#include <cstddef>

inline constexpr int kNumDelayTypes = 12;

// Type indices, in the order of the "Mode" parameter's choices.
enum DelayTypeIndex : int
{
    kDelayTypeClean = 0,
    kDelayTypeDigital,
    kDelayTypeSlap,
    kDelayTypeAnalog,
    kDelayTypeTape,
    kDelayTypeOldTape,
    kDelayTypeRichMod,
    kDelayTypePhasey,
    kDelayTypeBbd,
    kDelayTypeLoFi,
    kDelayTypeDiffused,
    kDelayTypeQuartz
};

inline constexpr int kDefaultDelayType = kDelayTypeTape;

// The chain's filter, saturation, quantisation and sample-and-hold constants of one type.
struct DelayTypeProfile
{
    float highPassHz;
    float lowPassBrightHz; // low-pass cut-off at tone 100
    float lowPassDarkHz;   // low-pass cut-off at tone 0
    float peakHz;          // 0: the type's defaultPeakHz
    float peakDb;
    float peakQ;
    float shelfHz; // high shelf; 0: none
    float shelfDb;
    float shelfQ;
    float saturationBase; // base of the saturator's drive term
    float mixBase;        // base of the saturator's mix
    float bits;           // quantisation word length; 23.5 or more: none
    float holdFactor;     // sample-and-hold factor; 1.5 or less: none
    bool phaser;
};

// clang-format off
inline constexpr std::array<DelayTypeProfile, kNumDelayTypes> kDelayTypeProfiles {{
    //  highPass lpBright lpDark  peakHz peakDb peakQ  shelfHz shelfDb shelfQ satBase mixBase bits  hold  phaser
    {   18.0f, 20000.0f, 15000.0f,    0.0f,  0.0f, 0.707f,    0.0f,  0.0f, 0.707f, 0.0f,   0.0f,   24.0f, 1.0f, false }, // Clean
    {   30.0f, 13500.0f,  5200.0f, 1800.0f, -0.6f, 0.9f,   9500.0f, -0.8f, 0.707f, 0.03f,  0.08f,  13.0f, 1.0f, false }, // Digital
    {   95.0f,  8200.0f,  2800.0f, 1500.0f,  1.4f, 0.85f,  6500.0f, -1.0f, 0.707f, 0.06f,  0.12f,  24.0f, 1.0f, false }, // Slap
    {   65.0f,  6200.0f,  1400.0f,  420.0f,  0.8f, 0.85f,  4600.0f, -2.2f, 0.707f, 0.01f,  0.02f,  18.0f, 1.0f, false }, // Analog
    {   45.0f,  5600.0f,   950.0f,  230.0f,  2.4f, 0.7f,   5200.0f, -2.2f, 0.707f, 0.072f, 0.136f, 24.0f, 1.0f, false }, // Tape
    {   55.0f,  3600.0f,   650.0f,  190.0f,  2.8f, 0.72f,  3400.0f, -4.8f, 0.707f, 0.1f,   0.18f,  24.0f, 1.0f, false }, // Old Tape
    {   60.0f, 12000.0f,  3500.0f,    0.0f,  0.0f, 0.707f,    0.0f,  0.0f, 0.707f, 0.06f,  0.16f,  24.0f, 1.0f, false }, // Rich Mod
    {   80.0f,  9000.0f,  2500.0f,    0.0f,  0.0f, 0.707f,    0.0f,  0.0f, 0.707f, 0.06f,  0.18f,  24.0f, 1.0f, true  }, // Phasey
    {  115.0f,  2800.0f,   420.0f,  650.0f,  0.8f, 1.0f,   2600.0f, -3.0f, 0.707f, 0.144f, 0.252f, 13.0f, 1.0f, false }, // BBD
    {  150.0f,  3300.0f,   500.0f,  950.0f,  2.2f, 0.95f,  2800.0f, -4.5f, 0.707f, 0.35f,  0.58f,   7.0f, 7.0f, false }, // Lo-Fi
    {   80.0f,  7000.0f,  1800.0f,    0.0f,  0.0f, 0.707f,    0.0f,  0.0f, 0.707f, 0.08f,  0.18f,  24.0f, 1.0f, false }, // Diffused
    {   50.0f, 14000.0f,  4000.0f,    0.0f,  0.0f, 0.707f,    0.0f,  0.0f, 0.707f, 0.0f,   0.0f,   24.0f, 1.0f, false }, // Quartz
}};
// clang-format on

// Switch timing: the new type's chain runs unheard for a pre-roll, then fades in over the
// crossfade (the ramp length of the engine's type-switch gain).
inline constexpr double kTypeSwitchPreRollSeconds = 0.03;
inline constexpr double kDiffusedSwitchPreRollSeconds = 0.15; // the detune ensemble needs longer
inline constexpr float kTypeSwitchCrossfadeSeconds = 0.03f;

// The per-type terms of the block rendering and of the chain's level- and overload-dependent
// behaviour. "Overload" terms act only above a loop gain of 1 (feedback beyond 100 %).
struct DelayTypeBehaviour
{
    float overloadModulation;    // extra phaser depth and rate in overload
    float chorusLfoRate;         // modulation oscillator rate factor in chorus mode
    float vibratoLfoRate;        // and in vibrato mode
    float overloadFeedbackBoost; // extra loop gain in overload
    float levelDarkening;        // low-pass closes with level ...
    float timeDarkening;         // ... with delay time ...
    float levelDrive;            // saturation that rises with level
    float overloadDrive;
    float overloadDarkening; // ... and in overload
    float overloadPeak;      // peak filter boost in overload
    float overloadCompression;
    float defaultPeakHz;         // peak frequency when the profile names none
    float warmthAmount;          // warmth saturator blend
    float tapeBiasAmount;        // asymmetry of the tape saturator
    float wetTrim;               // gain of the wet output (not of the feedback)
    float minimumAutoGain;       // lowest level-match gain of the feedback output
    double switchPreRollSeconds; // pre-roll of a switch to this type
    bool analogFamily;           // the delay time bends instead of gliding
};

// clang-format off
inline constexpr std::array<DelayTypeBehaviour, kNumDelayTypes> kDelayTypeBehaviours {{
    // ovlMod chorus vibrato fbBoost lvlDark timeDark lvlDrive ovlDrive ovlDark ovlPeak ovlComp peakHz  warmth bias  trim   minGain  preRoll                         analog
    { 0.14f, 0.11f, 0.3f,  0.04f, 0.0f,   0.0f,  0.0f,   0.18f, 0.08f, 0.16f, 0.18f, 1800.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      false }, // Clean
    { 0.3f,  0.12f, 0.34f, 0.08f, 0.08f,  0.0f,  0.08f,  0.42f, 0.18f, 0.4f,  0.18f, 2200.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      false }, // Digital
    { 0.2f,  0.12f, 0.34f, 0.06f, 0.08f,  0.0f,  0.08f,  0.28f, 0.16f, 0.22f, 0.18f, 1000.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      false }, // Slap
    { 0.5f,  0.1f,  0.32f, 0.1f,  0.32f,  0.32f, 0.018f, 0.58f, 0.54f, 0.56f, 0.5f,   420.0f, 0.2f, 0.0f,  0.84f, 0.5f,    kTypeSwitchPreRollSeconds,      true  }, // Analog
    { 0.76f, 0.09f, 0.28f, 0.12f, 0.136f, 0.1f,  0.34f,  0.86f, 0.66f, 0.7f,  0.54f,  260.0f, 0.0f, 0.4f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      true  }, // Tape
    { 0.82f, 0.09f, 0.28f, 0.12f, 0.42f,  0.34f, 0.18f,  0.9f,  0.82f, 0.76f, 0.62f,  210.0f, 0.0f, 0.65f, 1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      true  }, // Old Tape
    { 0.68f, 0.11f, 0.34f, 0.08f, 0.0f,   0.0f,  0.0f,   0.58f, 0.28f, 0.54f, 0.18f, 1500.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      false }, // Rich Mod
    { 0.72f, 0.14f, 0.45f, 0.08f, 0.14f,  0.0f,  0.0f,   0.62f, 0.34f, 1.0f,  0.18f, 1250.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      false }, // Phasey
    { 0.84f, 0.12f, 0.4f,  0.12f, 0.52f,  0.62f, 0.228f, 0.92f, 0.78f, 0.86f, 0.72f,  680.0f, 0.6f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      true  }, // BBD
    { 1.0f,  0.14f, 0.48f, 0.1f,  0.46f,  0.55f, 0.46f,  1.0f,  0.72f, 0.78f, 0.42f,  900.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kTypeSwitchPreRollSeconds,      true  }, // Lo-Fi
    { 0.42f, 0.12f, 0.34f, 0.08f, 0.2f,   0.0f,  0.12f,  0.48f, 0.26f, 0.38f, 0.18f, 1000.0f, 0.0f, 0.0f,  1.0f,  0.5f,    kDiffusedSwitchPreRollSeconds,  false }, // Diffused
    { 0.14f, 0.08f, 0.25f, 0.04f, 0.0f,   0.0f,  0.0f,   0.18f, 0.08f, 0.16f, 0.18f, 2400.0f, 0.0f, 0.0f,  1.0f,  0.0625f, kTypeSwitchPreRollSeconds,      false }, // Quartz
}};
// clang-format on

// Loudness compensation of the tone control: gain in dB at 16 tone settings per type, 0 dB at
// tone 50, offsetting the level change of the +-24 dB tone tilt.
inline constexpr int kNumToneBreakpoints = 16;
inline constexpr std::array<float, kNumToneBreakpoints> kToneBreakpoints{ 0.0f,  10.0f, 20.0f, 25.0f, 30.0f, 40.0f,
                                                                          45.0f, 50.0f, 55.0f, 60.0f, 65.0f, 70.0f,
                                                                          75.0f, 80.0f, 90.0f, 100.0f };

struct TypeGainCurveRow
{
    std::array<float, kNumToneBreakpoints> gainDb; // at kToneBreakpoints
};

// clang-format off
inline constexpr std::array<TypeGainCurveRow, kNumDelayTypes> kTypeGainCurves {{
    {{ -22.6093f, -17.8110f, -13.0170f, -10.6256f, -8.2455f, -3.6224f, -1.5586f, 0.0f, 0.5935f, -0.0368f, -1.6179f, -3.6917f, -5.9679f, -8.3202f, -13.0927f, -17.8869f }}, // Clean
    {{ -22.7128f, -17.9094f, -13.1114f, -10.7180f, -8.3353f, -3.6972f, -1.6095f, 0.0f, 0.6734f,  0.1196f, -1.4177f, -3.4746f, -5.7464f, -8.0986f, -12.8733f, -17.6697f }}, // Digital
    {{ -22.1031f, -17.3027f, -12.5069f, -10.1168f, -7.7430f, -3.1923f, -1.2651f, 0.0f, 0.1520f, -0.8820f, -2.6991f, -4.8815f, -7.2069f, -9.5847f, -14.3851f, -19.1970f }}, // Slap
    {{ -22.7207f, -17.9562f, -13.1686f, -10.7754f, -8.3905f, -3.7380f, -1.6337f, 0.0f, 0.6921f,  0.1300f, -1.4413f, -3.5403f, -5.8524f, -8.2410f, -13.0769f, -17.9222f }}, // Analog
    {{ -23.0155f, -18.2608f, -13.4706f, -11.0742f, -8.6835f, -3.9889f, -1.8088f, 0.0f, 1.0000f,  0.7740f, -0.5819f, -2.5881f, -4.8690f, -7.2494f, -12.0865f, -16.9358f }}, // Tape
    {{ -23.1781f, -18.4781f, -13.7186f, -11.3314f, -8.9448f, -4.2232f, -1.9758f, 0.0f, 1.3211f,  1.4874f,  0.3966f, -1.5119f, -3.7840f, -6.1865f, -11.0822f, -15.9821f }}, // Old Tape
    {{ -22.5920f, -17.7846f, -12.9833f, -10.5891f, -8.2069f, -3.5853f, -1.5317f, 0.0f, 0.5456f, -0.1365f, -1.7531f, -3.8463f, -6.1330f, -8.4917f, -13.2715f, -18.0701f }}, // Rich Mod
    {{ -23.2309f, -18.4227f, -13.6170f, -11.2173f, -8.8237f, -4.1115f, -1.8970f, 0.0f, 1.1784f,  1.1861f,  0.0140f, -1.8908f, -4.1200f, -6.4702f, -11.2675f, -16.0860f }}, // Phasey
    {{ -20.6942f, -16.7298f, -12.3562f, -10.1140f, -7.8542f, -3.4035f, -1.4200f, 0.0f, 0.3258f, -0.6640f, -2.5749f, -4.9058f, -7.3835f, -9.9017f, -14.9395f, -19.9398f }}, // BBD
    {{ -21.2037f, -17.0050f, -12.4115f, -10.0689f, -7.7230f, -3.2050f, -1.2639f, 0.0f, 0.1073f, -1.0295f, -2.9635f, -5.2755f, -7.6870f, -10.1361f, -15.0096f, -19.9027f }}, // Lo-Fi
    {{ -22.7319f, -17.9385f, -13.1396f, -10.7440f, -8.3580f, -3.7093f, -1.6140f, 0.0f, 0.6621f,  0.0734f, -1.5101f, -3.5107f, -5.8202f, -8.2049f, -13.0326f, -17.8700f }}, // Diffused
    {{ -21.9940f, -17.1894f, -12.3937f, -10.0054f, -7.6350f, -3.1064f, -1.2105f, 0.0f, 0.0893f, -0.7833f, -2.3591f, -4.5348f, -6.8487f, -9.2146f, -13.9943f, -18.7903f }}, // Quartz
}};
// clang-format on

// "Slap" reads the delay at its time limited to this range.
inline constexpr float kSlapMinDelayMs = 30.0f;
inline constexpr float kSlapMaxDelayMs = 250.0f;
// The same range in seconds, as the reads scale it by the sample rate.
inline constexpr float kSlapMinDelaySeconds = kSlapMinDelayMs / 1000.0f;
inline constexpr float kSlapMaxDelaySeconds = kSlapMaxDelayMs / 1000.0f;

// Type index limited to 0..11. // any thread
constexpr int clampDelayType (int type) noexcept
{
    return type < 0 ? 0 : (type >= kNumDelayTypes ? kNumDelayTypes - 1 : type);
}

// The chain constants of a type (limited to 0..11). // any thread
constexpr DelayTypeProfile makeDelayTypeProfile (int type) noexcept
{
    return kDelayTypeProfiles[static_cast<std::size_t> (clampDelayType (type))];
}

// The block-rendering and chain behaviour of a type (limited to 0..11). // any thread
constexpr const DelayTypeBehaviour& delayTypeBehaviour (int type) noexcept
{
    return kDelayTypeBehaviours[static_cast<std::size_t> (clampDelayType (type))];
}

// "Analog", "Tape", "Old Tape", "BBD" and "Lo-Fi": a delay-time change bends the pitch instead of
// crossfading to the new read position. // any thread
constexpr bool isAnalogFamily (int type) noexcept
{
    return type >= 0 && type < kNumDelayTypes && kDelayTypeBehaviours[static_cast<std::size_t> (type)].analogFamily;
}

// The delay time in ms at which the type reads the delay: "Slap" limits it to 30..250 ms. // audio thread
float typeDelayTimeMs (int type, float delayTimeMs) noexcept;

// Samples of the unheard pre-roll of a switch to `type`: at least 1. // audio thread
int typeSwitchPreRollSamples (int type, double sampleRate) noexcept;

// Linear gain that offsets the loudness change of the tone tilt for a type: exactly 1 at tone 50,
// interpolated in dB between the breakpoints; tone limited to 0..100 (NaN counts as 50). // audio thread
float typeGainCurve (float tone, int type) noexcept;
