// Cost of the FDN reverb of the "VYR" style: per second of 48 kHz stereo audio in 512-sample
// blocks with denormals flushed (as in the audio callback), its memory per instance and the time
// one reset takes.

#include "bench/BenchRegistry.h"
#include "bench/BlockTiming.h"
#include "dsp/reverb/fdn/FdnReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
// Twenty seconds gives 960000 samples per configuration, enough for the 20 s decays to build up
// fully.
constexpr int kSeconds = 20;
// The printed reset time is the mean of this many resets.
constexpr int kResetRuns = 50;

// Its fields are passed in declaration order to FdnReverb::applySettings.
struct Configuration
{
    const char* name;
    int mode;
    float size;
    float predelayMs;
    float inputGain;
    float decaySeconds;
    float damping;
};

// The two voicings the delay engine uses (normal types and "Diffused"), at a short and the
// longest decay.
constexpr Configuration kConfigurations[] = {
    { "normal, decay 4 s", 0, 0.62f, 1.0f, 1.0f, 4.0f, 0.5f },
    { "normal, decay 20 s", 0, 0.62f, 1.0f, 1.0f, 20.0f, 0.0f },
    { "diffused (4th row), decay 4 s", 1, 0.82f, 3.5f, 1.18f, 4.0f, 0.5f },
    { "diffused (4th row), decay 20 s", 1, 0.82f, 3.5f, 1.18f, 20.0f, 1.0f },
};

// A volatile store cannot be dropped, and it depends on every output, so the process calls stay in
// the timed build.
volatile float benchSink = 0.0f;

void runReverbBench()
{
    // Covers both the processing and the reset loop below.
    juce::ScopedNoDenormals noDenormals;
    using Clock = std::chrono::steady_clock;
    const int total = kSeconds * static_cast<int> (kSampleRate);
    const auto left = vyrbench::makeNoiseBursts (total, 1, kSampleRate);
    const auto right = vyrbench::makeNoiseBursts (total, 2, kSampleRate);

    std::printf ("%-32s %10s %10s %12s %10s %12s %10s\n", "configuration (48 kHz stereo)", "% of core", "RT factor",
                 "worst/median", "p99/median", "memory KiB", "reset us");

    for (const auto& c : kConfigurations)
    {
        // A fresh reverb for each row, so no tail or settings carry over from the previous
        // configuration.
        FdnReverb reverb;
        reverb.prepare (kSampleRate);
        reverb.applySettings (c.mode, c.size, c.predelayMs, c.inputGain, c.decaySeconds, c.damping);

        float accumulator = 0.0f;
        const auto figures =
            vyrbench::timeBlocks (total, kBlockSize, kSampleRate,
                                  [&] (int start, int count)
                                  {
                                      for (int i = start; i < start + count; ++i)
                                      {
                                          // Reset to zero for each sample before process writes
                                          // them.
                                          float outL = 0.0f;
                                          float outR = 0.0f;
                                          reverb.process (left[static_cast<std::size_t> (i)],
                                                          right[static_cast<std::size_t> (i)], outL, outR);
                                          accumulator += outL - outR;
                                      }
                                  });
        benchSink = accumulator;

        // Reset is timed after 20 s of processing, so the first reset clears filled lines.
        const auto r0 = Clock::now();
        for (int run = 0; run < kResetRuns; ++run)
            reverb.reset();
        const double resetMicroseconds = std::chrono::duration<double> (Clock::now() - r0).count() * 1e6 / kResetRuns;

        std::printf ("%-32s %10.3f %10.0f %12.2f %10.2f %12.1f %10.1f\n", c.name, figures.percentOfCore,
                     figures.realTimeFactor, figures.worstOverMedian, figures.p99OverMedian,
                     static_cast<double> (reverb.getMemoryBytes()) / 1024.0, resetMicroseconds);
    }

    // Fixed-size lines would take 42 × (ceil(2 × 48000) + 8) = 42 × 96008 floats, × 4 bytes / 1024
    // ≈ 15751.3 KiB, printed beside the memory column for comparison.
    const double fixedTwoSecondKiB = 42.0 * (std::ceil (2.0 * kSampleRate) + 8.0) * sizeof (float) / 1024.0;
    std::printf ("(lines sized for 2 s each would take %.1f KiB per instance)\n", fixedTwoSecondKiB);
}
} // namespace

// Registers the bench under this name, so it runs among the others.
VYR_REGISTER_BENCH ("FdnReverb", runReverbBench);
