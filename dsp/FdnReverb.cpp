/*
 * Runs an eight-line feedback delay network reverb, one stereo sample per call. The input is
 * scaled and predelayed, with the right channel 0.65 ms later, then passed through four allpasses
 * per channel. It is injected as mid and side into eight lines and mixed through diffusion rows of
 * delay, permutation, sign and Hadamard stages. It then loops through eight damped feedback lines
 * whose gains come from the decay time, and early taps from the rows are added. Mode 1 blends in a
 * fourth row. prepare must run first to allocate the rings. The setters change values at once,
 * configure glides them over 30 ms, and applySettings calls only what changed.
 */
#include "dsp/FdnReverb.h"

#include "dsp/DspPrimitives.h"
#include "dsp/ReverbModelTables.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Any sample rate below 1000 Hz, and any non-finite one, is raised to 1000 Hz.
constexpr double kMinimumSampleRateHz = 1000.0;
// Magnitudes below 1e-30 are stored as 0, so decaying feedback settles at exact zero.
constexpr float kFlushBelow = 1e-30f;

constexpr float kMaxDecaySeconds = 20.0f;
constexpr float kMinDecaySeconds = 0.1f;
constexpr float kMaxPredelayMs = FdnReverb::kLongestPredelayMs;
constexpr float kMaxInputGain = 4.0f;
constexpr double kRightPredelayOffsetSeconds = 0.00065; // the right channel arrives 0.65 ms later
constexpr double kRetuneSeconds = 0.03;
constexpr double kModeBlendHoldSeconds = 0.36; // lets the fourth row fill before it is heard
// Each feedback line's gain stays below this cap, however long the decay is set.
constexpr float kMaxLineGain = 0.995f;
// Added to the level-cache key in mode 1. Because decay is at most 20 s, the two modes can never
// share a key.
constexpr float kModeOneLevelKey = 1000.0f;
// Extra samples on every ring beyond the longest delay a setting can reach.
constexpr int kLineMarginSamples = 8;

// Times in ms at size scale 1; every length is scaled by 0.95 size + 0.65 (0.65..1.6).
constexpr float kDiffusionMs[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 5.3f, 7.1f, 9.9f, 12.4f, 14.8f, 16.3f, 18.7f, 20.9f },
    { 11.7f, 15.1f, 19.9f, 23.2f, 28.6f, 32.3f, 36.7f, 40.1f },
    { 23.9f, 31.3f, 39.7f, 48.1f, 57.2f, 66.5f, 73.1f, 81.7f },
    { 43.1f, 57.9f, 74.3f, 93.7f, 112.9f, 128.3f, 147.1f, 163.7f },
};
// At size 1 the scale is 1.6, so the longest line is 203.9 x 1.6 ≈ 326.2 ms, about 15660 samples
// at 48 kHz.
constexpr float kFeedbackLineMs[FdnReverb::kLineCount] = { 101.3f, 113.7f, 127.1f, 139.9f,
                                                           157.3f, 173.1f, 191.7f, 203.9f };

// Routing of the diffusion rows: output j takes sign[j] x line output permutation[j].
constexpr int kPermutations[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 0, 3, 6, 1, 4, 7, 2, 5 },
    { 2, 5, 0, 7, 1, 4, 6, 3 },
    { 4, 1, 7, 2, 6, 3, 5, 0 },
    { 6, 2, 5, 0, 7, 3, 1, 4 },
};
constexpr float kSigns[FdnReverb::kDiffusionRowCount][FdnReverb::kLineCount] = {
    { 1, -1, 1, 1, -1, 1, -1, -1 },
    { -1, 1, 1, -1, 1, -1, -1, 1 },
    { 1, 1, -1, -1, -1, 1, 1, -1 },
    { -1, -1, 1, -1, 1, 1, -1, 1 },
};

// Input diffusers: fixed times (not scaled by size) and gains, left and right.
struct InputDiffuser
{
    float ms;
    float gain;
};
// Gains alternate in sign along each chain, and the two channels use different times.
constexpr InputDiffuser kInputDiffusers[2][FdnReverb::kDiffusersPerChannel] = {
    { { 1.3f, 0.6f }, { 2.9f, -0.6f }, { 4.7f, 0.6f }, { 7.9f, -0.6f } },
    { { 1.7f, -0.6f }, { 2.3f, 0.6f }, { 5.3f, -0.6f }, { 7.1f, 0.6f } },
};

// Output level compensation in dB over decay (at the decay breakpoints), by mode.
constexpr std::array<float, kDecayBreakpointCount> kLevelCompensationDb[2] = {
    { 7.519f, 7.519f, 7.52f,  7.519f,  7.468f,  7.337f,  7.011f,  6.386f,  5.477f,  4.37f,
      3.353f, 2.272f, 1.063f, -0.089f, -1.282f, -2.299f, -3.418f, -4.037f, -4.037f, -4.037f },
    { 7.647f, 7.647f, 7.647f, 7.647f, 7.598f,  7.482f,  7.205f,  6.658f,  5.813f,  4.764f,
      3.794f, 2.702f, 1.445f, 0.229f, -1.042f, -2.133f, -3.331f, -3.989f, -3.989f, -3.989f },
};

// 0 for values that are not finite or too small to matter.
inline float flushTiny (float x) noexcept
{
    // NaN and infinity become 0, as do magnitudes below 1e-30.
    return (std::isfinite (x) && std::abs (x) >= kFlushBelow) ? x : 0.0f;
}

float sizeScaleOf (float size) noexcept
{
    // Size 0 gives a scale of 0.65 and size 1 gives 1.6.
    return 0.95f * size + 0.65f;
}

int roundedSamples (double samples) noexcept
{
    return std::max (0, static_cast<int> (std::lround (samples)));
}

int scaledLineSamples (float size, float lineMs, double sampleRate) noexcept
{
    // At size 0.5 (scale 1.125) a 101.3 ms line at 48 kHz is lround(5470.2) = 5470 samples.
    return roundedSamples (static_cast<double> (sizeScaleOf (size)) * lineMs * 0.001 * sampleRate);
}

int predelayLengthSamples (float ms, double sampleRate) noexcept
{
    return roundedSamples (static_cast<double> (ms) * 0.001 * sampleRate);
}

int rightOffsetSamples (double sampleRate) noexcept
{
    // At 48 kHz the right channel's offset is lround(31.2) = 31 samples.
    return roundedSamples (kRightPredelayOffsetSeconds * sampleRate);
}
} // namespace

// --- FdnLine ---------------------------------------------------------------------------------

void FdnLine::allocate (int size)
{
    // A ring always has at least one slot. The delay restarts at 1 with no crossfade.
    ring.assign (static_cast<std::size_t> (std::max (size, 1)), 0.0f);
    writePosition = 0;
    delay = 1;
    previousDelay = 1;
    crossfadeCountdown = 0;
    crossfadeLength = 1;
}

float FdnLine::read (float input) const noexcept
{
    const auto n = static_cast<std::int32_t> (ring.size());
    if (n == 0)
        return 0.0f;

    auto tap = [&] (std::int32_t d)
    {
        // A delay of 0 returns the current input. For that to work, read must come before the
        // write of the same sample.
        if (d < 1)
            return input;
        // Subtracting once and adding n at most once is enough, because setDelay keeps every delay
        // at or below the ring size minus 1.
        std::int32_t index = writePosition - d;
        if (index < 0)
            index += n;
        return ring[static_cast<std::size_t> (index)];
    };

    const float current = tap (delay);
    if (crossfadeCountdown <= 0)
        return current;
    const float old = tap (previousDelay);
    // The countdown falls from the crossfade length to 0 with each write, so w moves from 0 (old
    // delay) to 1 (new delay). At 48 kHz a 1440-sample fade is at smoothstep(0.5) after 720
    // writes.
    const float w = smoothstep (1.0f - static_cast<float> (crossfadeCountdown) / static_cast<float> (crossfadeLength));
    return old + (current - old) * w;
}

void FdnLine::write (float x) noexcept
{
    if (ring.empty())
        return;
    ring[static_cast<std::size_t> (writePosition)] = flushTiny (x);
    if (++writePosition >= static_cast<std::int32_t> (ring.size()))
        writePosition = 0;
    // The crossfade advances once per write, so a line that is read but not written stays
    // mid-fade.
    if (crossfadeCountdown > 0)
        --crossfadeCountdown;
}

float FdnLine::process (float x) noexcept
{
    const float y = read (x);
    write (x);
    return y;
}

// Skips the empty, zero-delay and crossfade checks. mixRow calls it only after isPlain holds for
// the whole row.
float FdnLine::processPlain (float x) noexcept
{
    const auto n = static_cast<std::int32_t> (ring.size());
    const std::int32_t at = writePosition;
    const std::int32_t from = at - delay;
    const float y = ring[static_cast<std::size_t> (from < 0 ? from + n : from)];
    ring[static_cast<std::size_t> (at)] = flushTiny (x);
    writePosition = at + 1 < n ? at + 1 : 0;
    return y;
}

void FdnLine::setDelay (int samples, int length) noexcept
{
    // Clearing the countdown first means a call that leaves the delay unchanged also ends any
    // running crossfade.
    crossfadeCountdown = 0;
    const int newDelay = ring.empty() ? 1 : std::clamp (samples, 0, static_cast<int> (ring.size()) - 1);
    if (newDelay == delay)
        return;
    previousDelay = delay;
    delay = newDelay;
    // The fade runs from the delay in effect before this call, even if an earlier fade had not
    // finished.
    crossfadeCountdown = std::max (length, 1);
    crossfadeLength = std::max (length, 1);
}

void FdnLine::setDelayNow (int samples) noexcept
{
    crossfadeCountdown = 0;
    delay = ring.empty() ? 1 : std::clamp (samples, 0, static_cast<int> (ring.size()) - 1);
    // previousDelay matches delay, so the line jumps at once and a later setDelay fades from here.
    previousDelay = delay;
}

void FdnLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    // Delays are kept; only the stored samples and the write position restart.
    crossfadeCountdown = 0;
}

// --- FdnReverb -------------------------------------------------------------------------------

void FdnReverb::prepare (double newSampleRate, float largestSize, float longestPredelayMs)
{
    sampleRate = std::max (std::isfinite (newSampleRate) ? newSampleRate : 0.0, kMinimumSampleRateHz);

    // Each line holds the longest delay a setting up to the given size and predelay reaches (at
    // most size 1 and 250 ms), so such a delay is never limited by its ring.
    const float sizeReached = std::isnan (largestSize) ? kLargestSize : std::clamp (largestSize, 0.0f, kLargestSize);
    const float predelayReachedMs =
        std::isnan (longestPredelayMs) ? kMaxPredelayMs : std::clamp (longestPredelayMs, 0.0f, kMaxPredelayMs);
    const int predelayCapacity =
        predelayLengthSamples (predelayReachedMs, sampleRate) + rightOffsetSamples (sampleRate) + kLineMarginSamples;
    for (auto& line : predelayLines)
        line.allocate (predelayCapacity);
    for (int r = 0; r < kDiffusionRowCount; ++r)
        for (int i = 0; i < kLineCount; ++i)
            diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].allocate (
                scaledLineSamples (sizeReached, kDiffusionMs[r][i], sampleRate) + kLineMarginSamples);
    for (int k = 0; k < kLineCount; ++k)
        feedbackLines[static_cast<std::size_t> (k)].allocate (
            scaledLineSamples (sizeReached, kFeedbackLineMs[k], sampleRate) + kLineMarginSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int d = 0; d < kDiffusersPerChannel; ++d)
        {
            const auto& setting = kInputDiffusers[channel][d];
            auto& allpass = diffusers[static_cast<std::size_t> (channel)][static_cast<std::size_t> (d)];
            // One slot longer than the time, because process reads the slot after the write index,
            // which holds the oldest sample. A 1.3 ms diffuser at 48 kHz needs 62 + 1 = 63 slots,
            // for a 62-sample delay.
            const int length = std::max (
                2, static_cast<int> (std::lround (static_cast<double> (setting.ms) * 0.001 * sampleRate)) + 1);
            allpass.ring.assign (static_cast<std::size_t> (length), 0.0f);
            allpass.gain = setting.gain;
            allpass.index = 0;
        }

    // With every cache at -1, the next applySettings runs every setter. The -1 mode cache also
    // keeps that first call from taking the configure glide.
    fdnModeCache = -1;
    fdnSizeCache = -1.0f;
    fdnPredelayCache = -1.0f;
    fdnInputGainCache = -1.0f;
    fdnDecayCache = -1.0f;
    fdnDampingCache = -1.0f;

    // Lengths, gains and damping are derived from the current settings before the rings are
    // cleared.
    updateDelayLengths();
    updateDiffusionLengths();
    updateFeedbackGains();
    updateDampingCoef();
    reset();
}

void FdnReverb::reset() noexcept
{
    for (auto& line : predelayLines)
        line.clear();
    for (auto& row : diffusionLines)
        for (auto& line : row)
            line.clear();
    for (auto& line : feedbackLines)
        line.clear();
    for (auto& channel : diffusers)
        for (auto& allpass : channel)
        {
            std::fill (allpass.ring.begin(), allpass.ring.end(), 0.0f);
            allpass.index = 0;
        }

    outputGainKey = -1.0f;
    dampStates.fill (0.0f);
    // A pending retune jumps straight to its end values, and the mode blend jumps to its target.
    if (retuneCountdown > 0)
    {
        inputGain = nextInputGain;
        lineGains = endGains;
    }
    modeBlend = blendTarget;
    retuneCountdown = 0;
    modeBlendHold = 0;
    blendCountdown = 0;
}

void FdnReverb::setMode (int newMode) noexcept
{
    // The mode switches without a glide; any retune or blend under way is dropped.
    mode = newMode == 1 ? 1 : 0;
    const float blend = mode == 1 ? 1.0f : 0.0f;
    modeBlend = blend;
    blendStart = blend;
    blendTarget = blend;
    modeBlendHold = 0;
    blendCountdown = 0;
    retuneCountdown = 0;
}

void FdnReverb::setDecay (float seconds) noexcept
{
    if (std::isnan (seconds))
        return;
    // Decay is kept within 0.1..20 s. NaN leaves the previous decay in place, as NaN does in the
    // other setters.
    decaySeconds = std::max (std::min (seconds, kMaxDecaySeconds), kMinDecaySeconds);
    updateFeedbackGains();
}

void FdnReverb::setSize (float newSize) noexcept
{
    if (std::isnan (newSize))
        return;
    size = std::clamp (newSize, 0.0f, 1.0f);
    // Line lengths jump with no crossfade, and the feedback gains are recomputed for the new
    // lengths.
    updateDiffusionLengths();
    updateFeedbackGains();
}

void FdnReverb::setDamping (float newDamping) noexcept
{
    if (std::isnan (newDamping))
        return;
    damping = std::clamp (newDamping, 0.0f, 1.0f);
    if (sampleRate > 0.0)
        updateDampingCoef();
}

void FdnReverb::setPredelay (float ms) noexcept
{
    if (std::isnan (ms))
        return;
    predelayMs = std::clamp (ms, 0.0f, kMaxPredelayMs);
    updateDelayLengths();
}

void FdnReverb::setInputGain (float gain) noexcept
{
    if (std::isnan (gain))
        return;
    inputGain = std::clamp (gain, 0.0f, kMaxInputGain);
}

void FdnReverb::configure (int newMode, float newSize, float newPredelayMs, float newInputGain) noexcept
{
    // Glide length: 30 ms, which is 1440 samples at 48 kHz, with a minimum of 1.
    const int length = std::max (1, static_cast<int> (std::lround (kRetuneSeconds * sampleRate)));
    retuneLength = length;
    mode = newMode == 1 ? 1 : 0;
    if (!std::isnan (newSize))
        size = std::clamp (newSize, 0.0f, 1.0f);
    if (!std::isnan (newPredelayMs))
        predelayMs = std::clamp (newPredelayMs, 0.0f, kMaxPredelayMs);
    // The input gain will glide from its current value to the new one, which falls back to the
    // current value for NaN.
    previousInputGain = inputGain;
    nextInputGain = std::isnan (newInputGain) ? inputGain : std::clamp (newInputGain, 0.0f, kMaxInputGain);
    retuneCountdown = 0;

    if (sampleRate > 0.0)
    {
        const int left = predelaySamples();
        // Every line crossfades from its old delay to the new one over the same length as the gain
        // glide.
        predelayLines[0].setDelay (left, length);
        predelayLines[1].setDelay (left + predelayOffsetSamples(), length);
        for (int r = 0; r < kDiffusionRowCount; ++r)
            for (int i = 0; i < kLineCount; ++i)
                diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].setDelay (
                    lineSamples (kDiffusionMs[r][i]), length);
        for (int k = 0; k < kLineCount; ++k)
            feedbackLines[static_cast<std::size_t> (k)].setDelay (lineSamples (kFeedbackLineMs[k]), length);
    }

    // The order matters. While retuneCountdown is still 0, updateFeedbackGains writes into
    // lineGains. The new values are then moved into endGains and lineGains is restored to the
    // starting values for the glide.
    startGains = lineGains;
    updateFeedbackGains();
    retuneCountdown = length;
    endGains = lineGains;
    lineGains = startGains;

    blendStart = modeBlend;
    blendTarget = mode == 1 ? 1.0f : 0.0f;
    // The hold applies only when blending towards mode 1. It is 0.36 s, or 17280 samples at 48
    // kHz, spent before the blend starts.
    modeBlendHold =
        modeBlend < blendTarget ? std::max (1, static_cast<int> (std::ceil (kModeBlendHoldSeconds * sampleRate))) : 0;
    blendLength = length;
    blendCountdown = length;
}

void FdnReverb::applySettings (int newMode, float newSize, float newPredelayMs, float newInputGain,
                               float newDecaySeconds, float newDamping) noexcept
{
    // configure runs only when a mode was already applied and the new one differs. Caching size,
    // predelay and gain here keeps the checks below from also jumping them.
    if (fdnModeCache >= 0 && newMode != fdnModeCache)
    {
        configure (newMode, newSize, newPredelayMs, newInputGain);
        fdnModeCache = newMode;
        fdnSizeCache = newSize;
        fdnPredelayCache = newPredelayMs;
        fdnInputGainCache = newInputGain;
    }
    // After a configure this is false, so setMode runs only on the first call.
    if (newMode != fdnModeCache)
    {
        setMode (newMode);
        fdnModeCache = newMode;
    }
    if (std::abs (newSize - fdnSizeCache) > 0.001f)
    {
        setSize (newSize);
        fdnSizeCache = newSize;
    }
    if (std::abs (newPredelayMs - fdnPredelayCache) > 0.001f)
    {
        setPredelay (newPredelayMs);
        fdnPredelayCache = newPredelayMs;
    }
    if (std::abs (newInputGain - fdnInputGainCache) > 0.001f)
    {
        setInputGain (newInputGain);
        fdnInputGainCache = newInputGain;
    }
    // Decay and damping are not glided by configure; during a retune, setDecay retargets endGains
    // instead.
    if (std::abs (newDecaySeconds - fdnDecayCache) > 0.005f)
    {
        setDecay (newDecaySeconds);
        fdnDecayCache = newDecaySeconds;
    }
    if (std::abs (newDamping - fdnDampingCache) > 0.001f)
    {
        setDamping (newDamping);
        fdnDampingCache = newDamping;
    }
}

int FdnReverb::predelaySamples() const noexcept
{
    return predelayLengthSamples (predelayMs, sampleRate);
}

int FdnReverb::predelayOffsetSamples() const noexcept
{
    return rightOffsetSamples (sampleRate);
}

int FdnReverb::lineSamples (float lineMs) const noexcept
{
    return scaledLineSamples (size, lineMs, sampleRate);
}

void FdnReverb::updateDelayLengths() noexcept
{
    const int left = predelaySamples();
    predelayLines[0].setDelayNow (left);
    predelayLines[1].setDelayNow (left + predelayOffsetSamples());
}

void FdnReverb::updateDiffusionLengths() noexcept
{
    for (int r = 0; r < kDiffusionRowCount; ++r)
        for (int i = 0; i < kLineCount; ++i)
            diffusionLines[static_cast<std::size_t> (r)][static_cast<std::size_t> (i)].setDelayNow (
                lineSamples (kDiffusionMs[r][i]));
    for (int k = 0; k < kLineCount; ++k)
        feedbackLines[static_cast<std::size_t> (k)].setDelayNow (lineSamples (kFeedbackLineMs[k]));
}

void FdnReverb::updateFeedbackGains() noexcept
{
    if (sampleRate <= 0.0)
        return;
    // During a retune the new gains become the glide's end point, and the gains in use keep
    // gliding.
    auto& target = retuneCountdown > 0 ? endGains : lineGains;
    for (int k = 0; k < kLineCount; ++k)
    {
        const double t = lineSamples (kFeedbackLineMs[k]) / sampleRate;
        // Each pass through a line of t seconds scales the signal by 10^(-3t/decay), which adds up
        // to -60 dB over decaySeconds. For a 326 ms line and 2 s decay, g ≈ 10^(-0.489) ≈ 0.324.
        const double g = std::pow (10.0, -3.0 * t / decaySeconds);
        target[static_cast<std::size_t> (k)] = std::clamp (static_cast<float> (g), 0.0f, kMaxLineGain);
    }
}

void FdnReverb::updateDampingCoef() noexcept
{
    if (sampleRate <= 0.0)
        return;
    // The cutoff runs from 1200 Hz at damping 0 to 16000 Hz at damping 1. At 48 kHz and damping 0
    // the coefficient is 1 - exp(-0.157) ≈ 0.145.
    const double cutoffHz = 1200.0 + 14800.0 * static_cast<double> (damping) * damping;
    dampCoef = std::clamp (static_cast<float> (1.0 - std::exp (-2.0 * kPi * cutoffHz / sampleRate)), 0.001f, 1.0f);
}

std::size_t FdnReverb::getMemoryBytes() const noexcept
{
    std::size_t samples = 0;
    for (const auto& line : predelayLines)
        samples += line.ring.size();
    for (const auto& row : diffusionLines)
        for (const auto& line : row)
            samples += line.ring.size();
    for (const auto& line : feedbackLines)
        samples += line.ring.size();
    for (const auto& channel : diffusers)
        for (const auto& allpass : channel)
            samples += allpass.ring.size();
    // Counts the samples held in every ring, including the allpass rings, times the size of a
    // float.
    return samples * sizeof (float);
}

FdnReverb::Row FdnReverb::mixRow (int row, const Row& input) noexcept
{
    auto& lines = diffusionLines[static_cast<std::size_t> (row)];
    Row delayed{};
    // Almost always no line of the row crossfades and none passes its input through: then each
    // line's process is one read at its delay and one write, done here without the general checks.
    bool plain = true;
    for (const auto& line : lines)
        plain = plain && line.isPlain();
    if (plain)
        for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
            delayed[i] = lines[i].processPlain (input[i]);
    else
        for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
            delayed[i] = lines[i].process (input[i]);

    Row mixed{};
    // Output j takes sign[j] x the delayed value at permutation[j], and the Hadamard stage then
    // mixes all eight.
    for (int j = 0; j < kLineCount; ++j)
        mixed[static_cast<std::size_t> (j)] =
            kSigns[row][j] * delayed[static_cast<std::size_t> (kPermutations[row][j])];
    hadamard8 (mixed.data());
    return mixed;
}

void FdnReverb::process (float inL, float inR, float& outL, float& outR) noexcept
{
    // With a non-positive rate the output is silence.
    if (sampleRate <= 0.0)
    {
        outL = outR = 0.0f;
        return;
    }

    // 1. Retune glide of the input gain and the feedback gains.
    if (retuneCountdown > 0)
    {
        // The last step sets the end values directly, so the glide lands on them exactly.
        if (retuneCountdown == 1)
        {
            inputGain = nextInputGain;
            lineGains = endGains;
        }
        else
        {
            // Halfway through a 1440-sample glide, w = smoothstep(0.5).
            const float w =
                smoothstep (1.0f - static_cast<float> (retuneCountdown - 1) / static_cast<float> (retuneLength));
            inputGain = previousInputGain + (nextInputGain - previousInputGain) * w;
            for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
                lineGains[k] = startGains[k] + (endGains[k] - startGains[k]) * w;
        }
        --retuneCountdown;
    }

    // 2. Predelay. Input that is not a finite number enters as silence.
    float channel[2] = { predelayLines[0].process (flushTiny (inL) * inputGain),
                         predelayLines[1].process (flushTiny (inR) * inputGain) };

    // 3. Input diffusers, four per channel in order.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float x = channel[c];
        for (auto& allpass : diffusers[c])
        {
            const auto length = static_cast<std::int32_t> (allpass.ring.size());
            const std::int32_t next = allpass.index + 1 >= length ? 0 : allpass.index + 1;
            // The same allpass form as the ensemble's diffusers: y = oldest - g·x, and the ring
            // stores g·y + x.
            const float y = allpass.ring[static_cast<std::size_t> (next)] - allpass.gain * x;
            allpass.ring[static_cast<std::size_t> (allpass.index)] = flushTiny (allpass.gain * y + x);
            allpass.index = next;
            x = y;
        }
        channel[c] = x;
    }

    // 4. Injection of mid and side into eight lines.
    const float o = (channel[0] + channel[1]) * 0.5f;
    const float m = (channel[0] - channel[1]) * 0.5f;
    const Row injected = { 0.42f * (m + o),  0.39f * (o - m), 0.31f * (m - o), 0.35f * (o - m),
                           -0.28f * (o + m), 0.33f * (m + o), 0.26f * (o - m), 0.37f * (m - o) };

    // 5.-6. Diffusion rows 0 and 1 give u, row 2 gives w.
    const Row u = mixRow (1, mixRow (0, injected));
    const Row w = mixRow (2, u);

    // 7. Early taps.
    const float earlyGain = std::max (std::min (decaySeconds / 1.2f, 1.0f), 0.2f) * earlyScale;
    const float tapY = (w[2] - w[0] + w[3] - w[5] + w[6] + w[7]) * 0.25f;
    const float tapC = (w[0] - w[1] + w[3] + w[4] - w[6] + w[7]) * 0.25f;
    const float tapZ = (tapY + tapC) * 0.5f;
    const float tapCs = (tapC - tapY) * 0.5f * width;
    const float tapP = (u[0] - u[1] + u[3] + u[4] - u[6] + u[7]) * 0.25f;
    const float tapD = (u[2] - u[0] + u[3] - u[5] + u[6] + u[7]) * 0.25f;
    const float tapQ = (tapP - tapD) * 0.5f * width;
    const float tapD2 = (tapD + tapP) * 0.5f;
    const float earlyL = (tapZ - tapCs) * earlyGain + tapQ + tapD2;
    const float earlyR = (tapZ + tapCs) * earlyGain + tapD2 - tapQ;

    // 8. Mode blend towards the fourth diffusion row.
    Row networkInput = u;
    // Row 3 runs while a blend is active or pending, so its lines already carry signal when the
    // hold ends. In mode 0 at zero blend they are never written.
    if (modeBlend > 0.0f || blendTarget > 0.0f)
    {
        const Row r3 = mixRow (3, w);
        if (modeBlendHold > 0)
            --modeBlendHold;
        else if (blendCountdown > 0)
        {
            if (blendCountdown == 1)
                modeBlend = blendTarget;
            else
                modeBlend = blendStart +
                            (blendTarget - blendStart) * smoothstep (1.0f - static_cast<float> (blendCountdown - 1) /
                                                                                static_cast<float> (blendLength));
            --blendCountdown;
        }
        if (modeBlend >= 1.0f)
            networkInput = r3;
        else
            for (std::size_t i = 0; i < static_cast<std::size_t> (kLineCount); ++i)
                networkInput[i] = u[i] + (r3[i] - u[i]) * modeBlend;
    }

    // 9. Feedback network reads, damped.
    Row r{};
    Row f{};
    for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
    {
        // All eight reads happen before any write below, so each loop's delay is exactly its
        // line's delay. The output taps use the undamped r, while the feedback uses the one-pole
        // low-passed f.
        r[k] = feedbackLines[k].read();
        dampStates[k] = flushTiny (dampStates[k] + (r[k] - dampStates[k]) * dampCoef);
        f[k] = dampStates[k];
    }

    // 10. Output of the network plus the early taps.
    const float o1 = (r[0] + r[2] - r[3] + r[5] - r[6] + r[7]) * 0.25f + 0.18f * (r[1] - r[4] + r[6] - r[7]);
    const float o2 = (r[1] - r[2] + r[3] + r[4] - r[5] + r[6]) * 0.25f + 0.18f * (r[3] - r[0] + r[5] - r[7]);
    const float mid = (o1 + o2) * 0.5f;
    const float side = (o1 - o2) * 0.5f * width;
    float left = mid + side + earlyMix * earlyL;
    float right = mid - side + earlyMix * earlyR;

    // 11. Feedback writes through the Hadamard mix and a soft limiter.
    hadamard8 (f.data());
    for (std::size_t k = 0; k < static_cast<std::size_t> (kLineCount); ++k)
    {
        // The soft limiter maps x to x/(1 + 0.25|x|): 1 becomes 0.8 and 4 becomes 2.
        const float x = lineGains[k] * (f[k] + networkInput[k]);
        feedbackLines[k].write (x / (1.0f + 0.25f * std::abs (x)));
    }

    // 12. Level compensation over decay, recomputed only when decay or mode changed.
    const float key = decaySeconds + (mode == 1 ? kModeOneLevelKey : 0.0f);
    if (key != outputGainKey)
    {
        // Looks up the mode's compensation table at the current decay and converts the dB value to
        // a linear gain.
        const float db = interpolateDecayLevelDb (kLevelCompensationDb[mode == 1 ? 1 : 0], decaySeconds);
        outputGain = std::pow (10.0f, db / 20.0f);
        outputGainKey = key;
    }
    outL = flushTiny (left * outputGain);
    outR = flushTiny (right * outputGain);
}
