// The reverbs' forms: the families and the FDN in four and eight lanes, the word-length reduction
// of the families' feedback, the model reverb engine, its reflection cluster and its model voice,
// each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/engine/ReverbStyles.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/fdn/FdnReverb.h"
#include "dsp/reverb/model/ReverbModelEngine.h"
#include "dsp/reverb/shared/WordLengthReduction.h"
#include "fixtures/reference/AllpassChainReference.h"
#include "fixtures/reference/FdnReference.h"
#include "fixtures/reference/LoopAllpassReference.h"
#include "fixtures/reference/ModelVoiceReference.h"
#include "fixtures/reference/QuadLineReference.h"
#include "fixtures/reference/ReflectionClusterReference.h"
#include "fixtures/reference/ReverbModelEngineReference.h"
#include "fixtures/reference/WordLengthReductionReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <memory>
#include <vector>

namespace vyrforms
{
namespace
{
// The reverbs' lane forms: each family (and the FDN) prepared for four lanes and for eight, on
// the model a product style plays, with the parameters the product hands it.
template <typename Family> BlockFunction familyForm (int modelId, VectorWidth width)
{
    auto family = std::make_shared<Family>();
    family->prepare (kRate, 0.0f, nullptr, width);
    family->setModel (modelId, 1.0f);
    family->reset();
    return [family] (float* const* c, int n)
    {
        static const ReverbFamilyParams p = familytest::productParams (3.0f);
        ReverbOutputFrame frames[64];
        for (int start = 0; start < n; start += 64)
        {
            const int count = std::min (64, n - start);
            family->processRun (frames, c[0] + start, c[1] + start, count, p);
            for (int j = 0; j < count; ++j)
            {
                c[0][start + j] = frames[j].lateL + frames[j].earlyL;
                c[1][start + j] = frames[j].lateR + frames[j].earlyR;
            }
        }
    };
}

// A family's plain reference on the same model and parameters, sample by sample.
template <typename Reference> BlockFunction referenceForm (int modelId)
{
    auto reference = std::make_shared<Reference>();
    reference->prepare (kRate);
    reference->setModel (modelId, 1.0f);
    reference->reset();
    return [reference] (float* const* c, int n)
    {
        static const ReverbFamilyParams p = familytest::productParams (3.0f);
        for (int j = 0; j < n; ++j)
        {
            ReverbOutputFrame frame;
            reference->process (frame, c[0][j], c[1][j], p);
            c[0][j] = frame.lateL + frame.earlyL;
            c[1][j] = frame.lateR + frame.earlyR;
        }
    };
}

BlockFunction fdnForm (VectorWidth width)
{
    auto fdn = std::make_shared<FdnReverb>();
    fdn->prepare (kRate, FdnReverb::kLargestSize, FdnReverb::kLongestPredelayMs, width);
    fdn->applySettings (0, 0.62f, 14.0f, 1.0f, 2.5f, 0.5f);
    return [fdn] (float* const* c, int n) { fdn->processRun (c[0], c[1], c[0], c[1], n); };
}

// The plain references, sample by sample on a family (or the FDN) set up as its lane forms are.
BlockFunction allpassChainReference()
{
    auto family = std::make_shared<AllpassChainReverb>();
    family->prepare (kRate, 0.0f, nullptr, VectorWidth::sse2);
    family->setModel (34, 1.0f);
    family->reset();
    return [family] (float* const* c, int n)
    {
        static const ReverbFamilyParams p = familytest::productParams (3.0f);
        for (int j = 0; j < n; ++j)
        {
            ReverbOutputFrame frame;
            AllpassChainReference::process (*family, frame, c[0][j], c[1][j], p);
            c[0][j] = frame.lateL + frame.earlyL;
            c[1][j] = frame.lateR + frame.earlyR;
        }
    };
}

BlockFunction fdnReference()
{
    auto fdn = std::make_shared<FdnReverb>();
    fdn->prepare (kRate, FdnReverb::kLargestSize, FdnReverb::kLongestPredelayMs, VectorWidth::sse2);
    fdn->applySettings (0, 0.62f, 14.0f, 1.0f, 2.5f, 0.5f);
    return [fdn] (float* const* c, int n)
    {
        for (int j = 0; j < n; ++j)
            FdnReference::process (*fdn, c[0][j], c[1][j], c[0][j], c[1][j]);
    };
}

// The word-length reduction of the families' feedback at 12 bits, on the noise taken down to where
// a tail's feedback fades into the rounding (8 to 64 steps lie at 0.004 to 0.031): the plain
// reference, the reduction one value at a time, and four and eight values side by side. The
// table's blocks are whole groups of eight.
constexpr float kFeedbackLevel = 0.05f;
constexpr int kFeedbackBits = 12;

template <typename Reduce> BlockFunction reducedGroups (Reduce reduce)
{
    return [reduce] (float* const* c, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i + 8 <= n; i += 8)
            {
                alignas (32) float group[8];
                for (int j = 0; j < 8; ++j)
                    group[j] = kFeedbackLevel * c[ch][i + j];
                reduce (group);
                std::copy_n (group, 8, c[ch] + i);
            }
    };
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void reduceEightLanes (float (&x)[8])
{
    reduceToWordLength (Float8::load (x), kFeedbackBits).store (x);
}
#endif

void addWordLengthRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "word-length reduction: plain reference",
                      []
                      {
                          return reducedGroups (
                              [] (float (&x)[8])
                              {
                                  for (float& v : x)
                                      v = reduceToWordLengthReference (v, kFeedbackBits);
                              });
                      },
                      true });
    rows.push_back ({ "word-length reduction: one value", []
                      {
                          return reducedGroups (
                              [] (float (&x)[8])
                              {
                                  for (float& v : x)
                                      v = reduceToWordLength (v, kFeedbackBits);
                              });
                      } });
    rows.push_back ({ "word-length reduction: four lanes", []
                      {
                          return reducedGroups (
                              [] (float (&x)[8])
                              {
                                  for (int j = 0; j < 8; j += 4)
                                      reduceToWordLength (Float4::load (x + j), kFeedbackBits).store (x + j);
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "word-length reduction: AVX2 eight lanes",
                          [] { return reducedGroups ([] (float (&x)[8]) { reduceEightLanes (x); }); } });
#endif
}
} // namespace

void addReverbRows (std::vector<FormRow>& rows)
{
    struct Family
    {
        const char* name;
        std::function<BlockFunction (VectorWidth)> form;
        std::function<BlockFunction()> reference = {}; // none: the four-lane row is the reference
    };
    const Family families[] = {
        { "loop-allpass (SMOOTH)", [] (VectorWidth w) { return familyForm<LoopAllpassReverb> (6, w); },
          [] { return referenceForm<LoopAllpassReference> (6); } },
        { "quad-line (DENSE)", [] (VectorWidth w) { return familyForm<QuadLineReverb> (18, w); },
          [] { return referenceForm<QuadLineReference> (18); } },
        { "allpass-chain (LARGE)", [] (VectorWidth w) { return familyForm<AllpassChainReverb> (34, w); },
          allpassChainReference },
        { "FDN reverb (VYR)", [] (VectorWidth w) { return fdnForm (w); }, fdnReference },
    };
    for (const auto& family : families)
    {
        if (family.reference)
            rows.push_back ({ std::string (family.name) + ": plain reference", family.reference, true });
        for (const auto& [lanes, width] :
             { std::pair{ "four lanes", VectorWidth::sse2 }, std::pair{ "eight lanes", VectorWidth::avx2 } })
        {
            if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
                continue;
            const auto form = family.form;
            const VectorWidth w = width;
            rows.push_back ({ std::string (family.name) + ": " + lanes, [form, w] { return form (w); },
                              !family.reference && w != VectorWidth::avx2 });
        }
    }
    addWordLengthRows (rows);
}

namespace
{
// The model reverb engine as a delay engine's send runs it, on the SMOOTH style at rest: its
// input and output ramps stepped every sample (the plain reference) against their gains worked
// out once per block while they rest.
std::shared_ptr<ReverbModelEngine> makeModelReverb()
{
    auto engine = std::make_shared<ReverbModelEngine>();
    engine->directVoiceEnabled = false;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (kRate, 512);
    engine->setParameters (makeStyleReverbParameters (kModelReverbStyles[0], 4.0f));
    return engine;
}
} // namespace

void addModelReverbRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "model reverb (SMOOTH): plain reference",
                      []
                      {
                          auto engine = makeModelReverb();
                          auto reference = std::make_shared<ReverbModelEngineReference> (*engine);
                          return BlockFunction (
                              [engine, reference] (float* const* c, int n)
                              {
                                  juce::AudioBuffer<float> block (c, 2, n);
                                  reference->process (block);
                              });
                      },
                      true });
    rows.push_back ({ "model reverb (SMOOTH): resting-ramp blocks",
                      []
                      {
                          auto engine = makeModelReverb();
                          return BlockFunction (
                              [engine] (float* const* c, int n)
                              {
                                  juce::AudioBuffer<float> block (c, 2, n);
                                  engine->process (block);
                              });
                      } });
    addReflectionClusterRows (rows);
    addModelVoiceRows (rows);
}

// The model reverb's early-reflection cluster at its prepared amount (0.5) and time (447 ms): its
// plain reference and its own form a sample at a time, then its runs in four and in eight lanes,
// which write to buffers of their own (they may not write over their inputs).
void addReflectionClusterRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "reflection cluster: plain reference",
                      []
                      {
                          auto cluster = std::make_shared<ReflectionClusterReference>();
                          ReflectionCluster sized;
                          sized.prepare (kRate);
                          cluster->prepare (kRate, sized.preparedLineSize());
                          return BlockFunction (
                              [cluster] (float* const* c, int n)
                              {
                                  float amount = 0.0f;
                                  for (int j = 0; j < n; ++j)
                                      std::tie (c[0][j], c[1][j]) = cluster->process (c[0][j], c[1][j], amount);
                              });
                      },
                      true });
    rows.push_back ({ "reflection cluster: a sample at a time",
                      []
                      {
                          auto cluster = std::make_shared<ReflectionCluster>();
                          cluster->prepare (kRate);
                          return BlockFunction (
                              [cluster] (float* const* c, int n)
                              {
                                  float amount = 0.0f;
                                  for (int j = 0; j < n; ++j)
                                      std::tie (c[0][j], c[1][j]) = cluster->process (c[0][j], c[1][j], amount);
                              });
                      } });
    const std::pair<const char*, VectorWidth> widths[] = { { "reflection cluster: four-lane runs", VectorWidth::sse2 },
                                                           { "reflection cluster: eight-lane runs", VectorWidth::avx2 } };
    for (const auto& [name, width] : widths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name, [w]
                          {
                              auto cluster = std::make_shared<ReflectionCluster>();
                              cluster->prepare (kRate, 1.0f, w);
                              auto out = std::make_shared<std::vector<float>>();
                              return BlockFunction (
                                  [cluster, out] (float* const* c, int n)
                                  {
                                      const auto size = static_cast<std::size_t> (n);
                                      if (out->size() < 3 * size)
                                          out->resize (3 * size);
                                      float* y = out->data();
                                      cluster->processBlock (c[0], c[1], y, y + n, y + 2 * n, n);
                                      std::copy_n (y, n, c[0]);
                                      std::copy_n (y + n, n, c[1]);
                                  });
                          } });
    }
}

namespace
{
// The model voice at rest on SMOOTH's model, decay and size, with the
// character stages off or on; `width` the lanes of its runs.
std::shared_ptr<ModelVoice> makeModelVoice (bool characterEnabled, VectorWidth width)
{
    auto voice = std::make_shared<ModelVoice>();
    voice->allowedFamilyMask = 0b111;
    voice->characterEnabled = characterEnabled;
    VoiceSetup setup;
    setup.modelId = kModelReverbStyles[0].modelId;
    setup.decay = 4.0f;
    setup.sizePercent = kModelReverbStyles[0].sizePercent;
    voice->applySetup (setup);
    voice->prepare (kRate, 512, width);
    return voice;
}
} // namespace

// The model voice: its plain reference (every ramp stepped, the front end one allpass and one
// filter at a time), processSample a sample at a time, and processBlock, whose settled runs take
// the predelay, the engine and the front end a stretch at a time in four or in eight lanes.
void addModelVoiceRows (std::vector<FormRow>& rows)
{
    for (const bool stages : { false, true })
    {
        const std::string name = stages ? "model voice SMOOTH+stages: " : "model voice SMOOTH: ";
        rows.push_back ({ name + "plain reference",
                          [stages]
                          {
                              auto voice = makeModelVoice (stages, widestVectorWidth());
                              auto reference = std::make_shared<ModelVoiceReference> (*voice);
                              return BlockFunction ([voice, reference] (float* const* c, int n)
                                                    { reference->processBlock (c[0], c[1], c[0], c[1], n); });
                          },
                          true });
        rows.push_back ({ name + "sample by sample", [stages]
                          {
                              auto voice = makeModelVoice (stages, widestVectorWidth());
                              return BlockFunction (
                                  [voice] (float* const* c, int n)
                                  {
                                      for (int j = 0; j < n; ++j)
                                          std::tie (c[0][j], c[1][j]) = voice->processSample (c[0][j], c[1][j]);
                                  });
                          } });
        const std::pair<const char*, VectorWidth> widths[] = { { "four-lane blocks", VectorWidth::sse2 },
                                                               { "eight-lane blocks", VectorWidth::avx2 } };
        for (const auto& [lanes, width] : widths)
        {
            if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
                continue;
            const VectorWidth w = width;
            rows.push_back ({ name + lanes, [stages, w]
                              {
                                  auto voice = makeModelVoice (stages, w);
                                  return BlockFunction ([voice] (float* const* c, int n)
                                                        { voice->processBlock (c[0], c[1], c[0], c[1], n); });
                              } });
        }
    }
}
} // namespace vyrforms
