/*
 * Runs one stereo sample at a time through a gated reverb family: two input lines feed twelve
 * early taps, and six feedback lines, mixed by subtracting each read from a third of their sum,
 * form the late pair. The loaded row's sub-mode picks the behaviour: 1 reads the lines through the
 * crossfade bank and adds two LFO-modulated cross lines, 2 records the output into bursts that
 * then play back reversed, and 3 and 4 scale the output by an envelope that a detected transient
 * starts. prepare must run before anything else, since it sizes every buffer and sets the envelope
 * coefficients. setModel loads a row and applies its size, and reset silences the state while
 * keeping the row and the delays.
 */
#include "dsp/reverb/families/TappedGateReverb.h"

#include "dsp/reverb/shared/WordLengthReduction.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
using vyrDsp::finiteOrZero;

// Buffer lengths: the burst buffers hold 2.6 s plus a margin, which is above the 2.4 s cap on a
// burst's length, and the input lines hold 0.42 s plus 24 samples.
constexpr double kLineSeconds = 0.42;
constexpr double kCrossLineSeconds = 0.1;
constexpr double kBurstSeconds = 2.6;
constexpr int kBurstMarginSamples = 16;
constexpr int kInputLineMarginSamples = 24;
constexpr double kAttackSeconds = 0.0008;
constexpr double kReleaseSeconds = 0.028;
constexpr double kSlowSeconds = 0.095;
constexpr double kRetriggerHoldSeconds = 0.06;
// These thresholds are compared with absolute sample peaks and with envelopes of those peaks, so
// they act only near digital silence.
constexpr float kSilence = 1e-7f;
constexpr float kTransientRise = 5.5e-8f;
constexpr float kTransientAfterSilence = 7e-8f;
constexpr float kGainSlewSeconds = 0.003f;
constexpr float kGateDecayCapSeconds = 2.4f;
constexpr float kChokedDecaySeconds = 0.1f;
constexpr float kHeldDecayFactor = 8.0f;
constexpr float kInjection = 0.25f;
constexpr float kLateScale = 0.40824828f; // 1 / sqrt(6)

// Each position is a fraction of the tap span, so the last tap sits at the full span.
constexpr float kTapPositions[TappedGateReverb::kTapCount] = { 0.035f, 0.072f, 0.118f, 0.173f, 0.237f, 0.309f,
                                                               0.392f, 0.486f, 0.591f, 0.711f, 0.846f, 1.0f };
constexpr float kTapGains[TappedGateReverb::kTapCount] = { 0.82f, -0.65f, 0.57f, 0.49f, -0.43f, 0.38f,
                                                           0.34f, -0.3f,  0.27f, 0.23f, -0.2f,  0.17f };
// Each of the six lines gets its own sign pair for the left and right input, so no two lines are
// fed the same mix.
constexpr float kInjectionSignsL[TappedGateReverb::kLineCount] = { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f };
constexpr float kInjectionSignsR[TappedGateReverb::kLineCount] = { 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f };

// One row per model; the first (model 47, sub-mode 3) also serves every id without a row.
// clang-format off
constexpr TappedGateModelRow kModelRows[] = {
    //  id sub lineTimesMs                                   span  fade  toneHz  gateFb bits crossMod crossDelay early late
    { 47, 3, { 21.1f, 27.7f, 36.1f, 46.9f, 60.7f, 78.7f },    92.0f, 5.0f, 13200.0f, 0.4f,  14, 0.0f, 16.0f, 0.7f,  1.12f },
    { 44, 1, { 31.1f, 39.7f, 50.3f, 63.7f, 80.9f, 102.1f },   72.0f, 5.0f, 11500.0f, 0.78f, 14, 4.8f, 17.0f, 0.62f, 0.92f },
    { 45, 2, { 23.9f, 31.1f, 40.7f, 52.9f, 68.3f, 88.1f },   110.0f, 3.0f, 10500.0f, 0.56f, 13, 0.0f, 16.0f, 0.72f, 1.02f },
    { 46, 0, { 18.7f, 24.1f, 31.3f, 40.3f, 51.7f, 66.1f },    48.0f, 5.0f, 11200.0f, 0.66f, 13, 0.0f, 16.0f, 0.88f, 0.72f },
    { 48, 2, { 27.1f, 35.3f, 45.7f, 58.9f, 75.7f, 97.3f },   160.0f, 7.0f, 12800.0f, 0.62f, 14, 0.0f, 16.0f, 0.64f, 1.08f },
    { 49, 4, { 14.9f, 19.3f, 25.1f, 32.3f, 41.3f, 52.7f },    38.0f, 5.0f, 13600.0f, 0.48f, 14, 0.0f, 16.0f, 1.02f, 0.58f },
    { 99, 3, { 47.3f, 61.7f, 80.3f, 104.9f, 136.7f, 177.7f }, 148.0f, 5.0f, 9000.0f,  0.68f, 15, 0.0f, 16.0f, 0.5f,  1.2f },
    { 100, 2, { 39.1f, 51.7f, 67.9f, 89.3f, 117.7f, 154.9f }, 210.0f, 11.0f, 11800.0f, 0.72f, 16, 0.0f, 16.0f, 0.45f, 1.25f },
    { 101, 3, { 43.1f, 56.9f, 74.9f, 98.3f, 128.9f, 169.1f }, 132.0f, 5.0f, 10400.0f, 0.58f, 15, 0.0f, 16.0f, 0.38f, 1.18f },
    { 102, 3, { 15.7f, 20.9f, 27.7f, 36.7f, 48.7f, 64.1f },   86.0f, 5.0f, 7200.0f,  0.34f, 10, 0.0f, 16.0f, 0.92f, 1.2f },
    { 103, 1, { 21.7f, 28.1f, 36.7f, 47.9f, 62.3f, 80.9f },   58.0f, 5.0f, 12600.0f, 0.74f, 16, 9.0f, 14.0f, 0.86f, 0.92f },
};
// clang-format on

// clamp that takes the low end for NaN.
float clampOrLow (float v, float lo, float hi)
{
    return v > lo ? (v < hi ? v : hi) : lo;
}

// The max keeps the time at one sample or more. Example: the attack is 0.0008 s at 48 kHz, which
// is 38.4 samples, giving exp(-1/38.4) ≈ 0.974.
float envelopeCoefficient (double seconds, double sampleRate)
{
    return static_cast<float> (std::exp (-1.0 / std::max (seconds * sampleRate, 1.0)));
}
} // namespace

// A readIndex of -1 marks a burst with nothing to play.
void GateBurst::clear() noexcept
{
    state = idle;
    length = 0;
    writeIndex = 0;
    readIndex = -1;
    shape = 0.0f;
}

// Plays every burst that is in the playing state backwards, one sample per call, and sums them
// into frame. It then clears each burst whose read index has passed 0.
void sumGateBursts (GateBurst* bursts, int count, int fadeSamples, ReverbOutputFrame& frame) noexcept
{
    // The incoming frame is discarded, so in this mode only recorded bursts reach the output.
    frame = ReverbOutputFrame{};
    const auto fade = static_cast<float> (std::max (fadeSamples, 1));
    float gainSum = 0.0f;
    for (int b = 0; b < count; ++b)
    {
        GateBurst& burst = bursts[b];
        if (burst.state != GateBurst::playing || burst.readIndex < 0 || burst.length <= 0)
            continue;
        const std::int32_t i = burst.readIndex;
        const std::int32_t length = burst.length;
        if (i < static_cast<std::int32_t> (burst.samples[0].size()))
        {
            // Playback starts at index length-1 and counts down. fadeIn therefore ramps up over
            // the first fade samples played, and fadeOut ramps down over the last fade samples.
            // Example: fade 240 and length 72000 give 1/240 on the first sample, reaching 1 after
            // 240 samples.
            const float fadeIn = std::clamp (static_cast<float> (length - i) / fade, 0.0f, 1.0f);
            const float fadeOut = std::clamp (static_cast<float> (i + 1) / fade, 0.0f, 1.0f);
            // q runs from 0 on the first played sample to 1 on the last. shape 0 leaves only the
            // fades, and shape 1 makes the gain follow smoothstep(q).
            const float q = static_cast<float> (length - i - 1) / static_cast<float> (std::max (length - 1, 1));
            const float g = ((smoothstep (q) - 1.0f) * burst.shape + 1.0f) * std::min (fadeIn, fadeOut);
            const auto at = static_cast<std::size_t> (i);
            frame.earlyL += g * burst.samples[0][at];
            frame.earlyR += g * burst.samples[1][at];
            frame.lateL += g * burst.samples[2][at];
            frame.lateR += g * burst.samples[3][at];
            gainSum += g;
        }
        // The index moves on even when it lies beyond the buffer, so such a burst still ends after
        // length samples.
        if (--burst.readIndex < 0)
            burst.clear();
    }
    // When overlapping bursts together exceed unity gain, all four outputs are divided by the sum,
    // which holds their combined weight at 1.
    if (gainSum > 1.0f)
    {
        frame.earlyL /= gainSum;
        frame.earlyR /= gainSum;
        frame.lateL /= gainSum;
        frame.lateR /= gainSum;
    }
}

void TappedGateReverb::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const double fs = sampleRate;
    // Example at 48 kHz: ceil(2.6 × 48000) + 16 = 124816 samples per channel buffer.
    maxBurstSamples = static_cast<std::int32_t> (std::ceil (kBurstSeconds * fs)) + kBurstMarginSamples;

    // Example at 48 kHz: ceil(0.42 × 48000) + 24 = 20184 samples. The floor of 16 covers very low
    // rates.
    const auto inputSize = static_cast<std::size_t> (
        std::max (static_cast<int> (std::ceil (kLineSeconds * fs)) + kInputLineMarginSamples, 16));
    for (auto& line : inputLines)
    {
        line.storage.assign (inputSize, 0.0f);
        line.empty();
    }
    for (auto& line : lines)
        prepareLine (line, kLineSeconds, fs);
    for (auto& line : crossLines)
        prepareLine (line, kCrossLineSeconds, fs);
    lineBank.unsettle();
    for (auto& burst : gateBursts)
    {
        for (auto& buffer : burst.samples)
            buffer.assign (static_cast<std::size_t> (maxBurstSamples), 0.0f);
        burst.clear();
    }
    crossLfos[0].prepare (17u, 0.0f, 1.0f, 0.37f);
    crossLfos[1].prepare (170017u, 1.7f, 0.87f, 0.29f);
    attackCoef = envelopeCoefficient (kAttackSeconds, fs);
    releaseCoef = envelopeCoefficient (kReleaseSeconds, fs);
    slowCoef = envelopeCoefficient (kSlowSeconds, fs);
    // NaN compares unequal to every tone, so the next sample recomputes the early tone
    // coefficient.
    toneKey = std::numeric_limits<float>::quiet_NaN();
    // This must follow the input-line sizing, because the tap reads are limited by the line size.
    updateTapDelays();
}

void TappedGateReverb::updateTapDelays() noexcept
{
    // Taps scale with the square root of size. Example: a 92 ms span at size 1 and 48 kHz is 4416
    // samples, so tap 0 sits at 154.56 samples.
    const float span = std::sqrt (currentSize) * settings.tapSpanMs * 0.001f * static_cast<float> (sampleRate);
    for (int k = 0; k < kTapCount; ++k)
    {
        tapDelays[0][k] = span * kTapPositions[k];
        // Right taps are stretched by 0.6 % per tap index. The last right tap lies at 1.072 times
        // the left one, for example 4733.95 samples against 4416.
        tapDelays[1][k] = tapDelays[0][k] * (1.0f + 0.006f * static_cast<float> (k + 1));
    }
    for (int c = 0; c < 2; ++c)
        tapReads[c].set (tapDelays[c], inputLines[c].size() - 3);
}

void TappedGateReverb::setModel (int modelId, float size) noexcept
{
    // The reset tone key makes the next sample compute the early filter from the new row's toneHz.
    settings = rowOrFirst<TappedGateModelRow> (kModelRows, modelId);
    toneKey = std::numeric_limits<float>::quiet_NaN();
    setSize (size, true);
}

void TappedGateReverb::setSize (float size, bool immediate) noexcept
{
    if (std::isfinite (size))
        currentSize = size;
    const double fs = sampleRate;
    const auto msToSamples = static_cast<float> (0.001 * fs);
    const float root = std::sqrt (size);
    for (int i = 0; i < kLineCount; ++i)
        lines[i].setDelay (root * settings.lineTimesMs[i] * msToSamples, fs, immediate);
    // Cross lines ignore size. The second runs 1.13 times longer, so 16 ms gives 768 and 867.84
    // samples at 48 kHz.
    crossLines[0].setDelay (settings.crossDelayMs * msToSamples, fs, immediate);
    crossLines[1].setDelay (1.13f * settings.crossDelayMs * msToSamples, fs, immediate);
    // Every delay change is followed by unsettling the bank and refreshing the taps, so all reads
    // use the new delays.
    lineBank.unsettle();
    updateTapDelays();
}

void TappedGateReverb::reset() noexcept
{
    // Only running state is cleared; settings, delays and coefficients stay as they are.
    resetDecayFilters();
    for (auto& line : inputLines)
        line.empty();
    for (auto& line : lines)
        restartLine (line);
    for (auto& line : crossLines)
        restartLine (line);
    lineBank.unsettle();
    earlyToneState[0] = earlyToneState[1] = 0.0f;
    for (auto& lfo : crossLfos)
        lfo.reset();
    for (auto& burst : gateBursts)
        burst.clear();
    fastEnvelope = slowEnvelope = burstGain = 0.0f;
    burstPosition = 0;
    retriggerHold = 0;
    burstActive = false;
}

void TappedGateReverb::detectTransient (float peak) noexcept
{
    // The fast envelope rises with the 0.8 ms attack and falls with the 28 ms release, while the
    // slow one uses 95 ms both ways.
    const float a = peak > fastEnvelope ? attackCoef : releaseCoef;
    fastEnvelope = finiteOrZero ((1.0f - a) * peak + a * fastEnvelope);
    slowEnvelope = finiteOrZero ((1.0f - slowCoef) * peak + slowCoef * slowEnvelope);
    if (retriggerHold > 0)
        --retriggerHold;
    // A transient is either a fast rise over 1.35 times the slow envelope, or sound arriving while
    // the slow envelope is still near silence. Either case is ignored during the hold.
    const bool transient =
        retriggerHold <= 0 && peak > kSilence &&
        (fastEnvelope - 1.35f * slowEnvelope > kTransientRise || slowEnvelope < kTransientAfterSilence);
    if (!transient)
        return;
    // This blocks retriggering for 60 ms, which is 2880 samples at 48 kHz.
    retriggerHold = std::max (static_cast<std::int32_t> (kRetriggerHoldSeconds * sampleRate), 1);
    // Sub-mode 2 uses the reverse gate rather than the burst envelope, so a transient there only
    // starts the hold.
    if (settings.subMode != 2)
    {
        burstActive = true;
        burstPosition = 0;
    }
}

float TappedGateReverb::earlyToneCoefficient (float tone) noexcept
{
    // NaN never equals itself, so a NaN tone or key recomputes the coefficient on every call.
    // clampOrLow then sets the cutoff to 5 Hz.
    if (!(tone == toneKey))
    {
        toneKey = tone;
        const float cutoff = clampOrLow (settings.toneHz * tone, 5.0f, static_cast<float> (0.45 * sampleRate));
        // This is a one-pole lowpass coefficient. Example: 13200 Hz at 48 kHz gives exp(-1.728) ≈
        // 0.178.
        toneCoef = static_cast<float> (std::exp (-vyrMath::twoPi<float> * cutoff / sampleRate));
    }
    return toneCoef;
}

void TappedGateReverb::runReverseGate (ReverbOutputFrame& frame, float peak, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    bool recording = false;
    // A new recording starts only while no burst is recording, and at most one starts per sample.
    // If every burst is busy, the input goes unrecorded.
    for (const auto& burst : gateBursts)
        recording = recording || burst.state == GateBurst::recording;
    if (peak > kSilence && !recording)
        for (auto& burst : gateBursts)
            if (burst.state == GateBurst::idle)
            {
                // Example at 48 kHz: a decay of 1.5 s gives 72000 samples, 5 s is capped to 2.4 s,
                // giving 115200, and NaN falls to 0.1 s, giving 4800.
                const float seconds = clampOrLow (p.decay, kChokedDecaySeconds, kGateDecayCapSeconds);
                const double samples = std::ceil (fs * seconds);
                burst.length =
                    static_cast<std::int32_t> (std::clamp (samples, 1.0, static_cast<double> (maxBurstSamples)));
                burst.writeIndex = 0;
                burst.readIndex = -1;
                burst.shape = clampOrLow (p.diffusion, 0.0f, 1.0f);
                burst.state = GateBurst::recording;
                break;
            }

    for (auto& burst : gateBursts)
    {
        if (burst.state != GateBurst::recording)
            continue;
        if (burst.writeIndex < burst.length && burst.writeIndex < static_cast<std::int32_t> (burst.samples[0].size()))
        {
            const auto at = static_cast<std::size_t> (burst.writeIndex);
            // The live frame is stored here, before sumGateBursts overwrites it.
            burst.samples[0][at] = frame.earlyL;
            burst.samples[1][at] = frame.earlyR;
            burst.samples[2][at] = frame.lateL;
            burst.samples[3][at] = frame.lateR;
        }
        if (++burst.writeIndex >= burst.length)
        {
            // A full burst starts playing from its last written sample, so it sounds reversed.
            burst.state = GateBurst::playing;
            burst.readIndex = burst.length - 1;
        }
    }

    // Example: a 5 ms fade at 48 kHz is 240 samples.
    const int fade = std::max (static_cast<int> (fs * 0.001 * settings.gateFadeMs), 1);
    sumGateBursts (gateBursts, kBurstCount, fade, frame);
}

float TappedGateReverb::burstEnvelope (float decaySeconds, float diffusion) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    const float n = decaySeconds * fs;
    float e = 0.0f;
    if (burstActive)
    {
        const float t = std::clamp (static_cast<float> (burstPosition) / n, 0.0f, 1.0f);
        const float d = clampOrLow (diffusion, 0.0f, 1.0f);
        const float d2 = 2.0f * d;
        // Below diffusion 0.5 the envelope blends a falling (1-t)^0.48 curve toward flat. At 0.5
        // it is flat, and toward 1 it moves to smoothstep(t).
        if (d < 0.5f)
        {
            const float shape = std::pow (1.0f - t, 0.48f);
            e = shape + d2 * (1.0f - shape);
        }
        else
        {
            e = 1.0f + (smoothstep (t) - 1.0f) * (d2 - 1.0f);
        }
        // This fades the end over the shorter of 50 ms and a tenth of the burst. Example: a 2 s
        // burst at 48 kHz fades over 2400 samples.
        e *= smoothstep ((n - static_cast<float> (burstPosition)) / std::min (0.05f * fs, 0.1f * n));
        if (static_cast<float> (++burstPosition) >= n)
            burstActive = false;
    }
    // The gain moves at most 1/144 per sample at 48 kHz, so a full swing takes 3 ms. When no burst
    // is active it slews back to 0.
    const float step = 1.0f / (kGainSlewSeconds * fs);
    burstGain += std::clamp (e - burstGain, -step, step);
    return burstGain;
}

void TappedGateReverb::process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept
{
    const double fs = sampleRate;
    const float decay = clampOrLow (p.decay, 0.1f, 40.0f);
    const int subMode = settings.subMode;

    // Non-finite input counts as silence for detection.
    const float peak = std::max (std::fabs (finiteOrZero (inL)), std::fabs (finiteOrZero (inR)));
    detectTransient (peak);

    // Early taps, read before this sample's input is written.
    float taps[2][kTapCount];
    for (int c = 0; c < 2; ++c)
    {
        // When the tap reader is not ready, each tap is read from the line directly.
        if (tapReads[c].ready (inputLines[c]))
            tapReads[c].read (inputLines[c], taps[c]);
        else
            for (int k = 0; k < kTapCount; ++k)
                taps[c][k] = inputLines[c].read (tapDelays[c][k]);
    }
    float eL = 0.0f;
    float eR = 0.0f;
    for (int k = 0; k < kTapCount; ++k)
    {
        const float tL = taps[0][k];
        const float tR = taps[1][k];
        // Tap gains already alternate in sign. The right channel flips every odd tap again, so,
        // for example, tap 1 adds -0.65 on the left and +0.65 on the right.
        const float sign = k % 2 == 0 ? 1.0f : -1.0f;
        eL += kTapGains[k] * (0.82f * tL + 0.18f * tR);
        eR += kTapGains[k] * sign * (0.82f * tR + 0.18f * tL);
    }
    inputLines[0].write (inL);
    inputLines[1].write (inR);

    const auto lineAt = [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    float r[kLineCount];
    // Sub-mode 1 reads through the crossfade bank with no modulation offsets, while the other
    // sub-modes read each line directly.
    if (subMode == 1)
    {
        const float noOffsets[kLineCount] = {};
        lineBank.read (lineAt, noOffsets, r);
    }
    else
        for (int i = 0; i < kLineCount; ++i)
            r[i] = lines[i].read (0.0f, false);
    float sum = 0.0f;
    for (const float x : r)
        sum += x;
    float v[kLineCount];
    // sum/3 - r equals the negated Householder reflection for six lines, which keeps energy.
    // Example: reads 1,0,0,0,0,0 give -2/3 and five times 1/3, whose squares sum to 1.
    for (int i = 0; i < kLineCount; ++i)
        v[i] = finiteOrZero (sum / 3.0f - r[i]);

    // Sub-modes 3 and 4 hold the tail at eight times the decay while a burst runs, so 2 s becomes
    // 16 s. Otherwise they choke it to 0.1 s.
    float decayTime = decay;
    if (subMode == 2)
        decayTime = std::min (decay, kGateDecayCapSeconds);
    else if (subMode == 3 || subMode == 4)
        decayTime = burstActive ? kHeldDecayFactor * decay : kChokedDecaySeconds;

    double delaySamples[kLineCount];
    for (int i = 0; i < kLineCount; ++i)
        delaySamples[i] = static_cast<double> (lines[i].delay);
    float o[kLineCount];
    float unusedWeights[kLineCount];
    processDecayFilters (v, delaySamples, decayTime, p, fs, o, unusedWeights);

    // In sub-mode 2 the row's gateFeedback further scales what is fed back.
    const float feedbackScale = subMode == 2 ? settings.gateFeedback : 1.0f;
    float written[kLineCount];
    for (int i = 0; i < kLineCount; ++i)
        written[i] = o[i] * feedbackScale + kInjection * (inL * kInjectionSignsL[i] + inR * kInjectionSignsR[i]);
    for (float& w : written) // side by side, apart from the writes
        w = reduceToWordLength (w, settings.feedbackBits);
    if (subMode == 1)
        lineBank.write (lineAt, written);
    else
        for (int i = 0; i < kLineCount; ++i)
            lines[i].line.write (written[i]);

    // The right output uses r4 and r5 with the opposite signs to the left, so the two outputs
    // differ.
    float lL = (r[0] + r[2] + r[4] - r[5]) * kLateScale;
    float lR = (r[1] + r[3] + r[5] - r[4]) * kLateScale;

    if (subMode == 1)
    {
        const float c1 = crossLfos[0].next (0.53f * p.modRate, fs);
        const float c2 = crossLfos[1].next (0.61f * p.modRate, fs);
        // Example: 4.8 ms at modDepth 1 and 48 kHz is 230.4 samples of swing.
        const float depth = settings.crossModMs * p.modDepth * 0.001f * static_cast<float> (fs);
        const float x1 = crossLines[0].read (finiteOrZero (depth * c1), true);
        const float x2 = crossLines[1].read (finiteOrZero (depth * c2), true);
        // Each cross line is read before it is written, so its shortest path delays by at least
        // one sample.
        crossLines[0].line.write (0.65f * lL + 0.35f * lR);
        crossLines[1].line.write (0.35f * lL + 0.65f * lR);
        lL = 0.62f * x1 + 0.58f * lL;
        lR = 0.62f * x2 + 0.58f * lR;
    }

    const float c = earlyToneCoefficient (p.tone);
    // One-pole lowpass on the early pair, with the coefficient cached per tone value.
    earlyToneState[0] = finiteOrZero ((1.0f - c) * eL + c * earlyToneState[0]);
    earlyToneState[1] = finiteOrZero ((1.0f - c) * eR + c * earlyToneState[1]);
    ReverbOutputFrame frame{ earlyToneState[0] * settings.earlyGain, earlyToneState[1] * settings.earlyGain,
                             lL * settings.lateGain, lR * settings.lateGain };

    if (subMode == 2)
    {
        runReverseGate (frame, peak, p);
    }
    else if (subMode == 3 || subMode == 4)
    {
        // The decay passed in is the clamped one, so a burst lasts between 0.1 s and 40 s.
        const float g = burstEnvelope (decay, p.diffusion);
        frame.earlyL *= g;
        frame.earlyR *= g;
        frame.lateL *= g;
        frame.lateR *= g;
    }

    // Every path ends here, so a non-finite value never leaves the family.
    out.earlyL = finiteOrZero (frame.earlyL);
    out.earlyR = finiteOrZero (frame.earlyR);
    out.lateL = finiteOrZero (frame.lateL);
    out.lateR = finiteOrZero (frame.lateR);
}

std::size_t TappedGateReverb::getMemoryBytes() const noexcept
{
    std::size_t bytes = 0;
    // Capacity is counted rather than size, so reserved memory is reported as well.
    for (const auto& line : inputLines)
        bytes += line.storage.capacity() * sizeof (float);
    for (const auto& line : lines)
        bytes += bufferBytes (line);
    for (const auto& line : crossLines)
        bytes += bufferBytes (line);
    for (const auto& burst : gateBursts)
        for (const auto& buffer : burst.samples)
            bytes += buffer.capacity() * sizeof (float);
    return bytes;
}
