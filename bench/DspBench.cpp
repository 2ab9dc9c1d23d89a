// Cost of the per-sample DSP stages that run on every block: the ducker (stereo input to one
// gain per sample) and the tube stage (both channels), timed over 48 kHz stereo audio with
// denormals flushed, as in the audio callback.

#include "bench/BenchRegistry.h"
#include "bench/BlockTiming.h"
#include "dsp/stages/Ducker.h"
#include "dsp/stages/TubeStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kSeconds = 20;

// A guitar-like test signal: plucks of decaying tones with gaps, so that the ducker attacks,
// holds and releases throughout.
std::vector<float> makeInput (int samples, float detune)
{
    std::vector<float> x (static_cast<std::size_t> (samples));
    const int period = static_cast<int> (0.6 * kSampleRate);
    for (int i = 0; i < samples; ++i)
    {
        const int t = i % period;
        const float env =
            t < period / 2 ? std::exp (-6.0f * static_cast<float> (t) / static_cast<float> (kSampleRate)) : 0.0f;
        x[static_cast<std::size_t> (i)] = 0.6f * env * std::sin (0.0575f * detune * static_cast<float> (i));
    }
    return x;
}

// Times `processBlock(start, count)` over kSeconds of audio in kBlockSize blocks.
vyrbench::BlockFigures timeBlocks (const std::function<void (int, int)>& processBlock)
{
    return vyrbench::timeBlocks (kSeconds * static_cast<int> (kSampleRate), kBlockSize, kSampleRate, processBlock);
}

void printRow (const char* configuration, const vyrbench::BlockFigures& f, std::size_t stateBytes)
{
    std::printf ("%-40s %10.4f %12.0f %12.2f %10.2f %10zu\n", configuration, f.percentOfCore, f.realTimeFactor,
                 f.worstOverMedian, f.p99OverMedian, stateBytes);
}

volatile float benchSink = 0.0f;

void runDspPrimitiveBench()
{
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    const int total = kSeconds * static_cast<int> (kSampleRate);
    const auto left = makeInput (total, 1.0f);
    const auto right = makeInput (total, 1.01f);
    std::vector<float> gains (static_cast<std::size_t> (total));

    std::printf ("%-40s %10s %12s %12s %10s %10s\n", "configuration (48 kHz stereo, 512 blocks)", "% of core",
                 "x real time", "worst/median", "p99/median", "bytes");

    const float amounts[] = { 0.0f, 60.0f, 100.0f };
    for (const float amount : amounts)
    {
        Ducker ducker;
        ducker.prepare (kSampleRate);
        const auto figures = timeBlocks (
            [&] (int start, int count)
            {
                for (int i = start; i < start + count; ++i)
                    gains[static_cast<std::size_t> (i)] = ducker.computeGain (
                        left[static_cast<std::size_t> (i)], right[static_cast<std::size_t> (i)], amount);
            });
        benchSink = gains[static_cast<std::size_t> (total / 2)];
        char name[64];
        std::snprintf (name, sizeof (name), "Ducker, amount %.0f %%", static_cast<double> (amount));
        printRow (name, figures, sizeof (Ducker));
    }

    TubeStage tube;
    tube.eq1 = makePeakingEqCoefficients (kSampleRate, 800.0, 0.8, 2.5);
    tube.eq2 = makePeakingEqCoefficients (kSampleRate, 2400.0, 0.8, 2.0);
    tube.dcBlockerPole = std::exp (-6.283185307179586 * 20.0 / kSampleRate);
    tube.lowpassCoef = 1.0 - std::exp (-6.283185307179586 * 14000.0 / kSampleRate);
    resetBiquadState (tube);
    float acc = 0.0f;
    const auto tubeFigures = timeBlocks (
        [&] (int start, int count)
        {
            for (int i = start; i < start + count; ++i)
            {
                acc += tube.process (0, left[static_cast<std::size_t> (i)], 0.5f);
                acc += tube.process (1, right[static_cast<std::size_t> (i)], 0.5f);
            }
        });
    benchSink = acc;
    printRow ("TubeStage, both channels, mix 0.5", tubeFigures, sizeof (TubeStage));
}
} // namespace

VYR_REGISTER_BENCH ("dsp primitives", runDspPrimitiveBench);
