// The primitives' forms: the tanh drive, the Schroeder and the retunable allpasses, and the drift
// oscillators, each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "fixtures/reference/DriftOscillatorReference.h"
#include "fixtures/reference/RetunableAllpassReference.h"
#include "fixtures/reference/SchroederAllpassReference.h"
#include "fixtures/reference/TanhDriveReference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vyrforms
{
namespace
{
// The tanh drive at a reverb's feedback drive on both channels, the noise taken down to the level
// a feedback path mostly runs at (small enough for the series): the plain reference and tanhDrive
// one value at a time, tanhDriveAll over arrays of eight, and tanhDriveLanes four and eight to a
// vector. The table's blocks are whole groups of eight.
constexpr float kTanhLevel = 0.15f;
constexpr float kTanhDrive = 0.06f;

template <typename Drive> BlockFunction tanhDriveGroups (Drive drive)
{
    return [drive] (float* const* c, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i + 8 <= n; i += 8)
            {
                float group[8];
                for (int j = 0; j < 8; ++j)
                    group[j] = kTanhLevel * c[ch][i + j];
                drive (group);
                std::copy_n (group, 8, c[ch] + i);
            }
    };
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void tanhDriveEightLanes (float (&x)[8])
{
    tanhDriveLanes (Float8::load (x), kTanhDrive, 1.0f).store (x);
}
#endif
} // namespace

void addTanhDriveRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "tanh drive: plain reference",
                      []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  for (float& v : x)
                                      v = tanhDriveReference (v, kTanhDrive, 1.0f);
                              });
                      },
                      true });
    rows.push_back ({ "tanh drive: one value", []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  for (float& v : x)
                                      v = tanhDrive (v, kTanhDrive, 1.0f);
                              });
                      } });
    rows.push_back ({ "tanh drive: arrays of eight",
                      [] { return tanhDriveGroups ([] (float (&x)[8]) { tanhDriveAll (x, kTanhDrive, 1.0f); }); } });
    rows.push_back ({ "tanh drive: four lanes", []
                      {
                          return tanhDriveGroups (
                              [] (float (&x)[8])
                              {
                                  for (int j = 0; j < 8; j += 4)
                                      tanhDriveLanes (Float4::load (x + j), kTanhDrive, 1.0f).store (x + j);
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "tanh drive: AVX2 eight lanes",
                          [] { return tanhDriveGroups ([] (float (&x)[8]) { tanhDriveEightLanes (x); }); } });
#endif
}

namespace
{
// Three Schroeder allpasses in a row on each channel, as the model reverb's diffusers run them:
// the plain reference, then the allpass one sample at a time, over runs, and over groups of four
// and eight samples in vector lanes.
constexpr double kAllpassLengthsMs[2][3] = { { 4.1, 5.3, 7.9 }, { 4.4, 5.9, 8.3 } };
constexpr float kAllpassGain = 0.6f;

template <typename Allpass> std::shared_ptr<std::array<Allpass, 6>> makeAllpassChains()
{
    auto allpasses = std::make_shared<std::array<Allpass, 6>>();
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < 3; ++k)
            (*allpasses)[3 * c + k].prepare (kAllpassLengthsMs[c][k], kRate, kAllpassGain);
    return allpasses;
}

template <typename Allpass> BlockFunction allpassesSampleBySample()
{
    auto allpasses = makeAllpassChains<Allpass>();
    return [allpasses] (float* const* c, int n)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                for (std::size_t k = 0; k < 3; ++k)
                    c[ch][i] = (*allpasses)[3 * ch + k].process (c[ch][i]);
    };
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void runAllpassEightLanes (SchroederAllpass& allpass, float* x, int groups)
{
    allpass.processLanes<Float8> (x, groups);
}
#endif

// Retunable allpasses in two chains, left through the even ones and right through the odd ones,
// settled at a 3 s decay: the model voice's four late allpasses, and eight (the same four and four
// shorter ones) for the bank's eight-lane read. The plain reference, each allpass's own process,
// the bank a sample at a time (four lanes, and AVX2 eight lanes for eight allpasses) and the
// bank's runs across time (16 samples, allpass after allpass; a sample at a time where it
// declines).
struct LateAllpassRow
{
    float lengthMs;
    float gain;
};
constexpr LateAllpassRow kLateAllpasses[8] = {
    { 9.7f, 0.45f }, { 11.9f, -0.45f }, { 16.3f, -0.4f }, { 14.1f, 0.4f },
    { 5.3f, 0.5f },  { 6.1f, -0.5f },   { 7.9f, -0.35f }, { 8.3f, 0.35f },
};
constexpr float kLateDecaySeconds = 3.0f;
constexpr int kLateRun = 16;

// Lines as the model voice sizes them: its own length, with a margin.
int lateLongestSamples (std::size_t k)
{
    return static_cast<int> (std::ceil (kLateAllpasses[k].lengthMs * 0.001 * kRate));
}
int lateLineSize (std::size_t k)
{
    return std::max (lateLongestSamples (k) + 24, 16);
}
float lateDelayLimit (std::size_t k)
{
    return static_cast<float> (std::max (lateLongestSamples (k) + 12, 1));
}
float lateNominalDelay (std::size_t k)
{
    return std::max (kLateAllpasses[k].lengthMs * 0.001f * static_cast<float> (kRate), 1.0f);
}

template <std::size_t N> struct LateAllpasses
{
    RetunableAllpass allpasses[N];
    RetunableAllpassBank<N> bank;
    float gains[N] = {};

    LateAllpasses()
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            RetunableAllpass& a = allpasses[k];
            a.lineA.storage.assign (static_cast<std::size_t> (lateLineSize (k)), 0.0f);
            a.lineB.storage.assign (static_cast<std::size_t> (lateLineSize (k)), 0.0f);
            a.delayLimit = lateDelayLimit (k);
            a.nominalDelay = lateNominalDelay (k);
            a.currentDelay = a.nominalDelay;
            gains[k] = kLateAllpasses[k].gain;
        }
    }

    auto at()
    {
        return [this] (std::size_t k) -> RetunableAllpass& { return allpasses[k]; };
    }

    // One sample of both chains through the bank.
    template <bool Wide> VYR_ALWAYS_INLINE void bankStep (float* const* c, int i)
    {
        const float x[2] = { c[0][i], c[1][i] };
        float y[N];
        bank.template process<2, Wide> (at(), x, gains, kRate, kLateDecaySeconds, y);
        c[0][i] = y[N - 2];
        c[1][i] = y[N - 1];
    }
};

// Both chains sample by sample, through `process (k, x)` of allpass k.
template <std::size_t N, typename Process> void lateChainsSampleBySample (float* const* c, int n, Process&& process)
{
    for (int i = 0; i < n; ++i)
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            float v = c[ch][i];
            for (std::size_t k = ch; k < N; k += 2)
                v = process (k, v);
            c[ch][i] = v;
        }
}

template <std::size_t N> BlockFunction latePlainReference()
{
    auto plain = std::make_shared<std::vector<RetunableAllpassReference>>();
    for (std::size_t k = 0; k < N; ++k)
        plain->emplace_back (lateLineSize (k), lateDelayLimit (k), lateNominalDelay (k));
    return [plain] (float* const* c, int n)
    {
        lateChainsSampleBySample<N> (
            c, n,
            [&] (std::size_t k, float x)
            { return (*plain)[k].process (x, kLateAllpasses[k].gain, kRate, kLateDecaySeconds); });
    };
}

template <std::size_t N> BlockFunction lateOneAllpassAtATime()
{
    auto late = std::make_shared<LateAllpasses<N>>();
    return [late] (float* const* c, int n)
    {
        lateChainsSampleBySample<N> (
            c, n,
            [&] (std::size_t k, float x)
            { return late->allpasses[k].process (x, late->gains[k], kRate, kLateDecaySeconds); });
    };
}

template <std::size_t N> BlockFunction lateBankSteps()
{
    auto late = std::make_shared<LateAllpasses<N>>();
    return [late] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
            late->template bankStep<false> (c, i);
    };
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void lateBankEightLaneSteps (LateAllpasses<8>& late, float* const* c, int n)
{
    for (int i = 0; i < n; ++i)
        late.bankStep<true> (c, i);
}

// Runs of kLateRun samples across time, allpass after allpass down each chain, where the bank
// allows it; a sample at a time otherwise.
template <std::size_t N> VYR_AVX2_FLATTEN void lateBankRuns (LateAllpasses<N>& late, float* const* c, int n)
{
    for (int start = 0; start < n; start += kLateRun)
    {
        const int count = std::min (kLateRun, n - start);
        if (!late.bank.runsAcrossTime (late.gains, kRate, kLateDecaySeconds))
        {
            for (int i = start; i < start + count; ++i)
                late.template bankStep<false> (c, i);
            continue;
        }
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            alignas (32) float run[2][kLateRun] = {};
            std::copy_n (c[ch] + start, count, run[0]);
            int from = 0;
            for (std::size_t k = ch; k < N; k += 2, from = 1 - from)
                late.bank.runAcrossTime (k, run[from], run[1 - from], count);
            std::copy_n (run[from], count, c[ch] + start);
        }
    }
}
#endif

void addLateAllpassRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "late allpasses x4: plain reference", [] { return latePlainReference<4>(); }, true });
    rows.push_back ({ "late allpasses x4: one allpass at a time", [] { return lateOneAllpassAtATime<4>(); } });
    rows.push_back ({ "late allpasses x4: bank, four lanes", [] { return lateBankSteps<4>(); } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "late allpasses x4: bank runs across time", []
                          {
                              auto late = std::make_shared<LateAllpasses<4>>();
                              return BlockFunction ([late] (float* const* c, int n) { lateBankRuns (*late, c, n); });
                          } });
#endif
    rows.push_back ({ "late allpasses x8: plain reference", [] { return latePlainReference<8>(); }, true });
    rows.push_back ({ "late allpasses x8: one allpass at a time", [] { return lateOneAllpassAtATime<8>(); } });
    rows.push_back ({ "late allpasses x8: bank, four lanes", [] { return lateBankSteps<8>(); } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
    {
        rows.push_back ({ "late allpasses x8: bank, AVX2 eight lanes", []
                          {
                              auto late = std::make_shared<LateAllpasses<8>>();
                              return BlockFunction ([late] (float* const* c, int n)
                                                    { lateBankEightLaneSteps (*late, c, n); });
                          } });
        rows.push_back ({ "late allpasses x8: bank runs across time", []
                          {
                              auto late = std::make_shared<LateAllpasses<8>>();
                              return BlockFunction ([late] (float* const* c, int n) { lateBankRuns (*late, c, n); });
                          } });
    }
#endif
}
} // namespace

void addAllpassRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "Schroeder allpass: plain reference",
                      [] { return allpassesSampleBySample<SchroederAllpassReference>(); }, true });
    rows.push_back ({ "Schroeder allpass: one sample", [] { return allpassesSampleBySample<SchroederAllpass>(); } });
    // The block functions below take whole groups of eight (the table's blocks are 64 and 512).
    rows.push_back ({ "Schroeder allpass: runs", []
                      {
                          auto allpasses = makeAllpassChains<SchroederAllpass>();
                          return BlockFunction (
                              [allpasses] (float* const* c, int n)
                              {
                                  for (std::size_t k = 0; k < 6; ++k)
                                      (*allpasses)[k].processRun (c[k / 3], n);
                              });
                      } });
    rows.push_back ({ "Schroeder allpass: four lanes", []
                      {
                          auto allpasses = makeAllpassChains<SchroederAllpass>();
                          return BlockFunction (
                              [allpasses] (float* const* c, int n)
                              {
                                  for (std::size_t k = 0; k < 6; ++k)
                                      (*allpasses)[k].processLanes<Float4> (c[k / 3], n / 4);
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "Schroeder allpass: AVX2 eight lanes", []
                          {
                              auto allpasses = makeAllpassChains<SchroederAllpass>();
                              return BlockFunction (
                                  [allpasses] (float* const* c, int n)
                                  {
                                      for (std::size_t k = 0; k < 6; ++k)
                                          runAllpassEightLanes ((*allpasses)[k], c[k / 3], n / 8);
                                  });
                          } });
#endif
    addLateAllpassRows (rows);
}

namespace
{
// Eight drift oscillators of a reverb's lines at steady rates: the plain reference and the single
// oscillator one at a time, the bank stepping all eight in four lanes, and the bank's runs of kept
// steps in eight lanes. Each row writes the oscillators' sum to the left channel.
constexpr std::size_t kDriftLanes = 8;
constexpr float kDriftRatesHz[kDriftLanes] = { 1.6f, 1.8f, 1.9f, 2.1f, 2.2f, 2.3f, 2.5f, 2.6f };

template <typename Prepare> void prepareDriftLanes (Prepare&& prepare)
{
    for (std::size_t k = 0; k < kDriftLanes; ++k)
        prepare (k, static_cast<std::uint32_t> (17 + 41000 * k), 0.41f * static_cast<float> (k),
                 0.71f + 0.067f * static_cast<float> (k), 0.23f + 0.031f * static_cast<float> (k));
}

template <typename Oscillator> BlockFunction driftOneAtATime()
{
    auto lfos = std::make_shared<std::array<Oscillator, kDriftLanes>>();
    prepareDriftLanes ([&] (std::size_t k, std::uint32_t seed, float phase, float a, float b)
                       { (*lfos)[k].prepare (seed, phase, a, b); });
    return [lfos] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (std::size_t k = 0; k < kDriftLanes; ++k)
                sum += (*lfos)[k].next (kDriftRatesHz[k], kRate);
            c[0][i] = sum;
        }
    };
}

std::shared_ptr<DriftLfoBank<kDriftLanes>> makeDriftBank()
{
    auto bank = std::make_shared<DriftLfoBank<kDriftLanes>>();
    prepareDriftLanes ([&] (std::size_t k, std::uint32_t seed, float phase, float a, float b)
                       { bank->prepare (static_cast<int> (k), seed, phase, a, b); });
    return bank;
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN void runDriftBankKeptSteps (DriftLfoBank<kDriftLanes>& bank, float* out, int n)
{
    for (int start = 0; start < n; start += 16)
    {
        const int count = std::min (16, n - start);
        bank.keepSteps (kDriftRatesHz, kDriftRatesHz, kRate);
        alignas (32) float steps[16][kDriftLanes];
        bank.nextRunAtKeptSteps<16> (kRate, count, steps);
        for (int j = 0; j < count; ++j)
        {
            float sum = 0.0f;
            for (float y : steps[j])
                sum += y;
            out[start + j] = sum;
        }
    }
}
#endif
} // namespace

void addDriftRows (std::vector<FormRow>& rows)
{
    rows.push_back (
        { "drift oscillators: plain reference", [] { return driftOneAtATime<DriftOscillatorReference>(); }, true });
    rows.push_back ({ "drift oscillators: one at a time", [] { return driftOneAtATime<SeededDriftLfo>(); } });
    rows.push_back ({ "drift oscillators: bank, four lanes", []
                      {
                          auto bank = makeDriftBank();
                          return BlockFunction (
                              [bank] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      float out[kDriftLanes];
                                      bank->next (kDriftRatesHz, kRate, out);
                                      float sum = 0.0f;
                                      for (float y : out)
                                          sum += y;
                                      c[0][i] = sum;
                                  }
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "drift oscillators: AVX2 kept-step runs", []
                          {
                              auto bank = makeDriftBank();
                              return BlockFunction ([bank] (float* const* c, int n)
                                                    { runDriftBankKeptSteps (*bank, c[0], n); });
                          } });
#endif
}
} // namespace vyrforms
