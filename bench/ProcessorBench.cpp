// Cost of the whole audio callback: 60 s (VYR_BENCH_SECONDS) of 48 kHz stereo noise through a prepared processor in
// 64- and 512-sample blocks, for each configuration of the table below. Prints the real-time
// factor, how the slowest blocks compare with the median block, and the heap the instance holds.

#include "bench/BenchRegistry.h"
#include "bench/Callgrind.h"
#include "bench/BlockTiming.h"
#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kSeconds = 60;
constexpr int kBlockSizes[] = { 64, 512 };

// VYR_BENCH_ROWS (text in a configuration's name), VYR_BENCH_SECONDS and VYR_BENCH_BLOCK narrow a
// run, for instance to one row under a profiler.
int benchSeconds()
{
    const char* v = std::getenv (vyrbench::kSecondsSetting.name);
    return v != nullptr && std::atoi (v) > 0 ? std::atoi (v) : kSeconds;
}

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
    double styleToggleSeconds = 0.0;         // > 0: the reverb style alternates this often (two engines run)
    float toggledStyles[2] = { 0.0f, 4.0f }; // the two styles it alternates between ("SMOOTH", "VYR")
    double bypassToggleSeconds = 0.0;        // > 0: bypass alternates this often
};

// Each delay type at 80 % feedback.
std::vector<Configuration> typeConfigurations()
{
    static const char* const names[] = { "type Clean, feedback 80 %",    "type Digital, feedback 80 %",
                                         "type Slap, feedback 80 %",     "type Analog, feedback 80 %",
                                         "type Tape, feedback 80 %",     "type Old Tape, feedback 80 %",
                                         "type Rich Mod, feedback 80 %", "type Phasey, feedback 80 %",
                                         "type BBD, feedback 80 %",      "type Lo-Fi, feedback 80 %",
                                         "type Diffused, feedback 80 %", "type Quartz, feedback 80 %" };
    std::vector<Configuration> rows;
    for (int type = 0; type < 12; ++type)
        rows.push_back ({ names[type],
                          { { parameterId (rawDelayType), static_cast<float> (type) },
                            { parameterId (rawDelayFeedback), 80.0f } } });
    return rows;
}

std::vector<Configuration> makeConfigurations()
{
    // The parameter defaults are the "Factory/Default" preset.
    std::vector<Configuration> rows = {
        { "Factory/Default", {} },
        { "tube 100 %, limiter AGGRO", { { parameterId (rawTubeMix), 100.0f }, { parameterId (rawClipMode), 2.0f } } },
        { "gains +12 dB, limiter OFF",
          { { parameterId (rawInputGain), 12.0f },
            { parameterId (rawOutputGain), 12.0f },
            { parameterId (rawClipMode), 0.0f } } },
        { "analog drift stage", {}, true },
        { "bypassed", { { parameterId (rawBypassOn), 1.0f } } },
    };
    for (auto& row : typeConfigurations())
        rows.push_back (std::move (row));
    rows.push_back ({ "Diffused, modulation 60 %, detune 50 %",
                      { { parameterId (rawDelayType), 10.0f },
                        { parameterId (rawDelayMod), 60.0f },
                        { parameterId (rawDelayDetune), 50.0f } } });
    rows.push_back ({ "reverb send 50 %, VYR",
                      { { parameterId (rawDelayReverbSend), 50.0f }, { parameterId (rawDelayReverbMode), 4.0f } } });
    rows.push_back ({ "reverb send 50 %, SMOOTH", { { parameterId (rawDelayReverbSend), 50.0f } } });
    static const char* const styleRows[] = { "reverb send 100 %, SMOOTH", "reverb send 100 %, DENSE",
                                             "reverb send 100 %, LARGE", "reverb send 100 %, STUDIO",
                                             "reverb send 100 %, VYR" };
    for (int style = 0; style < 5; ++style)
        rows.push_back ({ styleRows[style],
                          { { parameterId (rawDelayReverbSend), 100.0f },
                            { parameterId (rawDelayReverbMode), static_cast<float> (style) } } });
    Configuration styleSwitch{ "style switch every 3 s (two engines)", { { parameterId (rawDelayFeedback), 80.0f } } };
    styleSwitch.styleToggleSeconds = 3.0;
    rows.push_back (styleSwitch);
    Configuration modelSwitch{ "send 100 %, SMOOTH <-> LARGE every 3 s",
                               { { parameterId (rawDelayReverbSend), 100.0f } } };
    modelSwitch.styleToggleSeconds = 3.0;
    modelSwitch.toggledStyles[1] = 2.0f;
    rows.push_back (modelSwitch);
    Configuration bypassToggle{ "bypass toggled every 2 s", {} };
    bypassToggle.bypassToggleSeconds = 2.0;
    rows.push_back (bypassToggle);
    return rows;
}

struct Figures
{
    double realTimeFactor;
    double worstOverMedian;
    double p99OverMedian;
    double instanceMiB;         // heap held by the instance at the end of the run, from before its construction
    std::uint64_t outputDigest; // FNV-1a of every output sample's bits: equal digests, identical sound
};

Figures run (const Configuration& configuration, int blockSize, const juce::AudioBuffer<float>& input)
{
    using Clock = std::chrono::steady_clock;
    const std::size_t heapBefore = vyrbench::heapBytesInUse();
    VYRAudioProcessor processor;
    // Settings are applied before prepare, as a host restores a project: the engines start in the
    // row's reverb style instead of switching to it (which would time a ringing-out second engine).
    for (const auto& setting : configuration.settings)
        processor.setParameterWithGesture (setting.id, setting.value);
    processor.prepareToPlay (kSampleRate, blockSize);
    processor.setAnalogStage ({ configuration.analogStage, 1.0f, true });

    const int total = input.getNumSamples();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> blockSeconds;
    blockSeconds.reserve (static_cast<size_t> (total / blockSize + 1));
    double sum = 0.0;
    std::uint64_t digest = 14695981039346656037ull;
    const auto toggleDue = [blockSize] (int start, double period)
    {
        if (period <= 0.0)
            return false;
        const int every = static_cast<int> (period * kSampleRate);
        return start > 0 && start / every != (start - blockSize) / every;
    };
    bool styleAlternate = false, bypassOn = false;
    for (int start = 0; start + blockSize <= total; start += blockSize)
    {
        if (toggleDue (start, configuration.styleToggleSeconds))
        {
            styleAlternate = !styleAlternate;
            processor.setParameterWithGesture (parameterId (rawDelayReverbMode),
                                               configuration.toggledStyles[styleAlternate ? 1 : 0]);
        }
        if (toggleDue (start, configuration.bypassToggleSeconds))
        {
            bypassOn = !bypassOn;
            processor.setParameterWithGesture (parameterId (rawBypassOn), bypassOn ? 1.0f : 0.0f);
        }
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);
        const auto t0 = Clock::now();
        processor.processBlock (block, midi);
        const double seconds = std::chrono::duration<double> (Clock::now() - t0).count();
        blockSeconds.push_back (seconds);
        sum += seconds;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                std::uint32_t bits = 0;
                const float sample = block.getSample (c, i);
                std::memcpy (&bits, &sample, sizeof (bits));
                digest = (digest ^ bits) * 1099511628211ull;
            }
    }
    const double instanceMiB = static_cast<double> (vyrbench::heapBytesInUse() - heapBefore) / (1024.0 * 1024.0);
    const auto spread = vyrbench::summariseBlocks (blockSeconds);
    return { total / kSampleRate / std::max (sum, 1e-12), spread.worstOverMedian, spread.p99OverMedian, instanceMiB,
             digest };
}

// With VYR_BENCH_INSTRUCTIONS set, each row also runs for a few seconds under callgrind (when
// valgrind is installed), which counts the instructions of processBlock: the figure per stereo
// frame does not depend on how busy the machine is. 0 when it cannot be measured.
constexpr int kInstructionSeconds = 4;

double instructionsPerFrame (const char* rowName, int blockSize)
{
    // The child runs this one row only, and no instruction counts of its own.
    setenv ("VYR_BENCH_EXACT_ROW", rowName, 1);
    setenv (vyrbench::kSecondsSetting.name, std::to_string (kInstructionSeconds).c_str(), 1);
    setenv (vyrbench::kBlockSetting.name, std::to_string (blockSize).c_str(), 1);
    const std::string instructions = std::getenv (vyrbench::kInstructionsSetting.name);
    unsetenv (vyrbench::kInstructionsSetting.name);
    const double counted = vyrbench::countInstructions ("VYRAudioProcessor::processBlock*", "processor");
    setenv (vyrbench::kInstructionsSetting.name, instructions.c_str(), 1);
    unsetenv ("VYR_BENCH_EXACT_ROW");
    unsetenv (vyrbench::kBlockSetting.name);
    unsetenv (vyrbench::kSecondsSetting.name);
    return counted / (kInstructionSeconds * kSampleRate);
}

// Heap taken by constructing and by preparing one instance at 48 and 96 kHz. A first instance is
// made and dropped beforehand, so that what the process keeps once (the factory preset files it
// installs, the framework's singletons) is not counted.
void printInstanceMemory()
{
    delete new VYRAudioProcessor();
    for (const double rate : { kSampleRate, 2.0 * kSampleRate })
        for (const int blockSize : kBlockSizes)
        {
            const std::size_t before = vyrbench::heapBytesInUse();
            auto processor = std::make_unique<VYRAudioProcessor>();
            const std::size_t constructed = vyrbench::heapBytesInUse();
            processor->prepareToPlay (rate, blockSize);
            const std::size_t prepared = vyrbench::heapBytesInUse();
            constexpr double mib = 1024.0 * 1024.0;
            std::printf ("memory per instance, %.0f kHz, %d-sample blocks: %.2f MiB (construction %.2f MiB, "
                         "prepareToPlay %.2f MiB)\n",
                         rate / 1000.0, blockSize, static_cast<double> (prepared - before) / mib,
                         static_cast<double> (constructed - before) / mib,
                         static_cast<double> (prepared - constructed) / mib);
        }
    std::printf ("(heap in use by glibc's count: arena chunks plus separately mapped blocks)\n\n");
}

void runProcessorBench()
{
    const int seconds = benchSeconds();
    const int total = seconds * static_cast<int> (kSampleRate);
    const char* rowFilter = std::getenv (vyrbench::kRowsSetting.name);
    const char* exactRow = std::getenv ("VYR_BENCH_EXACT_ROW");
    const char* blockFilter = std::getenv (vyrbench::kBlockSetting.name);
    const bool countInstructions = std::getenv (vyrbench::kInstructionsSetting.name) != nullptr;
    juce::AudioBuffer<float> noise (2, total);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    printInstanceMemory();
    const auto title = "configuration (" + std::to_string (seconds) + " s, 48 kHz stereo noise)";
    std::printf ("%-44s %6s %12s %12s %10s %10s %18s%s\n", title.c_str(), "block", "x real time", "worst/median",
                 "p99/median", "heap MiB", "output digest", countInstructions ? "  instr/frame" : "");
    for (const auto& configuration : makeConfigurations())
        for (const int blockSize : kBlockSizes)
        {
            if (rowFilter != nullptr && std::strstr (configuration.name, rowFilter) == nullptr)
                continue;
            if (exactRow != nullptr && std::strcmp (configuration.name, exactRow) != 0)
                continue;
            if (blockFilter != nullptr && std::atoi (blockFilter) != blockSize)
                continue;
            const auto f = run (configuration, blockSize, noise);
            std::printf ("%-44s %6d %12.0f %12.2f %10.2f %10.2f   %016llx", configuration.name, blockSize,
                         f.realTimeFactor, f.worstOverMedian, f.p99OverMedian, f.instanceMiB,
                         static_cast<unsigned long long> (f.outputDigest));
            if (countInstructions)
                std::printf (" %12s",
                             vyrbench::figureOrDash (instructionsPerFrame (configuration.name, blockSize), 0).c_str());
            std::printf ("\n");
            std::fflush (stdout);
        }
}
} // namespace

VYR_REGISTER_BENCH ("processor block road", runProcessorBench);
