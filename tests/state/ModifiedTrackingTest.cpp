/*
 * Tests the per-slot modified marker: each slot keeps a baseline of normalised parameter values
 * and a dirty mask with one bit per slot parameter. A gesture updates the bit for that parameter
 * at once by comparing at display resolution. A message-thread recompute, run by the poller or by
 * a direct handleAsyncUpdate call, rebuilds the whole mask, and change broadcasts tell listeners.
 * The tests read and poke internal atomics through VYRTestAccess. Most tests start from
 * TrackedProcessor, whose slot A baseline sits at the defaults and whose broadcast counter starts
 * at zero.
 */
#include "processor/VYRAudioProcessor.h"
#include "state/DirtyCompare.h"
#include "support/TestAccess.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

namespace
{
// Counts change broadcasts, so a test can check that several edits made before the message thread
// runs produce exactly one notification.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Linear search of kSlotParameterIds for the slot index that the dirty mask uses; returns -1 when
// the id is not a slot parameter.
int slotIndexOf (const char* id)
{
    for (int i = 0; i < kNumSlotParams; ++i)
        if (juce::String (kSlotParameterIds[static_cast<size_t> (i)]) == id)
            return i;
    return -1;
}

// The mask bit for a slot parameter: for example, index 3 gives 1u << 3, which is 8.
uint32_t bitOf (const char* id)
{
    return 1u << slotIndexOf (id);
}

/** A processor whose current slot A has a baseline at the defaults, with a change listener. */
struct TrackedProcessor
{
    // The order matters: the baseline is taken before the poller ticks run, so any update queued
    // by construction or capture is drained, and only then is the counter zeroed. A test therefore
    // counts only the broadcasts its own edits cause.
    TrackedProcessor()
    {
        processor.addChangeListener (&changes);
        processor.getSlotBank().captureSlotBaseline (0);
        vyrtest::pumpPollerTicks();
        changes.count = 0;
    }
    // The listener is detached in the body because members are destroyed in reverse order:
    // `changes` goes before `processor`, so the processor would otherwise be left holding a
    // dangling listener.
    ~TrackedProcessor() { processor.removeChangeListener (&changes); }

    // Slot 0's mask, read atomically as the listener thread and the message thread both write it.
    uint32_t mask() { return VYRTestAccess::slot (processor, 0).dirtyMask.load(); }

    VYRAudioProcessor processor;
    ChangeCounter changes;
};
} // namespace

// Each case converts plain values to normalised ones through the parameter's range, then through
// normaliseForDirtyCompare, then compares them at the resolution the parameter's text shows. Time
// uses whole milliseconds, so 460.4 rounds to 460 and matches, while 460.6 rounds to 461 and does
// not. Gain uses hundredths, so 1.2349 and 1.2351 land on 1.23 and 1.24. Tube uses whole units
// (10.2 and 9.8 both give 10), rate uses hundredths, and decay uses tenths.
TEST (ModifiedTracking, ComparesEachParameterAtTheResolutionItsTextShows)
{
    VYRAudioProcessor processor;
    auto& state = processor.getParameterTree();
    struct Case
    {
        const char* name;
        const char* id;
        float live, baseline;
        bool equal;
    };
    const Case cases[] = {
        { "time 460.4 against 460", parameterId (rawDelayTimeMs), 460.4f, 460.0f, true },
        { "time 460.6 against 460", parameterId (rawDelayTimeMs), 460.6f, 460.0f, false },
        { "gain within one hundredth", parameterId (rawInputGain), 1.2340f, 1.2349f, true },
        { "gain across a hundredth", parameterId (rawInputGain), 1.2349f, 1.2351f, false },
        { "output gain one hundredth apart", parameterId (rawOutputGain), -3.00f, -3.01f, false },
        { "tube half a unit apart", parameterId (rawTubeMix), 10.2f, 9.8f, true },
        { "rate a hundredth apart", parameterId (rawDelayRateHz), 0.25f, 0.26f, false },
        { "rate within a hundredth", parameterId (rawDelayRateHz), 0.251f, 0.249f, true },
        { "decay a tenth apart", parameterId (rawDelayReverbDecay), 4.0f, 4.1f, false },
        { "decay within a tenth", parameterId (rawDelayReverbDecay), 4.02f, 3.98f, true },
        { "limiter modes", parameterId (rawClipMode), 1.0f, 2.0f, false },
        { "identical mix", parameterId (rawDelayMix), 40.0f, 40.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& range = state.getParameter (c.id)->getNormalisableRange();
        const float live = normaliseForDirtyCompare (state, c.id, range.convertTo0to1 (c.live));
        const float base = normaliseForDirtyCompare (state, c.id, range.convertTo0to1 (c.baseline));
        EXPECT_EQ (parameterValuesEqual (state, c.id, live, base), c.equal);
    }

    // An id with no parameter falls back to a tight absolute tolerance: values 5e-7 apart count as
    // equal, values 1e-5 apart do not.
    EXPECT_TRUE (parameterValuesEqual (state, "notAParameter", 0.5f, 0.5000005f));
    EXPECT_FALSE (parameterValuesEqual (state, "notAParameter", 0.5f, 0.50001f));
    // NaN never equals anything, so a host-held NaN keeps the slot marked.
    EXPECT_FALSE (
        parameterValuesEqual (state, parameterId (rawDelayMix), std::numeric_limits<float>::quiet_NaN(), 0.5f));
    // An exact half goes down in these cases: a mix of 2.5 gives 2.0, and a gain of 0.125 gives
    // 0.12.
    EXPECT_DOUBLE_EQ (quantiseForDirtyCompare (parameterId (rawDelayMix), 2.5), 2.0);
    EXPECT_DOUBLE_EQ (quantiseForDirtyCompare (parameterId (rawInputGain), 0.125), 0.12);
}

// Two edits set two bits in the mask but produce a single broadcast. Returning each parameter to
// its default (mix 25, detune 0) clears its bit, and the mask reaching zero produces one more
// broadcast.
TEST (ModifiedTracking, ChangeMarksTheSlotAndReturnToBaselineClearsIt)
{
    TrackedProcessor t;
    auto& p = t.processor;
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));

    p.setParameterWithGesture (parameterId (rawDelayMix), 40.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (t.mask(), bitOf (parameterId (rawDelayMix)));
    p.setParameterWithGesture (parameterId (rawDelayDetune), 30.0f);
    EXPECT_EQ (t.mask(), bitOf (parameterId (rawDelayMix)) | bitOf (parameterId (rawDelayDetune)));
    // Waits for the asynchronous broadcast, then runs extra poller ticks to show that no second
    // broadcast follows for the same burst of edits.
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return t.changes.count >= 1; }));
    vyrtest::pumpPollerTicks();
    EXPECT_EQ (t.changes.count, 1);

    p.setParameterWithGesture (parameterId (rawDelayMix), 25.0f);
    // Mix is back at its baseline, but detune's bit still holds the slot dirty, so the slot clears
    // only when the last differing parameter returns.
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (0));
    p.setParameterWithGesture (parameterId (rawDelayDetune), 0.0f);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (t.mask(), 0u);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return t.changes.count >= 2; }));
    vyrtest::pumpPollerTicks();
    EXPECT_EQ (t.changes.count, 2);

    // The other slot keeps its own flags while A is tracked.
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (1));
    EXPECT_EQ (VYRTestAccess::slot (p, 1).dirtyMask.load(), 0u);
}

// Moves the whole-unit rule used to hide: a rate from 0.25 to 0.40 Hz, a decay from 4 to 4.3 s.
// Each marks the slot, through the listener at once and through the message thread's recompute,
// and moving back to the baseline clears it.
TEST (ModifiedTracking, SmallRateAndDecayMovesSetAndClearTheMarker)
{
    struct Case
    {
        const char* id;
        float moved, baseline;
    };
    const Case cases[] = {
        { parameterId (rawDelayRateHz), 0.4f, 0.25f },
        { parameterId (rawDelayRateHz), 0.24f, 0.25f },
        { parameterId (rawDelayReverbDecay), 4.3f, 4.0f },
        { parameterId (rawDelayReverbDecay), 3.8f, 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " to " + juce::String (c.moved));
        TrackedProcessor t;
        auto& p = t.processor;
        p.setParameterWithGesture (c.id, c.moved);
        // The listener path sets the bit synchronously, before any message-thread work runs.
        EXPECT_EQ (t.mask(), bitOf (c.id));
        // Called directly so the recompute path runs now; it must reach the same mask that the
        // listener set.
        p.handleAsyncUpdate();
        EXPECT_TRUE (p.getSlotBank().isSlotDirty (0));
        EXPECT_EQ (t.mask(), bitOf (c.id));

        p.setParameterWithGesture (c.id, c.baseline);
        EXPECT_EQ (t.mask(), 0u);
        p.handleAsyncUpdate();
        EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    }
}

// Bypass is not a slot parameter, so toggling it sets no bit and sends no broadcast, even after
// the poller has run.
TEST (ModifiedTracking, BypassNeverMarksTheSlot)
{
    TrackedProcessor t;
    auto& p = t.processor;
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    vyrtest::pumpPollerTicks();
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (t.mask(), 0u);
    EXPECT_EQ (t.changes.count, 0);
}

TEST (ModifiedTracking, SuppressionWindowKeepsTheListenerQuietUntilTheNextRecompute)
{
    TrackedProcessor t;
    auto& p = t.processor;

    // A second, shorter request must not shorten the window: the deadline stays the later one set
    // by the 5000 call.
    p.getSlotBank().suppressDirtyTracking (5000);
    const auto deadline = VYRTestAccess::dirtySuppressUntilMs (p).load();
    p.getSlotBank().suppressDirtyTracking (10);
    EXPECT_EQ (VYRTestAccess::dirtySuppressUntilMs (p).load(), deadline);

    // Inside the window the listener leaves the mask alone, but it still flags that parameters
    // changed, so the next recompute knows it has work to do.
    p.setParameterWithGesture (parameterId (rawDelayMix), 40.0f);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (t.mask(), 0u);
    EXPECT_TRUE (VYRTestAccess::parametersChangedPending (p).load());

    // The poller's update recomputes from scratch, window or not.
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return p.getSlotBank().isSlotDirty (0); }));
    EXPECT_EQ (t.mask(), bitOf (parameterId (rawDelayMix)));

    // Taking a baseline opens its own window and closes it again; the slot is then clean.
    VYRTestAccess::dirtySuppressUntilMs (p).store (0);
    p.getSlotBank().captureSlotBaseline (0);
    EXPECT_EQ (VYRTestAccess::dirtySuppressUntilMs (p).load(), 0u);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    vyrtest::pumpPollerTicks();
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
}

// No capture call is made here, so construction must already give both slots a baseline at the
// loaded default, where mix is 25.
TEST (ModifiedTracking, AFreshInstanceTracksAgainstTheLoadedDefault)
{
    VYRAudioProcessor p;
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (0));
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
    p.setParameterWithGesture (parameterId (rawDelayMix), 70.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (0));
    p.setParameterWithGesture (parameterId (rawDelayMix), 25.0f);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
}

// The poller is stopped and its pending flag cleared first, so the flags checked below can only
// have been set by this one edit.
TEST (ModifiedTracking, WithoutBaselineNothingIsMarkedButAnUpdateIsRequested)
{
    VYRAudioProcessor p;
    VYRTestAccess::slot (p, 0).hasBaseline.store (false);
    VYRTestAccess::poller (p).stopTimer();
    VYRTestAccess::poller (p).pending.store (false);

    p.setParameterWithGesture (parameterId (rawDelayMix), 70.0f);
    // With no baseline there is nothing to compare against, so no bit is set, yet the change is
    // still flagged and the poller is asked for an update.
    EXPECT_EQ (VYRTestAccess::slot (p, 0).dirtyMask.load(), 0u);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_TRUE (VYRTestAccess::parametersChangedPending (p).load());
    EXPECT_TRUE (VYRTestAccess::poller (p).pending.load());

    // The recompute consumes the pending flag even though, with no baseline, it still marks
    // nothing.
    p.handleAsyncUpdate();
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_FALSE (VYRTestAccess::parametersChangedPending (p).load());
}

// Out-of-range slot numbers are clamped into 0..1: -3 reads slot 0 and 7 reads slot 1. Parameter
// indices are clamped the same way, so (5, 40) reads slot 1 at the last index, 25, and (-5, -40)
// reads slot 0 at index 0.
TEST (ModifiedTracking, SlotAndIndexArgumentsAreClamped)
{
    TrackedProcessor t;
    auto& p = t.processor;
    p.setParameterWithGesture (parameterId (rawDelayMix), 40.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (-3));
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (7));
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (-1));
    VYRTestAccess::slot (p, 1).hasBaseline.store (false);
    EXPECT_FALSE (p.getSlotBank().slotHasBaseline (2));

    VYRTestAccess::slot (p, 1).baseline[25].store (0.75f);
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (5, 40), 0.75f);
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (-5, -40), VYRTestAccess::slot (p, 0).baseline[0].load());

    // Slot 9 clamps to slot 1. The key is stored verbatim, trailing space included, while slot 0
    // keeps the key of the loaded default.
    p.getSlotBank().setSlotPresetKey (9, "User/Anything at all ");
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/Anything at all ");
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (-1), "Factory/Default");
}

// Both baselines are dropped first, so capturing slot 1 must leave slot 0 still without one. The
// captured values are each parameter's normalised getValue, not its plain value.
TEST (ModifiedTracking, BaselineHoldsTheNormalisedLiveValues)
{
    VYRAudioProcessor p;
    VYRTestAccess::slot (p, 0).hasBaseline.store (false);
    VYRTestAccess::slot (p, 1).hasBaseline.store (false);
    p.setParameterWithGesture (parameterId (rawDelayTimeMs), 1000.0f);
    p.getSlotBank().captureSlotBaseline (1);
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
    EXPECT_FALSE (p.getSlotBank().slotHasBaseline (0));
    for (int i = 0; i < kNumSlotParams; ++i)
        EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, i), VYRTestAccess::slotParameter (p, i)->getValue())
            << kSlotParameterIds[static_cast<std::size_t> (i)];

    // The baseline already exists, so the IfMissing call keeps the normalised form of 1000 ms
    // rather than taking the new 2000 ms.
    p.setParameterWithGesture (parameterId (rawDelayTimeMs), 2000.0f);
    p.getSlotBank().captureSlotBaselineIfMissing (1);
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, slotIndexOf (parameterId (rawDelayTimeMs))),
                     p.getParameterTree().getParameter (parameterId (rawDelayTimeMs))->convertTo0to1 (1000.0f));
}

// An automation thread flips mix between two normalised values up to 20000 times while this thread
// recomputes slot 0 fifty times. The thread always finishes at 0.25, the value the final checks
// expect to match the baseline, so the recompute after the join must find the slot clean however
// the two threads interleaved.
TEST (ModifiedTracking, ListenerStaysConsistentWhileAnotherThreadAutomates)
{
    TrackedProcessor t;
    auto& p = t.processor;
    auto* mix = p.getParameterTree().getParameter (parameterId (rawDelayMix));

    // A host automating from its audio thread while the message thread recomputes and re-baselines.
    std::atomic<bool> running{ true };
    std::thread automation (
        [&]
        {
            for (int i = 0; running.load() && i < 20000; ++i)
                mix->setValueNotifyingHost ((i % 2) == 0 ? 0.4f : 0.25f);
            mix->setValueNotifyingHost (0.25f);
        });
    for (int i = 0; i < 50; ++i)
        p.getSlotBank().recomputeSlotDirty (0);
    running.store (false);
    automation.join();

    p.getSlotBank().recomputeSlotDirty (0);
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (t.mask(), 0u);
}
