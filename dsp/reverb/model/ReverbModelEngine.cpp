/*
 * Turns host audio into the model reverb's output, chunk by chunk of at most maxBlock samples.
 * processInput tilts the input and sets its mid/side balance, then runs it through the
 * ReflectionCluster. The cluster has 24 stereo taps on two delay lines and six allpass diffuser
 * stages per side. mixEarlyReflections blends those reflections with the input by the engine id's
 * row. renderPath then sends the blend through the direct voice (ids up to 18) or the model voice
 * (ids from 19). A change between the two paths holds 80 ms and crossfades over 150 ms, and
 * processOutput applies width, wet gain and the dry/wet mix. prepare must run before process; the
 * first setParameters after prepare settles at once instead of ramping.
 */
#include "dsp/reverb/model/ReverbModelEngine.h"

#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/simd/StereoLanes.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int kFirstModelEngineId = kEngineModelIdOffset; // 19: ids below select the direct voice
// The highest engine id sanitiseParameters accepts; makeModelVoiceSetup subtracts
// kEngineModelIdOffset from ids 19..769 and clamps the result to the model range.
constexpr int kLastEngineModelId = 769;
constexpr int kLastDirectVoiceType = 18;
// A path switch renders both paths for this long before the fade starts; at 48 kHz switchPath sets
// holdSamples to 3840.
constexpr double kPathHoldSeconds = 0.08;
// Length of the path crossfade; at 48 kHz the fade step is 1/7200 per sample.
constexpr double kPathFadeSeconds = 0.15;
// Corner of the one-pole that splits the input for the tilt; processInput turns it into the pole
// exp(-2π·800/fs), about 0.9006 at 48 kHz.
constexpr double kTiltSplitHz = 800.0;
// Side gain used when stereoInput is set: side = (L - R)/2 · 1.15, so a stereo input comes out
// slightly wider. A mono input setting (0) folds the cluster's input to its mid.
constexpr float kStereoSideGain = 1.15f;
// Example: diffusion 50 gives a reflection amount of 0.5, and 100 gives the full 1.0.
constexpr float kDiffusionToAmount = 0.01f; // diffusion percent to reflection amount

// Every id from 19 up goes to the model voice, and every lower id goes to the direct voice.
bool isModelPath (int engineId) noexcept
{
    return engineId >= kFirstModelEngineId;
}

// The substitute for a non-finite value and the range of every float field.
struct ParameterFieldRule
{
    // A pointer to member, so that one loop in sanitiseParameters can treat every float field the
    // same way.
    float ReverbModelParameters::*field;
    float substitute;
    float low;
    float high;
};
// sanitiseParameters first puts the substitute in place of a non-finite value, then clamps to
// [low, high]. Example: a NaN decay becomes 4, and a decay of 60 becomes 40.
constexpr ParameterFieldRule kParameterFieldRules[] = {
    { &ReverbModelParameters::mix, 1.0f, 0.0f, 1.0f },
    { &ReverbModelParameters::decay, 4.0f, 0.1f, 40.0f },
    { &ReverbModelParameters::predelayMs, 20.0f, 0.0f, 450.0f },
    { &ReverbModelParameters::dampingHz, 6000.0f, 500.0f, 22000.0f },
    { &ReverbModelParameters::highDecayDb, -18.0f, -48.0f, 12.0f },
    { &ReverbModelParameters::crossoverHz, 700.0f, 40.0f, 3000.0f },
    { &ReverbModelParameters::bassMultiplier, 1.5f, 0.1f, 3.0f },
    { &ReverbModelParameters::sizePercent, 100.0f, 10.0f, 200.0f },
    { &ReverbModelParameters::diffusion, 50.0f, 0.0f, 100.0f },
    { &ReverbModelParameters::earlyLevel, 100.0f, 0.0f, 150.0f },
    { &ReverbModelParameters::lateLevel, 100.0f, 0.0f, 150.0f },
    { &ReverbModelParameters::modRateHz, 2.53f, 0.01f, 12.0f },
    { &ReverbModelParameters::modDepth, 38.0f, 0.0f, 100.0f },
    { &ReverbModelParameters::highCutHz, 8000.0f, 300.0f, 22000.0f },
    { &ReverbModelParameters::lowCutHz, 10.0f, 5.0f, 1800.0f },
    { &ReverbModelParameters::wetLevelDb, 0.0f, -24.0f, 12.0f },
    { &ReverbModelParameters::width, 100.0f, 0.0f, 200.0f },
    { &ReverbModelParameters::tilt, 50.0f, 0.0f, 100.0f },
    { &ReverbModelParameters::drive, 50.0f, 0.0f, 100.0f },
};

// The reflection taps: time in ms and the stereo offset d (left read at (1 + d), right at
// (1 - d) times the tap time).
struct ReflectionTap
{
    float timeMs;
    float offset;
};
// Worked tap: 2.1 ms at 48 kHz is 100.8 samples, so the left read lands at (1 - 0.0021)·100.8 ≈
// 100.59 and the right at (1 + 0.0021)·100.8 ≈ 101.01.
constexpr ReflectionTap kReflectionTaps[ReflectionCluster::kTapCount] = {
    { 2.1f, -0.0021f },   { 3.5f, 0.0017f },    { 5.3f, -0.0013f },   { 7.7f, 0.0024f },    { 10.9f, 0.0011f },
    { 14.9f, -0.0019f },  { 19.7f, 0.0027f },   { 25.7f, -0.0015f },  { 33.1f, -0.0023f },  { 42.1f, 0.0014f },
    { 53.3f, -0.0010f },  { 66.7f, 0.0020f },   { 82.9f, 0.0018f },   { 102.1f, -0.0026f }, { 124.7f, 0.0012f },
    { 151.1f, -0.0017f }, { 181.7f, 0.0022f },  { 216.7f, -0.0011f }, { 256.3f, 0.0025f },  { 300.7f, -0.0020f },
    { 349.9f, 0.0015f },  { 389.3f, -0.0024f }, { 419.7f, 0.0019f },  { 447.1f, -0.0014f },
};
// The latest tap; prepare divides each tap time by it to place the tap on the spread curve.
constexpr float kLongestReflectionMs = 447.1f;
// Upper clamp of the time ramp in updateSmoothers, and the window prepare assumes when it sizes
// the lines.
constexpr float kLongestWindowMs = 447.0f; // longest reflection window
// Floor added by reflectionWindowMs, lower clamp of the time ramp, and the smallest divisor of the
// half-sine in updateTapGains.
constexpr float kShortestWindowMs = 18.0f;
// The lines hold the farthest read of a tap that can be heard, a run and this many samples more.
constexpr int kReflectionLineMarginSamples = 16;
// A tap counts as heard up to this much beyond the edge of the widest window; past the edge its
// gain is exactly 0.
constexpr float kHeardTapMarginMs = 1.0f;

// The reflection window (ms) of a shaped amount w and a time, and the width of its soft edge.
float reflectionWindowMs (float shapedAmount, float timeMs) noexcept
{
    // The window grows with w²(2 - w) and is capped at the time ramp. Examples: w = 0 gives 18 ms,
    // w = 0.5 gives 429·0.25·1.5 + 18 ≈ 178.9 ms, and w = 1 gives 447 ms.
    const float w = shapedAmount;
    return std::min (429.0f * w * w * (2.0f - w) + kShortestWindowMs, timeMs);
}

float reflectionEdgeMs (float windowMs) noexcept
{
    // The edge is 12% of the window but never less than 9 ms. Examples: a 447 ms window gets 53.64
    // ms, and an 18 ms window gets 9 ms.
    return std::max (0.12f * windowMs, 9.0f);
}

// The amount as the cluster shapes it.
float shapedReflectionAmount (float amount) noexcept
{
    // Smoothstep of the clamped amount, with the same ends and midpoint as the input. Examples:
    // 0.25 gives 0.15625, and 0.5 stays 0.5.
    const float u = std::clamp (amount, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

// Diffuser lengths in ms, stage 0..5; left gains alternate +0.55, -0.55, the right ones are negated.
constexpr double kReflectionDiffuserMs[2][ReflectionCluster::kDiffuserStages] = {
    { 1.3, 2.9, 4.3, 6.1, 8.3, 11.3 },
    { 1.7, 2.3, 4.9, 6.7, 9.1, 12.7 },
};
// The magnitude only; prepare alternates its sign by stage and negates it for the right side.
constexpr float kReflectionDiffuserGain = 0.55f;

// How the path input blends the input and the reflections, by engine id range.
struct EarlyBlendRow
{
    int firstId;
    int lastId;
    float inputScale;
    float reflectionScale;
};
// earlyBlendForModel checks these rows first, so ids 768 and 769 get input only, even though
// modelUsesDiffusion is true for them.
constexpr EarlyBlendRow kExtendedEarlyBlends[] = {
    { 768, 769, 1.0f, 0.0f },
    { 512, 575, 0.68f, 0.70f },
    { 576, 639, 0.52f, 0.88f },
    { 640, 767, 0.48f, 0.92f },
};
// The rows cover ids 19..511 with no gap, so every model id in that range finds a row.
constexpr EarlyBlendRow kModelEarlyBlends[] = {
    { 19, 30, 0.42f, 0.96f },   { 31, 40, 0.48f, 0.92f },   { 41, 62, 0.34f, 1.08f },   { 63, 68, 0.50f, 0.90f },
    { 69, 91, 0.54f, 0.90f },   { 92, 94, 0.34f, 1.05f },   { 95, 107, 0.50f, 0.86f },  { 108, 117, 0.18f, 1.18f },
    { 118, 122, 0.40f, 1.02f }, { 123, 125, 0.26f, 1.14f }, { 126, 126, 0.28f, 1.12f }, { 127, 127, 0.46f, 0.94f },
    { 128, 143, 0.40f, 0.98f }, { 144, 159, 0.46f, 0.94f }, { 160, 193, 0.32f, 1.10f }, { 194, 217, 0.48f, 0.92f },
    { 218, 255, 0.54f, 0.90f }, { 256, 265, 0.30f, 1.10f }, { 266, 283, 0.48f, 0.88f }, { 284, 359, 0.42f, 1.0f },
    { 360, 383, 0.18f, 1.20f }, { 384, 479, 0.26f, 1.16f }, { 480, 511, 0.14f, 1.26f },
};
// Above this id, only 768 and 769 count as using diffusion.
constexpr int kLastDiffusionBlendId = 511;
// Base model ids, after remapModelId, whose setups keep the diffusion parameter.
constexpr int kDiffusionModels[] = { 45, 47, 48, 49, 99, 100, 101, 102 };

// Linear search in which the first row whose inclusive range holds the id wins; gives null when no
// row covers it.
const EarlyBlendRow* findBlend (const EarlyBlendRow* first, const EarlyBlendRow* last, int id) noexcept
{
    for (auto* row = first; row != last; ++row)
        if (id >= row->firstId && id <= row->lastId)
            return row;
    return nullptr;
}

// An immediate value jumps both current and target, so nothing ramps; otherwise the ramp moves on
// from its current value.
void setRamp (juce::SmoothedValue<float>& s, float value, bool immediate) noexcept
{
    if (immediate)
        s.setCurrentAndTargetValue (value);
    else
        s.setTargetValue (value);
}

// The gain that keeps a width above 1 from growing louder.
inline float widthCompensation (float width) noexcept
{
    // Example: width 2 gives 1/√(3·0.12 + 1) = 1/√1.36 ≈ 0.857; widths up to 1 keep gain 1.
    return width > 1.0f ? 1.0f / std::sqrt ((width * width - 1.0f) * 0.12f + 1.0f) : 1.0f;
}
} // namespace

// ---------------------------------------------------------------------------------------------

VoiceSetup makeDirectVoiceSetup (const ReverbModelParameters& p, int engineId) noexcept
{
    VoiceSetup s;
    s.mix = 1.0f; // the engine mixes dry and wet itself
    s.decay = p.decay;
    s.predelayMs = p.predelayMs;
    s.dampingHz = p.dampingHz;
    s.highDecayDb = p.highDecayDb;
    s.crossoverHz = p.crossoverHz;
    s.bassMultiplier = p.bassMultiplier;
    s.sizePercent = p.sizePercent;
    // Only ids for which modelUsesDiffusion holds pass the diffusion on; every other id gets 0.
    s.diffusion = modelUsesDiffusion (engineId) ? p.diffusion : 0.0f;
    s.earlyLevel = p.earlyLevel;
    s.lateLevel = p.lateLevel;
    s.modRateHz = p.modRateHz;
    s.modDepth = p.modDepth;
    s.highCutHz = p.highCutHz;
    s.lowCutHz = p.lowCutHz;
    s.drive = p.drive;
    // Engine ids outside 0..18 are clamped onto the nearest direct voice type.
    s.modelId = std::clamp (engineId, 0, kLastDirectVoiceType);
    s.variant = std::clamp (p.variant, 0, 2);
    return s;
}

VoiceSetup makeModelVoiceSetup (const ReverbModelParameters& p, int engineId) noexcept
{
    // The same fields as the direct setup, with only the model id replaced: the engine id minus
    // the offset, clamped to the model id range.
    VoiceSetup s = makeDirectVoiceSetup (p, engineId);
    s.modelId = std::clamp (engineId - kEngineModelIdOffset, kFirstModelId, kLastModelId);
    return s;
}

bool modelUsesDiffusion (int engineId) noexcept
{
    // Direct type 6 and the ids 768 and 769 use diffusion whatever the tables say.
    if (engineId == 6 || engineId == 768 || engineId == 769)
        return true;
    if (engineId < kFirstModelEngineId || engineId > kLastDiffusionBlendId)
        return false;
    // The check uses the remapped base model, so an id that maps onto a listed base uses diffusion
    // too.
    const int base = remapModelId (engineId - kEngineModelIdOffset);
    return std::find (std::begin (kDiffusionModels), std::end (kDiffusionModels), base) != std::end (kDiffusionModels);
}

// Order of the checks: the extended rows, then models that use diffusion (input only), then the
// direct types, then the model rows.
std::pair<float, float> earlyBlendForModel (int engineId) noexcept
{
    if (const auto* row = findBlend (std::begin (kExtendedEarlyBlends), std::end (kExtendedEarlyBlends), engineId))
        return { row->inputScale, row->reflectionScale };
    // Models and direct types that use diffusion, such as type 6, bypass the reflections: input
    // scale 1, reflection scale 0.
    if (engineId <= kLastDiffusionBlendId && modelUsesDiffusion (engineId))
        return { 1.0f, 0.0f };
    // Direct voice types get one of three blends; types not listed in the switch get 0.42 / 1.0.
    if (engineId < kFirstModelEngineId)
    {
        switch (engineId)
        {
        case 3:
        case 5:
        case 13:
        case 18:
            return { 0.62f, 0.78f };
        case 7:
        case 11:
        case 14:
        case 15:
            return { 0.24f, 1.12f };
        default:
            return { 0.42f, 1.0f };
        }
    }
    if (const auto* row = findBlend (std::begin (kModelEarlyBlends), std::end (kModelEarlyBlends), engineId))
        return { row->inputScale, row->reflectionScale };
    // Reached only by ids that neither the tables nor the switch cover, such as negative ones or
    // ids above 769.
    return { 1.0f, 0.0f };
}

// ---------------------------------------------------------------------------------------------

void ReflectionCluster::prepare (double newSampleRate, float largestAmount, VectorWidth width)
{
    // Floors the rate at 1 Hz, so the sizes and ramp lengths below stay positive.
    sampleRate = std::max (newSampleRate, 1.0);
    vectorWidth = width;
    // Only a tap within the edge of the widest window an amount up to the largest opens can be
    // heard: the lines hold the farthest read of those, and a run more.
    const float widestWindowMs = reflectionWindowMs (
        shapedReflectionAmount (std::isnan (largestAmount) ? 1.0f : largestAmount), kLongestWindowMs);
    // A NaN largest amount counts as the widest window. Example: amount 1 gives 447 + 53.64 + 1 ≈
    // 501.6 ms, so every tap can be heard. Amount 0.5 gives about 178.9 + 21.5 + 1 ≈ 201.3 ms, so
    // taps up to 181.7 ms can be heard.
    const float farthestHeardMs = widestWindowMs + reflectionEdgeMs (widestWindowMs) + kHeardTapMarginMs;
    const auto fsMs = static_cast<float> (sampleRate * 0.001);
    std::int32_t farthestHeardRead = 0;
    // Finds the farthest whole-sample read among heard taps. Example: the 447.1 ms tap at 48 kHz
    // reads about 21460.8·1.0014 ≈ 21491 samples back.
    for (const auto& tap : kReflectionTaps)
        if (tap.timeMs < farthestHeardMs)
            farthestHeardRead = std::max (
                farthestHeardRead,
                static_cast<std::int32_t> (std::ceil ((1.0f + std::fabs (tap.offset)) * (tap.timeMs * fsMs))));
    // Room for the farthest read, plus two samples for the interpolation neighbour and rounding,
    // plus one run written before its reads, plus the margin.
    lineSize = static_cast<std::size_t> (farthestHeardRead + 2 + kRunLength + kReflectionLineMarginSamples);
    for (auto* line : { &lineL, &lineR })
    {
        // Allocates the line at its new size, filled with zeros, and then empties it.
        line->storage.assign (lineSize, 0.0f);
        line->empty();
    }
    // Nothing counts as tame yet, so runs use checked reads until enough tame input has passed.
    tameSamples = 0;
    for (int k = 0; k < kDiffuserStages; ++k)
    {
        // Stage gains go +0.55, -0.55, +0.55, ... on the left; the right side takes the negated
        // values.
        const float gain = (k % 2 == 0 ? 1.0f : -1.0f) * kReflectionDiffuserGain;
        diffuserL[k].prepare (kReflectionDiffuserMs[0][k], sampleRate, gain);
        diffuserR[k].prepare (kReflectionDiffuserMs[1][k], sampleRate, -gain);
    }
    const std::int32_t n = lineL.size();
    std::int32_t longestRead = 0;
    for (int k = 0; k < kTapCount; ++k)
    {
        const auto& tap = kReflectionTaps[k];
        const float d = tap.timeMs * fsMs;
        // Spread follows a smoothstep of the tap's place in time: 0.015 near 0 ms, rising to 0.34
        // at the last tap.
        const float q = std::clamp (tap.timeMs / kLongestReflectionMs, 0.0f, 1.0f);
        tapSpread[k] = 0.325f * q * q * (3.0f - 2.0f * q) + 0.015f;
        // Each side's delay in samples before clamping; the left uses (1 + d) and the right (1 -
        // d).
        tapDelays[0][k] = (1.0f + tap.offset) * d;
        tapDelays[1][k] = (1.0f - tap.offset) * d;
        for (auto& delay : { &tapDelays[0][k], &tapDelays[1][k] })
        {
            // The limits the line's read applies, so that a run reads exactly where it would.
            *delay = std::clamp (*delay, 1.0f, static_cast<float> (n - 3));
            // Only taps that can be heard bound the run length; unheard taps have gain exactly 0
            // and are never read.
            if (tap.timeMs < farthestHeardMs)
                longestRead = std::max (longestRead, static_cast<std::int32_t> (std::ceil (*delay)));
        }
        for (int side = 0; side < 2; ++side)
        {
            // A read at a delay of d lies ceil(d) - d after the sample ceil(d) back (exactly, as
            // d is at least 1).
            const float delay = tapDelays[side][k];
            // Example: a delay of 100.59 gives whole = 101 and fraction 0.41, so the read is 101
            // samples back, 0.41 of the way toward the newer neighbour.
            const float whole = std::ceil (delay);
            tapWhole[side][k] = static_cast<std::int32_t> (whole);
            tapFraction[side][k] = whole - delay;
        }
    }
    // A run writes its samples before the taps read them: the oldest sample a tap reads must not
    // be overwritten by the run.
    runLength = std::clamp (static_cast<int> (n - longestRead - 2), 0, kRunLength);
    // The audible taps' reads follow the rate: worked out again with the next gains.
    cachedAmount = cachedTime = -1.0f;
    // The amount ramps over 85 ms and starts at 0.5; the time ramps over 120 ms and starts at the
    // longest window, until setAmount and setTimeMs set the targets.
    amountSmoother.reset (sampleRate, 0.085);
    amountSmoother.setCurrentAndTargetValue (0.5f);
    timeSmoother.reset (sampleRate, 0.12);
    timeSmoother.setCurrentAndTargetValue (kLongestWindowMs);
}

void ReflectionCluster::clear() noexcept
{
    // Empties the lines and diffusers and snaps both ramps to their targets, so a cleared cluster
    // restarts steady.
    lineL.empty();
    lineR.empty();
    tameSamples = 0;
    for (int k = 0; k < kDiffuserStages; ++k)
    {
        diffuserL[k].clear();
        diffuserR[k].clear();
    }
    // A ramp in progress is cut short, so the next block can take the run path at once.
    amountSmoother.setCurrentAndTargetValue (amountSmoother.getTargetValue());
    timeSmoother.setCurrentAndTargetValue (timeSmoother.getTargetValue());
}

void ReflectionCluster::setAmount (float amount, bool immediate) noexcept
{
    setRamp (amountSmoother, amount, immediate);
}

void ReflectionCluster::setTimeMs (float timeMs, bool immediate) noexcept
{
    setRamp (timeSmoother, timeMs, immediate);
}

void ReflectionCluster::updateTapGains (float amount, float time) noexcept
{
    // Caches the shaped amount and time so that process and processBlock recompute the gains only
    // when one of them moves.
    cachedAmount = amount;
    cachedTime = time;
    const float window = reflectionWindowMs (amount, time);
    const float edge = reflectionEdgeMs (window);
    float sum = 0.0f;
    for (int k = 0; k < kTapCount; ++k)
    {
        const float t = kReflectionTaps[k].timeMs;
        // r fades a tap out across the window's soft edge. Example: with a window of 178.9 and an
        // edge of 21.5, tap 151.1 gets r = 1, tap 181.7 gets r ≈ 0.43 and tap 216.7 gets r = 0.
        const float r = std::clamp ((window - t + edge) / (2.0f * edge), 0.0f, 1.0f);
        // A half-sine over the window, so taps near its middle get the most weight and taps at its
        // ends the least.
        const float v =
            std::sin (vyrMath::pi<float> * std::clamp (t / std::max (window, kShortestWindowMs), 0.0f, 1.0f));
        // Each gain is the shaped half-sine plus a floor of 0.12, times a smoothstep of r. r = 0
        // gives exactly 0, which every loop uses to skip the tap.
        const float g = (0.88f * std::pow (std::max (v, 0.0f), 0.68f) + 0.12f) * r * r * (3.0f - 2.0f * r);
        tapGains[k] = g;
        sum += g * g;
    }
    // Rebuilds the audible tap lists. Setting clearSamples to -1 drops the cached ring-end
    // distance, because the set of read positions may have changed.
    audibleCount = 0;
    farthestAudibleWhole = 0;
    clearSamples = -1;
    for (int k = 0; k < kTapCount; ++k)
        if (tapGains[k] != 0.0f)
        {
            audibleWholes[2 * audibleCount] = tapWhole[0][k];
            audibleWholes[2 * audibleCount + 1] = tapWhole[1][k];
            farthestAudibleWhole = std::max ({ farthestAudibleWhole, tapWhole[0][k], tapWhole[1][k] });
            // The spread is stored already multiplied by the amount, so a run's inner loop needs
            // no extra multiply.
            audibleTaps[audibleCount++] = { tapFraction[0][k], tapFraction[1][k], tapSpread[k] * amount,
                                            tapGains[k],       tapWhole[0][k],    tapWhole[1][k] };
        }
    // Scales the sum so that the squared gains total 0.96². If every gain is 0, the output is 0
    // instead of a division by zero.
    normalisation = sum > 1e-12f ? 0.96f / std::sqrt (sum) : 0.0f;
}

std::pair<float, float> ReflectionCluster::process (float inL, float inR, float& shapedAmount) noexcept
{
    // The shaped amount goes back to the caller, which uses it for the early blend of this sample.
    const float w = shapedReflectionAmount (amountSmoother.getNextValue());
    shapedAmount = w;
    const float t = timeSmoother.getNextValue();
    // An exact float compare: settled ramps repeat the same bits, so a steady setting costs no
    // recomputation.
    if (w != cachedAmount || t != cachedTime)
        updateTapGains (w, t);

    float sumL = 0.0f, sumR = 0.0f;
    for (int k = 0; k < kTapCount; ++k)
    {
        const float g = tapGains[k];
        if (g == 0.0f)
            continue;
        // Reads happen before this sample's write, so a delay of at least 1 always reads older
        // input.
        const float e = lineL.read (tapDelays[0][k]);
        const float f = lineR.read (tapDelays[1][k]);
        // x crossfeeds the sides. Example: spread 0.34 at amount 1 gives left = 0.66·e + 0.34·f,
        // and the right side the mirror of that.
        const float x = tapSpread[k] * w;
        sumL += ((f - e) * x + e) * g;
        sumR += ((e - f) * x + f) * g;
    }
    // Writes the input after the reads, and counts it toward the tame run that lets later runs
    // skip their finite checks.
    lineL.write (inL);
    lineR.write (inR);
    countTameSamples (&inL, &inR, 1);

    float yL = sumL * normalisation;
    float yR = sumR * normalisation;
    for (int k = 0; k < kDiffuserStages; ++k)
    {
        yL = diffuserL[k].process (yL);
        yR = diffuserR[k].process (yR);
    }
    // A non-finite result from the taps or the diffusers leaves as 0.
    return { vyrDsp::finiteOrZero (yL), vyrDsp::finiteOrZero (yR) };
}

namespace
{
using vyrDsp::finiteOrZero;

// The taps of a run as a list of rows.
struct RowTaps
{
    // Rows built from scratch or from mixed sources always check their reads.
    static constexpr bool checked = true; // reads that are not finite count as 0
    const ReflectionCluster::TapRow* rows;
    int count;
    ReflectionCluster::TapRow operator[] (int k) const noexcept { return rows[k]; }
};

// The audible taps of a run whose samples all lie written and in a row in the lines, which the
// run found at `writeStart`; unchecked when all those samples are tame.
template <bool checkedReads> struct LineTaps
{
    // Unchecked only when tameSamples proves that every sample the run reads lies within
    // kTameLimit.
    static constexpr bool checked = checkedReads;
    const ReflectionCluster::AudibleTap* audible;
    int count;
    const float* dataL;
    const float* dataR;
    std::int32_t writeStart, size;
    ReflectionCluster::TapRow operator[] (int k) const noexcept
    {
        const ReflectionCluster::AudibleTap& tap = audible[k];
        // Index of the first of a tap's samples: writeStart minus its whole delay, wrapped into
        // the ring.
        std::int32_t firstL = writeStart - tap.wholeL, firstR = writeStart - tap.wholeR;
        firstL += firstL < 0 ? size : 0;
        firstR += firstR < 0 ? size : 0;
        return { dataL + firstL, dataR + firstR, tap.fractionL, tap.fractionR, tap.spread, tap.gain };
    }
};

// The linear reads of `length` consecutive samples at a fixed `delay` on a line whose next write
// went to `writeStart` at the first of them, as CircularDelayLine::read gives them one by one.
// The read position moves one sample on per sample, so its fraction stays the same and, away
// from the end of the ring, the samples lie in a row.
// Reads the line would give 0 for (fewer than ceil(delay) samples written before them) are 0;
// `filledAtStart` is the line's fill before the run's first write.
void readRun (const CircularDelayLine& line, std::int32_t writeStart, std::int32_t filledAtStart, float delay,
              int length, float* out) noexcept
{
    // Example: a delay of 100.6 with 95 samples filled gives ceil 101, so the first 6 reads are 0
    // and the rest read from the line.
    const std::int32_t n = line.size();
    const auto unwritten = static_cast<int> (std::clamp (static_cast<std::int32_t> (std::ceil (delay)) - filledAtStart,
                                                         0, static_cast<std::int32_t> (length)));
    if (unwritten > 0)
    {
        std::fill (out, out + unwritten, 0.0f);
        if (unwritten == length)
            return;
        out += unwritten;
        // The remaining reads start that many writes later.
        writeStart = (writeStart + unwritten) % n;
        length -= unwritten;
    }
    // The read position in double, wrapped once into [0, n); the clamp below covers p rounding up
    // to n.
    double p = static_cast<double> (writeStart) - static_cast<double> (delay);
    if (p < 0.0)
        p += static_cast<double> (n);
    auto first = static_cast<std::int32_t> (p);
    if (first >= n)
        first = n - 1;
    const auto fraction = static_cast<float> (p - static_cast<double> (first));
    const float* data = line.storage.data();
    // The fast loop needs a[length] inside storage, so first + length must stay below n.
    if (first + length < n)
    {
        const float* a = data + first;
        for (int i = 0; i < length; ++i)
            out[i] = finiteOrZero (a[i] + (a[i + 1] - a[i]) * fraction);
        return;
    }
    std::int32_t index = first;
    for (int i = 0; i < length; ++i)
    {
        // The slow loop steps index by index and wraps at the ring's end.
        const std::int32_t next = index + 1 < n ? index + 1 : 0;
        const float a = data[index];
        out[i] = finiteOrZero (a + (data[next] - a) * fraction);
        index = next;
    }
}

// The samples behind `length` reads at `whole` = ceil(delay) samples back from `writeStart`: the
// first of them when all were written before the run and lie in a row, else null. Read i is then
// p[i] + (p[i + 1] - p[i]) times the tap's fraction, as readRun gives it.
const float* samplesInRow (const CircularDelayLine& line, std::int32_t writeStart, std::int32_t filledAtStart,
                           std::int32_t whole, int length) noexcept
{
    // Null when any of the reads would hit unwritten samples, or when the length + 1 samples cross
    // the ring's end.
    if (whole > filledAtStart)
        return nullptr;
    std::int32_t first = writeStart - whole;
    if (first < 0)
        first += line.size();
    return first + length < line.size() ? line.storage.data() + first : nullptr;
}
} // namespace

bool ReflectionCluster::unusualTapRow (const AudibleTap& tap, std::int32_t writeStart, std::int32_t filledAtStart,
                                       int length, float (&scratch)[2][kRunLength + 1], TapRow* rows,
                                       int& rowCount) const noexcept
{
    // Each side gives a pointer to length + 1 samples; null means the run starts on unwritten
    // samples and later reaches written ones, which this form cannot express.
    const float* a = tapSamples (lineL, writeStart, filledAtStart, tap.wholeL, length, scratch[0]);
    const float* b = tapSamples (lineR, writeStart, filledAtStart, tap.wholeR, length, scratch[1]);
    if (a == nullptr || b == nullptr)
        return false;
    // A tap with none of its samples written yet on either side reads zeros, which add nothing
    // to a sum (a sum of +0 and products is never -0): it is left out. One side without them
    // reads a row of zeros.
    if (tap.wholeL <= filledAtStart || tap.wholeR <= filledAtStart)
        rows[rowCount++] = { a, b, tap.fractionL, tap.fractionR, tap.spread, tap.gain };
    // True when the tap went into the rows or was left out as silent; false sends processRun to
    // its plain per-tap loop.
    return true;
}

const float* ReflectionCluster::tapSamples (const CircularDelayLine& line, std::int32_t writeStart,
                                            std::int32_t filledAtStart, std::int32_t whole, int length,
                                            float* scratch) noexcept
{
    // Read i takes the samples whole - i and whole - i - 1 back from the run's first write; the
    // line reads 0 while the older of them was not written before it.
    if (whole > filledAtStart)
    {
        // Part of the run would read zeros and part would read data, so the tap needs readRun
        // instead.
        if (whole - filledAtStart < length)
            return nullptr;
        // Every read of the run falls before the line's fill, so all length + 1 samples are zero.
        std::fill (scratch, scratch + length + 1, 0.0f);
        return scratch;
    }
    const std::int32_t n = line.size();
    std::int32_t first = writeStart - whole;
    if (first < 0)
        first += n;
    const float* data = line.storage.data();
    if (first + length < n)
        return data + first;
    // Across the end of the ring.
    const int before = static_cast<int> (n - first);
    std::copy (data + first, data + n, scratch);
    std::copy (data, data + (length + 1 - before), scratch + before);
    return scratch;
}

void ReflectionCluster::processBlock (const float* inL, const float* inR, float* outL, float* outR,
                                      float* shapedAmounts, int length) noexcept
{
    int i = 0;
    while (i < length)
    {
        // Runs need settled ramps and a run length above 1; otherwise each sample goes through
        // process.
        const bool steady = runLength > 1 && !amountSmoother.isSmoothing() && !timeSmoother.isSmoothing();
        if (!steady)
        {
            const auto y = process (inL[i], inR[i], shapedAmounts[i]);
            outL[i] = y.first;
            outR[i] = y.second;
            ++i;
            continue;
        }
        // Settled ramps give the same amount and time at every sample of the run.
        const int count = std::min (length - i, runLength);
        // Settled ramps give their target on every call, so one call per run stands for every
        // sample in it.
        const float w = shapedReflectionAmount (amountSmoother.getNextValue());
        const float t = timeSmoother.getNextValue();
        if (w != cachedAmount || t != cachedTime)
            updateTapGains (w, t);
        // Every sample of the run reports the same shaped amount for the early blend.
        std::fill (shapedAmounts + i, shapedAmounts + i + count, w);
        processRun (inL + i, inR + i, outL + i, outR + i, w, count);
        i += count;
    }
}

void ReflectionCluster::processRun (const float* inL, const float* inR, float* outL, float* outR, float shapedAmount,
                                    int length) noexcept
{
    // Positions and fills from before the run's writes are what every tap's read position is
    // measured from.
    const std::int32_t startL = lineL.writePosition, filledL = lineL.filled;
    const std::int32_t startR = lineR.writePosition, filledR = lineR.filled;
    // The run is written first. prepare bounded runLength so that these writes never overwrite the
    // oldest sample a heard tap reads.
    vyrDelayRuns::writeRun (lineL, inL, length);
    vyrDelayRuns::writeRun (lineR, inR, length);
    countTameSamples (inL, inR, length);

    // The two lines are written together: the same size, write position and fill.
    const std::int32_t n = lineL.size();
    // Every fast form indexes both lines with one write position and fill, so the lines must be in
    // step.
    if (lineR.size() == n && startR == startL && filledR == filledL)
    {
        // Every audible tap is fully written, and none of its rows wraps, so the rows can point
        // straight into storage.
        if (farthestAudibleWhole <= filledL && !audibleTapsCrossRingEnd (startL, length))
        {
            // Nearly always: every tap's samples written and in a row in the lines.
            const float* dataL = lineL.storage.data();
            const float* dataR = lineR.storage.data();
            // tameSamples counts recent inputs within kTameLimit, this run included.
            // farthestAudibleWhole + length of them covers every sample a tap reads, so no read
            // can be non-finite.
            if (tameSamples >= farthestAudibleWhole + length)
                processTapRows (LineTaps<false>{ audibleTaps, audibleCount, dataL, dataR, startL, n }, outL, outR,
                                length);
            else
                processTapRows (LineTaps<true>{ audibleTaps, audibleCount, dataL, dataR, startL, n }, outL, outR,
                                length);
            return;
        }
        // One scratch pair per audible tap, since a wrapped or zero row must stay alive until
        // processTapRows has used it.
        TapRow rows[kTapCount];
        float scratch[kTapCount][2][kRunLength + 1];
        int rowCount = 0;
        bool rowsFound = true;
        const float* dataL = lineL.storage.data();
        const float* dataR = lineR.storage.data();
        // lastFirst is the largest first index whose length + 1 samples still lie before the
        // ring's end.
        const std::int32_t start = startL, filled = filledL, lastFirst = n - 1 - length;
        for (int r = 0; r < audibleCount && rowsFound; ++r)
        {
            const AudibleTap& tap = audibleTaps[r];
            std::int32_t firstL = start - tap.wholeL, firstR = start - tap.wholeR;
            firstL += firstL < 0 ? n : 0;
            firstR += firstR < 0 ? n : 0;
            // The ordinary case: both sides written and in a row, so the row points straight into
            // storage.
            if (std::max (tap.wholeL, tap.wholeR) <= filled && std::max (firstL, firstR) <= lastFirst)
            {
                rows[rowCount++] = {
                    dataL + firstL, dataR + firstR, tap.fractionL, tap.fractionR, tap.spread, tap.gain
                };
                continue;
            }
            // The first tap that fits neither form ends the loop; the plain loop below then
            // handles the whole run.
            rowsFound = unusualTapRow (tap, start, filled, length, scratch[r], rows, rowCount);
        }
        if (rowsFound)
        {
            processTapRows (RowTaps{ rows, rowCount }, outL, outR, length);
            return;
        }
    }

    // The plain form: each tap is added over the whole run in turn, with direct rows where
    // possible and readRun where a read wraps or is partly unwritten.
    float sumL[kRunLength] = {}, sumR[kRunLength] = {};
    for (int k = 0; k < kTapCount; ++k)
    {
        const float g = tapGains[k];
        if (g == 0.0f)
            continue;
        const float x = tapSpread[k] * shapedAmount;
        const float* a = samplesInRow (lineL, startL, filledL, tapWhole[0][k], length);
        const float* b = samplesInRow (lineR, startR, filledR, tapWhole[1][k], length);
        if (a != nullptr && b != nullptr)
        {
            // Both reads straight from the lines. (e - f) x is exactly -(f - e) x, so one
            // product serves both sides.
            const float fractionL = tapFraction[0][k], fractionR = tapFraction[1][k];
            for (int i = 0; i < length; ++i)
            {
                const float e = finiteOrZero (a[i] + (a[i + 1] - a[i]) * fractionL);
                const float f = finiteOrZero (b[i] + (b[i + 1] - b[i]) * fractionR);
                const float t = (f - e) * x;
                sumL[i] += (t + e) * g;
                sumR[i] += (f - t) * g;
            }
            continue;
        }
        // readRun reproduces the line's own reads, zeros for unwritten samples included.
        float e[kRunLength], f[kRunLength];
        readRun (lineL, startL, filledL, tapDelays[0][k], length, e);
        readRun (lineR, startR, filledR, tapDelays[1][k], length, f);
        for (int i = 0; i < length; ++i)
        {
            sumL[i] += ((f[i] - e[i]) * x + e[i]) * g;
            sumR[i] += ((e[i] - f[i]) * x + f[i]) * g;
        }
    }
    // Normalises, runs each diffuser stage over the whole run in order, then replaces non-finite
    // results with 0.
    for (int i = 0; i < length; ++i)
    {
        outL[i] = sumL[i] * normalisation;
        outR[i] = sumR[i] * normalisation;
    }
    for (int k = 0; k < kDiffuserStages; ++k)
    {
        diffuserL[k].processRun (outL, length);
        diffuserR[k].processRun (outR, length);
    }
    for (int i = 0; i < length; ++i)
    {
        outL[i] = finiteOrZero (outL[i]);
        outR[i] = finiteOrZero (outR[i]);
    }
}

void ReflectionCluster::countTameSamples (const float* inL, const float* inR, int length) noexcept
{
    // The lines store a value that is not finite as 0; an infinite one counts as wild here, a
    // NaN does not (a max with a NaN first gives the second).
    Float4 peak = Float4::filled (0.0f);
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        // Keeps a running per-lane peak of absolute values over groups of four samples from both
        // channels.
        peak = max (abs (vyrTimeLanes::loadRow (inL + i, peak)), peak);
        peak = max (abs (vyrTimeLanes::loadRow (inR + i, peak)), peak);
    }
    bool wild = anyLane (peak > Float4::filled (kTameLimit));
    // Samples left after the groups of four are checked one by one.
    for (; i < length; ++i)
        wild |= (std::fabs (inL[i]) > kTameLimit) | (std::fabs (inR[i]) > kTameLimit);
    constexpr std::int32_t kEnough = 1 << 30;
    // Any sample above the limit in this call sets the count to 0, even if tame samples follow it
    // in the call. The cap of 2^30 keeps the sum within int32.
    tameSamples = wild ? 0 : std::min (tameSamples, kEnough) + length;
}

bool ReflectionCluster::audibleTapsCrossRingEnd (std::int32_t writeStart, int length) noexcept
{
    // A tap whole samples back finds the first of its length + 1 samples at (writeStart - whole)
    // mod n, and they cross the end where that lies in the last `length` places of the ring:
    // where (whole - writeStart - 1) mod n, which is n - 1 minus it, is below the length. That
    // distance depends on the write position alone and shrinks by one a sample, so the nearest
    // one, once found, serves the runs after it.
    const std::int32_t n = lineL.size();
    // clearSamples is the distance to the nearest wrap, measured at clearStart. Example: 500 found
    // at position 1000 and a run starting at 1064 leaves 436, which covers a 64-sample run without
    // the loop.
    if (clearSamples >= 0)
    {
        std::int32_t advance = writeStart - clearStart;
        advance += advance < 0 ? n : 0;
        if (clearSamples - advance >= length)
            return false;
    }
    // For each side of each audible tap, how many more writes it takes until that tap's first
    // sample sits in the ring's last places.
    const std::int32_t next = writeStart + 1;
    std::int32_t nearest = n;
    for (int j = 0; j < 2 * audibleCount; ++j)
    {
        std::int32_t x = audibleWholes[j] - next;
        x += x < 0 ? n : 0;
        nearest = std::min (nearest, x);
    }
    // Caches the nearest distance and where it was found, for the runs that follow.
    clearStart = writeStart;
    clearSamples = nearest;
    return nearest < length;
}

template <class Taps>
void ReflectionCluster::processTapRows (const Taps& taps, float* outL, float* outR, int length) noexcept
{
#if VYR_HAS_FLOAT8
    // prepare chose the width; AVX2 takes eight lanes, and everything else takes four.
    if (vectorWidth == VectorWidth::avx2)
    {
        processTapRowsWide (taps, outL, outR, length);
        return;
    }
#endif
    processTapRowLanes<Float4> (taps, outL, outR, length);
}

#if VYR_HAS_FLOAT8
// The AVX2-compiled form, in which the lane code is flattened into one eight-lane body.
template <class Taps>
VYR_AVX2_FLATTEN void ReflectionCluster::processTapRowsWide (const Taps& taps, float* outL, float* outR,
                                                             int length) noexcept
{
    processTapRowLanes<Float8> (taps, outL, outR, length);
}
#else
// Without eight-lane support, the wide form runs the four-lane code.
template <class Taps>
void ReflectionCluster::processTapRowsWide (const Taps& taps, float* outL, float* outR, int length) noexcept
{
    processTapRowLanes<Float4> (taps, outL, outR, length);
}
#endif

namespace
{
// One tap's part of the sums of V::size samples in a row from `left` and `right`, as processRun's
// plain loop adds it.
// Unchecked, the reads are known to be finite: blends of samples within +-kTameLimit.
template <bool checked, class V>
VYR_ALWAYS_INLINE inline void addTap (const float* left, const float* right, V fractionL, V fractionR, V spread, V gain,
                                      V& sumL, V& sumR) noexcept
{
    using vyrTimeLanes::loadRow;
    // Each sample and its newer neighbour, for the linear read at the tap's fraction.
    const V a = loadRow (left, gain), a1 = loadRow (left + 1, gain);
    const V b = loadRow (right, gain), b1 = loadRow (right + 1, gain);
    V e = a + (a1 - a) * fractionL;
    V f = b + (b1 - b) * fractionR;
    // Checked rows replace a non-finite read with 0, as the plain loop does.
    if (checked)
    {
        e = vyrTimeLanes::finiteOrZero (e);
        f = vyrTimeLanes::finiteOrZero (f);
    }
    // The same operations in the same order as processRun's plain loop, so each lane gives that
    // loop's sums.
    const V t = (f - e) * spread;
    sumL = sumL + (t + e) * gain;
    sumR = sumR + (f - t) * gain;
}
} // namespace

template <class V, class Taps>
VYR_ALWAYS_INLINE inline void ReflectionCluster::processTapRowLanes (const Taps& taps, float* outL, float* outR,
                                                                     int length) noexcept
{
    const int rowCount = taps.count;
    constexpr int lanes = V::size;
    // Example: a 64-sample run takes 16 groups of four lanes; a 30-sample run with eight lanes
    // takes 3 groups and leaves 6 samples.
    const int groups = length / lanes;
    const V zero = V::filled (0.0f);
    const V scale = V::filled (normalisation);
    float yL[kRunLength], yR[kRunLength];
    // Each sample sums its taps in the order process does, two groups of lanes at a time; then
    // each diffuser takes the groups in order, and the samples left over after them.
    int group = 0;
    // Two groups at a time give two independent sum chains per side.
    for (; group + 2 <= groups; group += 2)
    {
        const int i = group * lanes;
        V sumL0 = zero, sumR0 = zero, sumL1 = zero, sumR1 = zero;
        for (int k = 0; k < rowCount; ++k)
        {
            const TapRow row = taps[k];
            const V fractionL = V::filled (row.fractionL), fractionR = V::filled (row.fractionR);
            const V spread = V::filled (row.spread), gain = V::filled (row.gain);
            addTap<Taps::checked> (row.left + i, row.right + i, fractionL, fractionR, spread, gain, sumL0, sumR0);
            addTap<Taps::checked> (row.left + i + lanes, row.right + i + lanes, fractionL, fractionR, spread, gain,
                                   sumL1, sumR1);
        }
        vyrTimeLanes::storeRow (yL + i, sumL0 * scale);
        vyrTimeLanes::storeRow (yR + i, sumR0 * scale);
        vyrTimeLanes::storeRow (yL + i + lanes, sumL1 * scale);
        vyrTimeLanes::storeRow (yR + i + lanes, sumR1 * scale);
    }
    for (; group < groups; ++group)
    {
        const int i = group * lanes;
        V sumL = zero, sumR = zero;
        for (int k = 0; k < rowCount; ++k)
        {
            const TapRow row = taps[k];
            addTap<Taps::checked> (row.left + i, row.right + i, V::filled (row.fractionL), V::filled (row.fractionR),
                                   V::filled (row.spread), V::filled (row.gain), sumL, sumR);
        }
        vyrTimeLanes::storeRow (yL + i, sumL * scale);
        vyrTimeLanes::storeRow (yR + i, sumR * scale);
    }
    // Each diffuser stage takes the groups in time order, in lanes, before the next stage starts.
    for (int k = 0; k < kDiffuserStages; ++k)
    {
        diffuserL[k].processLanes<V> (yL, groups);
        diffuserR[k].processLanes<V> (yR, groups);
    }
    // Non-finite diffuser outputs become 0 as they are stored.
    for (group = 0; group < groups; ++group)
    {
        const int i = group * lanes;
        vyrTimeLanes::storeRow (outL + i, vyrTimeLanes::finiteOrZero (vyrTimeLanes::loadRow (yL + i, scale)));
        vyrTimeLanes::storeRow (outR + i, vyrTimeLanes::finiteOrZero (vyrTimeLanes::loadRow (yR + i, scale)));
    }
    // The samples left over come later than every group, so they go through the sums and diffusers
    // one at a time, after the groups have advanced the diffuser state.
    for (int i = groups * lanes; i < length; ++i)
    {
        float sumL = 0.0f, sumR = 0.0f;
        for (int k = 0; k < rowCount; ++k)
        {
            const TapRow row = taps[k];
            const float* a = row.left + i;
            const float* b = row.right + i;
            const float e = finiteOrZero (a[0] + (a[1] - a[0]) * row.fractionL);
            const float f = finiteOrZero (b[0] + (b[1] - b[0]) * row.fractionR);
            const float t = (f - e) * row.spread;
            sumL += (t + e) * row.gain;
            sumR += (f - t) * row.gain;
        }
        float yLeft = sumL * normalisation, yRight = sumR * normalisation;
        for (int k = 0; k < kDiffuserStages; ++k)
        {
            yLeft = diffuserL[k].process (yLeft);
            yRight = diffuserR[k].process (yRight);
        }
        outL[i] = finiteOrZero (yLeft);
        outR[i] = finiteOrZero (yRight);
    }
}

// ---------------------------------------------------------------------------------------------

ReverbModelEngine::ReverbModelEngine()
{
    // Readers of the published snapshot find the default parameters even before prepare.
    publishedParameters.publish (parameters);
}

void ReverbModelEngine::prepareAsSend (double newSampleRate, int maximumBlock, const SendReverbReach& reach,
                                       VectorWidth width)
{
    // The send form never prepares the direct voice, and sanitiseParameters then lifts ids below
    // 19 to 19.
    directVoiceEnabled = false;
    parameters = sanitiseParameters (parameters);
    publishedParameters.publish (parameters);

    auto& voice = modelVoice;
    // A mask of 0 from the reach means any family: all bits set.
    voice.allowedFamilyMask = reach.familyMask != 0 ? static_cast<std::int32_t> (reach.familyMask) : -1;
    voice.modelReach = reach.models;
    voice.longestPredelayMs = reach.longestPredelayMs;
    // The largest diffusion the owner will set; prepare sizes the reflection lines for it.
    largestDiffusion = reach.largestDiffusion;
    // The voice's setup is sanitised again under the new reach before the voice is prepared.
    voice.setup = voice.sanitiseSetup (voice.setup);
    voice.publishedSetup.publish (voice.setup);
    // Character stages are off, so the model voice's prepare leaves them unsized.
    voice.characterEnabled = false;
    prepare (newSampleRate, maximumBlock, width);
}

void ReverbModelEngine::prepare (double newSampleRate, int maximumBlock, VectorWidth width)
{
    sampleRate = usableSampleRate (newSampleRate);
    // The block is held within 1..1048576; process splits longer host buffers into chunks of this
    // size.
    maxBlock = std::clamp (maximumBlock, 1, 1048576);

    // Only an enabled direct voice is prepared; renderPath skips a voice that was never prepared.
    if (directVoiceEnabled)
        directVoice.prepare (sampleRate, maxBlock);
    modelVoice.prepare (sampleRate, maxBlock, width);

    // The last argument of setSize avoids reallocating when a buffer is already large enough.
    for (auto* set : { &monoScratch, &stereoScratch })
    {
        const int channels = set == &monoScratch ? 1 : 2;
        for (auto* b : { &set->dry, &set->wetInput, &set->early, &set->pathA, &set->pathB })
            b->setSize (channels, maxBlock, false, false, true);
    }
    // One shaped reflection amount per sample of a chunk, which the cluster fills and the early
    // blend reads.
    earlyAmounts.assign (static_cast<std::size_t> (maxBlock), 0.0f);
    // The reflection amount follows the diffusion: the owner's largest, or the one the engine
    // holds now, which it starts on.
    preparedDiffusion = std::max (largestDiffusion, sanitiseParameters (parameters).diffusion);
    // The cluster's lines fit the window of this diffusion; setParameters asserts that later
    // diffusions stay within it.
    reflections.prepare (sampleRate, preparedDiffusion * kDiffusionToAmount, width);

    // Ramp lengths: mix and wet gain 30 ms, side gain and width 40 ms, tilt 55 ms.
    mixSmoother.reset (sampleRate, 0.030);
    sideGainSmoother.reset (sampleRate, 0.040);
    widthSmoother.reset (sampleRate, 0.040);
    tiltSmoother.reset (sampleRate, 0.055);
    wetGainSmoother.reset (sampleRate, 0.030);

    // prepared is set before reset, so resetStage(0) hands its setup to the prepared model voice.
    prepared = true;
    parameters = sanitiseParameters (parameters);
    publishedParameters.publish (parameters);
    reset();
    // The first setParameters before any chunk then snaps to its settings instead of ramping.
    settleOnNextParameters = true;
}

// Brings each line's length back to the size prepare gave it.
void ReverbModelEngine::returnReflectionLines() noexcept
{
    // Within the capacity of each line's buffer: no allocation.
    for (int side = 0; side < kReflectionLineCount; ++side)
        reflectionLine (side).resize (reflections.preparedLineSize());
}

void ReverbModelEngine::reset() noexcept
{
    // Stages in order: ids and voice settings, the direct voice, the model voice, then the
    // cluster, tilt and ramps.
    for (int stage = 0; stage < 4; ++stage)
        resetStage (stage);
}

void ReverbModelEngine::resetStage (int stage) noexcept
{
    switch (stage)
    {
    case 0:
    {
        const int id = parameters.modelId;
        // The active, target and queued ids all become the parameters' id, and any switch in
        // progress is dropped.
        activeModelId = targetModelId = queuedModelId = id;
        activeIsModel = targetIsModel = isModelPath (id);
        modelQueued = false;
        pathState = kSteady;
        holdSamples = 0;
        fadePosition = fadeStep = 1.0f;
        // The path not in use gets a placeholder id: 0 for the direct voice, 19 for the model
        // voice.
        directVoice.setParameters (
            multiTypeParamsFromSetup (makeDirectVoiceSetup (parameters, activeIsModel ? 0 : id)));
        modelVoice.applySetup (makeModelVoiceSetup (parameters, activeIsModel ? id : kFirstModelEngineId));
        break;
    }
    case 1:
        // Send engines never prepare the direct voice, so its reset is skipped there.
        if (directVoice.prepared)
            directVoice.reset();
        break;
    case 2:
        modelVoice.reset();
        break;
    case 3:
        reflections.clear();
        tiltState[0] = tiltState[1] = 0.0f;
        // Ramps jump to the current parameters, so no ramp runs after a reset.
        updateSmoothers (true);
        pathSwitchActive = false;
        break;
    default:
        break;
    }
}

ReverbModelParameters ReverbModelEngine::sanitiseParameters (const ReverbModelParameters& candidate) const noexcept
{
    ReverbModelParameters p = candidate;
    for (const auto& rule : kParameterFieldRules)
    {
        const float value = candidate.*(rule.field);
        // Example: highCutHz of infinity becomes the substitute 8000, which lies within
        // 300..22000.
        p.*(rule.field) = std::clamp (std::isfinite (value) ? value : rule.substitute, rule.low, rule.high);
    }
    // Any non-zero stereoInput becomes 1.
    p.stereoInput = candidate.stereoInput != 0 ? 1 : 0;
    p.modelId = std::clamp (candidate.modelId, 0, kLastEngineModelId);
    // With no direct voice, ids 0..18 become the first model id.
    if (!directVoiceEnabled && p.modelId < kFirstModelEngineId)
        p.modelId = kFirstModelEngineId;
    // Variant is held within 0..2, as both setup builders also clamp it.
    p.variant = std::clamp (candidate.variant, 0, 2);
    return p;
}

void ReverbModelEngine::updateSmoothers (bool immediate) noexcept
{
    const auto& p = parameters;
    // Example: diffusion 50 sets the reflection amount ramp to 0.5.
    reflections.setAmount (std::clamp (p.diffusion * kDiffusionToAmount, 0.0f, 1.0f), immediate);
    // The window follows the decay at 600 ms per second, held within 18..447 ms. Example: decay
    // 0.5 gives 300 ms, and decay 1 gives 447 ms.
    reflections.setTimeMs (std::clamp (std::max (p.decay, 0.0f) * 600.0f, kShortestWindowMs, kLongestWindowMs),
                           immediate);
    setRamp (mixSmoother, p.mix, immediate);
    // The side gain drops to 0 for mono input, folding the cluster's input to its mid.
    setRamp (sideGainSmoother, p.stereoInput != 0 ? kStereoSideGain : 0.0f, immediate);
    // Width percent becomes a factor: 100 gives 1, and 200 gives 2.
    setRamp (widthSmoother, p.width * 0.01f, immediate);
    setRamp (tiltSmoother, p.tilt, immediate);
    // Wet level in dB becomes a linear gain: -6 dB gives about 0.501.
    setRamp (wetGainSmoother, std::pow (10.0f, p.wetLevelDb / 20.0f), immediate);
}

void ReverbModelEngine::setParameters (const ReverbModelParameters& newParameters) noexcept
{
    parameters = sanitiseParameters (newParameters);
    // A diffusion above the owner's largest would widen the window past the reflection lines.
    jassert (!prepared || parameters.diffusion <= preparedDiffusion);
    publishedParameters.publish (parameters);
    if (!prepared)
        return;

    if (settleOnNextParameters)
    {
        // Nothing has sounded since preparation: start steady on these settings and their model
        // instead of ramping and crossfading from the ones the engine was prepared with. The
        // voices are still silent, so they need their reset only when the id changed.
        const bool newId = parameters.modelId != activeModelId;
        // Settles ids, clears voices only on an id change, then clears the cluster and jumps the
        // ramps.
        resetStage (0);
        if (newId)
        {
            resetStage (1);
            resetStage (2);
        }
        resetStage (3);
        return;
    }

    updateSmoothers (false);
    const int id = parameters.modelId;
    // A steady engine with an id on the same path kind only reapplies the settings; a change of
    // path kind starts a switch.
    if (pathState == kSteady)
    {
        if (isModelPath (id) != activeIsModel)
        {
            switchPath (id);
        }
        else
        {
            activeModelId = id;
            applySettings (activeIsModel, id);
        }
        return;
    }

    // While a switch runs both paths keep their own ids; a new id waits for its end.
    const auto idFor = [this] (bool modelPath, int otherwise)
    {
        if (activeIsModel == modelPath)
            return activeModelId;
        return targetIsModel == modelPath ? targetModelId : otherwise;
    };
    directVoice.setParameters (multiTypeParamsFromSetup (makeDirectVoiceSetup (parameters, idFor (false, 0))));
    modelVoice.applySetup (makeModelVoiceSetup (parameters, idFor (true, kFirstModelEngineId)));
    // An id equal to the target cancels any queued one. Example: from direct 5 toward model 300,
    // setting 5 again queues it, and the end of the fade switches back to 5.
    modelQueued = id != targetModelId;
    if (modelQueued)
        queuedModelId = id;
}

void ReverbModelEngine::applySettings (bool modelPath, int engineId) noexcept
{
    if (modelPath)
        modelVoice.applySetup (makeModelVoiceSetup (parameters, engineId));
    else
        directVoice.setParameters (multiTypeParamsFromSetup (makeDirectVoiceSetup (parameters, engineId)));
}

void ReverbModelEngine::switchPath (int engineId) noexcept
{
    targetModelId = queuedModelId = engineId;
    targetIsModel = isModelPath (engineId);
    modelQueued = false;

    // The outgoing path takes the new parameters under its old id, and the incoming path under the
    // new id.
    applySettings (activeIsModel, activeModelId);
    applySettings (targetIsModel, engineId);
    // The incoming voice starts from silence instead of an old tail.
    if (targetIsModel)
        modelVoice.reset();
    else if (directVoice.prepared)
        directVoice.reset();

    fadePosition = 0.0f;
    pathState = kHold;
    // At least one hold sample, even at very low rates.
    holdSamples = std::max (static_cast<int> (kPathHoldSeconds * sampleRate), 1);
    fadeStep = static_cast<float> (1.0 / std::max (kPathFadeSeconds * sampleRate, 1.0));
    pathSwitchActive = true;
}

void ReverbModelEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int total = buffer.getNumSamples();
    // An unprepared engine, an empty buffer or a buffer with no channels is left untouched.
    if (!prepared || buffer.getNumChannels() == 0 || total == 0)
        return;

    // Denormals are flushed for the whole call, all chunks included.
    juce::ScopedNoDenormals noDenormals;
    // Chunks never exceed maxBlock, the size of every scratch buffer.
    for (int start = 0; start < total; start += maxBlock)
        processChunk (buffer, start, std::min (total - start, maxBlock));
}

void ReverbModelEngine::processChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept
{
    // At most two channels are processed; any further host channels pass through unchanged.
    const int channels = std::min (buffer.getNumChannels(), 2);
    length = std::min ({ length, maxBlock, buffer.getNumSamples() - start });
    if (!prepared || channels < 1 || start < 0 || length <= 0)
        return;
    // Once audio has been processed, later parameter changes ramp and crossfade.
    settleOnNextParameters = false;

    auto& s = channels == 1 ? monoScratch : stereoScratch;
    processInput (buffer, s, channels, start, length);
    // The active path's blend goes into pathA; in steady state it is the only path rendered.
    mixEarlyReflections (activeModelId, s, s.pathA, channels, length);

    if (pathState == kSteady)
    {
        renderPath (activeIsModel, s.pathA, channels, length);
        processOutput (buffer, s, channels, start, length);
        return;
    }

    // During the hold and the fade, both paths render every sample, so the incoming voice has
    // built its tail before it is heard.
    mixEarlyReflections (targetModelId, s, s.pathB, channels, length);
    renderPath (activeIsModel, s.pathA, channels, length);
    renderPath (targetIsModel, s.pathB, channels, length);

    if (pathState == kHold)
    {
        // The hold counts whole chunks, so the fade starts with the first chunk after the hold
        // runs out.
        holdSamples -= length;
        if (holdSamples <= 0)
        {
            pathState = kFade;
            fadePosition = 0.0f;
        }
    }
    else
    {
        for (int i = 0; i < length; ++i)
        {
            // The two paths' weights are sin and cos of the fade angle over their sum. At the
            // midpoint, both equal 0.707 and g = 0.707, so each path has weight 0.5; at the ends,
            // g = 1.
            const float a = std::clamp (fadePosition, 0.0f, 1.0f) * vyrMath::halfPi<float>;
            const float sa = std::sin (a);
            const float ca = std::cos (a);
            const float g = 1.0f / std::max (sa + ca, 1.0f);
            for (int c = 0; c < channels; ++c)
            {
                float* pa = s.pathA.getWritePointer (c);
                pa[i] = g * (sa * s.pathB.getSample (c, i) + ca * pa[i]);
            }
            // After 150 ms worth of steps the position passes 1, and the clamp holds the weights
            // at pathB only.
            fadePosition += fadeStep;
        }
    }
    processOutput (buffer, s, channels, start, length);

    // The switch completes only after a chunk in which the fade reached 1.
    if (pathState != kFade || fadePosition < 1.0f)
        return;

    // The target becomes the active path, and pathA carries it from the next chunk on.
    activeIsModel = targetIsModel;
    activeModelId = targetModelId;
    fadePosition = 1.0f;
    pathState = kSteady;
    pathSwitchActive = false;
    if (modelQueued)
    {
        modelQueued = false;
        // A queued id becomes the parameters' id. The same path kind just applies it; a different
        // kind starts another switch.
        parameters.modelId = queuedModelId;
        if (isModelPath (queuedModelId) == activeIsModel)
        {
            activeModelId = queuedModelId;
            applySettings (activeIsModel, queuedModelId);
        }
        else
        {
            switchPath (queuedModelId);
        }
    }
}

void ReverbModelEngine::processInput (const juce::AudioBuffer<float>& buffer, ScratchSet& s, int channels, int start,
                                      int length) noexcept
{
    // A mono host gives the left channel to both sides.
    const float* hostL = buffer.getReadPointer (0, start);
    const float* hostR = channels == 2 ? buffer.getReadPointer (1, start) : hostL;
    // The tilt pole is recomputed only when the rate changes.
    if (sampleRate != tiltSplitRate)
    {
        tiltSplitRate = sampleRate;
        tiltSplit =
            static_cast<float> (std::exp (-2.0 * vyrMath::pi<double> * kTiltSplitHz / std::max (sampleRate, 1.0)));
    }
    const float split = tiltSplit;

    // The cluster reads and writes stereo pairs: the stereo set's buffers, which a mono send
    // borrows and folds down afterwards.
    const bool stereo = channels == 2;
    // The cluster always works on the stereo set's buffers; the mono set is filled from them
    // afterwards.
    float* inL = stereoScratch.wetInput.getWritePointer (0);
    float* inR = stereoScratch.wetInput.getWritePointer (1);
    float* earlyL = stereoScratch.early.getWritePointer (0);
    float* earlyR = stereoScratch.early.getWritePointer (1);

    // Tilt g runs 0..100. Both bands dip up to 3 dB away from 50, and they part by 0.24 dB per
    // step. Example: g = 100 gives low -15 dB (0.178) and high +9 dB (2.82); g = 50 leaves both at
    // 1.
    const auto updateTilt = [this] (float g)
    {
        if (g != tiltCache)
        {
            tiltCache = g;
            const float l = -3.0f * std::fabs (g - 50.0f) / 50.0f;
            const float m = 0.24f * (g - 50.0f);
            tiltLowGain = std::pow (10.0f, (l - m) / 20.0f);
            tiltHighGain = std::pow (10.0f, (l + m) / 20.0f);
        }
    };
#if VYR_FLOAT4_SSE2
    // Only SSE2 builds with resting tilt and side ramps take the run form.
    if (!tiltSmoother.isSmoothing() && !sideGainSmoother.isSmoothing())
    {
        // Resting ramps give their targets at every sample; the filter states stay in registers.
        std::copy (hostL, hostL + length, s.dry.getWritePointer (0));
        if (channels == 2)
            std::copy (hostR, hostR + length, s.dry.getWritePointer (1));
        // Resting ramps return their target, so one call stands for the whole chunk.
        updateTilt (tiltSmoother.getNextValue());
        tiltRun (hostL, hostR, inL, inR, length, split, sideGainSmoother.getNextValue());
    }
    else
#endif
    {
        for (int i = 0; i < length; ++i)
        {
            // A mono host's right entry is the left sample again.
            const float x[2] = { hostL[i], hostR[i] };
            for (int c = 0; c < channels; ++c)
                s.dry.setSample (c, i, x[c]);

            updateTilt (tiltSmoother.getNextValue());
            float y[2];
            for (int c = 0; c < 2; ++c)
            {
                // The one-pole low part of each channel, and the rest as the high part, each
                // scaled by its tilt gain.
                const float lp = onePole (tiltState[c], x[c], split);
                y[c] = vyrDsp::finiteOrZero ((x[c] - lp) * tiltHighGain + lp * tiltLowGain);
            }

            // Side gain 0 makes both sides the mid; 1.15 widens a stereo input.
            const float k = sideGainSmoother.getNextValue();
            const float side = (y[0] - y[1]) * 0.5f * k;
            const float mid = (y[0] + y[1]) * 0.5f;
            inL[i] = mid + side;
            inR[i] = mid - side;
        }
    }

    // Writes the shaped amount of each sample into earlyAmounts for mixEarlyReflections.
    reflections.processBlock (inL, inR, earlyL, earlyR, earlyAmounts.data(), length);
    if (stereo)
        return;
    float* wet = s.wetInput.getWritePointer (0);
    float* early = s.early.getWritePointer (0);
    for (int i = 0; i < length; ++i)
    {
        // A mono send folds the cluster's stereo input and output into its one channel.
        wet[i] = (inL[i] + inR[i]) * 0.5f;
        early[i] = (earlyL[i] + earlyR[i]) * 0.5f;
    }
}

#if VYR_FLOAT4_SSE2
void ReverbModelEngine::tiltRun (const float* hostL, const float* hostR, float* inL, float* inR, int length,
                                 float split, float sideGain) noexcept
{
    // The tilt filters' low parts, both channels side by side (the left in lane 0, the right in
    // lane 1) a sample at a time, as onePole gives them; then the tilt gains and the side gain
    // four samples at a time, as the sample-by-sample form works them out.
    constexpr int kPiece = 64;
    // A one-pole step in lanes: state = (1 - split)·x + split·state.
    const Float4 input = Float4::filled (1.0f - split), pole = Float4::filled (split);
    const Float4 high = Float4::filled (tiltHighGain), low = Float4::filled (tiltLowGain);
    const Float4 half = Float4::filled (0.5f), k = Float4::filled (sideGain);
    // Left state in lane 0, right state in lane 1, carried over from tiltState.
    Float4 state = pairOf (tiltState[0], tiltState[1]);
    // Each sample's two low parts, stored in pairs in pieces of 64 samples.
    alignas (16) float lows[2 * kPiece];
    for (int start = 0; start < length; start += kPiece)
    {
        const int n = std::min (kPiece, length - start);
        const float* xL = hostL + start;
        const float* xR = hostR + start;
        // When both channels provably stay finite, the recursive loop skips the per-step finite
        // check.
        if (vyrTimeLanes::onePoleStaysFinite (xL, n, firstLane (state), split) &&
            vyrTimeLanes::onePoleStaysFinite (xR, n, secondLane (state), split))
        {
            // Every state stays finite (see onePoleStaysFinite): no step waits on the check.
            for (int i = 0; i < n; ++i)
            {
                state = input * loadPair (xL + i, xR + i) + pole * state;
                storeTwo (state, lows + 2 * i);
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                state = finiteOrZero (input * loadPair (xL + i, xR + i) + pole * state);
                storeTwo (state, lows + 2 * i);
            }
        }
        float* yL = inL + start;
        float* yR = inR + start;
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const Float4 first = Float4::load (lows + 2 * i), second = Float4::load (lows + 2 * i + 4);
            // Even entries are left lows and odd entries right lows, so four samples of each come
            // out in one register.
            const Float4 lowL = evenLanes (first, second), lowR = oddLanes (first, second);
            const Float4 x0 = Float4::loadUnaligned (xL + i), x1 = Float4::loadUnaligned (xR + i);
            const Float4 y0 = finiteOrZero ((x0 - lowL) * high + lowL * low);
            const Float4 y1 = finiteOrZero ((x1 - lowR) * high + lowR * low);
            const Float4 side = (y0 - y1) * half * k;
            const Float4 mid = (y0 + y1) * half;
            (mid + side).storeUnaligned (yL + i);
            (mid - side).storeUnaligned (yR + i);
        }
        // Samples left after the groups of four use the scalar form of the same formula.
        for (; i < n; ++i)
        {
            const float lowL = lows[2 * i], lowR = lows[2 * i + 1];
            const float y0 = vyrDsp::finiteOrZero ((xL[i] - lowL) * tiltHighGain + lowL * tiltLowGain);
            const float y1 = vyrDsp::finiteOrZero ((xR[i] - lowR) * tiltHighGain + lowR * tiltLowGain);
            const float side = (y0 - y1) * 0.5f * sideGain;
            const float mid = (y0 + y1) * 0.5f;
            yL[i] = mid + side;
            yR[i] = mid - side;
        }
    }
    // The final lane states carry into the next chunk.
    tiltState[0] = firstLane (state);
    tiltState[1] = secondLane (state);
}
#endif

void ReverbModelEngine::mixEarlyReflections (int engineId, ScratchSet& s, juce::AudioBuffer<float>& path, int channels,
                                             int length) noexcept
{
    // The blend row is looked up again only when the engine id changes.
    if (engineId != earlyBlendEngineId)
    {
        earlyBlendEngineId = engineId;
        earlyBlendModelScales = earlyBlendForModel (engineId);
    }
    const auto [inputScale, reflectionScale] = earlyBlendModelScales;
    // e = sin(w·π/2)·reflectionScale; d = 1 + w·(inputScale - 1); the divisor √max(e² + d², 1)
    // keeps the blend from rising. Example: w = 0.5 with row {0.42, 1.0} gives e ≈ 0.707, d = 0.71
    // and a divisor ≈ 1.002.
    const auto updateBlend = [this, inputScale = inputScale, reflectionScale = reflectionScale] (float w)
    {
        // The amount is steady nearly always: its blend gains are worked out when it moves.
        if (w != earlyBlendAmount || inputScale != earlyBlendScales[0] || reflectionScale != earlyBlendScales[1])
        {
            earlyBlendAmount = w;
            earlyBlendScales[0] = inputScale;
            earlyBlendScales[1] = reflectionScale;
            const float e = std::sin (w * vyrMath::halfPi<float>) * reflectionScale;
            const float d = 1.0f + w * (inputScale - 1.0f);
            earlyBlendGains[0] = e;
            earlyBlendGains[1] = d;
            earlyBlendGains[2] = std::sqrt (std::max (e * e + d * d, 1.0f));
        }
    };
    const float* amounts = earlyAmounts.data();
    // An exact bit compare against the first amount, matching how updateBlend decides to
    // recompute.
    if (length > 0 && std::all_of (amounts + 1, amounts + length, [amounts] (float w) { return w == amounts[0]; }))
    {
        // One amount (bit for bit, as the blend compares it) over the whole block: one set of gains.
        updateBlend (amounts[0]);
        const float e = earlyBlendGains[0], d = earlyBlendGains[1], g = earlyBlendGains[2];
        for (int c = 0; c < channels; ++c)
        {
            const float* early = s.early.getReadPointer (c);
            const float* wet = s.wetInput.getReadPointer (c);
            float* out = path.getWritePointer (c);
            for (int i = 0; i < length; ++i)
                out[i] = vyrDsp::finiteOrZero ((e * early[i] + d * wet[i]) / g);
        }
        return;
    }
    // Amounts that move within the chunk update the gains sample by sample.
    for (int i = 0; i < length; ++i)
    {
        updateBlend (amounts[i]);
        const float e = earlyBlendGains[0], d = earlyBlendGains[1], g = earlyBlendGains[2];
        for (int c = 0; c < channels; ++c)
            path.setSample (
                c, i, vyrDsp::finiteOrZero ((e * s.early.getSample (c, i) + d * s.wetInput.getSample (c, i)) / g));
    }
}

void ReverbModelEngine::renderPath (bool modelPath, juce::AudioBuffer<float>& path, int channels, int length) noexcept
{
    // A voice that was never prepared leaves the path holding its blended input.
    if (modelPath ? !modelVoice.prepared : !directVoice.prepared)
        return;

    juce::ScopedNoDenormals noDenormals;
    const auto voice = [this, modelPath] (float l, float r)
    {
        if (modelPath)
            return modelVoice.processSample (l, r);
        float out[2] = { 0.0f, 0.0f };
        directVoice.process (out, l, r, nullptr);
        return std::pair<float, float> (out[0], out[1]);
    };

    float* left = path.getWritePointer (0);
    // Mono feeds the same sample to both voice inputs and averages the two outputs.
    if (channels == 1)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto y = voice (left[i], left[i]);
            left[i] = (y.first + y.second) * 0.5f;
        }
        return;
    }

    float* right = path.getWritePointer (1);
    // The stereo model path renders in place through processBlock, which may use its run forms.
    if (modelPath)
    {
        modelVoice.processBlock (left, right, left, right, length);
        return;
    }
    for (int i = 0; i < length; ++i)
    {
        const auto y = voice (left[i], right[i]);
        left[i] = y.first;
        right[i] = y.second;
    }
}

void ReverbModelEngine::processOutput (juce::AudioBuffer<float>& buffer, ScratchSet& s, int channels, int start,
                                       int length) noexcept
{
    // A mono host has no right channel, and the right path reads the left.
    float* hostL = buffer.getWritePointer (0, start);
    float* hostR = channels == 2 ? buffer.getWritePointer (1, start) : nullptr;
    const float* pathL = s.pathA.getReadPointer (0);
    const float* pathR = channels == 2 ? s.pathA.getReadPointer (1) : pathL;

    // Resting ramps give their targets at every sample, so one set of gains serves the whole
    // chunk.
    if (!widthSmoother.isSmoothing() && !mixSmoother.isSmoothing() && !wetGainSmoother.isSmoothing())
    {
        // Resting ramps give their targets at every sample: one set of gains for the block.
        const float f = widthSmoother.getNextValue();
        const float g = widthCompensation (f);
        // The mix 0..1 becomes an angle 0..π/2, which updateOutputMixGains turns into the dry and
        // wet gains.
        const float a = mixSmoother.getNextValue() * vyrMath::halfPi<float>;
        const float v = wetGainSmoother.getNextValue();
        updateOutputMixGains (a);
        const float dryGain = outputMixGains[0];
        const float wetGain = v * outputMixGains[1];
        const float* dryL = s.dry.getReadPointer (0);
        // Mono output gets no width processing.
        if (channels == 1)
        {
            for (int i = 0; i < length; ++i)
                hostL[i] = vyrDsp::finiteOrZero (dryGain * dryL[i] + wetGain * pathL[i]);
            return;
        }
        const float* dryR = s.dry.getReadPointer (1);
        for (int i = 0; i < length; ++i)
        {
            const float c = pathL[i];
            const float d = pathR[i];
            // Width scales the side: 0 makes the wet signal mono and 2 doubles the side, with g ≈
            // 0.857 holding the level at width 2.
            const float mid = (c + d) * 0.5f;
            const float side = (c - d) * 0.5f * f;
            hostL[i] = vyrDsp::finiteOrZero (dryGain * dryL[i] + wetGain * ((mid + side) * g));
            hostR[i] = vyrDsp::finiteOrZero (dryGain * dryR[i] + wetGain * ((mid - side) * g));
        }
        return;
    }
    // With any ramp moving, width, mix and wet gain advance one step per sample.
    for (int i = 0; i < length; ++i)
    {
        float c = pathL[i];
        float d = pathR[i];
        const float f = widthSmoother.getNextValue();
        if (channels == 2)
        {
            const float g = widthCompensation (f);
            const float mid = (c + d) * 0.5f;
            const float side = (c - d) * 0.5f * f;
            c = (mid + side) * g;
            d = (mid - side) * g;
        }
        const float a = mixSmoother.getNextValue() * vyrMath::halfPi<float>;
        const float v = wetGainSmoother.getNextValue();
        updateOutputMixGains (a);
        const float dryGain = outputMixGains[0];
        const float wetGain = v * outputMixGains[1];
        hostL[i] = vyrDsp::finiteOrZero (dryGain * s.dry.getSample (0, i) + wetGain * c);
        if (hostR != nullptr)
            hostR[i] = vyrDsp::finiteOrZero (dryGain * s.dry.getSample (1, i) + wetGain * d);
    }
}
