// The block rendering of a delay engine: the block's parameter values become ramp targets and
// settings, the block is planned (what of it is at rest), then rendered stretch by stretch: a run
// at rest is read ahead and worked as a whole, any other sample on its own. Either way the delay
// memory is read (with glides and spread), the repeats are coloured by delay type, the tone tilt
// and loudness compensation applied, input plus feedback written back (straight, mono sum or
// ping-pong) and each wet sample handed to the sub-block processing.

#include "dsp/engine/DelayEngine.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/simd/Float4.h"
#include "dsp/simd/TimeLanes.h"
#include "dsp/engine/DelayTime.h"
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/ReverbStyles.h"
#include "dsp/engine/TypeFilterSet.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

namespace
{
using vyrDsp::finiteOrZero;

constexpr float kDelayMemoryLimit = 4.0f;
constexpr float kMaxLoopGain = 1.6f;
constexpr float kMinOverloadLoopGain = 1.002f;
constexpr float kMinusThreeDb = 0.7071f;
constexpr int kControlTickSamples = 8;
constexpr float kGlideThresholdSamples = 4.0f;
constexpr float kSpreadThresholdMs = 0.75f;
constexpr float kCutoffTolerance = 1.0e-4f;
constexpr float kMaxSpreadMs = 100.0f;

// Loop-gain and depth reduction while the delay time changes fast (synchronised, free).
constexpr float kDuckFeedbackSync = 0.35f, kDuckFeedbackFree = 0.65f;
constexpr float kDuckDepthSync = 0.65f, kDuckDepthFree = 0.85f;

// Gain of the time-change duck: down to -3 dB at full amount.
float timeChangeGain (float amount) noexcept
{
    return std::pow (10.0f, -3.0f * amount / 20.0f);
}

float blendBehaviour (float DelayTypeBehaviour::*field, int from, int to, float m) noexcept
{
    const float a = delayTypeBehaviour (from).*field;
    return m > 0.0f ? a + (delayTypeBehaviour (to).*field - a) * m : a;
}
} // namespace

//==============================================================================
std::pair<float, float> pingPongGains (float fb, float side) noexcept
{
    const float q = std::min (fb * fb, 2.56f);
    if (side < 0.5f)
    {
        const float a = (fb - 1.0f) * 2.0f * side + 1.0f;
        return a > 0.0f ? std::pair{ q / a, a } : std::pair{ 0.0f, a };
    }
    const float b = (2.0f * side - 1.0f) * (1.0f - fb) + fb;
    return b > 0.0f ? std::pair{ b, q / b } : std::pair{ b, 0.0f };
}

float pingPongCompensation (float fb, float amount, std::pair<float, float> gains) noexcept
{
    const float c = (1.0f - amount) * 0.5f * fb;
    const float r = std::sqrt ((amount * gains.second + c) * (amount * gains.first + c)) + c;
    return r > 0.0f ? std::min (fb / r, 1.0f) : 1.0f;
}

//==============================================================================
void DelayEngine::setDelayTimeWithGlide (float samples, float seconds) noexcept
{
    if (!std::isfinite (samples) || delayMemory.length <= 4)
        return;
    const float limit = static_cast<float> (delayMemory.length - 4);
    const float target = samples < 1.0f ? 1.0f : std::min (samples, limit);
    const float g = std::clamp (seconds, 0.01f, 0.12f);
    if (readGlide.glideCountdown > 0 || readGlide.settleCountdown > 0)
    {
        readGlide.pendingGlideTarget = target;
        readGlide.pendingGlideTime = g;
        readGlide.glidePending = true;
        readGlide.delayTargetSamples = target;
        return;
    }
    readGlide.glideFromSamples = std::clamp (readGlide.delaySamples, 1.0f, limit);
    readGlide.glideToSamples = readGlide.delayTargetSamples = target;
    readGlide.glidePending = false;
    readGlide.pendingGlideTarget = 0.0f;
    readGlide.pendingGlideTime = 0.05f;
    readGlide.glideLength = std::max (1, static_cast<int> (std::lround (g * sampleRate)));
    readGlide.glideCountdown = readGlide.glideLength;
}

namespace
{
// The delay memory as the reads of one sample see it.
struct DelayMemoryView
{
    const float* channels[2];
    int length;
    int writePosition;
    int writtenSamples;

    explicit DelayMemoryView (const DelayEngine::DelayMemory& m) noexcept :
        channels{ m.buffer.getReadPointer (0), m.buffer.getReadPointer (std::min (1, m.buffer.getNumChannels() - 1)) },
        length (m.length), writePosition (m.writePosition), writtenSamples (m.writtenSamples)
    {
    }

    // Where a linear-interpolated read `delay` samples back (delay 1 is the newest sample) falls:
    // the age of the older of the two samples read and the weight of that older sample's
    // neighbour.
    struct Tap
    {
        int age = 1;
        float weight = 0.0f;
    };

    forcedinline Tap locate (float delay) const noexcept
    {
        delay = std::clamp (delay, 1.0f, static_cast<float> (length - 2));

        // Split the delay so the fraction keeps full precision in long buffers.
        const int whole = static_cast<int> (delay);
        const float fraction = delay - static_cast<float> (whole);
        return { fraction > 0.0f ? whole + 1 : whole, fraction > 0.0f ? 1.0f - fraction : 0.0f };
    }

    forcedinline float readAt (int channel, Tap tap) const noexcept
    {
        int k = writePosition - tap.age;
        if (k < 0)
            k += length;
        const int k1 = k + 1 == length ? 0 : k + 1;

        const float* b = channels[channel > 0 ? 1 : 0];
        float older = b[k];
        float newer = b[k1];
        if (writtenSamples < length)
        {
            // Samples older than the last clear read as silence.
            if (tap.age > writtenSamples)
                older = 0.0f;
            if (tap.age - 1 > writtenSamples)
                newer = 0.0f;
        }
        return older + (newer - older) * tap.weight;
    }

    // readAt for `n` consecutive samples from the current write position on, for a tap whose
    // samples have all been written since the last clear.
    void readRun (int channel, Tap tap, float* __restrict out, int n) const noexcept
    {
        const float* __restrict b = channels[channel > 0 ? 1 : 0];
        const float w = tap.weight;
        int k = writePosition - tap.age;
        if (k < 0)
            k += length;
        for (int j = 0; j < n;)
        {
            // The two samples of a read lie side by side up to the end of the line.
            const int row = std::min (n - j, length - 1 - k);
            for (int r = 0; r < row; ++r)
                out[j + r] = b[k + r] + (b[k + r + 1] - b[k + r]) * w;
            j += row;
            k += row;
            if (j < n)
            {
                out[j] = b[k] + (b[0] - b[k]) * w;
                ++j;
                k = 0;
            }
        }
    }

    // Linear-interpolated read `delay` samples back.
    forcedinline float read (int channel, float delay) const noexcept
    {
        if (length <= 1)
            return 0.0f;
        return readAt (channel, locate (delay));
    }
};

// The delays one sample reads at for one delay type, before the spread offsets: the base delay,
// or the two ends of a glide.
struct DelayTaps
{
    float base = 1.0f;
    float from = 1.0f, to = 1.0f;
    float oldWeight = 1.0f, newWeight = 0.0f;
    bool gliding = false;
    bool slap = false;
    bool slapEased = false;
    float slapMin = 0.0f, slapMax = 0.0f;
    float offsetLimit = 0.0f; // 0.1 fs
    float maxDelay = 1.0f;

    DelayTaps (const EngineBlockContext& c, const DelayReadMotion& motion, int ownType, int type) noexcept
    {
        const float fs = c.sampleRate;
        slap = type == kDelayTypeSlap;
        slapMin = kSlapMinDelaySeconds * fs;
        slapMax = kSlapMaxDelaySeconds * fs;
        offsetLimit = 0.1f * fs;
        maxDelay = c.maxDelaySamples;
        gliding = c.gliding;
        // The read positions move with a continuous speed (a glide's ends included); "Slap" holds
        // its reads to its range in position().
        if (gliding)
        {
            from = std::clamp (motion.from.position, 1.0f, maxDelay);
            to = std::clamp (motion.to.position, 1.0f, maxDelay);
            oldWeight = c.glideOld;
            newWeight = c.glideNew;
            return;
        }
        base = std::clamp (motion.base.position, 1.0f, maxDelay);
        // The plain read of a running "Slap" eases into its range already (see the read motion).
        slapEased = slap && ownType == kDelayTypeSlap;
    }

    // Read position of delay d moved by the spread offset, which is limited to half the delay and
    // 100 ms.
    forcedinline float position (float d, float offset) const noexcept
    {
        if (slap && !slapEased)
            d = std::clamp (d, slapMin, slapMax);
        const float lim = std::min (d * 0.5f, offsetLimit);
        const float p = d + std::clamp (offset, -lim, lim);
        return p < 1.0f ? 1.0f : std::min (p, maxDelay);
    }

    // One tap: while gliding a smoothstep crossfade between the old and the new position.
    forcedinline float read (const DelayMemoryView& memory, int channel, float offset) const noexcept
    {
        if (gliding)
            return memory.read (channel, position (to, offset)) * newWeight +
                   memory.read (channel, position (from, offset)) * oldWeight;
        return memory.read (channel, position (base, offset));
    }
};

// The taps of the engine's own type while its read neither glides nor crossfades its spread: worked
// out once for a read position and spread, then read sample after sample.
struct SteadyTaps
{
    float basePosition = -1.0f; // read position and spread the taps are for; -1: none yet
    float spreadMs = 0.0f;
    DelayMemoryView::Tap left, right;
    int nearestAge = 1, furthestAge = 1;
};

// Samples a read at rest takes ahead at a time.
constexpr int kReadRunSamples = 64;

// The samples of a read-ahead run between their type colouring and their write.
struct RestingRun
{
    float wetLeft[kReadRunSamples], wetRight[kReadRunSamples];
    float feedbackLeft[kReadRunSamples], feedbackRight[kReadRunSamples];
    float toneLeft[kReadRunSamples], toneRight[kReadRunSamples];
    float writeLeft[kReadRunSamples], writeRight[kReadRunSamples];
    float gains[kReadRunSamples]; // the engine gain of each sample while it ramps
    bool ticks[kReadRunSamples];
};
} // namespace

std::pair<float, float> DelayEngine::readDelayPair (int type) const noexcept
{
    const auto& c = renderContext;
    const DelayMemoryView memory (delayMemory);
    const DelayTaps taps (c, readGlide.readMotion, typeSwitch.delayType, type);
    if (!c.stereoOut)
    {
        const float v = taps.read (memory, 0, 0.0f);
        return { v, v };
    }
    const float sNew = c.spreadNewMs * c.sampleRate / 1000.0f;
    float left = taps.read (memory, 0, sNew);
    float right = taps.read (memory, 1, -sNew);
    if (c.spreadCrossfading)
    {
        const float sOld = c.spreadOldMs * c.sampleRate / 1000.0f;
        left = taps.read (memory, 0, sOld) * c.spreadOldGain + left * c.spreadNewGain;
        right = taps.read (memory, 1, -sOld) * c.spreadOldGain + right * c.spreadNewGain;
    }
    return { left, right };
}

void DelayEngine::beginLoopGateBlock (const float* inputLeft, const float* inputRight, int numSamples) noexcept
{
    float inputPeak = 0.0f;
    int i = 0;
    {
        // Four samples at a time while every sample is finite: the largest of finite values is the
        // same whatever the order. A group with a value that is not finite leaves the whole block to
        // the sample-by-sample loop.
        const Float4 largest = Float4::filled (FLT_MAX);
        Float4 peak = Float4::filled (0.0f);
        unsigned finite = 0xfu;
        for (; i + 4 <= numSamples; i += 4)
        {
            const Float4 l = abs (Float4::loadUnaligned (inputLeft + i));
            const Float4 r = abs (Float4::loadUnaligned (inputRight + i));
            finite &= laneBits ((l <= largest) & (r <= largest));
            peak = max (peak, max (l, r));
        }
        if (finite == 0xfu)
        {
            alignas (16) float lanes[4];
            peak.store (lanes);
            inputPeak = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
        }
        else
        {
            i = 0;
        }
    }
    for (; i < numSamples; ++i)
        inputPeak = std::max ({ inputPeak, std::abs (inputLeft[i]), std::abs (inputRight[i]) });
    if (!std::isfinite (inputPeak))
        inputPeak = 1.0f;
    const float feedback =
        std::max (controlState.feedbackGain.getCurrentValue(), controlState.feedbackGain.getTargetValue());
    const float longestDelay =
        std::max ({ readGlide.delaySamples, readGlide.delayTargetSamples, readGlide.glideToSamples });
    loopGate.beginBlock (inputPeak, feedback, longestDelay, numSamples);
}

void DelayEngine::beginDelayTypeChange (int type) noexcept
{
    typeSwitch.targetDelayType = clampDelayType (type);
    prepareTypeFilterSet (typeSwitch.filterSets[1 - typeSwitch.activeFilterSet]);
    typeSwitch.active = true;
    typeSwitch.countdown = typeSwitchPreRollSamples (typeSwitch.targetDelayType, sampleRate);
    controlState.typeSwitchGain.setCurrentAndTargetValue (0.0f);
}

//==============================================================================
// The steps of a block before its samples.

void DelayEngine::beginBlock (juce::AudioBuffer<float>& buffer, int numChannels, const EngineBlockSettings& settings)
{
    // Stages left dirty by a reset on the audio thread are cleared before they run again.
    runDeferredResets (kDeferSpreadAndStageA | kDeferStageB);
    delayMemory.usedSinceReset |= kDeferSpreadAndStageA | kDeferStageB;

    const auto fs = static_cast<float> (sampleRate);
    auto& c = renderContext;
    c.sampleRate = fs;
    c.stereoOut = numChannels >= 2;
    c.bothStereo = c.stereoOut && settings.stereoInput;
    c.maxDelaySamples =
        std::min (static_cast<float> (kDelayMemorySeconds) * fs, static_cast<float> (delayMemory.length - 4));
    c.sync = settings.values[kSyncOn] > 0.5f;
    c.out[0] = buffer.getWritePointer (0);
    c.out[1] = c.stereoOut ? buffer.getWritePointer (1) : nullptr;
    c.dryLanes[0] = settings.dryLanes[0];
    c.dryLanes[1] = settings.dryLanes[1];
    c.wetLane = settings.wetLane;
    c.frameCount = 0;
}

void DelayEngine::followDelayTypeRequest (const EngineBlockSettings& settings) noexcept
{
    const int t = clampDelayType (static_cast<int> (std::lround (settings.values[kType])));
    typeSwitch.requestedDelayType = t;
    if (typeSwitch.active && typeSwitch.countdown > 0 && t != typeSwitch.targetDelayType)
    {
        if (t == typeSwitch.delayType)
        {
            typeSwitch.active = false;
            typeSwitch.countdown = 0;
            controlState.typeSwitchGain.setCurrentAndTargetValue (1.0f);
        }
        else
        {
            beginDelayTypeChange (t);
        }
    }
    if (!typeSwitch.active && t != typeSwitch.delayType)
        beginDelayTypeChange (t);
}

void DelayEngine::followStereoStyle (const EngineBlockSettings& settings) noexcept
{
    const bool stereoOut = renderContext.stereoOut;
    const int style = std::clamp (static_cast<int> (std::lround (settings.values[kStyle])), 0, 2);
    const bool pingPong = stereoOut && style != 0;
    const float right = style == 2 ? 1.0f : 0.0f;
    if (!controlState.pingPongRampsValid)
    {
        const int length = static_cast<int> (std::floor (0.3f * renderContext.sampleRate));
        controlState.pingPongAmount.length = controlState.pingPongSide.length = length;
        controlState.pingPongAmount.setCurrentAndTarget (pingPong ? 1.0f : 0.0f);
        controlState.pingPongSide.setCurrentAndTarget (right);
        controlState.pingPongRampsValid = true;
    }
    else if (pingPong)
    {
        if (controlState.pingPongAmount.current == 0.0f && !controlState.pingPongAmount.isMoving())
            controlState.pingPongSide.setCurrentAndTarget (right);
        else
            controlState.pingPongSide.setTarget (right);
        controlState.pingPongAmount.setTarget (1.0f);
    }
    else
    {
        controlState.pingPongAmount.setTarget (0.0f);
    }
}

void DelayEngine::decideTimeGlide (float requestedSamples, const EngineBlockSettings& settings) noexcept
{
    const bool sync = renderContext.sync;
    const float delta = std::abs (requestedSamples - readGlide.delayTargetSamples);
    const int note = static_cast<int> (std::lround (settings.values[kNote]));
    const bool changed = sync != readGlide.syncOnCache || (sync && note != readGlide.noteCache);
    if (sync)
    {
        if (changed)
            setDelayTimeWithGlide (requestedSamples, 0.075f);
        else if (delta > kGlideThresholdSamples)
            setDelayTimeWithGlide (requestedSamples, 0.05f);
    }
    else if (!isAnalogFamily (typeSwitch.delayType) && delta > kGlideThresholdSamples)
    {
        setDelayTimeWithGlide (requestedSamples, changed ? 0.075f : 0.05f);
    }
    readGlide.syncOnCache = sync;
    readGlide.noteCache = note;
}

void DelayEngine::followTimeChangeSpeed (float timeMs, int numSamples) noexcept
{
    // How fast the delay time moves, in ms per second, sets the amount of the time-change duck.
    const float fs = renderContext.sampleRate;
    const bool sync = renderContext.sync;
    const float blockSeconds = fs > 1.0f ? static_cast<float> (numSamples) / fs : 0.0f;
    const float speed = blockSeconds > 1.0e-9f ? std::abs (timeMs - readGlide.lastDelayTimeMs) / blockSeconds : 0.0f;
    const float lo = sync ? 60.0f : 30.0f;
    const float hi = sync ? 240.0f : 140.0f;
    controlState.timeChangeDuck.setTargetValue (std::clamp ((speed - lo) / (hi - lo), 0.0f, 1.0f));
    readGlide.lastDelayTimeMs = timeMs;
}

void DelayEngine::followChannelLayout (int numChannels, float requestedSamples) noexcept
{
    if (numChannels == controlState.lastChannelCount)
        return;
    copyLeftPhaserToRight (typeSwitch.filterSets[0]);
    copyLeftPhaserToRight (typeSwitch.filterSets[1]);
    controlState.lastChannelCount = numChannels;
    setDelayTimeWithGlide (requestedSamples, 0.05f);
}

void DelayEngine::followSpread (const EngineBlockSettings& settings) noexcept
{
    auto& s = readGlide.spreadMs;
    const float h = std::clamp (settings.values[kSpreadMs], -kMaxSpreadMs, kMaxSpreadMs);
    if (std::abs (h - s.target) > kSpreadThresholdMs)
    {
        s.start = s.countdown > 0 ? s.start + (s.end - s.start) *
                                                  std::clamp (1.0f - static_cast<float> (s.countdown) /
                                                                         static_cast<float> (std::max (s.length, 1)),
                                                              0.0f, 1.0f)
                                  : s.value;
        s.end = s.target = h;
        s.length = std::max (1, static_cast<int> (std::lround (0.04f * renderContext.sampleRate)));
        s.countdown = s.length;
    }
    else if (s.countdown <= 0)
    {
        s.setAll (h);
    }
}

void DelayEngine::settleWetFilterCutoffs() noexcept
{
    if (!renderContext.hpfMoving &&
        std::abs (controlState.wetHighPassHz.getCurrentValue() - wetOutput.highPassCacheHz) > kCutoffTolerance)
    {
        wetOutput.highPassCacheHz = controlState.wetHighPassHz.getCurrentValue();
        for (auto& f : wetOutput.highPass)
            f.setCutoffFrequency (wetOutput.highPassCacheHz);
    }
    if (!renderContext.lpfMoving &&
        std::abs (controlState.wetLowPassHz.getCurrentValue() - wetOutput.lowPassCacheHz) > kCutoffTolerance)
    {
        wetOutput.lowPassCacheHz = controlState.wetLowPassHz.getCurrentValue();
        for (auto& f : wetOutput.lowPass)
            f.setCutoffFrequency (wetOutput.lowPassCacheHz);
    }
}

//==============================================================================
// The steps of one sample.

forcedinline float DelayEngine::delayInSamples (float ms) const noexcept
{
    const float d = ms * renderContext.sampleRate / 1000.0f;
    return d < 1.0f ? 1.0f : std::min (d, renderContext.maxDelaySamples);
}

namespace
{
// The controls of one sample that follow from the feedback, duck, depth, mode and rate ramps and
// the type crossfade.
struct SampleControls
{
    float fb, depth, rate, m, s;
    float wRich, wBbd, wDiffused;
    float over, fbFinal, depthAmt, modStep;
};

// `m` is the crossfade from type `from` to type `to`, `s` the time-change duck amount.
SampleControls deriveSampleControls (int from, int to, bool sync, float fs, float fb, float depth, float mode,
                                     float rate, float m, float s) noexcept
{
    SampleControls k;
    k.fb = fb;
    k.depth = depth;
    k.rate = rate;
    k.m = m;
    k.s = s;

    // Per-type weights.
    const auto weight = [&] (int type)
    {
        const float w = from == type ? 1.0f : 0.0f;
        return m > 0.0f ? w + ((to == type ? 1.0f : 0.0f) - w) * m : w;
    };
    k.wRich = weight (kDelayTypeRichMod);
    k.wBbd = weight (kDelayTypeBbd);
    k.wDiffused = weight (kDelayTypeDiffused);

    // Overload, time-change duck and depth.
    k.over = std::clamp (2.0f * (fb - 1.0f), 0.0f, 1.0f);
    float fbEff = fb >= 1.0f ? std::max (kMinOverloadLoopGain, fb) : fb;
    const float od = k.over * blendBehaviour (&DelayTypeBehaviour::overloadModulation, from, to, m);
    fbEff *= 1.0f - s * (sync ? kDuckFeedbackSync : kDuckFeedbackFree);
    const float modeW = std::clamp (mode, 0.0f, 1.0f);
    const float depthEff = std::clamp (0.16f * od + depth / 100.0f, 0.0f, 1.0f);

    // Modulation oscillator of the "Phasey" phaser.
    const float chorusRate = blendBehaviour (&DelayTypeBehaviour::chorusLfoRate, from, to, m);
    const float vibratoRate = blendBehaviour (&DelayTypeBehaviour::vibratoLfoRate, from, to, m);
    const float f = (chorusRate + (vibratoRate - chorusRate) * modeW) * std::clamp (rate / 0.3f, 0.0333333f, 33.3333f) *
                    (1.0f + 0.35f * od);
    k.modStep = vyrMath::twoPi<float> * f / std::max (fs, 1.0f);
    k.depthAmt = (1.0f - s * (sync ? kDuckDepthSync : kDuckDepthFree)) * depthEff * (1.0f + 0.55f * od);

    // Loop gain with the overload boost.
    const float boost = blendBehaviour (&DelayTypeBehaviour::overloadFeedbackBoost, from, to, m);
    k.fbFinal = std::clamp (fbEff * (1.0f + boost * k.over), 0.0f, kMaxLoopGain);
    return k;
}

// The values of the ramps that one sample reads.
struct SampleRamps
{
    float pingPong, side, mix, width, drive, send, decay, damp, gain, highPassOn, lowPassOn;
};

// What one sample writes back into the delay memory.
struct FeedbackWrite
{
    float inL, inR;  // input of this sample
    float fbL, fbR;  // feedback pair out of the type chain, gated
    float wet;       // input gain of the engine (bypass ramp and engine crossfade)
    float fbFinal;   // loop gain
    float pingPong;  // 0 straight, 1 ping-pong
    float side;      // 0 "Ping Pong Left" .. 1 "Ping Pong Right"
    bool trueStereo; // the two channels run apart (spread or stereo input)
    bool stereoOut;
};

// Straight stereo, mono sum or ping-pong, faded by the ping-pong amount.
forcedinline std::pair<float, float> feedbackWritePair (const FeedbackWrite& w) noexcept
{
    float wL, wR, fbM = 0.0f;
    if (w.trueStereo)
    {
        wL = w.inL * w.wet + w.fbFinal * w.fbL;
        wR = w.inR * w.wet + w.fbFinal * w.fbR;
    }
    else
    {
        const float inM = w.stereoOut ? (w.inL + w.inR) * 0.5f : w.inL;
        fbM = w.fbFinal * (w.fbL + w.fbR) * 0.5f;
        wL = wR = w.wet * inM + fbM;
    }
    if (!(w.pingPong > 0.0f))
        return { wL, wR };

    const float monoIn = (w.inL + w.inR) * 0.5f * kMinusThreeDb * w.wet;
    const float q = std::min (w.fbFinal * w.fbFinal, 2.56f);
    float pL, pR;
    if (w.side <= 0.0f)
    {
        pL = w.fbR * q + monoIn;
        pR = w.fbL;
    }
    else if (w.side >= 1.0f)
    {
        pL = w.fbR;
        pR = w.fbL * q + monoIn;
    }
    else
    {
        const auto [gL, gR] = pingPongGains (w.fbFinal, w.side);
        const float a = w.side * vyrMath::halfPi<float>;
        pL = std::cos (a) * monoIn + w.fbR * gL;
        pR = std::sin (a) * monoIn + w.fbL * gR;
    }
    float oL = wL + (pL - wL) * w.pingPong;
    float oR = wR + (pR - wR) * w.pingPong;

    if (!w.trueStereo && w.stereoOut && w.pingPong < 1.0f)
    {
        const auto gains = pingPongGains (w.fbFinal, w.side);
        const float comp = pingPongCompensation (w.fbFinal, w.pingPong, gains) - 1.0f;
        oL += ((w.fbR * gains.first - fbM) * w.pingPong + fbM) * comp;
        oR += ((gains.second * w.fbL - fbM) * w.pingPong + fbM) * comp;
    }
    return { oL, oR };
}

// The controls a frame hands the sub-block processing besides its samples.
forcedinline void setFrameControls (EngineFrame& frame, float mix, float depth01, float diffusedWeight, float send,
                                    float timeChangeGain, float highPassHz, float lowPassHz, float highPassOn,
                                    float lowPassOn, float width, float detune, float spreadMs,
                                    bool diffusedActive) noexcept
{
    frame.mix = mix;
    frame.depth = depth01;
    frame.diffusedWeight = diffusedWeight;
    frame.send = send;
    frame.timeChangeGain = timeChangeGain;
    frame.highPassHz = highPassHz;
    frame.lowPassHz = lowPassHz;
    frame.highPassOn = highPassOn;
    frame.lowPassOn = lowPassOn;
    frame.width = width;
    frame.detune = detune;
    frame.spreadMs = spreadMs;
    frame.diffusedActive = diffusedActive;
}

// Gains of the tone tilt around 800 Hz: low and high side for tone 0..100.
std::pair<float, float> toneGains (float tone) noexcept
{
    const float t = std::clamp (tone, 0.0f, 100.0f) * 48.0f / 100.0f - 24.0f;
    return { std::pow (10.0f, -t / 20.0f), std::pow (10.0f, t / 20.0f) };
}

// One channel's tone tilt: the one-pole state `z` moves on by the (guarded) sample u, then the
// low side is weighted by gainLow and the rest by gainHigh.
forcedinline float tiltSample (float& z, float u, float pole, float gainHigh, float gainLow) noexcept
{
    u = finiteOrZero (u);
    z += (u - z) * pole;
    return finiteOrZero ((u - z) * gainHigh + z * gainLow);
}

// The loudness compensation of `type` at `tone`; while the tone stands still it is worked out once
// per type and kept in cachedType and cachedGain.
forcedinline float cachedTypeGain (bool toneMoving, float tone, int type, int& cachedType, float& cachedGain) noexcept
{
    if (toneMoving)
        return typeGainCurve (tone, type);
    if (cachedType != type)
    {
        cachedType = type;
        cachedGain = typeGainCurve (tone, type);
    }
    return cachedGain;
}
} // namespace

// The spread this sample is read and heard at: while the spread changes, an equal-power crossfade
// from the old offset to the new one.
forcedinline float DelayEngine::spreadOfSample() noexcept
{
    auto& c = renderContext;
    const auto& spread = readGlide.spreadMs;
    if (spread.countdown > 0)
    {
        const float a =
            std::clamp (1.0f - static_cast<float> (spread.countdown) / static_cast<float> (std::max (spread.length, 1)),
                        0.0f, 1.0f) *
            vyrMath::halfPi<float>;
        c.spreadNewGain = std::sin (a);
        c.spreadOldGain = std::cos (a);
        c.spreadOldMs = spread.start;
        c.spreadNewMs = spread.end;
        c.spreadCrossfading = true;
        return spread.start + (spread.end - spread.start) * c.spreadNewGain * c.spreadNewGain;
    }
    c.spreadNewGain = 1.0f;
    c.spreadOldGain = 0.0f;
    c.spreadOldMs = c.spreadNewMs = spread.value;
    c.spreadCrossfading = false;
    return spread.value;
}

// "Slap" holds its reads to its range before the smoothing, so the read eases into a limit.
forcedinline float DelayEngine::readTarget (float samples) const noexcept
{
    const float fs = renderContext.sampleRate;
    return typeSwitch.delayType == kDelayTypeSlap
               ? std::clamp (samples, kSlapMinDelaySeconds * fs, kSlapMaxDelaySeconds * fs)
               : samples;
}

// Moves the read positions on by one sample: the glide weights, and the plain or gliding reads.
forcedinline void DelayEngine::moveReads (float delayNowSamples) noexcept
{
    auto& c = renderContext;
    c.gliding = readGlide.glideCountdown > 0;
    if (c.gliding)
    {
        const float g = smoothstep (std::clamp (1.0f - static_cast<float> (readGlide.glideCountdown) /
                                                           static_cast<float> (std::max (readGlide.glideLength, 1)),
                                                0.0f, 1.0f));
        c.glideOld = 1.0f - g;
        c.glideNew = g;
    }
    else
    {
        c.glideOld = 1.0f;
        c.glideNew = 0.0f;
    }
    readGlide.readMotion.next (c.gliding, readTarget (delayNowSamples), readTarget (readGlide.glideFromSamples),
                               readTarget (readGlide.glideToSamples));
}

// During a type switch: the pre-roll counts down, the crossfade runs, then the filter sets swap.
forcedinline void DelayEngine::finishTypeSwitchStep() noexcept
{
    if (!typeSwitch.active)
        return;
    if (typeSwitch.countdown > 0)
    {
        if (--typeSwitch.countdown == 0)
            controlState.typeSwitchGain.setTargetValue (1.0f);
    }
    if (typeSwitch.countdown == 0 && !controlState.typeSwitchGain.isSmoothing())
    {
        processEngineSubBlock();
        typeSwitch.activeFilterSet = 1 - typeSwitch.activeFilterSet;
        typeSwitch.delayType = typeSwitch.targetDelayType;
        typeSwitch.active = false;
        if (typeSwitch.requestedDelayType >= 0 && typeSwitch.requestedDelayType != typeSwitch.delayType)
            beginDelayTypeChange (typeSwitch.requestedDelayType);
    }
}

// After the write: the type switch, the write position, the glide, the settle period and the spread
// crossfade move on by one sample.
forcedinline void DelayEngine::endSample (float timeMs, float delayNowSamples) noexcept
{
    const auto& c = renderContext;
    finishTypeSwitchStep();

    if (++delayMemory.writePosition >= delayMemory.length)
        delayMemory.writePosition = 0;
    if (delayMemory.writtenSamples < delayMemory.length)
        ++delayMemory.writtenSamples;

    if (c.gliding)
    {
        if (--readGlide.glideCountdown <= 0)
        {
            readGlide.glideCountdown = 0;
            readGlide.delaySamples = readGlide.glideToSamples;
            readGlide.glideFromSamples = readGlide.glideToSamples = readGlide.delaySamples;
            readGlide.settleCountdown = readGlide.settleLength;
            // The read continues from where the glide landed: the ramp of the delay time starts
            // there, so a time that moved on during the glide is reached without a jump.
            controlState.delayTimeSmoothed.setCurrentAndTargetValue (readGlide.glideToSamples * 1000.0f / c.sampleRate);
            controlState.delayTimeSmoothed.setTargetValue (timeMs);
        }
    }
    else
    {
        readGlide.delaySamples = delayNowSamples;
        if (!c.sync)
            readGlide.delayTargetSamples = delayNowSamples;
    }

    // A queued glide starts when the settle period ends.
    if (readGlide.settleCountdown > 0 && --readGlide.settleCountdown == 0 && readGlide.glidePending)
    {
        readGlide.glidePending = false;
        setDelayTimeWithGlide (readGlide.pendingGlideTarget, readGlide.pendingGlideTime);
    }

    if (readGlide.spreadMs.countdown > 0 && --readGlide.spreadMs.countdown == 0)
    {
        readGlide.spreadMs.value = readGlide.spreadMs.end;
        readGlide.spreadMs.start = readGlide.spreadMs.end = readGlide.spreadMs.value;
    }

    if (c.frameCount >= kEngineSubBlockSamples)
        processEngineSubBlock();
}

//==============================================================================
// The records of one block's rendering.

// What of a block is at rest, decided once before its samples, with the values the parts at rest
// hold and the lanes the block reads and writes.
struct DelayEngine::BlockPlan
{
    int numSamples = 0;
    float timeMs = 0.0f; // the block's delay time setting
    float detuneRaw = 0.0f, detuneAmount = 0.0f;
    const float* inputLeft = nullptr;
    const float* inputRight = nullptr; // the left input again in mono
    const float* fadeLane = nullptr;
    float* memoryLeft = nullptr;
    float* memoryRight = nullptr;

    // No feedback, duck, depth, mode or rate ramp moves and no type switch runs: every sample has
    // the steady controls.
    bool controlsSteady = false;
    SampleControls steadyControls{};
    // The other ramps stand still and give their resting values without being stepped; the engine
    // gain (the fade-in after a reset or a bypass) only scales the input written into the memory
    // and may move on its own.
    bool rampsAtRest = false;
    bool gainMoving = false;
    SampleRamps restRamps{};
    // Every sample reads at the same taps, at the resting delay and spread.
    bool readsAtRest = false;
    float restTime = 0.0f, restDelay = 1.0f, restSpread = 0.0f;
    bool restSpreadActive = false;
    bool glideSilent = false; // a glide reads silence on every sample of the block
    // Every frame carries the same controls; with the tone standing still the block runs as
    // resting runs read ahead, which a silent glide fills with silence.
    bool blockAtRest = false;
    bool restingRuns = false;
    bool silentRuns = false;
};

// What one sample hands the next.
struct DelayEngine::BlockState
{
    SampleRamps ramps{};
    SampleControls controls{};
    // Tone tilt gains and the loudness compensation of the current and the target type, worked out
    // again only while the tone moves or the type changes.
    float toneGainLow = 1.0f, toneGainHigh = 1.0f;
    int typeGainCurType = 0, typeGainTgtType = 0;
    float typeGainCur = 1.0f, typeGainTgt = 1.0f;
    SteadyTaps steadyTaps;
    // The run of samples the block is in, from runStart to runEnd, and whether it is read ahead.
    int runStart = 0, runEnd = 0;
    bool runReadAhead = false;
};

// What the block's reads and its type chain are handed by address.
struct DelayEngine::BlockBuffers
{
    DelayMemoryView memory;
    TypeStageControls typeControls;
    float readLeft[kReadRunSamples], readRight[kReadRunSamples]; // the reads of a run read ahead
    RestingRun run;

    explicit BlockBuffers (const DelayEngine& e) noexcept : memory (e.delayMemory) {}
};

//==============================================================================
// The steps of a block.

void DelayEngine::renderBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                               const EngineBlockSettings& settings)
{
    if (delayMemory.length <= 4 || delayMemory.buffer.getNumChannels() < 2 || numChannels <= 0 || numSamples <= 0)
        return;

    beginBlock (buffer, numChannels, settings);
    followSettings (settings, numChannels, numSamples);

    BlockState state;
    BlockBuffers buffers (*this);
    const BlockPlan plan = planBlock (buffer, settings, numSamples, state, buffers);

    // A run at rest that is read ahead is rendered as a whole, any other sample on its own.
    for (int i = 0; i < numSamples; ++i)
    {
        if (plan.restingRuns && i == state.runEnd)
        {
            beginReadRun (plan, state, buffers, i);
            if (state.runReadAhead)
            {
                renderRestingRun (plan, state, buffers);
                i = state.runEnd - 1;
                continue;
            }
        }
        renderSample (plan, state, buffers, i);
    }

    endBlock (settings);
}

// The block's settings become ramp targets, the delay type, stereo style, glide, channel layout
// and spread it renders with, and the block-rate values of the sub-block processing.
void DelayEngine::followSettings (const EngineBlockSettings& settings, int numChannels, int numSamples) noexcept
{
    auto& c = renderContext;
    const auto timeMs = static_cast<float> (settings.delayTimeMs);
    setTargets (settings);
    followDelayTypeRequest (settings);
    followStereoStyle (settings);
    const float requested = delayInSamples (timeMs);
    decideTimeGlide (requested, settings);
    followTimeChangeSpeed (timeMs, numSamples);
    followChannelLayout (numChannels, requested);
    followSpread (settings);
    updateReverbDamping();

    c.toneMoving = controlState.toneAmount.isSmoothing();
    c.hpfMoving = controlState.wetHighPassHz.isSmoothing();
    c.lpfMoving = controlState.wetLowPassHz.isSmoothing();
    c.duckMoving = controlState.timeChangeDuck.isSmoothing();
    settleWetFilterCutoffs();

    c.duckBlock = timeChangeGain (controlState.timeChangeDuck.getCurrentValue());
    c.reverbStyle = reverbStyleIndex();
    selectCharacterStage (settings);
}

//==============================================================================
// Planning a block: what of it is at rest.

forcedinline DelayEngine::BlockPlan DelayEngine::planBlock (const juce::AudioBuffer<float>& buffer,
                                                            const EngineBlockSettings& settings, int numSamples,
                                                            BlockState& state, BlockBuffers& buffers) noexcept
{
    const auto& c = renderContext;
    BlockPlan plan;
    plan.numSamples = numSamples;
    plan.timeMs = static_cast<float> (settings.delayTimeMs);
    plan.detuneRaw = settings.values[kDetune];
    plan.detuneAmount = std::clamp (plan.detuneRaw / 100.0f, 0.0f, 1.0f);
    plan.fadeLane = settings.fadeLane;
    plan.inputLeft = buffer.getReadPointer (0);
    plan.inputRight = c.stereoOut ? buffer.getReadPointer (1) : plan.inputLeft;
    plan.memoryLeft = delayMemory.buffer.getWritePointer (0);
    plan.memoryRight = delayMemory.buffer.getWritePointer (1);

    std::tie (state.toneGainLow, state.toneGainHigh) = toneGains (controlState.toneAmount.getCurrentValue());
    state.typeGainCurType = typeSwitch.delayType;
    state.typeGainCur = typeGainCurve (controlState.toneAmount.getCurrentValue(), typeSwitch.delayType);
    state.typeGainTgtType = typeSwitch.targetDelayType;
    state.typeGainTgt = typeGainCurve (controlState.toneAmount.getCurrentValue(), typeSwitch.targetDelayType);

    beginLoopGateBlock (plan.inputLeft, plan.inputRight, numSamples);
    auto& controls = buffers.typeControls;
    controls.onePole20ms = controlState.onePole20ms;
    controls.onePole1ms = controlState.onePole1ms;
    controls.stereoOut = c.stereoOut;
    controls.analogCurveRational = settings.analogCurveRational;

    planControlsAndRamps (plan, state);
    planReads (plan, state, buffers);
    planFrames (plan, buffers);
    return plan;
}

forcedinline void DelayEngine::planControlsAndRamps (BlockPlan& plan, BlockState& state) noexcept
{
    const auto& c = renderContext;
    plan.controlsSteady = !controlState.feedbackGain.isSmoothing() && !c.duckMoving &&
                          !controlState.modDepth.isSmoothing() && !controlState.modModeAmount.isSmoothing() &&
                          !controlState.modRateHz.isSmoothing() && !typeSwitch.active;
    plan.steadyControls =
        deriveSampleControls (typeSwitch.delayType, typeSwitch.targetDelayType, c.sync, c.sampleRate,
                              controlState.feedbackGain.getCurrentValue(), controlState.modDepth.getCurrentValue(),
                              controlState.modModeAmount.getCurrentValue(), controlState.modRateHz.getCurrentValue(),
                              0.0f, controlState.timeChangeDuck.getCurrentValue());
    state.controls = plan.steadyControls;

    plan.rampsAtRest = !controlState.pingPongAmount.isMoving() && !controlState.pingPongSide.isMoving() &&
                       !controlState.mixAmount.isSmoothing() && !controlState.widthAmount.isSmoothing() &&
                       !controlState.driveAmount.isSmoothing() && !controlState.reverbSendAmount.isSmoothing() &&
                       !controlState.reverbDecaySeconds.isSmoothing() && !controlState.reverbDampAmount.isSmoothing() &&
                       !controlState.wetHighPassOn.isSmoothing() && !controlState.wetLowPassOn.isSmoothing();
    plan.gainMoving = controlState.engineGain.isSmoothing();
    plan.restRamps = { smoothstep (controlState.pingPongAmount.target),  smoothstep (controlState.pingPongSide.target),
                       controlState.mixAmount.getTargetValue(),          controlState.widthAmount.getTargetValue(),
                       controlState.driveAmount.getTargetValue(),        controlState.reverbSendAmount.getTargetValue(),
                       controlState.reverbDecaySeconds.getTargetValue(), controlState.reverbDampAmount.getTargetValue(),
                       controlState.engineGain.getTargetValue(),         controlState.wetHighPassOn.getTargetValue(),
                       controlState.wetLowPassOn.getTargetValue() };
    state.ramps = plan.restRamps;
}

// While the delay time, the spread and the read position stand still and no glide or type switch
// can start, every sample of the block reads at the same taps: moving the reads would leave them
// where they are.
forcedinline void DelayEngine::planReads (BlockPlan& plan, BlockState& state, const BlockBuffers& buffers) noexcept
{
    auto& c = renderContext;
    plan.restTime = controlState.delayTimeSmoothed.getTargetValue();
    plan.restDelay = delayInSamples (plan.restTime);
    plan.readsAtRest = readGlide.glideCountdown <= 0 && !readGlide.glidePending && !typeSwitch.active &&
                       !controlState.delayTimeSmoothed.isSmoothing() && readGlide.spreadMs.countdown <= 0 &&
                       readGlide.readMotion.valid && !readGlide.readMotion.gliding &&
                       readGlide.readMotion.base.speed == 0.0f &&
                       readGlide.readMotion.base.position == readTarget (plan.restDelay);
    plan.restSpread = spreadOfSample();
    plan.restSpreadActive = std::abs (c.spreadOldMs) > 0.01f || std::abs (c.spreadNewMs) > 0.01f;
    if (plan.readsAtRest)
    {
        c.gliding = false;
        c.glideOld = 1.0f;
        c.glideNew = 0.0f;
        locateSteadyTaps (state, buffers);

        // Where endSample would leave them after any sample of the block.
        readGlide.delaySamples = plan.restDelay;
        if (!c.sync)
            readGlide.delayTargetSamples = plan.restDelay;
    }
    plan.glideSilent = !plan.readsAtRest && glideReadsSilence (plan, buffers);
}

// A glide that outlasts the block with both its ends standing still, all of whose reads reach back
// past the last clear of the memory (as while the memory fills again after a reset), reads silence
// on every sample of the block: its reads are known ahead, and of the glide only the countdown
// moves.
forcedinline bool DelayEngine::glideReadsSilence (const BlockPlan& plan, const BlockBuffers& buffers) noexcept
{
    auto& c = renderContext;
    if (readGlide.glideCountdown <= plan.numSamples || readGlide.settleCountdown > 0 || typeSwitch.active ||
        c.toneMoving || controlState.delayTimeSmoothed.isSmoothing() || readGlide.spreadMs.countdown > 0 ||
        (readGlide.readMotion.valid && !readGlide.readMotion.gliding))
        return false;
    // Read positions not yet set (the first block after a reset) are set on their targets by the
    // block's first sample, whose moveReads is done here ahead: the glide's ends then stand still.
    if (!readGlide.readMotion.valid)
        readGlide.readMotion.next (true, readTarget (delayInSamples (controlState.delayTimeSmoothed.getTargetValue())),
                                   readTarget (readGlide.glideFromSamples), readTarget (readGlide.glideToSamples));
    const auto& from = readGlide.readMotion.from;
    const auto& to = readGlide.readMotion.to;
    if (from.speed != 0.0f || to.speed != 0.0f || from.position != readTarget (readGlide.glideFromSamples) ||
        to.position != readTarget (readGlide.glideToSamples))
        return false;
    c.gliding = true;
    const DelayTaps taps (c, readGlide.readMotion, typeSwitch.delayType, typeSwitch.delayType);
    const float offset = c.stereoOut ? c.spreadNewMs * c.sampleRate / 1000.0f : 0.0f;
    const auto& memory = buffers.memory;
    int nearestAge = memory.length;
    for (const float end : { taps.from, taps.to })
        for (const float side : { offset, -offset })
            nearestAge = std::min (nearestAge, memory.locate (taps.position (end, side)).age);
    // The newer sample of each read lies one closer.
    return nearestAge - 1 > delayMemory.writtenSamples + plan.numSamples - 1;
}

// A block at rest hands every frame the same controls: they are set once in every frame slot, and
// the type chain's controls once for the block.
forcedinline void DelayEngine::planFrames (BlockPlan& plan, BlockBuffers& buffers) noexcept
{
    auto& c = renderContext;
    plan.blockAtRest = plan.rampsAtRest && (plan.readsAtRest || plan.glideSilent) && plan.controlsSteady &&
                       !c.hpfMoving && !c.lpfMoving;
    plan.silentRuns = plan.blockAtRest && plan.glideSilent;
    plan.restingRuns = plan.blockAtRest && !c.toneMoving;
    c.framesAtRest = plan.blockAtRest;
    if (!plan.blockAtRest)
        return;

    const auto& k = plan.steadyControls;
    const auto& r = plan.restRamps;
    for (auto& frame : c.frames)
        setFrameControls (frame, r.mix, k.depth / 100.0f, k.wDiffused, r.send, c.duckBlock,
                          controlState.wetHighPassHz.getCurrentValue(), controlState.wetLowPassHz.getCurrentValue(),
                          r.highPassOn, r.lowPassOn, r.width, plan.detuneAmount, plan.restSpread, k.wDiffused > 0.0f);
    auto& controls = buffers.typeControls;
    controls.delayTimeMs = plan.restTime;
    controls.tone = controlState.toneAmount.getCurrentValue();
    controls.drive = r.drive;
    controls.depthAmt = k.depthAmt;
    controls.fbFinal = k.fbFinal;
    controls.over = k.over;
}

// The taps readDelayPair works out for the current read position and spread.
forcedinline void DelayEngine::locateSteadyTaps (BlockState& state, const BlockBuffers& buffers) noexcept
{
    const auto& c = renderContext;
    auto& taps = state.steadyTaps;
    const auto& view = buffers.memory;
    const DelayTaps delays (c, readGlide.readMotion, typeSwitch.delayType, typeSwitch.delayType);
    const float offset = c.stereoOut ? c.spreadNewMs * c.sampleRate / 1000.0f : 0.0f;
    taps.left = view.locate (delays.position (delays.base, offset));
    taps.right = c.stereoOut ? view.locate (delays.position (delays.base, -offset)) : taps.left;
    taps.basePosition = readGlide.readMotion.base.position;
    taps.spreadMs = c.spreadNewMs;
    taps.nearestAge = std::min (taps.left.age, taps.right.age);
    taps.furthestAge = std::max (taps.left.age, taps.right.age);
}

// The reads of a run of samples at rest lie further back than the run: they are read ahead.
forcedinline void DelayEngine::beginReadRun (const BlockPlan& plan, BlockState& state, BlockBuffers& buffers,
                                             int i) noexcept
{
    const auto& c = renderContext;
    state.runStart = i;
    state.runEnd = std::min (plan.numSamples, i + kReadRunSamples);
    const int n = state.runEnd - state.runStart;
    if (plan.silentRuns)
    {
        std::fill_n (buffers.readLeft, n, 0.0f);
        std::fill_n (buffers.readRight, n, 0.0f);
        state.runReadAhead = true;
        return;
    }
    const auto& taps = state.steadyTaps;
    auto& memory = buffers.memory;
    state.runReadAhead = taps.nearestAge > n;
    if (state.runReadAhead && taps.furthestAge <= delayMemory.writtenSamples)
    {
        memory.writePosition = delayMemory.writePosition;
        memory.readRun (0, taps.left, buffers.readLeft, n);
        if (c.stereoOut)
            memory.readRun (1, taps.right, buffers.readRight, n);
    }
    else if (state.runReadAhead)
    {
        // Part of the reads reaches back past the last clear: each read sees the write position and
        // the count of written samples of its own sample.
        for (int j = 0; j < n; ++j)
        {
            const int position = delayMemory.writePosition + j;
            memory.writePosition = position >= delayMemory.length ? position - delayMemory.length : position;
            memory.writtenSamples = std::min (delayMemory.writtenSamples + j, delayMemory.length);
            buffers.readLeft[j] = memory.readAt (0, taps.left);
            buffers.readRight[j] = c.stereoOut ? memory.readAt (1, taps.right) : buffers.readLeft[j];
        }
    }
}

//==============================================================================
// A resting run: a run read ahead in a block at rest with the tone standing still. Its samples are
// coloured by type first and then finished together: the gate, tilt and loudness, the "BBD"
// colour, the write back into the memory and the frames, each a pass over the run with the
// engine's state held locally. The reads of the run lie further back than the run, so none of
// them sees a write of the run.

forcedinline void DelayEngine::renderRestingRun (const BlockPlan& plan, const BlockState& state,
                                                 BlockBuffers& buffers) noexcept
{
    const int from = state.runStart, to = state.runEnd, n = to - from;
    colourRestingRun (plan, buffers, n);
    gateAndTiltRestingRun (plan, buffers, n);
    toneAndTypeGainOfRun (state, buffers, n);
    bbdColourOfRun (plan, buffers, n);
    writeRestingRun (plan, buffers, from, n);
    handOnRunFrames (plan, buffers, from, to);
    if (plan.silentRuns)
        readGlide.glideCountdown -= n;
}

// The type chain over the whole run, following the wet envelope from frame to frame, with the
// engine's clock over the run: each frame's control tick, kept for the frames, and the
// modulation phase.
forcedinline void DelayEngine::colourRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept
{
    const auto& c = renderContext;
    auto& run = buffers.run;

    // The countdown falls by one a frame and ticks on reaching 0, then starts again from
    // kControlTickSamples: the first tick comes countdown - 1 frames in (at once from 1 or below),
    // the rest every kControlTickSamples frames.
    int countdown = controlState.controlCountdown;
    const int firstTick = std::max (countdown - 1, 0);
    std::fill_n (run.ticks, n, false);
    int lastTick = -1;
    for (int r = firstTick; r < n; r += kControlTickSamples)
    {
        run.ticks[r] = true;
        lastTick = r;
    }
    const int countdownAfterFirst = firstTick == 0 ? kControlTickSamples : countdown - 1;
    countdown = lastTick < 0 ? countdown - n : kControlTickSamples - (n - 1 - lastTick);

    float phase = readGlide.modPhase;
    const float step = plan.steadyControls.modStep;
    phase += step;
    if (phase >= vyrMath::twoPi<float>)
        phase -= vyrMath::twoPi<float>;
    const float phaseOfFirst = phase;
    VYR_UNROLL (4)
    for (int r = 1; r < n; ++r)
    {
        phase += step;
        if (phase >= vyrMath::twoPi<float>)
            phase -= vyrMath::twoPi<float>;
    }

    TypeStageRun typeRun{ buffers.readLeft,
                          c.stereoOut ? buffers.readRight : buffers.readLeft,
                          n,
                          wetOutput.envelope,
                          phaseOfFirst,
                          step,
                          run.ticks[0],
                          countdownAfterFirst,
                          kControlTickSamples,
                          run.wetLeft,
                          run.wetRight,
                          run.feedbackLeft,
                          run.feedbackRight };
    processTypeStageRun (typeSwitch.filterSets[typeSwitch.activeFilterSet], typeSwitch.delayType, typeRun,
                         buffers.typeControls, random);
    controlState.controlCountdown = countdown;
    readGlide.modPhase = phase;
    wetOutput.envelope = typeRun.wetEnvelope;
}

// The sequential part of a resting run: the loop gate on the feedback, the non-finite guard on the
// wet pair and the tilt's one-pole states.
forcedinline void DelayEngine::gateAndTiltRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept
{
    // The steady form needs the vector layer's stereo-pair operations, which it has on SSE2.
#if VYR_FLOAT4_SSE2
    if (loopGate.isSteady())
    {
        gateAndTiltSteadyRun (plan, buffers, n);
        return;
    }
#endif
    auto& run = buffers.run;
    const float fbFinal = plan.steadyControls.fbFinal, pole = controlState.onePole800Hz;
    LoopSilenceGate gate = loopGate;
    float zL = controlState.toneState[0], zR = controlState.toneState[1];
    for (int r = 0; r < n; ++r)
    {
        const float fL = run.feedbackLeft[r], fR = run.feedbackRight[r];
        const float g = gate.next (fbFinal * std::max (std::abs (fL), std::abs (fR)));
        run.feedbackLeft[r] = fL * g;
        run.feedbackRight[r] = fR * g;
        const float uL = finiteOrZero (run.wetLeft[r]), uR = finiteOrZero (run.wetRight[r]);
        zL += (uL - zL) * pole;
        zR += (uR - zR) * pole;
        run.wetLeft[r] = uL;
        run.wetRight[r] = uR;
        run.toneLeft[r] = zL;
        run.toneRight[r] = zR;
    }
    loopGate = gate;
    controlState.toneState[0] = zL;
    controlState.toneState[1] = zR;
}

#if VYR_FLOAT4_SSE2
// A steady gate scales by one gain throughout and only keeps the loop's peak: that part runs four
// frames at a time, and the tilt's recursion on its own, the two channels side by side.
forcedinline void DelayEngine::gateAndTiltSteadyRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept
{
    using vyrTimeLanes::loadRow;
    using vyrTimeLanes::storeRow;
    auto& run = buffers.run;
    const float fbFinal = plan.steadyControls.fbFinal;
    const Float4 lanes{}, gains = Float4::filled (loopGate.steadyGain()), scale = Float4::filled (fbFinal);
    Float4 peaks = Float4::filled (0.0f);
    int r = 0;
    for (; r + 4 <= n; r += 4)
    {
        const Float4 fL = loadRow (run.feedbackLeft + r, lanes), fR = loadRow (run.feedbackRight + r, lanes);
        // max (b, a) keeps what std::max (a, b) keeps, NaNs included.
        peaks = max (abs (scale * max (abs (fR), abs (fL))), peaks);
        storeRow (run.feedbackLeft + r, fL * gains);
        storeRow (run.feedbackRight + r, fR * gains);
        storeRow (run.wetLeft + r, finiteOrZero (loadRow (run.wetLeft + r, lanes)));
        storeRow (run.wetRight + r, finiteOrZero (loadRow (run.wetRight + r, lanes)));
    }
    alignas (16) float lanePeaks[4];
    peaks.store (lanePeaks);
    float runPeak = std::max (std::max (lanePeaks[0], lanePeaks[1]), std::max (lanePeaks[2], lanePeaks[3]));
    const float gain = loopGate.steadyGain();
    for (; r < n; ++r)
    {
        const float fL = run.feedbackLeft[r], fR = run.feedbackRight[r];
        runPeak = std::max (runPeak, std::abs (fbFinal * std::max (std::abs (fL), std::abs (fR))));
        run.feedbackLeft[r] = fL * gain;
        run.feedbackRight[r] = fR * gain;
        run.wetLeft[r] = finiteOrZero (run.wetLeft[r]);
        run.wetRight[r] = finiteOrZero (run.wetRight[r]);
    }
    loopGate.notePeak (runPeak);

    Float4 z = loadPair (&controlState.toneState[0], &controlState.toneState[1]);
    const Float4 pole = Float4::filled (controlState.onePole800Hz);
    VYR_UNROLL (4)
    for (r = 0; r < n; ++r)
    {
        z = z + (loadPair (run.wetLeft + r, run.wetRight + r) - z) * pole;
        storePair (z, run.toneLeft + r, run.toneRight + r);
    }
    storeFirstTwo (z, controlState.toneState[0], controlState.toneState[1]);
}
#endif

// The tilt's gains on the one-pole's two sides, and the type's loudness compensation.
forcedinline void DelayEngine::toneAndTypeGainOfRun (const BlockState& state, BlockBuffers& buffers, int n) noexcept
{
    auto& run = buffers.run;
    const float k = state.typeGainCur, gainHigh = state.toneGainHigh, gainLow = state.toneGainLow;
    for (int r = 0; r < n; ++r)
    {
        run.wetLeft[r] = finiteOrZero ((run.wetLeft[r] - run.toneLeft[r]) * gainHigh + run.toneLeft[r] * gainLow) * k;
        run.wetRight[r] =
            finiteOrZero ((run.wetRight[r] - run.toneRight[r]) * gainHigh + run.toneRight[r] * gainLow) * k;
    }
}

forcedinline void DelayEngine::bbdColourOfRun (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept
{
    const float wBbd = plan.steadyControls.wBbd;
    if (!(wBbd > 0.0f))
        return;
    auto& run = buffers.run;
    BiquadState<float> bbdLeft = typeSwitch.bbdFilters[0], bbdRight = typeSwitch.bbdFilters[1];
    const BiquadCoeffs<float> bbd = typeSwitch.bbdCoefficients;
    for (int r = 0; r < n; ++r)
    {
        float L = run.wetLeft[r], R = run.wetRight[r];
        const float fl = bbdLeft.process (bbd, L);
        const float fr = bbdRight.process (bbd, R);
        L += (fl - L) * wBbd;
        R += (fr - R) * wBbd;
        run.wetLeft[r] = L;
        run.wetRight[r] = R;
    }
    typeSwitch.bbdFilters[0] = bbdLeft;
    typeSwitch.bbdFilters[1] = bbdRight;
}

// The write of a resting run back into the memory: input plus gated feedback, straight, mono sum
// or ping-pong, then guarded, limited and stored.
forcedinline void DelayEngine::writeRestingRun (const BlockPlan& plan, BlockBuffers& buffers, int from, int n) noexcept
{
    const auto& c = renderContext;
    auto& run = buffers.run;
    const float* __restrict inL = plan.inputLeft + from;
    const float* __restrict inR = plan.inputRight + from;
    const float* __restrict fade = plan.fadeLane != nullptr ? plan.fadeLane + from : nullptr;
    float* __restrict outL = run.writeLeft;
    float* __restrict outR = run.writeRight;
    const float fbFinal = plan.steadyControls.fbFinal;
    const float gain = plan.restRamps.gain;
    const bool gainMoving = plan.gainMoving;
    if (gainMoving)
        for (int r = 0; r < n; ++r)
            run.gains[r] = controlState.engineGain.getNextValue();
    const bool trueStereo = c.stereoOut && (plan.restSpreadActive || c.bothStereo);
    if (!(plan.restRamps.pingPong > 0.0f) && fade == nullptr && trueStereo)
    {
        if (gainMoving)
        {
            for (int r = 0; r < n; ++r)
            {
                outL[r] = inL[r] * run.gains[r] + fbFinal * run.feedbackLeft[r];
                outR[r] = inR[r] * run.gains[r] + fbFinal * run.feedbackRight[r];
            }
        }
        else
        {
            for (int r = 0; r < n; ++r)
            {
                outL[r] = inL[r] * gain + fbFinal * run.feedbackLeft[r];
                outR[r] = inR[r] * gain + fbFinal * run.feedbackRight[r];
            }
        }
    }
    else
    {
        for (int r = 0; r < n; ++r)
        {
            const float wet = (gainMoving ? run.gains[r] : gain) * (fade != nullptr ? fade[r] : 1.0f);
            const FeedbackWrite write{
                inL[r],  c.stereoOut ? inR[r] : inL[r], run.feedbackLeft[r], run.feedbackRight[r], wet,
                fbFinal, plan.restRamps.pingPong,       plan.restRamps.side, trueStereo,           c.stereoOut
            };
            std::tie (outL[r], outR[r]) = feedbackWritePair (write);
        }
    }
    storeRunWrites (plan, buffers, n);
}

forcedinline void DelayEngine::storeRunWrites (const BlockPlan& plan, BlockBuffers& buffers, int n) noexcept
{
    float* __restrict outL = buffers.run.writeLeft;
    float* __restrict outR = buffers.run.writeRight;
    for (int r = 0; r < n; ++r)
    {
        outL[r] = std::clamp (finiteOrZero (outL[r]), -kDelayMemoryLimit, kDelayMemoryLimit);
        outR[r] = std::clamp (finiteOrZero (outR[r]), -kDelayMemoryLimit, kDelayMemoryLimit);
    }
    const int length = delayMemory.length;
    int position = delayMemory.writePosition;
    for (int r = 0; r < n;)
    {
        const int row = std::min (n - r, length - position);
        std::copy (outL + r, outL + r + row, plan.memoryLeft + position);
        std::copy (outR + r, outR + r + row, plan.memoryRight + position);
        r += row;
        position += row;
        if (position >= length)
            position = 0;
    }
    delayMemory.writePosition = position;
    delayMemory.writtenSamples = std::min (delayMemory.writtenSamples + n, length);
    if (readGlide.settleCountdown > 0)
        readGlide.settleCountdown = std::max (readGlide.settleCountdown - n, 0);
}

// The frames of a resting run, handed on sub-block by sub-block.
forcedinline void DelayEngine::handOnRunFrames (const BlockPlan& plan, const BlockBuffers& buffers, int from,
                                                int to) noexcept
{
    auto& c = renderContext;
    const auto& k = plan.steadyControls;
    int subBlock = controlState.subBlockCountdown, count = c.frameCount;
    const float* const inL = plan.inputLeft;
    const float* const inR = c.stereoOut ? plan.inputRight : plan.inputLeft;
    const RestingRun& done = buffers.run;
    for (int i = from; i < to; ++i)
    {
        if (--subBlock <= 0)
        {
            c.frameCount = count;
            processEngineSubBlock();
            subBlock = kEngineSubBlockSamples;
            updateWetStageSettings (k.s, k.depth, k.wRich, k.rate, plan.restRamps.decay, plan.restRamps.damp,
                                    plan.detuneRaw);
            count = c.frameCount;
        }
        auto& frame = c.frames[static_cast<size_t> (count++)];
        frame.sampleIndex = i;
        frame.wetLeft = done.wetLeft[i - from];
        frame.wetRight = done.wetRight[i - from];
        frame.inLeft = inL[i];
        frame.inRight = inR[i];
        frame.controlTick = done.ticks[i - from];
        if (count >= kEngineSubBlockSamples)
        {
            c.frameCount = count;
            processEngineSubBlock();
            count = c.frameCount;
        }
    }
    controlState.subBlockCountdown = subBlock;
    c.frameCount = count;
}

//==============================================================================
// The per-sample step: a sample that is not part of a resting run.

forcedinline void DelayEngine::renderSample (const BlockPlan& plan, BlockState& state, BlockBuffers& buffers,
                                             int i) noexcept
{
    auto& c = renderContext;
    stepRamps (plan, state);
    const SampleRamps& r = state.ramps;
    const float time = plan.readsAtRest ? plan.restTime : controlState.delayTimeSmoothed.getNextValue();
    const float tone =
        c.toneMoving ? controlState.toneAmount.getNextValue() : controlState.toneAmount.getCurrentValue();
    const float wet = r.gain * (plan.fadeLane != nullptr ? plan.fadeLane[i] : 1.0f);
    const float hpHz =
        c.hpfMoving ? controlState.wetHighPassHz.getNextValue() : controlState.wetHighPassHz.getCurrentValue();
    const float lpHz =
        c.lpfMoving ? controlState.wetLowPassHz.getNextValue() : controlState.wetLowPassHz.getCurrentValue();

    // The control tick: filter settings may change every 8 samples.
    const bool tick = --controlState.controlCountdown <= 0;
    if (tick)
        controlState.controlCountdown = kControlTickSamples;

    stepControls (plan, state);
    const SampleControls& k = state.controls;
    const float spreadNow = plan.readsAtRest ? plan.restSpread : spreadOfSample();
    const bool spreadActive =
        plan.readsAtRest ? plan.restSpreadActive : std::abs (c.spreadOldMs) > 0.01f || std::abs (c.spreadNewMs) > 0.01f;

    // The phaser's oscillator.
    readGlide.modPhase += k.modStep;
    if (readGlide.modPhase >= vyrMath::twoPi<float>)
        readGlide.modPhase -= vyrMath::twoPi<float>;

    // Read positions, delay read and wet envelope, then the type colouring.
    const float delayNow = plan.readsAtRest ? plan.restDelay : delayInSamples (time);
    const float inL = plan.inputLeft[i];
    const float inR = c.stereoOut ? plan.inputRight[i] : inL;
    const auto [dL, dR] = readSample (plan, state, buffers, i, delayNow);
    wetOutput.envelope = nextWetEnvelope (wetOutput.envelope, dL, dR, c.stereoOut);
    const TypeStageOutput out = colourSample (plan, state, buffers, dL, dR, time, tone, tick);
    const float gate = loopGate.next (k.fbFinal * std::max (std::abs (out.feedbackLeft), std::abs (out.feedbackRight)));
    const float fbL = out.feedbackLeft * gate, fbR = out.feedbackRight * gate;
    const auto [L, R] = toneAndTypeGainOfSample (state, out.wetLeft, out.wetRight, tone);

    // Sub-block boundary: flush, then refresh the stage and reverb settings.
    if (--controlState.subBlockCountdown <= 0)
    {
        processEngineSubBlock();
        controlState.subBlockCountdown = kEngineSubBlockSamples;
        updateWetStageSettings (k.s, k.depth, k.wRich, k.rate, r.decay, r.damp, plan.detuneRaw);
    }

    // The frame of this sample, for the sub-block processing.
    auto& frame = c.frames[static_cast<size_t> (c.frameCount++)];
    frame.sampleIndex = i;
    frame.wetLeft = L;
    frame.wetRight = R;
    frame.inLeft = inL;
    frame.inRight = inR;
    frame.controlTick = tick;
    if (!plan.blockAtRest)
        setFrameControls (
            frame, r.mix, k.depth / 100.0f, k.wDiffused, r.send, c.duckMoving ? timeChangeGain (k.s) : c.duckBlock,
            hpHz, lpHz, r.highPassOn, r.lowPassOn, r.width, plan.detuneAmount, spreadNow,
            k.wDiffused > 0.0f || (typeSwitch.active && typeSwitch.targetDelayType == kDelayTypeDiffused));

    // Feedback write.
    const FeedbackWrite write{ inL,        inR,    fbL,
                               fbR,        wet,    k.fbFinal,
                               r.pingPong, r.side, c.stereoOut && (spreadActive || c.bothStereo),
                               c.stereoOut };
    const auto [oL, oR] = feedbackWritePair (write);
    plan.memoryLeft[delayMemory.writePosition] = std::clamp (finiteOrZero (oL), -kDelayMemoryLimit, kDelayMemoryLimit);
    plan.memoryRight[delayMemory.writePosition] = std::clamp (finiteOrZero (oR), -kDelayMemoryLimit, kDelayMemoryLimit);

    if (plan.readsAtRest)
        endRestingSample();
    else
        endSample (plan.timeMs, delayNow);
}

// The ramps of this sample.
forcedinline void DelayEngine::stepRamps (const BlockPlan& plan, BlockState& state) noexcept
{
    auto& ramps = state.ramps;
    if (!plan.rampsAtRest)
    {
        ramps.pingPong = smoothstep (controlState.pingPongAmount.next());
        ramps.side = smoothstep (controlState.pingPongSide.next());
        ramps.mix = controlState.mixAmount.getNextValue();
        ramps.width = controlState.widthAmount.getNextValue();
        ramps.drive = controlState.driveAmount.getNextValue();
        ramps.send = controlState.reverbSendAmount.getNextValue();
        ramps.decay = controlState.reverbDecaySeconds.getNextValue();
        ramps.damp = controlState.reverbDampAmount.getNextValue();
        ramps.gain = controlState.engineGain.getNextValue();
        ramps.highPassOn = controlState.wetHighPassOn.getNextValue();
        ramps.lowPassOn = controlState.wetLowPassOn.getNextValue();
    }
    else if (plan.gainMoving)
    {
        ramps.gain = controlState.engineGain.getNextValue();
    }
}

// The controls of this sample, unless they are steady for the block.
forcedinline void DelayEngine::stepControls (const BlockPlan& plan, BlockState& state) noexcept
{
    if (plan.controlsSteady)
        return;
    const auto& c = renderContext;
    const float fb = controlState.feedbackGain.getNextValue();
    const float depth = controlState.modDepth.getNextValue();
    const float mode = controlState.modModeAmount.getNextValue();
    const float rate = controlState.modRateHz.getNextValue();
    const bool crossfadingTypes = typeSwitch.active && typeSwitch.countdown == 0;
    const float m = crossfadingTypes ? smoothstep (controlState.typeSwitchGain.getNextValue()) : 0.0f;
    const float s =
        c.duckMoving ? controlState.timeChangeDuck.getNextValue() : controlState.timeChangeDuck.getCurrentValue();
    state.controls = deriveSampleControls (typeSwitch.delayType, typeSwitch.targetDelayType, c.sync, c.sampleRate, fb,
                                           depth, mode, rate, m, s);
}

// The delay read of this sample: from the run read ahead, at the steady taps, or moving the reads on.
forcedinline std::pair<float, float> DelayEngine::readSample (const BlockPlan& plan, BlockState& state,
                                                              BlockBuffers& buffers, int i, float delayNow) noexcept
{
    const auto& c = renderContext;
    if (plan.readsAtRest)
    {
        if (i == state.runEnd)
            beginReadRun (plan, state, buffers, i);
        if (state.runReadAhead)
        {
            const float dL = buffers.readLeft[i - state.runStart];
            return { dL, c.stereoOut ? buffers.readRight[i - state.runStart] : dL };
        }
        return readSteadyTaps (state, buffers);
    }
    moveReads (delayNow);
    if (!c.gliding && !c.spreadCrossfading)
    {
        if (readGlide.readMotion.base.position != state.steadyTaps.basePosition ||
            c.spreadNewMs != state.steadyTaps.spreadMs)
            locateSteadyTaps (state, buffers);
        return readSteadyTaps (state, buffers);
    }
    return readDelayPair (typeSwitch.delayType);
}

forcedinline std::pair<float, float> DelayEngine::readSteadyTaps (const BlockState& state,
                                                                  BlockBuffers& buffers) noexcept
{
    auto& memory = buffers.memory;
    memory.writePosition = delayMemory.writePosition;
    memory.writtenSamples = delayMemory.writtenSamples;
    const float dL = memory.readAt (0, state.steadyTaps.left);
    return { dL, renderContext.stereoOut ? memory.readAt (1, state.steadyTaps.right) : dL };
}

// Type colouring, crossfaded into the target type during a switch.
forcedinline TypeStageOutput DelayEngine::colourSample (const BlockPlan& plan, const BlockState& state,
                                                        BlockBuffers& buffers, float dL, float dR, float time,
                                                        float tone, bool tick) noexcept
{
    const auto& k = state.controls;
    auto& controls = buffers.typeControls;
    if (!plan.blockAtRest || renderContext.toneMoving)
    {
        controls.delayTimeMs = time;
        controls.tone = tone;
        controls.drive = state.ramps.drive;
        controls.depthAmt = k.depthAmt;
        controls.fbFinal = k.fbFinal;
        controls.over = k.over;
    }
    controls.env = std::clamp (wetOutput.envelope, 0.0f, 1.0f);
    controls.modPhase = readGlide.modPhase;
    controls.controlTick = tick;
    auto out = processTypeStageFrame (typeSwitch.filterSets[typeSwitch.activeFilterSet], typeSwitch.delayType, dL, dR,
                                      controls, random);
    if (typeSwitch.active)
    {
        const auto [tL, tR] = readDelayPair (typeSwitch.targetDelayType);
        const auto out2 = processTypeStageFrame (typeSwitch.filterSets[1 - typeSwitch.activeFilterSet],
                                                 typeSwitch.targetDelayType, tL, tR, controls, random);
        if (const float m = k.m; m > 0.0f)
        {
            out.wetLeft += (out2.wetLeft - out.wetLeft) * m;
            out.wetRight += (out2.wetRight - out.wetRight) * m;
            out.feedbackLeft += (out2.feedbackLeft - out.feedbackLeft) * m;
            out.feedbackRight += (out2.feedbackRight - out.feedbackRight) * m;
        }
    }
    return out;
}

// Tone tilt around 800 Hz, the loudness compensation of the tilt (of the current type blended
// towards the target type), and the "BBD" colour, warm already during the pre-roll of a switch to
// it.
forcedinline std::pair<float, float> DelayEngine::toneAndTypeGainOfSample (BlockState& state, float L, float R,
                                                                           float tone) noexcept
{
    const bool toneMoving = renderContext.toneMoving;
    const float m = state.controls.m, wBbd = state.controls.wBbd;
    if (toneMoving)
        std::tie (state.toneGainLow, state.toneGainHigh) = toneGains (tone);
    L = tiltSample (controlState.toneState[0], L, controlState.onePole800Hz, state.toneGainHigh, state.toneGainLow);
    R = tiltSample (controlState.toneState[1], R, controlState.onePole800Hz, state.toneGainHigh, state.toneGainLow);

    float k = cachedTypeGain (toneMoving, tone, typeSwitch.delayType, state.typeGainCurType, state.typeGainCur);
    if (m > 0.0f)
        k += (cachedTypeGain (toneMoving, tone, typeSwitch.targetDelayType, state.typeGainTgtType, state.typeGainTgt) -
              k) *
             m;
    L *= k;
    R *= k;

    if (wBbd > 0.0f || (typeSwitch.active && typeSwitch.targetDelayType == kDelayTypeBbd))
    {
        const float fl = typeSwitch.bbdFilters[0].process (typeSwitch.bbdCoefficients, L);
        const float fr = typeSwitch.bbdFilters[1].process (typeSwitch.bbdCoefficients, R);
        L += (fl - L) * wBbd;
        R += (fr - R) * wBbd;
    }
    return { L, R };
}

// endSample for a sample read at rest: no type switch, glide or spread crossfade to move on.
forcedinline void DelayEngine::endRestingSample() noexcept
{
    if (++delayMemory.writePosition >= delayMemory.length)
        delayMemory.writePosition = 0;
    if (delayMemory.writtenSamples < delayMemory.length)
        ++delayMemory.writtenSamples;
    if (readGlide.settleCountdown > 0)
        --readGlide.settleCountdown;
    if (renderContext.frameCount >= kEngineSubBlockSamples)
        processEngineSubBlock();
}

void DelayEngine::endBlock (const EngineBlockSettings& settings)
{
    // The last frames, then the bypass check: a bypassed engine whose tail has ended resets once.
    processEngineSubBlock();
    if (settings.bypassed && wetOutput.quietSamples >= wetOutput.quietLimit)
    {
        if (!delayMemory.isReset)
            reset (false, settings);
    }
    else
    {
        delayMemory.isReset = false;
    }
}
