// The forms table: each fast form of a stage timed against the stage's plain reference (the one the
// equivalence tests compare it with), on its own row, so that every kept form shows what it gains.
// A row marked as a reference is the one the rows after it are measured against; for the character
// stage, the ensemble and the reverbs it is their four-lane form.
// Best real time over a few runs, and with VYR_BENCH_INSTRUCTIONS set, instructions per stereo
// frame counted by callgrind (when valgrind is installed).
#include "bench/BenchRegistry.h"
#include "bench/Callgrind.h"

#include "dsp/engine/DelayEngine.h"
#include "dsp/stages/CharacterStage.h"
#include "dsp/stages/DetuneEnsemble.h"
#include "dsp/stages/OutputStage.h"
#include "fixtures/reference/DelayEngineReference.h"
#include "fixtures/reference/OutputStageReference.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/fdn/FdnReverb.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "processor/EnginePair.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 4;
constexpr int kRuns = 5;
constexpr int kInstructionSeconds = 1;

using BlockFunction = std::function<void (float* const*, int)>;

struct FormRow
{
    std::string name;
    std::function<BlockFunction()> make; // a freshly prepared form
    bool reference = false;              // the rows after it are measured against it
};

void addEightLaneStageRows (std::vector<FormRow>& rows);
void addDelayEngineRows (std::vector<FormRow>& rows);

std::vector<float> makeNoise (int samples)
{
    std::mt19937 random (42);
    std::uniform_real_distribution<float> noise (-1.2f, 1.2f);
    std::vector<float> x (static_cast<size_t> (samples));
    for (auto& v : x)
        v = noise (random);
    return x;
}
} // namespace

namespace vyrbench
{
// Everything the row does with its audio: the one function callgrind counts.
__attribute__ ((noinline)) void runFormBlocks (const BlockFunction& process, const std::vector<float>& left,
                                               const std::vector<float>& right, int blockSize)
{
    std::vector<float> l (static_cast<size_t> (blockSize)), r (static_cast<size_t> (blockSize));
    float* channels[2] = { l.data(), r.data() };
    const int total = static_cast<int> (left.size());
    for (int start = 0; start + blockSize <= total; start += blockSize)
    {
        std::copy_n (left.data() + start, blockSize, l.data());
        std::copy_n (right.data() + start, blockSize, r.data());
        process (channels, blockSize);
    }
}
} // namespace vyrbench

namespace
{
double bestRealTime (const FormRow& row, int blockSize)
{
    const auto left = makeNoise (kSeconds * static_cast<int> (kRate));
    auto right = left;
    std::reverse (right.begin(), right.end());
    double best = 0.0;
    for (int run = 0; run < kRuns; ++run)
    {
        const auto process = row.make();
        const auto begin = std::chrono::steady_clock::now();
        vyrbench::runFormBlocks (process, left, right, blockSize);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
        best = std::max (best, kSeconds / std::max (seconds, 1e-12));
    }
    return best;
}

// Runs this program on one row under callgrind, counting only runFormBlocks.
double instructionsPerFrame (const FormRow& row, int blockSize)
{
    setenv ("VYR_FORMS_EXACT_ROW", row.name.c_str(), 1);
    setenv ("VYR_FORMS_BLOCK", std::to_string (blockSize).c_str(), 1);
    const double counted = vyrbench::countInstructions ("vyrbench::runFormBlocks*", "forms");
    unsetenv ("VYR_FORMS_EXACT_ROW");
    unsetenv ("VYR_FORMS_BLOCK");
    return counted / (kInstructionSeconds * kRate);
}

void addReverbRows (std::vector<FormRow>& rows);

std::vector<FormRow> formRows()
{
    std::vector<FormRow> rows;
    // Gain at rest, limiter on and at rest: the state a stereo instance runs in nearly always.
    rows.push_back ({ "output stage: plain reference",
                      []
                      {
                          auto stage = std::make_shared<OutputStageReference>();
                          stage->prepare (kRate, 1.0f, 1);
                          return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                      },
                      true });
    const std::pair<const char*, VectorWidth> widths[] = { { "output stage: stage by stage", VectorWidth::scalar },
                                                           { "output stage: SSE2 lanes", VectorWidth::sse2 },
                                                           { "output stage: AVX2 three-operand", VectorWidth::avx2 } };
    for (const auto& [name, width] : widths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name, [w]
                          {
                              auto stage = std::make_shared<OutputStage>();
                              stage->prepare (kRate, w, 1.0f, 1);
                              return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                          } });
    }
    addDelayEngineRows (rows);
    addReverbRows (rows);
    addEightLaneStageRows (rows);
    return rows;
}

// Under callgrind: the one row and block size asked for, once, over kInstructionSeconds.
bool runExactRow()
{
    const char* exact = std::getenv ("VYR_FORMS_EXACT_ROW");
    const char* block = std::getenv ("VYR_FORMS_BLOCK");
    if (exact == nullptr || block == nullptr)
        return false;
    for (const auto& row : formRows())
        if (row.name == exact)
        {
            const auto left = makeNoise (kInstructionSeconds * static_cast<int> (kRate));
            auto right = left;
            std::reverse (right.begin(), right.end());
            vyrbench::runFormBlocks (row.make(), left, right, std::atoi (block));
        }
    return true;
}

void runFormsBench()
{
    if (runExactRow())
        return;
    const bool countInstructions = std::getenv ("VYR_BENCH_INSTRUCTIONS") != nullptr;
    std::printf ("%-40s %6s %14s %12s %14s\n", "form (48 kHz stereo noise)", "block", "x real time", "instr/frame",
                 "vs reference");
    for (const int blockSize : { 64, 512 })
    {
        double referenceInstructions = 0.0;
        for (const auto& row : formRows())
        {
            const double realTime = bestRealTime (row, blockSize);
            const double instructions = countInstructions ? instructionsPerFrame (row, blockSize) : 0.0;
            if (row.reference)
                referenceInstructions = instructions;
            const double gain = referenceInstructions > 0.0 && instructions > 0.0
                                    ? 100.0 * (1.0 - instructions / referenceInstructions)
                                    : 0.0;
            std::printf ("%-40s %6d %14.0f %12.1f %13.1f%%\n", row.name.c_str(), blockSize, realTime, instructions,
                         gain);
            std::fflush (stdout);
        }
    }
}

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

BlockFunction fdnForm (VectorWidth width)
{
    auto fdn = std::make_shared<FdnReverb>();
    fdn->prepare (kRate, FdnReverb::kLargestSize, FdnReverb::kLongestPredelayMs, width);
    fdn->applySettings (0, 0.62f, 14.0f, 1.0f, 2.5f, 0.5f);
    return [fdn] (float* const* c, int n) { fdn->processRun (c[0], c[1], c[0], c[1], n); };
}

void addReverbRows (std::vector<FormRow>& rows)
{
    struct Family
    {
        const char* name;
        std::function<BlockFunction (VectorWidth)> form;
    };
    const Family families[] = {
        { "loop-allpass (SMOOTH)", [] (VectorWidth w) { return familyForm<LoopAllpassReverb> (6, w); } },
        { "quad-line (DENSE)", [] (VectorWidth w) { return familyForm<QuadLineReverb> (18, w); } },
        { "allpass-chain (LARGE)", [] (VectorWidth w) { return familyForm<AllpassChainReverb> (34, w); } },
        { "FDN reverb (VYR)", [] (VectorWidth w) { return fdnForm (w); } },
    };
    for (const auto& family : families)
        for (const auto& [lanes, width] :
             { std::pair{ "four lanes", VectorWidth::sse2 }, std::pair{ "eight lanes", VectorWidth::avx2 } })
        {
            if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
                continue;
            const auto form = family.form;
            const VectorWidth w = width;
            rows.push_back (
                { std::string (family.name) + ": " + lanes, [form, w] { return form (w); }, w != VectorWidth::avx2 });
        }
}
} // namespace

namespace
{
// The character stage (chorus settings, drive on) and the detune ensemble (detune 0.5, all wet):
// their four-lane forms, which processors without AVX2 run, against their eight-lane forms.
void addEightLaneStageRows (std::vector<FormRow>& rows)
{
    const std::pair<const char*, VectorWidth> characterWidths[] = {
        { "character stage: four lanes", VectorWidth::sse2 }, { "character stage: AVX2 eight lanes", VectorWidth::avx2 }
    };
    for (const auto& [name, width] : characterWidths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name,
                          [w]
                          {
                              auto stage = std::make_shared<CharacterStage>();
                              stage->setRateHz (0.8f);
                              stage->setDepth (0.6f);
                              stage->setBlend (0.5f);
                              stage->setWidth (1.0f);
                              stage->setDetune (0.4f);
                              stage->setDrive (0.3f);
                              stage->prepare (kRate, CharacterStage::kGeneralVoiceLineSeconds, w);
                              return BlockFunction ([stage] (float* const* c, int n)
                                                    { stage->processBlock (c[0], c[1], c[0], c[1], n); });
                          },
                          w != VectorWidth::avx2 });
    }
    const std::pair<const char*, VectorWidth> ensembleWidths[] = {
        { "detune ensemble: four lanes", VectorWidth::sse2 }, { "detune ensemble: AVX2 eight lanes", VectorWidth::avx2 }
    };
    for (const auto& [name, width] : ensembleWidths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name,
                          [w]
                          {
                              auto ensemble = std::make_shared<DetuneEnsemble>();
                              ensemble->prepare (kRate, DetuneEnsemble::Lines::general, w);
                              ensemble->setWetAmount (1.0f);
                              ensemble->setDetuneAmount (0.5f);
                              return BlockFunction ([ensemble] (float* const* c, int n)
                                                    { ensemble->process (c[0], c[1], n); });
                          },
                          w != VectorWidth::avx2 });
    }
}
} // namespace

namespace
{
// One delay engine at the parameter defaults: its reference, which renders every frame on its own,
// against its block rendering (resting runs, steady taps and one-pass sub-blocks).
void addDelayEngineRows (std::vector<FormRow>& rows)
{
    for (const bool reference : { true, false })
        rows.push_back ({ reference ? "delay engine: plain reference" : "delay engine: block rendering",
                          [reference]
                          {
                              EngineBlockSettings settings;
                              settings.values = kEngineParameterDefaults;
                              settings.delayTimeMs = settings.values[kTimeMs];
                              auto engine = std::make_shared<DelayEngine>();
                              engine->prepare (kRate, 512, settings);
                              return BlockFunction (
                                  [engine, settings, reference] (float* const* c, int n)
                                  {
                                      juce::AudioBuffer<float> buffer (c, 2, n);
                                      if (reference)
                                          DelayEngineReference (*engine).renderBlock (buffer, 2, n, settings);
                                      else
                                          engine->renderBlock (buffer, 2, n, settings);
                                  });
                          },
                          reference });
}
} // namespace

VYR_REGISTER_BENCH ("forms of the stages", runFormsBench);
