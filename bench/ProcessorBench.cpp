// Cost of the whole audio callback: 60 s of 48 kHz stereo noise through a prepared processor in
// 64- and 512-sample blocks, for each configuration of the table below. Prints the real-time
// factor and how the slowest blocks compare with the median block.

#include "bench/BenchRegistry.h"
#include "processor/VYRAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kSeconds = 60;
constexpr int kBlockSizes[] = { 64, 512 };

struct ParameterSetting
{
    const char* id;
    float value; // real value in the parameter's own units
};

/** One row of the benchmark: parameter values applied to a fresh instance before the run. */
struct Configuration
{
    const char* name;
    std::vector<ParameterSetting> settings;
    bool analogStage = false;
};

const Configuration kConfigurations[] = {
    { "defaults", {} },
    { "tube 100 %, limiter AGGRO", { { "tubeMix", 100.0f }, { "clipMode", 2.0f } } },
    { "gains +12 dB, limiter OFF", { { "inputGain", 12.0f }, { "outputGain", 12.0f }, { "clipMode", 0.0f } } },
    { "analog drift stage", {}, true },
    { "bypassed", { { "bypassOn", 1.0f } } },
};

struct Figures
{
    double realTimeFactor;
    double worstOverMedian;
    double p99OverMedian;
};

Figures run (const Configuration& configuration, int blockSize, const juce::AudioBuffer<float>& input)
{
    using Clock = std::chrono::steady_clock;
    VYRAudioProcessor processor;
    processor.prepareToPlay (kSampleRate, blockSize);
    for (const auto& setting : configuration.settings)
        processor.setParameterWithGesture (setting.id, setting.value);
    processor.analogStageOn.store (configuration.analogStage);

    const int total = input.getNumSamples();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> blockSeconds;
    blockSeconds.reserve ((size_t)(total / blockSize + 1));
    double sum = 0.0;
    for (int start = 0; start + blockSize <= total; start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);
        const auto t0 = Clock::now();
        processor.processBlock (block, midi);
        const double seconds = std::chrono::duration<double> (Clock::now() - t0).count();
        blockSeconds.push_back (seconds);
        sum += seconds;
    }
    const auto spread = vyrbench::summariseBlocks (blockSeconds);
    return { kSeconds / std::max (sum, 1e-12), spread.worstOverMedian, spread.p99OverMedian };
}

void runProcessorBench()
{
    const int total = kSeconds * (int)kSampleRate;
    juce::AudioBuffer<float> noise (2, total);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    std::printf ("%-40s %6s %12s %12s %10s\n", "configuration (60 s, 48 kHz stereo noise)", "block", "x real time",
                 "worst/median", "p99/median");
    for (const auto& configuration : kConfigurations)
        for (const int blockSize : kBlockSizes)
        {
            const auto f = run (configuration, blockSize, noise);
            std::printf ("%-40s %6d %12.0f %12.2f %10.2f\n", configuration.name, blockSize, f.realTimeFactor,
                         f.worstOverMedian, f.p99OverMedian);
        }
}
} // namespace

VYR_REGISTER_BENCH ("processor block road", runProcessorBench);
