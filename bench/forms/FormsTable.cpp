// The forms table: each fast form of a stage timed against the stage's plain reference (the one the
// equivalence tests compare it with), on its own row, so that every kept form shows what it gains.
// A row marked as a reference is the one the rows after it are measured against: the stage's plain
// reference, the one its equivalence tests compare every form with.
// Best real time over a few runs, and with VYR_BENCH_INSTRUCTIONS set, instructions per stereo
// frame counted by callgrind (when valgrind is installed).
#include "bench/BenchRegistry.h"
#include "bench/Callgrind.h"
#include "bench/forms/FormRows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace vyrforms;

namespace
{
constexpr int kSeconds = 4;
constexpr int kRuns = 5;
constexpr int kInstructionSeconds = 1;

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

std::vector<FormRow> formRows()
{
    std::vector<FormRow> rows;
    addOutputStageRows (rows);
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

/** How much fewer instructions a row runs than its reference, in percent; "-" when either could not be
    counted. */
std::string gainOverReference (double instructions, double referenceInstructions)
{
    if (instructions <= 0.0 || referenceInstructions <= 0.0)
        return "-";
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f%%", 100.0 * (1.0 - instructions / referenceInstructions));
    return text;
}

void runFormsBench()
{
    if (runExactRow())
        return;
    const bool countInstructions = std::getenv (vyrbench::kInstructionsSetting.name) != nullptr;
    std::printf ("%-44s %6s %14s%s\n", "form (48 kHz stereo noise)", "block", "x real time",
                 countInstructions ? "  instr/frame   vs reference" : "");
    for (const int blockSize : { 64, 512 })
    {
        double referenceInstructions = 0.0;
        for (const auto& row : formRows())
        {
            std::printf ("%-44s %6d %14.0f", row.name.c_str(), blockSize, bestRealTime (row, blockSize));
            if (countInstructions)
            {
                const double instructions = instructionsPerFrame (row, blockSize);
                if (row.reference)
                    referenceInstructions = instructions;
                std::printf (" %12s %14s", vyrbench::figureOrDash (instructions, 1).c_str(),
                             gainOverReference (instructions, referenceInstructions).c_str());
            }
            std::printf ("\n");
            std::fflush (stdout);
        }
    }
}
} // namespace

VYR_REGISTER_BENCH ("forms of the stages", runFormsBench);
