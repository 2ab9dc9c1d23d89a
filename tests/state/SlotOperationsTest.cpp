/*
 * Exercises the slot bank's per-slot operations on a processor: capturing and checking state
 * blobs, switching between slots A and B, resetting, copying, setting metadata, pasting blobs and
 * reading a slot's blob. PreparedProcessor gives both slots a stored state, as after a host's
 * first prepare. VYRTestAccess reaches the slot records and the blob lock directly, to empty or
 * damage a slot. Across the tests, bypass is never stored in a blob or changed by a slot
 * operation. A refused blob leaves the live tree as it was.
 */
#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTreeRules.h"
#include "support/TestAccess.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

namespace
{
// Plain, unnormalised value of parameter id, read from the tree's raw atomic.
float real (VYRAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Counts the processor's change broadcasts; these arrive asynchronously, so the count only moves
// while the message loop is pumped.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A processor after its first prepare, so both slots hold a state, as in a host. */
struct PreparedProcessor
{
    // Prepare then release leaves both slots holding a stored state; pumping waits until the
    // deferred spread is no longer pending.
    PreparedProcessor()
    {
        processor.prepareToPlay (48000.0, 512);
        processor.releaseResources();
        vyrtest::pumpMessagesUntil ([this] { return !processor.getSlotBank().isDeferredSpreadPending(); });
    }
    VYRAudioProcessor processor;
};

// Decodes a blob in AudioProcessor's binary XML form; an unreadable blob gives an invalid
// ValueTree, whose property lookups come back empty.
juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree{};
}
} // namespace

// The captured blob is the live tree minus isStateA and minus the bypass entry. It carries both
// version stamps at 1 whatever the live tree held; vyrDampDirectionVersion was set to 0 first.
// Edited values, such as mix at 61, are kept, the test pins 26 children, and the bank's own
// validator accepts the result.
TEST (SlotOperations, CapturedBlobIsTheStrippedStampedLiveState)
{
    VYRAudioProcessor p;
    p.getParameterTree().state.setProperty ("isStateA", 1, nullptr);
    p.getParameterTree().state.setProperty ("vyrDampDirectionVersion", 0, nullptr);
    p.setParameterWithGesture (parameterId (rawDelayMix), 61.0f);

    juce::MemoryBlock blob;
    p.getSlotBank().captureLiveStateBlob (blob);
    const auto tree = treeOf (blob);
    ASSERT_TRUE (tree.hasType ("VYRParamsV2"));
    EXPECT_EQ (static_cast<int> (tree.getProperty ("vyrDampDirectionVersion")), 1);
    EXPECT_EQ (static_cast<int> (tree.getProperty ("filterOffSentinelsVersion")), 1);
    EXPECT_FALSE (tree.hasProperty ("isStateA"));
    EXPECT_FALSE (tree.getChildWithProperty ("id", parameterId (rawBypassOn)).isValid());
    EXPECT_DOUBLE_EQ (
        static_cast<double> (tree.getChildWithProperty ("id", parameterId (rawDelayMix)).getProperty ("value")), 61.0);
    EXPECT_EQ (tree.getNumChildren(), 26);
    EXPECT_TRUE (p.getSlotBank().isValidStateBlob (blob));
}

// Selecting the slot already current broadcasts nothing, even after a poller tick. A real switch
// stores the outgoing live state in its slot and applies the target's stored one. Each slot keeps
// its own dirty flag, loadGeneration rises by exactly one, and a change is broadcast. Bypass stays
// at its live value across every switch.
TEST (SlotOperations, SwitchingKeepsEachSlotsStateAndNeverTouchesBypass)
{
    PreparedProcessor prepared;
    auto& p = prepared.processor;
    ChangeCounter changes;
    p.addChangeListener (&changes);
    p.getSlotBank().captureSlotBaseline (0);

    p.getSlotBank().selectSlotA();
    vyrtest::pumpPollerTicks();
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (p.isStateA());

    p.setParameterWithGesture (parameterId (rawDelayMix), 40.0f);
    p.setParameterWithGesture (parameterId (rawDelayTimeMs), 700.0f);
    // Read before the switch, so the check after it shows a single increment.
    const auto generation = p.getPresetStore()->loadGeneration.load();

    p.getSlotBank().selectSlotB();
    EXPECT_FALSE (p.isStateA());
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 25.0f); // B was primed with the state before the edits
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (1));
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (0)); // A keeps its flag while away
    EXPECT_EQ (p.getPresetStore()->loadGeneration.load(), generation + 1);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return changes.count >= 1; }));

    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    p.setParameterWithGesture (parameterId (rawDelayFeedback), 90.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (1));

    p.getSlotBank().selectSlotA();
    EXPECT_TRUE (p.isStateA());
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 40.0f);
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayTimeMs)), 700.0f);
    // 50 is A's unedited feedback; the 90 set while on B stayed with B.
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayFeedback)), 50.0f);
    // Bypass was turned on while B was current and is still on after returning to A, so switching
    // never applies a stored bypass.
    EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (0));

    p.getSlotBank().selectSlotB();
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayFeedback)), 90.0f);
    EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (1));
    p.removeChangeListener (&changes);
}

// With B's blob emptied under the blob lock, selecting B is refused: A stays current and mix keeps
// its live 33. The outgoing state was still written into A's slot before the refusal.
TEST (SlotOperations, SwitchToAnEmptySlotKeepsTheCurrentOne)
{
    VYRAudioProcessor p;
    {
        const juce::SpinLock::ScopedLockType bl (VYRTestAccess::blobLock (p));
        VYRTestAccess::slot (p, 1).stateBlob.reset(); // B holds no state
    }
    p.setParameterWithGesture (parameterId (rawDelayMix), 33.0f);
    p.getSlotBank().selectSlotB();
    EXPECT_TRUE (p.isStateA());
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 33.0f);
    EXPECT_FALSE (VYRTestAccess::slot (p, 0).stateBlob.isEmpty()); // the outgoing state was still stored
}

// Resetting the slot that is not current rewrites only its stored blob to defaults (mix 25), drops
// its baseline and sets the default key; live values are untouched. The call with -4 ends up
// resetting A, the current slot. There, every parameter except bypass returns to its default, and
// A gets a fresh baseline, a clean flag and the default key.
TEST (SlotOperations, ResetAffectsOnlyTheNamedSlot)
{
    PreparedProcessor prepared;
    auto& p = prepared.processor;
    p.setParameterWithGesture (parameterId (rawDelayMix), 80.0f);
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    p.getSlotBank().captureSlotBaseline (1);
    p.getSlotBank().setSlotPresetKey (1, "User/Old");

    ASSERT_TRUE (p.getSlotBank().resetSlotToDefaults (1));
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 80.0f);
    EXPECT_FALSE (p.getSlotBank().slotHasBaseline (1));
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "Factory/Default");
    EXPECT_DOUBLE_EQ (static_cast<double> (treeOf (VYRTestAccess::slot (p, 1).stateBlob)
                                               .getChildWithProperty ("id", parameterId (rawDelayMix))
                                               .getProperty ("value")),
                      25.0);

    p.getSlotBank().setSlotPresetKey (0, "User/Mine");
    ASSERT_TRUE (p.getSlotBank().resetSlotToDefaults (-4));
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        SCOPED_TRACE (ranged->paramID);
        // Bypass was set to 1 before the reset and is the one parameter left at that value.
        if (ranged->paramID == parameterId (rawBypassOn))
            EXPECT_FLOAT_EQ (ranged->getValue(), 1.0f);
        else
            EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue());
    }
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (0));
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "Factory/Default");
}

// Copies onto the same slot, and between indices that name no slot, report success and change
// nothing live. Copying A onto current B applies A's stored state live and carries A's dirty flag
// and every baseline value. Copying from current B takes the live state, so the unsaved drive of
// 66 lands in A's stored blob.
TEST (SlotOperations, CopyCarriesStateBaselineAndFlagToTheOtherSlot)
{
    PreparedProcessor prepared;
    auto& p = prepared.processor;
    p.setParameterWithGesture (parameterId (rawDelayMix), 55.0f);
    p.getSlotBank().captureSlotBaseline (0);
    p.setParameterWithGesture (parameterId (rawDelayTone), 20.0f);
    ASSERT_TRUE (p.getSlotBank().isSlotDirty (0));
    p.getSlotBank().selectSlotB();
    // Confirms B was primed before A's edits, so the later copy is what brings mix 55 into B.
    ASSERT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 25.0f);

    EXPECT_TRUE (p.getSlotBank().copySlot (1, 1));
    EXPECT_TRUE (p.getSlotBank().copySlot (7, 9));
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 25.0f);

    // B is current, so the live parameters take A's state.
    ASSERT_TRUE (p.getSlotBank().copySlot (0, 1));
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 55.0f);
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayTone)), 20.0f);
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (1));
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
    for (int i = 0; i < kNumSlotParams; ++i)
        EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, i), p.getSlotBank().getSlotBaselineValue (0, i))
            << kSlotParameterIds[static_cast<std::size_t> (i)];
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "Factory/Default");

    // From the current slot, the copy is the live state, edits included.
    p.setParameterWithGesture (parameterId (rawDelayDrive), 66.0f);
    ASSERT_TRUE (p.getSlotBank().copySlot (1, 0));
    EXPECT_DOUBLE_EQ (static_cast<double> (treeOf (VYRTestAccess::slot (p, 0).stateBlob)
                                               .getChildWithProperty ("id", parameterId (rawDelayDrive))
                                               .getProperty ("value")),
                      66.0);
}

// Skipped when the store resolves no file for a User key. A minimal preset file is written first,
// so the key copied from A names an existing preset and B takes it unchanged.
TEST (SlotOperations, CopyCarriesAKeyWhosePresetExists)
{
    VYRAudioProcessor p;
    const auto file = p.getPresetStore()->resolvePresetFile ("User/Keeper");
    if (file == juce::File())
        GTEST_SKIP() << "the preset store resolves no user preset keys yet";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<VYRParamsV2/>"));

    p.prepareToPlay (48000.0, 512);
    p.getSlotBank().setSlotPresetKey (0, "User/Keeper");
    ASSERT_TRUE (p.getSlotBank().copySlot (0, 1));
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/Keeper");
    p.releaseResources();
}

// The trimmed key names no existing preset, so the default key is stored. A clean flag also clears
// the dirty mask. Baseline values are clamped to 0..1, so -3 becomes 0 and 7 becomes 1. Indices
// from 3 up, which the list lacks, take the live normalised parameter values. The second call,
// marked dirty, keeps mask 0x5 and drops the baseline.
TEST (SlotOperations, MetadataFallsBackToTheDefaultKeyAndLiveValues)
{
    VYRAudioProcessor p;
    p.setParameterWithGesture (parameterId (rawDelayDetune), 42.0f);
    VYRTestAccess::slot (p, 1).dirtyMask.store (0x5u);

    p.getSlotBank().setSlotMetadata (1, "  User/Deleted preset  ", false, true, { 0.1f, -3.0f, 7.0f });
    EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "Factory/Default");
    EXPECT_FALSE (p.getSlotBank().isSlotDirty (1));
    EXPECT_EQ (VYRTestAccess::slot (p, 1).dirtyMask.load(), 0u);
    EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, 0), 0.1f);
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, 1), 0.0f);
    EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, 2), 1.0f);
    for (int i = 3; i < kNumSlotParams; ++i)
        EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, i), VYRTestAccess::slotParameter (p, i)->getValue())
            << kSlotParameterIds[static_cast<std::size_t> (i)];

    VYRTestAccess::slot (p, 1).dirtyMask.store (0x5u);
    p.getSlotBank().setSlotMetadata (1, "", true, false, {});
    EXPECT_TRUE (p.getSlotBank().isSlotDirty (1));
    EXPECT_EQ (VYRTestAccess::slot (p, 1).dirtyMask.load(), 0x5u);
    EXPECT_FALSE (p.getSlotBank().slotHasBaseline (1));

    // A vector of the wrong length comes back resized to one value per slot parameter.
    std::vector<float> values{ 1.0f, 2.0f };
    p.getSlotBank().getSlotBaseline (1, values);
    ASSERT_EQ (values.size(), static_cast<size_t> (kNumSlotParams));
    EXPECT_FLOAT_EQ (values[25], p.getSlotBank().getSlotBaselineValue (1, 25));
}

// Loading a blob into the current slot applies it live. The missing detune entry becomes 0 rather
// than keeping the live 50, and mix becomes 77. Bypass keeps its live 1 although the blob holds 0.
// The stored copy is stripped of isStateA and bypass. Loading into the other slot only stores the
// blob; live mix stays 77.
TEST (SlotOperations, PastedBlobWithoutDetuneAppliesDetuneZeroAndKeepsBypass)
{
    VYRAudioProcessor p;
    p.setParameterWithGesture (parameterId (rawDelayDetune), 50.0f);
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);

    auto tree = p.getParameterTree().copyState();
    removeParamEntries (tree, parameterId (rawDelayDetune));
    setParamEntryValue (tree, parameterId (rawDelayMix), 77.0);
    setParamEntryValue (tree, parameterId (rawBypassOn), 0.0);
    tree.setProperty ("isStateA", 0, nullptr);
    juce::MemoryBlock blob;
    ASSERT_TRUE (serialiseStateTree (tree, blob));

    ASSERT_TRUE (p.getSlotBank().loadSlotFromBlob (0, blob));
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayDetune)), 0.0f);
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 77.0f);
    EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
    const auto stored = treeOf (VYRTestAccess::slot (p, 0).stateBlob);
    EXPECT_FALSE (stored.hasProperty ("isStateA"));
    EXPECT_FALSE (stored.getChildWithProperty ("id", parameterId (rawBypassOn)).isValid());

    // Into the other slot: stored only.
    setParamEntryValue (tree, parameterId (rawDelayMix), 12.0);
    ASSERT_TRUE (serialiseStateTree (tree, blob));
    ASSERT_TRUE (p.getSlotBank().loadSlotFromBlob (1, blob));
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 77.0f);
}

// Each bad blob fails validation, applying and loading into slot A, and the live tree stays
// equivalent to the copy taken before. The bad blobs are an empty block, a binary XML with the
// wrong root type, random bytes and a valid capture cut in half.
TEST (SlotOperations, BadBlobsAreRefusedAndChangeNothing)
{
    VYRAudioProcessor p;
    p.setParameterWithGesture (parameterId (rawDelayMix), 44.0f);
    const auto before = p.getParameterTree().copyState();

    juce::MemoryBlock wrongType;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("VYRStateV2"), wrongType);
    juce::MemoryBlock random (512);
    // The fixed seed gives the same random bytes on every run.
    juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());
    juce::MemoryBlock truncated;
    p.getSlotBank().captureLiveStateBlob (truncated);
    truncated.setSize (truncated.getSize() / 2);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        { "empty", {} }, { "wrong type", wrongType }, { "random bytes", random }, { "truncated", truncated }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (p.getSlotBank().isValidStateBlob (c.blob));
        EXPECT_FALSE (p.getSlotBank().applyStateBlob (c.blob));
        EXPECT_FALSE (p.getSlotBank().loadSlotFromBlob (0, c.blob));
        EXPECT_TRUE (p.getParameterTree().copyState().isEquivalentTo (before));
    }
}

// The blob of the current slot is a fresh capture, so the unsaved width of 150 is in it. The other
// slot's blob is returned exactly as stored. Once that stored blob is cut to 10 bytes, the request
// fails.
TEST (SlotOperations, SlotBlobOfTheCurrentSlotIsLiveAndOfTheOtherIsStored)
{
    PreparedProcessor prepared;
    auto& p = prepared.processor;
    const auto storedB = VYRTestAccess::slot (p, 1).stateBlob;

    p.setParameterWithGesture (parameterId (rawDelayWidth), 150.0f);
    juce::MemoryBlock blob;
    ASSERT_TRUE (p.getSlotBank().getSlotBlob (0, blob));
    EXPECT_DOUBLE_EQ (static_cast<double> (
                          treeOf (blob).getChildWithProperty ("id", parameterId (rawDelayWidth)).getProperty ("value")),
                      150.0);
    ASSERT_TRUE (p.getSlotBank().getSlotBlob (1, blob));
    EXPECT_EQ (blob, storedB);

    VYRTestAccess::slot (p, 1).stateBlob.setSize (10);
    EXPECT_FALSE (p.getSlotBank().getSlotBlob (1, blob));
}
