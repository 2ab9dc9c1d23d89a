// Cost of reverb families 0, 1 and 2 at the models the product's styles play: per second of
// 48 kHz stereo audio in 512-sample blocks with denormals flushed (as in the audio callback),
// with the spread of block times, the buffer memory per family and the time one reset takes.
// The tapped-gate family runs one model per sub-mode, the early-reflection family its longest
// model and the FDN voice (families 8 and 9) one model per mode.

#include "bench/BenchRegistry.h"
#include "bench/BlockTiming.h"
#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "dsp/reverb/families/EarlyReflectionReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/families/ReducedRateReverb.h"
#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "dsp/reverb/families/TappedGateReverb.h"
#include "fixtures/reverb/FdnVoiceFamily.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
// Each run processes kSeconds × kSampleRate = 10 × 48000 = 480000 stereo samples, which timeBlocks
// times in kBlockSize pieces.
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kSeconds = 10;
constexpr int kResetRuns = 50;
constexpr float kDecaySeconds = 6.0f;

// The accumulated output is stored here so that the processing feeding only the accumulator still
// counts as used and is kept.
volatile float benchSink = 0.0f;

// Builds one fresh family instance per call, times its processing over the whole input, then times
// its reset and prints one row matching the header in runReverbFamiliesBench.
template <typename Family> void runFamily (const char* name, int modelId, float size)
{
    // Held for the whole function, so both the timed blocks and the reset loop run with denormals
    // flushed.
    juce::ScopedNoDenormals noDenormals;
    const int total = kSeconds * static_cast<int> (kSampleRate);
    // Left and right come from separate calls with arguments 1 and 2, so the two channels are not
    // the same signal.
    const auto left = vyrbench::makeNoiseBursts (total, 1, kSampleRate);
    const auto right = vyrbench::makeNoiseBursts (total, 2, kSampleRate);
    const auto p = familytest::productParams (kDecaySeconds);
    auto family = familytest::makeFamily<Family> (kSampleRate, modelId, size);

    float accumulator = 0.0f;
    // One frame is reused for every sample; each process call writes into it before it is read.
    ReverbOutputFrame frame;
    const auto figures = vyrbench::timeBlocks (total, kBlockSize, kSampleRate,
                                               [&] (int start, int count)
                                               {
                                                   for (int i = start; i < start + count; ++i)
                                                   {
                                                       family->process (frame, left[static_cast<std::size_t> (i)],
                                                                        right[static_cast<std::size_t> (i)], p);
                                                       // Taking one early and one late output per sample
                                                       // ties both outputs to the sink.
                                                       accumulator += frame.earlyL - frame.lateR;
                                                   }
                                               });
    benchSink = accumulator;

    using Clock = std::chrono::steady_clock;
    // Timed after processing, so the first of the kResetRuns back-to-back resets follows ten
    // seconds of audio; the figure is the mean over all of them.
    const auto r0 = Clock::now();
    for (int run = 0; run < kResetRuns; ++run)
        family->reset();
    // Total seconds × 1e6 ÷ 50 gives microseconds per reset; for example 0.001 s in all is 20 us
    // each.
    const double resetMicroseconds = std::chrono::duration<double> (Clock::now() - r0).count() * 1e6 / kResetRuns;

    // Memory is the family's reported bytes ÷ 1024, printed as KiB.
    std::printf ("%-34s %10.3f %10.0f %12.2f %10.2f %12.1f %10.2f\n", name, figures.percentOfCore,
                 figures.realTimeFactor, figures.worstOverMedian, figures.p99OverMedian,
                 static_cast<double> (family->getMemoryBytes()) / 1024.0, resetMicroseconds);
}

void runReverbFamiliesBench()
{
    std::printf ("%-34s %10s %10s %12s %10s %12s %10s\n", "family (48 kHz stereo, decay 6 s)", "% of core", "RT factor",
                 "worst/median", "p99/median", "memory KiB", "reset us");
    runFamily<LoopAllpassReverb> ("0 loop-allpass, SMOOTH (6)", 6, 1.0f);
    // The only row whose size is not 1.0: it takes the factor modelSizeFactor gives for 170.
    runFamily<QuadLineReverb> ("1 quad-line, DENSE (18, 170 %)", 18, modelSizeFactor (170.0f));
    runFamily<AllpassChainReverb> ("2 allpass-chain, LARGE (34)", 34, 1.0f);
    runFamily<AllpassChainReverb> ("2 allpass-chain, STUDIO (35)", 35, 1.0f);
    runFamily<TappedGateReverb> ("3 tapped-gate, plain (46)", 46, 1.0f);
    runFamily<TappedGateReverb> ("3 tapped-gate, cross-feed (44)", 44, 1.0f);
    runFamily<TappedGateReverb> ("3 tapped-gate, reverse gate (45)", 45, 1.0f);
    runFamily<TappedGateReverb> ("3 tapped-gate, burst (47)", 47, 1.0f);
    runFamily<TappedGateReverb> ("3 tapped-gate, burst 4 (49)", 49, 1.0f);
    runFamily<EarlyReflectionReverb> ("4 early-reflection, longest (64)", 64, 1.0f);
    runFamily<AllpassDispersionReverb> ("5 allpass-dispersion (73)", 73, 1.0f);
    runFamily<ReducedRateReverb> ("6 reduced-rate (76, N = 3)", 76, 1.0f);
    runFamily<ReducedRateReverb> ("6 reduced-rate (77, N = 2)", 77, 1.0f);
    runFamily<RotatingMatrixReverb> ("7 rotating-matrix (89)", 89, 1.0f);
    runFamily<FdnVoiceMode0> ("8 FDN voice mode 0 (493)", 493, 1.0f);
    runFamily<FdnVoiceMode1> ("9 FDN voice mode 1 (557)", 557, 1.0f);
}
} // namespace

VYR_REGISTER_BENCH ("ReverbFamilies", runReverbFamiliesBench);
