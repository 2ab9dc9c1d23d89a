#pragma once

// The reverb model tables: which algorithm family renders a reverb model, which base model it
// builds on, the voicing record that shapes it and how long the model voice holds before it
// crossfades to it. Models are numbered 0..750 (the engine model id minus 19):
//   0..108   base models        family by id range, no voicing
//   109..492 derived models     family of their base model, generated voicing
//   493..748 extended models    FDN voice (families 8, 9) or a base family with a voicing row
//   749, 750 multi-type models  family 10
// Everything here is constant data and stateless functions, safe on any thread.

#include <array>
#include <cstdint>

enum class ReverbFamily : std::uint8_t
{
    LoopAllpassReverb = 0,
    QuadLineReverb = 1,
    AllpassChainReverb = 2,
    TappedGateReverb = 3,
    EarlyReflectionReverb = 4,
    AllpassDispersionReverb = 5,
    ReducedRateReverb = 6,
    RotatingMatrixReverb = 7,
    FdnDelayVoiceMode0 = 8,
    FdnDelayVoiceMode1 = 9,
    MultiTypeReverbVoice = 10,
};

struct ModelInfo
{
    ReverbFamily family;
    float holdMs; // hold before the model voice crossfades to this model
};

// 25 floats in a fixed order (fields 0..24); the family engine reads all but fields 1, 5 and 6,
// which nothing reads and which stay 1. The initialisers are the voicing of a base model.
struct ModelVoicing
{
    float sizeScale = 1.0f;         // 0
    float reserved1 = 1.0f;         // 1
    float diffusionOffset = 0.0f;   // 2
    float modRateScale = 1.0f;      // 3
    float modDepthScale = 1.0f;     // 4
    float reserved5 = 1.0f;         // 5
    float reserved6 = 1.0f;         // 6
    float toneScale = 1.0f;         // 7
    float lowCrossoverScale = 1.0f; // 8
    float driveScale = 1.0f;        // 9
    float inputWidth = 1.0f;        // 10
    float earlyLevel = 1.0f;        // 11
    float lateLevel = 1.0f;         // 12
    float outputWidth = 1.0f;       // 13
    float outputLevel = 1.0f;       // 14
    float loopAmount = 0.0f;        // 15
    float loopFeedback = 0.0f;      // 16
    float loopCrossfeed = 0.0f;     // 17
    float loopLengthMs = 80.0f;     // 18
    float loopToneHz = 12000.0f;    // 19
    float loopDrive = 0.0f;         // 20
    float loopModDepthMs = 0.0f;    // 21
    float loopModRateScale = 0.2f;  // 22
    float outputMotion = 0.0f;      // 23
    float driftRateScale = 0.1f;    // 24
};
static_assert (sizeof (ModelVoicing) == 25 * sizeof (float), "the voicing record is 25 packed floats");

inline constexpr int kEngineModelIdOffset = 19; // reverb model id = engine model id - 19
inline constexpr int kFirstModelId = 0;
inline constexpr int kLastBaseModelId = 108;
inline constexpr int kFirstDerivedModelId = 109;
inline constexpr int kLastDerivedModelId = 492;
inline constexpr int kFirstExtendedModelId = 493;
inline constexpr int kLastExtendedModelId = 748;
inline constexpr int kFirstMultiTypeModelId = 749;
inline constexpr int kLastModelId = 750;
inline constexpr int kDerivedModelCount = kLastDerivedModelId - kFirstDerivedModelId + 1;    // 384
inline constexpr int kExtendedModelCount = kLastExtendedModelId - kFirstExtendedModelId + 1; // 256
inline constexpr int kExtendedValueCount = 18;

// What an extended model plays: the FDN voice in mode 0 or 1, or a base family with a voicing.
enum ExtendedModelKind : std::int32_t
{
    kExtendedKindFdnMode0 = 0,
    kExtendedKindFdnMode1 = 1,
    kExtendedKindBaseFamily = 2,
};

// One extended model. For the FDN kinds the values are the voice's own settings (value 0 is its
// time scale in ms); for the base-family kind they become voicing fields.
struct ExtendedModelRow
{
    const char* name;
    std::int32_t kind;      // ExtendedModelKind
    std::int32_t baseModel; // 0 for the FDN kinds
    float values[kExtendedValueCount];
};

// Base model of every derived model, in id order from 109.
extern const std::array<std::int32_t, kDerivedModelCount> derivedModelBase;
// Trait bits of every derived model, in id order from 109 (see makeModelVoicing).
extern const std::array<std::uint16_t, kDerivedModelCount> derivedModelTraits;
// One row per extended model, in id order from 493 (dsp/reverb/shared/ExtendedModelRows.cpp, written by
// tools/generate_extended_model_rows.py; rows without values of their own copy a listed row by
// the rule stated there).
extern const std::array<ExtendedModelRow, kExtendedModelCount> extendedModelRows;

// The row of an extended model id (493..748), or nullptr for any other id. // any thread
const ExtendedModelRow* getExtendedModelRow (int modelId) noexcept;

// Decay times (s) at which the level curves over decay are tabulated; shared by the model
// voice's decay level rows and the FDN reverb's output level compensation.
inline constexpr int kDecayBreakpointCount = 20;
inline constexpr std::array<float, kDecayBreakpointCount> kDecayBreakpointsSeconds = {
    0.1f, 0.13f, 0.17f, 0.22f, 0.3f, 0.4f,  0.55f, 0.75f, 1.0f,  1.4f,
    2.0f, 2.8f,  4.0f,  5.6f,  8.0f, 11.0f, 16.0f, 23.0f, 32.0f, 40.0f
};

// Level of a reverb model over its decay time, in dB at each decay breakpoint.
struct DecayLevelRow
{
    int modelId;
    std::array<float, kDecayBreakpointCount> levelsDb;
};

// The decay level row of a model, or nullptr when the model has none (its level is not
// corrected). // any thread
const DecayLevelRow* getDecayLevelRow (int modelId) noexcept;

// A level curve over decay read at decaySeconds (limited to 0.1..40 s), interpolated linearly
// in dB on a logarithmic decay axis between the breakpoints. // any thread
float interpolateDecayLevelDb (const std::array<float, kDecayBreakpointCount>& levelsDb, float decaySeconds) noexcept;

// Family and hold of a base model by id range; any id outside the ranges gives family 0 and
// 50 ms. // any thread
ModelInfo getBaseModelInfo (int modelId) noexcept;

// The base model that a derived or extended model builds on; every other id is returned
// unchanged. // any thread
int remapModelId (int modelId) noexcept;

// The voicing record of a model: generated for derived models, taken from the row for extended
// models of the base-family kind, the defaults for everything else. // any thread
ModelVoicing makeModelVoicing (int modelId) noexcept;

// Family and crossfade hold of any model id. // any thread
ModelInfo getModelInfo (int modelId) noexcept;

// Size factor of a room-size percentage (10..200 %, NaN counts as 100 %): 0.35 at 10 %, 0.68 at
// 25 %, 1 at 100 % and 1.55 at 200 %. // any thread
float modelSizeFactor (float sizePercent) noexcept;
