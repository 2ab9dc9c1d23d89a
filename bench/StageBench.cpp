// Times the wet-path stages per second of 48 kHz stereo audio: the detune ensemble, one character
// stage, the stereo spread, the ducker, and all four together as one engine runs them per sample.
#include "bench/BenchRegistry.h"

#include "dsp/stages/CharacterStage.h"
#include "dsp/stages/DetuneEnsemble.h"
#include "dsp/stages/Ducker.h"
#include "dsp/stages/StereoSpread.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
// 480 samples at 48 kHz is 10 ms; 4 s of input gives 400 timed blocks per run.
constexpr int blockSamples = 480; // 10 ms
constexpr int benchSeconds = 4;
constexpr int benchRuns = 3;

struct StereoBlock
{
    std::vector<float> left, right;
};

StereoBlock makeNoise (int numSamples)
{
    // A fixed seed gives every configuration the same input. Left and right are drawn alternately
    // from one generator, so the channels differ.
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    StereoBlock block{ std::vector<float> (static_cast<size_t> (numSamples)),
                       std::vector<float> (static_cast<size_t> (numSamples)) };
    for (int i = 0; i < numSamples; ++i)
    {
        block.left[static_cast<size_t> (i)] = dist (random);
        block.right[static_cast<size_t> (i)] = dist (random);
    }
    return block;
}

// Runs `processBlock` over benchSeconds of audio in 10 ms blocks, three times after one untimed
// second, and prints the fastest run: real-time factor, share of one core, CPU time per second of
// audio, and the 99th-percentile and worst block against the median block.
void timeRun (const char* configuration,
              const std::function<void (const float*, const float*, float*, float*, int)>& processBlock)
{
    // 4 × 48000 = 192000 samples per timed run.
    const int totalSamples = benchSeconds * static_cast<int> (benchRate);
    const auto input = makeNoise (totalSamples);
    std::vector<float> outL (blockSamples), outR (blockSamples);
    // Covers the warm-up and all timed runs.
    juce::ScopedNoDenormals noDenormals;

    // Warm-up over the first second only: 48000 ÷ 480 = 100 untimed blocks, whose outputs are
    // overwritten later.
    for (int start = 0; start + blockSamples <= static_cast<int> (benchRate); start += blockSamples)
        processBlock (input.left.data() + start, input.right.data() + start, outL.data(), outR.data(), blockSamples);

    // bestTotal means nothing until run 0 sets it, hence the run == 0 test below.
    double bestTotal = 0.0;
    std::vector<double> bestBlocks;
    for (int run = 0; run < benchRuns; ++run)
    {
        std::vector<double> blockSeconds;
        // 192000 ÷ 480 = 400 entries, so push_back does not reallocate while the clock runs.
        blockSeconds.reserve (static_cast<size_t> (totalSamples / blockSamples));
        double totalSeconds = 0.0;
        for (int start = 0; start + blockSamples <= totalSamples; start += blockSamples)
        {
            const auto begin = std::chrono::steady_clock::now();
            processBlock (input.left.data() + start, input.right.data() + start, outL.data(), outR.data(),
                          blockSamples);
            const auto end = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double> (end - begin).count();
            blockSeconds.push_back (seconds);
            totalSeconds += seconds;
        }
        // Keeps the fastest run's total and its per-block times. The moved-from vector is declared
        // afresh in the next run.
        if (run == 0 || totalSeconds < bestTotal)
        {
            bestTotal = totalSeconds;
            bestBlocks = std::move (blockSeconds);
        }
    }

    const auto spread = vyrbench::summariseBlocks (bestBlocks);
    // For example bestTotal 0.04 s gives 4 ÷ 0.04 = 100x real time, 100 ÷ 100 = 1 % of one core,
    // and 0.04 ÷ 4 × 1000 = 10 ms of CPU per second of audio.
    const double realTime = benchSeconds / bestTotal;
    std::printf ("%-44s %9.1fx %8.3f %% %10.2f ms %7.2f %7.2f\n", configuration, realTime, 100.0 / realTime,
                 bestTotal / benchSeconds * 1000.0, spread.p99OverMedian, spread.worstOverMedian);
}

void printHeader()
{
    std::printf ("%-44s %10s %10s %13s %7s %7s\n", "configuration (48 kHz stereo)", "real-time", "one core",
                 "cpu per s", "p99/med", "max/med");
}

void prepareCharacter (CharacterStage& stage)
{
    // Fixed settings, applied before prepare, so every run that uses a character stage measures
    // the same configuration.
    stage.setRateHz (0.8f);
    stage.setDepth (0.6f);
    stage.setBlend (0.5f);
    stage.setWidth (1.0f);
    stage.setDetune (0.4f);
    stage.setDrive (0.3f);
    stage.prepare (benchRate);
}

// With fourLanes the ensemble is prepared for sse2 width; otherwise it takes the widest width this
// processor offers.
void prepareEnsemble (DetuneEnsemble& ensemble, float detune, bool fourLanes = false)
{
    // Four lanes: the voices as they run on processors without AVX2.
    ensemble.prepare (benchRate, fourLanes ? VectorWidth::sse2 : widestVectorWidth());
    ensemble.setWetAmount (1.0f);
    ensemble.setDetuneAmount (detune);
}

// Calls the ensemble once per sample, one stereo frame in and one out.
void runEnsemble (DetuneEnsemble& ensemble, const float* inL, const float* inR, float* outL, float* outR, int n)
{
    for (int i = 0; i < n; ++i)
        ensemble.process (inL[i], inR[i], outL[i], outR[i]);
}
} // namespace

void runStageBench()
{
    printHeader();

    for (float detune : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        // A fresh ensemble for each detune value, so no state carries from one row to the next.
        DetuneEnsemble ensemble;
        prepareEnsemble (ensemble, detune);
        // The formatted names are well under the 64 chars reserved.
        char name[64];
        std::snprintf (name, sizeof (name), "DetuneEnsemble, detune %.2f", static_cast<double> (detune));
        timeRun (name, [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 { runEnsemble (ensemble, inL, inR, outL, outR, n); });
    }
    // The same where the processor lacks AVX2 (on one without it, the rows above are these).
    for (float detune : { 0.0f, 0.5f, 1.0f })
    {
        DetuneEnsemble ensemble;
        prepareEnsemble (ensemble, detune, true);
        char name[64];
        std::snprintf (name, sizeof (name), "DetuneEnsemble, 4 lanes, detune %.2f", static_cast<double> (detune));
        timeRun (name, [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 { runEnsemble (ensemble, inL, inR, outL, outR, n); });
    }

    {
        CharacterStage stage;
        prepareCharacter (stage);
        timeRun ("CharacterStage", [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 { stage.processBlock (inL, inR, outL, outR, n); });
    }

    {
        StereoSpread spread;
        spread.prepare (benchRate);
        timeRun ("StereoSpread, amount 1, 20 ms",
                 [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 {
                     for (int i = 0; i < n; ++i)
                     {
                         // The input is copied to the outputs first because spread.process works
                         // on the pair in place, with amount 1 and 20 ms as the row's label says.
                         outL[i] = inL[i];
                         outR[i] = inR[i];
                         spread.process (outL[i], outR[i], 1.0f, 20.0f, true);
                     }
                 });
    }

    {
        Ducker ducker;
        ducker.prepare (benchRate);
        timeRun ("Ducker, amount 50 %",
                 [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 {
                     for (int i = 0; i < n; ++i)
                     {
                         // The gain is computed from the input pair and applied to both channels
                         // alike.
                         const float gain = ducker.computeGain (inL[i], inR[i], 50.0f);
                         outL[i] = inL[i] * gain;
                         outR[i] = inR[i] * gain;
                     }
                 });
    }

    // One engine's wet path at its heaviest: a character stage over the block, then spread and
    // the ensemble per sample, with the ducker on the input; last, full detune on four lanes.
    struct AllFour
    {
        float detune;
        bool fourLanes;
    };
    // The first three runs sweep detune at the widest vector width; the last repeats full detune
    // on four lanes.
    for (const auto run :
         { AllFour{ 0.0f, false }, AllFour{ 0.5f, false }, AllFour{ 1.0f, false }, AllFour{ 1.0f, true } })
    {
        CharacterStage stage;
        StereoSpread spread;
        DetuneEnsemble ensemble;
        Ducker ducker;
        prepareCharacter (stage);
        spread.prepare (benchRate);
        prepareEnsemble (ensemble, run.detune, run.fourLanes);
        ducker.prepare (benchRate);
        char name[64];
        std::snprintf (name, sizeof (name), "all four, ensemble detune %.1f%s", static_cast<double> (run.detune),
                       run.fourLanes ? ", 4 lanes" : "");
        timeRun (name,
                 [&] (const float* inL, const float* inR, float* outL, float* outR, int n)
                 {
                     // The character stage fills outL and outR for the whole block first. The
                     // per-sample loop then reads each output slot into l and r before the
                     // ensemble writes back to the same slot.
                     stage.processBlock (inL, inR, outL, outR, n);
                     for (int i = 0; i < n; ++i)
                     {
                         // The ducker's gain follows the dry input, not the character stage's
                         // output it scales.
                         const float gain = ducker.computeGain (inL[i], inR[i], 50.0f);
                         float l = outL[i] * gain, r = outR[i] * gain;
                         // Spread runs at amount 0.5 here, unlike 1.0 in its own row above.
                         spread.process (l, r, 0.5f, 20.0f, true);
                         ensemble.process (l, r, outL[i], outR[i]);
                     }
                 });
    }
}

VYR_REGISTER_BENCH ("stages", runStageBench);
