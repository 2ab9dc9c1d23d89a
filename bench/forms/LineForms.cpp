// The delay lines' forms: a line read and written, the crossfade line bank (moving and gliding)
// and the Lagrange line bank, each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/primitives/DelayLineRuns.h"
#include "dsp/primitives/LagrangeLineBank.h"
#include "dsp/simd/VectorWidth.h"
#include "dsp/reverb/shared/CrossfadeLineBank.h"
#include "fixtures/reference/CrossfadeLineReference.h"
#include "fixtures/reference/DelayLineReference.h"
#include "fixtures/reference/LagrangeLineReference.h"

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
// A delay line on each channel read four-point at a fixed fractional delay, then written: the
// plain reference, the line's one-sample read and write, and its runs of reads and writes (16
// samples at a time, one by one where a run is refused).
constexpr int kDelayLineCapacity = 2048;
// Fractional delays in samples, so every read needs the four-point interpolation; 300.37 samples
// is about 6.26 ms at 48 kHz.
constexpr float kDelayLineDelays[2] = { 300.37f, 411.81f };
// A 512-sample block is 32 runs of 16 and a 64-sample block is 4. A block not a multiple of 16
// ends with a shorter run.
constexpr int kDelayLineRun = 16;

// Each reference line is sized from a CrossfadeDelayLine prepared with the same capacity, so the
// reference and the fast forms hold lines of the same length.
BlockFunction delayLinePlainReference()
{
    auto lines = std::make_shared<std::vector<DelayLineReference>>();
    CrossfadeDelayLine sized;
    sized.prepare (kDelayLineCapacity);
    for (int ch = 0; ch < 2; ++ch)
        lines->emplace_back (sized.line.size());
    // The lines are held through a shared_ptr captured by value, so their contents persist from
    // one block call to the next.
    return [lines] (float* const* c, int n)
    {
        // Channel 0's whole block, then channel 1's; each channel has its own line, so the order
        // does not change the result.
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Read, then write, then replace the sample: the same order the one-sample and run
                // forms use, so every form reads the same line contents.
                const float y = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                (*lines)[ch].write (c[ch][i]);
                c[ch][i] = y;
            }
    };
}

std::shared_ptr<std::array<CrossfadeDelayLine, 2>> makeDelayLines()
{
    auto lines = std::make_shared<std::array<CrossfadeDelayLine, 2>>();
    // Both channels' lines get the same capacity as the reference lines.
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
// Resting delays 97.5 samples apart. With the forms table's noise in ±1.2, the offsets of 3 ×
// input stay within ±3.6 samples of these.
constexpr float kBankDelays[kBankLines] = { 150.0f, 247.5f, 345.0f, 442.5f };
using BenchLineBank = CrossfadeLineBank<kBankLines, LanePositions::keptInLanes>;

// The bank does not own the lines. It reaches them through lineAt, and all four resting delays are
// set before any read.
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

    // The returned lambda captures this, so a BankLines must not move while the bank uses it;
    // every row holds it through a shared_ptr.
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
    // The outputs overwrite c[0][i] and c[1][i] only after all four inputs were taken, so the
    // block can be processed in place.
    c[0][i] = out[0] + out[1];
    c[1][i] = out[2] + out[3];
}

#if VYR_HAS_FLOAT8
// Returns whether the bank accepted the run; on false nothing was read and the caller falls back
// to single steps.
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
        // For n = 64 this gives four runs of 16. For a block size that is not a multiple of 16,
        // the last run is shorter.
        const int count = std::min (kBankRun, n - start);
        // Called before anything of this run is gathered, so a request lands ahead of the run's
        // first read.
        beforeRun (count);
        // Zero-filled so the lanes past count hold zeros rather than leftover stack values.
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
            // Writes only after a successful read, keeping the read-then-write order of stepLines
            // for all count samples.
            writeBankRun (b.bank, values, count);
            for (int j = 0; j < count; ++j)
            {
                c[0][start + j] = out[0][j] + out[1][j];
                c[1][start + j] = out[2][j] + out[3][j];
            }
            continue;
        }
        // Fallback: the same run, one step at a time, with the offsets and values already gathered
        // above.
        for (int j = 0; j < count; ++j)
        {
            float o[kBankLines], v[kBankLines], y[kBankLines];
            for (std::size_t k = 0; k < kBankLines; ++k)
            {
                o[k] = offsets[k][j];
                v[k] = values[k][j];
            }
            // Each step reads all four lines and then writes them, as stepLines does.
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
                                                         // The reference adds the resting delay itself; the
                                                         // fast forms pass only the offset, since their
                                                         // resting delays were set in the BankLines
                                                         // constructor.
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
                                                         // Each line on its own: read at the offset, then
                                                         // write the raw line.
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
                                                     // The bank reads all four lines and then writes all
                                                     // four, through lineAt.
                                                     b->bank.read (b->lineAt(), o, y);
                                                     b->bank.write (b->lineAt(), v);
                                                     std::copy_n (y, kBankLines, out);
                                                 });
                              });
                      } });
#if VYR_HAS_FLOAT8
    // Added only when this processor's widest width is avx2, even in a build that has Float8.
    if (widestVectorWidth() == VectorWidth::avx2)
        rows.push_back ({ "four moving lines: bank runs across time", []
                          {
                              auto b = std::make_shared<BankLines>();
                              // The lines never glide here, so nothing needs to happen before a
                              // run.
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
// Request m adds 10 × (1 + (m − 1) % 8) samples: 10, 20, … 80, then 10 again from the ninth
// request.
constexpr float kGlideStep = 10.0f;
constexpr int kGlideTargets = 8;

struct GlideRequests
{
    // sample is the position within the 1200-sample cycle; made counts the requests made so far.
    int sample = 0;
    int made = 0;

    // Whether a request falls on the next `count` samples (at most kGlideRequestSamples); moves past
    // them.
    bool due (int count)
    {
        // The span [into, into + count) holds a request if it starts at cycle position 0 or
        // crosses the cycle's end. For example, into 1190 with count 16 reaches 1206 > 1200, so it
        // is a request, and sample becomes 6. count must not exceed 1200, or a span could hold two
        // requests and count only one.
        const int into = sample % kGlideRequestSamples;
        sample = (sample + count) % kGlideRequestSamples;
        // The very first call starts at 0, so the first request falls on the first sample and made
        // becomes 1.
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

// Adds the request schedule to the still bank. The line-by-line rows pass throughBank false; the
// bank rows pass true, so unsettle comes before the new delays.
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
        // New delays pass false as setDelay's last argument, unlike the true used when the resting
        // delays are set.
        for (std::size_t k = 0; k < kBankLines; ++k)
            lines[k].setDelay (requests.delay (k), kRate, false);
    }
};

void addGlidingLineRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "four gliding lines: plain reference",
                      []
                      {
                          // The reference lines keep their own request schedule, so it runs in
                          // step with the fast forms' schedules.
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
                                      // Checked one sample at a time, so the new delays are set
                                      // before the read of the sample the request falls on.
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
                                      // Requests are checked before every step, without unsettle,
                                      // since this row does not use the bank.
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
// 7200 samples is 150 ms at 48 kHz.
constexpr int kLagrangeLineSamples = 7200;           // 150 ms
// 7152 samples is 149 ms, and above the highest delay GlidingDelays reaches (see next).
constexpr float kLagrangeReadLimitSamples = 7152.0f; // 149 ms
// A run's length is tied to how many steps the bank can write past.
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
            // With a stride, line k's delay goes k × stride further on. runAcrossSteps uses this
            // to fill one column of its [line][step] array per call.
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
    // Aligned to 32 bytes, so each group of 4 or 8 int32 offsets starting at 4q or 8q begins on a
    // 16- or 32-byte boundary.
    alignas (32) std::int32_t offsets[kLagrangeLines];

    LagrangeBankLines()
    {
        bank.prepare (kLagrangeLines, kLagrangeLineSamples);
        // The read limit is set before the offsets are taken and before any read, in the same
        // order the reference lines use.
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
            // Each read takes a tap worked out from that line's delay. Line k is then written with
            // channel k / 16 of sample i.
            reads[k] = bank.read (k, bank.tapAt (d[k]));
            bank.write (k, c[k / (kLagrangeLines / 2)][i]);
        }
        // One advance per sample, after every line has been read and written.
        bank.advance();
        sumLines (c, i, reads);
    }
};

// One sample four lines at a time.
void stepFourLines (LagrangeBankLines& b, float* const* c, int i)
{
    // 16-byte alignment for the Float4 loads at d + 4q.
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
    // 32-byte alignment for the Float8 loads at d + 8q.
    alignas (32) float d[kLagrangeLines], reads[kLagrangeLines];
    b.delays.next (d);
    for (int q = 0; q < kLagrangeLines / 8; ++q)
    {
        b.bank.read (b.offsets + 8 * q, Float8::load (d + 8 * q)).store (reads + 8 * q);
        // q / 2 picks the channel: groups 0 and 1 take the left input, 2 and 3 the right.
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
    // backwards[k][count − 1 − j] first holds line k's delay for sample j; the reads later
    // overwrite those delays in place.
    alignas (32) float backwards[kLagrangeLines][kLagrangeRun];
    alignas (32) float rows[kLagrangeRun * kLagrangeLines];
    for (int j = 0; j < count; ++j)
        b.delays.next (&backwards[0][count - 1 - j], kLagrangeRun);
    for (int first = 0; first < count; first += 8)
    {
        const auto steps = b.bank.stepIndices (first);
        for (int k = 0; k < kLagrangeLines; ++k)
        {
            // Columns count − 8 − first up to count − 1 − first hold samples first + 7 down to
            // first. For example, count 16 and first 0 give columns 8 to 15, holding samples 7 to
            // 0.
            float* const lanes = backwards[k] + count - 8 - first;
            b.bank.readAcrossSteps (b.offsets[k], Float8::load (lanes), steps).store (lanes);
        }
    }
    // Row count − 1 − j of rows holds sample j's input for all 32 lines, the left input in groups
    // 0 and 1 and the right in 2 and 3, matching the backwards order.
    for (int j = 0; j < count; ++j)
        for (int q = 0; q < kLagrangeLines / 8; ++q)
            Float8::filled (c[q / (kLagrangeLines / 16)][start + j])
                .store (rows + (count - 1 - j) * kLagrangeLines + 8 * q);
    // The bank advances past the whole run first, and then the run's writes go in behind it.
    b.bank.advanceWithWritesPast (count);
    b.bank.writePastStepsWide (b.offsets, kLagrangeLines, rows, kLagrangeLines, count);
    // Reading with stride kLagrangeRun from column count − 1 − j gathers every line's read for
    // sample j.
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
                                          // The reference lines each read, write and advance on
                                          // their own, where the bank advances once for all its
                                          // lines.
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
    // The remaining two rows need eight lanes, so without avx2 they are left out.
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
                                      // The largest multiple of 8 that fits both the samples left
                                      // and kLagrangeRun. For table blocks of 64 and 512, which
                                      // are multiples of 8, nothing is left for the single steps
                                      // below.
                                      const int count = std::min (kLagrangeRun, (n - start) / 8 * 8);
                                      runAcrossSteps (*b, c, start, count);
                                      start += count;
                                  }
                                  // Fewer than 8 samples left are processed one step at a time,
                                  // line by line.
                                  for (; start < n; ++start)
                                      b->step (c, start);
                              });
                      } });
#endif
}
} // namespace

void addDelayLineRows (std::vector<FormRow>& rows)
{
    // Marked as the reference, so the two rows after it are measured against it.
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
                                  // Channel 0's whole block, then channel 1's, as in the plain
                                  // reference.
                                  for (std::size_t ch = 0; ch < 2; ++ch)
                                  {
                                      auto& line = (*lines)[ch].line;
                                      for (int start = 0; start < n; start += kDelayLineRun)
                                      {
                                          const int count = std::min (kDelayLineRun, n - start);
                                          float* x = c[ch] + start;
                                          // If the run read is refused, nothing of the run has
                                          // been read or written, and the loop below does the run
                                          // one sample at a time.
                                          if (vyrDelayRuns::readCubicRun (line, kDelayLineDelays[ch], count, y))
                                          {
                                              // The write takes the input still in x; the reads
                                              // are copied over x only after it.
                                              vyrDelayRuns::writeRun (line, x, count);
                                              std::copy_n (y, count, x);
                                              continue;
                                          }
                                          for (int i = 0; i < count; ++i)
                                          {
                                              // The fallback reads through the CrossfadeDelayLine
                                              // and writes its inner line, as the one-sample row
                                              // does.
                                              const float v = (*lines)[ch].readCubic (kDelayLineDelays[ch]);
                                              line.write (x[i]);
                                              x[i] = v;
                                          }
                                      }
                                  }
                              });
                      } });
    // Each group starts with its own reference row, so the forms table measures every row against
    // the reference just before it.
    addLineBankRows (rows);
    addLagrangeLineRows (rows);
    addGlidingLineRows (rows);
}
} // namespace vyrforms
