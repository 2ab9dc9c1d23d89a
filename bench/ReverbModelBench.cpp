// Cost of the model reverb on each of the four model styles: per second of 48 kHz stereo in
// 512-sample blocks (prepared for the 32768-sample maximum block the processor uses), the spread of
// the block times, one style change (a model crossfade) per run, and the heap an instance holds.

#include "bench/BenchRegistry.h"
#include "dsp/ReverbModelEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kMaximumBlock = 32768;
constexpr int kSeconds = 10;

struct Style
{
    const char* name;
    int engineId;
    float sizePercent;
};
constexpr Style kStyles[] = {
    { "SMOOTH (model 6)", 25, 100.0f },
    { "DENSE (model 18)", 37, 170.0f },
    { "LARGE (model 34)", 53, 100.0f },
    { "STUDIO (model 35)", 54, 100.0f },
};

ReverbModelParameters styleParameters (const Style& style)
{
    ReverbModelParameters p;
    p.decay = 4.0f;
    p.earlyLevel = 35.0f;
    p.highCutHz = 20000.0f;
    p.lowCutHz = 5.0f;
    p.sizePercent = style.sizePercent;
    p.modelId = style.engineId;
    p.variant = 0;
    return p;
}

// Bytes in use on the heap (glibc only; 0 elsewhere).
std::size_t heapBytesInUse()
{
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

std::unique_ptr<ReverbModelEngine> makeEngine()
{
    auto engine = std::make_unique<ReverbModelEngine>();
    engine->directVoiceEnabled = false;
    engine->modelVoice.allowedFamilyMask = 0b111;
    engine->modelVoice.characterEnabled = false;
    engine->prepare (kSampleRate, kMaximumBlock);
    return engine;
}

// Bursts of noise with gaps, so the tail rings out and refills throughout.
void fillInput (juce::AudioBuffer<float>& block, int start, juce::Random& random)
{
    const int period = static_cast<int> (0.8 * kSampleRate);
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, ((start + i) % period) < period / 4 ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f);
}

volatile float benchSink = 0.0f;

void runReverbModelBench()
{
    juce::ScopedNoDenormals noDenormals;
    using Clock = std::chrono::steady_clock;
    const int total = kSeconds * static_cast<int> (kSampleRate);

    const std::size_t before = heapBytesInUse();
    auto probe = makeEngine();
    const std::size_t instanceBytes = heapBytesInUse() - before;
    probe.reset();

    std::printf ("%-20s %10s %10s %12s %10s %12s\n", "style (48 kHz st.)", "% of core", "RT factor", "worst/median",
                 "p99/median", "memory KiB");

    for (std::size_t s = 0; s < std::size (kStyles); ++s)
    {
        const auto& style = kStyles[s];
        auto engine = makeEngine();
        engine->setParameters (styleParameters (kStyles[(s + 1) % std::size (kStyles)]));
        juce::Random random (static_cast<juce::int64> (s + 1));
        juce::AudioBuffer<float> block (2, kBlockSize);

        std::vector<double> blockSeconds;
        blockSeconds.reserve (static_cast<std::size_t> (total / kBlockSize + 1));
        double sum = 0.0;
        float accumulator = 0.0f;
        for (int start = 0; start < total; start += kBlockSize)
        {
            fillInput (block, start, random);
            if (start == kBlockSize * 8) // one model crossfade early in the run
                engine->setParameters (styleParameters (style));
            const auto t0 = Clock::now();
            engine->process (block);
            const double seconds = std::chrono::duration<double> (Clock::now() - t0).count();
            blockSeconds.push_back (seconds);
            sum += seconds;
            accumulator += block.getSample (0, 0) - block.getSample (1, kBlockSize - 1);
        }
        benchSink = accumulator;

        std::sort (blockSeconds.begin(), blockSeconds.end());
        const double median = std::max (blockSeconds[blockSeconds.size() / 2], 1e-12);
        const double p99 = blockSeconds[blockSeconds.size() * 99 / 100];
        const double perSecond = sum / kSeconds;
        std::printf ("%-20s %10.3f %10.0f %12.2f %10.2f %12.1f\n", style.name, 100.0 * perSecond,
                     1.0 / std::max (perSecond, 1e-12), blockSeconds.back() / median, p99 / median,
                     static_cast<double> (instanceBytes) / 1024.0);
    }
    std::printf ("(memory: heap of one engine prepared for %d-sample blocks, of which the ten scratch "
                 "buffers take %.1f KiB)\n",
                 kMaximumBlock, 15.0 * kMaximumBlock * sizeof (float) / 1024.0);
}
} // namespace

VYR_REGISTER_BENCH ("ReverbModelEngine", runReverbModelBench);
