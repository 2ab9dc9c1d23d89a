/*
 * Runs one reverb model at a time by routing setModel, setSize, reset and each sample to whichever
 * family object the model's family names. For voiced models it wraps that family in processVoiced,
 * which adds scaled parameters, an outer two-line feedback loop, drift motion and output gains.
 * Families 0-2 share one pool of sample buffers: prepare fills the pool with each prepared
 * family's buffers by size rank, and lendBuffers hands it to the family playing. lendPool and
 * returnPool let outside code borrow the pool while the engine is idle. prepare must run before
 * setModel, and setModel sets the voicing and family that every later process call reads.
 */
#include "dsp/reverb/families/ReverbFamilyEngine.h"

#include "dsp/primitives/DspPrimitives.h"
#include "dsp/primitives/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
using vyrDsp::finiteOr;

// Spare samples added after the longest computed read has been rounded up to whole samples.
constexpr int kLoopCapacityMarginSamples = 32;
// Sizing the lines with this factor covers any size, because updateOuterLoopLengths clamps size to
// 0.45..1.85 before taking the root.
constexpr double kLongestLoopSizeRoot = 1.3601470508735443; // sqrt of the largest loop size, 1.85
constexpr double kLongerLoopRatio = 1.013;                  // the second loop line's share
constexpr double kLoopMarginMs = 1.0;
constexpr int kLastVoiceModelId = 750;
// Floor for each loop line's delay, which is also used when the computed length is NaN or
// infinite.
constexpr float kShortestLoopSamples = 2.0f;
// Bounds what the loop lines store, whatever the feedback and drive produce.
constexpr float kLoopWriteLimit = 3.5f;
constexpr float kSilentLoopAmount = 1e-6f; // a voicing's loop at or below this amount does not run
constexpr int kLastExtendedFdnRow = 127;   // rows 0..63 are FDN mode 0, 64..127 mode 1
// Only this id runs the multi-type voice with type 18; every other model of that family gets type
// 16.
constexpr int kMultiTypeModelWithType18 = 749;
// Used when prepare gets no reach; prepare multiplies it by each base family's largest size scale.
const float kLargestVoiceSizeFactor = modelSizeFactor (200.0f); // the largest size a model voice gives

// Seed XOR, phase A and the two rate factors of the output LFOs (1 and 2 move width and balance)
// and the loop LFOs (3 and 4 modulate the outer loop reads).
struct DriftLfoSetup
{
    std::uint32_t seedXor;
    float phaseA;
    float rateFactorA;
    float rateFactorB;
};
// Entry i sets up driftLfos[i] in prepare, where the entries are reapplied on every call.
constexpr DriftLfoSetup kDriftLfoSetups[4] = {
    { 0x7929u, 0.31f, 0.43f, 0.17f },
    { 0x2bb49u, 1.79f, 0.37f, 0.23f },
    { 0x16389u, 0.91f, 0.29f, 0.11f },
    { 0x39dd8u, 2.37f, 0.23f, 0.13f },
};

bool isExtendedModel (int id) noexcept
{
    return id >= kFirstExtendedModelId && id <= kLastExtendedModelId;
}

// Voiced models go through processVoiced: every derived model, and those extended models whose row
// is of the base-family kind. An id that has no extended row is unvoiced unless it is derived.
bool isVoicedModel (int id) noexcept
{
    if (id >= kFirstDerivedModelId && id <= kLastDerivedModelId)
        return true;
    const auto* row = getExtendedModelRow (id);
    return row != nullptr && row->kind == kExtendedKindBaseFamily;
}

} // namespace

// Returns false and calls nothing for families 8-10 and for any unknown family, so callers fall
// through to the FDN or multi-type handling.
template <typename Fn> bool ReverbFamilyEngine::withActiveBaseFamily (Fn&& fn)
{
    switch (family)
    {
    case ReverbFamily::LoopAllpassReverb:
        fn (loopAllpass);
        return true;
    case ReverbFamily::QuadLineReverb:
        fn (quadLine);
        return true;
    case ReverbFamily::AllpassChainReverb:
        fn (allpassChain);
        return true;
    case ReverbFamily::TappedGateReverb:
        fn (tappedGate);
        return true;
    case ReverbFamily::EarlyReflectionReverb:
        fn (earlyReflection);
        return true;
    case ReverbFamily::AllpassDispersionReverb:
        fn (allpassDispersion);
        return true;
    case ReverbFamily::ReducedRateReverb:
        fn (reducedRate);
        return true;
    case ReverbFamily::RotatingMatrixReverb:
        fn (rotatingMatrix);
        return true;
    case ReverbFamily::FdnDelayVoiceMode0:
    case ReverbFamily::FdnDelayVoiceMode1:
    case ReverbFamily::MultiTypeReverbVoice:
    default:
        return false;
    }
}

// f is numbered in the same order as prepare's bits 0-2; any other f calls nothing and returns
// false.
template <typename Fn> bool ReverbFamilyEngine::withPooledFamily (int f, Fn&& fn)
{
    switch (f)
    {
    case 0:
        fn (loopAllpass);
        return true;
    case 1:
        fn (quadLine);
        return true;
    case 2:
        fn (allpassChain);
        return true;
    default:
        return false;
    }
}

// Called once for each prepared family 0-2, after that family's prepare has allocated its buffers.
// It records their sizes and slots, then moves the buffers into the pool, leaving the family
// holding none.
void ReverbFamilyEngine::poolBuffers (int f)
{
    auto& sizes = pooledSizes[f];
    auto& slots = pooledSlots[f];
    sizes.clear();
    withPooledFamily (f, [&sizes] (auto& member)
                      { member.forEachBuffer ([&sizes] (std::vector<float>& b) { sizes.push_back (b.size()); }); });

    // Slot of each buffer: its rank by size, largest first.
    std::vector<std::size_t> order (sizes.size());
    // Example: sizes {100, 300, 200} sort to order {1, 2, 0}, which gives slots {2, 0, 1}.
    // stable_sort keeps equal sizes in visiting order, so they take consecutive slots.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [&sizes] (std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    slots.assign (sizes.size(), 0);
    for (std::size_t rank = 0; rank < order.size(); ++rank)
        slots[order[rank]] = rank;
    // The pool only grows, so it ends with as many slots as the family with the most buffers.
    if (bufferPool.size() < sizes.size())
        bufferPool.resize (sizes.size());

    // The pool keeps the larger of its slot's buffer and this family's; the other is freed.
    std::size_t i = 0;
    withPooledFamily (f,
                      [this, &slots, &i] (auto& member)
                      {
                          member.forEachBuffer (
                              [this, &slots, &i] (std::vector<float>& b)
                              {
                                  // Taking the family's vector leaves the family's buffer empty.
                                  // If the slot already has at least this capacity, the taken
                                  // storage is freed when `taken` goes out of scope.
                                  std::vector<float> taken;
                                  taken.swap (b);
                                  auto& slot = bufferPool[slots[i++]];
                                  if (slot.capacity() < taken.size())
                                      slot.swap (taken);
                              });
                      });
}

void ReverbFamilyEngine::exchangeBuffers (int holder, bool lend) noexcept
{
    // Swapping back and forth moves no samples and allocates nothing: a slot's capacity covers
    // every family's buffer in it.
    std::size_t i = 0;
    // i walks the buffers in the same forEachBuffer order that poolBuffers recorded, so the k-th
    // buffer finds its own size and slot.
    withPooledFamily (holder,
                      [this, holder, lend, &i] (auto& member)
                      {
                          member.forEachBuffer (
                              [this, holder, lend, &i] (std::vector<float>& b)
                              {
                                  const std::size_t k = i++;
                                  b.swap (bufferPool[pooledSlots[holder][k]]);
                                  // When lending, the slot's vector is resized to this family's
                                  // size within its capacity. When giving back, the slot keeps
                                  // whatever size the family left, and the next lend resizes it.
                                  if (lend)
                                      b.resize (pooledSizes[holder][k]);
                              });
                      });
}

void ReverbFamilyEngine::lendBuffers (int f) noexcept
{
    // Does nothing while the pool is lent, when f already holds it, or for families outside 0-2,
    // so prepare and setModel may pass any family.
    if (poolLent || f == bufferHolder || f < 0 || f >= kPooledFamilyCount)
        return;
    takeBuffersBack();
    // A family that was not prepared recorded no sizes, so it takes nothing and no family holds
    // the pool.
    if (pooledSizes[f].empty())
        return;
    exchangeBuffers (f, true);
    bufferHolder = f;
}

void ReverbFamilyEngine::lendPool() noexcept
{
    if (poolLent)
        return;
    takeBuffersBack();
    // Set only after the buffers are taken back, so every slot sits in the pool while it is lent;
    // lendBuffers then refuses until returnPool runs.
    poolLent = true;
}

void ReverbFamilyEngine::takeBuffersBack() noexcept
{
    if (bufferHolder >= 0)
        exchangeBuffers (bufferHolder, false);
    bufferHolder = -1;
}

void ReverbFamilyEngine::returnPool() noexcept
{
    if (!poolLent)
        return;
    // The flag clears first so that lendBuffers does not refuse. The buffers go to the family
    // active now, which need not be the one that held them before lendPool.
    poolLent = false;
    lendBuffers (static_cast<int> (family));
}

ReverbFamilyEngine::ReverbFamilyEngine() = default;
ReverbFamilyEngine::~ReverbFamilyEngine() = default;

void ReverbFamilyEngine::prepare (double newSampleRate, int familyMask, const ReverbModelReach* reach,
                                  VectorWidth width)
{
    // Stored before any family prepare, because every family and the loop capacity below read it.
    sampleRate = usableSampleRate (newSampleRate);
    // The models the buffers are sized for: those of the reach, else every model.
    const auto forEachModel = [reach] (auto&& fn)
    {
        if (reach == nullptr)
            for (int id = 0; id <= kLastVoiceModelId; ++id)
                fn (id);
        else
            for (const int id : reach->modelIds)
                fn (id);
    };
    // Example: with every bit set and a reach whose models all belong to families 1 and 8, only
    // bits 1 and 8 remain.
    if (reach != nullptr)
    {
        std::uint32_t reachedFamilies = 0;
        forEachModel ([&reachedFamilies] (int id)
                      { reachedFamilies |= 1u << static_cast<unsigned> (getModelInfo (id).family); });
        familyMask = static_cast<int> (static_cast<std::uint32_t> (familyMask) & reachedFamilies);
    }
    const auto wants = [familyMask] (int f) { return ((static_cast<unsigned> (familyMask) >> f) & 1u) != 0; };

    // The shared buffers go back to their families' prepare: a family prepared now sizes its
    // own, and one that is not keeps none. Lent buffers must have come back.
    jassert (!poolLent);
    poolLent = false;
    // The holding family's vectors are pool storage. Swapping them with empty vectors and clearing
    // the pool frees all of it before the families allocate again.
    if (bufferHolder >= 0)
        withPooledFamily (bufferHolder, [] (auto& member)
                          { member.forEachBuffer ([] (std::vector<float>& b) { std::vector<float>().swap (b); }); });
    bufferHolder = -1;
    bufferPool.clear();
    for (auto& sizes : pooledSizes)
        sizes.clear();

    // Families 0 and 2 size their buffers for the largest size they will be given: the largest
    // the model voice gives (200 %, or the reach's largest) scaled by the largest size scale of
    // their models.
    float largestScale[3] = { 0.0f, 0.0f, 0.0f };
    // largestScale[f] ends as the largest sizeScale among the models of family f, or 0 when there
    // are none.
    forEachModel (
        [&largestScale] (int id)
        {
            if (const auto f = static_cast<int> (getModelInfo (id).family); f < 3)
                largestScale[f] = std::max (largestScale[f], makeModelVoicing (id).sizeScale);
        });
    const float largestFactor = reach != nullptr ? reach->largestSizeFactor : kLargestVoiceSizeFactor;
    const auto largestSize = [&largestScale, largestFactor] (int f) { return largestFactor * largestScale[f]; };

    // With a reach, families 0 and 2 size for the rows of its models alone.
    std::vector<int> reachedBaseModels[3];
    if (reach != nullptr)
        forEachModel (
            [&reachedBaseModels] (int id)
            {
                if (const auto f = static_cast<int> (getModelInfo (id).family); f < 3)
                    reachedBaseModels[f].push_back (remapModelId (id));
            });
    const auto rowsOf = [reach, &reachedBaseModels] (int f)
    { return reach != nullptr ? &reachedBaseModels[f] : nullptr; };

    if (wants (0))
        loopAllpass.prepare (sampleRate, largestSize (0), rowsOf (0), width);
    if (wants (1))
        quadLine.prepare (sampleRate, reach != nullptr ? reach->largestSizeFactor * largestScale[1] : 0.0f, rowsOf (1),
                          width);
    if (wants (2))
        allpassChain.prepare (sampleRate, largestSize (2), rowsOf (2), width);
    if (wants (3))
        tappedGate.prepare (sampleRate);
    if (wants (4))
        earlyReflection.prepare (sampleRate);
    if (wants (5))
        allpassDispersion.prepare (sampleRate);
    if (wants (6))
        reducedRate.prepare (sampleRate);
    if (wants (7))
        rotatingMatrix.prepare (sampleRate);
    if (wants (8))
        fdnVoiceA.prepare (sampleRate);
    if (wants (9))
        fdnVoiceB.prepare (sampleRate);
    // Each call with bit 10 builds a new multi-type voice; assigning it to the unique_ptr destroys
    // the voice held before.
    if (wants (10))
    {
        multiTypeVoice = std::make_unique<MultiTypeReverbVoice>(); // the previous voice goes here
        multiTypeVoice->prepare (sampleRate, 1);
    }
    // Pooling runs after every family prepare, so each buffer is already at its final size.
    // Lending to the current family then makes that family ready to render.
    for (int f = 0; f < kPooledFamilyCount; ++f)
        if (wants (f))
            poolBuffers (f);
    lendBuffers (static_cast<int> (family));

    // The loop lines hold the longest loop a model of the prepared families reaches, at the
    // largest size and the deepest modulation; only voiced models whose loop runs use them.
    // The loop LFOs stay within +-1, so a read lies at most the modulation depth beyond the loop.
    float longestLoopMs = 0.0f, deepestModulationMs = 0.0f;
    forEachModel (
        [&] (int id)
        {
            const auto v = makeModelVoicing (id);
            // Counts only models of prepared families that are voiced and whose loop runs, since
            // processVoiced reads the lines only for those models.
            if (wants (static_cast<int> (getModelInfo (id).family)) && isVoicedModel (id) &&
                v.loopAmount > kSilentLoopAmount)
            {
                longestLoopMs = std::max (longestLoopMs, v.loopLengthMs);
                deepestModulationMs = std::max (deepestModulationMs, std::fabs (v.loopModDepthMs));
            }
        });
    // Example: a 100 ms loop with 2 ms modulation depth at 48 kHz reads at most 1.36015 × 1.013 ×
    // 100 + 2 + 1 ≈ 140.78 ms. That is 6758 samples, so capacity is 6790. With no running loop,
    // capacity is 1 ms of samples plus 32.
    const double longestReadMs =
        kLongestLoopSizeRoot * kLongerLoopRatio * longestLoopMs + deepestModulationMs + kLoopMarginMs;
    const int capacity = static_cast<int> (std::ceil (longestReadMs * 0.001 * sampleRate)) + kLoopCapacityMarginSamples;
    for (auto& line : loopLines)
    {
        line.prepare (capacity);
        line.sampleRate = std::max (sampleRate, 1.0);
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto& s = kDriftLfoSetups[i];
        driftLfos[i].prepare (s.seedXor, s.phaseA, s.rateFactorA, s.rateFactorB);
    }
}

void ReverbFamilyEngine::setModel (int newModelId, float size) noexcept
{
    // Voicing, family and voicingEnabled are set before any family is touched, because
    // updateOuterLoopLengths and every later process call read them.
    modelId = newModelId;
    baseModelId = remapModelId (modelId);
    voicingEnabled = isVoicedModel (modelId);
    voicing = makeModelVoicing (modelId);
    family = getModelInfo (modelId).family;
    currentSize = size;

    // Extended models replay the random walks of their LFOs after every reset.
    const bool reseed = isExtendedModel (modelId);
    loopAllpass.setReseedOnReset (reseed);
    quadLine.setReseedOnReset (reseed);
    allpassChain.setReseedOnReset (reseed);
    earlyReflection.setReseedOnReset (reseed);
    rotatingMatrix.setReseedOnReset (reseed);
    for (auto& lfo : driftLfos)
        lfo.reseedOnReset = reseed;

    // The family sees the size times the voicing's scale, while the FDN voice and the outer loop
    // get the plain size.
    const float familySize = size * voicing.sizeScale;
    const int base = baseModelId;
    lendBuffers (static_cast<int> (family)); // the family's setModel below empties every line
    if (!withActiveBaseFamily ([base, familySize] (auto& f) { f.setModel (base, familySize); }))
    {
        if (auto* voice = activeFdnVoice())
        {
            // The FDN row is the model's offset from the first extended id, clamped to 0..127. An
            // id below the extended range therefore uses row 0, and one beyond it uses row 127.
            voice->modelRow = &extendedModelRows[static_cast<std::size_t> (
                std::clamp (modelId - kFirstExtendedModelId, 0, kLastExtendedFdnRow))];
            voice->setTime (size, true);
        }
    }
    // Runs for every family, voiced or not, so the loop lines always follow the current model's
    // loop length.
    updateOuterLoopLengths (size, true);
}

void ReverbFamilyEngine::setSize (float size, bool immediate) noexcept
{
    // A NaN size never equals currentSize, so it is always passed on.
    if (!immediate && size == currentSize)
        return;
    currentSize = size;

    const float familySize = size * voicing.sizeScale;
    if (!withActiveBaseFamily ([familySize, immediate] (auto& f) { f.setSize (familySize, immediate); }))
        if (auto* voice = activeFdnVoice())
            voice->setTime (size, immediate);
    updateOuterLoopLengths (size, immediate);
}

void ReverbFamilyEngine::updateOuterLoopLengths (float size, bool immediate) noexcept
{
    // A NaN size passes the clamp and gives the shortest loop.
    const double e =
        std::sqrt (static_cast<double> (std::clamp (size, 0.45f, 1.85f))) * voicing.loopLengthMs * 0.001 * sampleRate;
    const auto length = [] (double samples)
    {
        return std::isfinite (samples) && samples > kShortestLoopSamples ? static_cast<float> (samples)
                                                                         : kShortestLoopSamples;
    };
    loopLines[0].setDelay (length (0.991 * e), sampleRate, immediate);
    loopLines[1].setDelay (length (1.013 * e), sampleRate, immediate);
}

void ReverbFamilyEngine::reset() noexcept
{
    // The multi-type voice is reset only when its family is active; the other families' objects
    // keep their state.
    if (!withActiveBaseFamily ([] (auto& f) { f.reset(); }))
    {
        if (auto* voice = activeFdnVoice())
            voice->reset();
        else if (family == ReverbFamily::MultiTypeReverbVoice && multiTypeVoice != nullptr)
            multiTypeVoice->reset();
    }

    // Nothing old is read again; a running glide ends at its target.
    for (auto& line : loopLines)
        line.setDelay (line.delay, sampleRate, true);
    // The loop filters restart from silence together with the lines.
    loopFilterState[0] = loopFilterState[1] = 0.0f;
    for (auto& lfo : driftLfos)
        lfo.reset();
}

void ReverbFamilyEngine::setMultiTypeParameters (const VoiceSetup& setup, bool resetVoice) noexcept
{
    // Ignored unless the multi-type family is active and its voice exists, so a call before a
    // prepare with bit 10 does nothing.
    if (family != ReverbFamily::MultiTypeReverbVoice || multiTypeVoice == nullptr)
        return;

    // The setup's words with the voice's own mix, predelay and levels, and the model's type.
    MultiTypeReverbParams p = multiTypeParamsFromSetup (setup);
    p.mix = 1.0f;
    p.predelayMs = 0.0f;
    p.earlyLevelPercent = 100.0f;
    p.lateLevelPercent = 100.0f;
    p.type = modelId == kMultiTypeModelWithType18 ? 18 : 16;

    // The voice's own ranges are narrower than a model voice's; five fields keep the wider ones.
    // A non-finite field keeps the sanitiser's value.
    auto& voice = *multiTypeVoice;
    // The sanitiser first bounds every field to the voice's own ranges, and the five clamps below
    // then replace five fields with the model-voice ranges. Example: a setup decay of 60 s becomes
    // 40, and a NaN decay keeps the sanitised value.
    voice.params = sanitizeMultiTypeReverbParams (p);
    auto& v = voice.params;
    v.decaySeconds = std::clamp (finiteOr (setup.decay, v.decaySeconds), 0.1f, 40.0f);
    v.dampingHz = std::clamp (finiteOr (setup.dampingHz, v.dampingHz), 500.0f, 22000.0f);
    v.highDecayDb = std::clamp (finiteOr (setup.highDecayDb, v.highDecayDb), -48.0f, 12.0f);
    v.crossoverHz = std::clamp (finiteOr (setup.crossoverHz, v.crossoverHz), 40.0f, 3000.0f);
    v.bassMultiplier = std::clamp (finiteOr (setup.bassMultiplier, v.bassMultiplier), 0.1f, 3.0f);
    // Published after all five overrides, so readers of the snapshot see the final values.
    voice.paramsSnapshot.publish (v);

    // applyParameters runs only on a prepared voice, while resetVoice resets the voice either way.
    if (voice.prepared)
        voice.applyParameters (false);
    if (resetVoice)
        voice.reset();
}

FdnDelayVoice* ReverbFamilyEngine::activeFdnVoice() noexcept
{
    if (family == ReverbFamily::FdnDelayVoiceMode0)
        return &fdnVoiceA;
    if (family == ReverbFamily::FdnDelayVoiceMode1)
        return &fdnVoiceB;
    return nullptr;
}

void ReverbFamilyEngine::processFamily (ReverbOutputFrame& out, float inL, float inR,
                                        const ReverbFamilyParams& p) noexcept
{
    // Base families fill out themselves; an FDN voice returns a whole frame that replaces out.
    if (withActiveBaseFamily ([&out, inL, inR, &p] (auto& f) { f.process (out, inL, inR, p); }))
        return;

    if (auto* voice = activeFdnVoice())
    {
        out = voice->process (inL, inR, p);
        return;
    }

    // Zeroed first, so a family with no object, or the multi-type family without a voice, outputs
    // silence. The multi-type voice receives the frame by pointer.
    out = ReverbOutputFrame{};
    if (family == ReverbFamily::MultiTypeReverbVoice && multiTypeVoice != nullptr)
    {
        float mixed[2] = { 0.0f, 0.0f };
        multiTypeVoice->process (mixed, inL, inR, &out);
    }
}

ReverbOutputFrame& ReverbFamilyEngine::process (ReverbOutputFrame& out, float inL, float inR,
                                                const ReverbFamilyParams& p) noexcept
{
    if (voicingEnabled)
        processVoiced (out, inL, inR, p);
    else
        processFamily (out, inL, inR, p);
    return out;
}

void ReverbFamilyEngine::processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                                     const ReverbFamilyParams& p) noexcept
{
    // An unvoiced loop-allpass, quad-line or allpass-chain family runs the whole stretch in one call.
    if (!voicingEnabled && family == ReverbFamily::AllpassChainReverb)
    {
        allpassChain.processRun (out, inL, inR, count, p);
        return;
    }
    if (!voicingEnabled && family == ReverbFamily::LoopAllpassReverb)
    {
        loopAllpass.processRun (out, inL, inR, count, p);
        return;
    }
    if (!voicingEnabled && family == ReverbFamily::QuadLineReverb)
    {
        quadLine.processRun (out, inL, inR, count, p);
        return;
    }
    // Voiced models and the remaining families fall back to one process call per sample with the
    // same params.
    for (int j = 0; j < count; ++j)
        process (out[j], inL[j], inR[j], p);
}

void ReverbFamilyEngine::processVoiced (ReverbOutputFrame& out, float inL, float inR,
                                        const ReverbFamilyParams& p) noexcept
{
    const auto& v = voicing;
    const double fs = sampleRate;

    // A NaN passes every clamp unchanged; the families and the final flush contain it.
    ReverbFamilyParams q = p;
    // Decay, high decay and low decay are only clamped; the other fields are scaled by the voicing
    // first, then clamped.
    q.decay = std::clamp (p.decay, 0.08f, 80.0f);
    q.diffusion = std::clamp (p.diffusion + v.diffusionOffset, 0.0f, 1.0f);
    q.size = std::clamp (p.size * v.sizeScale, 0.45f, 2.4f);
    q.modRate = std::clamp (p.modRate * v.modRateScale, 0.005f, 20.0f);
    q.modDepth = std::clamp (p.modDepth * v.modDepthScale, 0.0f, 4.0f);
    q.highDecayMultiplier = std::clamp (p.highDecayMultiplier, 0.08f, 2.5f);
    q.lowDecayMultiplier = std::clamp (p.lowDecayMultiplier, 0.1f, 3.0f);
    q.tone = std::clamp (p.tone * v.toneScale, 0.12f, 3.0f);
    q.lowCrossover = std::clamp (p.lowCrossover * v.lowCrossoverScale, 30.0f, 4200.0f);
    q.drive = std::clamp (p.drive * v.driveScale, 0.0f, 4.0f);

    // With inputWidth 1 the family receives inL and inR unchanged, with 0 both channels carry the
    // mid, and above 1 the side is widened.
    const float mid = (inL + inR) * 0.5f;
    const float side = (inL - inR) * 0.5f * v.inputWidth;
    ReverbOutputFrame f;
    processFamily (f, mid + side, mid - side, q);
    f.earlyL *= v.earlyLevel;
    f.earlyR *= v.earlyLevel;
    f.lateL *= v.lateLevel;
    f.lateR *= v.lateLevel;

    // std::max (floor, x) gives the floor for a NaN x.
    const float motionRate = std::max (0.01f, q.modRate * v.driftRateScale);
    // Both output LFOs step every sample whether the loop runs or not; the 1.071 ratio keeps them
    // drifting apart.
    const float d1 = driftLfos[0].next (motionRate, fs);
    const float d2 = driftLfos[1].next (1.071f * motionRate, fs);

    // The loop LFOs step only while the loop runs, so their phase holds still for silent voicings.
    if (v.loopAmount > kSilentLoopAmount)
    {
        const float loopRate = std::max (0.01f, q.modRate * v.loopModRateScale);
        const float d3 = driftLfos[2].next (loopRate, fs);
        const float d4 = driftLfos[3].next (0.931f * loopRate, fs);

        const auto fsF = static_cast<float> (fs);
        // 6.907755 is ln 1000, so g is the per-pass gain that falls 60 dB over decay seconds;
        // dividing by loopFeedback here cancels the loopFeedback multiply in wA. Example: 2400
        // samples, decay 2 s at 48 kHz give g ≈ 0.841, or 0.935 after dividing by a feedback of
        // 0.9. The cap at 1 applies when feedback is below the decay gain.
        float g = std::exp (-6.907755f * loopLines[0].delay / (std::max (0.001f, p.decay) * fsF));
        g = std::min (g / std::max (0.01f, v.loopFeedback), 1.0f);

        const float depth = fsF * 0.001f * v.loopModDepthMs;
        const float ra = loopLines[0].read (depth * d3, true);
        const float rb = loopLines[1].read (-0.83f * depth * d4, true);

        // One-pole coefficient exp(-2π fc / fs), with the cutoff kept between 5 Hz and 0.45 fs.
        // Example: 5 kHz at 48 kHz gives c ≈ 0.520.
        const float c = std::exp (-vyrMath::twoPi<float> * std::clamp (q.tone * v.loopToneHz, 5.0f, 0.45f * fsF) / fsF);
        const float a = onePole (loopFilterState[0], ra * g, c);
        const float b = onePole (loopFilterState[1], rb * g, c);

        // With loopCrossfeed 0 each line feeds itself, with 1 the lines swap, and with 0.5 both
        // are fed the average. 0.82 of the family's late output enters each side.
        const float wA =
            tanhDrive (((b - a) * v.loopCrossfeed + a) * v.loopFeedback + 0.82f * f.lateL, v.loopDrive, q.drive);
        const float wB =
            tanhDrive (((a - b) * v.loopCrossfeed + b) * v.loopFeedback + 0.82f * f.lateR, v.loopDrive, q.drive);
        loopLines[0].line.write (std::clamp (wA, -kLoopWriteLimit, kLoopWriteLimit));
        loopLines[1].line.write (std::clamp (wB, -kLoopWriteLimit, kLoopWriteLimit));

        // n offsets the added loop energy. Example: loopAmount 1 gives k = 0.72 and n = 1 /
        // sqrt(1.114) ≈ 0.947.
        const float k = 0.72f * v.loopAmount;
        const float n = 1.0f / std::sqrt (1.0f + 0.22f * k * k);
        f.lateL = (f.lateL + k * a) * n;
        f.lateR = (f.lateR + k * b) * n;
    }

    // The difference of the output LFOs swings the width, scaled more for the late part than for
    // the early part.
    const float motion = (d1 - d2) * 0.5f * v.outputMotion;
    applyStereoWidth (f.earlyL, f.earlyR, (1.0f + 0.18f * motion) * v.outputWidth);
    applyStereoWidth (f.lateL, f.lateR, (1.0f + 0.34f * motion) * v.outputWidth);

    // The sum of the output LFOs tilts the balance. The clamp keeps the early gains within
    // 0.76..1.24 and the late gains within about 0.827..1.173.
    const float u = std::clamp ((d1 + d2) * 0.24f * v.outputMotion, -0.24f, 0.24f);
    out.earlyL = vyrDsp::finiteOrZero ((1.0f - u) * f.earlyL * v.outputLevel);
    out.earlyR = vyrDsp::finiteOrZero ((1.0f + u) * f.earlyR * v.outputLevel);
    out.lateL = vyrDsp::finiteOrZero ((1.0f - 0.72f * u) * f.lateL * v.outputLevel);
    out.lateR = vyrDsp::finiteOrZero ((1.0f + 0.72f * u) * f.lateR * v.outputLevel);
}
