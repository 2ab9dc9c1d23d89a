#include "dsp/engine/DelayTime.h"
#include "processor/VYRAudioProcessor.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
/** A play head that reports a fixed position and counts how often it is asked. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++reads;
        return position;
    }

    static FakePlayHead withTempo (double bpm)
    {
        FakePlayHead head;
        PositionInfo info;
        info.setBpm (bpm);
        head.position = info;
        return head;
    }

    juce::Optional<PositionInfo> position;
    mutable int reads = 0;
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kNoTempo = std::numeric_limits<double>::quiet_NaN();

/** A prepared processor whose engine parameters are set directly in its per-block snapshot. */
struct TempoRig
{
    TempoRig()
    {
        processor.prepareToPlay (kRate, kBlock);
        processor.setPlayHead (&head);
        // Steps below call the road's tempo update directly, outside a block.
        VYRTestAccess::setHost (processor, 2, 2, &head);
    }

    ~TempoRig() { processor.setPlayHead (nullptr); }

    void set (EngineParam which, float value)
    {
        VYRTestAccess::parameterSnapshot (processor)[static_cast<size_t> (which)] = value;
    }

    void syncTo (int note)
    {
        set (kSyncOn, 1.0f);
        set (kNote, static_cast<float> (note));
    }

    VYRAudioProcessor processor;
    FakePlayHead head;
};
} // namespace

TEST (TempoSync, NoteTableInQuarterNotes)
{
    ASSERT_EQ (kNoteValues.size(), 15u);
    EXPECT_STREQ (kNoteValues[0].label, "1 Bar");
    EXPECT_STREQ (kNoteValues[5].label, "1/4");
    EXPECT_STREQ (kNoteValues[14].label, "2 Bars");
    EXPECT_DOUBLE_EQ (noteDelayMs (120.0, 5), 500.0);
    EXPECT_DOUBLE_EQ (noteDelayMs (120.0, 3), 666.6665);
    EXPECT_DOUBLE_EQ (noteDelayMs (120.0, 12), 83.3335);
    EXPECT_DOUBLE_EQ (noteDelayMs (120.0, 13), 62.5);

    EXPECT_EQ (noteIndexFromValue (-3.0f), 0);
    EXPECT_EQ (noteIndexFromValue (std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ (noteIndexFromValue (7.5f), 8);
    EXPECT_EQ (noteIndexFromValue (7.49f), 7);
    EXPECT_EQ (noteIndexFromValue (20.0f), 14);
}

TEST (TempoSync, DelayTimeFromHostTempoAndParameters)
{
    struct Case
    {
        const char* name;
        double hostBpm; // NaN: the host reports a position without a tempo
        bool sync;
        float note;
        float timeMs;
        float type;
        float computedMs;   // what the engines use
        double publishedMs; // what the tempo light follows
    };
    const Case cases[] = {
        { "quarter at 120", 120.0, true, 5, 250, 4, 500.0f, 500.0 },
        { "half triplet uses the six-place factor", 120.0, true, 3, 250, 4, 666.6665f, 666.6665 },
        { "two bars", 120.0, true, 14, 250, 4, 4000.0f, 4000.0 },
        { "one bar at 30 bpm is exactly the limit", 30.0, true, 0, 250, 4, 8000.0f, 8000.0 },
        { "one bar at 20 bpm is limited", 20.0, true, 0, 250, 4, 8000.0f, 8000.0 },
        { "eighth at 140", 140.0, true, 8, 250, 4, static_cast<float> (30000.0 / 140.0), 30000.0 / 140.0 },
        { "no tempo falls back to 120", kNoTempo, true, 5, 250, 4, 500.0f, 500.0 },
        { "tempo of 1 bpm is ignored", 1.0, true, 5, 250, 4, 500.0f, 500.0 },
        { "infinite tempo is ignored", std::numeric_limits<double>::infinity(), true, 5, 250, 4, 500.0f, 500.0 },
        { "note below the list", 120.0, true, -2, 250, 4, 2000.0f, 2000.0 },
        { "note above the list", 120.0, true, 22, 250, 4, 4000.0f, 4000.0 },
        { "free time", 120.0, false, 5, 333, 4, 333.0f, 333.0 },
        { "free time below 1 ms", 120.0, false, 5, 0.5f, 4, 1.0f, 1.0 },
        { "free time above 8 s", 120.0, false, 5, 9000, 4, 8000.0f, 8000.0 },
        { "Slap publishes its limited time", 120.0, false, 5, 400, 2, 400.0f, 250.0 },
        { "Slap lower limit", 120.0, false, 5, 10, 2, 10.0f, 30.0 },
        { "Slap synced", 120.0, true, 0, 250, 2, 2000.0f, 250.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempoRig rig;
        rig.head = FakePlayHead::withTempo (c.hostBpm);
        if (std::isnan (c.hostBpm))
            rig.head.position->setBpm ({});
        rig.set (kSyncOn, c.sync ? 1.0f : 0.0f);
        rig.set (kNote, c.note);
        rig.set (kTimeMs, c.timeMs);
        rig.set (kType, c.type);

        VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
        EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (rig.processor), c.computedMs);
        EXPECT_NEAR (rig.processor.getTempoSnapshot().delayMs.load(), c.publishedMs, 1.0e-9);
        EXPECT_FLOAT_EQ (rig.processor.getDisplayDelayMs(), static_cast<float> (c.publishedMs));
    }
}

TEST (TempoSync, NoPlayHeadAtAllUses120)
{
    VYRAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    VYRTestAccess::parameterSnapshot (processor)[kSyncOn] = 1.0f;
    VYRTestAccess::parameterSnapshot (processor)[kNote] = 5.0f;
    VYRTestAccess::updateTempoSnapshot (processor, kBlock, kRate);
    EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (processor), 500.0f);
    EXPECT_FALSE (processor.getTempoSnapshot().isPlaying.load());
}

TEST (TempoSync, KeepsTheLastValidTempoAndReadsThePlayHeadOnlyPerBlock)
{
    TempoRig rig;
    rig.syncTo (5);
    rig.head = FakePlayHead::withTempo (150.0);

    // Preparing and configuring never ask the host: until a block has read it, 120 bpm applies.
    rig.processor.prepareToPlay (kRate, kBlock);
    EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (rig.processor), 500.0f);
    EXPECT_EQ (rig.head.reads, 0);

    VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
    EXPECT_EQ (rig.head.reads, 1);
    EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (rig.processor), 400.0f);

    // The host stops reporting a tempo: the last one stays, also for the next prepare.
    rig.head.position->setBpm ({});
    VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
    EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (rig.processor), 400.0f);
    rig.processor.prepareToPlay (kRate, kBlock);
    EXPECT_FLOAT_EQ (VYRTestAccess::activeDelayTimeMs (rig.processor), 400.0f);
    EXPECT_EQ (rig.head.reads, 2);

    // A whole block reads the play head once.
    juce::AudioBuffer<float> buffer (2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    EXPECT_EQ (rig.head.reads, 3);
}

TEST (TempoSync, PhaseFollowsTheHostPosition)
{
    struct Case
    {
        const char* name;
        bool sync;
        int note;
        float timeMs;
        std::optional<double> ppq;
        std::optional<int64_t> samples;
        std::optional<double> seconds;
        double phase;
    };
    const Case cases[] = {
        { "eighth on the beat", true, 8, 250, 10.5, 504000, {}, 0.0 },
        { "eighth between beats", true, 8, 250, 10.75, 516000, {}, 0.5 },
        { "quarter notes lose nothing in a bar", true, 5, 250, 3.25, {}, {}, 0.25 },
        { "free time follows the sample position", false, 5, 300, 10.5, 24000, {}, 500.0 / 300.0 - 1.0 },
        { "free time falls back to seconds", false, 5, 400, {}, {}, 1.5, 1500.0 / 400.0 - 3.0 },
        { "synced without quarter notes uses the time", true, 5, 250, {}, 36000, {}, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempoRig rig;
        rig.head = FakePlayHead::withTempo (120.0);
        rig.head.position->setIsPlaying (true);
        if (c.ppq)
            rig.head.position->setPpqPosition (*c.ppq);
        if (c.samples)
            rig.head.position->setTimeInSamples (*c.samples);
        if (c.seconds)
            rig.head.position->setTimeInSeconds (*c.seconds);
        rig.set (kSyncOn, c.sync ? 1.0f : 0.0f);
        rig.set (kNote, static_cast<float> (c.note));
        rig.set (kTimeMs, c.timeMs);

        VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
        const auto& tempo = rig.processor.getTempoSnapshot();
        EXPECT_TRUE (tempo.isPlaying.load());
        EXPECT_NEAR (tempo.phase.load(), c.phase, 1.0e-9);
        EXPECT_GE (tempo.phase.load(), 0.0);
        EXPECT_LT (tempo.phase.load(), 1.0);
    }
}

TEST (TempoSync, OwnPositionRunsWhilePlayingAndRestartsWhenStopped)
{
    TempoRig rig;
    rig.head = FakePlayHead::withTempo (120.0);
    rig.head.position->setIsPlaying (true);
    rig.set (kSyncOn, 0.0f);
    rig.set (kTimeMs, 100.0f);

    // A host without any time keeps the processor's own count going.
    for (int block = 0; block < 3; ++block)
        VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
    EXPECT_DOUBLE_EQ (rig.processor.getTempoSnapshot().positionSeconds, 3.0 * kBlock / kRate);
    EXPECT_NEAR (rig.processor.getTempoSnapshot().phase.load(), 2.0 * kBlock / kRate * 1000.0 / 100.0, 1.0e-9);

    rig.head.position->setIsPlaying (false);
    VYRTestAccess::updateTempoSnapshot (rig.processor, kBlock, kRate);
    EXPECT_FALSE (rig.processor.getTempoSnapshot().isPlaying.load());
    EXPECT_EQ (rig.processor.getTempoSnapshot().positionSeconds, 0.0);
}

TEST (TempoSync, PublicationHoldsThreeBlocksAndFramesItWithTheCounter)
{
    TempoRig rig;
    auto& tempo = rig.processor.getTempoSnapshot();
    const int before = tempo.sequence.load();
    EXPECT_EQ (before % 2, 0);

    VYRTestAccess::updateTempoSnapshot (rig.processor, 512, 48000.0);
    EXPECT_DOUBLE_EQ (tempo.holdMs.load(), 250.0);
    EXPECT_EQ (tempo.sequence.load(), before + 2);

    VYRTestAccess::updateTempoSnapshot (rig.processor, 8192, 48000.0);
    EXPECT_DOUBLE_EQ (tempo.holdMs.load(), 512.0);
    EXPECT_EQ (tempo.sequence.load(), before + 4);

    // Preparing and releasing publish the neutral record.
    rig.processor.releaseResources();
    EXPECT_FALSE (tempo.isPlaying.load());
    EXPECT_DOUBLE_EQ (tempo.delayMs.load(), 500.0);
    EXPECT_DOUBLE_EQ (tempo.holdMs.load(), 250.0);
    EXPECT_EQ (tempo.sequence.load() % 2, 0);
}

TEST (TempoSync, DisplayedDelayIsZeroOnAMonoOutput)
{
    VYRAudioProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (kRate, kBlock);
    VYRTestAccess::parameterSnapshot (processor)[kSyncOn] = 0.0f;
    VYRTestAccess::parameterSnapshot (processor)[kTimeMs] = 300.0f;
    VYRTestAccess::updateTempoSnapshot (processor, kBlock, kRate);
    EXPECT_EQ (processor.getDisplayDelayMs(), 0.0f);
    EXPECT_DOUBLE_EQ (processor.getTempoSnapshot().delayMs.load(), 300.0);
}
