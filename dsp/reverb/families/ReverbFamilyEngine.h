#pragma once

// Renders one reverb model sample by sample. It holds one object of every reverb family: the
// eight base families 0-7, the two FDN voices that serve as families 8 and 9 and, once prepared
// for it, a multi-type voice as family 10. A model id (0-750) selects the family through the model
// tables; voiced models (derived models, and extended models built on a base family) wrap the
// family in a voicing stage: scaled parameters, input width, an outer feedback loop over two
// modulated lines, slow width and balance motion, and output gains. Plain object on the audio
// thread: every family is held by value, so an engine is large and lives inside its model voice.

#include "dsp/primitives/DelayLinePrimitives.h"
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/reverb/families/FdnDelayVoice.h"
#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/shared/VoiceSetup.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "dsp/reverb/families/EarlyReflectionReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/families/ReducedRateReverb.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "dsp/reverb/families/TappedGateReverb.h"
#include "dsp/simd/VectorWidth.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The models an engine will be given and the largest size factor (modelSizeFactor) it will see
// while one of them plays; an engine prepared for them sizes its buffers for what they reach.
struct ReverbModelReach
{
    std::vector<int> modelIds;
    float largestSizeFactor = 1.0f;
};

class ReverbFamilyEngine
{
public:
    ReverbFamilyEngine();
    ~ReverbFamilyEngine();

    // Allocates the families whose bit (0-10) is set in `familyMask`, the outer loop lines (for
    // the longest loop a model of those families reaches) and new seeds of the output LFOs. Every call with bit 10
    // replaces the family-10 voice. Families 0-2 keep one set of buffers between them (see
    // bufferPool); families 0 and 2 size them for the sizes a model voice gives (up to
    // modelSizeFactor at 200 %), larger sizes reach no further. Selects no model and resets
    // nothing. Given a `reach`, only the families of its models are allocated, and families 0 and
    // 2 and the outer loop lines are sized for those models at its largest size.
    // // audio thread (prepare)
    void prepare (double newSampleRate, int familyMask, const ReverbModelReach* reach = nullptr,
                  VectorWidth width = widestVectorWidth());

    // Selects model `newModelId` (0-750) and applies `size` to its family and the outer loop at
    // once; the caller resets the engine after a change of model. A family 0-2 that was not
    // playing takes the shared buffers and starts with empty lines. // audio thread
    void setModel (int newModelId, float size) noexcept;

    // Resizes the active family and the outer loop; with `immediate` false the lengths glide and
    // an unchanged size does nothing. // audio thread
    void setSize (float size, bool immediate) noexcept;

    // Clears the active family, the outer loop and the four output LFOs. // audio thread
    void reset() noexcept;

    // Hands the voice setup to the family-10 voice; does nothing for the other families. // audio thread
    void setMultiTypeParameters (const VoiceSetup& setup, bool resetVoice) noexcept;

    // One stereo sample; fills and returns `out`. // audio thread
    ReverbOutputFrame& process (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;

    // `count` stereo samples with the same parameters: out[j] is what process gives for inL[j]
    // and inR[j]. // audio thread
    void processRun (ReverbOutputFrame* out, const float* inL, const float* inR, int count,
                     const ReverbFamilyParams& p) noexcept;

    // The model last given to setModel and its family. // audio thread
    int getModelId() const noexcept { return modelId; }
    ReverbFamily getFamily() const noexcept { return family; }

    // The buffers families 0-2 share, lent out while the engine sits idle: lendPool puts them
    // all back in the pool, where poolSlot reaches them, and no family holds any until
    // returnPool gives them to the family playing. A family must not render while they are
    // lent; its setModel, setSize and reset touch no samples, so they may run meanwhile. A
    // slot handed back may hold any samples and size within its capacity: the family that
    // takes it empties its lines before they are read. // audio thread
    void lendPool() noexcept;
    void returnPool() noexcept;
    std::size_t poolSlotCount() const noexcept { return bufferPool.size(); }
    std::vector<float>& poolSlot (std::size_t slot) noexcept { return bufferPool[slot]; }

private:
    friend struct ReverbFamilyEngineProbe; // lets tests see the voicing and the family-10 voice

    void processFamily (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;
    void processVoiced (ReverbOutputFrame& out, float inL, float inR, const ReverbFamilyParams& p) noexcept;
    void updateOuterLoopLengths (float size, bool immediate) noexcept;
    FdnDelayVoice* activeFdnVoice() noexcept;
    // Calls fn on the object of family f when it is one of the families sharing the buffers.
    template <typename Fn> bool withPooledFamily (int f, Fn&& fn);
    void poolBuffers (int f);
    void lendBuffers (int f) noexcept;
    // Swaps the buffers of family `holder` with their slots; lending, each takes its size.
    void exchangeBuffers (int holder, bool lend) noexcept;
    // The pooled buffers back from the family that holds them, if any.
    void takeBuffersBack() noexcept;
    // Calls fn on the object of the active family when it is a base family (0-7).
    template <typename Fn> bool withActiveBaseFamily (Fn&& fn);

    double sampleRate = 44100.0;
    float currentSize = 1.0f;
    std::int32_t modelId = 0;
    std::int32_t baseModelId = 0;
    ReverbFamily family = ReverbFamily::LoopAllpassReverb;
    bool voicingEnabled = false;
    ModelVoicing voicing{};

    FdnDelayVoice fdnVoiceA{ 0 };
    FdnDelayVoice fdnVoiceB{ 1 };
    LoopAllpassReverb loopAllpass;
    QuadLineReverb quadLine;
    AllpassChainReverb allpassChain;
    TappedGateReverb tappedGate;
    EarlyReflectionReverb earlyReflection;
    AllpassDispersionReverb allpassDispersion;
    ReducedRateReverb reducedRate;
    RotatingMatrixReverb rotatingMatrix;
    std::unique_ptr<MultiTypeReverbVoice> multiTypeVoice;

    // An engine plays one family at a time, and its lines are emptied whenever it starts playing,
    // so families 0-2 share one set of buffers: the family playing holds them, the others hold
    // none. Slot j serves the j-th largest buffer of every family, so it is as large as the
    // largest of those.
    static constexpr int kPooledFamilyCount = 3;
    std::vector<std::vector<float>> bufferPool;
    std::vector<std::size_t> pooledSizes[kPooledFamilyCount]; // each buffer's size, in visiting order
    std::vector<std::size_t> pooledSlots[kPooledFamilyCount]; // each buffer's slot
    int bufferHolder = -1;                                    // the family holding the buffers, or -1
    bool poolLent = false;                                    // between lendPool and returnPool

    CrossfadeDelayLine loopLines[2];
    float loopFilterState[2] = { 0.0f, 0.0f };
    SeededDriftLfo driftLfos[4];
};
