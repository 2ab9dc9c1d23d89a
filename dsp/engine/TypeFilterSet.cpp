#include "dsp/engine/TypeFilterSet.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/primitives/StageMath.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{

// The delay memory never holds more than +-4, so nothing larger reaches the chain from the
// engine; limiting here keeps every state bounded whatever a caller feeds in.
constexpr float kChainInputLimit = 4.0f;

// Filter designs stay clear of the Nyquist frequency at every rate.
float limitDesignFrequency (float hz, double sampleRate) noexcept
{
    return std::min (std::max (hz, 20.0f), static_cast<float> (0.45 * sampleRate));
}

using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
using vyrShaping::clampSelect;

// Values the chain computes once per stereo frame and uses on both channels.
struct TypeStageShared
{
    float tone01;
    float envelope;
    float compression;
    float peakBoost;
    float highPassHz;
    float lowPassHz;
    float saturationMix;
    float drive; // saturator drive, 1 and up
    float bias;
    float plainNorm;
    float biasOffset;
    float biasNorm;
};

// The square root of the drive share (none for Quartz), worked out again only when the drive moved.
template <int type> float driveRoot (TypeFilterSet& set, float drive) noexcept
{
    const float d01 = type == kDelayTypeQuartz ? 0.0f : clampSelect (drive / 100.0f, 0.0f, 1.0f);
    if (d01 != set.driveRootInput)
    {
        set.driveRootInput = d01;
        set.driveRoot = std::sqrt (d01);
    }
    return set.driveRoot;
}

// The saturator's norm without bias, worked out again only when the drive moved.
forcedinline float plainNorm (TypeFilterSet& set, float drive) noexcept
{
    if (drive != set.plainNormDrive)
    {
        set.plainNormDrive = drive;
        set.plainNorm = std::max (1.0f, std::pow (drive, 0.85f));
    }
    return set.plainNorm;
}

void assignCoefficients (BiquadCoeffs<float>& target, const std::array<float, 6>& design) noexcept
{
    target = BiquadCoeffs<float>::fromDesign (design);
}

void repeatInLanes (float (&lanes)[4], float value) noexcept
{
    std::fill (std::begin (lanes), std::end (lanes), value);
}

void copyToLanes (float (&lanes)[3][4], const TptFilter& filter) noexcept
{
    const auto k = filter.getCoefficients();
    repeatInLanes (lanes[0], k.g);
    repeatInLanes (lanes[1], k.h);
    repeatInLanes (lanes[2], k.gPlusR2);
}

void copyToLanes (float (&lanes)[5][4], const BiquadCoeffs<float>& k) noexcept
{
    repeatInLanes (lanes[0], k.b0);
    repeatInLanes (lanes[1], k.b1);
    repeatInLanes (lanes[2], k.b2);
    repeatInLanes (lanes[3], k.a1);
    repeatInLanes (lanes[4], k.a2);
}

// The stereo form's copies of every filter coefficient, after any of them changed.
void copyCoefficientsToLanes (TypeFilterSet& set) noexcept
{
    copyToLanes (set.lanes.highPassCoefficients, set.highPass);
    copyToLanes (set.lanes.lowPassCoefficients, set.lowPass);
    copyToLanes (set.lanes.peakCoefficients, set.peakCoefficients);
    copyToLanes (set.lanes.shelfCoefficients, set.shelfCoefficients);
}

// The scale of the tape saturator's curve: its slope at 0 is 1 (with tanh) once the curve's value
// at 0, `offset`, is taken off.
forcedinline float biasNorm (float offset, float drive) noexcept
{
    return 1.0f / std::max ((1.0f - offset * offset) * drive, 0.05f);
}

// The chain is compiled once per delay type: the type's rows are constants in each copy, so
// the stages a type does not use cost nothing.

// The filter cut-offs of a control tick, for the frame's tone and envelope.
template <int type>
forcedinline void filterCutoffs (TypeStageShared& s, const TypeFilterSet& set, const TypeStageControls& c,
                                 float delayTimeMs) noexcept
{
    constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
    const auto nyquistGuardHz = static_cast<float> (0.45 * set.sampleRate);
    const float darkening = behaviour.overloadDarkening * c.over * (0.45f + 0.55f * s.envelope) +
                            behaviour.levelDarkening * std::clamp (0.35f * c.fbFinal + 0.65f * s.envelope, 0.0f, 1.0f);
    const float lpScale = std::clamp (
        1.0f - 0.44f * darkening - 0.5f * behaviour.timeDarkening * std::clamp (delayTimeMs / 2000.0f, 0.0f, 1.0f),
        0.14f, 1.0f);

    s.highPassHz = profile.highPassHz < 10.0f ? 10.0f : std::min (profile.highPassHz, nyquistGuardHz);
    const float lowPassHz =
        (profile.lowPassDarkHz + (profile.lowPassBrightHz - profile.lowPassDarkHz) * s.tone01) * lpScale;
    s.lowPassHz = lowPassHz < 250.0f ? 250.0f : std::min (lowPassHz, nyquistGuardHz);
}

// The per-frame values of the chain (see TypeStageShared). The filter cut-offs are only read on
// a control tick and are worked out only then; the square root of the drive and the saturator's
// power norm are kept in the set while their inputs stay the same.
template <int type>
forcedinline void computeShared (TypeStageShared& s, TypeFilterSet& set, const TypeStageControls& c, float delayTimeMs,
                                 bool withBiasTerms = true) noexcept
{
    constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];

    s.tone01 = clampSelect (c.tone / 100.0f, 0.0f, 1.0f);
    s.envelope = clampSelect (2.4f * c.env, 0.0f, 1.0f);

    if (c.controlTick)
        filterCutoffs<type> (s, set, c, delayTimeMs);

    s.compression = behaviour.overloadCompression * c.over;
    s.peakBoost = behaviour.overloadPeak * c.over;

    const float sq = driveRoot<type> (set, c.drive);
    const float lk = behaviour.levelDrive * clampSelect (0.75f * s.envelope + 0.25f * c.fbFinal, 0.0f, 1.0f);
    const float od = behaviour.overloadDrive * c.over;
    const float satA = clampSelect (
        0.35f * lk + std::clamp (profile.saturationBase, 0.0f, 1.0f) + 1.25f * sq + 0.46f * od, 0.0f, 1.0f);
    s.saturationMix = clampSelect (0.28f * lk + profile.mixBase + 0.65f * sq + 0.52f * od, 0.0f, 1.0f);
    s.drive = 1.0f + 8.0f * satA + 4.0f * sq + 3.5f * od;

    s.bias = behaviour.tapeBiasAmount > 1.0e-4f ? 0.035f * behaviour.tapeBiasAmount * (s.envelope + 0.4f) : 0.0f;

    if (s.saturationMix > 1.0e-4f && type != kDelayTypeLoFi)
    {
        if (s.bias == 0.0f)
        {
            s.plainNorm = plainNorm (set, s.drive);
        }
        else if (withBiasTerms)
        {
            s.biasOffset = softSaturate (s.bias * s.drive, c.analogCurveRational);
            s.biasNorm = biasNorm (s.biasOffset, s.drive);
        }
    }
}

// The peak filter's frequency, gain and Q for this frame, and whether it runs.
struct PeakSetting
{
    float hz, db, q;
    bool active;
};

template <int type> forcedinline PeakSetting peakSetting (const TypeFilterSet& set, const TypeStageShared& s) noexcept
{
    constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
    PeakSetting p;
    p.hz = profile.peakHz > 0.0f ? profile.peakHz : behaviour.defaultPeakHz;
    p.db = profile.peakDb + s.peakBoost * (2.2f + 3.4f * s.envelope);
    p.q = clampSelect (profile.peakQ + 0.95f * s.peakBoost, 0.35f, 2.6f);
    p.active = p.hz > 0.0f && std::abs (p.db) > 0.01f && set.coefficientsPrepared;
    return p;
}

template <int type> forcedinline bool shelfActive (const TypeFilterSet& set) noexcept
{
    constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    return profile.shelfHz > 0.0f && std::abs (profile.shelfDb) > 0.01f && set.coefficientsPrepared;
}

// Whether each filter's setting moved beyond its threshold from the one its coefficients hold.
forcedinline bool highPassMoved (const TypeFilterSet& set, float hz) noexcept
{
    return std::abs (hz - set.highPassCacheHz) > 0.5f;
}
forcedinline bool lowPassMoved (const TypeFilterSet& set, float hz) noexcept
{
    return std::abs (hz - set.lowPassCacheHz) > 0.5f;
}
forcedinline bool peakMoved (const TypeFilterSet& set, const PeakSetting& peak) noexcept
{
    return peak.active && (std::abs (peak.hz - set.peakCacheHz) > 0.5f ||
                           std::abs (peak.db - set.peakCacheDb) > 0.05f || std::abs (peak.q - set.peakCacheQ) > 0.001f);
}
forcedinline bool shelfMoved (const TypeFilterSet& set, const DelayTypeProfile& profile, bool shelfOn) noexcept
{
    return shelfOn && (std::abs (profile.shelfHz - set.shelfCacheHz) > 0.5f ||
                       std::abs (profile.shelfDb - set.shelfCacheDb) > 0.05f ||
                       std::abs (profile.shelfQ - set.shelfCacheQ) > 0.001f);
}

// On a control tick: the filters take the frame's settings where they moved beyond their
// thresholds. Both channels share every setting, so this runs once per frame. Returns whether any
// coefficient changed.
bool updateFilterSettings (TypeFilterSet& set, float highPassHz, float lowPassHz, const DelayTypeProfile& profile,
                           const PeakSetting& peak, bool shelfOn) noexcept
{
    const double fs = set.sampleRate;
    bool moved = false;
    if (highPassMoved (set, highPassHz))
    {
        set.highPass.setCutoffFrequency (highPassHz);
        set.highPassCacheHz = highPassHz;
        copyToLanes (set.lanes.highPassCoefficients, set.highPass);
        moved = true;
    }
    if (lowPassMoved (set, lowPassHz))
    {
        set.lowPass.setCutoffFrequency (lowPassHz);
        set.lowPassCacheHz = lowPassHz;
        copyToLanes (set.lanes.lowPassCoefficients, set.lowPass);
        moved = true;
    }
    if (peakMoved (set, peak))
    {
        assignCoefficients (set.peakCoefficients,
                            ArrayCoefficients::makePeakFilter (fs, limitDesignFrequency (peak.hz, fs), peak.q,
                                                               decibelsToGainAboveFloor (peak.db, -100.0f)));
        set.peakCacheHz = peak.hz;
        set.peakCacheDb = peak.db;
        set.peakCacheQ = peak.q;
        copyToLanes (set.lanes.peakCoefficients, set.peakCoefficients);
        moved = true;
    }
    if (shelfMoved (set, profile, shelfOn))
    {
        assignCoefficients (set.shelfCoefficients,
                            ArrayCoefficients::makeHighShelf (fs, limitDesignFrequency (profile.shelfHz, fs),
                                                              std::max (profile.shelfQ, 0.1f),
                                                              decibelsToGainAboveFloor (profile.shelfDb, -100.0f)));
        set.shelfCacheHz = profile.shelfHz;
        set.shelfCacheDb = profile.shelfDb;
        set.shelfCacheQ = profile.shelfQ;
        copyToLanes (set.lanes.shelfCoefficients, set.shelfCoefficients);
        moved = true;
    }
    return moved;
}

// Whether updateFilterSettings would change a filter: its thresholds, checked where the caller
// runs, so a tick on which nothing moved costs no call.
forcedinline bool filterSettingsMoved (const TypeFilterSet& set, float highPassHz, float lowPassHz,
                                       const DelayTypeProfile& profile, const PeakSetting& peak, bool shelfOn) noexcept
{
    return highPassMoved (set, highPassHz) || lowPassMoved (set, lowPassHz) || peakMoved (set, peak) ||
           shelfMoved (set, profile, shelfOn);
}

// sin (phase) of the phaser's sweep: the stages' fast sine over one turn (a phase beyond it, as
// the right channel's half-turn offset gives, comes back by one turn), the library's elsewhere.
float phaserSine (float phase) noexcept
{
    constexpr float kTurn = 2.0f * vyrMath::pi<float>;
    if (phase > kTurn && phase < 2.0f * kTurn)
        phase -= kTurn; // exact: the difference of two floats within a factor of two
    return phase >= 0.0f && phase <= kTurn ? sinRadians (phase) : std::sin (phase);
}
} // namespace

void prepareEngineFilters (TypeFilterSet& set, double sampleRate)
{
    const double a = std::max (sampleRate, 1000.0);

    set.tube.eq1 = makePeakingEqCoefficients (a, 800.0, 0.8, 2.5);
    set.tube.eq2 = makePeakingEqCoefficients (a, 2400.0, 0.8, 2.0);
    set.tube.dcBlockerPole = std::exp (-vyrMath::twoPi<double> * 20.0 / a);
    set.tube.lowpassCoef = 1.0 - std::exp (-vyrMath::twoPi<double> * std::min (0.35 * a, 14000.0) / a);
    resetBiquadState (set.tube);

    assignCoefficients (
        set.peakCoefficients,
        ArrayCoefficients::makePeakFilter (sampleRate, limitDesignFrequency (1000.0f, sampleRate), 0.707f, 1.0f));
    assignCoefficients (
        set.shelfCoefficients,
        ArrayCoefficients::makeHighShelf (sampleRate, limitDesignFrequency (8000.0f, sampleRate), 0.707f, 1.0f));
    set.coefficientsPrepared = true;

    auto& hp = set.highPass;
    hp.prepare (sampleRate);
    hp.setType (TptFilter::Type::highpass);
    hp.setResonance (0.707f);
    hp.setCutoffFrequency (20.0f);

    auto& lp = set.lowPass;
    lp.prepare (sampleRate);
    lp.setType (TptFilter::Type::lowpass);
    lp.setResonance (0.707f);
    lp.setCutoffFrequency (static_cast<float> (std::min (0.49 * sampleRate, 20000.0)));

    copyCoefficientsToLanes (set);
    set.sampleRate = sampleRate;
    prepareTypeFilterSet (set);
}

void forgetCachedSettings (TypeFilterSet& set) noexcept
{
    set.highPassCacheHz = set.lowPassCacheHz = -1.0f;
    set.peakCacheHz = -1.0f;
    set.peakCacheDb = 999.0f;
    set.peakCacheQ = -1.0f;
    set.shelfCacheHz = -1.0f;
    set.shelfCacheDb = 999.0f;
    set.shelfCacheQ = -1.0f;
}

void prepareTypeFilterSet (TypeFilterSet& set) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        set.heldSample[ch] = 0.0f;
        set.holdCounter[ch] = 0;
    }
    set.inputPower = set.outputPower = 1.0e-8f;
    set.autoGain = 1.0f;
    resetBiquadState (set.tube);

    auto& lanes = set.lanes;
    for (auto* state : { &lanes.highPass, &lanes.lowPass, &lanes.peak, &lanes.shelf })
        std::memset (state, 0, sizeof (*state));
    std::memset (lanes.phaser, 0, sizeof (lanes.phaser));
    std::memset (lanes.phaserFeedback, 0, sizeof (lanes.phaserFeedback));

    forgetCachedSettings (set);
}

void copyLeftPhaserToRight (TypeFilterSet& set) noexcept
{
    for (auto& stage : set.lanes.phaser)
        stage[1] = stage[0];
    set.lanes.phaserFeedback[1] = set.lanes.phaserFeedback[0];
}

namespace
{
//==============================================================================
// The stereo form: the left channel in lane 0, the right one in lane 1. Every lane goes through
// its channel's operations in their order; what is decided per channel on audio (the limiter,
// non-finite values) is a select per lane, and what is decided per frame is one branch for both
// channels.

// std::clamp (x, lo, hi) and std::max (x, lo) per lane, a NaN passing through as it passes through
// them.
Float4 clampLanes (Float4 x, float lo, float hi) noexcept
{
    return min (Float4::filled (hi), max (Float4::filled (lo), x));
}

Float4 maxLanes (Float4 x, float lo) noexcept
{
    return max (Float4::filled (lo), x);
}

Float4 stereoLanes (float left, float right) noexcept
{
    return Float4::of (left, right, 0.0f, 0.0f);
}

float thirdLane (Float4 x) noexcept
{
    alignas (16) float v[4];
    x.store (v);
    return v[2];
}

// Non-finite input becomes 0 on every lane; the rest is limited to the delay memory bound.
Float4 sanitiseLanes (Float4 x) noexcept
{
    return select (isFinite (x), clampLanes (x, -kChainInputLimit, kChainInputLimit), Float4::filled (0.0f));
}

// rationalTanh on every lane.
forcedinline Float4 rationalTanhLanes (Float4 v) noexcept
{
    const Float4 x = clampLanes (v, -3.0f, 3.0f);
    const Float4 x2 = x * x;
    return x * (Float4::filled (27.0f) + x2) / (Float4::filled (27.0f) + Float4::filled (9.0f) * x2);
}

// softSaturate per lane: rationalTanh on every lane, or tanh on the left and the right lane (the
// others 0).
Float4 softSaturateLanes (Float4 v, bool rational) noexcept
{
    if (rational)
        return rationalTanhLanes (v);
    return stereoLanes (std::tanh (firstLane (v)), std::tanh (secondLane (v)));
}

// softSaturate on every lane.
forcedinline Float4 softSaturateAllLanes (Float4 v, bool rational) noexcept
{
    if (rational)
        return rationalTanhLanes (v);
    alignas (16) float x[4];
    v.store (x);
    return Float4::of (std::tanh (x[0]), std::tanh (x[1]), std::tanh (x[2]), std::tanh (x[3]));
}

// quantiseToBits on every lane, for a word length below 23.5 bits.
forcedinline Float4 quantiseToBitsLanes (Float4 v, float bits) noexcept
{
    const Float4 steps = Float4::filled (vyrShaping::quantisationSteps (bits));
    return vyrTimeLanes::roundHalfAway (steps * v) / steps;
}

// One sample through both channels of a state-variable filter: its high-pass or low-pass output.
template <bool highPass>
forcedinline Float4 runStateVariableLanes (float (&state)[2][4], const float (&k)[3][4], Float4 x) noexcept
{
    const Float4 g = Float4::load (k[0]), h = Float4::load (k[1]), gPlusR2 = Float4::load (k[2]);
    const Float4 s1 = Float4::load (state[0]), s2 = Float4::load (state[1]);
    const Float4 yHP = h * (x - s1 * gPlusR2 - s2);
    const Float4 yBP = yHP * g + s1;
    (yHP * g + yBP).store (state[0]);
    const Float4 yLP = yBP * g + s2;
    (yBP * g + yLP).store (state[1]);
    return highPass ? yHP : yLP;
}

forcedinline Float4 runBiquadLanes (float (&state)[2][4], const float (&k)[5][4], Float4 x) noexcept
{
    const Float4 b0 = Float4::load (k[0]), b1 = Float4::load (k[1]), b2 = Float4::load (k[2]);
    const Float4 a1 = Float4::load (k[3]), a2 = Float4::load (k[4]);
    const Float4 y = b0 * x + Float4::load (state[0]);
    (b1 * x - a1 * y + Float4::load (state[1])).store (state[0]);
    (b2 * x - a2 * y).store (state[1]);
    return y;
}

Float4 runPhaserLanes (TypeStageLanes& lanes, Float4 y, float depthAmt, float modPhase) noexcept
{
    const float dd = std::clamp (1.15f * depthAmt + 0.08f, 0.0f, 1.0f);
    const Float4 sine = stereoLanes (phaserSine (modPhase + 0.0f), phaserSine (modPhase + vyrMath::pi<float>));
    const Float4 a =
        Float4::filled (0.18f) + Float4::filled (0.54f) * (Float4::filled (0.5f) + Float4::filled (0.5f) * sine);

    Float4 u = y + Float4::filled (0.1f + 0.32f * dd) * Float4::load (lanes.phaserFeedback);
    for (auto& stage : lanes.phaser)
    {
        const Float4 state = Float4::load (stage);
        const Float4 q = state - a * u;
        (a * q + u).store (stage);
        u = q;
    }
    (Float4::filled (0.45f) * clampLanes (u, -1.0f, 1.0f)).store (lanes.phaserFeedback);
    return y + (u - y) * Float4::filled (0.35f + 0.5f * dd);
}

// The unused type argument lets the dispatcher pass its own arguments on unchanged.
template <int type>
TypeStageOutput stereoFrameFor (TypeFilterSet& set, int /* type */, float dL, float dR, const TypeStageControls& c,
                                juce::Random& random) noexcept
{
    constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
    const bool rational = c.analogCurveRational;
    auto& lanes = set.lanes;

    const Float4 in = sanitiseLanes (stereoLanes (dL, dR));

    TypeStageShared s{};
    // Only "Slap" reads at a time of its own.
    // The rational tape curve works out its offset in a spare lane of the saturator (below).
    computeShared<type> (s, set, c, type == kDelayTypeSlap ? typeDelayTimeMs (type, c.delayTimeMs) : c.delayTimeMs,
                         !rational);
    // Only whether the peak filter is on is needed every frame; its full setting only on a
    // control tick.
    const bool peakOn = peakSetting<type> (set, s).active;
    const bool shelfOn = shelfActive<type> (set);
    if (c.controlTick)
        updateFilterSettings (set, s.highPassHz, s.lowPassHz, profile, peakSetting<type> (set, s), shelfOn);

    Float4 y = runStateVariableLanes<true> (lanes.highPass, lanes.highPassCoefficients, in);
    y = finiteOrZero (runStateVariableLanes<false> (lanes.lowPass, lanes.lowPassCoefficients, y));

    if (peakOn)
        y = runBiquadLanes (lanes.peak, lanes.peakCoefficients, y);
    if (shelfOn)
        y = runBiquadLanes (lanes.shelf, lanes.shelfCoefficients, y);

    if constexpr (behaviour.warmthAmount > 1.0e-4f)
    {
        const Float4 kd = Float4::filled (1.65f + 0.55f * s.envelope);
        const Float4 sat =
            Float4::filled (0.88f) * softSaturateLanes (kd * y, rational) / kd + Float4::filled (0.12f) * y;
        const Float4 t = clampLanes ((abs (sat) - Float4::filled (0.0015f)) / Float4::filled (0.018f), 0.0f, 1.0f);
        y = y +
            ((Float4::filled (0.72f) + Float4::filled (0.28f) * t) * sat - y) * Float4::filled (behaviour.warmthAmount);
    }

    if (s.compression > 1.0e-4f)
    {
        const float k2 = 1.25f + 3.1f * s.compression;
        const Float4 r = softSaturateLanes (Float4::filled (k2) * y, rational) /
                         Float4::filled (std::max (softSaturate (k2, rational), 0.25f));
        const float m = std::clamp (0.24f + 0.54f * s.compression, 0.0f, 0.78f);
        y = Float4::filled (1.0f + s.compression * (0.12f - 0.2f * s.envelope)) * (y + (r - y) * Float4::filled (m));
    }

    if constexpr (profile.phaser)
        y = runPhaserLanes (lanes, y, c.depthAmt, c.modPhase);

    if (s.saturationMix > 1.0e-4f)
    {
        const Float4 drive = Float4::filled (s.drive);
        Float4 sat;
        if constexpr (type == kDelayTypeLoFi)
        {
            const float nL = 0.02f * (2.0f * random.nextFloat() - 1.0f);
            const float nR = 0.02f * (2.0f * random.nextFloat() - 1.0f);
            if (nL == 0.0f || nR == 0.0f)
            {
                const auto one = [&] (float v, float n)
                {
                    return n == 0.0f ? softSaturate (s.drive * v, rational) / std::max (1.0f, std::pow (s.drive, 0.85f))
                                     : biasedSaturate (v, s.drive, n, 1.0f, rational);
                };
                sat = stereoLanes (one (firstLane (y), nL), one (secondLane (y), nR));
            }
            else
            {
                const Float4 n = stereoLanes (nL, nR);
                const Float4 a = softSaturateLanes (drive * n, rational);
                const Float4 b = softSaturateLanes (drive * (y + n), rational);
                const Float4 curve = (b - a) / maxLanes (drive * (Float4::filled (1.0f) - a * a), 0.05f);
                sat = y + (curve - y) * Float4::filled (1.0f);
            }
        }
        else if (s.bias == 0.0f)
        {
            sat = softSaturateLanes (drive * y, rational) / Float4::filled (s.plainNorm);
        }
        else if (rational)
        {
            // Lane 2 takes the curve's input at 0, bias * drive, so one evaluation gives the
            // curve and its offset.
            const Float4 input = drive * (y + Float4::filled (s.bias));
            const Float4 curve = softSaturateLanes (withUpperLanes (input, s.bias * s.drive), true);
            const float offset = thirdLane (curve);
            sat = (curve - Float4::filled (offset)) * Float4::filled (biasNorm (offset, s.drive));
        }
        else
        {
            sat = (softSaturateLanes (drive * (y + Float4::filled (s.bias)), false) - Float4::filled (s.biasOffset)) *
                  Float4::filled (s.biasNorm);
        }
        y = y + (sat - y) * Float4::filled (s.saturationMix);
    }

    if constexpr (profile.bits < 23.5f)
        y = quantiseToBitsLanes (y, profile.bits);

    if constexpr (profile.holdFactor > 1.5f)
    {
        const int n = static_cast<int> (profile.holdFactor + (1.0f - profile.holdFactor) * s.tone01);
        const float v[2] = { firstLane (y), secondLane (y) };
        for (int ch = 0; ch < 2; ++ch)
        {
            if (++set.holdCounter[ch] >= n + 1)
            {
                set.holdCounter[ch] = 0;
                set.heldSample[ch] = quantiseToBits (v[ch], profile.bits);
            }
        }
        y = stereoLanes (set.heldSample[0], set.heldSample[1]);
    }

    if constexpr (type == kDelayTypeQuartz)
    {
        float left = firstLane (y), right = secondLane (y);
        set.tube.processStereo (left, right, c.drive / 100.0f);
        y = stereoLanes (left, right);
    }

    const Float4 lim = Float4::filled (1.5f + 1.7f * c.over);
    const Mask4 limited = abs (y) > lim;
    if (anyOfFirstTwo (limited))
        y = select (limited, softSaturateLanes (y / lim, rational) * lim, y);
    y = clampLanes (finiteOrZero (y), -kTypeChainLimit, kTypeChainLimit);

    // The level match: the input and output powers side by side.
    const Float4 levels = interleaveLow (in, y); // dL, oL, dR, oR
    const Float4 squares = levels * levels;
    const Float4 power = c.stereoOut ? (squares + upperHalf (squares)) * Float4::filled (0.5f) : squares;
    Float4 smoothed = stereoLanes (set.inputPower, set.outputPower);
    smoothed = smoothed + (power - smoothed) * Float4::filled (c.onePole20ms);
    set.inputPower = firstLane (smoothed);
    set.outputPower = secondLane (smoothed);
    const Float4 guarded = smoothed + Float4::filled (1.0e-10f);
    const float ratio = firstLane (sqrt (guarded / swapPairs (guarded)));
    const float g = vyrShaping::clampSelect (ratio, behaviour.minimumAutoGain, 2.0f);
    set.autoGain += (g - set.autoGain) * c.onePole1ms;

    const Float4 wet = Float4::filled (behaviour.wetTrim) * y;
    const Float4 feedback = Float4::filled (set.autoGain) * y;
    return { firstLane (wet), secondLane (wet), firstLane (feedback), secondLane (feedback) };
}

//==============================================================================
// The run form: the stereo frame's operations frame after frame, with the filter states and the
// level match kept in locals for the whole run and what holds over the run worked out once.

// One state-variable filter step on every lane, giving both the high-pass and the low-pass.
forcedinline void stepStateVariableBoth (Float4& s1, Float4& s2, const Float4 (&k)[3], Float4 x, Float4& yHP,
                                         Float4& yLP) noexcept
{
    yHP = k[1] * (x - s1 * k[2] - s2);
    const Float4 yBP = yHP * k[0] + s1;
    s1 = yHP * k[0] + yBP;
    yLP = yBP * k[0] + s2;
    s2 = yBP * k[0] + yLP;
}

forcedinline Float4 stepBiquad (Float4& s1, Float4& s2, const Float4 (&k)[5], Float4 x) noexcept
{
    const Float4 y = k[0] * x + s1;
    s1 = k[1] * x - k[3] * y + s2;
    s2 = k[2] * x - k[4] * y;
    return y;
}

// The filter coefficients of the stereo form, in registers.
struct RunCoefficients
{
    Float4 highPass[3], lowPass[3], peak[5], shelf[5];

    void load (const TypeStageLanes& lanes) noexcept
    {
        for (int i = 0; i < 3; ++i)
        {
            highPass[i] = Float4::load (lanes.highPassCoefficients[i]);
            lowPass[i] = Float4::load (lanes.lowPassCoefficients[i]);
        }
        for (int i = 0; i < 5; ++i)
        {
            peak[i] = Float4::load (lanes.peakCoefficients[i]);
            shelf[i] = Float4::load (lanes.shelfCoefficients[i]);
        }
    }
};

// The frame terms of the chain that follow the wet envelope, for every frame of a stretch of a
// run, worked out four frames at a time: the operations of computeShared and peakSetting on each.
struct RunFrameTerms
{
    static constexpr int kFrames = 64;
    alignas (16) float envelopeInput[kFrames];     // what the reads give the engine's envelope ...
    alignas (16) float envelopeRise[kFrames];      // ... and its part in a rising ...
    alignas (16) float envelopeFall[kFrames];      // ... and a falling envelope
    alignas (16) float envelopeSteps[2 * kFrames]; // the two, frame by frame side by side
    alignas (16) float env[kFrames];               // the engine's envelope, then limited to 0..1 (controls.env)
    alignas (16) float envelope[kFrames];          // TypeStageShared::envelope
    alignas (16) float drive[kFrames];             // saturator drive
    alignas (16) float mix[kFrames];               // saturator mix
    alignas (16) float bias[kFrames];              // tape bias, 0 without
    alignas (16) float biasOffset[kFrames];        // the curve's value at 0 (rational curve)
    alignas (16) float norm[kFrames];              // its norm, or the plain power norm
    alignas (16) float warmthDrive[kFrames];
    alignas (16) float compressionGain[kFrames];
    alignas (16) float peakOn[kFrames]; // 1 where the peak filter runs
    alignas (16) float inLeft[kFrames]; // sanitised delay reads
    alignas (16) float inRight[kFrames];
    alignas (16) float outLeft[kFrames]; // the chain's output before the level match
    alignas (16) float outRight[kFrames];
    alignas (16) float gain[kFrames];         // the level match's target gain
    alignas (16) float powers[2 * kFrames];   // the level match's input and output power of each frame, unsmoothed
    alignas (16) float outPairs[2 * kFrames]; // the filters' output, left and right frame by frame
    alignas (16) float sweepLeft[kFrames];    // the phaser's allpass coefficient per channel
    alignas (16) float sweepRight[kFrames];
    alignas (16) float noiseLeft[kFrames]; // "Lo-Fi" noise of the saturator
    alignas (16) float noiseRight[kFrames];
};

// The saturator norms of a stretch of a run that the vector form leaves to the library: the
// power norm, or the tanh curve's offset and its norm (the last group's unused lanes and frames
// without saturation take a neutral norm). Kept out of line, so the library calls find few
// registers to save.
template <int type>
[[gnu::noinline]] void saturatorNorms (RunFrameTerms& t, int n, TypeFilterSet& set, bool rational) noexcept
{
    constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
    const int groups = (n + 3) & ~3;
    for (int j = 0; j < groups; ++j)
    {
        if (j >= n || !(t.mix[j] > 1.0e-4f) || type == kDelayTypeLoFi)
        {
            t.biasOffset[j] = 0.0f;
            t.norm[j] = 1.0f;
            continue;
        }
        if constexpr (behaviour.tapeBiasAmount > 1.0e-4f)
        {
            if (!rational)
            {
                const float offset = softSaturate (t.bias[j] * t.drive[j], false);
                t.biasOffset[j] = offset;
                t.norm[j] = biasNorm (offset, t.drive[j]);
            }
        }
        else
        {
            t.norm[j] = plainNorm (set, t.drive[j]);
        }
    }
}

// The phaser's allpass coefficient of phaserSine (phase) on every lane.
forcedinline Float4 phaserCoefficientLanes (Float4 phase) noexcept
{
    constexpr float kTurn = 2.0f * vyrMath::pi<float>;
    // A phase beyond one turn comes back by one turn; one outside 0..kTurn after that (as good as
    // never) takes the library's sine.
    phase = select (phase > Float4::filled (kTurn),
                    select (phase < Float4::filled (2.0f * kTurn), phase - Float4::filled (kTurn), phase), phase);
    Float4 sine = sinRadians (phase);
    alignas (16) float phases[4];
    phase.store (phases);
    if (!(phases[0] >= 0.0f && phases[0] <= kTurn && phases[1] >= 0.0f && phases[1] <= kTurn && phases[2] >= 0.0f &&
          phases[2] <= kTurn && phases[3] >= 0.0f && phases[3] <= kTurn))
    {
        alignas (16) float sines[4];
        sine.store (sines);
        for (int l = 0; l < 4; ++l)
            if (!(phases[l] >= 0.0f && phases[l] <= kTurn))
                sines[l] = std::sin (phases[l]);
        sine = Float4::load (sines);
    }
    return Float4::filled (0.18f) + Float4::filled (0.54f) * (Float4::filled (0.5f) + Float4::filled (0.5f) * sine);
}

// What holds over a run: the controls and computeShared's terms that do not follow the envelope.
template <int type> struct RunSettings
{
    static constexpr const DelayTypeProfile& profile = kDelayTypeProfiles[static_cast<std::size_t> (type)];
    static constexpr const DelayTypeBehaviour& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];

    TypeStageControls c;
    TypeStageShared s{};
    bool rational;
    float delayTimeMs;
    float sq, od; // square root of the drive, overload drive
    bool compressing;
    float compressionK2, compressionNorm, compressionMix;
    float tubeMix;
    bool shelfOn, peakPossible;
    float limit;
    float phaserFeedbackGain, phaserWet;

    RunSettings (TypeFilterSet& set, const TypeStageControls& controls) noexcept : c (controls)
    {
        rational = c.analogCurveRational;
        delayTimeMs = type == kDelayTypeSlap ? typeDelayTimeMs (type, c.delayTimeMs) : c.delayTimeMs;
        s.tone01 = clampSelect (c.tone / 100.0f, 0.0f, 1.0f);
        s.compression = behaviour.overloadCompression * c.over;
        s.peakBoost = behaviour.overloadPeak * c.over;
        sq = driveRoot<type> (set, c.drive);
        od = behaviour.overloadDrive * c.over;
        compressing = s.compression > 1.0e-4f;
        compressionK2 = 1.25f + 3.1f * s.compression;
        compressionNorm = compressing ? std::max (softSaturate (compressionK2, rational), 0.25f) : 1.0f;
        compressionMix = std::clamp (0.24f + 0.54f * s.compression, 0.0f, 0.78f);
        tubeMix = c.drive / 100.0f;
        shelfOn = shelfActive<type> (set);
        peakPossible =
            (profile.peakHz > 0.0f ? profile.peakHz : behaviour.defaultPeakHz) > 0.0f && set.coefficientsPrepared;
        limit = 1.5f + 1.7f * c.over;
        const float phaserDepth = std::clamp (1.15f * c.depthAmt + 0.08f, 0.0f, 1.0f);
        phaserFeedbackGain = 0.1f + 0.32f * phaserDepth;
        phaserWet = 0.35f + 0.5f * phaserDepth;
    }
};

// The engine's clock over a run: the control tick and the modulation phase of each frame.
struct RunClock
{
    const TypeStageRun& run;
    int countdown;
    float modPhase;

    explicit RunClock (const TypeStageRun& r) noexcept : run (r), countdown (r.controlCountdown), modPhase (r.modPhase)
    {
    }

    // Called once per frame, in order.
    bool tick (int i) noexcept
    {
        if (i == 0)
            return run.firstTick;
        const bool tick = --countdown <= 0;
        if (tick)
            countdown = run.controlTickSamples;
        return tick;
    }

    float phase (int i) noexcept
    {
        if (i > 0)
        {
            modPhase += run.modStep;
            if (modPhase >= vyrMath::twoPi<float>)
                modPhase -= vyrMath::twoPi<float>;
        }
        return modPhase;
    }
};

// The reads of a stretch and the engine's envelope after each of its frames (nextWetEnvelope):
// what the reads give the envelope four frames at a time, then its recursion frame by frame.
forcedinline void followEnvelope (RunFrameTerms& t, const float* left, const float* right, int n, float& envelope,
                                  bool stereoOut) noexcept
{
    std::copy (left, left + n, t.inLeft);
    std::copy (right, right + n, t.inRight);
    for (int j = n; j % 4 != 0; ++j)
        t.inLeft[j] = t.inRight[j] = 0.0f; // the last group's unused lanes

    for (int j = 0; j < n; j += 4)
    {
        const Float4 l = abs (Float4::load (t.inLeft + j)), r = abs (Float4::load (t.inRight + j));
        const Float4 env0 = stereoOut ? (l + r) * Float4::filled (0.5f) : l;
        env0.store (t.envelopeInput + j);
#if VYR_FLOAT4_SSE2
        const Float4 rise = Float4::filled (0.015f) * env0, fall = Float4::filled (0.0008f) * env0;
        interleaveLow (rise, fall).store (t.envelopeSteps + 2 * j);
        interleaveHigh (rise, fall).store (t.envelopeSteps + 2 * j + 4);
#else
        (Float4::filled (0.015f) * env0).store (t.envelopeRise + j);
        (Float4::filled (0.0008f) * env0).store (t.envelopeFall + j);
#endif
    }
#if VYR_FLOAT4_SSE2
    // The rising and the falling step side by side in lanes 0 and 1, the envelope in every lane.
    Float4 e = Float4::filled (envelope);
    const Float4 decay = Float4::of (0.985f, 0.9992f, 0.0f, 0.0f);
    VYR_UNROLL (4)
    for (int j = 0; j < n; ++j)
    {
        const Float4 upDown = loadTwo (t.envelopeSteps + 2 * j) + decay * e;
        e = select (loadFilled (t.envelopeInput + j) > e, broadcastLane<0> (upDown), broadcastLane<1> (upDown));
        storeFirst (e, t.env + j);
    }
    envelope = firstLane (e);
#else
    for (int j = 0; j < n; ++j)
    {
        envelope = nextWetEnvelope (envelope, left[j], right[j], stereoOut);
        t.env[j] = envelope;
    }
#endif
    for (int j = n; j % 4 != 0; ++j)
        t.env[j] = 0.0f;
}

// The sanitised reads and the terms that follow the envelope, four frames at a time: the
// operations of computeShared and peakSetting on each frame.
template <int type> forcedinline void envelopeTerms (RunFrameTerms& t, int n, const RunSettings<type>& r) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    constexpr const DelayTypeBehaviour& behaviour = RunSettings<type>::behaviour;
    for (int j = 0; j < n; j += 4)
    {
        const Float4 env = clampLanes (Float4::load (t.env + j), 0.0f, 1.0f);
        env.store (t.env + j);
        sanitiseLanes (Float4::load (t.inLeft + j)).store (t.inLeft + j);
        sanitiseLanes (Float4::load (t.inRight + j)).store (t.inRight + j);
        const Float4 e = clampLanes (Float4::filled (2.4f) * env, 0.0f, 1.0f);
        e.store (t.envelope + j);
        const Float4 lk = Float4::filled (behaviour.levelDrive) *
                          clampLanes (Float4::filled (0.75f) * e + Float4::filled (0.25f * r.c.fbFinal), 0.0f, 1.0f);
        const Float4 satA =
            clampLanes (Float4::filled (0.35f) * lk + Float4::filled (std::clamp (profile.saturationBase, 0.0f, 1.0f)) +
                            Float4::filled (1.25f * r.sq) + Float4::filled (0.46f * r.od),
                        0.0f, 1.0f);
        const Float4 mix = clampLanes (Float4::filled (0.28f) * lk + Float4::filled (profile.mixBase) +
                                           Float4::filled (0.65f * r.sq) + Float4::filled (0.52f * r.od),
                                       0.0f, 1.0f);
        const Float4 drive = Float4::filled (1.0f) + Float4::filled (8.0f) * satA + Float4::filled (4.0f * r.sq) +
                             Float4::filled (3.5f * r.od);
        mix.store (t.mix + j);
        drive.store (t.drive + j);
        if constexpr (behaviour.tapeBiasAmount > 1.0e-4f)
        {
            const Float4 bias = Float4::filled (0.035f * behaviour.tapeBiasAmount) * (e + Float4::filled (0.4f));
            bias.store (t.bias + j);
            if (r.rational)
            {
                const Float4 offset = rationalTanhLanes (bias * drive);
                offset.store (t.biasOffset + j);
                (Float4::filled (1.0f) / maxLanes ((Float4::filled (1.0f) - offset * offset) * drive, 0.05f))
                    .store (t.norm + j);
            }
        }
        if constexpr (behaviour.warmthAmount > 1.0e-4f)
            (Float4::filled (1.65f) + Float4::filled (0.55f) * e).store (t.warmthDrive + j);
        if (r.compressing)
            (Float4::filled (1.0f) +
             Float4::filled (r.s.compression) * (Float4::filled (0.12f) - Float4::filled (0.2f) * e))
                .store (t.compressionGain + j);
        const Float4 db = Float4::filled (profile.peakDb) +
                          Float4::filled (r.s.peakBoost) * (Float4::filled (2.2f) + Float4::filled (3.4f) * e);
        select (abs (db) > Float4::filled (0.01f), Float4::filled (1.0f), Float4::filled (0.0f)).store (t.peakOn + j);
    }
}

// The phaser's sweep: the modulation phase frame by frame, its coefficients four frames at a time.
forcedinline void phaserSweep (RunFrameTerms& t, int base, int n, RunClock& clock) noexcept
{
    for (int j = 0; j < n; ++j)
        t.sweepLeft[j] = clock.phase (base + j);
    for (int j = n; j % 4 != 0; ++j)
        t.sweepLeft[j] = 0.0f;
    for (int j = 0; j < n; j += 4)
    {
        const Float4 phase = Float4::load (t.sweepLeft + j);
        phaserCoefficientLanes (phase + Float4::filled (0.0f)).store (t.sweepLeft + j);
        phaserCoefficientLanes (phase + Float4::filled (vyrMath::pi<float>)).store (t.sweepRight + j);
    }
}

// The filters, and for the phaser type what comes before the phaser and the phaser itself, frame
// by frame on both channels side by side; the filter settings follow the control ticks. The
// states stay in registers over the stretch. The high-pass and the low-pass share one vector with
// a frame between them: the high-pass of frame j in lanes 0 and 1 beside the low-pass of frame
// j - 1 in lanes 2 and 3, each lane with the coefficients its frame had.
template <int type>
forcedinline void runFilters (TypeFilterSet& set, RunFrameTerms& t, int base, int n, RunSettings<type>& r,
                              RunClock& clock) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    auto& lanes = set.lanes;
    RunCoefficients k;
    k.load (lanes);
    Float4 sv[3]; // high-pass coefficients in lanes 0, 1, low-pass ones in lanes 2, 3
    for (int i = 0; i < 3; ++i)
        sv[i] = lowerHalves (k.highPass[i], k.lowPass[i]);
    Float4 sv1 = lowerHalves (Float4::load (lanes.highPass[0]), Float4::load (lanes.lowPass[0]));
    Float4 sv2 = lowerHalves (Float4::load (lanes.highPass[1]), Float4::load (lanes.lowPass[1]));
    Float4 pk1 = Float4::load (lanes.peak[0]), pk2 = Float4::load (lanes.peak[1]);
    Float4 sh1 = Float4::load (lanes.shelf[0]), sh2 = Float4::load (lanes.shelf[1]);
    Float4 phaser[6], phaserFeedback;
    if constexpr (profile.phaser)
    {
        for (int i = 0; i < 6; ++i)
            phaser[i] = Float4::load (lanes.phaser[i]);
        phaserFeedback = Float4::load (lanes.phaserFeedback);
    }

    // Frame j's control tick; on a change the high-pass lanes take their new coefficients at once.
    const auto tickAt = [&] (int j) noexcept
    {
        if (!clock.tick (base + j))
            return false;
        r.s.envelope = t.envelope[j];
        r.c.env = t.env[j];
        r.c.controlTick = true;
        filterCutoffs<type> (r.s, set, r.c, r.delayTimeMs);
        const PeakSetting peak = peakSetting<type> (set, r.s);
        if (!(filterSettingsMoved (set, r.s.highPassHz, r.s.lowPassHz, profile, peak, r.shelfOn) &&
              updateFilterSettings (set, r.s.highPassHz, r.s.lowPassHz, profile, peak, r.shelfOn)))
            return false;
        for (int i = 0; i < 3; ++i)
            sv[i] = lowerThenUpper (Float4::load (lanes.highPassCoefficients[i]), sv[i]);
        return true;
    };
    // Once the frame before the tick is through, the rest take theirs.
    const auto takeNewSettings = [&]() noexcept
    {
        k.load (lanes);
        for (int i = 0; i < 3; ++i)
            sv[i] = lowerThenUpper (sv[i], k.lowPass[i]);
    };
    // What follows the low-pass of frame f.
    const auto finishFrame = [&] (int f, Float4 lowPassOut) noexcept
    {
        Float4 y = finiteOrZero (upperHalfOverZero (lowPassOut));
        if (r.peakPossible && t.peakOn[f] != 0.0f)
            y = stepBiquad (pk1, pk2, k.peak, y);
        if (r.shelfOn)
            y = stepBiquad (sh1, sh2, k.shelf, y);

        if constexpr (profile.phaser)
        {
            static_assert (RunSettings<type>::behaviour.warmthAmount <= 1.0e-4f);
            if (r.compressing)
            {
                const Float4 v = softSaturateLanes (Float4::filled (r.compressionK2) * y, r.rational) /
                                 Float4::filled (r.compressionNorm);
                y = Float4::filled (t.compressionGain[f]) * (y + (v - y) * Float4::filled (r.compressionMix));
            }
            // runPhaserLanes with the frame's coefficients.
            const Float4 a = stereoLanes (t.sweepLeft[f], t.sweepRight[f]);
            Float4 u = y + Float4::filled (r.phaserFeedbackGain) * phaserFeedback;
            for (auto& stage : phaser)
            {
                const Float4 q = stage - a * u;
                stage = a * q + u;
                u = q;
            }
            phaserFeedback = Float4::filled (0.45f) * clampLanes (u, -1.0f, 1.0f);
            y = y + (u - y) * Float4::filled (r.phaserWet);
        }

        t.outLeft[f] = firstLane (y);
        t.outRight[f] = secondLane (y);
    };

    const Float4 zero = Float4::filled (0.0f);
    Float4 highPassOut, lowPassOut;
    {
        // Frame 0's high-pass alone: the low-pass lanes keep their state.
        const bool moved = tickAt (0);
        const Float4 before1 = sv1, before2 = sv2;
        stepStateVariableBoth (sv1, sv2, sv, stereoLanes (t.inLeft[0], t.inRight[0]), highPassOut, lowPassOut);
        sv1 = lowerThenUpper (sv1, before1);
        sv2 = lowerThenUpper (sv2, before2);
        if (moved)
            takeNewSettings();
    }
    for (int j = 1; j < n; ++j)
    {
        const bool moved = tickAt (j);
        stepStateVariableBoth (sv1, sv2, sv, lowerHalves (stereoLanes (t.inLeft[j], t.inRight[j]), highPassOut),
                               highPassOut, lowPassOut);
        finishFrame (j - 1, lowPassOut);
        if (moved)
            takeNewSettings();
    }
    {
        // The last frame's low-pass alone: the high-pass lanes keep their state.
        const Float4 before1 = sv1, before2 = sv2;
        stepStateVariableBoth (sv1, sv2, sv, lowerHalves (zero, highPassOut), highPassOut, lowPassOut);
        sv1 = lowerThenUpper (before1, sv1);
        sv2 = lowerThenUpper (before2, sv2);
        finishFrame (n - 1, lowPassOut);
    }
    for (int j = n; j % 4 != 0; ++j)
        t.outLeft[j] = t.outRight[j] = 0.0f;

    lowerHalves (sv1, zero).store (lanes.highPass[0]);
    lowerHalves (sv2, zero).store (lanes.highPass[1]);
    upperHalfOverZero (sv1).store (lanes.lowPass[0]);
    upperHalfOverZero (sv2).store (lanes.lowPass[1]);
    pk1.store (lanes.peak[0]);
    pk2.store (lanes.peak[1]);
    sh1.store (lanes.shelf[0]);
    sh2.store (lanes.shelf[1]);
    if constexpr (profile.phaser)
    {
        for (int i = 0; i < 6; ++i)
            phaser[i].store (lanes.phaser[i]);
        phaserFeedback.store (lanes.phaserFeedback);
    }
}

// runFilters for a type with both the peak and the shelf running: the peak and the shelf share a
// vector too, a frame behind the high-pass and the low-pass: step s runs the high-pass of frame s,
// the low-pass and the peak of frame s - 1 and the shelf of frame s - 2, each with the
// coefficients its frame had.
template <int type>
forcedinline void runFiltersPaired (TypeFilterSet& set, RunFrameTerms& t, int base, int n, RunSettings<type>& r,
                                    RunClock& clock) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    static_assert (!profile.phaser);
    auto& lanes = set.lanes;
    RunCoefficients k;
    k.load (lanes);
    Float4 sv[3], bq[5], shelfPending[5]; // high-pass | low-pass, peak | shelf coefficients
    for (int i = 0; i < 3; ++i)
        sv[i] = lowerHalves (k.highPass[i], k.lowPass[i]);
    for (int i = 0; i < 5; ++i)
        bq[i] = lowerHalves (k.peak[i], k.shelf[i]);
    Float4 sv1 = lowerHalves (Float4::load (lanes.highPass[0]), Float4::load (lanes.lowPass[0]));
    Float4 sv2 = lowerHalves (Float4::load (lanes.highPass[1]), Float4::load (lanes.lowPass[1]));
    Float4 bq1 = lowerHalves (Float4::load (lanes.peak[0]), Float4::load (lanes.shelf[0]));
    Float4 bq2 = lowerHalves (Float4::load (lanes.peak[1]), Float4::load (lanes.shelf[1]));
    const Float4 zero = Float4::filled (0.0f);
    Float4 highPassOut = zero, peakOut = zero;
    bool shelfDue = false;

    // One step; hp, lp and sh say which of the high-pass, the low-pass with the peak, and the
    // shelf have a frame in it (the others keep their state).
    const auto step = [&] (int s, bool hp, bool lp, bool sh, bool peakEveryFrame) VYR_ALWAYS_INLINE
    {
        bool moved = false;
        Float4 in = zero;
        if (hp)
        {
            if (clock.tick (base + s))
            {
                r.s.envelope = t.envelope[s];
                r.c.env = t.env[s];
                r.c.controlTick = true;
                filterCutoffs<type> (r.s, set, r.c, r.delayTimeMs);
                const PeakSetting peak = peakSetting<type> (set, r.s);
                moved = filterSettingsMoved (set, r.s.highPassHz, r.s.lowPassHz, profile, peak, r.shelfOn) &&
                        updateFilterSettings (set, r.s.highPassHz, r.s.lowPassHz, profile, peak, r.shelfOn);
                if (moved)
                    for (int i = 0; i < 3; ++i)
                        sv[i] = lowerThenUpper (Float4::load (lanes.highPassCoefficients[i]), sv[i]);
            }
            in = stereoLanes (t.inLeft[s], t.inRight[s]);
        }
        Float4 lowPassOut;
        const Float4 sv1Before = sv1, sv2Before = sv2;
        stepStateVariableBoth (sv1, sv2, sv, lowerHalves (in, highPassOut), highPassOut, lowPassOut);
        if (!hp)
        {
            sv1 = lowerThenUpper (sv1Before, sv1);
            sv2 = lowerThenUpper (sv2Before, sv2);
        }
        if (!lp)
        {
            sv1 = lowerThenUpper (sv1, sv1Before);
            sv2 = lowerThenUpper (sv2, sv2Before);
        }

        const Float4 x = upperThenLower (finiteOrZero (lowPassOut), peakOut);
        const Float4 bq1Before = bq1, bq2Before = bq2;
        Float4 y = stepBiquad (bq1, bq2, bq, x);
        if (!(lp && (peakEveryFrame || t.peakOn[s - 1] != 0.0f)))
        {
            y = lowerThenUpper (x, y);
            bq1 = lowerThenUpper (bq1Before, bq1);
            bq2 = lowerThenUpper (bq2Before, bq2);
        }
        if (sh)
        {
            storeUpperTwo (y, t.outPairs + 2 * (s - 2));
        }
        else
        {
            bq1 = lowerThenUpper (bq1, bq1Before);
            bq2 = lowerThenUpper (bq2, bq2Before);
        }
        peakOut = y;

        if (shelfDue)
        {
            for (int i = 0; i < 5; ++i)
                bq[i] = lowerThenUpper (bq[i], shelfPending[i]);
            shelfDue = false;
        }
        if (moved)
        {
            k.load (lanes);
            for (int i = 0; i < 3; ++i)
                sv[i] = lowerThenUpper (sv[i], k.lowPass[i]);
            for (int i = 0; i < 5; ++i)
            {
                bq[i] = lowerThenUpper (k.peak[i], bq[i]);
                shelfPending[i] = k.shelf[i];
            }
            shelfDue = true;
        }
    };

    // Whether the peak runs on every frame of the stretch, as it does but in overload (peakOn is
    // 1 or 0).
    bool peakEveryFrame = true;
    for (int j = 0; j < n; j += 4)
        peakEveryFrame = peakEveryFrame && !anyLane (Float4::load (t.peakOn + j) < Float4::filled (0.5f));
    step (0, true, false, false, false);
    step (1, n > 1, true, false, false);
    if (peakEveryFrame)
        for (int s = 2; s < n; ++s)
            step (s, true, true, true, true);
    else
        for (int s = 2; s < n; ++s)
            step (s, true, true, true, false);
    for (int s = std::max (2, n); s <= n + 1; ++s)
        step (s, false, s <= n, true, false);
    for (int j = n; j % 4 != 0; ++j)
        t.outPairs[2 * j] = t.outPairs[2 * j + 1] = 0.0f;
    for (int j = 0; j < n; j += 4)
    {
        const Float4 a = Float4::load (t.outPairs + 2 * j), b = Float4::load (t.outPairs + 2 * j + 4);
        evenLanes (a, b).store (t.outLeft + j);
        oddLanes (a, b).store (t.outRight + j);
    }

    lowerHalves (sv1, zero).store (lanes.highPass[0]);
    lowerHalves (sv2, zero).store (lanes.highPass[1]);
    upperHalfOverZero (sv1).store (lanes.lowPass[0]);
    upperHalfOverZero (sv2).store (lanes.lowPass[1]);
    lowerHalves (bq1, zero).store (lanes.peak[0]);
    lowerHalves (bq2, zero).store (lanes.peak[1]);
    upperHalfOverZero (bq1).store (lanes.shelf[0]);
    upperHalfOverZero (bq2).store (lanes.shelf[1]);
}

// "Lo-Fi" noise, drawn frame by frame for the saturating frames as the frame form draws it (the
// last group's unused lanes take a noise that is not 0). Returns whether a noise is exactly 0.
forcedinline bool drawNoise (RunFrameTerms& t, int n, juce::Random& random) noexcept
{
    bool silentNoise = false;
    for (int j = 0; j < ((n + 3) & ~3); ++j)
    {
        t.noiseLeft[j] = t.noiseRight[j] = 1.0f;
        if (j < n && t.mix[j] > 1.0e-4f)
        {
            t.noiseLeft[j] = 0.02f * (2.0f * random.nextFloat() - 1.0f);
            t.noiseRight[j] = 0.02f * (2.0f * random.nextFloat() - 1.0f);
            silentNoise = silentNoise || t.noiseLeft[j] == 0.0f || t.noiseRight[j] == 0.0f;
        }
    }
    return silentNoise;
}

// The saturator of one channel on four frames.
template <int type>
forcedinline Float4 saturateLanes (Float4 y, const RunFrameTerms& t, const float* noise, int j, bool silentNoise,
                                   bool rational) noexcept
{
    constexpr const DelayTypeBehaviour& behaviour = RunSettings<type>::behaviour;
    const Float4 mix = Float4::load (t.mix + j);
    const Mask4 saturating = mix > Float4::filled (1.0e-4f);
    if (!anyLane (saturating))
        return y;
    const Float4 drive = Float4::load (t.drive + j);
    Float4 sat;
    if constexpr (type == kDelayTypeLoFi)
    {
        // biasedSaturate with the noise as bias and a full mix.
        const Float4 n0 = Float4::load (noise + j);
        const Float4 a = softSaturateAllLanes (drive * n0, rational);
        const Float4 b = softSaturateAllLanes (drive * (y + n0), rational);
        const Float4 curve = (b - a) / maxLanes (drive * (Float4::filled (1.0f) - a * a), 0.05f);
        sat = y + (curve - y) * Float4::filled (1.0f);
        if (silentNoise)
        {
            // A noise of exactly 0 takes the plain curve (as good as never).
            alignas (16) float satLanes[4], yLanes[4], driveLanes[4];
            sat.store (satLanes);
            y.store (yLanes);
            drive.store (driveLanes);
            for (int l = 0; l < 4; ++l)
                if (noise[j + l] == 0.0f)
                    satLanes[l] = softSaturate (driveLanes[l] * yLanes[l], rational) /
                                  std::max (1.0f, std::pow (driveLanes[l], 0.85f));
            sat = Float4::load (satLanes);
        }
    }
    else if constexpr (behaviour.tapeBiasAmount > 1.0e-4f)
    {
        sat = (softSaturateAllLanes (drive * (y + Float4::load (t.bias + j)), rational) -
               Float4::load (t.biasOffset + j)) *
              Float4::load (t.norm + j);
    }
    else
    {
        sat = softSaturateAllLanes (drive * y, rational) / Float4::load (t.norm + j);
    }
    return select (saturating, y + (sat - y) * mix, y);
}

// The stages without memory between the filters and the hold: each channel four frames at a time.
template <int type>
forcedinline void runStagesWithoutMemory (RunFrameTerms& t, int n, const RunSettings<type>& r,
                                          bool silentNoise) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    constexpr const DelayTypeBehaviour& behaviour = RunSettings<type>::behaviour;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = ch == 0 ? t.outLeft : t.outRight;
        const float* noise = ch == 0 ? t.noiseLeft : t.noiseRight;
        for (int j = 0; j < n; j += 4)
        {
            Float4 y = Float4::load (out + j);
            if constexpr (!profile.phaser) // else the filter pass has run these
            {
                if constexpr (behaviour.warmthAmount > 1.0e-4f)
                {
                    const Float4 kd = Float4::load (t.warmthDrive + j);
                    const Float4 sat = Float4::filled (0.88f) * softSaturateAllLanes (kd * y, r.rational) / kd +
                                       Float4::filled (0.12f) * y;
                    const Float4 tw =
                        clampLanes ((abs (sat) - Float4::filled (0.0015f)) / Float4::filled (0.018f), 0.0f, 1.0f);
                    y = y + ((Float4::filled (0.72f) + Float4::filled (0.28f) * tw) * sat - y) *
                                Float4::filled (behaviour.warmthAmount);
                }
                if (r.compressing)
                {
                    const Float4 v = softSaturateAllLanes (Float4::filled (r.compressionK2) * y, r.rational) /
                                     Float4::filled (r.compressionNorm);
                    y = Float4::load (t.compressionGain + j) * (y + (v - y) * Float4::filled (r.compressionMix));
                }
            }
            y = saturateLanes<type> (y, t, noise, j, silentNoise, r.rational);
            if constexpr (profile.bits < 23.5f)
                y = quantiseToBitsLanes (y, profile.bits);
            y.store (out + j);
        }
    }
}

// The sample-and-hold: a new value every holdFrames + 1 frames (see runChannel).
template <int type>
forcedinline void runHold (TypeFilterSet& set, RunFrameTerms& t, int n, const RunSettings<type>& r) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    const int holdFrames = static_cast<int> (profile.holdFactor + (1.0f - profile.holdFactor) * r.s.tone01);
    for (int j = 0; j < n; ++j)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = ch == 0 ? t.outLeft : t.outRight;
            if (++set.holdCounter[ch] >= holdFrames + 1)
            {
                set.holdCounter[ch] = 0;
                set.heldSample[ch] = quantiseToBits (out[j], profile.bits);
            }
            out[j] = set.heldSample[ch];
        }
    }
}

// The limiter and the chain's bound, four frames at a time.
forcedinline void limitLanes (RunFrameTerms& t, int n, float limit, bool rational) noexcept
{
    const Float4 lim = Float4::filled (limit);
    for (float* out : { t.outLeft, t.outRight })
    {
        for (int j = 0; j < n; j += 4)
        {
            Float4 y = Float4::load (out + j);
            const Mask4 limited = abs (y) > lim;
            if (anyLane (limited))
                y = select (limited, softSaturateAllLanes (y / lim, rational) * lim, y);
            clampLanes (finiteOrZero (y), -kTypeChainLimit, kTypeChainLimit).store (out + j);
        }
    }
}

// The level match and the outputs: the powers' and the gain's smoothing frame by frame, the rest
// four frames at a time.
template <int type>
forcedinline void matchLevels (TypeFilterSet& set, RunFrameTerms& t, int n, const TypeStageControls& c,
                               float* __restrict wetLeft, float* __restrict wetRight, float* __restrict feedbackLeft,
                               float* __restrict feedbackRight) noexcept
{
    constexpr const DelayTypeBehaviour& behaviour = RunSettings<type>::behaviour;
#if VYR_FLOAT4_SSE2
    // The two powers side by side, (input, output) per frame; their one-pole smoothing goes frame
    // by frame in two lanes.
    for (int j = 0; j < n; j += 4)
    {
        const Float4 dL = Float4::load (t.inLeft + j), dR = Float4::load (t.inRight + j);
        const Float4 oL = Float4::load (t.outLeft + j), oR = Float4::load (t.outRight + j);
        const Float4 half = Float4::filled (0.5f);
        const Float4 in = c.stereoOut ? (dL * dL + dR * dR) * half : dL * dL;
        const Float4 out = c.stereoOut ? (oL * oL + oR * oR) * half : oL * oL;
        interleaveLow (in, out).store (t.powers + 2 * j);
        interleaveHigh (in, out).store (t.powers + 2 * j + 4);
    }
    // Four frames at a time: the powers' smoothing, the gains they ask for, and the gain's
    // smoothing. Each group's powers stay in registers for its gains, and the next group's powers
    // do not wait on this group's gain smoothing, so the two one-frame recursions overlap.
    Float4 powers = loadPair (&set.inputPower, &set.outputPower);
    const Float4 k = Float4::filled (c.onePole20ms);
    float autoGain = set.autoGain;
    const auto unsmoothed = [&] (int j) { return loadTwo (t.powers + 2 * j); };
    const auto powerStep = [&] (int j)
    {
        powers = powers + (unsmoothed (j) - powers) * k;
        return powers;
    };
    // The gains of frames j..j+3 from their (input, output) powers in lanes 0 and 1 of p0..p3,
    // then the gain's smoothing over the frames of the group below `end`.
    const auto gains = [&] (int j, int end, Float4 p0, Float4 p1, Float4 p2, Float4 p3)
    {
        const Float4 a = interleaveLow (p0, p1), b = interleaveLow (p2, p3);
        const Float4 inputPower = lowerHalves (a, b);
        const Float4 outputPower = upperHalves (a, b);
        const Float4 guard = Float4::filled (1.0e-10f);
        const Float4 ratio = sqrt ((inputPower + guard) / (outputPower + guard));
        clampLanes (ratio, behaviour.minimumAutoGain, 2.0f).store (t.gain + j);
        for (int i = j; i < end; ++i)
        {
            autoGain += (t.gain[i] - autoGain) * c.onePole1ms;
            t.gain[i] = autoGain;
        }
    };
    int group = 0;
    for (; group + 4 <= n; group += 4)
    {
        const Float4 p0 = powerStep (group), p1 = powerStep (group + 1), p2 = powerStep (group + 2),
                     p3 = powerStep (group + 3);
        gains (group, group + 4, p0, p1, p2, p3);
    }
    if (group < n)
    {
        // The lanes past n take their unsmoothed powers, and their gains go unused.
        Float4 p[4];
        for (int i = group; i < group + 4; ++i)
            p[i - group] = i < n ? powerStep (i) : unsmoothed (i);
        gains (group, n, p[0], p[1], p[2], p[3]);
    }
    storeFirstTwo (powers, set.inputPower, set.outputPower);
    set.autoGain = autoGain;
#else
    for (int j = 0; j < n; j += 4)
    {
        const Float4 dL = Float4::load (t.inLeft + j), dR = Float4::load (t.inRight + j);
        const Float4 oL = Float4::load (t.outLeft + j), oR = Float4::load (t.outRight + j);
        const Float4 half = Float4::filled (0.5f);
        (c.stereoOut ? (dL * dL + dR * dR) * half : dL * dL).store (t.inLeft + j);
        (c.stereoOut ? (oL * oL + oR * oR) * half : oL * oL).store (t.inRight + j);
    }
    float inputPower = set.inputPower, outputPower = set.outputPower;
    VYR_UNROLL (4)
    for (int j = 0; j < n; ++j)
    {
        inputPower += (t.inLeft[j] - inputPower) * c.onePole20ms;
        outputPower += (t.inRight[j] - outputPower) * c.onePole20ms;
        t.inLeft[j] = inputPower;
        t.inRight[j] = outputPower;
    }
    set.inputPower = inputPower;
    set.outputPower = outputPower;
    for (int j = 0; j < n; j += 4)
    {
        const Float4 guard = Float4::filled (1.0e-10f);
        const Float4 ratio = sqrt ((Float4::load (t.inLeft + j) + guard) / (Float4::load (t.inRight + j) + guard));
        clampLanes (ratio, behaviour.minimumAutoGain, 2.0f).store (t.gain + j);
    }
    // The gain's smoothing frame by frame.
    float autoGain = set.autoGain;
    VYR_UNROLL (4)
    for (int j = 0; j < n; ++j)
    {
        autoGain += (t.gain[j] - autoGain) * c.onePole1ms;
        t.gain[j] = autoGain;
    }
    set.autoGain = autoGain;
#endif
    // The outputs several frames at a time.
    for (int j = 0; j < n; ++j)
    {
        wetLeft[j] = behaviour.wetTrim * t.outLeft[j];
        wetRight[j] = behaviour.wetTrim * t.outRight[j];
        feedbackLeft[j] = t.gain[j] * t.outLeft[j];
        feedbackRight[j] = t.gain[j] * t.outRight[j];
    }
}

// The run form of the chain for one type, in stretches of up to RunFrameTerms::kFrames frames.
template <int type>
void stereoRunFor (TypeFilterSet& set, TypeStageRun& run, const TypeStageControls& controls,
                   juce::Random& random) noexcept
{
    constexpr const DelayTypeProfile& profile = RunSettings<type>::profile;
    RunSettings<type> r (set, controls);
    RunClock clock (run);
    RunFrameTerms t;
    for (int base = 0; base < run.numSamples; base += RunFrameTerms::kFrames)
    {
        const int n = std::min (RunFrameTerms::kFrames, run.numSamples - base);
        followEnvelope (t, run.left + base, run.right + base, n, run.wetEnvelope, r.c.stereoOut);
        envelopeTerms<type> (t, n, r);
        // With tape bias the rational curve's offset and norm are already there: envelopeTerms
        // gives every frame one, and the frames that do not saturate drop theirs.
        constexpr bool biasTermsInLanes =
            RunSettings<type>::behaviour.tapeBiasAmount > 1.0e-4f && type != kDelayTypeLoFi;
        if (!(biasTermsInLanes && r.rational))
            saturatorNorms<type> (t, n, set, r.rational);
        if constexpr (profile.phaser)
            phaserSweep (t, base, n, clock);
        if constexpr (profile.shelfHz > 0.0f && !profile.phaser)
        {
            if (r.shelfOn && r.peakPossible)
                runFiltersPaired<type> (set, t, base, n, r, clock);
            else
                runFilters<type> (set, t, base, n, r, clock);
        }
        else
        {
            runFilters<type> (set, t, base, n, r, clock);
        }
        const bool silentNoise = type == kDelayTypeLoFi && drawNoise (t, n, random);
        runStagesWithoutMemory<type> (t, n, r, silentNoise);
        if constexpr (profile.holdFactor > 1.5f)
            runHold<type> (set, t, n, r);
        if constexpr (type == kDelayTypeQuartz)
            set.tube.processStereoRun (t.outLeft, t.outRight, n, r.tubeMix);
        limitLanes (t, n, r.limit, r.rational);
        matchLevels<type> (set, t, n, r.c, run.wetLeft + base, run.wetRight + base, run.feedbackLeft + base,
                           run.feedbackRight + base);
    }
}

// One copy of each for every type, indexed by type.
template <int... types> constexpr auto makeStereoFrameTable (std::integer_sequence<int, types...>)
{
    return std::array<decltype (&stereoFrameFor<0>), sizeof...(types)>{ &stereoFrameFor<types>... };
}

template <int... types> constexpr auto makeStereoRunTable (std::integer_sequence<int, types...>)
{
    return std::array<decltype (&stereoRunFor<0>), sizeof...(types)>{ &stereoRunFor<types>... };
}

constexpr auto kStereoFrameFunctions = makeStereoFrameTable (std::make_integer_sequence<int, kNumDelayTypes>{});
constexpr auto kStereoRunFunctions = makeStereoRunTable (std::make_integer_sequence<int, kNumDelayTypes>{});
} // namespace

TypeStageOutput processTypeStageFrame (TypeFilterSet& set, int type, float dL, float dR,
                                       const TypeStageControls& controls, juce::Random& random) noexcept
{
    return kStereoFrameFunctions[static_cast<std::size_t> (clampDelayType (type))](set, type, dL, dR, controls, random);
}

void processTypeStageRun (TypeFilterSet& set, int type, TypeStageRun& run, const TypeStageControls& controls,
                          juce::Random& random) noexcept
{
    kStereoRunFunctions[static_cast<std::size_t> (clampDelayType (type))](set, run, controls, random);
}
