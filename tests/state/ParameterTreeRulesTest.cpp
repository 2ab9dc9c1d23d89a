/*
 * Tests the free functions that guard and reshape the preset ValueTree: strict number parsing,
 * validation of preset XML, completion of a tree to one clamped entry per parameter, replacement
 * of non-finite values, the damp and filter version migrations, single-entry edits, reset to
 * defaults, and binary serialisation. Each test builds a tree or XML element from literal text and
 * reads entries back by their "id" property. A processor is created only to supply the parameter
 * tree whose ids, ranges and defaults the rules consult.
 */
#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTreeRules.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Returns an invalid ValueTree when the text does not parse, which lets the failure tests pass
// unparsable input straight through.
juce::ValueTree treeFromText (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree{};
}

// Counts direct children only, so entries nested under another element such as G are not included.
int countEntries (const juce::ValueTree& tree, const juce::String& id)
{
    int count = 0;
    for (const auto child : tree)
        if (child.getProperty ("id").toString() == id)
            ++count;
    return count;
}

// Returns -12345 when the entry or its value is missing, a number no test expects, so a dropped
// entry fails the comparison.
double entryValue (const juce::ValueTree& tree, const juce::String& id)
{
    return static_cast<double> (tree.getChildWithProperty ("id", id).getProperty ("value", -12345.0));
}
} // namespace

// A number is accepted only if it is a plain decimal: surrounding whitespace is allowed, as are an
// optional sign, digits on at least one side of an optional point, and an exponent that has
// digits. Hex, a comma, inf, nan, trailing text, an inner space, a doubled sign, and 1e999 (which
// overflows double) are all refused.
TEST (ParameterTreeRules, StrictNumbersAcceptOnlyPlainFiniteDecimals)
{
    struct Case
    {
        const char* text;
        bool accepted;
        double value;
    };
    const Case cases[] = {
        { "42", true, 42.0 },       { "  -0.5 ", true, -0.5 }, { "5.", true, 5.0 },   { ".5", true, 0.5 },
        { "1.5E+3", true, 1500.0 }, { "+7e-1", true, 0.7 },    { "", false, 0 },      { ".", false, 0 },
        { "-", false, 0 },          { "1e", false, 0 },        { "0x10", false, 0 },  { "1,5", false, 0 },
        { "inf", false, 0 },        { "nan", false, 0 },       { "1e999", false, 0 }, { "12abc", false, 0 },
        { "1 2", false, 0 },        { "e5", false, 0 },        { "--1", false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Starts at -1 so that an accepted value is visibly written. `out` is checked only when
        // the text was accepted.
        double out = -1.0;
        EXPECT_EQ (parseStrictNumber (c.text, out), c.accepted);
        if (c.accepted)
        {
            EXPECT_DOUBLE_EQ (out, c.value);
        }
    }
}

// The root tag and the PARAM tag match in any letter case, and extra attributes are tolerated. Any
// other element, text, a nested child, a missing or empty id or value, an unknown id, a bad
// number, or a repeat with a different numeric value makes the file invalid. A repeat of 50 and
// 50.0 is accepted because the numbers are compared, not the text.
TEST (ParameterTreeRules, ValidationChecksStructureIdentifiersNumbersAndRepeats)
{
    VYRAudioProcessor processor;
    struct Case
    {
        const char* name;
        const char* xml;
        bool valid;
    };
    const Case cases[] = {
        { "plain entries", R"(<VYRParamsV2 a="1"><PARAM id="vyrDelayMix" value="50"/></VYRParamsV2>)", true },
        { "root in other case", R"(<vyrparamsv2><PARAM id="vyrDelayMix" value="50"/></vyrparamsv2>)", true },
        { "param tag in other case", R"(<VYRParamsV2><param id="vyrDelayMix" value="50" x="y"/></VYRParamsV2>)", true },
        { "no children", R"(<VYRParamsV2/>)", true },
        { "wrong root", R"(<VYRStateV2><PARAM id="vyrDelayMix" value="50"/></VYRStateV2>)", false },
        { "other child element", R"(<VYRParamsV2><UI/></VYRParamsV2>)", false },
        { "text child", R"(<VYRParamsV2>hello</VYRParamsV2>)", false },
        { "param with a child", R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="5"><X/></PARAM></VYRParamsV2>)", false },
        { "missing value", R"(<VYRParamsV2><PARAM id="vyrDelayMix"/></VYRParamsV2>)", false },
        { "missing id", R"(<VYRParamsV2><PARAM value="1"/></VYRParamsV2>)", false },
        { "empty id", R"(<VYRParamsV2><PARAM id="" value="1"/></VYRParamsV2>)", false },
        { "unknown id", R"(<VYRParamsV2><PARAM id="warp" value="1"/></VYRParamsV2>)", false },
        { "legacy id without legacy list", R"(<VYRParamsV2><PARAM id="toneTilt" value="1"/></VYRParamsV2>)", false },
        { "bad number", R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="12abc"/></VYRParamsV2>)", false },
        { "overflowing number", R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="1e999"/></VYRParamsV2>)", false },
        { "repeat with equal numbers",
          R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="50"/><PARAM id="vyrDelayMix" value="50.0"/></VYRParamsV2>)",
          true },
        { "repeat with different numbers",
          R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="50"/><PARAM id="vyrDelayMix" value="51"/></VYRParamsV2>)",
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = juce::parseXML (juce::String (c.xml));
        ASSERT_NE (xml, nullptr);
        // The third argument lists extra ids allowed through. It is empty here, so the legacy
        // toneTilt counts as unknown.
        EXPECT_EQ (validatePresetXml (*xml, processor.getParameterTree(), {}), c.valid);
    }

    const auto legacy = juce::parseXML (
        juce::String (R"(<VYRParamsV2><PARAM id="toneTilt" value="1"/><PARAM id="trafoOn" value="0"/></VYRParamsV2>)"));
    // With trafoOn and toneTilt on the list, the same legacy entries validate.
    EXPECT_TRUE (validatePresetXml (*legacy, processor.getParameterTree(), { "trafoOn", "toneTilt" }));
}

// Completion keeps the root's own attributes and the first of any duplicate (50, not 80). It
// clamps out-of-range values to the range (99999 becomes 8000, and -20 becomes 0), drops legacy
// entries and the excluded bypass id, and leaves elements that are not PARAM in place.
TEST (ParameterTreeRules, CompletionKeepsOneClampedEntryPerParameterAndFillsDefaults)
{
    VYRAudioProcessor processor;
    auto& state = processor.getParameterTree();
    auto tree = treeFromText (R"(<VYRParamsV2 keep="me">
        <PARAM id="vyrDelayMix" value="50"/>
        <PARAM id="vyrDelayMix" value="80"/>
        <PARAM id="vyrDelayTimeMs" value="99999"/>
        <PARAM id="vyrDelayFeedback" value="-20"/>
        <PARAM id="toneTilt" value="3"/>
        <PARAM id="bypassOn" value="1"/>
        <OTHER id="x"/>
    </VYRParamsV2>)");
    ASSERT_TRUE (completeParameterTree (tree, state, { parameterId (rawBypassOn) }));

    EXPECT_EQ (tree.getProperty ("keep").toString(), "me");
    EXPECT_EQ (countEntries (tree, parameterId (rawDelayMix)), 1);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayMix)), 50.0);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayTimeMs)), 8000.0);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayFeedback)), 0.0);
    EXPECT_EQ (countEntries (tree, "toneTilt"), 0);
    EXPECT_EQ (countEntries (tree, parameterId (rawBypassOn)), 0);
    EXPECT_TRUE (tree.getChildWithName ("OTHER").isValid());

    // Every other parameter is there once, at its default (not its live value).
    processor.setParameterWithGesture (parameterId (rawDelayDetune), 77.0f);
    auto sparse = treeFromText (R"(<VYRParamsV2/>)");
    ASSERT_TRUE (completeParameterTree (sparse, state, { parameterId (rawBypassOn) }));
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->paramID);
        // Every parameter appears exactly once, except bypass, which was passed as excluded and so
        // must be absent.
        EXPECT_EQ (countEntries (sparse, ranged->paramID), ranged->paramID == parameterId (rawBypassOn) ? 0 : 1);
    }
    EXPECT_DOUBLE_EQ (entryValue (sparse, parameterId (rawDelayDetune)), 0.0);
    EXPECT_DOUBLE_EQ (entryValue (sparse, parameterId (rawDelayTimeMs)), 250.0);
    EXPECT_DOUBLE_EQ (entryValue (sparse, parameterId (rawDelayNote)), 5.0);
}

// Entries tagged param or Param are treated like PARAM: they are clamped (400 becomes 100), the
// first occurrence wins across spellings, and excluded or unknown ids are dropped. Each surviving
// entry is retagged PARAM, and the tree ends with one child per parameter except bypass.
TEST (ParameterTreeRules, CompletionTakesEntriesTaggedInAnyLetterCase)
{
    VYRAudioProcessor processor;
    struct Case
    {
        const char* name;
        const char* entries;
        double mix; // completed value of vyrDelayMix
    };
    const Case cases[] = {
        { "lower-case entry keeps its value", R"(<param id="vyrDelayMix" value="40" extra="e"/>)", 40.0 },
        { "mixed-case entry is clamped like any other", R"(<Param id="vyrDelayMix" value="400"/>)", 100.0 },
        { "first occurrence wins across spellings",
          R"(<PARAM id="vyrDelayMix" value="30"/><param id="vyrDelayMix" value="30.0"/>)", 30.0 },
        { "lower-case bypass and unknown entries are dropped",
          R"(<param id="bypassOn" value="1"/><param id="warp" value="1"/><param id="vyrDelayMix" value="60"/>)", 60.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = treeFromText (juce::String ("<VYRParamsV2>") + c.entries + "</VYRParamsV2>");
        ASSERT_TRUE (completeParameterTree (tree, processor.getParameterTree(), { parameterId (rawBypassOn) }));
        EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayMix)), c.mix);
        EXPECT_EQ (countEntries (tree, parameterId (rawDelayMix)), 1);
        EXPECT_EQ (countEntries (tree, parameterId (rawBypassOn)) + countEntries (tree, "warp"), 0);
        EXPECT_EQ (tree.getNumChildren(), processor.getParameters().size() - 1);
        for (const auto child : tree)
            EXPECT_EQ (child.getType().toString(), "PARAM") << child.getProperty ("id").toString();
    }

    // The entry keeps its other attributes when it is rewritten.
    auto tree = treeFromText (R"(<VYRParamsV2><param id="vyrDelayMix" value="40" extra="e"/></VYRParamsV2>)");
    ASSERT_TRUE (completeParameterTree (tree, processor.getParameterTree(), { parameterId (rawBypassOn) }));
    EXPECT_EQ (tree.getChildWithProperty ("id", parameterId (rawDelayMix)).getProperty ("extra").toString(), "e");
}

// Only direct-child entries of known parameters are touched. A NaN or infinite double, or the text
// "nan", becomes the default of 25, while finite values, even out of range ones, are left for
// completion to clamp. The unknown "warp" entry and the entry nested in G keep their "nan".
TEST (ParameterTreeRules, NonFiniteValuesOfKnownParametersBecomeTheirDefaults)
{
    VYRAudioProcessor processor;
    struct Case
    {
        const char* name;
        juce::var value;
        double expected;
    };
    const Case cases[] = {
        { "NaN number", std::numeric_limits<double>::quiet_NaN(), 25.0 },
        { "infinite number", -std::numeric_limits<double>::infinity(), 25.0 },
        { "NaN text", "nan", 25.0 },
        { "finite number", 40.0, 40.0 },
        { "out-of-range number is left to completion", 400.0, 400.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = treeFromText (R"(<VYRParamsV2><PARAM id="vyrDelayMix"/><PARAM id="warp" value="nan"/>
            <G><PARAM id="vyrDelayTone" value="nan"/></G></VYRParamsV2>)");
        // The mix entry is parsed without a value so that each case can store a var of any type,
        // including a double NaN that XML text could not carry.
        tree.getChild (0).setProperty ("value", c.value, nullptr);
        replaceNonFiniteValues (tree, processor.getParameterTree());
        EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayMix)), c.expected);
        EXPECT_EQ (tree.getChildWithProperty ("id", "warp").getProperty ("value").toString(), "nan");
        EXPECT_EQ (tree.getChildWithName ("G").getChild (0).getProperty ("value").toString(), "nan");
    }
}

// Each case must fail and leave the tree equivalent to its copy. The lower-case root that
// validatePresetXml accepts is refused here, as is an invalid tree.
TEST (ParameterTreeRules, CompletionFailsWithoutTouchingTheTree)
{
    VYRAudioProcessor processor;
    struct Case
    {
        const char* name;
        const char* xml;
    };
    const Case cases[] = {
        { "type in other case", R"(<vyrparamsv2><PARAM id="vyrDelayMix" value="50"/></vyrparamsv2>)" },
        { "bad number", R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="12abc"/></VYRParamsV2>)" },
        { "infinite number", R"(<VYRParamsV2><PARAM id="vyrDelayMix" value="1e999"/></VYRParamsV2>)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = treeFromText (c.xml);
        const auto before = tree.createCopy();
        EXPECT_FALSE (completeParameterTree (tree, processor.getParameterTree(), { parameterId (rawBypassOn) }));
        EXPECT_TRUE (tree.isEquivalentTo (before));
    }
    juce::ValueTree invalid;
    EXPECT_FALSE (completeParameterTree (invalid, processor.getParameterTree(), {}));
}

// The stored damp is clamped to 0..100 and then mirrored to 100 minus the value. So 30 gives 70,
// 150 is clamped to 100 and gives 0, -20 is clamped to 0 and gives 100, and "nan" gives 50. The
// nested G entry is migrated too (10 becomes 90). The version stamp of 1 makes a second call a
// no-op.
TEST (ParameterTreeRules, DampMigrationMirrorsOnceAndClampsOddValues)
{
    struct Case
    {
        const char* stored;
        double migrated;
    };
    const Case cases[] = { { "30", 70.0 }, { "150", 0.0 }, { "-20", 100.0 }, { "nan", 50.0 }, { "0", 100.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        auto tree = treeFromText (juce::String (R"(<VYRParamsV2><PARAM id="vyrDelayReverbDamp" value=")") + c.stored +
                                  R"("/><G><PARAM id="vyrDelayReverbDamp" value="10"/></G></VYRParamsV2>)");
        migrateDampDirection (tree);
        EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayReverbDamp)), c.migrated);
        EXPECT_DOUBLE_EQ (entryValue (tree.getChildWithName ("G"), parameterId (rawDelayReverbDamp)), 90.0);
        EXPECT_EQ (static_cast<int> (tree.getProperty ("vyrDampDirectionVersion")), 1);

        migrateDampDirection (tree);
        EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayReverbDamp)), c.migrated);
    }

    // A tree already stamped with version 1 keeps its stored 30 unchanged.
    auto current = treeFromText (
        R"(<VYRParamsV2 vyrDampDirectionVersion="1"><PARAM id="vyrDelayReverbDamp" value="30"/></VYRParamsV2>)");
    migrateDampDirection (current);
    EXPECT_DOUBLE_EQ (entryValue (current, parameterId (rawDelayReverbDamp)), 30.0);
}

// A missing version is stamped 1 without altering the 0 value. An explicit version of 0 is left as
// it is.
TEST (ParameterTreeRules, FilterSentinelMigrationOnlyStampsMissingVersions)
{
    auto missing = treeFromText (R"(<VYRParamsV2><PARAM id="vyrDelayWetHpf" value="0"/></VYRParamsV2>)");
    migrateFilterOffSentinels (missing);
    EXPECT_EQ (static_cast<int> (missing.getProperty ("filterOffSentinelsVersion")), 1);
    EXPECT_DOUBLE_EQ (entryValue (missing, parameterId (rawDelayWetHpf)), 0.0);

    auto zero = treeFromText (R"(<VYRParamsV2 filterOffSentinelsVersion="0"/>)");
    migrateFilterOffSentinels (zero);
    EXPECT_EQ (static_cast<int> (zero.getProperty ("filterOffSentinelsVersion")), 0);
}

// Stripping removes the isStateA property and the direct bypassOn, trafoOn and toneTilt entries,
// but keeps the bypassOn nested in G and the real mix entry.
TEST (ParameterTreeRules, EntryEditsStripCopyAndBackfillDirectChildrenOnly)
{
    auto tree = treeFromText (R"(<VYRParamsV2 isStateA="1">
        <PARAM id="bypassOn" value="1"/><PARAM id="trafoOn" value="1"/><PARAM id="toneTilt" value="2"/>
        <PARAM id="vyrDelayMix" value="40"/><G><PARAM id="bypassOn" value="1"/></G>
    </VYRParamsV2>)");
    stripLegacyStateEntries (tree);
    EXPECT_FALSE (tree.hasProperty ("isStateA"));
    EXPECT_EQ (countEntries (tree, parameterId (rawBypassOn)) + countEntries (tree, "trafoOn") +
                   countEntries (tree, "toneTilt"),
               0);
    EXPECT_EQ (countEntries (tree.getChildWithName ("G"), parameterId (rawBypassOn)), 1);
    EXPECT_EQ (countEntries (tree, parameterId (rawDelayMix)), 1);

    const auto source = treeFromText (
        R"(<VYRParamsV2><PARAM id="bypassOn" value="1" extra="e"/><PARAM id="vyrDelayDetune" value="60"/></VYRParamsV2>)");
    // The copy carries the whole entry, extra attributes included. It reports false and adds
    // nothing when the source has no entry for the id.
    EXPECT_TRUE (copyParamEntry (source, tree, parameterId (rawBypassOn)));
    EXPECT_EQ (tree.getChildWithProperty ("id", parameterId (rawBypassOn)).getProperty ("extra").toString(), "e");
    EXPECT_FALSE (copyParamEntry (source, tree, parameterId (rawDelayMix)));
    EXPECT_EQ (countEntries (tree, parameterId (rawDelayMix)), 0);

    // Backfill adds an entry with the given value, not the source's 60, when the source has the id
    // and the target lacks it. A second call leaves the 0 in place, and an id the source lacks
    // (tone) adds nothing.
    backfillParamEntry (source, tree, parameterId (rawDelayDetune), 0.0f);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayDetune)), 0.0);
    backfillParamEntry (source, tree, parameterId (rawDelayDetune), 9.0f);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayDetune)), 0.0);
    backfillParamEntry (source, tree, parameterId (rawDelayTone), 9.0f);
    EXPECT_EQ (countEntries (tree, parameterId (rawDelayTone)), 0);

    // The tree has no tone entry, so a new PARAM child is created to hold 12.
    setParamEntryValue (tree, parameterId (rawDelayTone), 12.0);
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayTone)), 12.0);
    EXPECT_EQ (tree.getChild (tree.getNumChildren() - 1).getType().toString(), "PARAM");
}

// Reset sets every known entry at any depth to its default (mix 25, time 250) and leaves the
// unknown "mystery" at 7.
TEST (ParameterTreeRules, ResetSetsKnownEntriesAnywhereToDefaults)
{
    VYRAudioProcessor processor;
    auto tree = treeFromText (R"(<VYRParamsV2>
        <PARAM id="vyrDelayMix" value="90"/><PARAM id="mystery" value="7"/>
        <G><PARAM id="vyrDelayTimeMs" value="1234"/></G>
    </VYRParamsV2>)");
    resetParamValuesToDefaults (tree, processor.getParameterTree());
    EXPECT_DOUBLE_EQ (entryValue (tree, parameterId (rawDelayMix)), 25.0);
    EXPECT_DOUBLE_EQ (entryValue (tree, "mystery"), 7.0);
    EXPECT_DOUBLE_EQ (entryValue (tree.getChildWithName ("G"), parameterId (rawDelayTimeMs)), 250.0);

    juce::MemoryBlock block;
    // The serialised block must read back through JUCE's binary XML reader as an equivalent tree.
    // An invalid tree returns false and leaves the block empty.
    EXPECT_TRUE (serialiseStateTree (tree, block));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (juce::ValueTree::fromXml (*xml).isEquivalentTo (tree));
    EXPECT_FALSE (serialiseStateTree (juce::ValueTree(), block));
    EXPECT_TRUE (block.isEmpty());
}
