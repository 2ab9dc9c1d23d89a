// The stages' forms: the output stage, the delay-type chain, the tube stage, the character stage
// and detune ensemble, the ducker and the stereo spread, each against its plain reference.
#include "bench/forms/FormRows.h"

#include "dsp/engine/TypeFilterSet.h"
#include "dsp/stages/CharacterStage.h"
#include "dsp/stages/DetuneEnsemble.h"
#include "dsp/stages/Ducker.h"
#include "dsp/stages/OutputStage.h"
#include "dsp/stages/StereoSpread.h"
#include "dsp/stages/TubeStage.h"
#include "fixtures/reference/CharacterStageReference.h"
#include "fixtures/reference/DetuneEnsembleReference.h"
#include "fixtures/reference/DuckerReference.h"
#include "fixtures/reference/OutputStageReference.h"
#include "fixtures/reference/StereoSpreadReference.h"
#include "fixtures/reference/TubeStageReference.h"
#include "fixtures/reference/TypeStageReference.h"

#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace vyrforms
{
// The output stage at gain and limiter rest (the state a stereo instance runs in nearly always):
// its plain reference, then stage by stage, in SSE2 lanes and in AVX2 three-operand lanes.
void addOutputStageRows (std::vector<FormRow>& rows)
{
    // The trailing true marks this row as the reference the other output-stage rows are set
    // against; the stage is prepared with 1.0 and 1 as its remaining arguments, and each form
    // below is prepared with the same values.
    rows.push_back ({ "output stage: plain reference",
                      []
                      {
                          auto stage = std::make_shared<OutputStageReference>();
                          stage->prepare (kRate, 1.0f, 1);
                          return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                      },
                      true });
    // The scalar width carries the "stage by stage" name, so the table gets a row with no vector
    // lanes next to the SSE2 and AVX2 rows.
    const std::pair<const char*, VectorWidth> widths[] = { { "output stage: stage by stage", VectorWidth::scalar },
                                                           { "output stage: SSE2 lanes", VectorWidth::sse2 },
                                                           { "output stage: AVX2 three-operand", VectorWidth::avx2 } };
    for (const auto& [name, width] : widths)
    {
        // The eight-lane row is added only when the processor's widest width is AVX2, so on other
        // machines the table simply has no such row.
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        // The structured binding is copied into a plain local because a lambda cannot capture a
        // structured binding under C++17.
        const VectorWidth w = width;
        rows.push_back ({ name, [w]
                          {
                              auto stage = std::make_shared<OutputStage>();
                              stage->prepare (kRate, w, 1.0f, 1);
                              // The stage processes both channels in place over the whole block.
                              return BlockFunction ([stage] (float* const* c, int n) { stage->process (c, 2, n); });
                          } });
    }
}

namespace
{
// The delay-type chain ("Tape", drive 30 %, feedback 80 %) on the block's frames as the delay engine
// drives it: the wet envelope follows the reads, the modulation phase steps, and a control tick
// comes every 8 frames. The plain reference and the stereo form go frame by frame, as the engine's
// per-sample step does; the run form takes the block at once, as the engine's resting runs do.
struct TypeStageBench
{
    // A control tick falls on every eighth frame; with countdown starting at 0, ticks land on
    // frames 0, 8, 16 and so on.
    static constexpr int kTickFrames = 8;
    // Phase step per frame in radians, since the phase wraps at two pi; at a rate of 48000 this is
    // 0.0004 × 48000 / 2π, about 3.06 cycles a second.
    static constexpr float kModStep = 0.0004f;

    TypeStageBench()
    {
        prepareEngineFilters (set, kRate);
        reference.prepare (kRate);
        controls.delayTimeMs = 300.0f;
        controls.drive = 30.0f;
        controls.fbFinal = 0.8f;
        controls.depthAmt = 0.5f;
        // One-pole smoothing coefficients for 20 ms and 1 ms time constants: at a rate of 48000,
        // 0.02 × 48000 = 960 samples, giving 1 − exp(−1/960), about 0.00104.
        controls.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (kRate)));
        controls.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (kRate)));
    }

    // The clock of one frame read as dL, dR.
    void stepClock (float dL, float dR)
    {
        // The envelope is kept unclamped between frames and only the copy handed to the controls
        // is clamped to 0..1.
        envelope = nextWetEnvelope (envelope, dL, dR, true);
        controls.env = std::clamp (envelope, 0.0f, 1.0f);
        // Decrement first, then tick at zero or below: from 8 the tick falls on the eighth call,
        // and from the initial 0 it falls on the first.
        controls.controlTick = --countdown <= 0;
        if (controls.controlTick)
            countdown = kTickFrames;
        // The phase advances before the frame is processed, so the frame sees the already-stepped
        // phase; run reproduces this by stepping once before its call.
        controls.modPhase += kModStep;
        if (controls.modPhase >= vyrMath::twoPi<float>)
            controls.modPhase -= vyrMath::twoPi<float>;
    }

    template <typename Frame> void frames (float* const* c, int n, Frame&& frame)
    {
        for (int i = 0; i < n; ++i)
        {
            // The clock is stepped from the frame's own input before the frame function runs, so
            // the envelope and the tick it reads already include this frame.
            stepClock (c[0][i], c[1][i]);
            const TypeStageOutput out = frame (c[0][i], c[1][i]);
            c[0][i] = out.wetLeft;
            c[1][i] = out.wetRight;
        }
    }

    void run (float* const* c, int n)
    {
        // Scratch for the run's feedback outputs: left in the first n floats, right in the next n.
        // Its contents are never read back here.
        feedback.resize (2 * static_cast<size_t> (n));
        // Index of the first ticking frame in the block: countdown 0 or 1 ticks on frame 0, and
        // countdown 8 ticks on frame 7, because frames 0..6 take it down to 1.
        const int firstTick = std::max (countdown - 1, 0);
        // The countdown as it stands after frame 0 has been clocked: 8 if frame 0 ticked,
        // otherwise one less than before.
        const int countdownAfterFirst = firstTick == 0 ? kTickFrames : countdown - 1;
        // Index of the last ticking frame, or −1 if no tick falls in the block; for countdown 0
        // and n = 20 the ticks are 0, 8 and 16, so this is 16.
        const int lastTick = firstTick < n ? firstTick + kTickFrames * ((n - 1 - firstTick) / kTickFrames) : -1;
        // The one phase step stepClock would make before frame 0, so the run starts from the same
        // phase as the frame-by-frame forms.
        controls.modPhase += kModStep;
        if (controls.modPhase >= vyrMath::twoPi<float>)
            controls.modPhase -= vyrMath::twoPi<float>;
        // Value-initialised, so any field not set below stays zero.
        TypeStageRun typeRun{};
        // Input and wet output share the channel buffers, so the run writes its wet signal over
        // the block in place.
        typeRun.left = typeRun.wetLeft = c[0];
        typeRun.right = typeRun.wetRight = c[1];
        typeRun.feedbackLeft = feedback.data();
        typeRun.feedbackRight = feedback.data() + n;
        typeRun.numSamples = n;
        // The envelope is handed in and then read back after the run, so it carries across blocks
        // as it does in stepClock.
        typeRun.wetEnvelope = envelope;
        typeRun.modPhase = controls.modPhase;
        typeRun.modStep = kModStep;
        // A flag for whether frame 0 itself is a tick frame.
        typeRun.firstTick = firstTick == 0;
        typeRun.controlCountdown = countdownAfterFirst;
        typeRun.controlTickSamples = kTickFrames;
        processTypeStageRun (set, kDelayTypeTape, typeRun, controls, random);
        envelope = typeRun.wetEnvelope;
        // Leaves countdown as stepClock would after n frames: with no tick it simply drops by n;
        // otherwise it counts down from 8 after the last tick. For countdown 0 and n = 20: 8 − (19
        // − 16) = 5.
        countdown = lastTick < 0 ? countdown - n : kTickFrames - (n - 1 - lastTick);
        // The remaining n − 1 phase steps are made one at a time, with the same wrap as stepClock,
        // so the phase ends n steps on, exactly as the frame forms leave it.
        for (int r = 1; r < n; ++r)
        {
            controls.modPhase += kModStep;
            if (controls.modPhase >= vyrMath::twoPi<float>)
                controls.modPhase -= vyrMath::twoPi<float>;
        }
    }

    TypeFilterSet set;
    TypeStageReference reference;
    TypeStageControls controls;
    // Each bench seeds its own generator with 5, so the reference, stereo and run forms all start
    // from the same random sequence.
    juce::Random random{ 5 };
    float envelope = 0.0f;
    // Starting at 0 makes the first frame of the first block a tick.
    int countdown = 0;
    std::vector<float> feedback;
};
} // namespace

void addTypeStageRows (std::vector<FormRow>& rows)
{
    rows.push_back ({ "type stage (Tape): plain reference",
                      []
                      {
                          auto bench = std::make_shared<TypeStageBench>();
                          return BlockFunction (
                              [bench] (float* const* c, int n)
                              {
                                  // The frame function binds the bench by reference; the
                                  // shared_ptr captured by the enclosing lambda keeps the bench
                                  // alive.
                                  bench->frames (
                                      c, n,
                                      [&b = *bench] (float dL, float dR)
                                      { return b.reference.frame (kDelayTypeTape, dL, dR, b.controls, b.random); });
                              });
                      },
                      true });
    rows.push_back ({ "type stage (Tape): stereo lanes", []
                      {
                          auto bench = std::make_shared<TypeStageBench>();
                          return BlockFunction (
                              [bench] (float* const* c, int n)
                              {
                                  bench->frames (c, n,
                                                 [&b = *bench] (float dL, float dR) {
                                                     return processTypeStageFrame (b.set, kDelayTypeTape, dL, dR,
                                                                                   b.controls, b.random);
                                                 });
                              });
                      } });
    // The block is handed over whole, so the clock bookkeeping is done in run rather than in
    // stepClock.
    rows.push_back ({ "type stage (Tape): runs", []
                      {
                          auto bench = std::make_shared<TypeStageBench>();
                          return BlockFunction ([bench] (float* const* c, int n) { bench->run (c, n); });
                      } });
}

namespace
{
// The tube stage configured as the delay types configure it, at a steady half mix: the plain
// reference and the stage one channel at a time, then both channels in lanes frame by frame and
// over runs of the block.
constexpr float kTubeMix = 0.5f;

std::shared_ptr<TubeStage> makeTubeStage()
{
    auto stage = std::make_shared<TubeStage>();
    stage->eq1 = makePeakingEqCoefficients (kRate, 800.0, 0.8, 2.5);
    stage->eq2 = makePeakingEqCoefficients (kRate, 2400.0, 0.8, 2.0);
    // Pole of a DC blocker with a 20 Hz corner.
    stage->dcBlockerPole = std::exp (-vyrMath::twoPi<double> * 20.0 / kRate);
    // Lowpass corner is the lower of 0.35 × rate and 14000 Hz: at 48000 that is min(16800, 14000)
    // = 14000, and at 32000 it is 11200.
    stage->lowpassCoef = 1.0 - std::exp (-vyrMath::twoPi<double> * std::min (0.35 * kRate, 14000.0) / kRate);
    // Filter state is reset only after the coefficients are in place.
    resetBiquadState (*stage);
    return stage;
}

template <typename Stage> BlockFunction tubeChannelByChannel (std::shared_ptr<Stage> stage)
{
    return [stage] (float* const* c, int n)
    {
        // Within each sample the left channel is processed, then the right, and the channel index
        // lets the stage keep separate state for each.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                c[ch][i] = stage->process (ch, c[ch][i], kTubeMix);
    };
}
} // namespace

void addTubeStageRows (std::vector<FormRow>& rows)
{
    // The reference is built from a fully configured stage, so it runs on the same coefficients as
    // the forms below.
    rows.push_back ({ "tube stage: plain reference",
                      [] { return tubeChannelByChannel (std::make_shared<TubeStageReference> (*makeTubeStage())); },
                      true });
    rows.push_back ({ "tube stage: one channel", [] { return tubeChannelByChannel (makeTubeStage()); } });
    rows.push_back ({ "tube stage: stereo lanes", []
                      {
                          auto stage = makeTubeStage();
                          return BlockFunction (
                              [stage] (float* const* c, int n)
                              {
                                  // Both channels go through together, one frame at a time, in
                                  // place.
                                  for (int i = 0; i < n; ++i)
                                      stage->processStereo (c[0][i], c[1][i], kTubeMix);
                              });
                      } });
    rows.push_back ({ "tube stage: runs", []
                      {
                          auto stage = makeTubeStage();
                          return BlockFunction ([stage] (float* const* c, int n)
                                                { stage->processStereoRun (c[0], c[1], n, kTubeMix); });
                      } });
}

// The character stage (chorus settings, drive on) and the detune ensemble (detune 0.5, all wet):
// each its plain reference, sample by sample, then its four-lane form, which processors without
// AVX2 run, and its eight-lane form.
void addEightLaneStageRows (std::vector<FormRow>& rows)
{
    // A generic lambda, so the same settings reach both the reference and the lane stage. Both
    // apply them before prepare, so every form starts alike.
    const auto setUpCharacter = [] (auto& stage)
    {
        stage.setRateHz (0.8f);
        stage.setDepth (0.6f);
        stage.setBlend (0.5f);
        stage.setWidth (1.0f);
        stage.setDetune (0.4f);
        stage.setDrive (0.3f);
    };
    rows.push_back ({ "character stage: plain reference",
                      [setUpCharacter]
                      {
                          auto stage = std::make_shared<CharacterStageReference>();
                          setUpCharacter (*stage);
                          stage->prepare (kRate, CharacterStage::kGeneralVoiceLineSeconds);
                          return BlockFunction (
                              [stage] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      stage->process (c[0][i], c[1][i], c[0][i], c[1][i]);
                              });
                      },
                      true });
    const std::pair<const char*, VectorWidth> characterWidths[] = {
        { "character stage: four lanes", VectorWidth::sse2 }, { "character stage: AVX2 eight lanes", VectorWidth::avx2 }
    };
    for (const auto& [name, width] : characterWidths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        // The setup lambda and the width are captured by copy, so the row's factory can be called
        // after this loop has ended.
        rows.push_back ({ name, [setUpCharacter, w]
                          {
                              auto stage = std::make_shared<CharacterStage>();
                              setUpCharacter (*stage);
                              stage->prepare (kRate, CharacterStage::kGeneralVoiceLineSeconds, w);
                              return BlockFunction ([stage] (float* const* c, int n)
                                                    { stage->processBlock (c[0], c[1], c[0], c[1], n); });
                          } });
    }
    rows.push_back ({ "detune ensemble: plain reference",
                      []
                      {
                          auto ensemble = std::make_shared<DetuneEnsembleReference>();
                          ensemble->prepare (kRate);
                          // The wet and detune amounts are set after prepare, in the same order in
                          // every ensemble form.
                          ensemble->setWetAmount (1.0f);
                          ensemble->setDetuneAmount (0.5f);
                          return BlockFunction (
                              [ensemble] (float* const* c, int n)
                              {
                                  for (int i = 0; i < n; ++i)
                                      ensemble->process (c[0][i], c[1][i], c[0][i], c[1][i]);
                              });
                      },
                      true });
    const std::pair<const char*, VectorWidth> ensembleWidths[] = {
        { "detune ensemble: four lanes", VectorWidth::sse2 }, { "detune ensemble: AVX2 eight lanes", VectorWidth::avx2 }
    };
    for (const auto& [name, width] : ensembleWidths)
    {
        if (width == VectorWidth::avx2 && widestVectorWidth() != VectorWidth::avx2)
            continue;
        const VectorWidth w = width;
        rows.push_back ({ name,
                          [w]
                          {
                              auto ensemble = std::make_shared<DetuneEnsemble>();
                              ensemble->prepare (kRate, w);
                              ensemble->setWetAmount (1.0f);
                              ensemble->setDetuneAmount (0.5f);
                              return BlockFunction ([ensemble] (float* const* c, int n)
                                                    { ensemble->process (c[0], c[1], n); });
                          } });
    }
}

namespace
{
// The ducker's gains from the stereo input, applied to it: the plain reference, one sample at a
// time, and the run form, with ducking off (the state nearly every instance runs in) and at 50 %.
template <typename Gain> BlockFunction duckedSampleBySample (float amountPercent, Gain&& gainOf)
{
    // The gain callable is copied into the block function, and with it the shared_ptr to its
    // ducker, which keeps the ducker alive as long as the row.
    return [amountPercent, gainOf] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // One gain is computed from both channels and applied to both, so ducking never shifts
            // the stereo balance.
            const float g = gainOf (c[0][i], c[1][i], amountPercent);
            c[0][i] *= g;
            c[1][i] *= g;
        }
    };
}
} // namespace

void addDuckerRows (std::vector<FormRow>& rows)
{
    // Amount 0 is ducking off; 50 is the audible case.
    for (const float amount : { 0.0f, 50.0f })
    {
        const std::string state = amount > 0.0f ? "ducker (50 %): " : "ducker (off): ";
        rows.push_back ({ state + "plain reference", [amount]
                          {
                              auto ducker = std::make_shared<DuckerReference>();
                              ducker->prepare (kRate);
                              return duckedSampleBySample (amount, [ducker] (float l, float r, float a)
                                                           { return ducker->process (l, r, a); });
                          },
                          true });
        rows.push_back ({ state + "one sample", [amount]
                          {
                              auto ducker = std::make_shared<Ducker>();
                              ducker->prepare (kRate);
                              return duckedSampleBySample (amount, [ducker] (float l, float r, float a)
                                                           { return ducker->computeGain (l, r, a); });
                          } });
        rows.push_back ({ state + "runs", [amount]
                          {
                              auto ducker = std::make_shared<Ducker>();
                              ducker->prepare (kRate);
                              return BlockFunction (
                                  [ducker, amount] (float* const* c, int n)
                                  {
                                      // Gains for at most 512 samples live on the stack, so each
                                      // block is cut into chunks of at most 512: for example, n =
                                      // 1300 runs as 512, 512 and 276.
                                      float gains[512];
                                      for (int start = 0; start < n; start += 512)
                                      {
                                          const int count = std::min (512, n - start);
                                          ducker->computeGains (c[0] + start, c[1] + start, amount, gains, count);
                                          for (int j = 0; j < count; ++j)
                                          {
                                              c[0][start + j] *= gains[j];
                                              c[1][start + j] *= gains[j];
                                          }
                                      }
                                  });
                          } });
    }
}

namespace
{
// The stereo spread with its ramps at rest: the plain reference and the spread one sample at a
// time, then its block form, at an audible offset (12 ms at 50 %) and with the amount at 0.
template <typename Spread> BlockFunction spreadSampleBySample (float amount)
{
    auto spread = std::make_shared<Spread>();
    spread->prepare (kRate);
    return [spread, amount] (float* const* c, int n)
    {
        for (int i = 0; i < n; ++i)
            spread->process (c[0][i], c[1][i], amount, 12.0f, true);
    };
}
} // namespace

void addStereoSpreadRows (std::vector<FormRow>& rows)
{
    for (const float amount : { 0.5f, 0.0f })
    {
        const std::string state = amount > 0.0f ? "stereo spread (audible): " : "stereo spread (amount 0): ";
        rows.push_back (
            { state + "plain reference", [amount] { return spreadSampleBySample<StereoSpreadReference> (amount); },
              true });
        rows.push_back ({ state + "one sample", [amount] { return spreadSampleBySample<StereoSpread> (amount); } });
        rows.push_back ({ state + "block", [amount]
                          {
                              auto spread = std::make_shared<StereoSpread>();
                              spread->prepare (kRate);
                              // Per-sample amount and spread arrays filled with constants, so the
                              // block form sees the same steady values as the per-sample forms
                              // pass directly. They are copied into the block function.
                              std::array<float, 512> amounts {}, spreads {};
                              amounts.fill (amount);
                              spreads.fill (12.0f);
                              return BlockFunction (
                                  [spread, amounts, spreads] (float* const* c, int n)
                                  {
                                      // Chunks are capped at 512 so the constant arrays are never
                                      // read past their end, whatever the block length.
                                      for (int start = 0; start < n; start += 512)
                                          spread->processBlock (c[0] + start, c[1] + start, amounts.data(), spreads.data(),
                                                                std::min (512, n - start), true);
                                  });
                          } });
    }
}
} // namespace vyrforms
