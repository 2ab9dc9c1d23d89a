/*
 * Tests the host save and restore of the whole processor state, a binary-wrapped XML document
 * whose root carries global flags and holds both slot states and a UI element with preset keys,
 * dirty flags and baselines. Helpers build such documents from templates by substituting base-64
 * slot texts and comma-joined baseline lists. Each test restores into an instance that was first
 * given state of its own, so a restore that changes nothing shows. The tests cover the written
 * layout, fixture and malformed documents, rejection without side effects, round trips, the order
 * of prepare versus restore, and a restore on a worker thread.
 */
#include "processor/VYRAudioProcessor.h"
#include "support/TestAccess.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// Reads the plain, not normalised, value through the tree's raw atomic; the id must name a
// parameter of the tree, because the returned pointer is dereferenced directly.
float real (VYRAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Position of a parameter id in the slot parameter list, found by a linear search over
// kSlotParameterIds; -1 when the id is not a slot parameter, so only slot ids may be passed on to
// baseline lookups.
int slotIndexOf (const char* id)
{
    for (int i = 0; i < kNumSlotParams; ++i)
        if (juce::String (kSlotParameterIds[static_cast<size_t> (i)]) == id)
            return i;
    return -1;
}

/** A slot state as the host state stores it: the binary XML wrapper of a parameter tree, in base 64. */
juce::String slotText (const char* parameterTreeXml)
{
    // The fixture must be well-formed XML, since the parse result is dereferenced with no null
    // check.
    const auto xml = juce::parseXML (juce::String (parameterTreeXml));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    // toBase64Encoding writes the byte count, a dot and then the encoded data, the form that the
    // corrupt-size cases of the rejection test imitate.
    return block.toBase64Encoding();
}

// Comma-joined list of count copies of one value, the format of the UI baseline attributes; for
// example count 3 and "0.5" give "0.5,0.5,0.5". A count other than kNumSlotParams makes a list of
// the wrong length.
juce::String baselineText (const char* value, int count = kNumSlotParams)
{
    juce::StringArray values;
    for (int i = 0; i < count; ++i)
        values.add (value);
    return values.joinIntoString (",");
}

// Slot A fixture: it carries both version markers, so its damp value is read as written, and it
// sets three entries; every other parameter is completed at its default.
const char* const kStateA = R"(<VYRParamsV2 filterOffSentinelsVersion="1" vyrDampDirectionVersion="1">
    <PARAM id="vyrDelayMix" value="40.0"/><PARAM id="vyrDelayReverbDamp" value="30.0"/>
    <PARAM id="vyrDelayTimeMs" value="460.0"/></VYRParamsV2>)";
// Slot B fixture, with mix and damp distinct from A's, so the tests can tell which slot became
// current.
const char* const kStateB = R"(<VYRParamsV2 filterOffSentinelsVersion="1" vyrDampDirectionVersion="1">
    <PARAM id="vyrDelayMix" value="70.0"/><PARAM id="vyrDelayReverbDamp" value="60.0"/></VYRParamsV2>)";
// Saved before damping changed direction and before two parameters were retired.
const char* const kOldState = R"(<VYRParamsV2 isStateA="1">
    <PARAM id="vyrDelayMix" value="35"/><PARAM id="vyrDelayReverbDamp" value="30"/>
    <PARAM id="trafoOn" value="1"/><PARAM id="toneTilt" value="0.5"/><PARAM id="bypassOn" value="1"/></VYRParamsV2>)";
// A tree whose only entry names no known parameter; the rejection test uses it for a slot that
// fails validation.
const char* const kUnknownIdState = R"(<VYRParamsV2><PARAM id="warpDrive" value="1"/></VYRParamsV2>)";
// Written by hand or by another tool: validation takes the entry tag in any letter case.
const char* const kLowerCaseState = R"(<VYRParamsV2 filterOffSentinelsVersion="1" vyrDampDirectionVersion="1">
    <param id="vyrDelayMix" value="40.0"/><Param id="vyrDelayTimeMs" value="460.0"/></VYRParamsV2>)";

/** Builds a host state document from a template: {A} and {B} stand for slot texts, {BA} and {BB}
    for stored baselines. */
juce::MemoryBlock document (juce::String xmlText, const juce::String& a, const juce::String& b,
                            const juce::String& baselineA = baselineText ("0.250000000"),
                            const juce::String& baselineB = baselineText ("0.750000000"))
{
    // Placeholders are replaced in a fixed order; a template without them, such as the wrong-root
    // document, passes through unchanged.
    xmlText = xmlText.replace ("{A}", a).replace ("{B}", b).replace ("{BA}", baselineA).replace ("{BB}", baselineB);
    const auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    // Unparsable text yields an empty block, which the restore loop catches with its non-empty
    // assertion instead of feeding it in.
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// A UI element with every attribute the writer emits, in its order: long and short preset keys,
// both dirty and both baseline flags set, and the two baseline placeholders.
const char* const kFullUi = R"(<UI presetAPath="User/Warm" presetBPath="User/Cold" presetA="User/Warm"
    presetB="User/Cold" lowerPanelOpen="1" mixLevelLocked="0" dirtyA="1" dirtyB="1" hasBaselineA="1"
    hasBaselineB="1" baselineA01="{BA}" baselineB01="{BB}"/>)";

// Root element with its attributes and the A, B and UI children; an empty ui leaves the UI element
// out, and a shorter attribute string tests the defaults of the absent flags.
juce::String standardDocument (const char* rootAttributes = R"(isStateA="1" uiShortcutsEnabled="1" globalBypassOn="0"
    pluginVersion="1.0.0" vyrDampDirectionVersion="1")",
                               const char* ui = kFullUi)
{
    return juce::String ("<VYRStateV2 ") + rootAttributes + "><STATE_A>{A}</STATE_A><STATE_B>{B}</STATE_B>" + ui +
           "</VYRStateV2>";
}

/** An instance with edits, keys and flags of its own, so a restore that changes nothing shows. */
void giveOwnState (VYRAudioProcessor& p)
{
    // Prepare and release, then wait until the deferred spread is no longer pending, so nothing
    // queued by prepare is still waiting when the test edits or restores.
    p.prepareToPlay (48000.0, 512);
    p.releaseResources();
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&p] { return !p.getSlotBank().isDeferredSpreadPending(); }));
    // Mix 12 and bypass on differ from every fixture; the rejection test looks for mix 12
    // afterwards.
    p.setParameterWithGesture (parameterId (rawDelayMix), 12.0f);
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    // A key, a captured baseline, an open lower panel and disabled shortcuts make each UI field
    // differ from what the fixtures restore or default to.
    p.getSlotBank().setSlotPresetKey (0, "User/Before");
    p.getSlotBank().captureSlotBaseline (0);
    p.getSlotBank().setLowerPanelOpen (true);
    p.getSlotBank().setShortcutsEnabled (false);
}

// The bytes are compared whole, so any change in the writer's output or attribute order shows up
// in the equality checks.
juce::MemoryBlock saved (VYRAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The block size is narrowed to int because setStateInformation takes an int size.
void restore (VYRAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

// Sets known flags, a key with an ampersand and chosen slot B baseline values, then checks the
// written document's attribute names and child elements by position, not just by presence.
TEST (HostState, WritesTheDocumentWithItsAttributesAndChildrenInOrder)
{
    VYRAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.releaseResources();
    // Bypass on must appear as globalBypassOn 1 on the root.
    p.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    // The ampersand checks that XML escaping round-trips through both key attributes of slot B.
    p.getSlotBank().setSlotPresetKey (1, "User/Night & Day");
    p.getSlotBank().captureSlotBaseline (0);
    // Clearing slot B's baseline flag while setting two values shows that hasBaselineB is written
    // as 0 while the values are still written out.
    VYRTestAccess::slot (p, 1).hasBaseline.store (false);
    VYRTestAccess::slot (p, 1).baseline[0].store (0.0f);
    VYRTestAccess::slot (p, 1).baseline[3].store (0.5f);
    // Unlocking the mix level makes mixLevelLocked read 0 rather than its default.
    p.getPresetStore()->mixLevelLocked.store (false);

    const auto block = saved (p);
    const auto root = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "VYRStateV2");

    const juce::StringArray rootAttributes{ "isStateA", "uiShortcutsEnabled", "globalBypassOn", "pluginVersion",
                                            "vyrDampDirectionVersion" };
    // The count is asserted first, so the loop below never indexes past the written attributes.
    ASSERT_EQ (root->getNumAttributes(), rootAttributes.size());
    for (int i = 0; i < rootAttributes.size(); ++i)
        EXPECT_EQ (root->getAttributeName (i), rootAttributes[i]);
    EXPECT_EQ (root->getStringAttribute ("isStateA"), "1");
    EXPECT_EQ (root->getStringAttribute ("globalBypassOn"), "1");
    EXPECT_EQ (root->getStringAttribute ("pluginVersion"), "1.0.0");
    EXPECT_EQ (root->getStringAttribute ("vyrDampDirectionVersion"), "1");

    ASSERT_EQ (root->getNumChildElements(), 3);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "STATE_A");
    EXPECT_EQ (root->getChildElement (1)->getTagName(), "STATE_B");
    EXPECT_EQ (root->getChildElement (2)->getTagName(), "UI");
    // Each slot element holds exactly the base-64 text of that slot's stored blob.
    EXPECT_EQ (root->getChildElement (0)->getAllSubText(), VYRTestAccess::slot (p, 0).stateBlob.toBase64Encoding());
    EXPECT_EQ (root->getChildElement (1)->getAllSubText(), VYRTestAccess::slot (p, 1).stateBlob.toBase64Encoding());

    const auto* ui = root->getChildElement (2);
    const juce::StringArray uiAttributes{ "presetAPath",    "presetBPath",    "presetA",     "presetB",
                                          "lowerPanelOpen", "mixLevelLocked", "dirtyA",      "dirtyB",
                                          "hasBaselineA",   "hasBaselineB",   "baselineA01", "baselineB01" };
    ASSERT_EQ (ui->getNumAttributes(), uiAttributes.size());
    for (int i = 0; i < uiAttributes.size(); ++i)
        EXPECT_EQ (ui->getAttributeName (i), uiAttributes[i]);
    EXPECT_EQ (ui->getStringAttribute ("presetBPath"), "User/Night & Day");
    EXPECT_EQ (ui->getStringAttribute ("presetB"), "User/Night & Day");
    EXPECT_EQ (ui->getStringAttribute ("mixLevelLocked"), "0");
    EXPECT_EQ (ui->getStringAttribute ("hasBaselineA"), "1");
    EXPECT_EQ (ui->getStringAttribute ("hasBaselineB"), "0");

    // Baseline values are written with nine decimals, so 0 and 0.5 appear as 0.000000000 and
    // 0.500000000.
    juce::StringArray b;
    b.addTokens (ui->getStringAttribute ("baselineB01"), ",", "");
    ASSERT_EQ (b.size(), kNumSlotParams);
    EXPECT_EQ (b[0], "0.000000000");
    EXPECT_EQ (b[3], "0.500000000");
    // Slot A's list must be exactly what the slot bank's own formatter produces for that slot.
    EXPECT_EQ (ui->getStringAttribute ("baselineA01"), p.getSlotBank().formatSlotBaseline (0));
}

TEST (HostState, RestoresFixtureDocuments)
{
    const auto a = slotText (kStateA);
    const auto b = slotText (kStateB);
    // Not valid count-dot-base64 text, so the slot that carries it is treated as corrupt.
    const auto bad = juce::String ("12.garbage!!");

    struct Case
    {
        const char* name;
        juce::MemoryBlock document;
        std::function<void (VYRAudioProcessor&)> check;
    };
    // Each case restores one document into an instance given its own state; the loop runs the
    // checks shared by every case before the case's own.
    const Case cases[] = {
        { "good state", document (standardDocument(), a, b),
          [] (VYRAudioProcessor& p)
          {
              EXPECT_TRUE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 40.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayReverbDamp)), 30.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayTimeMs)), 460.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayDetune)), 0.0f); // completed at its default
              EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 0.0f);
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "User/Warm");
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/Cold");
              // Position 4 reads 0.25 and 0.75 because baselineText fills every position of the A
              // list with 0.25 and of B with 0.75.
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, 4), 0.25f);
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, 4), 0.75f);
              EXPECT_TRUE (p.getSlotBank().isSlotDirty (0)); // recomputed: live differs from the stored baseline
              EXPECT_TRUE (p.getSlotBank().isSlotDirty (1)); // stored flag of the other slot
              EXPECT_TRUE (p.getSlotBank().isLowerPanelOpen());
              EXPECT_FALSE (p.getPresetStore()->mixLevelLocked.load());
              EXPECT_TRUE (p.getSlotBank().areShortcutsEnabled());
          } },
        { "corrupt B restores B as a copy of A", document (standardDocument(), a, bad),
          [] (VYRAudioProcessor& p)
          {
              // A stays current; B is rebuilt from A's blob and key, so every B baseline value
              // reads A's 0.25.
              EXPECT_TRUE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 40.0f);
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/Warm");
              EXPECT_EQ (VYRTestAccess::slot (p, 1).stateBlob, VYRTestAccess::slot (p, 0).stateBlob);
              for (int i = 0; i < kNumSlotParams; ++i)
                  EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, i), 0.25f);
          } },
        { "corrupt current B hands over to A",
          document (standardDocument (R"(isStateA="0" vyrDampDirectionVersion="1")"), a, bad),
          [] (VYRAudioProcessor& p)
          {
              // The root asks for B, but B is unusable, so the usable A becomes current.
              EXPECT_TRUE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 40.0f);
          } },
        { "missing A element hands over to B",
          document (R"(<VYRStateV2 isStateA="1"><STATE_B>{B}</STATE_B>)" + juce::String (kFullUi) + "</VYRStateV2>", a,
                    b),
          [] (VYRAudioProcessor& p)
          {
              // Without STATE_A, B becomes current and slot 0 takes B's key and baseline, so
              // position 0 reads 0.75.
              EXPECT_FALSE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 70.0f);
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "User/Cold");
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, 0), 0.75f);
          } },
        { "missing UI", document (standardDocument (R"(isStateA="1")", ""), a, b),
          [] (VYRAudioProcessor& p)
          {
              // Without a UI element both keys fall back to the factory key, both slots read clean
              // and each baseline is derived from its restored slot, for example B's mix of 70
              // normalised.
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "Factory/Default");
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "Factory/Default");
              EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
              EXPECT_FALSE (p.getSlotBank().isSlotDirty (1));
              EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
              const auto* mix = p.getParameterTree().getParameter (parameterId (rawDelayMix));
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, slotIndexOf (parameterId (rawDelayMix))),
                               mix->convertTo0to1 (70.0f));
              // An absent mixLevelLocked counts as locked.
              EXPECT_TRUE (p.getPresetStore()->mixLevelLocked.load());
              EXPECT_TRUE (p.getSlotBank().isLowerPanelOpen()); // unchanged from before the restore
          } },
        { "old state without damp version, with legacy entries",
          document (standardDocument (R"(isStateA="1" globalBypassOn="0")"), slotText (kOldState), b,
                    baselineText ("0.300000000")),
          [] (VYRAudioProcessor& p)
          {
              // The mix of 35 is kept, damp 30 is mirrored to 70 because the slot tree lacks the
              // damp version marker, and bypass follows the root's 0 rather than the legacy
              // entry's 1.
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 35.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayReverbDamp)), 70.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 0.0f);
              // The stored slot blob is rewritten without the retired entries or the old isStateA
              // attribute, and it now carries the damp version marker.
              const auto stored = juce::AudioProcessor::getXmlFromBinary (
                  VYRTestAccess::slot (p, 0).stateBlob.getData(),
                  static_cast<int> (VYRTestAccess::slot (p, 0).stateBlob.getSize()));
              ASSERT_NE (stored, nullptr);
              for (const auto* gone : { "trafoOn", "toneTilt", parameterId (rawBypassOn) })
                  EXPECT_EQ (stored->getChildByAttribute ("id", gone), nullptr) << gone;
              EXPECT_FALSE (stored->hasAttribute ("isStateA"));
              EXPECT_EQ (stored->getStringAttribute ("vyrDampDirectionVersion"), "1");
              // The document itself predates the change: its damp baselines are mirrored too.
              const int damp = slotIndexOf (parameterId (rawDelayReverbDamp));
              // The A baselines were all 0.3; the damp position is mirrored to 0.7 because the
              // root lacks the damp version too, and B's 0.75 becomes 0.25.
              EXPECT_NEAR (p.getSlotBank().getSlotBaselineValue (0, damp), 0.7f, 1.0e-6f);
              EXPECT_NEAR (p.getSlotBank().getSlotBaselineValue (1, damp), 0.25f, 1.0e-6f);
              // Positions other than damp keep the stored 0.3.
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, 0), 0.3f);
          } },
        { "booleans read from their first letter, integers from their digits",
          document (standardDocument (R"(isStateA="no" uiShortcutsEnabled="true" globalBypassOn=" yes")",
                                      R"(<UI lowerPanelOpen="T" mixLevelLocked="false" dirtyB="1"
                                          hasBaselineB="y" baselineB01="{BB}"/>)"),
                    a, b),
          [] (VYRAudioProcessor& p)
          {
              // "no" reads as false by its first letter, so B is current with mix 70; "true" has
              // no digits and reads as 0, so shortcuts are off; " yes" turns bypass on despite the
              // leading space.
              EXPECT_FALSE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 70.0f);
              EXPECT_FALSE (p.getSlotBank().areShortcutsEnabled());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
              // "T" opens the lower panel and "false" unlocks the mix level.
              EXPECT_TRUE (p.getSlotBank().isLowerPanelOpen());
              EXPECT_FALSE (p.getPresetStore()->mixLevelLocked.load());
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, 0), 0.75f);
              // Neither presetAPath nor presetA is present, so slot 0 falls back to the factory
              // key.
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "Factory/Default");
          } },
        { "absent flags take their defaults, bypass stays as it was",
          document (standardDocument (R"(pluginVersion="0.9")", "<UI/>"), a, b),
          [] (VYRAudioProcessor& p)
          {
              // With only pluginVersion on the root: A is current, shortcuts are on, bypass keeps
              // the 1 set before the restore, the mix is locked and the lower panel is closed
              // although it was open.
              EXPECT_TRUE (p.isStateA());
              EXPECT_TRUE (p.getSlotBank().areShortcutsEnabled());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawBypassOn)), 1.0f);
              EXPECT_TRUE (p.getPresetStore()->mixLevelLocked.load());
              EXPECT_FALSE (p.getSlotBank().isLowerPanelOpen());
          } },
        { "shortcut flag: any non-zero number is on", document (standardDocument (R"(uiShortcutsEnabled=" -7")"), a, b),
          [] (VYRAudioProcessor& p) { EXPECT_TRUE (p.getSlotBank().areShortcutsEnabled()); } },
        { "shortcut flag: zero is off", document (standardDocument (R"(uiShortcutsEnabled="0")"), a, b),
          [] (VYRAudioProcessor& p) { EXPECT_FALSE (p.getSlotBank().areShortcutsEnabled()); } },
        { "path keys win, an empty path is kept, the short form is the fallback",
          document (
              standardDocument (R"(isStateA="1")", R"(<UI presetAPath="" presetA="User/Short" presetB="User/B"/>)"), a,
              b),
          [] (VYRAudioProcessor& p)
          {
              // presetAPath is present though empty, so it wins over presetA; slot B has no path
              // attribute and takes presetB.
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (0), "");
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/B");
          } },
        { "unusable stored baselines are derived and unmodified",
          document (standardDocument (R"(isStateA="0")",
                                      R"(<UI dirtyA="1" dirtyB="1" hasBaselineA="1" hasBaselineB="1"
                                          baselineA01="{BA}" baselineB01="{BB}"/>)"),
                    a, b, baselineText ("0.5", 25), baselineText ("0.5") + "x"),
          [] (VYRAudioProcessor& p)
          {
              // A's list is 25 values long and B's last value ends in x; both are treated as
              // unusable, so baselines are derived from the restored slots and both slots read
              // clean despite their dirty flags.
              EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
              EXPECT_FALSE (p.getSlotBank().isSlotDirty (1));
              const auto* mix = p.getParameterTree().getParameter (parameterId (rawDelayMix));
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, slotIndexOf (parameterId (rawDelayMix))),
                               mix->convertTo0to1 (40.0f));
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (1, slotIndexOf (parameterId (rawDelayMix))),
                               mix->convertTo0to1 (70.0f));
          } },
        { "stored baseline values are clamped",
          document (standardDocument(), a, b, "1.5," + baselineText ("-2", kNumSlotParams - 1)),
          [] (VYRAudioProcessor& p)
          {
              // The first A value 1.5 is clamped to 1 and each -2 to 0.
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, 0), 1.0f);
              EXPECT_FLOAT_EQ (p.getSlotBank().getSlotBaselineValue (0, 1), 0.0f);
          } },
        { "a baseline without its flag is derived",
          document (standardDocument (R"(isStateA="1")", R"(<UI dirtyA="1" hasBaselineA="0" baselineA01="{BA}"/>)"), a,
                    b),
          [] (VYRAudioProcessor& p)
          {
              // hasBaselineA 0 discards the stored list; the derived baseline equals the live
              // values, so slot A reads clean despite dirtyA.
              EXPECT_TRUE (p.getSlotBank().slotHasBaseline (0));
              EXPECT_FALSE (p.getSlotBank().isSlotDirty (0));
          } },
        { "entries tagged in lower case keep their values",
          document (standardDocument(), slotText (kLowerCaseState), b),
          [] (VYRAudioProcessor& p)
          {
              // Lower-case entries are read; after an edit, a save and a reopen, the new mix is
              // kept and slot A's blob still differs from B's.
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 40.0f);
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayTimeMs)), 460.0f);
              p.setParameterWithGesture (parameterId (rawDelayMix), 70.0f);
              juce::MemoryBlock again;
              p.getStateInformation (again);
              VYRAudioProcessor reopened;
              reopened.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
              EXPECT_FLOAT_EQ (real (reopened, parameterId (rawDelayMix)), 70.0f);
              EXPECT_NE (VYRTestAccess::slot (reopened, 0).stateBlob, VYRTestAccess::slot (reopened, 1).stateBlob);
          } },
        { "tag names in other letter case",
          document (R"(<vyrstatev2 isStateA="0"><state_a>{A}</state_a>
              <State_B>{B}</State_B><ui presetBPath="User/Lower"/></vyrstatev2>)",
                    a, b),
          [] (VYRAudioProcessor& p)
          {
              // Tags match in any letter case: isStateA 0 makes B current, and the lower-case ui
              // element's path sets slot B's key.
              EXPECT_FALSE (p.isStateA());
              EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 70.0f);
              EXPECT_EQ (p.getSlotBank().getSlotPresetKey (1), "User/Lower");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        giveOwnState (p);
        // Guards against a template that failed to parse into a document.
        ASSERT_FALSE (c.document.isEmpty());
        restore (p, c.document);
        // Checks shared by every accepted document: the restore is flagged as done, both slots end
        // with a baseline, and the dirty suppression time is zero.
        EXPECT_TRUE (VYRTestAccess::hostStateRestored (p));
        EXPECT_TRUE (p.getSlotBank().slotHasBaseline (0));
        EXPECT_TRUE (p.getSlotBank().slotHasBaseline (1));
        EXPECT_EQ (VYRTestAccess::dirtySuppressUntilMs (p).load(), 0u);
        c.check (p);
    }
}

// Each case must be rejected as a whole: the restored flag stays false and a new save equals, byte
// for byte, the save taken before.
TEST (HostState, BadDocumentsLeaveTheInstanceAsItWas)
{
    const auto a = slotText (kStateA);
    // A fixed seed gives the same random bytes on every run.
    juce::MemoryBlock random (3000);
    juce::Random (11).fillBitsRandomly (random.getData(), random.getSize());
    auto truncated = document (standardDocument(), a, a);
    // Cutting 40 bytes off a valid document leaves it incomplete.
    truncated.setSize (truncated.getSize() - 40);

    juce::MemoryOutputStream deepText;
    // One hundred thousand unclosed nested elements make a deeply nested, unterminated document.
    deepText << "<VYRStateV2>" << juce::String::repeatedString ("<a>", 100000);
    juce::MemoryBlock deep;
    {
        juce::MemoryOutputStream out (deep, false);
        // Written by hand in the layout copyXmlToBinary uses, a header word, the text length plus
        // one for the terminator, the text and a zero byte, so the nested text reaches the XML
        // parser.
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (deepText.getDataSize()) + 1);
        out.write (deepText.getData(), deepText.getDataSize());
        out.writeByte (0);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // The slot texts declare negative sizes, sizes too large to allocate, or sizes beyond the
    // encoded data; the last cases drop or invalidate every slot.
    const Case cases[] = {
        { "empty", {} },
        { "random bytes", random },
        { "wrong root", document ("<VYRParamsV2/>", a, a) },
        { "both slots corrupt", document (standardDocument(), "12.garbage!!", "xyz") },
        { "both slots declare a negative size", document (standardDocument(), "-1.AAAA", "-1.AAAA") },
        { "both slots declare two gigabytes", document (standardDocument(), "2000000000.x", "2000000000.x") },
        { "both slots declare more than they carry",
          document (standardDocument(), "9999." + a.fromFirstOccurrenceOf (".", false, false), "4000.AAAA") },
        { "both slots fail validation",
          document (standardDocument(), slotText (kUnknownIdState), slotText (kUnknownIdState)) },
        { "no slots at all", document (R"(<VYRStateV2 isStateA="1"><UI presetAPath="User/X"/></VYRStateV2>)", a, a) },
        { "truncated document", truncated },
        { "deeply nested document", deep },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        giveOwnState (p);
        const auto before = saved (p);
        // The size comes straight from the block, so the empty case passes 0.
        p.setStateInformation (c.bytes.getData(), static_cast<int> (c.bytes.getSize()));
        EXPECT_FALSE (VYRTestAccess::hostStateRestored (p));
        EXPECT_EQ (saved (p), before);
        EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 12.0f);
    }

    // Null data with a positive size and a negative size must both leave the restored flag false.
    VYRAudioProcessor p;
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (random.getData(), -5);
    EXPECT_FALSE (VYRTestAccess::hostStateRestored (p));
}

// Edits both slots, saves, restores into a fresh instance, prepares it and lets the poller run,
// then requires the second save to equal the first.
TEST (HostState, SaveRestoreSaveGivesTheSameDocument)
{
    VYRAudioProcessor first;
    first.prepareToPlay (48000.0, 512);
    first.releaseResources();
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&first] { return !first.getSlotBank().isDeferredSpreadPending(); }));
    // Mix and damp are captured as A's baseline, then the delay time changes, so A is dirty.
    first.setParameterWithGesture (parameterId (rawDelayMix), 61.0f);
    first.setParameterWithGesture (parameterId (rawDelayReverbDamp), 20.0f);
    first.getSlotBank().captureSlotBaseline (0);
    first.setParameterWithGesture (parameterId (rawDelayTimeMs), 1234.0f);
    // A key built from UTF-8 bytes outside ASCII checks that such keys survive the round trip.
    const auto accentedKey = juce::String (juce::CharPointer_UTF8 ("User/\xc3\x81 la carte"));
    first.getSlotBank().setSlotPresetKey (0, accentedKey);
    // Edits made after selecting B go into slot B, which ends current and dirty; bypass, input
    // gain, panel, shortcut and lock changes cover every root and UI attribute.
    first.getSlotBank().selectSlotB();
    first.setParameterWithGesture (parameterId (rawDelayType), 7.0f);
    first.setParameterWithGesture (parameterId (rawInputGain), -3.37f);
    first.setParameterWithGesture (parameterId (rawBypassOn), 1.0f);
    first.getSlotBank().setSlotPresetKey (1, "User/Second");
    first.getSlotBank().setLowerPanelOpen (true);
    first.getSlotBank().setShortcutsEnabled (false);
    first.getPresetStore()->mixLevelLocked.store (false);
    ASSERT_TRUE (first.getSlotBank().isSlotDirty (0));
    ASSERT_TRUE (first.getSlotBank().isSlotDirty (1));

    const auto one = saved (first);
    VYRAudioProcessor second;
    restore (second, one);
    // Prepare and poller ticks after the restore must leave the restored state as it was, so the
    // second save still matches.
    second.prepareToPlay (48000.0, 512);
    second.releaseResources();
    vyrtest::pumpPollerTicks();
    const auto two = saved (second);

    EXPECT_EQ (two, one);
    // B was the current slot when the first instance saved.
    EXPECT_FALSE (second.isStateA());
    EXPECT_TRUE (second.getSlotBank().isSlotDirty (0));
    EXPECT_TRUE (second.getSlotBank().isSlotDirty (1));
    EXPECT_FLOAT_EQ (real (second, parameterId (rawInputGain)), real (first, parameterId (rawInputGain)));
    EXPECT_FLOAT_EQ (real (second, parameterId (rawBypassOn)), 1.0f);
    EXPECT_EQ (second.getSlotBank().getSlotPresetKey (0), accentedKey);

    // After the restore the listener tracks again: a change marks the current slot.
    second.setParameterWithGesture (parameterId (rawInputGain), 0.0f);
    // After these edits slot B is expected to read clean, so its dirty flag is recomputed from
    // live values instead of kept from the document.
    second.setParameterWithGesture (parameterId (rawDelayType), 4.0f);
    second.setParameterWithGesture (parameterId (rawDelayMix), 25.0f);
    EXPECT_FALSE (second.getSlotBank().isSlotDirty (1));
}

namespace
{
/** True when every parameter of `b` holds what the same parameter of `a` holds. Booleans compare by
    their switch position: a host may leave any value from 0 to 1 on them, and it reads back as 0 or 1. */
void expectSameParameters (VYRAudioProcessor& a, VYRAudioProcessor& b, const juce::String& except = {})
{
    for (int i = 0; i < a.getParameters().size(); ++i)
    {
        // Both instances are of the same class, so their parameter lists line up by index.
        const auto* pa = dynamic_cast<juce::RangedAudioParameter*> (a.getParameters()[i]);
        const auto* pb = dynamic_cast<juce::RangedAudioParameter*> (b.getParameters()[i]);
        if (pa->paramID == except)
            continue;
        if (pa->isBoolean())
            EXPECT_EQ (pa->getValue() >= 0.5f, pb->getValue() >= 0.5f) << pa->paramID;
        else
            EXPECT_EQ (pa->getValue(), pb->getValue()) << pa->paramID; // bit for bit
    }
}
} // namespace

TEST (HostState, WhatAnInstanceSavesItReadsBackWhole)
{
    struct Case
    {
        const char* name;
        std::function<void (VYRAudioProcessor&)> edit;
        const char* resetToDefault; // the one parameter that comes back at its default, if any
    };
    // Each seed gives its own sequence: B and then A get random normalised values, A's baseline is
    // captured, and a random subset is changed again, so A may end dirty.
    const auto randomAll = [] (int seed)
    {
        return [seed] (VYRAudioProcessor& p)
        {
            juce::Random random (seed);
            p.getSlotBank().selectSlotB();
            for (auto* parameter : p.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());
            p.getSlotBank().selectSlotA();
            for (auto* parameter : p.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());
            p.getSlotBank().captureSlotBaseline (0);
            for (auto* parameter : p.getParameters())
                if (random.nextBool())
                    parameter->setValueNotifyingHost (random.nextFloat());
        };
    };
    const Case cases[] = {
        { "random settings of every parameter, seed 1", randomAll (1), nullptr },
        { "random settings of every parameter, seed 2", randomAll (2), nullptr },
        { "random settings of every parameter, seed 3", randomAll (3), nullptr },
        { "a parameter the host set to NaN",
          [] (VYRAudioProcessor& p)
          {
              // The tone parameter set to NaN by the host is expected back at its default, so the
              // case names it for exclusion from the exact comparison.
              p.setParameterWithGesture (parameterId (rawDelayMix), 60.0f);
              p.getParameterTree()
                  .getParameter (parameterId (rawDelayTone))
                  ->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
          },
          parameterId (rawDelayTone) },
        { "a state restored from lower-case entries, then edited",
          [] (VYRAudioProcessor& p)
          {
              // Starts from a state restored from lower-case entries, so the round trip also
              // covers a blob written after such a restore.
              restore (p, document (standardDocument(), slotText (kLowerCaseState), slotText (kStateB)));
              p.setParameterWithGesture (parameterId (rawDelayMix), 70.0f);
          },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor first;
        first.prepareToPlay (48000.0, 512);
        // Waits for the deferred spread, so it does not change parameters after the edits.
        vyrtest::pumpMessagesUntil ([&] { return !first.getSlotBank().isDeferredSpreadPending(); });
        c.edit (first);
        const auto one = saved (first);

        VYRAudioProcessor second;
        restore (second, one);
        ASSERT_TRUE (VYRTestAccess::hostStateRestored (second));
        EXPECT_TRUE (second.isStateA()); // the edited slot was usable: no hand-over to B
        EXPECT_EQ (second.getSlotBank().isSlotDirty (0), first.getSlotBank().isSlotDirty (0));
        // Baselines are compared only when A has one, within 5e-10 because text with nine decimals
        // is off by at most half of 1e-9.
        for (int i = 0; i < kNumSlotParams && first.getSlotBank().slotHasBaseline (0); ++i)
            EXPECT_NEAR (second.getSlotBank().getSlotBaselineValue (0, i),
                         first.getSlotBank().getSlotBaselineValue (0, i), 5.0e-10f)
                << i;
        expectSameParameters (first, second, c.resetToDefault);
        // Slot B is not current, so its blob must pass through the restore unchanged.
        EXPECT_EQ (VYRTestAccess::slot (second, 1).stateBlob, VYRTestAccess::slot (first, 1).stateBlob);
        if (c.resetToDefault != nullptr)
        {
            const auto* parameter = second.getParameterTree().getParameter (c.resetToDefault);
            EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue());
        }

        // From the first restore on, saving and restoring changes nothing at all.
        const auto two = saved (second);
        VYRAudioProcessor third;
        restore (third, two);
        // The third instance's save must equal the second's byte for byte.
        EXPECT_EQ (saved (third), two);
        // Only first was prepared in this loop, so only it is released.
        first.releaseResources();
    }
}

TEST (HostState, RestoredSpreadSurvivesEveryOrderOfPrepareAndRestore)
{
    // Saved from a mono instance, whose first prepare set the spread to 0, with its own edits.
    VYRAudioProcessor mono;
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (mono.setBusesLayout (monoLayout));
    mono.prepareToPlay (44100.0, 256);
    // The mono instance's first prepare sets the spread to 0 through the message loop; this waits
    // until it has.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return real (mono, parameterId (rawDelaySpreadMs)) == 0.0f; }));
    mono.setParameterWithGesture (parameterId (rawDelayMix), 33.0f);
    const auto state = saved (mono);
    mono.releaseResources();
    // The slot blobs at the time of the save, compared below with what each stereo instance holds.
    const auto storedA = VYRTestAccess::slot (mono, 0).stateBlob;
    const auto storedB = VYRTestAccess::slot (mono, 1).stateBlob;

    enum Order
    {
        restoreThenPrepare,
        prepareThenRestoreBeforeThePollerRuns,
        prepareAndDefaultThenRestore
    };
    struct Case
    {
        const char* name;
        Order order;
    };
    const Case cases[] = {
        { "restored before the first prepare", restoreThenPrepare },
        { "restored after prepare, before its spread default is applied", prepareThenRestoreBeforeThePollerRuns },
        { "restored after the spread default was applied", prepareAndDefaultThenRestore },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor stereo;
        // Restoring before the first prepare means prepare runs on top of restored slots.
        if (c.order == restoreThenPrepare)
        {
            restore (stereo, state);
            stereo.prepareToPlay (48000.0, 512);
        }
        else
        {
            stereo.prepareToPlay (48000.0, 512);
            if (c.order == prepareAndDefaultThenRestore)
            {
                // Waiting here lets the stereo spread default land before the restore, which must
                // then overwrite it.
                ASSERT_TRUE (
                    vyrtest::pumpMessagesUntil ([&] { return !stereo.getSlotBank().isDeferredSpreadPending(); }));
            }
            restore (stereo, state);
        }
        // Ticks run any spread default still pending; it must not change the restored values.
        vyrtest::pumpPollerTicks();

        EXPECT_FLOAT_EQ (real (stereo, parameterId (rawDelaySpreadMs)), 0.0f);
        EXPECT_FLOAT_EQ (real (stereo, parameterId (rawDelayMix)), 33.0f);
        EXPECT_EQ (VYRTestAccess::slot (stereo, 0).stateBlob, storedA);
        EXPECT_EQ (VYRTestAccess::slot (stereo, 1).stateBlob, storedB); // prepare did not prime over the restored B
        EXPECT_TRUE (stereo.getSlotBank().isSlotDirty (0)); // the mix edit against the loaded "Factory/Default"
        stereo.releaseResources();
    }
}

TEST (HostState, RestoreOnAnotherThreadWhileAudioRunsAndSlotsSwitch)
{
    // Some hosts restore from a worker thread. The audio thread takes no lock, so it keeps running;
    // the message thread's slot switches and poller wait for the restore and then go on.
    VYRAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.setParameterWithGesture (parameterId (rawDelayMix), 60.0f);
    const auto state = saved (p);

    // Set false by the worker after its 60 restores; it ends both the audio loop and the
    // message-thread loop below.
    std::atomic<bool> restoring{ true };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            // The buffer is cleared each time, so one block's output is never the next block's
            // input.
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (restoring.load())
            {
                buffer.clear();
                p.processBlock (buffer, midi);
                ++blocks;
            }
        });
    std::thread worker (
        [&]
        {
            // Sixty restores of the same state give the other threads many chances to overlap one.
            for (int i = 0; i < 60; ++i)
                restore (p, state);
            restoring.store (false);
        });
    // Switching to B and back to A and delivering posted messages on this thread makes the
    // message-side work run during restores.
    while (restoring.load())
    {
        p.getSlotBank().selectSlotB();
        vyrtest::pumpPostedMessages();
        p.getSlotBank().selectSlotA();
    }
    // The worker is joined first, since it is the thread that ends both loops.
    worker.join();
    audio.join();

    // At least one block ran, and the state ends with A current and its mix of 60.
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (p.isStateA());
    EXPECT_FLOAT_EQ (real (p, parameterId (rawDelayMix)), 60.0f);
    p.releaseResources();
}
