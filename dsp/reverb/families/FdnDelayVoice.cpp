/*
 * Renders one delay voice of two shapes: mode 0 is eight feedback lines mixed by an orthogonal
 * reflection, mode 1 two lines whose feedback passes through nested allpass units. FdnVoiceLine is
 * the ring under every delay, with a smooth crossfade when its delay changes; LimitedAllpass and
 * NestedAllpassUnit build on it and cap their delays against the decay time; LineBandFilter gives
 * each line three band gains; LinePhasor modulates each line's read. Two input rings feed twelve
 * early taps. prepare sizes the rings, setTime sets every delay and tap and marks the band gains
 * stale, and process recomputes those gains through updateDecay only when its inputs change.
 */
#include "dsp/reverb/families/FdnDelayVoice.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr double kDefaultSampleRateHz = 44100.0;
constexpr double kHighestSampleRateHz = 768000.0;
constexpr double kLineCrossfadeSeconds = 0.1;
constexpr double kDiffuserRateHz = 48000.0; // the diffusers crossfade as if at 48 kHz
constexpr float kLn1000 = 6.907755f;
constexpr std::int32_t kRenormPeriod = 2048;
constexpr float kMaxBandGain = 0.999999f;

// Ring sizes: 4 + trunc(seconds x fs).
constexpr double kFeedbackLineSeconds = 1.25;
constexpr double kInputLineSeconds = 0.65;
constexpr double kDiffuserSeconds = 0.08;
constexpr double kUnitSeconds = 0.4;

// Value indices of the extended-model row.
constexpr int kTimeScale = 0;
constexpr int kDiffusionGain = 3;
constexpr int kModDepthMs = 4;
constexpr int kWidth = 5;
constexpr int kEarlyLevel = 6;
constexpr int kLateLevel = 7;
constexpr int kTapTimeScale = 10;
constexpr int kTapDecay = 11;
constexpr int kDriveScale = 12;

constexpr float kLineFactorsMode0[8] = { 0.619f, 0.743f, 0.887f, 1.013f, 1.157f, 1.331f, 1.519f, 1.733f };
constexpr float kLineFactorsMode1[2] = { 0.913f, 1.271f };
// Sign vectors of each line's share in the left and right input and output (mode 0).
constexpr float kSignsA[8] = { 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f };
constexpr float kSignsB[8] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f };
constexpr float kOutputScaleMode0 = 0.35355338f; // 1 / sqrt(8)

// Early taps: time as a share of the tap span, sign and pan.
constexpr float kTapTimes[12] = { 0.041f, 0.079f, 0.127f, 0.193f, 0.269f, 0.347f,
                                  0.439f, 0.547f, 0.661f, 0.773f, 0.887f, 1.0f };
constexpr float kTapPans[12] = { -0.73f, 0.61f, -0.19f, 0.87f,  -0.49f, 0.31f,
                                 -0.91f, 0.13f, 0.53f,  -0.37f, 0.79f,  -0.07f };

int ringSize (double seconds, double sampleRate)
{
    // At 48 kHz the feedback lines get 4 + 60000 = 60004 samples.
    return 4 + static_cast<int> (seconds * sampleRate);
}

// clamp that takes the low end for NaN.
float clampOrLow (float v, float lo, float hi)
{
    // A NaN fails v > lo and so returns lo.
    return v > lo ? (v < hi ? v : hi) : lo;
}

float drive (float v, float k)
{
    // A zero, tiny or NaN amount passes the sample unchanged.
    if (!(k >= 1e-6f))
        return v;
    const float gain = 3.0f * k + 1.0f;
    // Slope 1 near zero and output bounded by 1/gain: k = 1 gives gain 4, and v = 0.1 becomes
    // tanh(0.4)/4 ≈ 0.095.
    return std::tanh (v * gain) / gain;
}
} // namespace

// ---------------------------------------------------------------------------------------------

void FdnVoiceLine::allocate (int size)
{
    // A negative size gives an empty ring, which write and read then treat as silent.
    storage.assign (static_cast<std::size_t> (std::max (size, 0)), 0.0f);
    writePosition = filled = 0;
}

void FdnVoiceLine::write (float x) noexcept
{
    const auto n = static_cast<std::int32_t> (storage.size());
    if (n == 0)
        return;
    // Non-finite samples are stored as 0 so they cannot circulate.
    storage[static_cast<std::size_t> (writePosition)] = std::isfinite (x) ? x : 0.0f;
    if (++writePosition >= n)
        writePosition = 0;
    // filled counts writes up to the ring size, so reads can tell how much history exists.
    filled = std::min (filled + 1, n);
}

float FdnVoiceLine::read (float d, bool fourPoint) const noexcept
{
    const auto n = static_cast<std::int32_t> (storage.size());
    // Rings under 8 samples read as silence.
    if (n < 8)
        return 0.0f;
    // The four-point read needs the sample one step newer than i, so its shortest delay is 2.
    const float shortest = fourPoint ? 2.0f : 1.0f;
    const auto longest = static_cast<float> (n - 4);
    // NaN fails both comparisons and gets the shortest delay; the longest, n − 4, leaves room for
    // the taps at i + 1 and i + 2.
    const float delayInRange = d > longest ? longest : (d >= shortest ? d : shortest); // NaN: shortest
    const auto i = static_cast<std::int32_t> (delayInRange);
    const float f = delayInRange - static_cast<float> (i);
    const auto tap = [this, n] (std::int32_t k)
    {
        // An age beyond what has been written reads 0 instead of stale ring contents.
        if (filled < k)
            return 0.0f;
        // writePosition is the next slot, so age 1 is the newest sample.
        std::int32_t index = writePosition - k;
        if (index < 0)
            index += n;
        return storage[static_cast<std::size_t> (index)];
    };
    float y = 0.0f;
    if (fourPoint)
    {
        const float a = tap (i - 1);
        const float b = tap (i);
        const float c = tap (i + 1);
        const float e = tap (i + 2);
        // Catmull-Rom cubic through ages i − 1..i + 2: d = 10.25 gives i = 10 and f = 0.25.
        y = b + 0.5f * (c - a) * f + (a - 2.5f * b + 2.0f * c - 0.5f * e) * f * f +
            (0.5f * (e - a) + 1.5f * (b - c)) * f * f * f;
    }
    else
    {
        const float b = tap (i);
        y = b + (tap (i + 1) - b) * f;
    }
    return vyrDsp::finiteOrZero (y);
}

void FdnVoiceLine::setDelay (float d, double sampleRate, bool immediate) noexcept
{
    if (!std::isfinite (d))
        return;
    // The crossfade lasts 0.1 s: 4800 samples at 48 kHz.
    crossfadeStep = static_cast<float> (1.0 / (kLineCrossfadeSeconds * sampleRate));
    if (immediate)
    {
        fromDelay = delay = pendingDelay = d;
        crossfadePos = 1.0f;
        retunePending = false;
        return;
    }
    // Changes under 0.001 samples are ignored and also cancel any queued change.
    if (std::fabs (d - delay) < 0.001f)
    {
        retunePending = false;
        return;
    }
    // During a running fade the new delay is queued; later calls overwrite it, so only the latest
    // is kept.
    if (crossfadePos < 1.0f)
    {
        pendingDelay = d;
        retunePending = true;
        return;
    }
    fromDelay = delay;
    delay = d;
    crossfadePos = 0.0f;
}

float FdnVoiceLine::readCrossfaded (float offset) noexcept
{
    const float o = std::isfinite (offset) ? offset : 0.0f;
    // The read runs at the new delay even when no fade is running; the old delay is read only
    // while one is.
    const float y = read (delay + o, true);
    if (crossfadePos >= 1.0f)
        return y;
    const float z = read (fromDelay + o, true);
    const float c = crossfadePos;
    crossfadePos = std::min (c + crossfadeStep, 1.0f);
    // Smoothstep weight from the position before this step, so the first faded sample is entirely
    // the old read.
    const float s = c * c * (3.0f - 2.0f * c);
    // A queued delay starts a fresh fade from the delay just reached, on the next sample.
    if (crossfadePos >= 1.0f && retunePending)
    {
        fromDelay = delay;
        delay = pendingDelay;
        crossfadePos = 0.0f;
        retunePending = false;
    }
    return z * (1.0f - s) + s * y;
}

void FdnVoiceLine::restart() noexcept
{
    empty();
    fromDelay = delay;
    crossfadePos = 1.0f;
    retunePending = false;
}

// ---------------------------------------------------------------------------------------------

float limitAllpassDelay (float nominal, float gain, float decaySeconds, double sampleRate) noexcept
{
    // The gain is capped at 0.97 here, and no limit applies for a decay of zero or NaN or a gain
    // under 1e-4.
    const float m = std::min (std::fabs (gain), 0.97f);
    if (!(decaySeconds > 0.0f) || !(m >= 1e-4f))
        return nominal;
    const auto fs = static_cast<float> (sampleRate);
    // Caps the delay so the allpass's own loop falls 60 dB in a quarter of the decay time: gain
    // 0.7, 2 s at 48 kHz gives ln(1/0.7) × 2 × 0.25 × 48000 / ln 1000 ≈ 1239 samples, about 25.8
    // ms.
    const float limit = std::log (1.0f / m) * std::max (decaySeconds, 0.001f) * 0.25f * fs / kLn1000;
    // The cap itself never goes below 0.35 ms or 2 samples, and the result is at least 1 sample.
    return std::max (1.0f, std::min (nominal, std::max (limit, std::max (0.00035f * fs, 2.0f))));
}

void LimitedAllpass::updateDelay (float gain, float decaySeconds, double sampleRate) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    // The limit is worked out again only when one of its four inputs changes.
    if (gain != parameterCache[0] || decaySeconds != parameterCache[1] || fs != parameterCache[2] ||
        nominalDelay != parameterCache[3])
    {
        parameterCache[0] = gain;
        parameterCache[1] = decaySeconds;
        parameterCache[2] = fs;
        parameterCache[3] = nominalDelay;
        effectiveDelay = limitAllpassDelay (nominalDelay, gain, decaySeconds, sampleRate);
    }
    if (effectiveDelay != lastDelay)
    {
        lastDelay = effectiveDelay;
        // Only a fresh start (after jumpToNominal or a reset) jumps; other changes crossfade.
        line.setDelay (effectiveDelay, sampleRate, freshStart);
    }
    freshStart = false;
}

float LimitedAllpass::process (float x, float gain, float decaySeconds, double sampleRate) noexcept
{
    updateDelay (gain, decaySeconds, sampleRate);
    // Schroeder allpass: output = delayed − g·x, and g·output + x is stored.
    const float y = line.readCrossfaded (0.0f) - gain * x;
    line.write (gain * y + x);
    return y;
}

void LimitedAllpass::jumpToNominal (double sampleRate) noexcept
{
    line.setDelay (nominalDelay, sampleRate, true);
    lastDelay = nominalDelay;
    // The next updateDelay then moves straight to the limited delay if it differs from the nominal
    // one.
    freshStart = true;
}

float NestedAllpassUnit::process (float u, float gain, float decaySeconds, double sampleRate) noexcept
{
    outer.updateDelay (gain, decaySeconds, sampleRate);
    const float t = outer.line.readCrossfaded (0.0f);
    // The inner allpass sits in the outer delay path with −0.57 times the outer gain.
    const float v = inner.process (t, -0.57f * gain, decaySeconds, sampleRate);
    const float w = v - gain * u;
    outer.line.write (gain * w + u);
    return w;
}

float LineBandFilter::process (float h) noexcept
{
    // Two one-pole low-passes split the signal: low below lowCoef's corner, mid between the two,
    // high above highCoef's.
    const float low = (1.0f - lowCoef) * h + lowCoef * lowState;
    const float lp = (1.0f - highCoef) * h + highCoef * highLowpassState;
    // The comparison fails for NaN and infinity, which reset the state to 0.
    lowState = std::fabs (low) <= FLT_MAX ? low : 0.0f;
    highLowpassState = std::fabs (lp) <= FLT_MAX ? lp : 0.0f;
    // With equal gains the three bands sum back to h, so the shortcut gives the same result while
    // the states still follow the input.
    if (lowGain == midGain && highGain == midGain)
        return midGain * h;
    return (lp - low) * midGain + low * lowGain + (h - lp) * highGain;
}

void LinePhasor::restart (int index) noexcept
{
    // Index-dependent start angle keeps the lines' modulations out of phase.
    const double angle = 1.13 * index + 0.73;
    x = static_cast<float> (std::sin (angle));
    y = static_cast<float> (std::cos (angle));
    // A frequency of −1 forces the step to be recomputed on the next call.
    frequencyCache = -1.0f;
    renormCount = 0;
}

float LinePhasor::next (float frequencyHz, double sampleRate, int index) noexcept
{
    if (frequencyHz != frequencyCache)
    {
        frequencyCache = frequencyHz;
        // Step per sample: 0.5 Hz at 48 kHz is 2π × 0.5 / 48000 ≈ 6.5e-5 rad.
        const double w = 2.0 * vyrMath::pi<double> * frequencyHz / sampleRate;
        sinStep = std::isfinite (w) ? static_cast<float> (std::sin (w)) : 0.0f;
        cosStep = std::isfinite (w) ? static_cast<float> (std::cos (w)) : 1.0f;
    }
    const float nx = x * cosStep + y * sinStep;
    const float ny = y * cosStep - x * sinStep;
    x = nx;
    y = ny;
    // Every 2048 samples the point is pulled back to radius 1 against rounding drift.
    if (++renormCount >= kRenormPeriod)
    {
        renormCount = 0;
        const float norm = std::sqrt (std::max (x * x + y * y, 1e-12f));
        x /= norm;
        y /= norm;
    }
    if (!(std::fabs (x) <= FLT_MAX && std::fabs (y) <= FLT_MAX))
    {
        // On a non-finite state the phase restarts but the cached frequency stays, so the step
        // coefficients are still valid.
        const float keep = frequencyCache;
        restart (index);
        frequencyCache = keep;
    }
    return x;
}

// ---------------------------------------------------------------------------------------------

FdnDelayVoice::FdnDelayVoice (int voiceMode) noexcept : mode (static_cast<std::uint8_t> (voiceMode == 1 ? 1 : 0)) {}

void FdnDelayVoice::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const double fs = sampleRate;
    for (int i = 0; i < kLineCount; ++i)
    {
        // Lines beyond the active count get empty rings.
        if (i < activeLines())
            lines[i].allocate (ringSize (kFeedbackLineSeconds, fs));
        else
            lines[i].allocate (0);
    }
    for (auto& ring : inputLines)
        ring.allocate (ringSize (kInputLineSeconds, fs));
    for (auto& diffuser : diffusers)
        diffuser.line.allocate (ringSize (kDiffuserSeconds, fs));
    // Only mode 1 uses the nested units, so only it gives them rings.
    const int unitSize = mode == 1 ? ringSize (kUnitSeconds, fs) : 0;
    for (auto& channel : units)
        for (auto& unit : channel)
        {
            unit.outer.line.allocate (unitSize);
            unit.inner.line.allocate (unitSize);
        }
    updateTapReads();
}

void FdnDelayVoice::updateTapReads() noexcept
{
    for (int k = 0; k < kTapCount; ++k)
        tapDelaysR[k] = tapDelays[k] * (1.011f + 0.001f * static_cast<float> (k));
    for (int c = 0; c < 2; ++c)
    {
        const auto n = static_cast<std::int32_t> (inputLines[c].storage.size());
        // The bound matches FdnVoiceLine::read's longest delay of size − 4, and 0 for rings too
        // short to read.
        tapReads[c].set (c == 0 ? tapDelays : tapDelaysR, n < 8 ? 0 : n - 4);
    }
}

float FdnDelayVoice::msToSamples (float ms) const noexcept
{
    return static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate);
}

void FdnDelayVoice::setTime (float timeFactor, bool immediate) noexcept
{
    // A repeated value is skipped unless an immediate jump is asked for; a NaN never changes
    // anything.
    if (!immediate && timeFactor == lastTime)
        return;
    if (!std::isfinite (timeFactor))
        return;
    lastTime = timeFactor;
    // b is the base time in ms; each line delay is its factor times b.
    const float b = timeFactor * rowValue (kTimeScale);

    if (mode == 0)
        for (int i = 0; i < kLineCount; ++i)
            lines[i].setDelay (msToSamples (kLineFactorsMode0[i] * b), sampleRate, immediate);
    else
        for (int i = 0; i < 2; ++i)
            lines[i].setDelay (msToSamples (kLineFactorsMode1[i] * b), sampleRate, immediate);

    // Diffuser times follow the square root of the factor, with negative factors treated as 0.
    const float root = std::sqrt (std::max (timeFactor, 0.0f));
    diffusers[0].nominalDelay = msToSamples (3.17f * root);
    diffusers[1].nominalDelay = msToSamples (4.73f * root);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
        {
            const auto fi = static_cast<float> (i);
            const auto fj = static_cast<float> (j);
            // With b = 100 ms, unit [0][0] gets 17.3 ms outer and 4.3 ms inner, unit [1][1] 26.1
            // ms and 8.3 ms.
            units[i][j].outer.nominalDelay = msToSamples ((0.173f + 0.067f * fj + 0.021f * fi) * b);
            units[i][j].inner.nominalDelay = msToSamples ((0.043f + 0.031f * fj + 0.009f * fi) * b);
        }
    if (immediate)
    {
        for (auto& diffuser : diffusers)
            diffuser.jumpToNominal (sampleRate);
        for (auto& channel : units)
            for (auto& unit : channel)
            {
                unit.outer.jumpToNominal (sampleRate);
                unit.inner.jumpToNominal (sampleRate);
            }
    }

    for (int k = 0; k < kTapCount; ++k)
    {
        // Every third tap starting at 1 is inverted; gains fall off exponentially with the tap's
        // share of the span.
        const float sign = k % 3 == 1 ? -1.0f : 1.0f;
        tapDelays[k] = msToSamples (b * rowValue (kTapTimeScale) * kTapTimes[k]);
        tapGains[k] = sign * std::exp (-rowValue (kTapDecay) * kTapTimes[k]);
        tapPans[k] = kTapPans[k] * rowValue (kWidth);
    }
    updateTapReads();
    // Line delays changed, so the band gains must be worked out again.
    decayValid = false;
}

void FdnDelayVoice::reset() noexcept
{
    for (auto& line : lines)
        line.restart();
    for (auto& ring : inputLines)
        ring.empty();
    const auto restartAllpass = [] (LimitedAllpass& allpass)
    {
        allpass.line.restart();
        // A fresh start makes the next updateDelay jump instead of crossfading.
        allpass.freshStart = true;
    };
    for (auto& diffuser : diffusers)
        restartAllpass (diffuser);
    for (auto& channel : units)
        for (auto& unit : channel)
        {
            restartAllpass (unit.outer);
            restartAllpass (unit.inner);
        }
    // Only the filter states are cleared; coefficients and gains stay until updateDecay runs
    // again.
    for (auto& filter : bandFilters)
        filter.lowState = filter.highLowpassState = 0.0f;
    for (int i = 0; i < kLineCount; ++i)
        phasors[i].restart (i);
    decayValid = false;
}

void FdnDelayVoice::updateDecay (const ReverbFamilyParams& p) noexcept
{
    float unitDelays[2] = { 0.0f, 0.0f };
    // In mode 1 the loop time includes each channel's unit delays, so they are part of the cache
    // key.
    if (mode == 1)
        for (int i = 0; i < 2; ++i)
            for (const auto& unit : units[i])
                unitDelays[i] += unit.outer.line.delay + unit.inner.line.delay;
    const float key[6] = { p.decay, p.lowDecayMultiplier,         p.highDecayMultiplier, p.lowCrossover,
                           p.tone,  unitDelays[0] + unitDelays[1] };
    if (decayValid && std::equal (std::begin (key), std::end (key), std::begin (decayCache)))
        return;
    std::copy (std::begin (key), std::end (key), std::begin (decayCache));
    decayValid = true;

    const double fs = sampleRate;
    // The clamps send NaN to their low ends; band times are limited to 0.001..1200 s and
    // 0.001..640 s.
    const float t = clampOrLow (p.decay, 0.001f, 400.0f);
    const float tLow = clampOrLow (t * p.lowDecayMultiplier, 0.001f, 1200.0f);
    const float tHigh = clampOrLow (t * p.highDecayMultiplier, 0.001f, 640.0f);

    const auto topLow = static_cast<float> (0.4 * fs);
    const auto topHigh = static_cast<float> (0.45 * fs);
    const float fLow = p.lowCrossover > topLow ? topLow : clampOrLow (p.lowCrossover, 30.0f, topLow);
    // The high crossover is held at least 10% above the low one, within 0.45 × fs.
    const float highFloor = std::min (1.1f * clampOrLow (p.lowCrossover, 0.0f, topLow), topLow);
    const float fHigh = p.highCrossover > topHigh ? topHigh : clampOrLow (p.highCrossover, highFloor, topHigh);
    // 250 Hz at 48 kHz gives exp(−2π × 250 / 48000) ≈ 0.968.
    const auto lowCoef = static_cast<float> (std::exp (-2.0 * vyrMath::pi<double> * fLow / fs));
    const auto highCoef = static_cast<float> (std::exp (-2.0 * vyrMath::pi<double> * fHigh / fs));

    for (int i = 0; i < kLineCount; ++i)
    {
        auto& filter = bandFilters[i];
        filter.lowCoef = lowCoef;
        filter.highCoef = highCoef;
        if (i >= activeLines())
            continue;
        // Mode 1 lengthens the loop time by 18% on top of the unit delays.
        const double d = mode == 0 ? lines[i].delay : (lines[i].delay + unitDelays[i]) * 1.18;
        const double tau = d / fs;
        const auto gainFor = [tau] (float seconds)
        { return static_cast<float> (std::min (std::pow (0.001, tau / seconds), static_cast<double> (kMaxBandGain))); };
        filter.midGain = gainFor (t);
        filter.lowGain = gainFor (tLow);
        filter.highGain = gainFor (tHigh);
    }
}

ReverbOutputFrame FdnDelayVoice::process (float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    updateDecay (p);
    const double fs = sampleRate;
    ReverbOutputFrame out;

    float taps[2][kTapCount];
    for (int c = 0; c < 2; ++c)
    {
        const FdnVoiceLine& ring = inputLines[c];
        // Taps are read before this sample's input is written, so the shortest tap still sees only
        // past input.
        if (tapReads[c].ready (ring.filled))
            tapReads[c].read (ring.storage.data(), static_cast<std::int32_t> (ring.storage.size()), ring.writePosition,
                              taps[c]);
        else
            for (int k = 0; k < kTapCount; ++k)
                taps[c][k] = ring.read (c == 0 ? tapDelays[k] : tapDelaysR[k], false);
    }
    for (int k = 0; k < kTapCount; ++k)
    {
        const float l = taps[0][k];
        const float r = taps[1][k];
        const float pan = tapPans[k];
        const float g = tapGains[k];
        // Pan −0.73 gives the left tap 0.5 + 0.2555 ≈ 0.756 of its own channel, plus 0.12 of the
        // other.
        out.earlyL += ((0.5f - 0.35f * pan) * l + 0.12f * r) * g;
        out.earlyR += ((0.5f + 0.35f * pan) * r + 0.12f * l) * g;
    }
    inputLines[0].write (inL);
    inputLines[1].write (inR);
    const float earlyLevel = rowValue (kEarlyLevel) * 0.34f;
    out.earlyL *= earlyLevel;
    out.earlyR *= earlyLevel;

    const float diffusion = rowValue (kDiffusionGain);
    // The diffusers run with decay 0, so their delay limit is off, and at 48 kHz, so their fades
    // take 4800 samples at any rate.
    const float dL = diffusers[0].process (inL, diffusion, 0.0f, kDiffuserRateHz);
    const float dR = diffusers[1].process (inR, -diffusion, 0.0f, kDiffuserRateHz);

    const int active = activeLines();
    const float depthSamples = rowValue (kModDepthMs) * p.modDepth * 0.001f * static_cast<float> (fs);
    float y[kLineCount] = {};
    for (int i = 0; i < active; ++i)
    {
        const float x = phasors[i].next ((0.23f + 0.037f * static_cast<float> (i)) * p.modRate, fs, i);
        y[i] = bandFilters[i].process (lines[i].readCrossfaded (depthSamples * x));
    }

    float largest = 0.0f;
    for (int i = 0; i < active; ++i)
        largest = std::max (largest, bandFilters[i].midGain);
    float weights[kLineCount];
    for (int i = 0; i < active; ++i)
        weights[i] = largest > 1e-20f ? std::min (bandFilters[i].midGain / largest, 1.0f) : 1.0f;

    const float k = rowValue (kDriveScale) * p.drive;
    float lateL = 0.0f;
    float lateR = 0.0f;
    if (mode == 0)
    {
        float sigma = 0.0f;
        for (int i = 0; i < kLineCount; ++i)
            sigma += y[i];
        for (int i = 0; i < kLineCount; ++i)
        {
            const float v = 0.13f * weights[i] * (kSignsA[i] * dL + kSignsB[i] * dR) + y[i] - 0.25f * sigma;
            lines[i].write (drive (v, k));
            lateL += kSignsA[i] * kOutputScaleMode0 * y[i];
            lateR += kSignsB[i] * kOutputScaleMode0 * y[i];
        }
        lateL *= rowValue (kLateLevel);
        lateR *= rowValue (kLateLevel);
    }
    else
    {
        // The two line reads are turned into mid and side before entering the units.
        const float m = (y[0] + y[1]) * 0.70710677f;
        const float s = (y[0] - y[1]) * 0.70710677f;
        const float inputs[2] = { m + 0.31f * weights[0] * dL, s + 0.31f * weights[1] * dR };
        for (int c = 0; c < 2; ++c)
        {
            const float w = units[c][0].process (inputs[c], diffusion, p.decay, fs);
            const float z = units[c][1].process (w, -0.87f * diffusion, p.decay, fs);
            lines[c].write (drive (z, k));
        }
        const float level = rowValue (kLateLevel) * 0.85f;
        // Each late channel takes 0.19 of the other line, with opposite signs.
        lateL = (y[0] + 0.19f * y[1]) * level;
        lateR = (y[1] - 0.19f * y[0]) * level;
    }

    const float mid = (lateL + lateR) * 0.5f;
    // The late pair's side is scaled by the row's width; the early taps already carry it through
    // their pans.
    const float side = (lateL - lateR) * 0.5f * rowValue (kWidth);
    out.lateL = vyrDsp::finiteOrZero (mid + side);
    out.lateR = vyrDsp::finiteOrZero (mid - side);
    out.earlyL = vyrDsp::finiteOrZero (out.earlyL);
    out.earlyR = vyrDsp::finiteOrZero (out.earlyR);
    return out;
}

std::size_t FdnDelayVoice::getMemoryBytes() const noexcept
{
    std::size_t samples = 0;
    for (const auto& line : lines)
        samples += line.storage.capacity();
    for (const auto& ring : inputLines)
        samples += ring.storage.capacity();
    for (const auto& diffuser : diffusers)
        samples += diffuser.line.storage.capacity();
    for (const auto& channel : units)
        for (const auto& unit : channel)
            samples += unit.outer.line.storage.capacity() + unit.inner.line.storage.capacity();
    return samples * sizeof (float);
}
