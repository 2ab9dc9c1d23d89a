// Cost of the model reverb on each of the four model styles: per second of 48 kHz stereo in
// 512-sample blocks (prepared for the 32768-sample maximum block the processor uses), the spread of
// the block times, one style change (a model crossfade) per run, and the heap an instance holds.

#include "bench/BenchRegistry.h"
#include "bench/BlockTiming.h"
#include "dsp/reverb/model/ReverbModelEngine.h"
#include "dsp/engine/ReverbStyles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kMaximumBlock = 32768;
constexpr int kSeconds = 10;
constexpr float kDecaySeconds = 4.0f;

// The four model styles; each run sends the settings the delay engine sends for its style.
constexpr const auto& kStyles = kModelReverbStyles;

std::unique_ptr<ReverbModelEngine> makeEngine (double sampleRate = kSampleRate)
{
    auto engine = std::make_unique<ReverbModelEngine>();
    engine->directVoiceEnabled = false;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (sampleRate, kMaximumBlock);
    return engine;
}

// Microseconds one setParameters with a new decay takes before the engine's first sample (while
// the send stays silent after loading, the delay engine sends every step of a decay ramp).
double decayChangeBeforeFirstSampleMicroseconds (double sampleRate)
{
    constexpr int kRuns = 200;
    auto engine = makeEngine (sampleRate);
    auto p = makeStyleReverbParameters (kStyles[0], kDecaySeconds);
    engine->setParameters (p);
    const auto t0 = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run)
    {
        p.decay = kDecaySeconds + 0.001f * static_cast<float> (run + 1);
        engine->setParameters (p);
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count() * 1e6 / kRuns;
}

volatile float benchSink = 0.0f;

void runReverbModelBench()
{
    juce::ScopedNoDenormals noDenormals;
    const int total = kSeconds * static_cast<int> (kSampleRate);
    const auto left = vyrbench::makeNoiseBursts (total, 1, kSampleRate);
    const auto right = vyrbench::makeNoiseBursts (total, 2, kSampleRate);

    const std::size_t before = vyrbench::heapBytesInUse();
    auto probe = makeEngine();
    const std::size_t instanceBytes = vyrbench::heapBytesInUse() - before;
    probe.reset();

    std::printf ("%-20s %10s %10s %12s %10s %12s\n", "style (48 kHz st.)", "% of core", "RT factor", "worst/median",
                 "p99/median", "memory KiB");

    for (std::size_t s = 0; s < std::size (kStyles); ++s)
    {
        const auto& style = kStyles[s];
        auto engine = makeEngine();
        engine->setParameters (makeStyleReverbParameters (kStyles[(s + 1) % std::size (kStyles)], kDecaySeconds));
        juce::AudioBuffer<float> block (2, kBlockSize);

        float accumulator = 0.0f;
        const auto figures =
            vyrbench::timeBlocks (total, kBlockSize, kSampleRate,
                                  [&] (int start, int count)
                                  {
                                      block.setSize (2, count, false, false, true);
                                      block.copyFrom (0, 0, left.data() + start, count);
                                      block.copyFrom (1, 0, right.data() + start, count);
                                      if (start == kBlockSize * 8) // one model crossfade early in the run
                                          engine->setParameters (makeStyleReverbParameters (style, kDecaySeconds));
                                      engine->process (block);
                                      accumulator += block.getSample (0, 0) - block.getSample (1, count - 1);
                                  });
        benchSink = accumulator;

        std::printf ("%-8s (model %3d) %10.3f %10.0f %12.2f %10.2f %12.1f\n", style.name, style.modelId,
                     figures.percentOfCore, figures.realTimeFactor, figures.worstOverMedian, figures.p99OverMedian,
                     static_cast<double> (instanceBytes) / 1024.0);
    }
    std::printf ("(memory: heap of one engine prepared for %d-sample blocks, of which the ten scratch "
                 "buffers take %.1f KiB)\n",
                 kMaximumBlock, 15.0 * kMaximumBlock * sizeof (float) / 1024.0);
    std::printf ("decay change before the first sample: %.1f us at 48 kHz, %.1f us at 192 kHz\n",
                 decayChangeBeforeFirstSampleMicroseconds (48000.0),
                 decayChangeBeforeFirstSampleMicroseconds (192000.0));
}
} // namespace

VYR_REGISTER_BENCH ("ReverbModelEngine", runReverbModelBench);
