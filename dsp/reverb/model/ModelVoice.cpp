/*
 * Runs one reverb voice. Each setup is sanitised and published, then turned into smoother targets;
 * the smoothers' settled values become the engine and output parameters. Input goes through a
 * stereo predelay into one of two family engines, and each engine has its own front end that
 * diffuses the early pair, runs late allpasses, character stages, filters, drive and colour
 * equaliser, before an equal-power mix with the dry signal. A model change first holds while the
 * incoming engine fills its lines unheard, then crossfades with a smoothstep, and then the two
 * engines swap roles. prepare must run first: before it, processSample gives silence and
 * applySetup only stores the setup.
 */
#include "dsp/reverb/model/ModelVoice.h"

#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
// Used only when longestPredelayMs is not positive; prepare adds the margin, so 0.5 s at 48 kHz
// gives 24000 + 16 = 24016 samples of predelay.
constexpr double kPredelayCapacitySeconds = 0.5;
constexpr int kPredelayMarginSamples = 16;
// fadeStep is 1 / (0.25 · rate), so a fade takes 12000 samples at 48 kHz.
constexpr double kModelFadeSeconds = 0.25;
constexpr double kCharacterBlendSeconds = 0.025;
constexpr double kLevelRampSeconds = 0.05;
// beginModelCrossfade stretches this model's hold to its decay clamped to 0.1..2.4 s, so a 3.5 s
// decay at 48 kHz holds at least 115200 samples.
constexpr int kLongHoldModel = 48; // holds at least as long as its decay (up to 2.4 s)

// Ramp lengths of the eighteen smoothers, in the order of ModelVoice::Smoother.
constexpr double kSmootherRampSeconds[] = { 0.035, 0.12, 0.09, 0.12, 0.08, 0.08, 0.12, 0.12, 0.12,
                                            0.12,  0.12, 0.12, 0.08, 0.08, 0.05, 0.1,  0.1,  0.1 };

// Per-variant scales, picked by the variant clamped to 0..2: highCutScale multiplies highCutHz
// before its coefficient, driveScale and outputTrim feed their smoothers, and depthScale
// multiplies modDepth in engineParams.
struct VariantFactors
{
    float highCutScale;
    float driveScale;
    float depthScale;
    float outputTrim;
};
// Variant 0 has a drive scale of 0, so finishRun's clamped drive is 0 and its trim-only path runs
// unless the colour equaliser is on.
constexpr VariantFactors kVariantFactors[3] = {
    { 1.0f, 0.0f, 0.82f, 0.98f },
    { 0.82f, 0.045f, 1.0f, 1.0f },
    { 0.58f, 0.14f, 1.08f, 0.96f },
};

// The substitute for a non-finite value and the range of every float field of VoiceSetup.
struct SetupFieldRule
{
    // A pointer to a float member of VoiceSetup; sanitiseSetup reads and writes each field through
    // it.
    float VoiceSetup::*field;
    float substitute;
    float low;
    float high;
};
// A non-finite field takes its substitute before the clamp, so a NaN decay becomes 3.5 s and a
// decay of 100 becomes 40.
constexpr SetupFieldRule kSetupFieldRules[] = {
    { &VoiceSetup::mix, 1.0f, 0.0f, 1.0f },
    { &VoiceSetup::decay, 3.5f, 0.1f, 40.0f },
    { &VoiceSetup::predelayMs, 18.0f, 0.0f, 450.0f },
    { &VoiceSetup::dampingHz, 6000.0f, 500.0f, 22000.0f },
    { &VoiceSetup::highDecayDb, -14.0f, -48.0f, 12.0f },
    { &VoiceSetup::crossoverHz, 500.0f, 40.0f, 3000.0f },
    { &VoiceSetup::bassMultiplier, 1.25f, 0.1f, 3.0f },
    { &VoiceSetup::sizePercent, 100.0f, 10.0f, 200.0f },
    { &VoiceSetup::diffusion, 50.0f, 0.0f, 100.0f },
    { &VoiceSetup::earlyLevel, 100.0f, 0.0f, 150.0f },
    { &VoiceSetup::lateLevel, 100.0f, 0.0f, 150.0f },
    { &VoiceSetup::modRateHz, 1.2f, 0.01f, 12.0f },
    { &VoiceSetup::modDepth, 35.0f, 0.0f, 100.0f },
    { &VoiceSetup::highCutHz, 16000.0f, 300.0f, 22000.0f },
    { &VoiceSetup::lowCutHz, 10.0f, 5.0f, 1800.0f },
    { &VoiceSetup::drive, 50.0f, 0.0f, 100.0f },
};

// The late allpasses of a front end: length and the gain they run with.
struct LateAllpassRow
{
    float lengthMs;
    float gain;
};
// Even entries form the left chain (0 then 2) and odd entries the right (1 then 3). Their lengths
// size the lines in prepare: 16.3 ms at 48 kHz needs ceil(782.4) = 783 samples, storage 807, delay
// limit 795.
constexpr LateAllpassRow kLateAllpasses[ModelVoiceFrontEnd::kLateAllpassCount] = {
    { 9.7f, 0.45f },   // late L stage 1
    { 11.9f, -0.45f }, // late R stage 1
    { 16.3f, -0.4f },  // late L stage 2
    { 14.1f, 0.4f },   // late R stage 2
};
// The same gains as a plain array, the form that lateAllpassBank.process and lateAllpassRun take;
// built from the rows so the two stay equal.
constexpr float kLateAllpassGains[ModelVoiceFrontEnd::kLateAllpassCount] = {
    kLateAllpasses[0].gain, kLateAllpasses[1].gain, kLateAllpasses[2].gain, kLateAllpasses[3].gain
};

// The early diffuser: three allpasses per channel.
struct DiffuserAllpassRow
{
    double lengthMs;
    float gain;
};
// Indexed [channel][stage]; prepare hands each allpass its length in ms and its gain, and the
// signs alternate along each chain and between channels.
constexpr DiffuserAllpassRow kEarlyDiffuserAllpasses[2][3] = {
    { { 0.71, 0.5f }, { 1.31, -0.5f }, { 2.39, 0.5f } },
    { { 0.83, -0.5f }, { 1.13, 0.5f }, { 2.71, -0.5f } },
};
// prepare limits it to 0.45 of the rate, so at 16 kHz the lowpass sits at 7200 Hz instead.
constexpr double kEarlyDiffuserCutoffHz = 9000.0;

// The per-model colour equaliser: two peaking sections each.
struct ColourEqRow
{
    int modelId;
    float gainDb1, frequencyHz1;
    float gainDb2, frequencyHz2;
};
// setColourEq takes the first row whose modelId matches; any model missing from the table gets two
// flat sections and the equaliser switched off.
constexpr ColourEqRow kColourEqRows[] = {
    { 1, -1.5f, 300.0f, 2.5f, 2500.0f },    { 2, 1.5f, 250.0f, -3.5f, 4500.0f },
    { 54, 2.0f, 350.0f, -1.75f, 4500.0f },  { 68, 3.5f, 1500.0f, 1.5f, 5500.0f },
    { 90, 2.5f, 180.0f, -3.5f, 3000.0f },   { 91, -1.5f, 450.0f, 2.75f, 5500.0f },
    { 105, -1.5f, 300.0f, 2.25f, 2200.0f }, { 106, 2.0f, 500.0f, -2.0f, 5000.0f },
};

// Pole of the one-pole y = (1 − c)·x + c·y as used in this file: c = exp(−2π·f/fs), so 9000 Hz at
// 48 kHz gives about 0.308, and a higher cutoff gives a smaller pole.
float onePoleCoefficient (double frequencyHz, double sampleRate) noexcept
{
    return static_cast<float> (std::exp (-2.0 * vyrMath::pi<double> * frequencyHz / sampleRate));
}

// A peaking section normalised so that a0 is 1, with its frequency held to 20 Hz..0.45·fs and its
// state zeroed. At 0 dB, a is 1, which makes b0 = 1, b2 = a2 and b1 = a1: a flat section.
void setPeak (ModelVoiceFrontEnd::Biquad& s, double gainDb, double frequencyHz, double sampleRate) noexcept
{
    // The amplitude is taken at dB/40, so 2.5 dB gives a ≈ 1.155, and the boost and cut terms
    // below each use it once.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w =
        2.0 * vyrMath::pi<double> * std::min (0.45 * sampleRate, std::max (frequencyHz, 20.0)) / sampleRate;
    const double alpha = std::sin (w) / 0.4;
    const double n = 1.0 / (1.0 + alpha / a);
    s.b0 = (1.0 + alpha * a) * n;
    s.b1 = -2.0 * std::cos (w) * n;
    s.b2 = (1.0 - alpha * a) * n;
    // The peaking form has the same cos(w) term in its numerator and denominator, so a1 is simply
    // b1.
    s.a1 = s.b1;
    s.a2 = (1.0 - alpha / a) * n;
    s.z1[0] = s.z1[1] = s.z2[0] = s.z2[1] = 0.0;
}

// The late allpasses run behind these families (family 3 except its gated models 45, 48, 100).
bool runsLateAllpasses (ReverbFamily family, int modelId) noexcept
{
    switch (family)
    {
    case ReverbFamily::LoopAllpassReverb:
    case ReverbFamily::QuadLineReverb:
    case ReverbFamily::AllpassChainReverb:
    case ReverbFamily::RotatingMatrixReverb:
    case ReverbFamily::FdnDelayVoiceMode0:
    case ReverbFamily::FdnDelayVoiceMode1:
        return true;
    case ReverbFamily::TappedGateReverb:
        return modelId != 45 && modelId != 48 && modelId != 100;
    case ReverbFamily::EarlyReflectionReverb:
    case ReverbFamily::AllpassDispersionReverb:
    case ReverbFamily::ReducedRateReverb:
    case ReverbFamily::MultiTypeReverbVoice:
    default:
        return false;
    }
}

// Rewinds an allpass: both lines forgotten, no switch running, at its current delay.
void rewindAllpass (RetunableAllpass& a) noexcept
{
    a.lineA.empty();
    a.lineB.empty();
    // The delay is kept at 1 sample or more, and all three delays are set equal, so the allpass
    // reads at one settled delay with no retune pending.
    const float d = std::max (a.currentDelay, 1.0f);
    a.currentDelay = a.nextDelay = a.requestedDelay = d;
    a.retuneState = 0;
    a.holdCountdown = 0;
    a.crossfadePos = 1.0f;
    a.retunePending = false;
}

// The predelay's run read of vyrDelayRuns::readCubicRun in vector lanes, false where that read
// would be false.
template <class V>
VYR_ALWAYS_INLINE inline bool readCubicRunLanes (const CircularDelayLine& line, float delay, int length,
                                                 float* out) noexcept
{
    // cubicRunSamples gives a pointer p and one fraction such that output i interpolates
    // p[i]..p[i+3]. Whole lane groups go as vectors and the rest one by one, so length 13 with
    // Float4 takes three groups and one scalar sample.
    float fraction = 0.0f;
    const float* p = vyrDelayRuns::cubicRunSamples (line, delay, length, fraction);
    if (p == nullptr)
        return false;
    const V t = V::filled (fraction);
    int i = 0;
    for (; i + V::size <= length; i += V::size)
        vyrTimeLanes::storeRow (out + i, vyrTimeLanes::finiteOrZero (vyrTimeLanes::catmullRomLanes (p + i, t)));
    for (; i < length; ++i)
        out[i] = vyrDsp::finiteOrZero (catmullRom (p[i + 3], p[i + 2], p[i + 1], p[i], fraction));
    return true;
}

// `length` samples through a predelay one by one, each read before its input is written, as
// ModelVoice's processSample does it.
void predelaySamples (CrossfadeDelayLine& predelay, const float* in, float* out, int length) noexcept
{
    // Reading before writing keeps processSample's timing: each output comes from samples written
    // before this input.
    for (int i = 0; i < length; ++i)
    {
        out[i] = predelay.read (0.0f, true);
        predelay.line.write (in[i]);
    }
}

// predelaySamples, where a settled read takes the run in V's lanes. Reads that run over the end
// of the line go in pieces: those before the end as a run, those that take samples from both
// ends (at most three) one by one, and the rest as a run again.
template <class V>
VYR_ALWAYS_INLINE inline void predelayRun (CrossfadeDelayLine& predelay, const float* in, float* out,
                                           int length) noexcept
{
    // While a delay change crossfades, reads take two positions with a moving weight; the run form
    // reads at one delay only, so such a run goes sample by sample.
    if (predelay.crossfading)
    {
        predelaySamples (predelay, in, out, length);
        return;
    }
    CircularDelayLine& line = predelay.line;
    const float delay = 0.0f + predelay.delay;
    int i = 0;
    while (i < length)
    {
        const int remaining = length - i;
        // Success means every remaining read found its four samples in a row behind the write
        // position, so the run's writes can follow its reads as one block.
        if (readCubicRunLanes<V> (line, delay, remaining, out + i))
        {
            vyrDelayRuns::writeRun (line, in + i, remaining);
            return;
        }
        // Where the first read finds its samples: null while they lie on both ends of the line
        // (or before the line holds them).
        float fraction = 0.0f;
        if (const float* first = vyrDelayRuns::cubicRunSamples (line, delay, 1, fraction))
        {
            // The number of reads whose four samples lie before the end of storage. For example,
            // size 100 with the first window at offset 90 gives 7 reads (windows starting at
            // 90..96).
            const int before = static_cast<int> (line.size() - 3 - (first - line.storage.data()));
            // A whole run that lies before the end already failed above, so before ≥ remaining
            // means the reads need samples the run itself writes.
            if (before >= remaining || !readCubicRunLanes<V> (line, delay, before, out + i))
            {
                // The delay is shorter than the run: no run form.
                predelaySamples (predelay, in + i, out + i, remaining);
                return;
            }
            vyrDelayRuns::writeRun (line, in + i, before);
            i += before;
            continue;
        }
        // The next reads take samples from both ends of the storage; after at most three of them,
        // the window has wrapped to the start and the loop tries a run again.
        const int across = std::min (3, remaining);
        predelaySamples (predelay, in + i, out + i, across);
        i += across;
    }
}

// Both predelays of a run, in eight lanes; an AVX2 function.
#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void predelayRunsWide (CrossfadeDelayLine& left, CrossfadeDelayLine& right, const float* inL,
                                        const float* inR, float* outL, float* outR, int length) noexcept
{
    // The two channels share no state, so the left run completes before the right one starts.
    predelayRun<Float8> (left, inL, outL, length);
    predelayRun<Float8> (right, inR, outR, length);
}
#endif

// The line's write position and fill after `length` writes that went straight into its samples
// from the write position on, without reaching the end: as writeRun leaves them.
inline void advanceWrites (CircularDelayLine& line, int length) noexcept
{
    // Callers write no further than the end, so the position can only land exactly on n, which
    // wraps to 0. Fill is capped at n: with n = 800, position 784 and 16 writes, the position
    // becomes 0.
    const std::int32_t n = line.size();
    std::int32_t at = line.writePosition + length;
    if (at >= n)
        at = 0;
    line.writePosition = at;
    line.filled = static_cast<std::int32_t> (
        std::min (static_cast<std::int64_t> (line.filled) + length, static_cast<std::int64_t> (n)));
}


// Whether process would take its plain path for these inputs: the allpass settled on its delay
// for this gain, rate and decay, no retune running.
bool runsPlain (const RetunableAllpass& a, float gain, double sampleRate, float decaySeconds) noexcept
{
    // parameterCache holds the gain, rate, decay and nominal delay of the allpass's last process
    // call; prepare sets them all to −1 and sets freshStart, so no allpass counts as plain before
    // its first regular process call.
    return a.retuneState == 0 && !a.freshStart && a.effectiveDelay == a.lastDelay && a.parameterCache[0] == gain &&
           a.parameterCache[1] == static_cast<float> (sampleRate) && a.parameterCache[2] == decaySeconds &&
           a.parameterCache[3] == a.nominalDelay;
}
} // namespace

// ---------------------------------------------------------------------------------------------

void EarlyDiffuser::prepare (double sampleRate)
{
    // Each channel's three allpasses take their lengths and gains from the table at this rate; the
    // lowpass pole follows from the limited cutoff.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            allpasses[c][k].prepare (kEarlyDiffuserAllpasses[c][k].lengthMs, sampleRate,
                                     kEarlyDiffuserAllpasses[c][k].gain);
    lowpassCoefficient = onePoleCoefficient (std::min (0.45 * sampleRate, kEarlyDiffuserCutoffHz), sampleRate);
    clear();
}

void EarlyDiffuser::clear() noexcept
{
    for (auto& channel : allpasses)
        for (auto& a : channel)
            a.clear();
    lowpassState[0] = lowpassState[1] = 0.0f;
}

float EarlyDiffuser::process (int channel, float x) noexcept
{
    // The channel's three allpasses in series, then the shared lowpass with that channel's state.
    for (auto& a : allpasses[channel])
        x = a.process (x);
    return onePole (lowpassState[channel], x, lowpassCoefficient);
}

// Each allpass goes through its groups for the whole run before the next allpass starts. For one
// allpass, its groups come earlier in time than its leftover samples, so the order in time holds:
// length 13 with Float4 runs samples 0..11 as groups and sample 12 last.
template <class V>
VYR_ALWAYS_INLINE inline void EarlyDiffuser::processLanes (int channel, float* x, int length) noexcept
{
    constexpr int lanes = V::size;
    const int groups = length / lanes;
    for (auto& a : allpasses[channel])
        a.template processLanes<V> (x, groups);
    // Each allpass takes the samples left over after its groups.
    for (int i = groups * lanes; i < length; ++i)
        for (auto& a : allpasses[channel])
            x[i] = a.process (x[i]);
}

void EarlyDiffuser::lowpassRun (float* left, float* right, int length) noexcept
{
    // onePole on both channels, the left in lane 0 and the right in lane 1.
    const Float4 input = Float4::filled (1.0f - lowpassCoefficient);
    const Float4 pole = Float4::filled (lowpassCoefficient);
    // Lanes 2 and 3 repeat the states and are never stored. (Zeros there led the compiler to a
    // register-to-register vmovq, an encoding that Valgrind's tools cannot run.)
    Float4 state = Float4::of (lowpassState[0], lowpassState[1], lowpassState[0], lowpassState[1]);
    // If onePoleStaysFinite holds for both channels from their states, the loop below needs no
    // flush; otherwise every step sets non-finite lanes to zero, as onePole does.
    if (vyrTimeLanes::onePoleStaysFinite (left, length, lowpassState[0], lowpassCoefficient) &&
        vyrTimeLanes::onePoleStaysFinite (right, length, lowpassState[1], lowpassCoefficient))
    {
        // Every state stays finite (see onePoleStaysFinite): no step waits on the check.
        for (int i = 0; i < length; ++i)
        {
            state = input * Float4::of (left[i], right[i], 0.0f, 0.0f) + pole * state;
            storeFirstTwo (state, left[i], right[i]);
        }
    }
    else
    {
        for (int i = 0; i < length; ++i)
        {
            const Float4 y = input * Float4::of (left[i], right[i], 0.0f, 0.0f) + pole * state;
            state = vyrTimeLanes::finiteOrZero (y);
            storeFirstTwo (state, left[i], right[i]);
        }
    }
    // The states go back to lowpassState, so the next run or the next process call continues from
    // them.
    storeFirstTwo (state, lowpassState[0], lowpassState[1]);
}

// ---------------------------------------------------------------------------------------------

void ModelVoiceFrontEnd::prepare (double sampleRate, bool characterStages, VectorWidth width)
{
    // finishRun and lateAllpassRun choose their AVX2 forms from this.
    vectorWidth = width;
    earlyDiffuser.prepare (sampleRate);

    for (int k = 0; k < kLateAllpassCount; ++k)
    {
        // The allpass's own length is the longest delay it takes: the decay only shortens it.
        const int longest = static_cast<int> (std::ceil (kLateAllpasses[k].lengthMs * 0.001 * sampleRate));
        // The storage holds 24 samples more than the longest delay, and at least 16. For example,
        // 9.7 ms at 48 kHz gives ceil(465.6) = 466, so storage is 490, the limit is 478 and the
        // nominal delay is 465.6.
        const auto storage = static_cast<std::size_t> (std::max (longest + 24, 16));
        auto& a = lateAllpasses[k];
        a.lineA.storage.assign (storage, 0.0f);
        a.lineB.storage.assign (storage, 0.0f);
        a.delayLimit = static_cast<float> (std::max (longest + 12, 1));
        a.nominalDelay = std::max (kLateAllpasses[k].lengthMs * 0.001f * static_cast<float> (sampleRate), 1.0f);
        a.currentDelay = a.nominalDelay;
        // A lastDelay of −1, together with the −1 caches and freshStart, keeps runsPlain false
        // until process has set each allpass up.
        a.lastDelay = -1.0f;
        std::fill (std::begin (a.parameterCache), std::end (a.parameterCache), -1.0f);
        a.firstActive = true;
        a.freshStart = true;
    }

    // Both stages only allocate when the character stages are on, but they take their settings
    // either way.
    for (auto* stage : { &stageA, &stageB })
    {
        if (characterStages)
            stage->prepare (sampleRate);
        stage->setMonoFold (false);
        stage->setDepth (1.0f);
        stage->setWidth (0.75f);
        stage->setWetLevel (1.0f);
        stage->setDryLevel (1.0f);
    }
    stageA.setLinearBlend (false);
    stageA.setDelayMs (25.0f);
    stageA.setFeedback (0.25f);
    stageA.setTone (0.55f);
    stageB.setLinearBlend (true);
    stageB.setDelayMs (8.0f);
    stageB.setFeedback (0.02f);
    stageB.setTone (0.5f);

    // The level ramps over 50 ms and rests at 1 until loadModel sets the model's rate
    // compensation.
    level.reset (sampleRate, kLevelRampSeconds);
    level.setCurrentAndTargetValue (1.0f);
    clear();
}

void ModelVoiceFrontEnd::clear() noexcept
{
    stageA.reset();
    stageB.reset();
    for (auto& s : colourEq)
        s.z1[0] = s.z1[1] = s.z2[0] = s.z2[1] = 0.0;
    earlyDiffuser.clear();
    for (auto& a : lateAllpasses)
        rewindAllpass (a);
    lateAllpassBank.unsettle();
    // Marking both stages as having run makes the first sample that skips a stage reset it once,
    // as finishSample and finishRun do.
    stageARan = stageBRan = true;
    filters = {};
}

// cachedDecay of −1 forces decayGainFor to recompute on its next call; with no decay row,
// decayGain stays 1. The level jumps to its value without a ramp.
void ModelVoiceFrontEnd::loadModel (int modelId, int variant, double sampleRate) noexcept
{
    setColourEq (modelId, sampleRate);
    decayLevelRow = getDecayLevelRow (modelId);
    cachedDecay = -1.0f;
    decayGain = 1.0f;
    level.setCurrentAndTargetValue (interpolateRateCompensation (modelId, variant, sampleRate));
}

void ModelVoiceFrontEnd::setColourEq (int modelId, double sampleRate) noexcept
{
    for (const auto& row : kColourEqRows)
        if (row.modelId == modelId)
        {
            setPeak (colourEq[0], row.gainDb1, row.frequencyHz1, sampleRate);
            setPeak (colourEq[1], row.gainDb2, row.frequencyHz2, sampleRate);
            colourEqEnabled = true;
            return;
        }
    setPeak (colourEq[0], 0.0, 20.0, sampleRate);
    setPeak (colourEq[1], 0.0, 20.0, sampleRate);
    colourEqEnabled = false;
}

// One sample: the engine makes a fresh frame and finish turns it into the front end's stereo
// output. finishRun does the same for frames that come from engine.processRun.
std::pair<float, float> ModelVoiceFrontEnd::render (ReverbFamilyEngine& engine, float inL, float inR,
                                                    const ReverbFamilyParams& params, const VoiceOutputParams& out,
                                                    bool characterEnabled, double sampleRate) noexcept
{
    ReverbOutputFrame frame;
    engine.process (frame, inL, inR, params);
    return finish (engine, frame, params, out, characterEnabled, sampleRate);
}

std::pair<float, float> ModelVoiceFrontEnd::finish (const ReverbFamilyEngine& engine, const ReverbOutputFrame& frame,
                                                    const ReverbFamilyParams& params, const VoiceOutputParams& out,
                                                    bool characterEnabled, double sampleRate) noexcept
{
    const float earlyL = earlyDiffuser.process (0, frame.earlyL);
    const float earlyR = earlyDiffuser.process (1, frame.earlyR);

    float lateL = frame.lateL;
    float lateR = frame.lateR;
    if (runsLateAllpasses (engine.getFamily(), engine.getModelId()))
    {
        // Two chains, L through allpasses 0 and 2, R through 1 and 3.
        const float chainIn[2] = { lateL, lateR };
        float y[kLateAllpassCount];
        // The bank runs the four allpasses as two chains of two; y receives every allpass's
        // output.
        lateAllpassBank.process<2> ([this] (std::size_t k) -> RetunableAllpass& { return lateAllpasses[k]; }, chainIn,
                                    kLateAllpassGains, sampleRate, params.decay, y);
        // Entries 2 and 3 are the second stage of each chain, the outputs of the left and right
        // chains.
        lateL = y[2];
        lateR = y[3];
    }
    return finishSample (engine.getFamily() == ReverbFamily::MultiTypeReverbVoice, earlyL, earlyR, lateL, lateR, params,
                         out, characterEnabled, filters);
}

void ModelVoiceFrontEnd::finishRun (const ReverbFamilyEngine& engine, const ReverbOutputFrame* frames, int count,
                                    const ReverbFamilyParams& params, const VoiceOutputParams& out,
                                    bool characterEnabled, double sampleRate, float* outL, float* outR) noexcept
{
    // count must not exceed kLongestRun; the early buffers later take the filtered output.
    float earlyL[kLongestRun], earlyR[kLongestRun], lateL[kLongestRun], lateR[kLongestRun];
    for (int i = 0; i < count; ++i)
    {
        earlyL[i] = frames[i].earlyL;
        earlyR[i] = frames[i].earlyR;
        lateL[i] = frames[i].lateL;
        lateR[i] = frames[i].lateR;
    }
#if VYR_HAS_FLOAT8
    if (vectorWidth == VectorWidth::avx2)
        diffuseEarlyWide (earlyL, earlyR, count);
    else
#endif
        diffuseEarlyLanes<Float4> (earlyL, earlyR, count);

    // The run form comes first; when it refuses (an allpass not settled, or reads that would need
    // the run's own writes), every sample goes through the bank as in finish.
    if (runsLateAllpasses (engine.getFamily(), engine.getModelId()) &&
        !lateAllpassRun (lateL, lateR, count, sampleRate, params.decay))
    {
        for (int i = 0; i < count; ++i)
        {
            const float chainIn[2] = { lateL[i], lateR[i] };
            float y[kLateAllpassCount];
            lateAllpassBank.process<2> ([this] (std::size_t k) -> RetunableAllpass& { return lateAllpasses[k]; },
                                        chainIn, kLateAllpassGains, sampleRate, params.decay, y);
            lateL[i] = y[2];
            lateR[i] = y[3];
        }
    }

    // The filter states stay in registers across the run.
    VoiceOutputFilters state = filters;
    const bool multiTypeVoice = engine.getFamily() == ReverbFamily::MultiTypeReverbVoice;
    // This path needs a gain that holds over the whole run: the level must not be smoothing, and
    // the decay is fixed for the run in params.
    if (!characterEnabled && !multiTypeVoice && !level.isSmoothing())
    {
        // Without the character stages the late pair passes straight to the mix, and with the
        // decay and the level resting every sample takes the same gain: finishSample's work,
        // its checks made once. A stage that ran before is reset, as at finishSample's first sample.
        if (stageARan)
            stageA.reset();
        if (stageBRan)
            stageB.reset();
        stageARan = stageBRan = false;
        const float blend = out.characterBlend;
        const float lateLevel = out.lateLevel, earlyLevel = out.earlyLevel;
        // The level is resting, so one getNextValue call gives the gain for every sample, and
        // decayGainFor only recomputes when the decay changed.
        const float gain = decayGainFor (params.decay) * level.getNextValue();
        float mixedL[kLongestRun], mixedR[kLongestRun];
        for (int i = 0; i < count; ++i)
        {
            const float l = lateL[i], r = lateR[i];
            mixedL[i] = (l + (l - l) * blend) * lateLevel + earlyL[i] * earlyLevel;
            mixedR[i] = (r + (r - r) * blend) * lateLevel + earlyR[i] * earlyLevel;
        }
        // outputChain stage by stage: the filters take both channels side by side, sample by
        // sample; the rest has no state unless the colour equaliser runs.
        float* filteredL = earlyL;
        float* filteredR = earlyR;
        filterRun (mixedL, mixedR, filteredL, filteredR, count, out, state);
        filters = state;
        // The drive is clamped to 0..1; at or below 1e-6 it changes nothing, and the tail reduces
        // to the trim and the flush unless the colour equaliser keeps state.
        const float drive = std::clamp (out.driveScale * params.drive, 0.0f, 1.0f);
        // Equaliser state or a real drive needs outputTail sample by sample, in the same
        // left-then-right order as outputChain.
        if (colourEqEnabled || drive > 1e-6f)
        {
            for (int i = 0; i < count; ++i)
            {
                outL[i] = outputTail (0, filteredL[i], gain, params, out);
                outR[i] = outputTail (1, filteredR[i], gain, params, out);
            }
            return;
        }
        // tanhDrive without drive only flushes.
        const float trim = out.outputTrim;
        for (int i = 0; i < count; ++i)
        {
            outL[i] = vyrDsp::finiteOrZero (gain * (vyrDsp::finiteOrZero (filteredL[i]) * trim));
            outR[i] = vyrDsp::finiteOrZero (gain * (vyrDsp::finiteOrZero (filteredR[i]) * trim));
        }
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const auto y = finishSample (multiTypeVoice, earlyL[i], earlyR[i], lateL[i], lateR[i], params, out,
                                     characterEnabled, state);
        outL[i] = y.first;
        outR[i] = y.second;
    }
    filters = state;
}

bool ModelVoiceFrontEnd::lateAllpassRun (float* lateL, float* lateR, int count, double sampleRate,
                                         float decaySeconds) noexcept
{
    // Every allpass must be settled, and its reads must take only samples written before the run:
    // then none of them depends on the run's inputs or writes.
    // Reads over the end of a line take a copy of their samples in a row.
    const float* samples[kLateAllpassCount];
    float fractions[kLateAllpassCount];
    float acrossEnd[kLateAllpassCount][kLongestRun + 3];
    for (int k = 0; k < kLateAllpassCount; ++k)
    {
        const RetunableAllpass& a = lateAllpasses[k];
        if (!runsPlain (a, kLateAllpassGains[k], sampleRate, decaySeconds))
            return false;
        // The active line is lineA or lineB as firstActive says; a run whose reads cross the end
        // of the storage has its samples copied in a row into acrossEnd.
        samples[k] = vyrDelayRuns::cubicRunSamples (a.firstActive ? a.lineA : a.lineB, a.currentDelay, count,
                                                    fractions[k], acrossEnd[k]);
        if (samples[k] == nullptr)
            return false;
    }
    // The bank's notes of the lines go out of date.
    lateAllpassBank.unsettle();

    // What process comes to on the plain path: y = read - g x, g y + x written (flushed, as the
    // line's write flushes it).
    for (int k = 0; k < kLateAllpassCount; ++k)
    {
        RetunableAllpass& a = lateAllpasses[k];
        const float gain = kLateAllpassGains[k];
        // The gain is limited to ±0.84 and a non-finite gain becomes 0; the table's ±0.45 and ±0.4
        // pass unchanged.
        const float g = std::isfinite (gain) ? std::clamp (gain, -0.84f, 0.84f) : 0.0f;
        // Allpass 2 reads lateL after allpass 0 has overwritten it with its outputs, and allpass 3
        // does the same with lateR after allpass 1, so ascending k keeps each chain in order.
        float* x = k % 2 == 0 ? lateL : lateR;
        // The writes go straight into the line where they lie in a row there: every read of the
        // run takes samples from behind its first write, so no read meets a write of the run.
        CircularDelayLine& line = a.firstActive ? a.lineA : a.lineB;
        // The writes fit before the end of storage; otherwise they go into spare and writeRun
        // places them across the wrap.
        const bool inRow = line.writePosition + count <= line.size();
        float spare[kLongestRun];
        float* written = inRow ? line.storage.data() + line.writePosition : spare;
#if VYR_HAS_FLOAT8
        if (vectorWidth == VectorWidth::avx2)
            lateAllpassWide (samples[k], fractions[k], g, x, written, count);
        else
#endif
            lateAllpassLanes<Float4> (samples[k], fractions[k], g, x, written, count);
        if (inRow)
            advanceWrites (line, count);
        else
            vyrDelayRuns::writeRun (line, spare, count);
    }
    return true;
}

template <class V>
VYR_ALWAYS_INLINE inline void ModelVoiceFrontEnd::diffuseEarlyLanes (float* earlyL, float* earlyR, int count) noexcept
{
    earlyDiffuser.processLanes<V> (0, earlyL, count);
    earlyDiffuser.processLanes<V> (1, earlyR, count);
    earlyDiffuser.lowpassRun (earlyL, earlyR, count);
}

// For every sample, y = read − g·x goes out and g·y + x goes into the line. With g = 0.45, x = 1
// and read = 0, the output is −0.45 and the line takes 0.7975.
template <class V>
VYR_ALWAYS_INLINE inline void ModelVoiceFrontEnd::lateAllpassLanes (const float* samples, float fraction, float gain,
                                                                    float* x, float* written, int count) noexcept
{
    using vyrTimeLanes::finiteOrZero;
    using vyrTimeLanes::loadRow;
    constexpr int lanes = V::size;
    const V t = V::filled (fraction), g = V::filled (gain);
    int i = 0;
    for (; i + lanes <= count; i += lanes)
    {
        const V read = finiteOrZero (vyrTimeLanes::catmullRomLanes (samples + i, t));
        const V in = loadRow (x + i, t);
        const V y = read - g * in;
        vyrTimeLanes::storeRow (written + i, finiteOrZero (g * y + in));
        vyrTimeLanes::storeRow (x + i, finiteOrZero (y));
    }
    // The leftover samples after the last full group take the same steps in scalar form.
    for (; i < count; ++i)
    {
        const float* p = samples;
        const float read = vyrDsp::finiteOrZero (catmullRom (p[i + 3], p[i + 2], p[i + 1], p[i], fraction));
        const float y = read - gain * x[i];
        written[i] = vyrDsp::finiteOrZero (gain * y + x[i]);
        x[i] = vyrDsp::finiteOrZero (y);
    }
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void ModelVoiceFrontEnd::diffuseEarlyWide (float* earlyL, float* earlyR, int count) noexcept
{
    diffuseEarlyLanes<Float8> (earlyL, earlyR, count);
}

VYR_AVX2_FLATTEN void ModelVoiceFrontEnd::lateAllpassWide (const float* samples, float fraction, float gain, float* x,
                                                           float* written, int count) noexcept
{
    lateAllpassLanes<Float8> (samples, fraction, gain, x, written, count);
}
#else
// Without Float8, the wide names fall back to four lanes, so callers need no separate path.
void ModelVoiceFrontEnd::diffuseEarlyWide (float* earlyL, float* earlyR, int count) noexcept
{
    diffuseEarlyLanes<Float4> (earlyL, earlyR, count);
}

void ModelVoiceFrontEnd::lateAllpassWide (const float* samples, float fraction, float gain, float* x, float* written,
                                          int count) noexcept
{
    lateAllpassLanes<Float4> (samples, fraction, gain, x, written, count);
}
#endif

std::pair<float, float> ModelVoiceFrontEnd::finishSample (bool multiTypeVoice, float earlyL, float earlyR, float lateL,
                                                          float lateR, const ReverbFamilyParams& params,
                                                          const VoiceOutputParams& out, bool characterEnabled,
                                                          VoiceOutputFilters& state) noexcept
{
    // Character stages: a stage that stops running is reset once.
    const float blend = out.characterBlend;
    // A blend of 0 runs only stage A and a blend of 1 only stage B; anything between runs both.
    const bool runA = characterEnabled && blend < 1.0f;
    const bool runB = characterEnabled && blend > 0.0f;
    float aL = lateL, aR = lateR, bL = lateL, bR = lateR;
    if (runA)
        stageA.processSample (lateL, lateR, aL, aR);
    else if (stageARan)
        stageA.reset();
    stageARan = runA;
    if (runB)
        stageB.processSample (lateL, lateR, bL, bR);
    else if (stageBRan)
        stageB.reset();
    stageBRan = runB;
    // The idle side copies the running one, so the blend below gives the output of the one stage
    // that ran; with neither running, both pairs stay the late input.
    if (!runA && runB)
    {
        aL = bL;
        aR = bR;
    }
    else if (!runB)
    {
        bL = aL;
        bR = aR;
    }

    // The late pair is mixed by the blend (0.3 gives 0.7·A + 0.3·B), scaled by the late level, and
    // the early pair is added at its level.
    float mixed[2] = { (aL + (bL - aL) * blend) * out.lateLevel + earlyL * out.earlyLevel,
                       (aR + (bR - aR) * blend) * out.lateLevel + earlyR * out.earlyLevel };

    // The level ramp moves one step per call, so each sample must call this once.
    const float gain = decayGainFor (params.decay) * level.getNextValue();

    // The multi-type family skips the filters, drive and equaliser and only takes the gain and the
    // flush.
    if (multiTypeVoice)
        return { vyrDsp::finiteOrZero (gain * mixed[0]), vyrDsp::finiteOrZero (gain * mixed[1]) };

    for (int c = 0; c < 2; ++c)
        mixed[c] = outputChain (c, mixed[c], gain, params, out, state);
    return { mixed[0], mixed[1] };
}

// The dB level from the row at this decay becomes a linear gain: −6 dB gives about 0.501. The gain
// is only recomputed when the decay changes.
inline float ModelVoiceFrontEnd::decayGainFor (float decay) noexcept
{
    if (decayLevelRow != nullptr && decay != cachedDecay)
    {
        cachedDecay = decay;
        decayGain = std::pow (10.0f, interpolateDecayLevelDb (decayLevelRow->levelsDb, decay) / 20.0f);
    }
    return decayGain;
}

inline float ModelVoiceFrontEnd::outputChain (int c, float x, float gain, const ReverbFamilyParams& params,
                                              const VoiceOutputParams& out, VoiceOutputFilters& state) noexcept
{
    // A one-pole lowpass at the low cut; x − lp below keeps what lies above it.
    const float lp = out.lowCutCoefficient * state.lowCut[c] + (1.0f - out.lowCutCoefficient) * x;
    state.lowCut[c] = lp;
    // That high-passed signal then goes through a one-pole lowpass at the high cut.
    float y = (1.0f - out.highCutCoefficient) * (x - lp) + out.highCutCoefficient * state.highCut[c];
    state.highCut[c] = y;
    // A slow one-pole tracks the remaining offset, and subtracting it removes DC.
    const float d = 0.9993f * state.dc[c] + 0.0007f * y;
    state.dc[c] = d;
    y -= d;
    if (!std::isfinite (y))
    {
        // A runaway value must not stay in the filters.
        state.lowCut[c] = state.highCut[c] = state.dc[c] = 0.0f;
        y = 0.0f;
    }
    return outputTail (c, y, gain, params, out);
}

// The same three filters as in outputChain, with a non-finite result zeroing only the lane it
// appears in. Lanes 2 and 3 take zero input and are never stored.
void ModelVoiceFrontEnd::filterRun (const float* xL, const float* xR, float* yL, float* yR, int count,
                                    const VoiceOutputParams& out, VoiceOutputFilters& state) noexcept
{
    // outputChain's filters with the left channel in lane 0 and the right in lane 1.
    const Float4 lowCut = Float4::filled (out.lowCutCoefficient);
    const Float4 lowCutInput = Float4::filled (1.0f - out.lowCutCoefficient);
    const Float4 highCut = Float4::filled (out.highCutCoefficient);
    const Float4 highCutInput = Float4::filled (1.0f - out.highCutCoefficient);
    const Float4 dcKeep = Float4::filled (0.9993f), dcInput = Float4::filled (0.0007f);
    const Float4 zero = Float4::filled (0.0f);
    Float4 lowCutState = Float4::of (state.lowCut[0], state.lowCut[1], 0.0f, 0.0f);
    Float4 highCutState = Float4::of (state.highCut[0], state.highCut[1], 0.0f, 0.0f);
    Float4 dcState = Float4::of (state.dc[0], state.dc[1], 0.0f, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        const Float4 x = Float4::of (xL[i], xR[i], 0.0f, 0.0f);
        lowCutState = lowCut * lowCutState + lowCutInput * x;
        highCutState = highCutInput * (x - lowCutState) + highCut * highCutState;
        dcState = dcKeep * dcState + dcInput * highCutState;
        Float4 y = highCutState - dcState;
        const Mask4 finite = isFinite (y);
        if (!allLanes (finite))
        {
            // A runaway value must not stay in the filters.
            lowCutState = select (finite, lowCutState, zero);
            highCutState = select (finite, highCutState, zero);
            dcState = select (finite, dcState, zero);
            y = select (finite, y, zero);
        }
        storeFirstTwo (y, yL[i], yR[i]);
    }
    storeFirstTwo (lowCutState, state.lowCut[0], state.lowCut[1]);
    storeFirstTwo (highCutState, state.highCut[0], state.highCut[1]);
    storeFirstTwo (dcState, state.dc[0], state.dc[1]);
}

inline float ModelVoiceFrontEnd::outputTail (int c, float y, float gain, const ReverbFamilyParams& params,
                                             const VoiceOutputParams& out) noexcept
{
    // Drive and trim come first, then the equaliser, and the gain and flush come last.
    y = tanhDrive (y, out.driveScale, params.drive) * out.outputTrim;

    if (colourEqEnabled)
    {
        // Both peaking sections run in double, with per-channel states z1 and z2 updated after
        // each output.
        double v = y;
        for (auto& s : colourEq)
        {
            const double o = s.b0 * v + s.z1[c];
            s.z1[c] = s.b1 * v - s.a1 * o + s.z2[c];
            s.z2[c] = s.b2 * v - s.a2 * o;
            v = o;
        }
        y = static_cast<float> (v);
        // A non-finite result clears only this channel's equaliser states.
        if (!std::isfinite (y))
        {
            for (auto& s : colourEq)
                s.z1[c] = s.z2[c] = 0.0;
            y = 0.0f;
        }
    }
    return vyrDsp::finiteOrZero (gain * y);
}

// ---------------------------------------------------------------------------------------------

ModelVoice::ModelVoice()
{
    // Publishes the default setup right away, so readers of publishedSetup see a setup before
    // prepare runs.
    publishedSetup.publish (setup);
}

void ModelVoice::prepare (double newSampleRate, int maximumBlock, VectorWidth width)
{
    // maxBlock is limited to 1..1048576.
    sampleRate = usableSampleRate (newSampleRate);
    maxBlock = std::clamp (maximumBlock, 1, 1048576);
    vectorWidth = width;

    // With longestPredelayMs set, capacity follows it: 450 ms at 48 kHz gives 21600 + 16 = 21616
    // samples.
    const double predelaySeconds = longestPredelayMs > 0.0f ? 0.001 * longestPredelayMs : kPredelayCapacitySeconds;
    const int predelayCapacity = static_cast<int> (std::ceil (predelaySeconds * sampleRate)) + kPredelayMarginSamples;
    predelayL.prepare (predelayCapacity);
    predelayR.prepare (predelayCapacity);
    for (auto& frontEnd : frontEnds)
        frontEnd.prepare (sampleRate, characterEnabled, width);
    characterBlend.reset (sampleRate, kCharacterBlendSeconds);
    // An empty model list passes no reach at all to the engines.
    const auto* reach = modelReach.modelIds.empty() ? nullptr : &modelReach;
    engineA.prepare (sampleRate, allowedFamilyMask, reach, width);
    engineB.prepare (sampleRate, allowedFamilyMask, reach, width);
    for (int i = 0; i < kSmootherCount; ++i)
        smoothers[static_cast<std::size_t> (i)].reset (sampleRate, kSmootherRampSeconds[i]);
    rampsSettled = false;

    // prepared must be set before update and reset, since reset returns early without it;
    // sanitiseSetup runs again because the allowed families may have changed.
    prepared = true;
    setup = sanitiseSetup (setup);
    publishedSetup.publish (setup);
    update (true);
    reset();
    // The next applySetup before any sample starts steady on its setup instead of crossfading.
    settleOnNextSetup = true;
}

void ModelVoice::applySetup (const VoiceSetup& newSetup) noexcept
{
    setup = sanitiseSetup (newSetup);
    publishedSetup.publish (setup);
    if (!prepared)
        return;

    if (settleOnNextSetup)
    {
        // Nothing has sounded since preparation: start steady on the new setup and its model
        // instead of crossfading from the model the voice was prepared with. Every line is still
        // silent, so only a new model needs the reset that puts its family in its starting state;
        // other settings are simply taken at once.
        const bool newModel = setup.modelId != currentModelId;
        update (true);
        if (newModel)
            reset();
    }
    else
    {
        update (false);
    }
}

void ModelVoice::update (bool immediate) noexcept
{
    // sizeFactor is kept as a member, since updateModel and beginModelCrossfade hand it to
    // setModel.
    sizeFactor = modelSizeFactor (setup.sizePercent);
    const auto& v = kVariantFactors[std::clamp (setup.variant, 0, 2)];
    const double fs = sampleRate;

    // Every call marks the ramps unsettled, even when the value did not change, so processSample
    // reads the smoothers again on its next sample.
    const auto set = [this, immediate] (Smoother which, float value)
    {
        auto& s = smoothers[static_cast<std::size_t> (which)];
        rampsSettled = false;
        if (immediate)
            s.setCurrentAndTargetValue (value);
        else
            s.setTargetValue (value);
    };
    set (kMix, setup.mix);
    set (kDecay, setup.decay);
    set (kDiffusion, setup.diffusion * 0.01f);
    set (kSize, sizeFactor);
    set (kEarlyLevel, setup.earlyLevel * 0.01f);
    set (kLateLevel, setup.lateLevel * 0.01f);
    set (kModRate, setup.modRateHz);
    set (kModDepth, setup.modDepth * 0.01f);
    // A high-decay level in dB becomes a factor at dB/60: −14 dB gives about 0.584.
    set (kHighDecayMultiplier, std::pow (10.0f, setup.highDecayDb / 60.0f));
    set (kLowDecayMultiplier, setup.bassMultiplier);
    // engineParams squares this tone and multiplies by 6000 to give damping in Hz again, so 6000
    // Hz gives a tone of 1 and 1500 Hz a tone of 0.5.
    set (kTone, std::sqrt (setup.dampingHz / 6000.0f));
    set (kLowCrossover, setup.crossoverHz);
    set (
        kHighCutCoefficient,
        onePoleCoefficient (std::clamp (static_cast<double> (setup.highCutHz * v.highCutScale), 400.0, 0.45 * fs), fs));
    set (kLowCutCoefficient,
         onePoleCoefficient (std::clamp (static_cast<double> (setup.lowCutHz), 5.0, 0.45 * fs), fs));
    set (kDrive, depthCurve (setup.drive));
    set (kDriveScale, v.driveScale);
    set (kDepthScale, v.depthScale);
    set (kOutputTrim, v.outputTrim);

    // For example, 18 ms at 48 kHz gives 864 samples.
    predelaySamples = setup.predelayMs * 0.001f * static_cast<float> (fs);
    predelayL.setDelay (predelaySamples, fs, immediate);
    predelayR.setDelay (predelaySamples, fs, immediate);

    // While a change holds or fades, the incoming engine takes the size as well.
    const bool fading = crossfadeState != kSteady;
    heardEngine().setSize (sizeFactor, immediate);
    if (fading)
        idleEngine().setSize (sizeFactor, immediate);

    updateModel (immediate);

    heardEngine().setMultiTypeParameters (setup, immediate);
    if (crossfadeState != kSteady)
        idleEngine().setMultiTypeParameters (setup, false);

    // Each front end's level follows the model of its own engine, with e == 0 being engine A.
    for (int e = 0; e < 2; ++e)
    {
        const float level = interpolateRateCompensation (getEngineModelId (e == 0), setup.variant, fs);
        if (immediate)
            frontEnds[e].level.setCurrentAndTargetValue (level);
        else
            frontEnds[e].level.setTargetValue (level);
    }
}

void ModelVoice::updateModel (bool immediate) noexcept
{
    const int model = setup.modelId;
    // An immediate update puts both engines on the model with no fade.
    if (immediate)
    {
        engineA.setModel (model, sizeFactor);
        engineB.setModel (model, sizeFactor);
        currentModelId = model;
        return;
    }

    switch (crossfadeState)
    {
    case kSteady:
        if (model != currentModelId)
            beginModelCrossfade (model);
        break;
    case kHold:
        // Back to the model heard cancels the change; another model restarts it.
        modelPending = false;
        if (model == currentModelId)
        {
            crossfadeState = kSteady;
            holdSamples = 0;
            // A fadePosition of 1 matches the steady state that reset leaves.
            fadePosition = 1.0f;
        }
        else if (model != idleEngine().getModelId())
        {
            beginModelCrossfade (model);
        }
        break;
    // This is the fade state.
    default:
        // A fade runs to its end; the newest request waits for it.
        pendingModelId = model;
        // The request only waits when it differs from the model that is fading in.
        modelPending = model != idleEngine().getModelId();
        break;
    }
}

void ModelVoice::beginModelCrossfade (int model) noexcept
{
    auto& engine = idleEngine();
    engine.setModel (model, sizeFactor);
    engine.setMultiTypeParameters (setup, false);
    engine.reset();

    // The idle engine's front end is the one not in use: index 1 while engine A is heard.
    auto& frontEnd = frontEnds[activeEngineIsA ? 1 : 0];
    frontEnd.clear();
    frontEnd.loadModel (model, setup.variant, sampleRate);

    const double holdMs = getModelInfo (engine.getModelId()).holdMs;
    // The hold comes from the model's holdMs and is never negative: 100 ms at 48 kHz gives 4800
    // samples.
    holdSamples = std::max (0, static_cast<int> (sampleRate * 0.001 * holdMs));
    if (model == kLongHoldModel)
        holdSamples = std::max (
            holdSamples, static_cast<int> (static_cast<double> (std::clamp (setup.decay, 0.1f, 2.4f)) * sampleRate));

    fadePosition = 0.0f;
    crossfadeState = kHold;
    // renderEngines stores the parameters of the first sample of the change, and the outgoing
    // engine keeps them until the fade ends.
    captureHeldParams = true;
    // For example, at 48 kHz the step is 1/12000; the divisor is at least 1.
    fadeStep = static_cast<float> (1.0 / std::max (kModelFadeSeconds * sampleRate, 1.0));
}

void ModelVoice::reset() noexcept
{
    if (!prepared)
        return;

    // The delay is at least one sample, set at once.
    const float predelay = std::max (predelaySamples, 1.0f);
    predelayL.setDelay (predelay, sampleRate, true);
    predelayR.setDelay (predelay, sampleRate, true);

    for (auto* engine : { &engineA, &engineB })
    {
        engine->setModel (setup.modelId, sizeFactor);
        engine->setMultiTypeParameters (setup, false);
        engine->reset();
    }

    activeEngineIsA = true;
    crossfadeState = kSteady;
    holdSamples = 0;
    fadePosition = 1.0f;
    modelPending = false;
    currentModelId = setup.modelId;

    for (auto& frontEnd : frontEnds)
    {
        frontEnd.clear();
        frontEnd.loadModel (setup.modelId, setup.variant, sampleRate);
    }
    // Every smoother jumps to its target; rampsSettled is false so processSample reads the new
    // values.
    for (auto& s : smoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());
    rampsSettled = false;
}

std::pair<float, float> ModelVoice::processSample (float inL, float inR) noexcept
{
    if (!prepared)
        return { 0.0f, 0.0f };
    // Any processed sample ends the steady start that applySetup would otherwise give.
    settleOnNextSetup = false;

    // A read before a write at delay d gives the input of d samples before.
    const float pL = predelayL.read (0.0f, true);
    const float pR = predelayR.read (0.0f, true);
    predelayL.line.write (inL);
    predelayR.line.write (inR);

    // Once every ramp has arrived, each would give its target again: the values of the sample
    // they arrived at serve until the next change of a target.
    if (!rampsSettled)
    {
        bool moving = false;
        for (int i = 0; i < kSmootherCount; ++i)
        {
            auto& s = smoothers[static_cast<std::size_t> (i)];
            settledRamps[i] = s.getNextValue();
            moving = moving || s.isSmoothing();
        }
        rampsSettled = !moving;
    }

    const ReverbFamilyParams params = engineParams();
    const VoiceOutputParams out = outputParams();
    return mixWet (renderEngines (pL, pR, params, out), inL, inR);
}

ReverbFamilyParams ModelVoice::engineParams() const noexcept
{
    // The settled values serve until a target changes, which sets rampsSettled false again.
    const float (&v)[kSmootherCount] = settledRamps;
    return { v[kDecay],
             v[kDiffusion],
             v[kSize],
             v[kModRate],
             v[kModDepth] * v[kDepthScale],
             v[kHighDecayMultiplier],
             v[kLowDecayMultiplier],
             v[kTone],
             v[kTone] * v[kTone] * 6000.0f,
             v[kLowCrossover],
             v[kDrive] };
}

// Each call moves the character blend one step, so it is called once per sample (or once for a run
// when the blend rests).
VoiceOutputParams ModelVoice::outputParams() noexcept
{
    const float (&v)[kSmootherCount] = settledRamps;
    return { v[kEarlyLevel],        v[kLateLevel],          characterBlend.getNextValue(),
             v[kLowCutCoefficient], v[kHighCutCoefficient], v[kDriveScale],
             v[kOutputTrim] };
}

void ModelVoice::updateMixGains() noexcept
{
    // Equal power: a mix of 0 gives only dry (cos 1), a mix of 1 only wet, and 0.5 gives about
    // 0.707 of each.
    const float a = std::clamp (settledRamps[kMix], 0.0f, 1.0f) * vyrMath::halfPi<float>;
    if (!(a == mixAngle)) // a settled mix keeps its sine and cosine
    {
        mixAngle = a;
        mixSine = std::sin (a);
        mixCosine = std::cos (a);
    }
}

std::pair<float, float> ModelVoice::mixWet (std::pair<float, float> wet, float inL, float inR) noexcept
{
    updateMixGains();
    const float s = mixSine;
    const float c = mixCosine;
    return { vyrDsp::finiteOrZero (s * wet.first + c * inL), vyrDsp::finiteOrZero (s * wet.second + c * inR) };
}

void ModelVoice::processBlock (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept
{
    constexpr int kRun = ModelVoiceFrontEnd::kLongestRun;
    int i = 0;
    while (i < count)
    {
        // Runs go side by side only with ramps settled and no model change; otherwise
        // processSample handles one sample, and it can settle the ramps for the next loop.
        if (!(prepared && rampsSettled && crossfadeState == kSteady))
        {
            const auto y = processSample (inL[i], inR[i]);
            outL[i] = y.first;
            outR[i] = y.second;
            ++i;
            continue;
        }

        // The predelay, the engine and the front end keep states of their own: each runs its
        // samples in order, a stretch of them at once.
        const int n = std::min (kRun, count - i);
        float pL[kRun];
        float pR[kRun];
        float dryL[kRun];
        float dryR[kRun];
        // The dry input is copied before any output of the run is written, so the mix reads it as
        // it arrived even when an output buffer is the same as an input buffer.
        std::copy (inL + i, inL + i + n, dryL);
        std::copy (inR + i, inR + i + n, dryR);
#if VYR_HAS_FLOAT8
        if (vectorWidth == VectorWidth::avx2)
            predelayRunsWide (predelayL, predelayR, dryL, dryR, pL, pR, n);
        else
#endif
        {
            predelayRun<Float4> (predelayL, dryL, pL, n);
            predelayRun<Float4> (predelayR, dryR, pR, n);
        }
        const ReverbFamilyParams params = engineParams();
        ReverbFamilyEngine& engine = heardEngine();
        // Fresh frames, as processSample gives the engine, but only as many as the run takes.
        ReverbOutputFrame* frames = runFrames;
        // The engine gets default frames, as in processSample, but only for the n samples of this
        // run.
        std::fill (frames, frames + n, ReverbOutputFrame{});
        engine.processRun (frames, pL, pR, n, params);
        ModelVoiceFrontEnd& frontEnd = frontEnds[activeEngineIsA ? 0 : 1];
        // While the character blend moves, output settings change every sample, so each frame goes
        // through finish and mixWet.
        if (characterBlend.isSmoothing())
        {
            for (int j = 0; j < n; ++j)
            {
                const VoiceOutputParams out = outputParams();
                const auto y = mixWet (frontEnd.finish (engine, frames[j], params, out, characterEnabled, sampleRate),
                                       dryL[j], dryR[j]);
                outL[i + j] = y.first;
                outR[i + j] = y.second;
            }
            i += n;
            continue;
        }
        // A settled blend gives the same output settings at every sample.
        float wetL[kRun];
        float wetR[kRun];
        // With the blend resting, one outputParams call covers the run.
        frontEnd.finishRun (engine, frames, n, params, outputParams(), characterEnabled, sampleRate, wetL, wetR);
        // mixWet with the mix of the run.
        updateMixGains();
        const float s = mixSine, c = mixCosine;
        for (int j = 0; j < n; ++j)
        {
            outL[i + j] = vyrDsp::finiteOrZero (s * wetL[j] + c * dryL[j]);
            outR[i + j] = vyrDsp::finiteOrZero (s * wetR[j] + c * dryR[j]);
        }
        i += n;
    }
}

// Front end 0 always goes with engine A and front end 1 with engine B.
std::pair<float, float> ModelVoice::renderEngine (bool onEngineA, float inL, float inR,
                                                  const ReverbFamilyParams& params,
                                                  const VoiceOutputParams& out) noexcept
{
    return frontEnds[onEngineA ? 0 : 1].render (onEngineA ? engineA : engineB, inL, inR, params, out, characterEnabled,
                                                sampleRate);
}

std::pair<float, float> ModelVoice::renderEngines (float inL, float inR, const ReverbFamilyParams& params,
                                                   const VoiceOutputParams& out) noexcept
{
    if (crossfadeState == kSteady)
        return renderEngine (activeEngineIsA, inL, inR, params, out);

    if (captureHeldParams)
    {
        heldParams = params;
        captureHeldParams = false;
    }

    // The heard engine keeps the held parameters, the incoming one follows the live ones, and its
    // output is dropped until the hold ends.
    if (crossfadeState == kHold)
    {
        // The incoming engine fills its lines unheard.
        const auto heard = renderEngine (activeEngineIsA, inL, inR, heldParams, out);
        renderEngine (!activeEngineIsA, inL, inR, params, out);
        if (--holdSamples <= 0)
            crossfadeState = kFade;
        return heard;
    }

    const float x = std::clamp (fadePosition, 0.0f, 1.0f);
    // Smoothstep weights: x = 0.25 gives 0.15625 and x = 0.5 gives 0.5, so the two gains always
    // add up to 1.
    const float in = x * x * (3.0f - 2.0f * x);
    const float outgoingGain = 1.0f - in;
    // The outgoing engine also gets its input scaled down, so it takes in less new signal as it
    // fades.
    const auto o = renderEngine (activeEngineIsA, inL * outgoingGain, inR * outgoingGain, heldParams, out);
    const auto n = renderEngine (!activeEngineIsA, inL, inR, params, out);
    const std::pair<float, float> result{ outgoingGain * o.first + in * n.first,
                                          outgoingGain * o.second + in * n.second };

    fadePosition += fadeStep;
    // At the end of the fade the engines swap roles; a waiting request that differs from the new
    // model starts its own change at once.
    if (fadePosition >= 1.0f)
    {
        activeEngineIsA = !activeEngineIsA;
        currentModelId = heardEngine().getModelId();
        crossfadeState = kSteady;
        if (modelPending)
        {
            modelPending = false;
            if (pendingModelId != currentModelId)
                beginModelCrossfade (pendingModelId);
        }
    }
    return result;
}

VoiceSetup ModelVoice::sanitiseSetup (const VoiceSetup& candidate) const noexcept
{
    VoiceSetup s = candidate;
    for (const auto& rule : kSetupFieldRules)
    {
        const float value = candidate.*(rule.field);
        // A non-finite value first becomes the rule's substitute and then every value is clamped
        // to its range.
        s.*(rule.field) = std::clamp (std::isfinite (value) ? value : rule.substitute, rule.low, rule.high);
    }
    s.modelId = std::clamp (candidate.modelId, kFirstModelId, kLastModelId);
    s.variant = std::clamp (candidate.variant, 0, 2);

    // A model is allowed when the bit of its family number is set in allowedFamilyMask.
    const auto allowed = [this] (int model)
    {
        const auto bit = static_cast<unsigned> (getModelInfo (model).family);
        return ((static_cast<std::uint32_t> (allowedFamilyMask) >> bit) & 1u) != 0;
    };
    // A model from a family that is not allowed gives way to the lowest allowed model id; if none
    // is allowed, the clamped id stays.
    if (!allowed (s.modelId))
        for (int model = kFirstModelId; model <= kLastModelId; ++model)
            if (allowed (model))
            {
                s.modelId = model;
                break;
            }
    return s;
}
