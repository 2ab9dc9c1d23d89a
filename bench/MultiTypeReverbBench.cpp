// Cost of the multi-type reverb voice: per second of 48 kHz stereo audio in 512-sample blocks
// with denormals flushed, in its four-output form through the family engine (models 749 and 750)
// and in its mixed form as the model engine's direct voice; then the time one parameter change
// (applyParameters without ramps skipped) and one reset take, and one voice's memory.

#include "bench/BenchRegistry.h"
#include "bench/BlockTiming.h"
#include "dsp/reverb/multitype/MultiTypeReverbVoice.h"
#include "dsp/reverb/families/ReverbFamilyEngine.h"
#include "fixtures/reference/ReverbFamilyEngineProbe.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
// Ten seconds at 48 kHz gives total = 10 × 48000 = 480000 samples per run, which timeBlocks walks
// in kBlockSize steps.
constexpr int kSeconds = 10;
// Used only by runParameterCosts: each printed time is the mean of this many calls.
constexpr int kRuns = 200;

// A volatile store cannot be dropped, and the stored value depends on every output sample, so the
// processing loops stay in the timed build.
volatile float benchSink = 0.0f;

// The column widths here match the header printed in runMultiTypeReverbBench, so rows line up
// under it.
void printRow (const char* name, const vyrbench::BlockFigures& f, double memoryKiB)
{
    std::printf ("%-40s %10.3f %10.0f %12.2f %10.2f %12.1f\n", name, f.percentOfCore, f.realTimeFactor,
                 f.worstOverMedian, f.p99OverMedian, memoryKiB);
}

void runFamilyModel (const char* name, int modelId)
{
    // Flushes denormals for the whole function, as in the audio callback, so decaying tails do not
    // slow down the measured loop.
    juce::ScopedNoDenormals noDenormals;
    const int total = kSeconds * static_cast<int> (kSampleRate);
    const auto left = vyrbench::makeNoiseBursts (total, 1, kSampleRate);
    const auto right = vyrbench::makeNoiseBursts (total, 2, kSampleRate);
    auto engine = std::make_unique<ReverbFamilyEngine>();
    // Prepared for blocks of up to 1 << 10 = 1024 samples, although process below is called one
    // sample at a time.
    engine->prepare (kSampleRate, 1 << 10);
    engine->setModel (modelId, 1.0f);
    engine->reset();
    // Runs after setModel and reset, with a default-constructed VoiceSetup.
    engine->setMultiTypeParameters (VoiceSetup{}, true);
    // The same default family parameters are passed to every sample.
    const ReverbFamilyParams p;

    float accumulator = 0.0f;
    ReverbOutputFrame frame;
    const auto figures = vyrbench::timeBlocks (total, kBlockSize, kSampleRate,
                                               [&] (int start, int count)
                                               {
                                                   for (int i = start; i < start + count; ++i)
                                                   {
                                                       engine->process (frame, left[static_cast<std::size_t> (i)],
                                                                        right[static_cast<std::size_t> (i)], p);
                                                       // Two of the four outputs feed the sink, one from
                                                       // each channel.
                                                       accumulator += frame.earlyL - frame.lateR;
                                                   }
                                               });
    benchSink = accumulator;
    // The voice's memory is read through the probe, because the voice lives inside the engine.
    printRow (name, figures,
              static_cast<double> (ReverbFamilyEngineProbe::multiTypeVoice (*engine)->getMemoryBytes()) / 1024.0);
}

void runDirectVoice (const char* name, int type)
{
    juce::ScopedNoDenormals noDenormals;
    const int total = kSeconds * static_cast<int> (kSampleRate);
    const auto left = vyrbench::makeNoiseBursts (total, 1, kSampleRate);
    const auto right = vyrbench::makeNoiseBursts (total, 2, kSampleRate);
    auto voice = std::make_unique<MultiTypeReverbVoice>();
    voice->prepare (kSampleRate, kBlockSize);
    MultiTypeReverbParams p;
    p.type = type;
    // The parameters are set before reset, so the voice starts from cleared state in the chosen
    // type.
    voice->setParameters (p);
    voice->reset();

    float accumulator = 0.0f;
    const auto figures = vyrbench::timeBlocks (total, kBlockSize, kSampleRate,
                                               [&] (int start, int count)
                                               {
                                                   float out[2];
                                                   for (int i = start; i < start + count; ++i)
                                                   {
                                                       voice->process (out, left[static_cast<std::size_t> (i)],
                                                                       right[static_cast<std::size_t> (i)], nullptr);
                                                       // Both mixed channels feed the sink, as in
                                                       // runFamilyModel.
                                                       accumulator += out[0] - out[1];
                                                   }
                                               });
    benchSink = accumulator;
    printRow (name, figures, static_cast<double> (voice->getMemoryBytes()) / 1024.0);
}

// Times parameter application and reset on a prepared voice that never processes audio, so the
// figures exclude any signal-dependent work.
void runParameterCosts()
{
    auto voice = std::make_unique<MultiTypeReverbVoice>();
    voice->prepare (kSampleRate, kBlockSize);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    for (int run = 0; run < kRuns; ++run)
    {
        // run % 19 cycles the type through 0 to 18: run 18 gives type 18 and run 19 gives type 0
        // again, so 200 runs visit each type about ten times.
        voice->params.type = run % 19;
        // The size alternates between runs, so every call sees a changed size as well as a changed
        // type.
        voice->params.sizePercent = run % 2 == 0 ? 100.0f : 140.0f;
        voice->applyParameters (false);
    }
    // Elapsed seconds × 1e6 / 200 gives the mean microseconds of one call.
    const double applyMicroseconds = std::chrono::duration<double> (Clock::now() - t0).count() * 1e6 / kRuns;
    const auto t1 = Clock::now();
    for (int run = 0; run < kRuns; ++run)
        voice->reset();
    const double resetMicroseconds = std::chrono::duration<double> (Clock::now() - t1).count() * 1e6 / kRuns;
    // Prints getMemoryBytes next to sizeof, so heap memory can be told apart from the object
    // itself.
    std::printf ("applyParameters (false): %.2f us, reset: %.2f us, one voice: %.1f KiB (object %.1f KiB)\n",
                 applyMicroseconds, resetMicroseconds, static_cast<double> (voice->getMemoryBytes()) / 1024.0,
                 static_cast<double> (sizeof (MultiTypeReverbVoice)) / 1024.0);
}

void runMultiTypeReverbBench()
{
    std::printf ("%-40s %10s %10s %12s %10s %12s\n", "voice (48 kHz stereo, defaults)", "% of core", "RT factor",
                 "worst/median", "p99/median", "memory KiB");
    // Each label names the voice type its model uses; the direct rows for types 16 and 18 below
    // time those same types in mixed form for comparison.
    runFamilyModel ("four outputs, model 749 (type 18)", 749);
    runFamilyModel ("four outputs, model 750 (type 16)", 750);
    runDirectVoice ("mixed, direct voice type 0", 0);
    runDirectVoice ("mixed, direct voice type 10", 10);
    runDirectVoice ("mixed, direct voice type 16", 16);
    runDirectVoice ("mixed, direct voice type 18", 18);
    runParameterCosts();
}
} // namespace

// Registers the bench under this name, so it runs among the others.
VYR_REGISTER_BENCH ("MultiTypeReverb", runMultiTypeReverbBench);
