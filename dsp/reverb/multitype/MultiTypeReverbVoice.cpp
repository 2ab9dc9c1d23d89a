#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "dsp/primitives/Blend.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
using vyrDsp::finiteOr;

constexpr float kStageOn = 1e-5f;
constexpr float kWeightLimit = 1.25f;
constexpr float kMaxLineGain = 0.99975f;
constexpr float kMaxClusterFeedback = 0.86f;
constexpr float kMaxEchoFeedback = 0.98f;
constexpr float kPatternScaleTolerance = 0.015f;
constexpr float kDiffuserGainTolerance = 0.01f;

// Smoother numbers by role.
namespace sm
{
constexpr int cascadeLength = 0; // 32
constexpr int lateLength = 32;   // 8
constexpr int lateLowGain = 40;  // 8
constexpr int lateMidGain = 48;  // 8
constexpr int lateHighGain = 56; // 8
constexpr int predelay = 64;
constexpr int diffusion = 65;
constexpr int inputClusterFloor = 66;
constexpr int outputTapsAWeight = 67;
constexpr int inputClusterSpread = 68;
constexpr int earlyToLateA = 69;
constexpr int earlyToCluster = 70;
constexpr int earlyToCascade = 71;
constexpr int clusterToLateA = 72;
constexpr int clusterToCascade = 73;
constexpr int clusterToLateB = 74;
constexpr int cascadeToLateA = 75;
constexpr int cascadeToLateB = 76;
constexpr int echoWeight = 77;
constexpr int resonatorWeight = 78;
constexpr int outputLift = 79;
constexpr int tapsAEchoWeight = 80;
constexpr int tapsBEchoWeight = 81;
constexpr int earlyLevelPercent = 82;
constexpr int lateLevelPercent = 83;
constexpr int dryGain = 84;
constexpr int wetGain = 85;
constexpr int modRate = 86;
constexpr int lateModDepth = 87;
constexpr int lateDrive = 88;
constexpr int outputLevel = 89;
constexpr int lateInputGain = 90;
constexpr int earlySumWeight = 91;
constexpr int lateBWeight = 92;
constexpr int bloomAmount = 93;
constexpr int bloomLength = 94;
constexpr int bloomDecay = 95;
constexpr int cascadeBlend = 96;
constexpr int rotation = 97;
constexpr int echoLevel = 98;
constexpr int echoFeedback = 99;
constexpr int echoCrossFeed = 100;
constexpr int echoDrive = 101;
constexpr int echoLowerEdge = 102;
constexpr int echoUpperEdge = 103;
constexpr int echoModDepth = 104;
constexpr int echoFeedbackLimit = 105;
constexpr int resonatorLevel = 106;
constexpr int duckerAmount = 107;
constexpr int duckerRecovery = 108;
constexpr int crossover = 109;
constexpr int damping = 110;
constexpr int lowCut = 111;
constexpr int highCut = 112;
constexpr int inputClusterTime = 113; // 8
constexpr int clusterLength = 121;    // 4
constexpr int clusterFeedback = 125;  // 4
constexpr int echoTime = 129;         // 8
constexpr int echoLeftGain = 137;     // 8
constexpr int echoRightGain = 145;    // 8
constexpr int resonatorA1 = 153;      // 4
constexpr int resonatorA2 = 157;      // 4
constexpr int resonatorGain = 161;    // 4
} // namespace sm

// Ramp length in seconds of smoother n.
float rampSeconds (int n) noexcept
{
    struct Span
    {
        int last;
        float seconds;
    };
    static constexpr Span spans[] = {
        { 39, 0.18f }, { 63, 0.08f },  { 64, 0.05f },  { 65, 0.05f },  { 68, 0.1f },   { 80, 0.12f },  { 81, 0.16f },
        { 83, 0.03f }, { 85, 0.02f },  { 86, 0.08f },  { 88, 0.1f },   { 89, 0.08f },  { 90, 0.06f },  { 92, 0.1f },
        { 95, 0.08f }, { 98, 0.12f },  { 99, 0.14f },  { 101, 0.12f }, { 103, 0.1f },  { 104, 0.14f }, { 106, 0.12f },
        { 108, 0.1f }, { 112, 0.08f }, { 120, 0.12f }, { 124, 0.18f }, { 128, 0.14f }, { 136, 0.18f }, { 164, 0.1f },
    };
    for (const auto& s : spans)
        if (n <= s.last)
            return s.seconds;
    return 0.1f;
}

using vyrDsp::lerp;

// A derived length: at least `floor`, 1 when not finite.
float lengthSamples (float value, float floor) noexcept
{
    return std::isfinite (value) ? std::max (value, floor) : 1.0f;
}

// One-pole coefficient exp(-2 pi f / fs) with f limited to 1..0.45 fs.
float onePoleCoefficient (float hz, double fs) noexcept
{
    const float f = std::clamp (hz, 1.0f, static_cast<float> (0.45 * fs));
    return std::exp (-2.0f * vyrMath::pi<float> * f / static_cast<float> (fs));
}

// Clamp whose upper bound wins when the bounds cross.
float clampUpperWins (float x, float low, float high) noexcept
{
    return std::min (std::max (x, low), high);
}

float decayGain (float seconds, float decay) noexcept
{
    const float g = std::pow (0.001f, seconds / std::max (decay, 0.001f));
    return std::clamp (finiteOr (g, 0.0f), 0.0f, kMaxLineGain);
}

void idleTap (CrossfadeTap& tap, float delay) noexcept
{
    tap.currentDelay = tap.nextDelay = tap.requestedDelay = std::max (finiteOr (delay, 1.0f), 1.0f);
    tap.crossfadePos = 1.0f;
    tap.crossfading = false;
    tap.retunePending = false;
}

void settleTap (CrossfadeTap& tap) noexcept
{
    idleTap (tap, tap.nextDelay);
}

} // namespace

// ---------------------------------------------------------------------------------------------

MultiTypeReverbParams multiTypeParamsFromSetup (const VoiceSetup& s) noexcept
{
    return { s.mix,         s.decay,     s.predelayMs, s.dampingHz, s.highDecayDb, s.crossoverHz, s.bassMultiplier,
             s.sizePercent, s.diffusion, s.earlyLevel, s.lateLevel, s.modRateHz,   s.modDepth,    s.highCutHz,
             s.lowCutHz,    s.drive,     s.modelId,    s.variant };
}

MultiTypeReverbParams sanitizeMultiTypeReverbParams (const MultiTypeReverbParams& p) noexcept
{
    const MultiTypeReverbParams d;
    MultiTypeReverbParams s = p;
    if (s.type < 0 || s.type > 18)
        s.type = 0;
    if (s.variant < 0 || s.variant > 2)
        s.variant = 0;

    const auto take = [] (float value, float fallback, float low, float high)
    { return std::clamp (finiteOr (value, fallback), low, high); };

    s.mix = take (p.mix, d.mix, 0.0f, 1.0f);
    s.decaySeconds = take (p.decaySeconds, d.decaySeconds, 0.2f, 30.0f);
    s.predelayMs = take (p.predelayMs, d.predelayMs, 0.0f, 250.0f);
    s.crossoverHz = take (p.crossoverHz, d.crossoverHz, 80.0f, 2000.0f);
    s.dampingHz = std::max (take (p.dampingHz, d.dampingHz, 1000.0f, 20000.0f), 1.25f * s.crossoverHz);
    s.highDecayDb = take (p.highDecayDb, d.highDecayDb, -36.0f, 0.0f);
    s.bassMultiplier = take (p.bassMultiplier, d.bassMultiplier, 0.1f, 3.0f);
    s.sizePercent = take (p.sizePercent, d.sizePercent, 10.0f, 200.0f);
    s.diffusionPercent = take (p.diffusionPercent, d.diffusionPercent, 0.0f, 100.0f);
    s.earlyLevelPercent = take (p.earlyLevelPercent, d.earlyLevelPercent, 0.0f, 100.0f);
    s.lateLevelPercent = take (p.lateLevelPercent, d.lateLevelPercent, 0.0f, 100.0f);
    s.modRateHz = take (p.modRateHz, d.modRateHz, 0.03f, 10.0f);
    s.modDepthPercent = take (p.modDepthPercent, d.modDepthPercent, 0.0f, 100.0f);
    s.lowCutHz = take (p.lowCutHz, d.lowCutHz, 10.0f, 1000.0f);
    s.highCutHz = std::max (take (p.highCutHz, d.highCutHz, 1000.0f, 22000.0f), 2.0f * s.lowCutHz);
    s.drivePercent = take (p.drivePercent, d.drivePercent, 0.0f, 100.0f);
    return s;
}

float multiTypeSizeFactor (float sizePercent) noexcept
{
    const float s = std::clamp (finiteOr (sizePercent, 100.0f), 10.0f, 200.0f);
    if (s < 25.0f)
        return 0.35f + 0.33f * (s - 10.0f) / 15.0f;
    if (s <= 100.0f)
        return 0.68f + 0.32f * smoothstep ((s - 25.0f) / 75.0f);
    return 1.0f + 0.55f * smoothstep ((s - 100.0f) / 100.0f);
}

// ---------------------------------------------------------------------------------------------

MultiTypeReverbVoice::MultiTypeReverbVoice()
{
    paramsSnapshot.publish (params);
}

void MultiTypeReverbVoice::prepare (double newSampleRate, int newMaxBlockSize)
{
    if (core == nullptr)
        core = std::make_unique<MultiTypeReverbCore>();
    params = sanitizeMultiTypeReverbParams (params);
    paramsSnapshot.publish (params);
    core->params = params;
    core->prepare (newSampleRate, newMaxBlockSize);
    sampleRate = core->sampleRate;
    maxBlockSize = core->maxBlockSize;
    prepared = true;
}

void MultiTypeReverbVoice::reset() noexcept
{
    if (prepared)
        core->reset();
}

void MultiTypeReverbVoice::setParameters (const MultiTypeReverbParams& p) noexcept
{
    params = sanitizeMultiTypeReverbParams (p);
    paramsSnapshot.publish (params);
    if (prepared)
        applyParameters (false);
}

void MultiTypeReverbVoice::applyParameters (bool immediate) noexcept
{
    if (!prepared)
        return;
    core->params = params;
    core->applyParameters (immediate);
}

std::size_t MultiTypeReverbVoice::getMemoryBytes() const noexcept
{
    return sizeof (*this) + (core != nullptr ? core->getMemoryBytes() : 0);
}

// ---------------------------------------------------------------------------------------------

void MultiTypeReverbCore::prepare (double newSampleRate, int newMaxBlockSize)
{
    sampleRate = usableSampleRate (newSampleRate);
    maxBlockSize = std::clamp (newMaxBlockSize, 1, 1048576);
    const double fs = sampleRate;

    echoSmoothing = std::exp (static_cast<float> (-2.0 * vyrMath::pi<float> * std::min (0.45 * fs, 1400.0) / fs));
    attackCoefficient = std::exp (static_cast<float> (-1.0 / std::max (0.0015 * fs, 1.0)));
    releaseCoefficient = std::exp (static_cast<float> (-1.0 / std::max (0.035 * fs, 1.0)));
    slowCoefficient = std::exp (static_cast<float> (-1.0 / std::max (0.12 * fs, 1.0)));
    transientHold = std::max (1, static_cast<std::int32_t> (0.045 * fs));
    patternMinimumGap = std::max (1, static_cast<std::int32_t> (0.075 * fs));

    static constexpr float offsetsMs[8] = { -0.08f, 0.11f, -0.15f, 0.19f, 0.13f, -0.1f, 0.17f, -0.14f };
    static constexpr float tapsAMs[6] = { 0.7f, 2.3f, 5.1f, 1.1f, 3.1f, 6.7f };
    static constexpr float tapsBMs[6] = { 2.9f, 7.1f, 13.7f, 4.1f, 9.7f, 17.3f };
    const auto ms = static_cast<float> (0.001 * fs);
    directTapDelays[0] = 7.1f * ms;
    directTapDelays[1] = 9.3f * ms;
    for (int k = 0; k < 8; ++k)
        inputClusterOffsets[k] = offsetsMs[k] * ms;
    for (int k = 0; k < 6; ++k)
    {
        outputTapADelays[k] = tapsAMs[k] * ms;
        outputTapBDelays[k] = tapsBMs[k] * ms;
    }

    allocateLines();

    for (int n = 0; n < kSmootherCount; ++n)
    {
        auto& s = smoothers[static_cast<std::size_t> (n)];
        s.reset (static_cast<int> (std::floor (rampSeconds (n) * fs)));
        s.setCurrentAndTargetValue (0.0f);
    }
    earlyLevel.reset (static_cast<int> (std::floor (0.05 * fs)));
    earlyLevel.setCurrentAndTargetValue (0.0f);
    clusterLevel.reset (static_cast<int> (std::floor (0.08 * fs)));
    clusterLevel.setCurrentAndTargetValue (0.0f);
    for (auto& tap : predelayTaps)
        idleTap (tap, 1.0f);

    initModulators();

    prepared = true;
    params = sanitizeMultiTypeReverbParams (params);
    applyParameters (true);
    reset();
}

void MultiTypeReverbCore::allocateLines()
{
    const double fs = sampleRate;
    const auto size = [fs] (double seconds, int extra)
    { return static_cast<std::size_t> (std::max (static_cast<int> (std::ceil (seconds * fs)) + extra, 16)); };
    const auto allocate = [] (CircularDelayLine& line, std::size_t n)
    {
        line.storage.assign (n, 0.0f);
        line.empty();
    };
    for (auto& line : predelayLines)
        allocate (line, size (0.5, 16));
    for (auto& line : directTapLines)
        allocate (line, size (0.06, 16));
    for (auto& line : inputClusterLines)
        allocate (line, size (0.42, 16));
    for (auto& slot : earlySlots)
    {
        allocate (slot.lineL, size (0.08, 16));
        allocate (slot.lineR, size (0.08, 16));
        slot.states.fill (0.0f);
        slot.pattern = nullptr;
        slot.scale = 1.0f;
    }
    for (auto& line : clusterLines)
        allocate (line, size (0.22, 16));
    for (auto& slot : diffuserSlots)
    {
        for (auto& pair : slot.pairs)
        {
            allocate (pair.lineA, size (0.06, 16));
            allocate (pair.lineB, size (0.06, 16));
            pair.reset (1.0f);
        }
        slot.config = DiffuserConfig{};
    }
    for (auto& line : tapLinesA)
        allocate (line, size (0.015, 16));
    for (auto& line : tapLinesB)
        allocate (line, size (0.03, 16));
    for (auto& line : cascadeLines)
        allocate (line, size (0.12, 16));
    for (auto& line : lateLines)
        allocate (line, size (0.65, 24));
    for (auto& line : echoLines)
        allocate (line, size (3.2, 24));
}

std::size_t MultiTypeReverbCore::getMemoryBytes() const noexcept
{
    std::size_t bytes = sizeof (*this);
    const auto add = [&bytes] (const CircularDelayLine& line) { bytes += line.storage.capacity() * sizeof (float); };
    const auto addAll = [&add] (const auto& lines)
    {
        for (const auto& line : lines)
            add (line);
    };
    addAll (predelayLines);
    addAll (directTapLines);
    addAll (inputClusterLines);
    addAll (clusterLines);
    addAll (tapLinesA);
    addAll (tapLinesB);
    addAll (cascadeLines);
    addAll (lateLines);
    addAll (echoLines);
    for (const auto& slot : earlySlots)
    {
        add (slot.lineL);
        add (slot.lineR);
    }
    for (const auto& slot : diffuserSlots)
        for (const auto& pair : slot.pairs)
        {
            add (pair.lineA);
            add (pair.lineB);
        }
    return bytes;
}

void MultiTypeReverbCore::initModulators() noexcept
{
    static constexpr float factors[8][2] = { { 0.73f, 0.29f }, { 0.89f, 0.37f }, { 1.0f, 0.43f },  { 1.17f, 0.53f },
                                             { 1.31f, 0.61f }, { 1.47f, 0.71f }, { 1.63f, 0.79f }, { 1.83f, 0.97f } };
    for (std::uint32_t k = 0; k < 8; ++k)
    {
        std::uint32_t x = (k * 0x85EBCA6Bu) ^ 0x9E3779B9u;
        if (x == 0)
            x = 0x12345678u;
        modulators[k].start (2.0f * vyrMath::pi<float> * static_cast<float> (k) / 8.0f, factors[k][0], factors[k][1], x,
                             sampleRate);
    }
    echoModulator.start (0.371f, 0.43f, 0.17f, 0x6D2B79F5u, sampleRate);
}

// ---------------------------------------------------------------------------------------------

void MultiTypeReverbCore::reset() noexcept
{
    if (!prepared)
        return;
    const auto emptyAll = [] (auto& lines)
    {
        for (auto& line : lines)
            line.empty();
    };
    emptyAll (predelayLines);
    emptyAll (directTapLines);
    emptyAll (inputClusterLines);
    emptyAll (tapLinesA);
    emptyAll (tapLinesB);
    emptyAll (cascadeLines);
    emptyAll (lateLines);
    emptyAll (echoLines);

    earlyActive = earlyWanted;
    clearEarlyReflections();
    earlyLevel.setCurrentAndTargetValue (earlyWanted ? 1.0f : 0.0f);

    clearClusterNetwork();
    clusterRunning = clusterInput = clusterWanted;
    clusterLevel.setCurrentAndTargetValue (clusterWanted ? 1.0f : 0.0f);

    for (auto& slot : diffuserSlots)
        slot.configure (diffuserConfig);
    activeDiffuser = true;
    diffuserState = 0;
    diffuserPending = false;
    diffuserPosition = 1.0f;
    diffuserHold = 0;

    for (auto& s : smoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());

    lateStates.fill (0.0f);
    outputFilterStates.fill (0.0f);
    echoFilters.fill (0.0f);
    resonatorStates.fill (0.0f);
    bloomValue = 1.0f;
    bloomCount = 0;
    bloomActive = false;
    bloomState = 0.0f;
    bloomEnvelope = {};
    duckerGain = 1.0f;
    duckerEnvelope = {};

    const auto settleAll = [] (auto& taps)
    {
        for (auto& tap : taps)
            settleTap (tap);
    };
    settleAll (predelayTaps);
    settleAll (inputClusterTaps);
    settleAll (cascadeTaps);
    settleAll (lateTaps);
    settleAll (clusterTaps);
    settleAll (echoTaps);
    for (auto& words : lateInterp)
        words[0] = words[1] = 0.0;

    echoActive = smootherTarget (sm::echoLevel) > kStageOn || smootherTarget (sm::echoFeedback) > kStageOn;
    resonatorActive = smootherTarget (sm::resonatorLevel) > kStageOn;
    echoQuietCount = resonatorQuietCount = 0;

    initModulators();
}

// ---------------------------------------------------------------------------------------------

void MultiTypeReverbCore::setSmoother (int n, float v, bool immediate) noexcept
{
    auto& s = smoothers[static_cast<std::size_t> (n)];
    const float value = finiteOr (v, 0.0f);
    if (immediate)
        s.setCurrentAndTargetValue (value);
    else
        s.setTargetValue (value);
}

void MultiTypeReverbCore::setSmootherOutright (int n, float v) noexcept
{
    smoothers[static_cast<std::size_t> (n)].setCurrentAndTargetValue (finiteOr (v, 0.0f));
}

void MultiTypeReverbCore::moveTap (CrossfadeTap& tap, int smoother, float length, bool immediate) noexcept
{
    if (immediate)
        idleTap (tap, length);
    else
        tap.setDelay (smootherValue (smoother), length, sampleRate);
}

void MultiTypeReverbCore::moveLateTap (int k, float length, bool immediate) noexcept
{
    auto& tap = lateTaps[static_cast<std::size_t> (k)];
    const bool wasCrossfading = tap.crossfading;
    moveTap (tap, sm::lateLength + k, length, immediate);
    if (immediate)
        lateInterp[k][0] = lateInterp[k][1] = 0.0;
    else if (!wasCrossfading && tap.crossfading)
        lateInterp[k][1] = 0.0;
    setSmootherOutright (sm::lateLength + k, length);
}

void MultiTypeReverbCore::applyParameters (bool immediate) noexcept
{
    applySizeFrequenciesAndDecay();
    applyLineLengths (immediate);
    setSmoother (sm::dryGain, std::cos (params.mix * vyrMath::pi<float> / 2.0f), immediate);
    setSmoother (sm::wetGain, std::sin (params.mix * vyrMath::pi<float> / 2.0f), immediate);
    applyPredelay (immediate);
    applyDiffusion (immediate);
    applyEarlyReflections (immediate);
    applyClusterNetwork (immediate);
    applyLevelsAndModulation (immediate);
    applyEchoTaps (immediate);
    applyResonatorsDuckerAndFilters (immediate);
}

void MultiTypeReverbCore::applySizeFrequenciesAndDecay() noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto& vv = getVariantVoicing (params.variant);
    const auto fs = static_cast<float> (sampleRate);

    sizeFactor = multiTypeSizeFactor (params.sizePercent);
    const float limitedSize = std::clamp (sizeFactor, 0.45f, 1.8f);
    lengthScale = std::sqrt (limitedSize);
    echoTimeScale = 0.75f * limitedSize + 0.25f;

    crossoverHz = clampUpperWins (finiteOr (params.crossoverHz, 700.0f), 20.0f, 0.45f * fs);
    dampingHz = clampUpperWins (finiteOr (params.dampingHz, 6000.0f), 1.1f * crossoverHz, 0.45f * fs);
    lowCutHz = clampUpperWins (std::max (finiteOr (params.lowCutHz, 10.0f), rec[recordColumn::lowCutFloorHz]), 10.0f,
                               0.2025f * fs);
    highCutHz = clampUpperWins (
        std::min ({ finiteOr (params.highCutHz, 8000.0f), vv.highCutCapHz, rec[recordColumn::highCutCapHz] }),
        2.0f * lowCutHz, 0.45f * fs);

    const float highDb = std::pow (10.0f, finiteOr (params.highDecayDb, -18.0f) / 60.0f);
    decayT = finiteOr (params.decaySeconds, 4.0f);
    lowFactor = finiteOr (params.bassMultiplier, 1.5f);
    highFactor = highDb;
    if (params.type != 16 && params.type != 18)
    {
        decayT *= rec[recordColumn::decayFactor];
        lowFactor *= vv.lowBandFactor * rec[recordColumn::lowDecayFactor];
        highFactor *= vv.highBandFactor * rec[recordColumn::highDecayFactor];
    }
    decayT = std::max (decayT, 0.05f);
}

void MultiTypeReverbCore::applyLineLengths (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto ms = static_cast<float> (0.001 * sampleRate);
    for (int i = 0; i < 32; ++i)
    {
        const float length = lengthSamples (lengthScale * rec[recordColumn::cascadeTimesMs + i] * ms, 2.0f);
        moveTap (cascadeTaps[static_cast<std::size_t> (i)], sm::cascadeLength + i, length, immediate);
        setSmootherOutright (sm::cascadeLength + i, length);
    }
    for (int k = 0; k < 8; ++k)
    {
        const float seconds = sizeFactor * rec[lateTimeOrder[static_cast<std::size_t> (k)]] * 0.001f;
        moveLateTap (k, lengthSamples (seconds * static_cast<float> (sampleRate), 4.0f), immediate);
        setSmoother (sm::lateMidGain + k, decayGain (seconds, decayT), immediate);
        setSmoother (sm::lateLowGain + k, decayGain (seconds, lowFactor * decayT), immediate);
        setSmoother (sm::lateHighGain + k, decayGain (seconds, highFactor * decayT), immediate);
    }
}

void MultiTypeReverbCore::applyPredelay (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto fs = static_cast<float> (sampleRate);
    const float p = (rec[recordColumn::predelayOffsetMs] + params.predelayMs) * 0.001f * fs;
    if (immediate)
    {
        for (auto& tap : predelayTaps)
            idleTap (tap, p);
        setSmootherOutright (sm::predelay, std::max (p, 0.0f));
        return;
    }
    const float current = smootherValue (sm::predelay);
    if (std::fabs (p - current) > 0.008f * fs)
    {
        for (auto& tap : predelayTaps)
            tap.setDelay (current, p, sampleRate);
        setSmootherOutright (sm::predelay, std::max (p, 0.0f));
    }
    else
    {
        setSmoother (sm::predelay, std::max (p, 0.0f), false);
    }
}

void MultiTypeReverbCore::applyDiffusion (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto prof = getReverbTypeProfile (params.type);
    const float d = std::clamp (finiteOr (params.diffusionPercent / 100.0f, 0.0f), 0.0f, 1.0f);
    const float b = finiteOr (rec[recordColumn::diffusionBump], 0.0f);
    const float amount = std::clamp (d + 2.6f * b * d * (1.0f - d), 0.0f, 1.0f);
    setSmoother (sm::diffusion, amount, immediate);
    diffusionShape = smoothstep (amount);
    setSmoother (sm::inputClusterFloor, std::clamp (prof[1], 0.0f, 0.45f), immediate);
    setSmoother (sm::outputTapsAWeight, std::clamp (prof[2], 0.25f, 1.0f), immediate);
    setSmoother (sm::inputClusterSpread, std::clamp (prof[3], 0.0f, 1.0f), immediate);
}

void MultiTypeReverbCore::applyEarlyReflections (bool immediate) noexcept
{
    const auto prof = getReverbTypeProfile (params.type);
    const EarlyReflectionPattern* pattern = &getEarlyReflectionPattern (params.type);
    const float scale = std::clamp (std::sqrt (sizeFactor), 0.72f, 1.28f);
    if (prof[6] > kStageOn || prof[7] > kStageOn || prof[8] > kStageOn || prof[9] > kStageOn)
    {
        earlyWanted = true;
        if (earlyActive)
        {
            setEarlyPattern (pattern, scale, immediate);
            if (immediate)
                earlyLevel.setCurrentAndTargetValue (1.0f);
            else
                earlyLevel.setTargetValue (1.0f);
        }
        else
        {
            patternInForce = pattern;
            patternScale = scale;
            clearEarlyReflections();
            earlyActive = true;
            setEarlyPattern (pattern, scale, true);
            earlyLevel.setCurrentAndTargetValue (0.0f);
            earlyLevel.setTargetValue (1.0f);
        }
    }
    else
    {
        earlyWanted = false;
        patternInForce = pattern;
        patternScale = scale;
        earlyLevel.setTargetValue (0.0f);
        if (immediate)
        {
            clearEarlyReflections();
            earlyActive = false;
            earlyLevel.setCurrentAndTargetValue (0.0f);
        }
    }

    setSmoother (sm::earlyToLateA, std::clamp (lerp (prof[6], prof[7], diffusionShape), 0.0f, kWeightLimit), immediate);
    setSmoother (sm::earlyToCluster, std::clamp (prof[8], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::earlyToCascade, std::clamp (prof[9], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::clusterToLateA, std::clamp (lerp (prof[10], prof[11], diffusionShape), 0.0f, kWeightLimit),
                 immediate);
    setSmoother (sm::clusterToCascade, std::clamp (prof[12], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::clusterToLateB, std::clamp (prof[13], 0.0f, kWeightLimit), immediate);
}

void MultiTypeReverbCore::applyClusterNetwork (bool immediate) noexcept
{
    const auto prof = getReverbTypeProfile (params.type);
    const auto fs = static_cast<float> (sampleRate);
    clusterDecay = lerp (prof[16], prof[17], diffusionShape);
    if (prof[10] > kStageOn || prof[11] > kStageOn || prof[12] > kStageOn || prof[13] > kStageOn)
    {
        clusterWanted = true;
        if (clusterRunning && clusterInput)
        {
            if (immediate)
                clusterLevel.setCurrentAndTargetValue (1.0f);
            else
                clusterLevel.setTargetValue (1.0f);
        }
        else
        {
            clearClusterNetwork();
            clusterRunning = clusterInput = true;
            clusterLevel.setCurrentAndTargetValue (0.0f);
            clusterLevel.setTargetValue (1.0f);
        }
        clusterTailLimit = std::max (1, static_cast<std::int32_t> (std::clamp (1.5f * clusterDecay, 0.25f, 2.0f) * fs));
    }
    else
    {
        clusterWanted = false;
        if (clusterRunning)
        {
            if (clusterInput)
            {
                clusterInput = false;
                clusterQuietCount = clusterTailCount = 0;
            }
            clusterLevel.setTargetValue (0.0f);
            if (immediate)
            {
                clearClusterNetwork();
                clusterRunning = clusterInput = false;
                clusterLevel.setCurrentAndTargetValue (0.0f);
            }
        }
    }

    setSmoother (sm::cascadeToLateA, std::clamp (prof[14], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::cascadeToLateB, std::clamp (prof[15], 0.0f, kWeightLimit), immediate);
    applyDiffuserConfig (makeDiffuserConfig (params.type, lengthScale, sampleRate), immediate);
    setSmoother (sm::echoWeight, std::clamp (prof[20], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::resonatorWeight, std::clamp (prof[21], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::outputLift, std::clamp (prof[22], 0.0f, 0.35f), immediate);
    setSmoother (sm::tapsAEchoWeight, std::clamp (prof[4], 0.15f, 1.0f), immediate);
    setSmoother (sm::tapsBEchoWeight, std::clamp (prof[5], 0.45f, 1.0f), immediate);

    const auto& times = clusterLineTimesMs (params.type);
    for (int k = 0; k < 4; ++k)
    {
        const float length = lengthSamples (lengthScale * times[static_cast<std::size_t> (k)] * 0.001f * fs, 2.0f);
        moveTap (clusterTaps[static_cast<std::size_t> (k)], sm::clusterLength + k, length, immediate);
        setSmootherOutright (sm::clusterLength + k, length);
        const float g =
            clusterDecay > kStageOn
                ? std::clamp (std::pow (0.001f, (length / fs) / std::max (clusterDecay, 0.001f)), 0.0f, kMaxLineGain)
                : 0.0f;
        setSmoother (sm::clusterFeedback + k, std::clamp (finiteOr (g, 0.0f), 0.0f, kMaxClusterFeedback), immediate);
    }

    const auto& positions = inputClusterTapPositions (params.type);
    for (int k = 0; k < 8; ++k)
    {
        const float length = lengthSamples (prof[0] * positions[static_cast<std::size_t> (k)] * 0.001f * fs, 2.0f);
        const float old = smootherValue (sm::inputClusterTime + k);
        for (int side = 0; side < 2; ++side)
        {
            auto& tap = inputClusterTaps[static_cast<std::size_t> (8 * side + k)];
            if (immediate)
                idleTap (tap, length);
            else
                tap.setDelay (old, length, sampleRate);
        }
        setSmootherOutright (sm::inputClusterTime + k, length);
    }
}

void MultiTypeReverbCore::applyLevelsAndModulation (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto prof = getReverbTypeProfile (params.type);
    const auto& vv = getVariantVoicing (params.variant);
    const auto ms = static_cast<float> (0.001 * sampleRate);
    namespace rc = recordColumn;

    setSmoother (sm::earlyLevelPercent, params.earlyLevelPercent / 100.0f, immediate);
    setSmoother (sm::lateLevelPercent, params.lateLevelPercent / 100.0f, immediate);
    setSmoother (sm::earlySumWeight, rec[rc::earlySumWeight], immediate);
    setSmoother (sm::lateBWeight, rec[rc::lateBWeight], immediate);
    setSmoother (sm::modRate, params.modRateHz, immediate);

    const float depthShape = std::pow (std::clamp (params.modDepthPercent / 100.0f, 0.0f, 1.0f), 1.35f);
    const float sizeDepth = std::clamp (0.92f + 0.2f * (sizeFactor - 0.68f) / (1.55f - 0.68f), 0.92f, 1.12f);
    setSmoother (sm::lateModDepth,
                 depthShape * 2.6f * vv.modulationFactor * rec[rc::lateModDepthFactor] * prof[23] * sizeDepth,
                 immediate);
    driveCurve = depthCurve (params.drivePercent);
    setSmoother (sm::lateDrive, std::clamp ((vv.driveOffset + rec[rc::lateDriveOffset]) * driveCurve, 0.0f, 0.85f),
                 immediate);

    setSmoother (sm::outputLevel, vv.outputLevelFactor * rec[rc::outputLevel], immediate);
    setSmoother (sm::lateInputGain, rec[rc::lateInputGain], immediate);
    setSmoother (sm::bloomAmount, rec[rc::bloomAmount], immediate);
    setSmoother (sm::bloomLength, rec[rc::bloomLengthMs] * ms, immediate);
    setSmoother (sm::bloomDecay,
                 rec[rc::bloomAmount] > 0.0f ? std::exp (-1.0f / std::max (rec[rc::bloomDecayMs] * ms, 1.0f)) : 0.0f,
                 immediate);

    setSmoother (
        sm::cascadeBlend,
        std::clamp (std::clamp (1.0f + 0.1f * (sizeFactor - 1.0f), 0.95f, 1.06f) * rec[rc::cascadeBlend], 0.0f, 1.0f),
        immediate);
    setSmoother (sm::rotation, std::clamp (rec[rc::rotation], 0.0f, 1.0f), immediate);
    setSmoother (sm::echoLevel, std::clamp (rec[rc::echoLevel], 0.0f, kWeightLimit), immediate);
    setSmoother (sm::echoFeedback, std::clamp (rec[rc::echoFeedback], 0.0f, 0.92f), immediate);
    setSmoother (sm::echoCrossFeed, std::clamp (rec[rc::echoCrossFeed], 0.0f, 1.0f), immediate);
    setSmoother (sm::echoDrive, std::clamp (driveCurve * rec[rc::echoDriveFactor], 0.0f, 0.85f), immediate);

    const auto fs = static_cast<float> (sampleRate);
    const float e1 = clampUpperWins (rec[rc::echoLowerEdgeHz], 10.0f, 0.36f * fs);
    const float e2 = clampUpperWins (rec[rc::echoUpperEdgeHz], 1.25f * e1, 0.45f * fs);
    setSmoother (sm::echoLowerEdge, onePoleCoefficient (e1, sampleRate), immediate);
    setSmoother (sm::echoUpperEdge, onePoleCoefficient (e2, sampleRate), immediate);
    setSmoother (sm::echoModDepth, depthShape * rec[rc::echoModDepthMs] * vv.modulationFactor * ms, immediate);
}

void MultiTypeReverbCore::applyEchoTaps (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto ms = static_cast<float> (0.001 * sampleRate);
    namespace rc = recordColumn;
    float sumL = 0.0f, sumR = 0.0f, squaresL = 0.0f, squaresR = 0.0f, longest = 2.0f;
    for (int k = 0; k < 8; ++k)
    {
        const float length =
            lengthSamples (rec[rc::echoTimesMs + k] * rec[rc::echoTimeFactor] * echoTimeScale * ms, 2.0f);
        const float old = smootherValue (sm::echoTime + k);
        for (int side = 0; side < 2; ++side)
        {
            auto& tap = echoTaps[static_cast<std::size_t> (8 * side + k)];
            if (immediate)
                idleTap (tap, length);
            else
                tap.setDelay (old, length, sampleRate);
        }
        setSmootherOutright (sm::echoTime + k, length);

        const float pan = std::clamp (rec[rc::echoPans + k], -1.0f, 1.0f);
        const float gain = std::max (rec[rc::echoGains + k], 0.0f);
        const float left = std::sqrt ((1.0f - pan) / 2.0f) * gain;
        const float right = std::sqrt ((1.0f + pan) / 2.0f) * gain;
        setSmoother (sm::echoLeftGain + k, left, immediate);
        setSmoother (sm::echoRightGain + k, right, immediate);
        sumL += left;
        sumR += right;
        squaresL += left * left;
        squaresR += right * right;
        longest = std::max (longest, length);
    }
    const float l1 = std::max (sumL, sumR);
    const float l2 = std::sqrt (std::max (squaresL, squaresR));
    const float a = l1 > 1.0f ? kMaxEchoFeedback / l1 : kMaxEchoFeedback;
    const float b = l2 > 1.0f ? kMaxEchoFeedback / l2 : kMaxEchoFeedback;
    setSmoother (sm::echoFeedbackLimit, std::min (a + 0.35f * (b - a), kMaxEchoFeedback), immediate);
    echoQuietLimit = static_cast<std::int32_t> (std::ceil (longest)) + 4;
}

void MultiTypeReverbCore::applyResonatorsDuckerAndFilters (bool immediate) noexcept
{
    const auto& rec = getReverbTypeRecord (params.type);
    const auto fs = static_cast<float> (sampleRate);
    namespace rc = recordColumn;
    const float radius48k = std::clamp (rec[rc::resonatorRadius], 0.8f, 0.99935f);
    const float r = std::clamp (std::pow (radius48k, 48000.0f / std::max (fs, 1.0f)), 0.8f, 0.99995f);
    for (int k = 0; k < 4; ++k)
    {
        const float f =
            clampUpperWins (rec[rc::resonatorHz + k] / std::sqrt (std::max (sizeFactor, 0.25f)), 35.0f, 0.414f * fs);
        setSmoother (sm::resonatorA1 + k, 2.0f * r * std::cos (2.0f * vyrMath::pi<float> * f / fs), immediate);
        setSmoother (sm::resonatorA2 + k, -r * r, immediate);
        setSmoother (sm::resonatorGain + k, 1.8f * (1.0f - r), immediate);
    }
    setSmoother (sm::resonatorLevel, std::clamp (rec[rc::resonatorLevel], 0.0f, 1.0f), immediate);
    setSmoother (sm::duckerAmount, std::clamp (rec[rc::duckerAmount], 0.0f, 0.96f), immediate);
    setSmoother (sm::duckerRecovery, std::exp (-1.0f / std::max (rec[rc::duckerRecoveryMs] * 0.001f * fs, 1.0f)),
                 immediate);

    setSmoother (sm::crossover, onePoleCoefficient (crossoverHz, sampleRate), immediate);
    setSmoother (sm::damping, onePoleCoefficient (dampingHz, sampleRate), immediate);
    setSmoother (sm::lowCut, onePoleCoefficient (lowCutHz, sampleRate), immediate);
    setSmoother (sm::highCut, onePoleCoefficient (highCutHz, sampleRate), immediate);

    if (rec[rc::echoLevel] > kStageOn || rec[rc::echoFeedback] > kStageOn)
    {
        echoActive = true;
        echoQuietCount = 0;
    }
    if (rec[rc::resonatorLevel] > kStageOn)
    {
        resonatorActive = true;
        resonatorQuietCount = 0;
    }
}

// ---------------------------------------------------------------------------------------------

void MultiTypeReverbCore::setEarlyPattern (const EarlyReflectionPattern* pattern, float scale, bool immediate) noexcept
{
    const EarlyReflectionPattern* p = pattern != nullptr ? pattern : &getEarlyReflectionPattern (0);
    const float s = std::clamp (finiteOr (scale, 1.0f), 0.72f, 1.28f);
    patternInForce = p;
    patternScale = s;

    auto& active = earlySlots[activeSlot ? 0u : 1u];
    auto& inactive = earlySlots[activeSlot ? 1u : 0u];
    if (!immediate && !earlyActive)
    {
        for (auto& slot : earlySlots)
            slot.assign (p, s, sampleRate);
        switchState = 0;
        switchPending = false;
        return;
    }
    if (!immediate && active.pattern != nullptr)
    {
        const bool sameTable = active.pattern == p;
        if (sameTable && std::fabs (s - active.scale) < kPatternScaleTolerance)
            return;
        if (switchState != 0 || (sameTable && samplesSinceSwitch < patternMinimumGap))
        {
            pendingPattern = p;
            pendingScale = s;
            switchPending = true;
            return;
        }
        inactive.clear();
        inactive.assign (p, s, sampleRate);
        switchPosition = 1.0f;
        switchStep = static_cast<float> (1.0 / std::max (0.1 * sampleRate, 1.0));
        switchHold = static_cast<std::int32_t> (std::ceil (longestTapTimeMs (*p) * s * 0.001 * sampleRate)) + 8;
        switchState = 1;
        return;
    }
    for (auto& slot : earlySlots)
        slot.assign (p, s, sampleRate);
    switchPosition = 1.0f;
    switchHold = 0;
    samplesSinceSwitch = 0;
    switchPending = false;
    switchState = 0;
}

void MultiTypeReverbCore::applyDiffuserConfig (const DiffuserConfig& config, bool immediate) noexcept
{
    diffuserConfig = config;
    auto& active = diffuserSlots[activeDiffuser ? 0u : 1u];
    auto& inactive = diffuserSlots[activeDiffuser ? 1u : 0u];
    if (immediate)
    {
        for (auto& slot : diffuserSlots)
            slot.configure (config);
        diffuserState = 0;
        diffuserPending = false;
        diffuserPosition = 1.0f;
        diffuserHold = 0;
        return;
    }
    const auto& now = active.config;
    if (config.kind == now.kind && config.stageAOn == now.stageAOn && config.stageBOn == now.stageBOn &&
        std::fabs (config.stageAGain - now.stageAGain) < kDiffuserGainTolerance &&
        std::fabs (config.stageBGain - now.stageBGain) < kDiffuserGainTolerance)
    {
        active.retune (config, sampleRate);
        return;
    }
    if (diffuserState != 0)
    {
        pendingDiffuser = config;
        diffuserPending = true;
        return;
    }
    inactive.configure (config);
    diffuserStep = static_cast<float> (1.0 / std::max (0.12 * sampleRate, 1.0));
    if (config.stageAOn || config.stageBOn)
    {
        float longest = 0.0f;
        if (config.stageAOn)
            longest += *std::max_element (config.stageALengths.begin(), config.stageALengths.end());
        if (config.stageBOn)
            longest += *std::max_element (config.stageBLengths.begin(), config.stageBLengths.end());
        diffuserHold = std::max (static_cast<std::int32_t> (0.02 * sampleRate),
                                 static_cast<std::int32_t> (std::ceil (longest)) + 8);
        diffuserState = 1;
        diffuserPosition = 1.0f;
    }
    else
    {
        diffuserHold = 0;
        diffuserState = 2;
        diffuserPosition = 0.0f;
    }
}

void MultiTypeReverbCore::clearEarlyReflections() noexcept
{
    for (auto& slot : earlySlots)
    {
        slot.clear();
        slot.assign (patternInForce, patternScale, sampleRate);
    }
    activeSlot = true;
    switchState = 0;
    switchPending = false;
    switchHold = 0;
    switchPosition = 1.0f;
    samplesSinceSwitch = 0;
}

void MultiTypeReverbCore::clearClusterNetwork() noexcept
{
    for (auto& line : clusterLines)
        line.empty();
    for (auto& tap : clusterTaps)
        settleTap (tap);
    clusterFilters.fill (0.0f);
    clusterQuietCount = clusterTailCount = 0;
    clusterPeak = 0.0f;
}

// ---------------------------------------------------------------------------------------------

void EarlyReflectionSlot::assign (const EarlyReflectionPattern* newPattern, float newScale, double sampleRate) noexcept
{
    pattern = newPattern != nullptr ? newPattern : &getEarlyReflectionPattern (0);
    scale = std::isfinite (newScale) ? newScale : 1.0f;
    const float s = std::clamp (scale, 0.72f, 1.28f);
    const auto fs = static_cast<float> (sampleRate);
    float squares = 0.0f;
    for (std::size_t i = 0; i < 10; ++i)
    {
        const auto& tap = pattern->taps[i];
        const auto half =
            [&] (const EarlyReflectionTapHalf& h, float& near, float& far, float& pole, float& wa, float& wb)
        {
            const float d = s * h.timeMs * 0.001f * fs;
            const float sp = std::clamp (h.spread, -0.95f, 0.95f);
            const float f =
                std::min (0.45f * fs, std::max (16000.0f - 11800.0f * std::clamp (h.tone, 0.0f, 1.0f), 1.0f));
            pole = std::exp (-2.0f * vyrMath::pi<float> * f / fs);
            near = std::max ((1.0f + 0.012f * sp) * d, 1.0f); // read of the left line
            far = std::max ((1.0f - 0.009f * sp) * d, 1.0f);  // read of the right line
            wa = std::sqrt ((1.0f - sp) / 2.0f);
            wb = std::sqrt ((1.0f + sp) / 2.0f);
        };
        float waL, wbL, waR, wbR;
        half (tap.left, delays[i][0], delays[i][1], poles[i][0], waL, wbL);
        half (tap.right, delays[i][3], delays[i][2], poles[i][1], waR, wbR);
        weights[i] = { tap.left.gain * waL, tap.left.gain * wbL, tap.right.gain * waR, tap.right.gain * wbR };
        squares += tap.left.gain * tap.left.gain + tap.right.gain * tap.right.gain;
    }
    normaliser = squares > 1e-12f ? 0.72f / std::sqrt (squares) : 0.0f;
}

void EarlyReflectionSlot::clear() noexcept
{
    lineL.empty();
    lineR.empty();
    states.fill (0.0f);
}

std::array<float, 2> EarlyReflectionSlot::process (float inL, float inR) noexcept
{
    float left = 0.0f, right = 0.0f;
    if (pattern != nullptr)
    {
        for (std::size_t i = 0; i < 10; ++i)
        {
            const auto& d = delays[i];
            const auto& w = weights[i];
            float* st = &states[4 * i];
            const float a = poles[i][0], a2 = poles[i][1];
            st[0] = vyrDsp::finiteOrZero ((1.0f - a) * lineL.read (d[0]) + a * st[0]);
            st[1] = vyrDsp::finiteOrZero ((1.0f - a) * lineR.read (d[1]) + a * st[1]);
            st[2] = vyrDsp::finiteOrZero ((1.0f - a2) * lineR.read (d[2]) + a2 * st[2]);
            st[3] = vyrDsp::finiteOrZero ((1.0f - a2) * lineL.read (d[3]) + a2 * st[3]);
            left += 0.86f * w[0] * st[0] + 0.14f * w[1] * st[1];
            right += 0.14f * w[0] * st[0] + 0.86f * w[1] * st[1];
            right += 0.14f * w[2] * st[3] + 0.86f * w[3] * st[2];
            left += 0.14f * w[3] * st[2] + 0.86f * w[2] * st[3];
        }
    }
    lineL.write (inL);
    lineR.write (inR);
    return { vyrDsp::finiteOrZero (left * normaliser), vyrDsp::finiteOrZero (right * normaliser) };
}

// ---------------------------------------------------------------------------------------------

void DiffuserSlot::configure (const DiffuserConfig& c) noexcept
{
    config = c;
    for (std::size_t i = 0; i < 8; ++i)
    {
        pairs[i].reset (c.stageALengths[i]);
        pairs[8 + i].reset (c.stageBLengths[i]);
    }
}

void DiffuserSlot::retune (const DiffuserConfig& c, double sampleRate) noexcept
{
    for (std::size_t i = 0; i < 8; ++i)
    {
        if (c.stageAOn)
            pairs[i].retune (c.stageALengths[i], sampleRate);
        if (c.stageBOn)
            pairs[8 + i].retune (c.stageBLengths[i], sampleRate);
    }
    config = c;
}

void DiffuserSlot::settle() noexcept
{
    for (auto& pair : pairs)
    {
        pair.nextDelay = pair.requestedDelay = pair.currentDelay;
        pair.retuneState = 0;
        pair.retunePending = false;
        pair.holdCountdown = 0;
        pair.crossfadePos = 1.0f;
    }
}
