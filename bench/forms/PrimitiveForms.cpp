// The primitives' forms: the tanh drive, the Schroeder and the retunable allpasses, the delay lines,
// the crossfade line bank (moving and gliding) and the Lagrange line bank, and the drift
// oscillators, each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/primitives/LagrangeLineBank.h"
#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/RetunableAllpassBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "fixtures/reference/CrossfadeLineReference.h"
#include "fixtures/reference/DelayLineReference.h"
#include "fixtures/reference/DriftOscillatorReference.h"
#include "fixtures/reference/LagrangeLineReference.h"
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
// A delay line on each channel read four-point at a fixed fractional delay, then written: the
// plain reference, the line's one-sample read and write, and its runs of reads and writes (16
// samples at a time, one by one where a run is refused).
constexpr int kDelayLineCapacity = 2048;
constexpr float kDelayLineDelays[2] = { 300.37f, 411.81f };
constexpr int kDelayLineRun = 16;

BlockFunction delayLinePlainReference()
{
    auto lines = std::make_shared<std::vector<DelayLineReference>>();
    CrossfadeDelayLine sized;
    sized.prepare (kDelayLineCapacity);
    for (int ch = 0; ch < 2; ++ch)
        lines->emplace_back (sized.line.size());
    return [lines] (float* const* c, int n)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                (*lines)[ch].write (c[ch][i]);
                c[ch][i] = y;
            }
    };
}

std::shared_ptr<std::array<CrossfadeDelayLine, 2>> makeDelayLines()
{
    auto lines = std::make_shared<std::array<CrossfadeDelayLine, 2>>();
    for (auto& line : *lines)
        line.prepare (kDelayLineCapacity);
    return lines;
}

// Four lines at still delays read four-point at offsets that follow the input, as a reverb's
// modulated lines are: the plain reference, each line's own read and write, the bank a step at a
// time, and the bank's runs across time (16 samples, a step at a time where it declines). Lines
// 0 and 1 take the left input, 2 and 3 the right; each channel gets the sum of its two lines.
constexpr std::size_t kBankLines = 4;
constexpr int kBankRun = 16;
constexpr float kBankDelays[kBankLines] = { 150.0f, 247.5f, 345.0f, 442.5f };
using BenchLineBank = CrossfadeLineBank<kBankLines, LanePositions::keptInLanes>;

struct BankLines
{
    std::array<CrossfadeDelayLine, kBankLines> lines;
    BenchLineBank bank;

    BankLines()
    {
        for (std::size_t k = 0; k < kBankLines; ++k)
        {
            lines[k].prepare (kDelayLineCapacity);
            lines[k].setDelay (kBankDelays[k], kRate, true);
        }
    }

    auto lineAt()
    {
        return [this] (std::size_t k) -> CrossfadeDelayLine& { return lines[k]; };
    }
};

// One sample: the offsets and values of the four lines from the two channels, and back.
template <typename Step> void stepLines (float* const* c, int i, Step&& step)
{
    float offsets[kBankLines], values[kBankLines], out[kBankLines];
    for (std::size_t k = 0; k < kBankLines; ++k)
    {
        values[k] = c[k / 2][i];
        offsets[k] = 3.0f * values[k];
    }
    step (offsets, values, out);
    c[0][i] = out[0] + out[1];
    c[1][i] = out[2] + out[3];
}

#if VYR_HAS_FLOAT8
VYR_AVX2_FLATTEN bool readBankRun (const BenchLineBank& bank, const float (&offsets)[kBankLines][kBankRun], int count,
                                   float (&out)[kBankLines][kBankRun])
{
    return bank.readAcrossTime (offsets, count, out);
}

VYR_AVX2_FLATTEN void writeBankRun (BenchLineBank& bank, const float (&values)[kBankLines][kBankRun], int count)
{
    bank.writeAcrossTime (values, count);
}

// The bank's runs across time over a block: runs of kBankRun samples, a step at a time where the
// bank declines; beforeRun (count) comes before each run.
template <typename BeforeRun> void bankRunsAcrossTime (BankLines& b, float* const* c, int n, BeforeRun&& beforeRun)
{
    for (int start = 0; start < n; start += kBankRun)
    {
        const int count = std::min (kBankRun, n - start);
        beforeRun (count);
        float offsets[kBankLines][kBankRun] = {}, values[kBankLines][kBankRun] = {};
        float out[kBankLines][kBankRun];
        for (int j = 0; j < count; ++j)
            for (std::size_t k = 0; k < kBankLines; ++k)
            {
                values[k][j] = c[k / 2][start + j];
                offsets[k][j] = 3.0f * values[k][j];
            }
        if (readBankRun (b.bank, offsets, count, out))
        {
            writeBankRun (b.bank, values, count);
            for (int j = 0; j < count; ++j)
            {
                c[0][start + j] = out[0][j] + out[1][j];
                c[1][start + j] = out[2][j] + out[3][j];
            }
            continue;
        }
        for (int j = 0; j < count; ++j)
        {
            float o[kBankLines], v[kBankLines], y[kBankLines];
            for (std::size_t k = 0; k < kBankLines; ++k)
            {
                o[k] = offsets[k][j];
                v[k] = values[k][j];
            }
            b.bank.read (b.lineAt(), o, y);
            b.bank.write (b.lineAt(), v);
            c[0][start + j] = y[0] + y[1];
            c[1][start + j] = y[2] + y[3];
        }
    }
}
#endif

void addLineBankRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "four moving lines: plain reference",
                      []
                      {
                          auto lines = std::make_shared<std::vector<DelayLineReference>>();
                          CrossfadeDelayLine sized;
                          sized.prepare (kDelayLineCapacity);
                          for (std::size_t k = 0; k < kBankLines; ++k)
                              lines->emplace_back (sized.line.size());
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         out[k] = (*lines)[k].readCubic (offsets[k] + kBankDelays[k]);
                                                         (*lines)[k].write (values[k]);
                                                     }
                                                 });
                              });
                      },
                      true });
    rows.push_back ({ "four moving lines: line by line", []
                      {
                          auto b = std::make_shared<BankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         out[k] = b->lines[k].read (offsets[k], true);
                                                         b->lines[k].line.write (values[k]);
                                                     }
                                                 });
                              });
                      } });
    rows.push_back ({ "four moving lines: bank steps", []
                      {
                          auto b = std::make_shared<BankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     float o[kBankLines], v[kBankLines], y[kBankLines];
                                                     std::copy_n (offsets, kBankLines, o);
                                                     std::copy_n (values, kBankLines, v);
                                                     b->bank.read (b->lineAt(), o, y);
                                                     b->bank.write (b->lineAt(), v);
                                                     std::copy_n (y, kBankLines, out);
                                                 });
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "four moving lines: bank runs across time", []
                          {
                              auto b = std::make_shared<BankLines>();
                              return BlockFunction ([b] (float* const* c, int n)
                                                    { bankRunsAcrossTime (*b, c, n, [] (int) {}); });
                          } });
#endif
}

// The same four lines gliding all the time: every 1200 samples each line asks for a delay 10, 20,
// ... 80 samples longer than its resting one, in turn, so that one glide (100 ms, 4800 samples)
// follows another, to the newest request, which waits in the queue while a glide runs. The plain
// reference, each line's own read and write, the bank a step at a time, and the bank's runs
// across time (which decline while a line glides).
constexpr int kGlideRequestSamples = 1200;
constexpr float kGlideStep = 10.0f;
constexpr int kGlideTargets = 8;

struct GlideRequests
{
    int sample = 0;
    int made = 0;

    // Whether a request falls on the next `count` samples (at most kGlideRequestSamples); moves past
    // them.
    bool due (int count)
    {
        const int into = sample % kGlideRequestSamples;
        sample = (sample + count) % kGlideRequestSamples;
        const bool request = into == 0 || into + count > kGlideRequestSamples;
        made += request ? 1 : 0;
        return request;
    }

    // Line k's delay in the last request.
    float delay (std::size_t k) const
    {
        return kBankDelays[k] + kGlideStep * static_cast<float> (1 + (made - 1) % kGlideTargets);
    }
};

struct GlidingBankLines : BankLines
{
    GlideRequests requests;

    // The requests of the next `count` samples; the bank hands its positions back first.
    void request (int count, bool throughBank)
    {
        if (!requests.due (count))
            return;
        if (throughBank)
            bank.unsettle();
        for (std::size_t k = 0; k < kBankLines; ++k)
            lines[k].setDelay (requests.delay (k), kRate, false);
    }
};

void addGlidingLineRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "four gliding lines: plain reference",
                      []
                      {
                          struct PlainLines
                          {
                              std::vector<CrossfadeLineReference> lines;
                              GlideRequests requests;
                          };
                          auto p = std::make_shared<PlainLines>();
                          CrossfadeDelayLine sized;
                          sized.prepare (kDelayLineCapacity);
                          for (std::size_t k = 0; k < kBankLines; ++k)
                          {
                              p->lines.emplace_back (sized.line.size());
                              p->lines[k].setDelay (kBankDelays[k], kRate, true);
                          }
                          return BlockFunction (
                              [p] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      if (p->requests.due (1))
                                          for (std::size_t k = 0; k < kBankLines; ++k)
                                              p->lines[k].setDelay (p->requests.delay (k), kRate, false);
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         out[k] = p->lines[k].read (offsets[k]);
                                                         p->lines[k].write (values[k]);
                                                     }
                                                 });
                                  }
                              });
                      },
                      true });
    rows.push_back ({ "four gliding lines: line by line", []
                      {
                          auto b = std::make_shared<GlidingBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      b->request (1, false);
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     for (std::size_t k = 0; k < kBankLines; ++k)
                                                     {
                                                         out[k] = b->lines[k].read (offsets[k], true);
                                                         b->lines[k].line.write (values[k]);
                                                     }
                                                 });
                                  }
                              });
                      } });
    rows.push_back ({ "four gliding lines: bank steps", []
                      {
                          auto b = std::make_shared<GlidingBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      b->request (1, true);
                                      stepLines (c, i,
                                                 [&] (const float* offsets, const float* values, float* out)
                                                 {
                                                     float o[kBankLines], v[kBankLines], y[kBankLines];
                                                     std::copy_n (offsets, kBankLines, o);
                                                     std::copy_n (values, kBankLines, v);
                                                     b->bank.read (b->lineAt(), o, y);
                                                     b->bank.write (b->lineAt(), v);
                                                     std::copy_n (y, kBankLines, out);
                                                 });
                                  }
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "four gliding lines: bank runs across time", []
                          {
                              auto b = std::make_shared<GlidingBankLines>();
                              return BlockFunction (
                                  [b] (float* const* c, int n)
                                  { bankRunsAcrossTime (*b, c, n, [&] (int count) { b->request (count, true); }); });
                          } });
#endif
}
} // namespace

namespace
{
// Thirty-two third-order Lagrange lines used as the detune ensemble uses its voices' lines: lines
// of 150 ms read at most 149 ms back, each read once a sample at a delay that glides a little
// (as a voice's modulated delay does) and then written with the left input (lines 0 to 15) or the
// right one; each channel gets the sum of its lines' reads. The plain reference lines, the bank
// line by line (a tap worked out for each read), four and eight lines at once, and runs of 16
// samples read eight steps at once with their writes made after the run.
constexpr int kLagrangeLines = 32;
constexpr int kLagrangeLineSamples = 7200;           // 150 ms
constexpr float kLagrangeReadLimitSamples = 7152.0f; // 149 ms
constexpr int kLagrangeRun = LagrangeLineBank::maxStepsWrittenPast;

// Each line's delay, gliding up and down between 300 and 6900 samples at its own rate.
struct GlidingDelays
{
    float delay[kLagrangeLines], step[kLagrangeLines];

    GlidingDelays()
    {
        for (int k = 0; k < kLagrangeLines; ++k)
        {
            delay[k] = 300.0f + 200.0f * static_cast<float> (k);
            step[k] = 0.002f + 0.0003f * static_cast<float> (k);
        }
    }

    // The delays of the next sample, line k's to out[k * stride].
    void next (float* out, int stride = 1)
    {
        for (int k = 0; k < kLagrangeLines; ++k)
        {
            delay[k] += step[k];
            if (delay[k] > 6900.0f || delay[k] < 300.0f)
                step[k] = -step[k];
            out[k * stride] = delay[k];
        }
    }
};

// The left sum of reads (line k's at reads[k * stride]) into c[0][i], the right into c[1][i].
void sumLines (float* const* c, int i, const float* reads, int stride = 1)
{
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < kLagrangeLines / 2; ++k)
    {
        left += reads[k * stride];
        right += reads[(kLagrangeLines / 2 + k) * stride];
    }
    c[0][i] = left;
    c[1][i] = right;
}

struct LagrangeBankLines
{
    LagrangeLineBank bank;
    GlidingDelays delays;
    alignas (32) std::int32_t offsets[kLagrangeLines];

    LagrangeBankLines()
    {
        bank.prepare (kLagrangeLines, kLagrangeLineSamples);
        bank.limitReads (kLagrangeReadLimitSamples);
        for (int k = 0; k < kLagrangeLines; ++k)
            offsets[k] = bank.offsetOf (k);
    }

    // One sample line by line.
    void step (float* const* c, int i)
    {
        float d[kLagrangeLines], reads[kLagrangeLines];
        delays.next (d);
        for (int k = 0; k < kLagrangeLines; ++k)
        {
            reads[k] = bank.read (k, bank.tapAt (d[k]));
            bank.write (k, c[k / (kLagrangeLines / 2)][i]);
        }
        bank.advance();
        sumLines (c, i, reads);
    }
};

// One sample four lines at a time.
void stepFourLines (LagrangeBankLines& b, float* const* c, int i)
{
    alignas (16) float d[kLagrangeLines], reads[kLagrangeLines];
    b.delays.next (d);
    for (int q = 0; q < kLagrangeLines / 4; ++q)
    {
        b.bank.read (b.offsets + 4 * q, Float4::load (d + 4 * q)).store (reads + 4 * q);
        b.bank.write (b.offsets + 4 * q, Float4::filled (c[q / (kLagrangeLines / 8)][i]));
    }
    b.bank.advance();
    sumLines (c, i, reads);
}

#if VYR_HAS_FLOAT8
// One sample eight lines at a time.
VYR_AVX2_FLATTEN void stepEightLines (LagrangeBankLines& b, float* const* c, int i)
{
    alignas (32) float d[kLagrangeLines], reads[kLagrangeLines];
    b.delays.next (d);
    for (int q = 0; q < kLagrangeLines / 8; ++q)
    {
        b.bank.read (b.offsets + 8 * q, Float8::load (d + 8 * q)).store (reads + 8 * q);
        b.bank.write (b.offsets + 8 * q, Float8::filled (c[q / (kLagrangeLines / 16)][i]));
    }
    b.bank.advance();
    sumLines (c, i, reads);
}

// count samples (a multiple of 8, at most kLagrangeRun) from `start`: every line read eight steps
// at once, lane j for sample first + 7 - j of each eight (so each line's delays, and then its
// reads, are kept backwards: sample j at count - 1 - j); the steps ended, then the run's writes.
VYR_AVX2_FLATTEN void runAcrossSteps (LagrangeBankLines& b, float* const* c, int start, int count)
{
    alignas (32) float backwards[kLagrangeLines][kLagrangeRun];
    alignas (32) float rows[kLagrangeRun * kLagrangeLines];
    for (int j = 0; j < count; ++j)
        b.delays.next (&backwards[0][count - 1 - j], kLagrangeRun);
    for (int first = 0; first < count; first += 8)
    {
        const auto steps = b.bank.stepIndices (first);
        for (int k = 0; k < kLagrangeLines; ++k)
        {
            float* const lanes = backwards[k] + count - 8 - first;
            b.bank.readAcrossSteps (b.offsets[k], Float8::load (lanes), steps).store (lanes);
        }
    }
    for (int j = 0; j < count; ++j)
        for (int q = 0; q < kLagrangeLines / 8; ++q)
            Float8::filled (c[q / (kLagrangeLines / 16)][start + j])
                .store (rows + (count - 1 - j) * kLagrangeLines + 8 * q);
    b.bank.advanceWithWritesPast (count);
    b.bank.writePastStepsWide (b.offsets, kLagrangeLines, rows, kLagrangeLines, count);
    for (int j = 0; j < count; ++j)
        sumLines (c, start + j, &backwards[0][count - 1 - j], kLagrangeRun);
}
#endif

void addLagrangeLineRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "32 Lagrange lines: plain reference",
                      []
                      {
                          struct Lines
                          {
                              std::vector<LagrangeLineReference> lines =
                                  std::vector<LagrangeLineReference> (kLagrangeLines);
                              GlidingDelays delays;
                          };
                          auto l = std::make_shared<Lines>();
                          for (auto& line : l->lines)
                          {
                              line.prepare (kLagrangeLineSamples);
                              line.limitReads (kLagrangeReadLimitSamples);
                          }
                          return BlockFunction (
                              [l] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                  {
                                      float d[kLagrangeLines], reads[kLagrangeLines];
                                      l->delays.next (d);
                                      for (int k = 0; k < kLagrangeLines; ++k)
                                      {
                                          auto& line = l->lines[static_cast<size_t> (k)];
                                          reads[k] = line.read (d[k]);
                                          line.write (c[k / (kLagrangeLines / 2)][i]);
                                          line.advance();
                                      }
                                      sumLines (c, i, reads);
                                  }
                              });
                      },
                      true });
    rows.push_back ({ "32 Lagrange lines: bank line by line", []
                      {
                          auto b = std::make_shared<LagrangeBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      b->step (c, i);
                              });
                      } });
    rows.push_back ({ "32 Lagrange lines: bank four lanes", []
                      {
                          auto b = std::make_shared<LagrangeBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepFourLines (*b, c, i);
                              });
                      } });
#if VYR_HAS_FLOAT8
    if (widestVectorWidth() != VectorWidth::avx2)
        return;
    rows.push_back ({ "32 Lagrange lines: bank AVX2 eight lanes", []
                      {
                          auto b = std::make_shared<LagrangeBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stepEightLines (*b, c, i);
                              });
                      } });
    rows.push_back ({ "32 Lagrange lines: bank reads across steps", []
                      {
                          auto b = std::make_shared<LagrangeBankLines>();
                          return BlockFunction (
                              [b] (float* const* c, int n)
                              {
                                  int start = 0;
                                  while (n - start >= 8)
                                  {
                                      const int count = std::min (kLagrangeRun, (n - start) / 8 * 8);
                                      runAcrossSteps (*b, c, start, count);
                                      start += count;
                                  }
                                  for (; start < n; ++start)
                                      b->step (c, start);
                              });
                      } });
#endif
}
} // namespace

void addDelayLineRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "delay line read and write: plain reference", [] { return delayLinePlainReference(); }, true });
    rows.push_back ({ "delay line read and write: one sample", []
                      {
                          auto lines = makeDelayLines();
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  for (std::size_t ch = 0; ch < 2; ++ch)
                                      for (int i = 0; i < n; ++i)
                                      {
                                          auto& line = (*lines)[ch];
                                          const float y = line.readCubic (kDelayLineDelays[ch]);
                                          line.line.write (c[ch][i]);
                                          c[ch][i] = y;
                                      }
                              });
                      } });
    rows.push_back ({ "delay line read and write: runs", []
                      {
                          auto lines = makeDelayLines();
                          return BlockFunction (
                              [lines] (float* const* c, int n)
                              {
                                  float y[kDelayLineRun];
                                  for (std::size_t ch = 0; ch < 2; ++ch)
                                  {
                                      auto& line = (*lines)[ch].line;
                                      for (int start = 0; start < n; start += kDelayLineRun)
                                      {
                                          const int count = std::min (kDelayLineRun, n - start);
                                          float* x = c[ch] + start;
                                          if (vyrDelayRuns::readCubicRun (line, kDelayLineDelays[ch], count, y))
                                          {
                                              vyrDelayRuns::writeRun (line, x, count);
                                              std::copy_n (y, count, x);
                                              continue;
                                          }
                                          for (int i = 0; i < count; ++i)
                                          {
                                              const float v = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                                              line.write (x[i]);
                                              x[i] = v;
                                          }
                                      }
                                  }
                              });
                      } });
    addLineBankRows (rows);
    addLagrangeLineRows (rows);
    addGlidingLineRows (rows);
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
