// The primitives' forms: the tanh drive, the Schroeder allpass, the delay lines and the line bank,
// and the drift oscillators, each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/primitives/SchroederAllpass.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "dsp/reverb/shared/DriftLfoBank.h"
#include "dsp/reverb/shared/SeededDriftLfo.h"
#include "fixtures/reference/CrossfadeLineReference.h"
#include "fixtures/reference/DelayLineReference.h"
#include "fixtures/reference/DriftOscillatorReference.h"
#include "fixtures/reference/SchroederAllpassReference.h"
#include "fixtures/reference/TanhDriveReference.h"

#include <array>
#include <cmath>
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
    rows.push_back ({ "four moving lines: plain reference", []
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
