// The block rendering of a delay engine: the block's parameter values become ramp targets and
// settings, then a per-sample loop reads the delay memory (with glides and spread), colours the
// repeats by delay type, applies the tone tilt and loudness compensation, writes input plus
// feedback back (straight, mono sum or ping-pong) and hands each wet sample to the sub-block
// processing.

#include "dsp/DspPrimitives.h"
#include "dsp/engine/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "processor/ParameterMappings.h"
#include "dsp/engine/TypeFilterSet.h"
#include "processor/BlockRoad.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
// Maps a 0..1 progress onto a quarter turn, so that sin and cos of it give equal-power gains. The
// spread crossfade and the ping-pong input pan both use it.
constexpr float kHalfPi = 1.57079632679489661923f;
// Reads are capped at the smaller of 8.5 s and the buffer length minus 4. At 48 kHz that is 408000
// samples, unless the buffer is shorter.
constexpr float kMaxDelaySeconds = 8.5f;
// Every sample written to the delay memory is clamped to ±4 after non-finite values are zeroed.
// This keeps the memory bounded whatever the loop gain does.
constexpr float kDelayMemoryLimit = 4.0f;
// Ceiling of the final loop gain fbFinal, applied after the overload boost.
constexpr float kMaxLoopGain = 1.6f;
// A feedback of 1 or more is lifted to at least this value. At exactly 1.0 the loop runs at 1.002.
constexpr float kMinOverloadLoopGain = 1.002f;
// Scales the mono input that the ping-pong write feeds into the loop.
constexpr float kMinusThreeDb = 0.7071f;
// controlCountdown reloads to this count, so the tick flag passed to the type stage and the frames
// is true once every 8 samples.
constexpr int kControlTickSamples = 8;
// A requested delay more than 4 samples away from the current target starts a glide. Smaller moves
// follow the ramped delay time.
constexpr float kGlideThresholdSamples = 4.0f;
// A spread change larger than 0.75 ms starts a new 40 ms crossfade. Smaller changes are taken
// directly, and only once no crossfade runs.
constexpr float kSpreadThresholdMs = 0.75f;
// Settled wet-filter cut-offs are pushed to the filters only when they moved by more than this.
constexpr float kCutoffTolerance = 1.0e-4f;
// The spread parameter is clamped to ±100 ms.
constexpr float kMaxSpreadMs = 100.0f;

// Loop-gain and depth reduction while the delay time changes fast (synchronised, free).
constexpr float kDuckFeedbackSync = 0.35f, kDuckFeedbackFree = 0.65f;
// With a full duck amount s = 1, the feedback is scaled by 0.65 (sync) or 0.35 (free), and the
// modulation depth by 0.35 (sync) or 0.15 (free).
constexpr float kDuckDepthSync = 0.65f, kDuckDepthFree = 0.85f;

// Used on the tone tilt's input and output and on every memory write, so a NaN or infinity never
// settles into the one-pole state or the delay memory.
float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// Gain of the time-change duck: down to -3 dB at full amount.
float timeChangeGain (float amount) noexcept
{
    // Amount 0 gives 1. Amount 0.5 gives -1.5 dB, about 0.841.
    return std::pow (10.0f, -3.0f * amount / 20.0f);
}

// Reads one behaviour field of both types through the member pointer and interpolates by m. With m
// <= 0 the target type is not looked up at all. Example: from 0.2, to 0.6, m 0.25 gives 0.3.
float blendBehaviour (float DelayTypeBehaviour::*field, int from, int to, float m) noexcept
{
    const float a = delayTypeBehaviour (from).*field;
    return m > 0.0f ? a + (delayTypeBehaviour (to).*field - a) * m : a;
}
} // namespace

//==============================================================================
std::pair<float, float> pingPongGains (float fb, float side) noexcept
{
    // q is fb squared, capped at 2.56. On the left half, a runs from 1 at side 0 to fb at side
    // 0.5, and the gains (q/a, a) keep the product q. Example: fb 0.8, side 0.25 gives q 0.64, a
    // 0.9 and gains (0.711, 0.9). At side 0 the gains are (q, 1), at side 0.5 they are (fb, fb),
    // and at side 1 they are (1, q). A non-positive a or b zeroes the other gain instead of
    // dividing.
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
    // c is the share of plain mono feedback still mixed in. The result is fb over the effective
    // cross-feed level, capped at 1. At amount 1, c is 0 and r is sqrt(q), which equals fb while q
    // is uncapped, so the compensation is 1. At amount 0, r is 0.5fb + 0.5fb = fb, again 1. Only
    // partial amounts move it.
    const float c = (1.0f - amount) * 0.5f * fb;
    const float r = std::sqrt ((amount * gains.second + c) * (amount * gains.first + c)) + c;
    return r > 0.0f ? std::min (fb / r, 1.0f) : 1.0f;
}

//==============================================================================
void BlockRoad::setDelayTimeWithGlide (float samples, float seconds) noexcept
{
    // A non-finite request, or a buffer of 4 samples or fewer, is ignored and leaves every glide
    // field unchanged.
    auto& e = *activeEngine;
    if (!std::isfinite (samples) || e.delayBufferLength <= 4)
        return;
    const float limit = static_cast<float> (e.delayBufferLength - 4);
    // The target is kept within [1, length - 4] samples, and the glide time within 10 to 120 ms.
    const float target = samples < 1.0f ? 1.0f : std::min (samples, limit);
    const float g = std::clamp (seconds, 0.01f, 0.12f);
    // While a glide or its settle period runs, the request is queued and only the latest one is
    // kept. delayTargetSamples moves at once, so the next block's delta compares against the
    // newest request. The queue starts when the settle countdown ends in the sample loop.
    if (e.glideCountdown > 0 || e.settleCountdown > 0)
    {
        e.pendingGlideTarget = target;
        e.pendingGlideTime = g;
        e.glidePending = true;
        e.delayTargetSamples = target;
        return;
    }
    // The glide starts from the current delay, clamped into range. Example: 0.05 s at 48 kHz gives
    // glideLength 2400 samples.
    e.glideFromSamples = std::clamp (e.delaySamples, 1.0f, limit);
    e.glideToSamples = e.delayTargetSamples = target;
    e.glidePending = false;
    e.pendingGlideTarget = 0.0f;
    e.pendingGlideTime = 0.05f;
    e.glideLength = std::max (1, static_cast<int> (std::lround (g * currentSampleRate)));
    e.glideCountdown = e.glideLength;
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

    // When the buffer has one channel, channel 1's pointer falls back to channel 0, so stereo
    // reads never index a missing channel.
    explicit DelayMemoryView (const DelayEngine& e) noexcept :
        channels{ e.delayBuffer.getReadPointer (0),
                  e.delayBuffer.getReadPointer (std::min (1, e.delayBuffer.getNumChannels() - 1)) },
        length (e.delayBufferLength), writePosition (e.writePosition), writtenSamples (e.writtenSamples)
    {
    }

    // Linear-interpolated read `delay` samples back (delay 1 is the newest sample).
    forcedinline float read (int channel, float delay) const noexcept
    {
        // Buffers of 0 or 1 samples read silence. The clamp to [1, length - 2] keeps both
        // interpolated samples inside the ring.
        if (length <= 1)
            return 0.0f;
        delay = std::clamp (delay, 1.0f, static_cast<float> (length - 2));

        // Split the delay so the fraction keeps full precision in long buffers.
        const int whole = static_cast<int> (delay);
        const float fraction = delay - static_cast<float> (whole);
        // Example: delay 3.25 gives whole 3, age 4 and f 0.75, so the result is 0.25 of the sample
        // 4 back plus 0.75 of the one 3 back. An integer delay 3 reads exactly the sample 3 back,
        // since the newest sample sits at writePosition - 1.
        const int age = fraction > 0.0f ? whole + 1 : whole; // age of the older of the two samples read
        const float f = fraction > 0.0f ? 1.0f - fraction : 0.0f;
        int k = writePosition - age;
        if (k < 0)
            k += length;
        // The newer sample wraps to index 0 past the end of the ring.
        const int k1 = k + 1 == length ? 0 : k + 1;

        const float* b = channels[channel > 0 ? 1 : 0];
        float older = b[k];
        float newer = b[k1];
        // Once the whole ring has been written since the last clear, the age checks are skipped.
        if (writtenSamples < length)
        {
            // Samples older than the last clear read as silence.
            if (age > writtenSamples)
                older = 0.0f;
            if (age - 1 > writtenSamples)
                newer = 0.0f;
        }
        return older + (newer - older) * f;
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

    // The "Slap" range is 30 to 250 ms in samples, and the offset limit is 100 ms. While gliding,
    // the taps read the motion's from and to positions with the context's crossfade weights.
    // Otherwise they read one base position.
    DelayTaps (const EngineBlockContext& c, const DelayEngine& e, int type) noexcept
    {
        const float fs = c.sampleRate;
        slap = type == kDelayTypeSlap;
        slapMin = 0.03f * fs;
        slapMax = 0.25f * fs;
        offsetLimit = 0.1f * fs;
        maxDelay = c.maxDelaySamples;
        gliding = c.gliding;
        // The read positions move with a continuous speed (a glide's ends included); "Slap" holds
        // its reads to its range in position().
        const auto& motion = e.readMotion;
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
        slapEased = slap && e.delayType == kDelayTypeSlap;
    }

    // Read position of delay d moved by the spread offset, which is limited to half the delay and
    // 100 ms.
    forcedinline float position (float d, float offset) const noexcept
    {
        // Example at 48 kHz: d 4800 (100 ms) with offset 3000 gives lim min(2400, 4800) = 2400, so
        // p is 7200. The result is finally kept within [1, maxDelay].
        if (slap && !slapEased)
            d = std::clamp (d, slapMin, slapMax);
        const float lim = std::min (d * 0.5f, offsetLimit);
        const float p = d + std::clamp (offset, -lim, lim);
        return p < 1.0f ? 1.0f : std::min (p, maxDelay);
    }

    // One tap: while gliding a smoothstep crossfade between the old and the new position.
    forcedinline float read (const DelayMemoryView& memory, int channel, float offset) const noexcept
    {
        // A glide reads the memory twice per tap, and the weights glideNew and glideOld sum to 1.
        if (gliding)
            return memory.read (channel, position (to, offset)) * newWeight +
                   memory.read (channel, position (from, offset)) * oldWeight;
        return memory.read (channel, position (base, offset));
    }
};
} // namespace

float BlockRoad::readDelayLinear (int channel, float delay) const noexcept
{
    // A plain interpolated read of the active engine's memory, with no spread, glide or "Slap"
    // range applied.
    return DelayMemoryView (*activeEngine).read (channel, delay);
}

float BlockRoad::readDelayTap (int channel, float offset, int type) const noexcept
{
    // A single tap built from the block's render context, so it sees the glide and spread state of
    // the current sample.
    return DelayTaps (renderContext, *activeEngine, type).read (DelayMemoryView (*activeEngine), channel, offset);
}

std::pair<float, float> BlockRoad::readDelayPair (int type) const noexcept
{
    const auto& c = renderContext;
    const DelayMemoryView memory (*activeEngine);
    const DelayTaps taps (c, *activeEngine, type);
    // A mono output reads channel 0 once, with no spread, and returns it on both sides.
    if (!c.stereoOut)
    {
        const float v = taps.read (memory, 0, 0.0f);
        return { v, v };
    }
    // Spread in ms becomes samples. The left channel reads later by that amount and the right
    // earlier. Example: 10 ms at 48 kHz is 480 samples, limited in position() to half the delay
    // and 100 ms.
    const float sNew = c.spreadNewMs * c.sampleRate / 1000.0f;
    float left = taps.read (memory, 0, sNew);
    float right = taps.read (memory, 1, -sNew);
    // During a spread crossfade, both the old and the new offsets are read and mixed with the
    // cos/sin gains that the sample loop set for this sample.
    if (c.spreadCrossfading)
    {
        const float sOld = c.spreadOldMs * c.sampleRate / 1000.0f;
        left = taps.read (memory, 0, sOld) * c.spreadOldGain + left * c.spreadNewGain;
        right = taps.read (memory, 1, -sOld) * c.spreadOldGain + right * c.spreadNewGain;
    }
    return { left, right };
}

// Hands the loop gate the block's input peak, the larger of the current and target feedback, and
// the longest of the current, target and glide-end delays. A non-finite peak is passed as 1.
void BlockRoad::beginLoopGateBlock (const float* inputLeft, const float* inputRight, int numSamples) noexcept
{
    auto& e = *activeEngine;
    float inputPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        inputPeak = std::max ({ inputPeak, std::abs (inputLeft[i]), std::abs (inputRight[i]) });
    if (!std::isfinite (inputPeak))
        inputPeak = 1.0f;
    const float feedback = std::max (e.feedbackGain.getCurrentValue(), e.feedbackGain.getTargetValue());
    const float longestDelay = std::max ({ e.delaySamples, e.delayTargetSamples, e.glideToSamples });
    e.loopGate.beginBlock (inputPeak, feedback, longestDelay, numSamples);
}

void BlockRoad::beginDelayTypeChange (int type) noexcept
{
    auto& e = *activeEngine;
    e.targetDelayType = clampDelayType (type);
    e.preparedTypeFilterSet = 1 - e.activeTypeFilterSet;
    prepareTypeFilterSet (e.typeFilterSets[e.preparedTypeFilterSet]);
    e.preparedTypeFilterSet = e.activeTypeFilterSet;
    e.typeSwitchActive = true;
    e.typeSwitchCountdown = typeSwitchPreRollSamples (e.targetDelayType, currentSampleRate);
    e.typeSwitchGain.setCurrentAndTargetValue (0.0f);
}

//==============================================================================
void BlockRoad::renderEngineBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float sampleRate,
                                   bool bypassed, bool analogCurveRational, bool stereoInput)
{
    // Without a buffer longer than 4 samples with two channels, and without channels and samples
    // to work on, the block returns untouched: nothing is written, flushed or bypass-checked.
    auto& e = *activeEngine;
    if (e.delayBufferLength <= 4 || e.delayBuffer.getNumChannels() < 2 || numChannels <= 0 || numSamples <= 0)
        return;

    // Stages left dirty by a reset on the audio thread are cleared before they run again.
    runDeferredResets (e, kDeferSpreadAndStageA | kDeferStageB);
    // Marks both stage groups as used since the last reset.
    e.usedSinceReset |= kDeferSpreadAndStageA | kDeferStageB;

    const float fs = sampleRate;
    auto& c = renderContext;
    c.sampleRate = fs;
    c.stereoOut = numChannels >= 2;
    c.bothStereo = c.stereoOut && stereoInput;
    // Example: at 48 kHz with a 200000-sample buffer, maxDelaySamples is min(408000, 199996) =
    // 199996.
    c.maxDelaySamples = std::min (kMaxDelaySeconds * fs, static_cast<float> (e.delayBufferLength - 4));
    // Sync counts as on only when its raw value exists and the parameter exceeds 0.5.
    c.sync = engineRawValue (kSyncOn) != nullptr && getEngineParameter (kSyncOn) > 0.5f;
    c.out[0] = buffer.getWritePointer (0);
    c.out[1] = c.stereoOut ? buffer.getWritePointer (1) : nullptr;
    // Frames of this block are collected from index 0 and flushed at sub-block boundaries.
    c.frameCount = 0;

    // 1-3. Delay time, ramp targets and the wet filters.
    const float timeMs = computeDelayTimeMs();
    setEngineTargets (fs, bypassed);

    // 4. Delay type request.
    {
        const int t = clampDelayType (static_cast<int> (std::lround (getEngineParameter (kType))));
        e.requestedDelayType = t;
        // A new request during the pre-roll either cancels the switch, when it returns to the
        // running type (the gain goes back to 1), or restarts the switch toward the new type. A
        // request made after the pre-roll is only stored in requestedDelayType, and it starts a
        // new switch when the current one completes.
        if (e.typeSwitchActive && e.typeSwitchCountdown > 0 && t != e.targetDelayType)
        {
            if (t == e.delayType)
            {
                e.typeSwitchActive = false;
                e.typeSwitchCountdown = 0;
                e.typeSwitchGain.setCurrentAndTargetValue (1.0f);
            }
            else
            {
                beginDelayTypeChange (t);
            }
        }
        // After a cancel, t equals delayType, so no new switch starts here.
        if (!e.typeSwitchActive && t != e.delayType)
            beginDelayTypeChange (t);
    }

    // 5. Stereo style.
    {
        // Style 0 writes straight. Styles 1 and 2 ping-pong, with side targets 0 and 1. Ping-pong
        // needs a stereo output.
        const int style = engineRawValue (kStyle) != nullptr
                              ? std::clamp (static_cast<int> (std::lround (getEngineParameter (kStyle))), 0, 2)
                              : 0;
        const bool pingPong = c.stereoOut && style != 0;
        const float right = style == 2 ? 1.0f : 0.0f;
        // On the first block after the ramps are invalidated, both ramps jump to their targets,
        // with a 300 ms ramp length kept for later moves.
        if (!e.pingPongRampsValid)
        {
            const int length = static_cast<int> (std::floor (0.3f * fs));
            e.pingPongAmount.length = e.pingPongSide.length = length;
            e.pingPongAmount.setCurrentAndTarget (pingPong ? 1.0f : 0.0f);
            e.pingPongSide.setCurrentAndTarget (right);
            e.pingPongRampsValid = true;
        }
        else if (pingPong)
        {
            // While ping-pong is fully off and idle, the side jumps, so fading ping-pong in does
            // not also sweep the side.
            if (e.pingPongAmount.current == 0.0f && !e.pingPongAmount.isMoving())
                e.pingPongSide.setCurrentAndTarget (right);
            else
                e.pingPongSide.setTarget (right);
            e.pingPongAmount.setTarget (1.0f);
        }
        else
        {
            e.pingPongAmount.setTarget (0.0f);
        }
        // A mono output caches style 0 whatever the parameter says.
        e.stereoStyleCache = c.stereoOut ? style : 0;
    }

    // 6. Delay-time glide decision.
    float requested = timeMs * fs / 1000.0f;
    // Example: 500 ms at 48 kHz requests 24000 samples, kept within [1, maxDelaySamples].
    requested = requested < 1.0f ? 1.0f : std::min (requested, c.maxDelaySamples);
    {
        const float delta = std::abs (requested - e.delayTargetSamples);
        // The note reads as 5 when its raw value is absent.
        const int note =
            engineRawValue (kNote) != nullptr ? static_cast<int> (std::lround (getEngineParameter (kNote))) : 5;
        // In sync, toggling sync or changing the note glides over 75 ms, and any other move beyond
        // 4 samples glides over 50 ms. In free mode the analog-family types never glide here.
        // Other types glide over 75 ms when sync just turned off and over 50 ms otherwise.
        const bool changed = c.sync != e.syncOnCache || (c.sync && note != e.noteCache);
        if (c.sync)
        {
            if (changed)
                setDelayTimeWithGlide (requested, 0.075f);
            else if (delta > kGlideThresholdSamples)
                setDelayTimeWithGlide (requested, 0.05f);
        }
        else if (!isAnalogFamily (e.delayType) && delta > kGlideThresholdSamples)
        {
            setDelayTimeWithGlide (requested, changed ? 0.075f : 0.05f);
        }
        // The caches update every block, so a change counts as changed for one block only.
        e.syncOnCache = c.sync;
        e.noteCache = note;
    }

    // 7. Time-change amount: how fast the delay time moves, in ms per second.
    {
        // Example: 1 ms of change over 480 samples at 48 kHz is 100 ms/s. That gives a duck target
        // of (100 - 30) / 110 = 0.64 in free mode and (100 - 60) / 180 = 0.22 in sync.
        const float blockSeconds = fs > 1.0f ? static_cast<float> (numSamples) / fs : 0.0f;
        const float speed = blockSeconds > 1.0e-9f ? std::abs (timeMs - e.delayTimeMs) / blockSeconds : 0.0f;
        const float lo = c.sync ? 60.0f : 30.0f;
        const float hi = c.sync ? 240.0f : 140.0f;
        e.timeChangeDuck.setTargetValue (std::clamp ((speed - lo) / (hi - lo), 0.0f, 1.0f));
        // The delay time is kept for the next block's speed.
        e.delayTimeMs = timeMs;
    }

    // 8. Channel-layout change.
    if (numChannels != e.lastChannelCount)
    {
        e.modPhase[1] = e.modPhase[0];
        copyLeftPhaserToRight (e.typeFilterSets[0]);
        copyLeftPhaserToRight (e.typeFilterSets[1]);
        e.lastChannelCount = numChannels;
        setDelayTimeWithGlide (requested, 0.05f);
    }

    // 9. Spread.
    {
        auto& s = e.spreadMs;
        const float h = std::clamp (engineParameterOr (kSpreadMs, 0.0f), -kMaxSpreadMs, kMaxSpreadMs);
        if (std::abs (h - s.target) > kSpreadThresholdMs)
        {
            // The new crossfade starts where the running one has reached, measured linearly by
            // elapsed samples, or from the settled value. Example: halfway from 0 to 20 ms with a
            // new target of 30 ms, it starts at 10 ms. The length is 40 ms, 1920 samples at 48
            // kHz.
            s.start =
                s.countdown > 0
                    ? s.start + (s.end - s.start) * std::clamp (1.0f - static_cast<float> (s.countdown) /
                                                                           static_cast<float> (std::max (s.length, 1)),
                                                                0.0f, 1.0f)
                    : s.value;
            s.end = s.target = h;
            s.length = std::max (1, static_cast<int> (std::lround (0.04f * fs)));
            s.countdown = s.length;
        }
        else if (s.countdown <= 0)
        {
            // Small changes are applied only once no crossfade runs. Until then the target stays
            // where it was.
            s.setAll (h);
        }
    }

    // 10. Reverb damping.
    updateReverbDamping (fs);

    // Block values that depend on the targets set above.
    c.toneMoving = e.toneAmount.isSmoothing();
    c.hpfMoving = e.wetHighPassHz.isSmoothing();
    c.lpfMoving = e.wetLowPassHz.isSmoothing();
    c.duckMoving = e.timeChangeDuck.isSmoothing();

    // 11. Tone and loudness.
    const auto toneGains = [] (float tone)
    {
        // Tone 0..100 maps to a tilt of -24..+24 dB. Example: tone 75 gives t = 12 dB, a low gain
        // of 0.251 and a high gain of 3.98. Tone 50 gives 1 for both.
        const float t = std::clamp (tone, 0.0f, 100.0f) * 48.0f / 100.0f - 24.0f;
        return std::pair{ std::pow (10.0f, -t / 20.0f), std::pow (10.0f, t / 20.0f) };
    };
    float toneGainLow, toneGainHigh;
    std::tie (toneGainLow, toneGainHigh) = toneGains (e.toneAmount.getCurrentValue());
    // The loudness gains of the current and target types at the block's starting tone are cached.
    // The loop recomputes them only if a type changes mid-block.
    int typeGainCurType = e.delayType;
    float typeGainCur = typeGainCurve (e.toneAmount.getCurrentValue(), e.delayType);
    int typeGainTgtType = e.targetDelayType;
    float typeGainTgt = typeGainCurve (e.toneAmount.getCurrentValue(), e.targetDelayType);

    // 12. Settled wet-filter cut-offs.
    if (!c.hpfMoving && std::abs (e.wetHighPassHz.getCurrentValue() - e.wetHighPassCacheHz) > kCutoffTolerance)
    {
        e.wetHighPassCacheHz = e.wetHighPassHz.getCurrentValue();
        for (auto& f : e.wetHighPass)
            f.setCutoffFrequency (e.wetHighPassCacheHz);
    }
    if (!c.lpfMoving && std::abs (e.wetLowPassHz.getCurrentValue() - e.wetLowPassCacheHz) > kCutoffTolerance)
    {
        e.wetLowPassCacheHz = e.wetLowPassHz.getCurrentValue();
        for (auto& f : e.wetLowPass)
            f.setCutoffFrequency (e.wetLowPassCacheHz);
    }

    // 13-14.
    c.duckBlock = timeChangeGain (e.timeChangeDuck.getCurrentValue());
    // The reverb style is read from the engine's own parameters and clamped to 0..4. It is 0 when
    // the raw value is absent.
    c.reverbStyle = engineRawValue (kReverbMode) != nullptr
                        ? std::clamp (static_cast<int> (std::lround (e.parameters[kReverbMode])), 0, 4)
                        : 0;
    selectCharacterStage();

    // Detune 0..100 % becomes 0..1.
    const float detuneAmount = std::clamp (engineParameterOr (kDetune, 0.0f) / 100.0f, 0.0f, 1.0f);
    // During an engine crossfade, the fading engine reads lane 1 and the active engine lane 0. The
    // lane scales the input written into this engine's memory.
    const float* fadeLane =
        engineCrossfadeActive ? engineFadeLanes.getReadPointer (renderingFadingEngine ? 1 : 0) : nullptr;
    const float* inputLeft = buffer.getReadPointer (0);
    // With a mono output the right input aliases the left.
    const float* inputRight = c.stereoOut ? buffer.getReadPointer (1) : inputLeft;
    float* memoryLeft = e.delayBuffer.getWritePointer (0);
    float* memoryRight = e.delayBuffer.getWritePointer (1);
    // Stage data shared by both type-stage calls of each sample, fresh for every block.
    TypeStageShared stageShared{};
    beginLoopGateBlock (inputLeft, inputRight, numSamples);

    // The fields fixed for the block are set here, and the per-sample ones in the loop.
    TypeStageControls controls;
    controls.onePole20ms = e.onePole20ms;
    controls.onePole1ms = e.onePole1ms;
    controls.stereoOut = c.stereoOut;
    controls.analogCurveRational = analogCurveRational;

    // The controls of one sample that follow from the feedback, duck, depth, mode and rate ramps
    // and the type crossfade (steps 6-10, 12-13 below). While none of those moves and no type
    // switch runs, they are the same for every sample of the block and are worked out once.
    struct SampleControls
    {
        float fb, depth, rate, m, s;
        float wRich, wBbd, wDiffused;
        float over, fbFinal, depthAmt, modStep;
    };
    const auto deriveControls = [&e, &c, fs] (float fb, float depth, float mode, float rate, float m, float s)
    {
        SampleControls k;
        k.fb = fb;
        k.depth = depth;
        k.rate = rate;
        k.m = m;
        k.s = s;

        // 6. Per-type weights.
        const auto weight = [&] (int type)
        {
            const float w = e.delayType == type ? 1.0f : 0.0f;
            // Example: with the running type A, target B and m 0.3, type A weighs 0.7, type B 0.3
            // and any other type 0. If A and B are the same type, it weighs 1.
            return m > 0.0f ? w + ((e.targetDelayType == type ? 1.0f : 0.0f) - w) * m : w;
        };
        k.wRich = weight (kDelayTypeRichMod);
        k.wBbd = weight (kDelayTypeBbd);
        k.wDiffused = weight (kDelayTypeDiffused);

        // 7-10. Overload, time-change duck and depth.
        k.over = std::clamp (2.0f * (fb - 1.0f), 0.0f, 1.0f);
        float fbEff = fb >= 1.0f ? std::max (kMinOverloadLoopGain, fb) : fb;
        const float od =
            k.over * blendBehaviour (&DelayTypeBehaviour::overloadModulation, e.delayType, e.targetDelayType, m);
        fbEff *= 1.0f - s * (c.sync ? kDuckFeedbackSync : kDuckFeedbackFree);
        const float modeW = std::clamp (mode, 0.0f, 1.0f);
        // Example: depth 40 and od 0.5 give a depthEff of 0.48.
        const float depthEff = std::clamp (0.16f * od + depth / 100.0f, 0.0f, 1.0f);

        // 12-13. Modulation oscillator of the "Phasey" phaser.
        const float chorusRate = blendBehaviour (&DelayTypeBehaviour::chorusLfoRate, e.delayType, e.targetDelayType, m);
        const float vibratoRate =
            blendBehaviour (&DelayTypeBehaviour::vibratoLfoRate, e.delayType, e.targetDelayType, m);
        // The mode blends the chorus and vibrato rates. A rate of 0.3 scales them by 1 and 0.6 by
        // 2, within 1/30 to 33.3, plus up to 35 % at full overload. The per-sample phase step is
        // 2πf/fs.
        const float f = (chorusRate + (vibratoRate - chorusRate) * modeW) *
                        std::clamp (rate / 0.3f, 0.0333333f, 33.3333f) * (1.0f + 0.35f * od);
        k.modStep = vyrDsp::kTwoPi * f / std::max (fs, 1.0f);
        k.depthAmt = (1.0f - s * (c.sync ? kDuckDepthSync : kDuckDepthFree)) * depthEff * (1.0f + 0.55f * od);

        // 16.
        const float boost =
            blendBehaviour (&DelayTypeBehaviour::overloadFeedbackBoost, e.delayType, e.targetDelayType, m);
        // The overload boost raises the loop gain in proportion to over, and the result is kept
        // within [0, 1.6].
        k.fbFinal = std::clamp (fbEff * (1.0f + boost * k.over), 0.0f, kMaxLoopGain);
        return k;
    };
    // When nothing ramps and no type switch runs, m is 0 and the controls are derived once. Those
    // ramps are then not advanced in the loop, which is harmless since they are not smoothing.
    const bool controlsSteady = !e.feedbackGain.isSmoothing() && !c.duckMoving && !e.modDepth.isSmoothing() &&
                                !e.modModeAmount.isSmoothing() && !e.modRateHz.isSmoothing() && !e.typeSwitchActive;
    const SampleControls steadyControls = deriveControls (
        e.feedbackGain.getCurrentValue(), e.modDepth.getCurrentValue(), e.modModeAmount.getCurrentValue(),
        e.modRateHz.getCurrentValue(), 0.0f, e.timeChangeDuck.getCurrentValue());

    for (int i = 0; i < numSamples; ++i)
    {
        // 1-4. Ramps of this sample.
        const float pp = smoothstep (e.pingPongAmount.next());
        const float side = smoothstep (e.pingPongSide.next());
        const float time = e.delayTimeSmoothed.getNextValue();
        const float mix = e.mixAmount.getNextValue();
        const float tone = c.toneMoving ? e.toneAmount.getNextValue() : e.toneAmount.getCurrentValue();
        const float width = e.widthAmount.getNextValue();
        const float drive = e.driveAmount.getNextValue();
        const float send = e.reverbSendAmount.getNextValue();
        const float decay = e.reverbDecaySeconds.getNextValue();
        const float damp = e.reverbDampAmount.getNextValue();
        // The engine's input gain, times the engine-crossfade lane when one runs.
        const float wet = e.engineGain.getNextValue() * (fadeLane != nullptr ? fadeLane[i] : 1.0f);
        const float hpHz = c.hpfMoving ? e.wetHighPassHz.getNextValue() : e.wetHighPassHz.getCurrentValue();
        const float lpHz = c.lpfMoving ? e.wetLowPassHz.getNextValue() : e.wetLowPassHz.getCurrentValue();
        const float hpOn = e.wetHighPassOn.getNextValue();
        const float lpOn = e.wetLowPassOn.getNextValue();

        // 5. Control tick.
        const bool tick = --e.controlCountdown <= 0;
        if (tick)
            e.controlCountdown = kControlTickSamples;

        // 2-3, 6-10, 12-13, 16.
        SampleControls controlsNow = steadyControls;
        if (!controlsSteady)
        {
            const float fb = e.feedbackGain.getNextValue();
            const float depth = e.modDepth.getNextValue();
            const float mode = e.modModeAmount.getNextValue();
            const float rate = e.modRateHz.getNextValue();
            // m stays 0 through the pre-roll. The gain ramp to 1 starts only when the countdown
            // reaches 0.
            const bool crossfadingTypes = e.typeSwitchActive && e.typeSwitchCountdown == 0;
            const float m = crossfadingTypes ? smoothstep (e.typeSwitchGain.getNextValue()) : 0.0f;
            const float s = c.duckMoving ? e.timeChangeDuck.getNextValue() : e.timeChangeDuck.getCurrentValue();
            controlsNow = deriveControls (fb, depth, mode, rate, m, s);
        }
        const float depth = controlsNow.depth, rate = controlsNow.rate, m = controlsNow.m, s = controlsNow.s;
        const float wRich = controlsNow.wRich, wBbd = controlsNow.wBbd, wDiffused = controlsNow.wDiffused;
        const float over = controlsNow.over, fbFinal = controlsNow.fbFinal, depthAmt = controlsNow.depthAmt;

        // 11. Spread crossfade.
        const auto& spread = e.spreadMs;
        float spreadNow = spread.value;
        if (spread.countdown > 0)
        {
            // Equal-power gains from the crossfade's progress. Example: halfway, a is π/4 and both
            // gains are 0.707, and spreadNow = start + (end - start)·sin²a is the midpoint.
            const float a = std::clamp (1.0f - static_cast<float> (spread.countdown) /
                                                   static_cast<float> (std::max (spread.length, 1)),
                                        0.0f, 1.0f) *
                            kHalfPi;
            c.spreadNewGain = std::sin (a);
            c.spreadOldGain = std::cos (a);
            c.spreadOldMs = spread.start;
            c.spreadNewMs = spread.end;
            c.spreadCrossfading = true;
            spreadNow = spread.start + (spread.end - spread.start) * c.spreadNewGain * c.spreadNewGain;
        }
        else
        {
            c.spreadNewGain = 1.0f;
            c.spreadOldGain = 0.0f;
            c.spreadOldMs = c.spreadNewMs = spread.value;
            c.spreadCrossfading = false;
        }
        // Spread counts as active when either offset exceeds 0.01 ms. It then forces the
        // true-stereo write below.
        const bool spreadActive = std::abs (c.spreadOldMs) > 0.01f || std::abs (c.spreadNewMs) > 0.01f;

        // 12. The phaser's oscillator.
        e.modPhase[0] += controlsNow.modStep;
        // The phase wraps within one turn. The right phase always equals the left after this.
        if (e.modPhase[0] >= vyrDsp::kTwoPi)
            e.modPhase[0] -= vyrDsp::kTwoPi;
        e.modPhase[1] = e.modPhase[0];

        // 14-17.
        float delayNow = time * fs / 1000.0f;
        // The ramped delay time in samples, kept within [1, maxDelaySamples].
        delayNow = delayNow < 1.0f ? 1.0f : std::min (delayNow, c.maxDelaySamples);
        const float inL = inputLeft[i];
        const float inR = c.stereoOut ? inputRight[i] : inL;
        c.gliding = e.glideCountdown > 0;
        if (c.gliding)
        {
            // The glide progress runs through smoothstep, so the old and new tap weights sum to 1.
            const float g = smoothstep (std::clamp (1.0f - static_cast<float> (e.glideCountdown) /
                                                               static_cast<float> (std::max (e.glideLength, 1)),
                                                    0.0f, 1.0f));
            c.glideOld = 1.0f - g;
            c.glideNew = g;
        }
        else
        {
            c.glideOld = 1.0f;
            c.glideNew = 0.0f;
        }
        c.timeMs = time;
        // "Slap" holds its reads to its range before the smoothing, so the read eases into a limit.
        const auto inReadRange = [&e, fs] (float d)
        { return e.delayType == kDelayTypeSlap ? std::clamp (d, 0.03f * fs, 0.25f * fs) : d; };
        // The read motion gets the current delay and the glide ends, each held to the "Slap" range
        // when the engine runs that type.
        e.readMotion.next (c.gliding, inReadRange (delayNow), inReadRange (e.glideFromSamples),
                           inReadRange (e.glideToSamples));

        // 18-19. Delay read and wet envelope.
        const auto [dL, dR] = readDelayPair (e.delayType);
        // The envelope follower rises with a coefficient of 0.015 per sample and falls with
        // 0.0008. Example: from 0 at a level of 1, it reaches 0.015 after one sample.
        const float env0 = c.stereoOut ? (std::abs (dL) + std::abs (dR)) * 0.5f : std::abs (dL);
        const float envelopeUp = 0.015f * env0 + 0.985f * e.wetEnvelope;
        const float envelopeDown = 0.0008f * env0 + 0.9992f * e.wetEnvelope;
        e.wetEnvelope = vyrShaping::selectWithoutBranch (env0 > e.wetEnvelope, envelopeUp, envelopeDown);

        // 20. Type colouring.
        controls.delayTimeMs = time;
        controls.tone = tone;
        controls.drive = drive;
        controls.depthAmt = depthAmt;
        controls.fbFinal = fbFinal;
        controls.over = over;
        controls.env = std::clamp (e.wetEnvelope, 0.0f, 1.0f);
        controls.modPhase = e.modPhase[0];
        controls.controlTick = tick;
        // The running type is coloured through the active filter set.
        auto out = processTypeStageFrame (e.typeFilterSets[e.activeTypeFilterSet], stageShared, e.delayType, dL, dR,
                                          controls, e.random);
        // During a switch, the pre-roll included, the target type also renders through the spare
        // set every sample, so its filters run before they are heard. Its output is blended only
        // once m > 0.
        if (e.typeSwitchActive)
        {
            const int spareSet = 1 - e.activeTypeFilterSet;
            e.preparedTypeFilterSet = spareSet;
            const auto [tL, tR] = readDelayPair (e.targetDelayType);
            const auto out2 = processTypeStageFrame (e.typeFilterSets[spareSet], stageShared, e.targetDelayType, tL, tR,
                                                     controls, e.random);
            if (m > 0.0f)
            {
                out.wetLeft += (out2.wetLeft - out.wetLeft) * m;
                out.wetRight += (out2.wetRight - out.wetRight) * m;
                out.feedbackLeft += (out2.feedbackLeft - out.feedbackLeft) * m;
                out.feedbackRight += (out2.feedbackRight - out.feedbackRight) * m;
            }
            e.preparedTypeFilterSet = e.activeTypeFilterSet;
        }
        float L = out.wetLeft, R = out.wetRight;
        // The gate factor from the loop level scales both feedback channels.
        const float gate =
            e.loopGate.next (fbFinal * std::max (std::abs (out.feedbackLeft), std::abs (out.feedbackRight)));
        const float fbL = out.feedbackLeft * gate, fbR = out.feedbackRight * gate;

        // 21. Tone tilt around 800 Hz.
        if (c.toneMoving)
            std::tie (toneGainLow, toneGainHigh) = toneGains (tone);
        // A one-pole low-pass splits the sample. The low part takes toneGainLow and the remainder
        // toneGainHigh. A non-finite input enters the state as 0.
        const auto tilt = [&] (float& z, float u)
        {
            u = finiteOrZero (u);
            z += (u - z) * e.onePole800Hz;
            return finiteOrZero ((u - z) * toneGainHigh + z * toneGainLow);
        };
        L = tilt (e.toneState[0], L);
        R = tilt (e.toneState[1], R);

        // 22. Loudness compensation of the tilt.
        float k;
        if (c.toneMoving)
        {
            k = typeGainCurve (tone, e.delayType);
        }
        else
        {
            // The cached gain is refreshed only when a type switch finished earlier in this block.
            if (typeGainCurType != e.delayType)
            {
                typeGainCurType = e.delayType;
                typeGainCur = typeGainCurve (tone, e.delayType);
            }
            k = typeGainCur;
        }
        if (m > 0.0f)
        {
            float kTgt;
            if (c.toneMoving)
            {
                kTgt = typeGainCurve (tone, e.targetDelayType);
            }
            else
            {
                if (typeGainTgtType != e.targetDelayType)
                {
                    typeGainTgtType = e.targetDelayType;
                    typeGainTgt = typeGainCurve (tone, e.targetDelayType);
                }
                kTgt = typeGainTgt;
            }
            // During the crossfade the compensation moves linearly by m between the two types'
            // gains.
            k += (kTgt - k) * m;
        }
        L *= k;
        R *= k;

        // 23. "BBD" colour, warm already during the pre-roll of a switch to it.
        if (wBbd > 0.0f || (e.typeSwitchActive && e.targetDelayType == kDelayTypeBbd))
        {
            // During the pre-roll wBbd is 0, so the output is unchanged while the filter state
            // advances.
            const float fl = e.bbdFilters[0].process (e.bbdCoefficients, L);
            const float fr = e.bbdFilters[1].process (e.bbdCoefficients, R);
            L += (fl - L) * wBbd;
            R += (fr - R) * wBbd;
        }

        // 24. Sub-block boundary: flush, then refresh the stage and reverb settings.
        if (--e.subBlockCountdown <= 0)
        {
            // The stage and reverb settings are refreshed with this sample's values.
            processEngineSubBlock();
            e.subBlockCountdown = kEngineSubBlockSamples;
            updateWetStageSettings (s, depth, wRich, rate, decay, damp);
        }

        // 25. The frame of this sample.
        {
            auto& frame = c.frames[(size_t)c.frameCount++];
            frame.sampleIndex = i;
            frame.wetLeft = L;
            frame.wetRight = R;
            frame.inLeft = inL;
            frame.inRight = inR;
            frame.mix = mix;
            // The depth passes to the frames as 0..1.
            frame.depth = depth / 100.0f;
            frame.diffusedWeight = wDiffused;
            frame.send = send;
            // The duck gain is recomputed per sample only while the duck ramps.
            frame.timeChangeGain = c.duckMoving ? timeChangeGain (s) : c.duckBlock;
            frame.highPassHz = hpHz;
            frame.lowPassHz = lpHz;
            frame.highPassOn = hpOn;
            frame.lowPassOn = lpOn;
            frame.width = width;
            frame.detune = detuneAmount;
            frame.spreadMs = spreadNow;
            frame.controlTick = tick;
            // This is also true during a pre-roll toward "Diffused", before its weight rises.
            frame.diffusedActive = wDiffused > 0.0f || (e.typeSwitchActive && e.targetDelayType == kDelayTypeDiffused);
        }

        // 26. Feedback write: straight stereo, mono sum or ping-pong.
        {
            // Straight stereo is written only with a stereo output and either active spread or
            // stereo in and out. Otherwise both channels take the mono input plus the mono
            // feedback.
            const bool trueStereo = c.stereoOut && (spreadActive || c.bothStereo);
            float wL, wR, fbM = 0.0f;
            if (trueStereo)
            {
                wL = inL * wet + fbFinal * fbL;
                wR = inR * wet + fbFinal * fbR;
            }
            else
            {
                const float inM = c.stereoOut ? (inL + inR) * 0.5f : inL;
                fbM = fbFinal * (fbL + fbR) * 0.5f;
                wL = wR = wet * inM + fbM;
            }
            float oL = wL, oR = wR;
            // At side 0, the left takes q times the right feedback plus the mono input, and the
            // right takes the left feedback. Side 1 mirrors this. Between the two, the gains from
            // pingPongGains apply and the mono input pans with cos/sin. pp blends from the plain
            // write to this.
            if (pp > 0.0f)
            {
                const float monoIn = (inL + inR) * 0.5f * kMinusThreeDb * wet;
                const float q = std::min (fbFinal * fbFinal, 2.56f);
                float pL, pR;
                if (side <= 0.0f)
                {
                    pL = fbR * q + monoIn;
                    pR = fbL;
                }
                else if (side >= 1.0f)
                {
                    pL = fbR;
                    pR = fbL * q + monoIn;
                }
                else
                {
                    const auto [gL, gR] = pingPongGains (fbFinal, side);
                    const float a = side * kHalfPi;
                    pL = std::cos (a) * monoIn + fbR * gL;
                    pR = std::sin (a) * monoIn + fbL * gR;
                }
                oL = wL + (pL - wL) * pp;
                oR = wR + (pR - wR) * pp;

                // Only the mono-sum path with a stereo output and partial ping-pong gets the
                // compensation, which is 1 at both ends of pp.
                if (!trueStereo && c.stereoOut && pp < 1.0f)
                {
                    const auto gains = pingPongGains (fbFinal, side);
                    const float comp = pingPongCompensation (fbFinal, pp, gains) - 1.0f;
                    oL += ((fbR * gains.first - fbM) * pp + fbM) * comp;
                    oR += ((gains.second * fbL - fbM) * pp + fbM) * comp;
                }
            }
            // Non-finite values are written as 0, and everything is clamped to ±4.
            memoryLeft[e.writePosition] = std::clamp (finiteOrZero (oL), -kDelayMemoryLimit, kDelayMemoryLimit);
            memoryRight[e.writePosition] = std::clamp (finiteOrZero (oR), -kDelayMemoryLimit, kDelayMemoryLimit);
        }

        // End of sample 1. Type switch: pre-roll, crossfade, then the sets swap.
        if (e.typeSwitchActive)
        {
            // When the pre-roll ends, the gain ramp to 1 starts. Once it settles, the frames
            // gathered so far are flushed with the old type's state. Then the sets swap, the type
            // becomes the target, and a request made meanwhile starts the next switch.
            if (e.typeSwitchCountdown > 0)
            {
                if (--e.typeSwitchCountdown == 0)
                    e.typeSwitchGain.setTargetValue (1.0f);
            }
            if (e.typeSwitchCountdown == 0 && !e.typeSwitchGain.isSmoothing())
            {
                processEngineSubBlock();
                e.activeTypeFilterSet = 1 - e.activeTypeFilterSet;
                e.preparedTypeFilterSet = e.activeTypeFilterSet;
                e.delayType = e.targetDelayType;
                e.typeSwitchActive = false;
                if (e.requestedDelayType >= 0 && e.requestedDelayType != e.delayType)
                    beginDelayTypeChange (e.requestedDelayType);
            }
        }

        // 2. Write position.
        if (++e.writePosition >= e.delayBufferLength)
            e.writePosition = 0;
        if (e.writtenSamples < e.delayBufferLength)
            ++e.writtenSamples;

        // 3. Glide.
        if (c.gliding)
        {
            // At the end of the glide the delay lands on the glide end and a settle period starts.
            // Example: a glideToSamples of 24000 at 48 kHz restarts the time ramp at 500 ms,
            // heading to this block's time.
            if (--e.glideCountdown <= 0)
            {
                e.glideCountdown = 0;
                e.delaySamples = e.glideToSamples;
                e.glideFromSamples = e.glideToSamples = e.delaySamples;
                e.settleCountdown = e.settleLength;
                // The read continues from where the glide landed: the ramp of the delay time
                // starts there, so a time that moved on during the glide is reached without a jump.
                e.delayTimeSmoothed.setCurrentAndTargetValue (e.glideToSamples * 1000.0f / fs);
                e.delayTimeSmoothed.setTargetValue (timeMs);
            }
        }
        else
        {
            // Without a glide the delay follows the ramped time. In free mode the target follows
            // too, so the next block's delta measures from here. In sync it stays at the requested
            // value.
            e.delaySamples = delayNow;
            if (!c.sync)
                e.delayTargetSamples = delayNow;
        }

        // 4. Settle: a queued glide starts when the settle period ends.
        if (e.settleCountdown > 0 && --e.settleCountdown == 0 && e.glidePending)
        {
            e.glidePending = false;
            setDelayTimeWithGlide (e.pendingGlideTarget, e.pendingGlideTime);
        }

        // 5. Spread crossfade.
        if (e.spreadMs.countdown > 0 && --e.spreadMs.countdown == 0)
        {
            e.spreadMs.value = e.spreadMs.end;
            e.spreadMs.start = e.spreadMs.end = e.spreadMs.value;
        }

        // Frames are flushed whenever a full sub-block has gathered.
        if (c.frameCount >= kEngineSubBlockSamples)
            processEngineSubBlock();
    }

    // 15. Final flush and the bypass check.
    processEngineSubBlock();
    // A bypassed engine that has stayed quiet for quietLimit samples is reset once, and isReset
    // stops a repeat. Any other block marks it as not reset.
    if (bypassed && e.quietSamples >= e.quietLimit)
    {
        if (!e.isReset)
            resetEngine (false);
    }
    else
    {
        e.isReset = false;
    }
}
