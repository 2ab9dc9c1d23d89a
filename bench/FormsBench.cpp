// The forms table: each fast form of a stage timed against the stage's plain reference (the one the
// equivalence tests compare it with), on its own row, so that every kept form shows what it gains.
// A row marked as a reference is the one the rows after it are measured against: the stage's plain
// reference, the one its equivalence tests compare every form with.
// Best real time over a few runs, and with VYR_BENCH_INSTRUCTIONS set, instructions per stereo
// frame counted by callgrind (when valgrind is installed).
#include "bench/BenchRegistry.h"
#include "bench/Callgrind.h"

#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/ReverbStyles.h"
#include "dsp/engine/TypeFilterSet.h"
#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/fdn/FdnReverb.h"
#include "dsp/reverb/model/ReverbModelEngine.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "dsp/stages/CharacterStage.h"
#include "dsp/stages/DetuneEnsemble.h"
#include "dsp/stages/Ducker.h"
#include "dsp/stages/OutputStage.h"
#include "dsp/stages/StereoSpread.h"
#include "dsp/stages/TubeStage.h"
#include "fixtures/reference/AllpassChainReference.h"
#include "fixtures/reference/CharacterStageReference.h"
#include "fixtures/reference/DelayEngineReference.h"
#include "fixtures/reference/DelayLineReference.h"
#include "fixtures/reference/DetuneEnsembleReference.h"
#include "fixtures/reference/DriftOscillatorReference.h"
#include "fixtures/reference/DuckerReference.h"
#include "fixtures/reference/FdnReference.h"
#include "fixtures/reference/LoopAllpassReference.h"
#include "fixtures/reference/OutputStageReference.h"
#include "fixtures/reference/QuadLineReference.h"
#include "fixtures/reference/ReflectionClusterReference.h"
#include "fixtures/reference/ReverbModelEngineReference.h"
#include "fixtures/reference/SchroederAllpassReference.h"
#include "fixtures/reference/StereoSpreadReference.h"
#include "fixtures/reference/TanhDriveReference.h"
#include "fixtures/reference/TubeStageReference.h"
#include "fixtures/reference/TypeStageReference.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "processor/EnginePair.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Every form and reference is prepared at this rate, and the frame counts below derive from it.
constexpr double kRate = 48000.0;
// Each timed run processes 4 s, 192000 frames. That is 3000 blocks of 64 or 375 blocks of 512,
// both whole, so runFormBlocks drops nothing.
constexpr int kSeconds = 4;
// Each row is timed this many times on fresh state and the fastest run is kept, which lessens the
// effect of a busy machine on the real-time column.
constexpr int kRuns = 5;
// Under callgrind a row runs for one second only, 48000 frames. That is also the divisor that
// turns the counted instructions into instructions per frame.
constexpr int kInstructionSeconds = 1;

using BlockFunction = std::function<void (float* const*, int)>;

// One line of the table: a name that is printed and also used to find the row again in the
// callgrind child, and a factory for its block function.
struct FormRow
{
    std::string name;
    // Called once per timed run and once in the callgrind child, so each run starts on freshly
    // prepared state. The block function keeps its stage alive through the shared pointers it
    // captures, and processes both channels in place.
    std::function<BlockFunction()> make; // a freshly prepared form
    // The "vs reference" column of every row compares its instructions with the latest row at or
    // before it that has this flag. A reference row is compared with itself and so shows 0.0 %.
    bool reference = false;              // the rows after it are measured against it
};

// Declared ahead so that formRows can list the groups in table order while their definitions
// follow in later namespace blocks.
void addTypeStageRows (std::vector<FormRow>& rows);
void addTubeStageRows (std::vector<FormRow>& rows);
void addTanhDriveRows (std::vector<FormRow>& rows);
void addEightLaneStageRows (std::vector<FormRow>& rows);
void addModelReverbRows (std::vector<FormRow>& rows);
void addAllpassRows (std::vector<FormRow>& rows);
void addDelayLineRows (std::vector<FormRow>& rows);
void addDriftRows (std::vector<FormRow>& rows);
void addDelayEngineRows (std::vector<FormRow>& rows);
void addReflectionClusterRows (std::vector<FormRow>& rows);
void addDuckerRows (std::vector<FormRow>& rows);
void addStereoSpreadRows (std::vector<FormRow>& rows);

// A fixed seed (42) gives the timed runs and the callgrind child the same noise. The values run
// over ±1.2, a little past full scale.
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
    // The forms work in place, so each block is first copied from the shared const input into
    // these scratch buffers, which are allocated once before the loop. Only whole blocks run: with
    // 100 frames and blocks of 64, the last 36 frames would be skipped.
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
    // The right channel is the left reversed, so both channels carry the same noise values without
    // being equal. Every run of the row uses the same pair.
    const auto left = makeNoise (kSeconds * static_cast<int> (kRate));
    auto right = left;
    std::reverse (right.begin(), right.end());
    double best = 0.0;
    for (int run = 0; run < kRuns; ++run)
    {
        // The form is made before the clock starts, so preparing and allocating its state stays
        // out of the timing.
        const auto process = row.make();
        const auto begin = std::chrono::steady_clock::now();
        vyrbench::runFormBlocks (process, left, right, blockSize);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
        // The real-time factor is audio seconds over wall seconds: 4 s processed in 0.02 s gives
        // 200. The largest factor belongs to the fastest run. The 1e-12 floor keeps a zero
        // duration from dividing by zero.
        best = std::max (best, kSeconds / std::max (seconds, 1e-12));
    }
    return best;
}

// Runs this program on one row under callgrind, counting only runFormBlocks.
double instructionsPerFrame (const FormRow& row, int blockSize)
{
    // The row and block size reach the child through environment variables set before
    // countInstructions starts it. The "forms" argument makes the child's main run the benchmarks
    // whose names contain "forms", this one among them, and runExactRow reads these variables
    // there.
    setenv ("VYR_FORMS_EXACT_ROW", row.name.c_str(), 1);
    setenv ("VYR_FORMS_BLOCK", std::to_string (blockSize).c_str(), 1);
    const double counted = vyrbench::countInstructions ("vyrbench::runFormBlocks*", "forms");
    // Cleared once the child has finished, so nothing this process starts later sees them.
    unsetenv ("VYR_FORMS_EXACT_ROW");
    unsetenv ("VYR_FORMS_BLOCK");
    // A count of 0 (valgrind could not run) gives 0 per frame. Otherwise, for example, 2.4e9
    // instructions over 48000 frames gives 50000 per frame.
    return counted / (kInstructionSeconds * kRate);
}

void addReverbRows (std::vector<FormRow>& rows);

// Builds every row afresh on each call: once per block size in runFormsBench and once in
// runExactRow. The order matters, because each reference row must come before the rows measured
// against it.
std::vector<FormRow> formRows()
{
    std::vector<FormRow> rows;
    // Gain at rest, limiter on and at rest: the state a stereo instance runs in nearly always.
    rows.push_back ({ "output stage: plain reference",
                      []
                      {
                          // The output stage's reference and its forms all get the same prepare
                          // values and process two channels in place.
                          auto stage = std::make_shared<OutputStageReference>();
                          stage->prepare (kRate, 1.0f, 1);
                          return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                      },
                      true });
    // The scalar, SSE2 and AVX2 forms share one loop. Only the width passed to prepare differs.
    const std::pair<const char*, VectorWidth> widths[] = { { "output stage: stage by stage", VectorWidth::scalar },
                                                           { "output stage: SSE2 lanes", VectorWidth::sse2 },
                                                           { "output stage: AVX2 three-operand", VectorWidth::avx2 } };
    for (const auto& [name, width] : widths)
    {
        // AVX2 rows are left out on a processor whose widest width is not AVX2, so the table lists
        // only what can run there. The reference row above is kept either way.
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        // Copied into a plain variable because a lambda can capture a structured binding only from
        // C++20 on.
        const VectorWidth w = width;
        rows.push_back ({ name, [w]
                          {
                              auto stage = std::make_shared<OutputStage>();
                              stage->prepare (kRate, w, 1.0f, 1);
                              return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                          } });
    }
    // Each group below pushes its reference first and then its forms, in the order they appear in
    // the table.
    addTypeStageRows (rows);
    addTubeStageRows (rows);
    addTanhDriveRows (rows);
    addAllpassRows (rows);
    addDelayLineRows (rows);
    addDriftRows (rows);
    addDelayEngineRows (rows);
    addDuckerRows (rows);
    addStereoSpreadRows (rows);
    addReverbRows (rows);
    addModelReverbRows (rows);
    addEightLaneStageRows (rows);
    return rows;
}

// Under callgrind: the one row and block size asked for, once, over kInstructionSeconds.
bool runExactRow()
{
    // Only instructionsPerFrame sets both variables, for the child it starts. In an ordinary run
    // they are absent and the full table is printed.
    const char* exact = std::getenv ("VYR_FORMS_EXACT_ROW");
    const char* block = std::getenv ("VYR_FORMS_BLOCK");
    if (exact == nullptr || block == nullptr)
        return false;
    // If no row has the name asked for, nothing runs, yet true is still returned, so the table is
    // skipped.
    for (const auto& row : formRows())
        if (row.name == exact)
        {
            const auto left = makeNoise (kInstructionSeconds * static_cast<int> (kRate));
            auto right = left;
            std::reverse (right.begin(), right.end());
            // One pass only, with the block size converted from text by atoi, so the count covers
            // exactly kInstructionSeconds of audio.
            vyrbench::runFormBlocks (row.make(), left, right, std::atoi (block));
        }
    return true;
}

void runFormsBench()
{
    // In the callgrind child this is the whole benchmark: the one row runs and no table is
    // printed.
    if (runExactRow())
        return;
    // Any value of the variable, even an empty one, turns counting on. Each counted row then
    // starts a valgrind child of its own for each block size.
    const bool countInstructions = std::getenv ("VYR_BENCH_INSTRUCTIONS") != nullptr;
    std::printf ("%-44s %6s %14s %12s %14s\n", "form (48 kHz stereo noise)", "block", "x real time", "instr/frame",
                 "vs reference");
    // Every row runs at both block sizes, so each row appears twice: first at 64, then at 512.
    for (const int blockSize : { 64, 512 })
    {
        // Reset for each block size, so a row at 512 is never compared with a reference measured
        // at 64.
        double referenceInstructions = 0.0;
        for (const auto& row : formRows())
        {
            const double realTime = bestRealTime (row, blockSize);
            const double instructions = countInstructions ? instructionsPerFrame (row, blockSize) : 0.0;
            if (row.reference)
                referenceInstructions = instructions;
            // Percent fewer instructions than the reference: 1000 for the reference and 400 for
            // the form gives 60.0 %. A form that counts more shows a negative figure. Without
            // counts both values are 0, and the column shows 0.0 %.
            const double gain = referenceInstructions > 0.0 && instructions > 0.0
                                    ? 100.0 * (1.0 - instructions / referenceInstructions)
                                    : 0.0;
            std::printf ("%-44s %6d %14.0f %12.1f %13.1f%%\n", row.name.c_str(), blockSize, realTime, instructions,
                         gain);
            // Flushed per row, so a slow table shows each row as soon as it is measured.
            std::fflush (stdout);
        }
    }
}

// The reverbs' lane forms: each family (and the FDN) prepared for four lanes and for eight, on
// the model a product style plays, with the parameters the product hands it.
template <typename Family> BlockFunction familyForm (int modelId, VectorWidth width)
{
    // The family is prepared at kRate for the lane width asked for, given the product's model, and
    // reset before the first block.
    auto family = std::make_shared<Family>();
    family->prepare (kRate, 0.0f, nullptr, width);
    family->setModel (modelId, 1.0f);
    family->reset();
    // The frame array holds 64 frames, so the block goes to processRun in pieces of at most 64.
    // Each output sample is the late part plus the early part of its frame, written over the input
    // after processRun has read that piece.
    return [family] (float* const* c, int n)
    {
        // Built on the first block that reaches this line and kept for every later block, so
        // building the parameters is not part of each block's cost. Each instantiation of
        // familyForm has its own copy, all from the same productParams call.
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
    // The reference gets the same rate, model and reset as the lane forms, without a width, and is
    // stepped one stereo frame at a time.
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
            // Each output channel again sums the frame's late and early parts, as the lane forms
            // do, so both kinds of row do the same mixing work.
            reference->process (frame, c[0][j], c[1][j], p);
            c[0][j] = frame.lateL + frame.earlyL;
            c[1][j] = frame.lateR + frame.earlyR;
        }
    };
}

BlockFunction fdnForm (VectorWidth width)
{
    auto fdn = std::make_shared<FdnReverb>();
    // Prepared at the FDN's largest size and longest predelay. The settings are shared with
    // fdnReference, so both rows run the same network.
    fdn->prepare (kRate, FdnReverb::kLargestSize, FdnReverb::kLongestPredelayMs, width);
    fdn->applySettings (0, 0.62f, 14.0f, 1.0f, 2.5f, 0.5f);
    // The run reads and writes the same two channel pointers, so the block is processed in place.
    return [fdn] (float* const* c, int n) { fdn->processRun (c[0], c[1], c[0], c[1], n); };
}

// The plain references, sample by sample on a family (or the FDN) set up as its lane forms are.
BlockFunction allpassChainReference()
{
    // Here the reference is a function run on a family object, so that object is set up exactly as
    // the four-lane form is: SSE2 width, model 34, reset.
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
            // AllpassChainReference::process steps the family's own state, one frame at a time.
            AllpassChainReference::process (*family, frame, c[0][j], c[1][j], p);
            c[0][j] = frame.lateL + frame.earlyL;
            c[1][j] = frame.lateR + frame.earlyR;
        }
    };
}

BlockFunction fdnReference()
{
    auto fdn = std::make_shared<FdnReverb>();
    // As with the allpass chain, the FDN reference steps an FdnReverb prepared and set like the
    // four-lane form, at SSE2 width.
    fdn->prepare (kRate, FdnReverb::kLargestSize, FdnReverb::kLongestPredelayMs, VectorWidth::sse2);
    fdn->applySettings (0, 0.62f, 14.0f, 1.0f, 2.5f, 0.5f);
    return [fdn] (float* const* c, int n)
    {
        // Each frame is read from and written back to the same channel samples, so the block is
        // processed in place.
        for (int j = 0; j < n; ++j)
            FdnReference::process (*fdn, c[0][j], c[1][j], c[0][j], c[1][j]);
    };
}

void addReverbRows (std::vector<FormRow>& rows)
{
    // One reverb family: its name, a maker of its lane form for a given width and, optionally, a
    // maker of its plain reference.
    struct Family
    {
        const char* name;
        std::function<BlockFunction (VectorWidth)> form;
        std::function<BlockFunction()> reference = {}; // none: the four-lane row is the reference
    };
    // A family's form and its reference get the same model number (6, 18 or 34), so both play the
    // same model.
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
        // A family with a plain reference gets that row first, marked as reference, so its lane
        // rows are measured against it.
        if (family.reference)
            rows.push_back ({ std::string (family.name) + ": plain reference", family.reference, true });
        // Four lanes use SSE2 and eight lanes use AVX2. The eight-lane row is skipped where AVX2
        // is not the widest width.
        for (const auto& [lanes, width] :
             { std::pair{ "four lanes", VectorWidth::sse2 }, std::pair{ "eight lanes", VectorWidth::avx2 } })
        {
            if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
                continue;
            // The families array ends with this function, so the row copies the form maker rather
            // than referring to the array.
            const auto form = family.form;
            const VectorWidth w = width;
            // A row is a reference only when its family has no plain reference and it is the
            // four-lane row. Every family listed has a plain reference, so as the table stands no
            // lane row is marked.
            rows.push_back ({ std::string (family.name) + ": " + lanes, [form, w] { return form (w); },
                              !family.reference && w != VectorWidth::avx2 });
        }
    }
}
} // namespace

namespace
{
// The character stage (chorus settings, drive on) and the detune ensemble (detune 0.5, all wet):
// each its plain reference, sample by sample, then its four-lane form, which processors without
// AVX2 run, and its eight-lane form.
void addEightLaneStageRows (std::vector<FormRow>& rows)
{
    // One generic lambda gives the reference and both lane forms the same chorus settings, before
    // prepare in each, so all three run the same configuration.
    const auto setUpCharacter = [] (auto& stage)
    {
        stage.setRateHz (0.8f);
        stage.setDepth (0.6f);
        stage.setBlend (0.5f);
        stage.setWidth (1.0f);
        stage.setDetune (0.4f);
        stage.setDrive (0.3f);
    };
    rows.push_back ({ "character stage: plain reference",
                      [setUpCharacter]
                      {
                          auto stage = std::make_shared<CharacterStageReference>();
                          setUpCharacter (*stage);
                          // The reference gets the character stage's own voice-line length,
                          // kGeneralVoiceLineSeconds, so its lines match those of the lane forms.
                          stage->prepare (kRate, CharacterStage::kGeneralVoiceLineSeconds);
                          return BlockFunction (
                              [stage] (float* const* c, int n)
                              {
                                  // Stepped one stereo frame at a time, each frame's output
                                  // written over its input.
                                  for (int i = 0; i < n; ++i)
                                      stage->process (c[0][i], c[1][i], c[0][i], c[1][i]);
                              });
                      },
                      true });
    const std::pair<const char*, VectorWidth> characterWidths[] = {
        { "character stage: four lanes", VectorWidth::sse2 }, { "character stage: AVX2 eight lanes", VectorWidth::avx2 }
    };
    for (const auto& [name, width] : characterWidths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name, [setUpCharacter, w]
                          {
                              auto stage = std::make_shared<CharacterStage>();
                              setUpCharacter (*stage);
                              stage->prepare (kRate, CharacterStage::kGeneralVoiceLineSeconds, w);
                              // processBlock takes the channels as both input and output, so the
                              // block is processed in place.
                              return BlockFunction ([stage] (float* const* c, int n)
                                                    { stage->processBlock (c[0], c[1], c[0], c[1], n); });
                          } });
    }
    rows.push_back ({ "detune ensemble: plain reference",
                      []
                      {
                          // The detune ensemble's reference and its forms share the wet amount (1,
                          // all wet) and the detune amount (0.5).
                          auto ensemble = std::make_shared<DetuneEnsembleReference>();
                          ensemble->prepare (kRate);
                          ensemble->setWetAmount (1.0f);
                          ensemble->setDetuneAmount (0.5f);
                          return BlockFunction (
                              [ensemble] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      ensemble->process (c[0][i], c[1][i], c[0][i], c[1][i]);
                              });
                      },
                      true });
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
                              // Prepared with the general lines and the width of the row.
                              ensemble->prepare (kRate, DetuneEnsemble::Lines::general, w);
                              ensemble->setWetAmount (1.0f);
                              ensemble->setDetuneAmount (0.5f);
                              // Processes both channels in place over the whole block.
                              return BlockFunction ([ensemble] (float* const* c, int n)
                                                    { ensemble->process (c[0], c[1], n); });
                          } });
    }
}
} // namespace

namespace
{
// The model reverb engine as a delay engine's send runs it, on the SMOOTH style at rest: its
// input and output ramps stepped every sample (the plain reference) against their gains worked
// out once per block while they rest.
std::shared_ptr<ReverbModelEngine> makeModelReverb()
{
    // One engine setup serves both model-reverb rows: direct voice and character off, the family
    // mask with its low three bits set, and the first style's parameters at 4.0.
    auto engine = std::make_shared<ReverbModelEngine>();
    engine->directVoiceEnabled = false;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (kRate, 512);
    engine->setParameters (makeStyleReverbParameters (kModelReverbStyles[0], 4.0f));
    return engine;
}

void addModelReverbRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "model reverb (SMOOTH): plain reference",
                      []
                      {
                          auto engine = makeModelReverb();
                          // The lambda captures the engine along with the reference built from it,
                          // so the engine lives as long as the block function, whatever the
                          // reference keeps of it.
                          auto reference = std::make_shared<ReverbModelEngineReference> (*engine);
                          return BlockFunction (
                              [engine, reference] (float* const* c, int n)
                              {
                                  // The buffer refers to the two channel pointers without copying,
                                  // so the reference processes the scratch blocks in place.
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
                                  // The engine itself runs the block, wrapped the same way as in
                                  // the reference row above.
                                  engine->process (block);
                              });
                      } });
    addReflectionClusterRows (rows);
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
                          // A cluster prepared only to learn its line size, so the reference gets
                          // lines of the same length as the other rows.
                          ReflectionCluster sized;
                          sized.prepare (kRate);
                          cluster->prepare (kRate, sized.preparedLineSize());
                          return BlockFunction (
                              [cluster] (float* const* c, int n)
                              {
                                  float amount = 0.0f;
                                  // std::tie assigns the two returned values straight back to the
                                  // two channels.
                                  for (int j = 0; j < n; ++j)
                                      std::tie (c[0][j], c[1][j]) = cluster->process (c[0][j], c[1][j], amount);
                              });
                      },
                      true });
    // The cluster's own per-sample path, stepped exactly as the reference row is.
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
                              // Prepared with the width of the row, for its run forms.
                              cluster->prepare (kRate, 1.0f, w);
                              // The output buffer lives with the block function. It grows to three
                              // blocks' worth on the first block (1536 floats for blocks of 512)
                              // and is reused after that. The cluster writes three outputs there,
                              // and the first two are copied back to the channels.
                              auto out = std::make_shared<std::vector<float>>();
                              return BlockFunction (
                                  [cluster, out] (float* const* c, int n)
                                  {
                                      const auto size = static_cast<std::size_t> (n);
                                      // Resized only when a larger block comes, so later blocks of
                                      // the same size allocate nothing.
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

// The delay-type chain ("Tape", drive 30 %, feedback 80 %) on the block's frames as the delay engine
// drives it: the wet envelope follows the reads, the modulation phase steps, and a control tick
// comes every 8 frames. The plain reference and the stereo form go frame by frame, as the engine's
// per-sample step does; the run form takes the block at once, as the engine's resting runs do.
struct TypeStageBench
{
    // A control tick every 8 frames: frames 0, 8, 16 and so on of a fresh bench.
    static constexpr int kTickFrames = 8;
    // The modulation phase advances this much per frame and wraps at 2π. A full cycle takes about
    // 15708 frames, some 0.33 s at 48 kHz.
    static constexpr float kModStep = 0.0004f;

    TypeStageBench()
    {
        // The filter set used by the stage forms and the reference used by the reference row are
        // each prepared at kRate.
        prepareEngineFilters (set, kRate);
        reference.prepare (kRate);
        controls.delayTimeMs = 300.0f;
        controls.drive = 30.0f;
        controls.fbFinal = 0.8f;
        controls.depthAmt = 0.5f;
        // One-pole coefficients are 1 − exp(−1/(τ·rate)). At 48 kHz, τ = 20 ms gives about 0.00104
        // and τ = 1 ms gives about 0.0206.
        controls.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (kRate)));
        controls.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (kRate)));
    }

    // The clock of one frame read as dL, dR.
    void stepClock (float dL, float dR)
    {
        // The envelope follows this frame's input and is clamped to 0..1 for the controls, before
        // the frame itself is processed.
        envelope = nextWetEnvelope (envelope, dL, dR, true);
        controls.env = std::clamp (envelope, 0.0f, 1.0f);
        // From a countdown of 0, the first frame ticks and the countdown restarts at 8. Eight more
        // decrements bring it back to 0, so the next tick comes eight frames later.
        controls.controlTick = --countdown <= 0;
        if (controls.controlTick)
            countdown = kTickFrames;
        // Stepped every frame, after the tick, so each frame is processed at its own phase. One
        // subtraction is enough because the step is far smaller than 2π.
        controls.modPhase += kModStep;
        if (controls.modPhase >= vyrMath::twoPi<float>)
            controls.modPhase -= vyrMath::twoPi<float>;
    }

    template <typename Frame> void frames (float* const* c, int n, Frame&& frame)
    {
        for (int i = 0; i < n; ++i)
        {
            // The clock steps before each frame. The run form reproduces this order for a whole
            // block in one call.
            stepClock (c[0][i], c[1][i]);
            const TypeStageOutput out = frame (c[0][i], c[1][i]);
            c[0][i] = out.wetLeft;
            c[1][i] = out.wetRight;
        }
    }

    void run (float* const* c, int n)
    {
        // Left feedback takes the first n floats and right feedback the next n. The vector grows
        // only when a larger block comes.
        feedback.resize (2 * static_cast<size_t> (n));
        // Index of the block's first tick. stepClock would tick on frame countdown − 1, or on
        // frame 0 when the countdown is already 0. From countdown 5, the first tick falls on frame
        // 4.
        const int firstTick = std::max (countdown - 1, 0);
        // The countdown as stepClock leaves it after the block's first frame: restarted at 8 when
        // that frame ticks, otherwise one less.
        const int countdownAfterFirst = firstTick == 0 ? kTickFrames : countdown - 1;
        // Index of the block's last tick, or −1 when none falls inside it. With countdown 5 and n
        // = 64, the first tick is frame 4 and the last is 4 + 8·7 = 60.
        const int lastTick = firstTick < n ? firstTick + kTickFrames * ((n - 1 - firstTick) / kTickFrames) : -1;
        // The first frame's phase step, made before that frame as stepClock makes it. The run
        // advances its own copy of the phase by modStep, and the loop below brings
        // controls.modPhase up to date for the other n − 1 frames.
        controls.modPhase += kModStep;
        if (controls.modPhase >= vyrMath::twoPi<float>)
            controls.modPhase -= vyrMath::twoPi<float>;
        TypeStageRun typeRun{};
        // Input and wet output share the channel pointers, so the run processes in place like the
        // frame-by-frame rows.
        typeRun.left = typeRun.wetLeft = c[0];
        typeRun.right = typeRun.wetRight = c[1];
        typeRun.feedbackLeft = feedback.data();
        typeRun.feedbackRight = feedback.data() + n;
        typeRun.numSamples = n;
        typeRun.wetEnvelope = envelope;
        typeRun.modPhase = controls.modPhase;
        typeRun.modStep = kModStep;
        // Whether frame 0 itself ticks. controlCountdown then tells the run how many frames remain
        // until the next tick.
        typeRun.firstTick = firstTick == 0;
        typeRun.controlCountdown = countdownAfterFirst;
        typeRun.controlTickSamples = kTickFrames;
        // Processes the whole block as the Tape type, with the same controls and random generator
        // the frame rows use.
        processTypeStageRun (set, kDelayTypeTape, typeRun, controls, random);
        envelope = typeRun.wetEnvelope;
        // The countdown as n calls of stepClock would leave it. After a tick at frame 60 of 64 it
        // is 8 − 3 = 5. With no tick it just falls by n: countdown 5 and a block of 3 frames gives
        // 2.
        countdown = lastTick < 0 ? countdown - n : kTickFrames - (n - 1 - lastTick);
        // n − 1 more steps bring the phase to where n calls of stepClock would leave it, so the
        // next block starts in step.
        for (int r = 1; r < n; ++r)
        {
            controls.modPhase += kModStep;
            if (controls.modPhase >= vyrMath::twoPi<float>)
                controls.modPhase -= vyrMath::twoPi<float>;
        }
    }

    // The filters the stage forms use. The reference row uses the reference member below instead.
    TypeFilterSet set;
    TypeStageReference reference;
    TypeStageControls controls;
    // Seeded with 5, so each row's random draws start from the same sequence.
    juce::Random random{ 5 };
    float envelope = 0.0f;
    // Starting at 0 makes the first frame tick.
    int countdown = 0;
    // Scratch space for the run's feedback outputs, which the bench does not read back.
    std::vector<float> feedback;
};

void addTypeStageRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "type stage (Tape): plain reference",
                      []
                      {
                          // Each row's form gets its own bench object, so rows share no clock,
                          // envelope or random state.
                          auto bench = std::make_shared<TypeStageBench>();
                          return BlockFunction (
                              [bench] (float* const* c, int n)
                              {
                                  // The inner lambda holds the bench by reference. That stays
                                  // valid because the outer block function owns the bench through
                                  // its shared pointer.
                                  bench->frames (
                                      c, n,
                                      [&b = *bench] (float dL, float dR)
                                      { return b.reference.frame (kDelayTypeTape, dL, dR, b.controls, b.random); });
                              });
                      },
                      true });
    // The stage's stereo frame function, clocked frame by frame exactly as in the reference row.
    rows.push_back ({ "type stage (Tape): stereo lanes", []
                      {
                          auto bench = std::make_shared<TypeStageBench>();
                          return BlockFunction (
                              [bench] (float* const* c, int n)
                              {
                                  bench->frames (c, n,
                                                 [&b = *bench] (float dL, float dR) {
                                                     return processTypeStageFrame (b.set, kDelayTypeTape, dL, dR,
                                                                                   b.controls, b.random);
                                                 });
                              });
                      } });
    rows.push_back ({ "type stage (Tape): runs", []
                      {
                          auto bench = std::make_shared<TypeStageBench>();
                          // The run form takes the whole block in one call, as the engine's
                          // resting runs do.
                          return BlockFunction ([bench] (float* const* c, int n) { bench->run (c, n); });
                      } });
}

// The tube stage configured as the delay types configure it, at a steady half mix: the plain
// reference and the stage one channel at a time, then both channels in lanes frame by frame and
// over runs of the block.
constexpr float kTubeMix = 0.5f;

std::shared_ptr<TubeStage> makeTubeStage()
{
    // The same peaking EQs, DC blocker and low-pass as in the DSP primitives benchmark.
    // resetBiquadState is called once the coefficients are in place.
    auto stage = std::make_shared<TubeStage>();
    stage->eq1 = makePeakingEqCoefficients (kRate, 800.0, 0.8, 2.5);
    stage->eq2 = makePeakingEqCoefficients (kRate, 2400.0, 0.8, 2.0);
    // The DC blocker's pole, exp(−2π·20/rate), is about 0.99739 at 48 kHz.
    stage->dcBlockerPole = std::exp (-vyrMath::twoPi<double> * 20.0 / kRate);
    // The low-pass corner is 0.35 of the rate, capped at 14 kHz. At 48 kHz that is 16800, so 14000
    // is used, and the coefficient is 1 − exp(−2π·14000/48000), about 0.84.
    stage->lowpassCoef = 1.0 - std::exp (-vyrMath::twoPi<double> * std::min (0.35 * kRate, 14000.0) / kRate);
    resetBiquadState (*stage);
    return stage;
}

// Serves both the reference and the stage. Within each sample the left channel goes first, then
// the right, each written back in place.
template <typename Stage> BlockFunction tubeChannelByChannel (std::shared_ptr<Stage> stage)
{
    return [stage] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                c[ch][i] = stage->process (ch, c[ch][i], kTubeMix);
    };
}

void addTubeStageRows (std::vector<FormRow>& rows)
{
    // The reference is constructed from a stage set up by makeTubeStage, the same setup the other
    // tube rows use.
    rows.push_back ({ "tube stage: plain reference",
                      [] { return tubeChannelByChannel (std::make_shared<TubeStageReference> (*makeTubeStage())); },
                      true });
    rows.push_back ({ "tube stage: one channel", [] { return tubeChannelByChannel (makeTubeStage()); } });
    rows.push_back ({ "tube stage: stereo lanes", []
                      {
                          auto stage = makeTubeStage();
                          return BlockFunction (
                              [stage] (float* const* c, int n)
                              {
                                  // Both channels of one frame in one call, frame by frame.
                                  for (int i = 0; i < n; ++i)
                                      stage->processStereo (c[0][i], c[1][i], kTubeMix);
                              });
                      } });
    rows.push_back ({ "tube stage: runs", []
                      {
                          auto stage = makeTubeStage();
                          // The whole block of both channels in one call.
                          return BlockFunction ([stage] (float* const* c, int n)
                                                { stage->processStereoRun (c[0], c[1], n, kTubeMix); });
                      } });
}

// The tanh drive at a reverb's feedback drive on both channels, the noise taken down to the level
// a feedback path mostly runs at (small enough for the series): the plain reference and tanhDrive
// one value at a time, tanhDriveAll over arrays of eight, and tanhDriveLanes four and eight to a
// vector. The table's blocks are whole groups of eight.
constexpr float kTanhLevel = 0.15f;
// The drive every tanh row passes, with 1.0 as the last argument throughout.
constexpr float kTanhDrive = 0.06f;

// Scales each group of eight by kTanhLevel, so the ±1.2 noise becomes ±0.18, then drives it and
// writes it back. Samples past the last whole group stay as they were, and blocks of 64 and 512
// leave none. The scaling and copying are the same in every row, so the rows differ only in the
// drive itself.
template <typename Drive> BlockFunction tanhDriveGroups (Drive drive)
{
    return [drive] (float* const* c, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i + 8 <= n; i += 8)
            {
                float group[8];
                for (int j = 0; j < 8; ++j)
                    group[j] = kTanhLevel * c[ch][i + j];
                drive (group);
                std::copy_n (group, 8, c[ch] + i);
            }
    };
}

#if VYR_HAS_FLOAT8
// Loads all eight values into one Float8, drives them and stores them back over the group.
VYR_AVX2_FLATTEN void tanhDriveEightLanes (float (&x)[8])
{
    tanhDriveLanes (Float8::load (x), kTanhDrive, 1.0f).store (x);
}
#endif

void addTanhDriveRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "tanh drive: plain reference",
                      []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  // The reference drives one value at a time.
                                  for (float& v : x)
                                      v = tanhDriveReference (v, kTanhDrive, 1.0f);
                              });
                      },
                      true });
    rows.push_back ({ "tanh drive: one value", []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  for (float& v : x)
                                      v = tanhDrive (v, kTanhDrive, 1.0f);
                              });
                      } });
    // All eight values in one call.
    rows.push_back ({ "tanh drive: arrays of eight",
                      [] { return tanhDriveGroups ([] (float (&x)[8]) { tanhDriveAll (x, kTanhDrive, 1.0f); }); } });
    rows.push_back ({ "tanh drive: four lanes", []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  // Two Float4 vectors per group, at offsets 0 and 4.
                                  for (int j = 0; j < 8; j += 4)
                                      tanhDriveLanes (Float4::load (x + j), kTanhDrive, 1.0f).store (x + j);
                              });
                      } });
#if VYR_HAS_FLOAT8
    // Compiled in only with VYR_HAS_FLOAT8, and added only where AVX2 is the widest width.
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "tanh drive: AVX2 eight lanes",
                          [] { return tanhDriveGroups ([] (float (&x)[8]) { tanhDriveEightLanes (x); }); } });
#endif
}

// Three Schroeder allpasses in a row on each channel, as the model reverb's diffusers run them:
// the plain reference, then the allpass one sample at a time, over runs, and over groups of four
// and eight samples in vector lanes.
constexpr double kAllpassLengthsMs[2][3] = { { 4.1, 5.3, 7.9 }, { 4.4, 5.9, 8.3 } };
// The gain every allpass gets. The lengths above are in milliseconds: 4.1 ms is 196.8 samples at
// 48 kHz.
constexpr float kAllpassGain = 0.6f;

// Index 3·c + k: allpasses 0 to 2 form the left chain, 3 to 5 the right.
template <typename Allpass> std::shared_ptr<std::array<Allpass, 6>> makeAllpassChains()
{
    auto allpasses = std::make_shared<std::array<Allpass, 6>>();
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < 3; ++k)
            (*allpasses)[3 * c + k].prepare (kAllpassLengthsMs[c][k], kRate, kAllpassGain);
    return allpasses;
}

template <typename Allpass> BlockFunction allpassesSampleBySample()
{
    auto allpasses = makeAllpassChains<Allpass>();
    return [allpasses] (float* const* c, int n)
    {
        // Each sample passes through the channel's three allpasses in order before the next sample
        // starts.
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                for (std::size_t k = 0; k < 3; ++k)
                    c[ch][i] = (*allpasses)[3 * ch + k].process (c[ch][i]);
    };
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void runAllpassEightLanes (SchroederAllpass& allpass, float* x, int groups)
{
    // Steps the allpass over `groups` groups of eight in Float8 lanes.
    allpass.processLanes<Float8> (x, groups);
}
#endif

void addAllpassRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "Schroeder allpass: plain reference",
                      [] { return allpassesSampleBySample<SchroederAllpassReference>(); }, true });
    // The same loop as the reference row, on SchroederAllpass.
    rows.push_back ({ "Schroeder allpass: one sample", [] { return allpassesSampleBySample<SchroederAllpass>(); } });
    // The block functions below take whole groups of eight (the table's blocks are 64 and 512).
    rows.push_back ({ "Schroeder allpass: runs", []
                      {
                          auto allpasses = makeAllpassChains<SchroederAllpass>();
                          return BlockFunction (
                              [allpasses] (float* const* c, int n)
                              {
                                  // k / 3 picks the channel. Each allpass runs over the whole
                                  // block before the next one in its chain, so it receives the
                                  // previous allpass's output for the whole block at once.
                                  for (std::size_t k = 0; k < 6; ++k)
                                      (*allpasses)[k].processRun (c[k / 3], n);
                              });
                      } });
    rows.push_back ({ "Schroeder allpass: four lanes", []
                      {
                          auto allpasses = makeAllpassChains<SchroederAllpass>();
                          return BlockFunction (
                              [allpasses] (float* const* c, int n)
                              {
                                  // n / 4 groups: 16 for blocks of 64, 128 for blocks of 512.
                                  for (std::size_t k = 0; k < 6; ++k)
                                      (*allpasses)[k].processLanes<Float4> (c[k / 3], n / 4);
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "Schroeder allpass: AVX2 eight lanes", []
                          {
                              auto allpasses = makeAllpassChains<SchroederAllpass>();
                              return BlockFunction (
                                  [allpasses] (float* const* c, int n)
                                  {
                                      // n / 8 groups: 8 for blocks of 64, 64 for blocks of 512.
                                      for (std::size_t k = 0; k < 6; ++k)
                                          runAllpassEightLanes ((*allpasses)[k], c[k / 3], n / 8);
                                  });
                          } });
#endif
}
} // namespace

namespace
{
// A delay line on each channel read four-point at a fixed fractional delay, then written: the
// plain reference, the line's one-sample read and write, and its runs of reads and writes (16
// samples at a time, one by one where a run is refused).
constexpr int kDelayLineCapacity = 2048;
// A different delay per channel, each with a fractional part, so the four-point read interpolates.
constexpr float kDelayLineDelays[2] = { 300.37f, 411.81f };
// Run length for readCubicRun and writeRun. Blocks of 64 and 512 split into 4 and 32 whole runs.
constexpr int kDelayLineRun = 16;

BlockFunction delayLinePlainReference()
{
    auto lines = std::make_shared<std::vector<DelayLineReference>>();
    // Prepared only for its line size, so the reference lines get the same length as the lines the
    // other rows use.
    CrossfadeDelayLine sized;
    sized.prepare (kDelayLineCapacity);
    for (int ch = 0; ch < 2; ++ch)
        lines->emplace_back (sized.line.size());
    return [lines] (float* const* c, int n)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Read before write, the same order as in the other delay-line rows, so every row
                // does the same work per sample.
                const float y = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                (*lines)[ch].write (c[ch][i]);
                c[ch][i] = y;
            }
    };
}

std::shared_ptr<std::array<CrossfadeDelayLine, 2>> makeDelayLines()
{
    auto lines = std::make_shared<std::array<CrossfadeDelayLine, 2>>();
    // Each line is prepared at the same capacity as the sizing line of the reference row.
    for (auto& line : *lines)
        line.prepare (kDelayLineCapacity);
    return lines;
}

// Four lines at still delays read four-point at offsets that follow the input, as a reverb's
// modulated lines are: the plain reference, each line's own read and write, the bank a step at a
// time, and the bank's runs across time (16 samples, a step at a time where it declines). Lines
// 0 and 1 take the left input, 2 and 3 the right; each channel gets the sum of its two lines.
constexpr std::size_t kBankLines = 4;
// 16 steps per run, so blocks of 64 and 512 split into 4 and 32 whole runs.
constexpr int kBankRun = 16;
// Still delays 97.5 apart. The moving offsets are added around them.
constexpr float kBankDelays[kBankLines] = { 150.0f, 247.5f, 345.0f, 442.5f };
using BenchLineBank = CrossfadeLineBank<kBankLines, LanePositions::keptInLanes>;

// Four crossfade lines and the bank that reads and writes them together.
struct BankLines
{
    std::array<CrossfadeDelayLine, kBankLines> lines;
    BenchLineBank bank;

    BankLines()
    {
        for (std::size_t k = 0; k < kBankLines; ++k)
        {
            lines[k].prepare (kDelayLineCapacity);
            // Each line's still delay is set once here, and the rows then pass only the moving
            // offset.
            lines[k].setDelay (kBankDelays[k], kRate, true);
        }
    }

    // The accessor the bank calls to reach line k. It captures this, so it is valid while the
    // BankLines object lives, which the block function's shared pointer ensures.
    auto lineAt()
    {
        return [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    }
};

// One sample: the offsets and values of the four lines from the two channels, and back.
template <typename Step> void stepLines (float* const* c, int i, Step&& step)
{
    float offsets[kBankLines], values[kBankLines], out[kBankLines];
    for (std::size_t k = 0; k < kBankLines; ++k)
    {
        values[k] = c[k / 2][i];
        offsets[k] = 3.0f * values[k];
    }
    // step fills out with the four lines' outputs. The two outputs of each channel are summed back
    // into that channel.
    step (offsets, values, out);
    c[0][i] = out[0] + out[1];
    c[1][i] = out[2] + out[3];
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN bool readBankRun (const BenchLineBank& bank, const float (&offsets)[kBankLines][kBankRun], int count,
                                   float (&out)[kBankLines][kBankRun])
{
    return bank.readAcrossTime (offsets, count, out);
}

VYR_AVX2_FLATTEN void writeBankRun (BenchLineBank& bank, const float (&values)[kBankLines][kBankRun], int count)
{
    bank.writeAcrossTime (values, count);
}
#endif

void addLineBankRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "four moving lines: plain reference", []
                      {
                          auto lines = std::make_shared<std::vector<DelayLineReference>>();
                          CrossfadeDelayLine sized;
                          sized.prepare (kDelayLineCapacity);
                          for (std::size_t k = 0; k < kBankLines; ++k)
                              lines->emplace_back (sized.line.size());
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         // The reference lines have no delay of their own, so
                                                         // each line's still delay is added to its offset
                                                         // here.
                                                         out[k] = (*lines)[k].readCubic (offsets[k] + kBankDelays[k]);
                                                         (*lines)[k].write (values[k]);
                                                     }
                                                 });
                              });
                      },
                      true });
    rows.push_back ({ "four moving lines: line by line", []
                      {
                          auto b = std::make_shared<BankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         // Each line is read at its offset around the delay
                                                         // set in BankLines, then written through its inner
                                                         // line.
                                                         out[k] = b->lines[k].read (offsets[k], true);
                                                         b->lines[k].line.write (values[k]);
                                                     }
                                                 });
                              });
                      } });
    rows.push_back ({ "four moving lines: bank steps", []
                      {
                          auto b = std::make_shared<BankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     float o[kBankLines], v[kBankLines], y[kBankLines];
                                                     std::copy_n (offsets, kBankLines, o);
                                                     std::copy_n (values, kBankLines, v);
                                                     // The bank reads all four lines, then writes all
                                                     // four, reaching them through lineAt.
                                                     b->bank.read (b->lineAt(), o, y);
                                                     b->bank.write (b->lineAt(), v);
                                                     std::copy_n (y, kBankLines, out);
                                                 });
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "four moving lines: bank runs across time", []
                          {
                              auto b = std::make_shared<BankLines>();
                              return BlockFunction (
                                  [b] (float* const* c, int n)
                                  {
                                      for (int start = 0; start < n; start += kBankRun)
                                      {
                                          const int count = std::min (kBankRun, n - start);
                                          // Zeroed so that a short last run leaves its unused
                                          // slots at 0. Blocks of 64 and 512 make every run full.
                                          float offsets[kBankLines][kBankRun] = {}, values[kBankLines][kBankRun] = {};
                                          float out[kBankLines][kBankRun];
                                          for (int j = 0; j < count; ++j)
                                              for (std::size_t k = 0; k < kBankLines; ++k)
                                              {
                                                  values[k][j] = c[k / 2][start + j];
                                                  offsets[k][j] = 3.0f * values[k][j];
                                              }
                                          // A run the bank accepts is read whole and then written
                                          // whole.
                                          if (readBankRun (b->bank, offsets, count, out))
                                          {
                                              writeBankRun (b->bank, values, count);
                                              for (int j = 0; j < count; ++j)
                                              {
                                                  c[0][start + j] = out[0][j] + out[1][j];
                                                  c[1][start + j] = out[2][j] + out[3][j];
                                              }
                                              continue;
                                          }
                                          // A refused run falls back to bank steps, reading and
                                          // then writing for each sample.
                                          for (int j = 0; j < count; ++j)
                                          {
                                              float o[kBankLines], v[kBankLines], y[kBankLines];
                                              for (std::size_t k = 0; k < kBankLines; ++k)
                                              {
                                                  o[k] = offsets[k][j];
                                                  v[k] = values[k][j];
                                              }
                                              b->bank.read (b->lineAt(), o, y);
                                              b->bank.write (b->lineAt(), v);
                                              c[0][start + j] = y[0] + y[1];
                                              c[1][start + j] = y[2] + y[3];
                                          }
                                      }
                                  });
                          } });
#endif
}

void addDelayLineRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "delay line read and write: plain reference", [] { return delayLinePlainReference(); }, true });
    rows.push_back ({ "delay line read and write: one sample", []
                      {
                          auto lines = makeDelayLines();
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  for (std::size_t ch = 0; ch < 2; ++ch)
                                      for (int i = 0; i < n; ++i)
                                      {
                                          auto& line = (*lines)[ch];
                                          // The one-sample row reads through the crossfade line's
                                          // readCubic and writes to its inner line directly.
                                          const float y = line.readCubic (kDelayLineDelays[ch]);
                                          line.line.write (c[ch][i]);
                                          c[ch][i] = y;
                                      }
                              });
                      } });
    rows.push_back ({ "delay line read and write: runs", []
                      {
                          auto lines = makeDelayLines();
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  float y[kDelayLineRun];
                                  for (std::size_t ch = 0; ch < 2; ++ch)
                                  {
                                      auto& line = (*lines)[ch].line;
                                      for (int start = 0; start < n; start += kDelayLineRun)
                                      {
                                          const int count = std::min (kDelayLineRun, n - start);
                                          float* x = c[ch] + start;
                                          // The run is read first and written only when
                                          // readCubicRun accepts it. A refused run goes sample by
                                          // sample below.
                                          if (vyrDelayRuns::readCubicRun (line, kDelayLineDelays[ch], count, y))
                                          {
                                              vyrDelayRuns::writeRun (line, x, count);
                                              // x is written into the line before it is
                                              // overwritten with the values read, which is why the
                                              // copy comes last.
                                              std::copy_n (y, count, x);
                                              continue;
                                          }
                                          // For a refused run, read and write one sample at a
                                          // time, as the one-sample row does.
                                          for (int i = 0; i < count; ++i)
                                          {
                                              const float v = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                                              line.write (x[i]);
                                              x[i] = v;
                                          }
                                      }
                                  }
                              });
                      } });
    addLineBankRows (rows);
}
} // namespace

namespace
{
// Eight drift oscillators of a reverb's lines at steady rates: the plain reference and the single
// oscillator one at a time, the bank stepping all eight in four lanes, and the bank's runs of kept
// steps in eight lanes. Each row writes the oscillators' sum to the left channel.
constexpr std::size_t kDriftLanes = 8;
// Eight steady rates between 1.6 and 2.6 Hz, one per oscillator, shared by every drift row.
constexpr float kDriftRatesHz[kDriftLanes] = { 1.6f, 1.8f, 1.9f, 2.1f, 2.2f, 2.3f, 2.5f, 2.6f };

// For oscillator k: seed 17 + 41000·k, start phase 0.41·k, and two further values that rise with
// k. For k = 7 the seed is 287017 and the phase is 2.87.
template <typename Prepare> void prepareDriftLanes (Prepare&& prepare)
{
    for (std::size_t k = 0; k < kDriftLanes; ++k)
        prepare (k, static_cast<std::uint32_t> (17 + 41000 * k), 0.41f * static_cast<float> (k),
                 0.71f + 0.067f * static_cast<float> (k), 0.23f + 0.031f * static_cast<float> (k));
}

// Serves both the reference and SeededDriftLfo. Every frame steps all eight oscillators and writes
// their sum to the left channel, leaving the right channel as it came.
template <typename Oscillator> BlockFunction driftOneAtATime()
{
    auto lfos = std::make_shared<std::array<Oscillator, kDriftLanes>>();
    prepareDriftLanes ([&] (std::size_t k, std::uint32_t seed, float phase, float a, float b)
                       { (*lfos)[k].prepare (seed, phase, a, b); });
    return [lfos] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (std::size_t k = 0; k < kDriftLanes; ++k)
                sum += (*lfos)[k].next (kDriftRatesHz[k], kRate);
            c[0][i] = sum;
        }
    };
}

std::shared_ptr<DriftLfoBank<kDriftLanes>> makeDriftBank()
{
    // The bank is prepared lane by lane with the same values as the single oscillators.
    auto bank = std::make_shared<DriftLfoBank<kDriftLanes>>();
    prepareDriftLanes ([&] (std::size_t k, std::uint32_t seed, float phase, float a, float b)
                       { bank->prepare (static_cast<int> (k), seed, phase, a, b); });
    return bank;
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void runDriftBankKeptSteps (DriftLfoBank<kDriftLanes>& bank, float* out, int n)
{
    // Runs of 16 frames. Before each run the steps are kept for the given rates, then up to 16
    // frames of all eight lanes come out at once.
    for (int start = 0; start < n; start += 16)
    {
        const int count = std::min (16, n - start);
        bank.keepSteps (kDriftRatesHz, kDriftRatesHz, kRate);
        // Aligned to 32 bytes, with one row of eight floats per frame.
        alignas (32) float steps[16][kDriftLanes];
        bank.nextRunAtKeptSteps<16> (kRate, count, steps);
        for (int j = 0; j < count; ++j)
        {
            float sum = 0.0f;
            for (float y : steps[j])
                sum += y;
            out[start + j] = sum;
        }
    }
}
#endif

void addDriftRows (std::vector<FormRow>& rows)
{
    rows.push_back (
        { "drift oscillators: plain reference", [] { return driftOneAtATime<DriftOscillatorReference>(); }, true });
    rows.push_back ({ "drift oscillators: one at a time", [] { return driftOneAtATime<SeededDriftLfo>(); } });
    rows.push_back ({ "drift oscillators: bank, four lanes", []
                      {
                          auto bank = makeDriftBank();
                          return BlockFunction (
                              [bank] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      float out[kDriftLanes];
                                      // One call steps all eight lanes for a frame.
                                      bank->next (kDriftRatesHz, kRate, out);
                                      float sum = 0.0f;
                                      for (float y : out)
                                          sum += y;
                                      c[0][i] = sum;
                                  }
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "drift oscillators: AVX2 kept-step runs", []
                          {
                              auto bank = makeDriftBank();
                              return BlockFunction ([bank] (float* const* c, int n)
                                                    { runDriftBankKeptSteps (*bank, c[0], n); });
                          } });
#endif
}

// One delay engine at the parameter defaults: its reference, which renders every frame on its own,
// against its block rendering (resting runs, steady taps and one-pass sub-blocks).
void addDelayEngineRows (std::vector<FormRow>& rows)
{
    // The reference row is pushed first, then block rendering, both from the same setup. Only the
    // flag and the rendering call differ.
    for (const bool reference : { true, false })
        rows.push_back ({ reference ? "delay engine: plain reference" : "delay engine: block rendering",
                          [reference]
                          {
                              EngineBlockSettings settings;
                              settings.values = kEngineParameterDefaults;
                              // The delay time is taken from the defaults' own time value.
                              settings.delayTimeMs = settings.values[kTimeMs];
                              auto engine = std::make_shared<DelayEngine>();
                              // Prepared for the rate, 512 and these settings. The settings are
                              // captured by value and passed with every block.
                              engine->prepare (kRate, 512, settings);
                              return BlockFunction (
                                  [engine, settings, reference] (float* const* c, int n)
                                  {
                                      juce::AudioBuffer<float> buffer (c, 2, n);
                                      // A DelayEngineReference is constructed on the engine for
                                      // every block, inside the timed loop.
                                      if (reference)
                                          DelayEngineReference (*engine).renderBlock (buffer, 2, n, settings);
                                      else
                                          engine->renderBlock (buffer, 2, n, settings);
                                  });
                          },
                          reference });
}

// The ducker's gains from the stereo input, applied to it: the plain reference, one sample at a
// time, and the run form, with ducking off (the state nearly every instance runs in) and at 50 %.
template <typename Gain> BlockFunction duckedSampleBySample (float amountPercent, Gain&& gainOf)
{
    // One gain per frame, computed from both channels and applied to both.
    return [amountPercent, gainOf] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = gainOf (c[0][i], c[1][i], amountPercent);
            c[0][i] *= g;
            c[1][i] *= g;
        }
    };
}

void addDuckerRows (std::vector<FormRow>& rows)
{
    for (const float amount : { 0.0f, 50.0f })
    {
        // Off is 0 %; the other pass runs ducking at 50 %.
        const std::string state = amount > 0.0f ? "ducker (50 %): " : "ducker (off): ";
        rows.push_back ({ state + "plain reference", [amount]
                          {
                              auto ducker = std::make_shared<DuckerReference>();
                              ducker->prepare (kRate);
                              return duckedSampleBySample (amount, [ducker] (float l, float r, float a)
                                                           { return ducker->process (l, r, a); });
                          },
                          true });
        rows.push_back ({ state + "one sample", [amount]
                          {
                              auto ducker = std::make_shared<Ducker>();
                              ducker->prepare (kRate);
                              return duckedSampleBySample (amount, [ducker] (float l, float r, float a)
                                                           { return ducker->computeGain (l, r, a); });
                          } });
        rows.push_back ({ state + "runs", [amount]
                          {
                              auto ducker = std::make_shared<Ducker>();
                              ducker->prepare (kRate);
                              return BlockFunction (
                                  [ducker, amount] (float* const* c, int n)
                                  {
                                      // Gains are computed in chunks of 512 on the stack, so a
                                      // block of any size goes through in pieces of at most 512.
                                      float gains[512];
                                      for (int start = 0; start < n; start += 512)
                                      {
                                          const int count = std::min (512, n - start);
                                          ducker->computeGains (c[0] + start, c[1] + start, amount, gains, count);
                                          for (int j = 0; j < count; ++j)
                                          {
                                              c[0][start + j] *= gains[j];
                                              c[1][start + j] *= gains[j];
                                          }
                                      }
                                  });
                          } });
    }
}

// The stereo spread with its ramps at rest: the plain reference and the spread one sample at a
// time, then its block form, at an audible offset (12 ms at 50 %) and with the amount at 0.
template <typename Spread> BlockFunction spreadSampleBySample (float amount)
{
    // Serves both the reference and StereoSpread. Each frame gets the row's amount, 12 for the
    // spread and true as the last argument.
    auto spread = std::make_shared<Spread>();
    spread->prepare (kRate);
    return [spread, amount] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
            spread->process (c[0][i], c[1][i], amount, 12.0f, true);
    };
}

void addStereoSpreadRows (std::vector<FormRow>& rows)
{
    // The audible amount 0.5 first, then 0, each with the same three rows.
    for (const float amount : { 0.5f, 0.0f })
    {
        const std::string state = amount > 0.0f ? "stereo spread (audible): " : "stereo spread (amount 0): ";
        rows.push_back (
            { state + "plain reference", [amount] { return spreadSampleBySample<StereoSpreadReference> (amount); },
              true });
        rows.push_back ({ state + "one sample", [amount] { return spreadSampleBySample<StereoSpread> (amount); } });
        rows.push_back ({ state + "block", [amount]
                          {
                              auto spread = std::make_shared<StereoSpread>();
                              spread->prepare (kRate);
                              // Per-sample arrays of the amount and of 12, captured by value. The
                              // block form takes them in chunks of at most 512 to match.
                              std::array<float, 512> amounts {}, spreads {};
                              amounts.fill (amount);
                              spreads.fill (12.0f);
                              return BlockFunction (
                                  [spread, amounts, spreads] (float* const* c, int n)
                                  {
                                      for (int start = 0; start < n; start += 512)
                                          spread->processBlock (c[0] + start, c[1] + start, amounts.data(), spreads.data(),
                                                                std::min (512, n - start), true);
                                  });
                          } });
    }
}
} // namespace

// The name contains "forms", which is what the callgrind child's argument selects through main's
// filter.
VYR_REGISTER_BENCH ("forms of the stages", runFormsBench);
