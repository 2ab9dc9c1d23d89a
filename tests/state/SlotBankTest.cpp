/*
 * Drives the slot bank's editor-facing preset operations on a prepared processor with slot B
 * current and bypass on. A good load sets B's key, baseline and clean flag while A keeps the
 * default key. Failed loads and a blank-name save change nothing: key, dirty flag and live values
 * stay. A save stores the live values under a User key and marks the slot clean. Deleting that
 * preset puts the slot back on the default key. Bypass stays on throughout, since no preset
 * operation touches it.
 */
#include "processor/VYRAudioProcessor.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

namespace
{
// Reads the plain, unnormalised value of parameter id from the tree's raw atomic, so the checks
// compare real units such as 77.
float real (VYRAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}
} // namespace

// The preset operations the editor calls: each holds the slot lock itself and leaves the current
// slot with the preset's key and an unmodified baseline, or changes nothing when it fails.
TEST (SlotBank, PresetOperationsKeepKeyBaselineAndBypassTogether)
{
    VYRAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto& bank = p.getSlotBank();
    // Pumps the message loop until prepareToPlay's deferred spread has finished, so the slot
    // checks run on settled slots.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&bank] { return !bank.isDeferredSpreadPending(); }));
    p.getPresetStore()->mixLevelLocked.store (false);
    bank.selectSlotB();
    ASSERT_FALSE (p.isStateA());
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);

    // The surrounding spaces are trimmed, so the stored key is the bare preset key.
    ASSERT_TRUE (bank.loadPreset (" Factory/Tape Quarter "));
    EXPECT_EQ (bank.getSlotPresetKey (1), "Factory/Tape Quarter");
    EXPECT_EQ (bank.getSlotPresetKey (0), "Factory/Default");
    EXPECT_TRUE (bank.slotHasBaseline (1));
    EXPECT_FALSE (bank.isSlotDirty (1));
    EXPECT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);

    p.setParameterWithGesture (parameterId (rawDelayDrive), 77.0f);
    bank.recomputeSlotDirty (1);
    ASSERT_TRUE (bank.isSlotDirty (1));
    const float mixBefore = real (p, parameterId (rawDelayMix));
    // A missing preset and a key climbing out with ".." are both refused before anything is
    // applied.
    EXPECT_FALSE (bank.loadPreset ("Factory/No Such Preset"));
    EXPECT_FALSE (bank.loadPreset ("../outside"));
    EXPECT_EQ (bank.getSlotPresetKey (1), "Factory/Tape Quarter");
    EXPECT_TRUE (bank.isSlotDirty (1));
    EXPECT_EQ (real (p, parameterId (rawDelayDrive)), 77.0f);
    EXPECT_EQ (real (p, parameterId (rawDelayMix)), mixBefore);

    juce::String key;
    // A name of only spaces is refused with code 1; key stays empty and the unsaved edit keeps the
    // slot dirty.
    EXPECT_EQ (bank.saveUserPreset ("   ", key).code, 1);
    EXPECT_TRUE (key.isEmpty());
    EXPECT_TRUE (bank.isSlotDirty (1));

    ASSERT_EQ (bank.saveUserPreset ("My Drive", key).code, 0);
    EXPECT_EQ (key, "User/My Drive");
    EXPECT_EQ (bank.getSlotPresetKey (1), "User/My Drive");
    EXPECT_FALSE (bank.isSlotDirty (1));
    EXPECT_EQ (real (p, parameterId (rawDelayDrive)), 77.0f);

    // A factory preset cannot be deleted, and the slot keeps its user key.
    EXPECT_FALSE (bank.deleteUserPreset ("Factory/Default"));
    EXPECT_EQ (bank.getSlotPresetKey (1), "User/My Drive");
    ASSERT_TRUE (bank.deleteUserPreset ("User/My Drive"));
    EXPECT_EQ (bank.getSlotPresetKey (1), "Factory/Default");
    EXPECT_FALSE (bank.isSlotDirty (1));
    EXPECT_FALSE (p.getPresetStore()->resolvePresetFile ("User/My Drive").existsAsFile());
    EXPECT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
}
