// The .qor file: what the writer produces and what the loader accepts and applies.
#include "state/EmbeddedResources.h"
#include "state/PresetFile.h"
#include "state/PresetStoreFixture.h"
#include "state/ParameterTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace
{
/** Parameters hold their values through a normalised float, so a value comes back within rounding. */
float tolerance (float value)
{
    // The tolerance is relative, with a floor of 1: for 77 it is 0.0077, and for 0.5 it stays
    // 1e-4.
    return 1.0e-4f * std::max (1.0f, std::abs (value));
}

/** The shipped "Factory/Default" preset with its PARAM values changed by `values` (nullptr leaves that
    PARAM out), its root tag and attributes replaced, and `extra` lines put before the closing tag. */
juce::String
presetText (const std::map<juce::String, const char*>& values,
            const juce::String& rootAttributes = " filterOffSentinelsVersion=\"1\" vyrDampDirectionVersion=\"1\"",
            const juce::String& rootTag = "VYRParamsV2", const juce::String& extra = {})
{
    // The text starts from the embedded default preset, so each row differs from a real shipped
    // file only where the arguments say.
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource ("Default_qor", size);
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (data, size));

    juce::String text;
    for (auto line : lines)
    {
        // By default the root keeps both version stamps, so no migration alters the values a row
        // sets. Passing fewer attributes lets a row trigger a migration.
        if (line.startsWith ("<VYRParamsV2"))
            line = "<" + rootTag + rootAttributes + ">";
        else if (line.startsWith ("</VYRParamsV2"))
            line = extra + "</" + rootTag + ">";
        else if (line.contains ("<PARAM"))
        {
            // The id is the text between id=" and the next quote. Any PARAM line whose id is not
            // in `values` is copied as it stands.
            const auto id =
                line.fromFirstOccurrenceOf ("id=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            const auto changed = values.find (id);
            // A nullptr value drops the line, leaving that parameter missing from the file.
            if (changed != values.end() && changed->second == nullptr)
                continue;
            if (changed != values.end())
                line = "  <PARAM id=\"" + id + "\" value=\"" + changed->second + "\"/>";
        }
        text << line << "\n";
    }
    return text;
}
} // namespace

// The writer drops the live isStateA property and stamps damp version 1 even though the live tree
// holds 0, without changing the live tree. It writes an XML declaration, a blank line, 27 PARAM
// children that each carry only id and value in that order, CR LF line ends, and values with at
// least one decimal.
TEST_F (PresetStoreTest, WrittenFilesHaveTheDocumentedForm)
{
    processor.getParameterTree().state.setProperty ("isStateA", 1, nullptr);
    processor.getParameterTree().state.setProperty ("vyrDampDirectionVersion", 0, nullptr);
    setReal (parameterId (rawDelayTimeMs), 460.0f);
    setReal (parameterId (rawDelayRateHz), 0.5f);

    const auto target = root.getChildFile ("User/Form.qor");
    const auto result = store->writePresetFile (target);
    ASSERT_EQ (result.code, 0) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_TRUE (processor.getParameterTree().state.hasProperty ("isStateA")) << "the live state is not changed";

    const auto text = target.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VYRParamsV2 ")) << text;
    EXPECT_TRUE (text.endsWith ("</VYRParamsV2>\r\n"));
    // Once every CR LF pair is removed, no lone CR or LF may remain.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "CR LF throughout";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("vyrDampDirectionVersion"), 1);
    EXPECT_EQ (xml->getIntAttribute ("filterOffSentinelsVersion"), 1);
    EXPECT_FALSE (xml->hasAttribute ("isStateA"));
    EXPECT_EQ (xml->getNumChildElements(), 27);
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
    }
    EXPECT_TRUE (text.contains ("<PARAM id=\"vyrDelayTimeMs\" value=\"460.0\"/>"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"vyrDelayRateHz\" value=\"0.5\"/>"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"vyrDelayWetLpf\" value=\"20001.0\"/>"));
}

TEST_F (PresetStoreTest, SavedPresetsReadBackEveryParameterButBypass)
{
    // Unlocked, so that mix and output gain are saved and loaded like every other parameter.
    store->mixLevelLocked = false;
    const std::map<juce::String, float> saved{
        { parameterId (rawInputGain), -3.0f },       { parameterId (rawOutputGain), -6.0f },
        { parameterId (rawTubeMix), 40.0f },         { parameterId (rawDelayTimeMs), 333.0f },
        { parameterId (rawDelaySyncOn), 0.0f },      { parameterId (rawDelayNote), 8.0f },
        { parameterId (rawDelayFeedback), 120.0f },  { parameterId (rawDelayMix), 70.0f },
        { parameterId (rawDelayType), 9.0f },        { parameterId (rawDelayStyle), 2.0f },
        { parameterId (rawDelayTone), 30.0f },       { parameterId (rawDelayWidth), 160.0f },
        { parameterId (rawDelayDrive), 35.0f },      { parameterId (rawDelayMod), 55.0f },
        { parameterId (rawDelayModMode), 1.0f },     { parameterId (rawDelayDuck), 45.0f },
        { parameterId (rawDelayWetHpf), 300.0f },    { parameterId (rawDelayWetLpf), 6000.0f },
        { parameterId (rawDelaySpreadMs), -12.0f },  { parameterId (rawDelayRateHz), 2.0f },
        { parameterId (rawDelayReverbMode), 3.0f },  { parameterId (rawDelayReverbSend), 25.0f },
        { parameterId (rawDelayReverbDecay), 7.0f }, { parameterId (rawDelayReverbDamp), 80.0f },
        { parameterId (rawClipMode), 2.0f },         { parameterId (rawDelayDetune), 20.0f },
    };
    ASSERT_EQ (saved.size(), static_cast<size_t> (kNumSlotParams));

    std::map<juce::String, float> expected;
    for (const auto& [id, value] : saved)
    {
        setReal (id, value);
        // The value is read back after setting, since snapping can move it (for example on a
        // stepped parameter).
        expected[id] = real (id); // as the parameter holds it after snapping
    }
    juce::String key, path;
    ASSERT_EQ (store->saveUserPreset ("Everything", key, path).code, 0);

    ASSERT_TRUE (store->loadPresetFile (store->resolvePresetFile ("Factory/Default")));
    // Loading the default must actually move feedback, otherwise restoring the saved preset would
    // prove nothing.
    ASSERT_NE (real (parameterId (rawDelayFeedback)), expected[parameterId (rawDelayFeedback)]);
    // Bypass is set after the default load, so the final check shows the preset load leaves it
    // alone.
    setReal (parameterId (rawBypassOn), 1.0f);

    ASSERT_TRUE (store->loadPresetFile (store->resolvePresetFile (key)));
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (real (id), value, tolerance (value)) << id;
    EXPECT_EQ (real (parameterId (rawBypassOn)), 1.0f);
}

// Mix holds a NaN while the preset is saved. The file must still load afterwards, restore feedback
// to 77 and leave mix finite.
TEST_F (PresetStoreTest, APresetSavedWhileAHostHeldANaNStillLoads)
{
    store->mixLevelLocked = false;
    setReal (parameterId (rawDelayFeedback), 77.0f);
    parameter (parameterId (rawDelayMix)).setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    juce::String key, path;
    ASSERT_EQ (store->saveUserPreset ("Host NaN", key, path).code, 0);
    ASSERT_TRUE (store->loadPresetFile (store->resolvePresetFile ("Factory/Default")));
    ASSERT_TRUE (store->loadPresetFile (store->resolvePresetFile (key)));
    EXPECT_NEAR (real (parameterId (rawDelayFeedback)), 77.0f, tolerance (77.0f));
    EXPECT_TRUE (std::isfinite (real (parameterId (rawDelayMix))));
}

// Each row sets known live values, writes its text, loads it, and checks the result.
// loadGeneration must grow by one on an accepted load and stay put on a refusal. Damp shows the
// migration order: with the version, 150 is clamped to 100; without it, 150 is clamped and then
// mirrored to 0; with no version stamps at all, 30 becomes 70. The oversized row pads a comment
// with 2^18 copies of an eight-character word, about 2 MiB.
TEST_F (PresetStoreTest, LoaderAppliesOnlyWhatItMayAndRefusesBadFiles)
{
    struct Row
    {
        const char* name;
        juce::String text;
        bool mixLocked;
        bool loads;
        std::map<juce::String, float> expected; // real values after the call
    };
    const Row rows[] = {
        { "bypass in the file is never applied",
          presetText ({ { parameterId (rawBypassOn), "1.0" } }),
          false,
          true,
          { { parameterId (rawBypassOn), 0.0f } } },
        { "mix lock keeps mix and output",
          presetText ({ { parameterId (rawDelayMix), "80.0" },
                        { parameterId (rawOutputGain), "-6.0" },
                        { parameterId (rawDelayFeedback), "70.0" } }),
          true,
          true,
          { { parameterId (rawDelayMix), 33.0f },
            { parameterId (rawOutputGain), -2.0f },
            { parameterId (rawDelayFeedback), 70.0f } } },
        { "unlocked mix and output load",
          presetText ({ { parameterId (rawDelayMix), "80.0" }, { parameterId (rawOutputGain), "-6.0" } }),
          false,
          true,
          { { parameterId (rawDelayMix), 80.0f }, { parameterId (rawOutputGain), -6.0f } } },
        { "out of range is limited",
          presetText ({ { parameterId (rawDelayFeedback), "200" } }),
          false,
          true,
          { { parameterId (rawDelayFeedback), 150.0f } } },
        { "damp above range with the version",
          presetText ({ { parameterId (rawDelayReverbDamp), "150" } }),
          false,
          true,
          { { parameterId (rawDelayReverbDamp), 100.0f } } },
        { "damp without the version is limited then mirrored",
          presetText ({ { parameterId (rawDelayReverbDamp), "150" } }, " filterOffSentinelsVersion=\"1\""),
          false,
          true,
          { { parameterId (rawDelayReverbDamp), 0.0f } } },
        { "old damp direction",
          presetText ({ { parameterId (rawDelayReverbDamp), "30" } }, ""),
          false,
          true,
          { { parameterId (rawDelayReverbDamp), 70.0f } } },
        { "missing entries take defaults",
          presetText ({ { parameterId (rawDelayDetune), nullptr }, { parameterId (rawDelayTone), nullptr } }),
          false,
          true,
          { { parameterId (rawDelayDetune), 0.0f }, { parameterId (rawDelayTone), 50.0f } } },
        { "retired toneTilt entry is accepted",
          presetText ({}, " vyrDampDirectionVersion=\"1\"", "VYRParamsV2", "  <PARAM id=\"toneTilt\" value=\"3\"/>\n"),
          false,
          true,
          { { parameterId (rawDelayFeedback), 50.0f } } },
        { "unknown entry",
          presetText ({}, "", "VYRParamsV2", "  <PARAM id=\"nonsense\" value=\"3\"/>\n"),
          false,
          false,
          {} },
        { "value with letters", presetText ({ { parameterId (rawDelayFeedback), "12abc" } }), false, false, {} },
        { "value that overflows", presetText ({ { parameterId (rawDelayFeedback), "1e999" } }), false, false, {} },
        { "other root tag", presetText ({}, "", "VYRParams"), false, false, {} },
        { "root tag in other case", presetText ({}, "", "vyrparamsv2"), false, false, {} },
        { "a file far larger than any preset (read into memory whole, it could exhaust the host)",
          presetText ({ { parameterId (rawDelayFeedback), "70" } }, " vyrDampDirectionVersion=\"1\"", "VYRParamsV2",
                      "  <!-- " + juce::String::repeatedString ("padding ", 1 << 18) + "-->\n"),
          false,
          false,
          {} },
        { "not XML", "feedback = 70", false, false, {} },
        { "empty file", "", false, false, {} },
        { "a processing instruction before text inside the root (JUCE's parser would never return)",
          "<?xml version=\"1.0\"?>\n<VYRParamsV2><?"
          "?>x<PARAM id=\"vyrDelayFeedback\" value=\"70\"/></VYRParamsV2>\n",
          false,
          false,
          {} },
        { "no other file is read through a document type",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE VYRParamsV2 SYSTEM \"../Other Folder/Entities.dtd\">\n"
          "<VYRParamsV2><PARAM id=\"vyrDelayFeedback\" value=\"&fb;\"/></VYRParamsV2>\n",
          false,
          false,
          {} },
    };

    const auto file = root.getChildFile ("User/Row.qor");
    // The entity file exists at the path the document type names, so a loader that fetched it
    // would have a value to apply. The row still expects a refusal, with feedback left at 10.
    writeText (root.getChildFile ("Other Folder/Entities.dtd"), "<!ENTITY fb \"77\">");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Live values the file's differ from, so a skipped parameter shows.
        for (const auto& [id, value] : std::map<juce::String, float>{ { parameterId (rawBypassOn), 0.0f },
                                                                      { parameterId (rawDelayMix), 33.0f },
                                                                      { parameterId (rawOutputGain), -2.0f },
                                                                      { parameterId (rawDelayFeedback), 10.0f },
                                                                      { parameterId (rawDelayDetune), 40.0f },
                                                                      { parameterId (rawDelayTone), 10.0f },
                                                                      { parameterId (rawDelayReverbDamp), 20.0f } })
            setReal (id, value);
        store->mixLevelLocked = row.mixLocked;
        writeText (file, row.text);
        const auto generation = store->loadGeneration.load();

        EXPECT_EQ (store->loadPresetFile (file), row.loads);
        EXPECT_EQ (store->loadGeneration.load(), generation + (row.loads ? 1 : 0));
        for (const auto& [id, value] : row.expected)
            EXPECT_NEAR (real (id), value, tolerance (value)) << id;
        if (!row.loads)
        {
            EXPECT_NEAR (real (parameterId (rawDelayFeedback)), 10.0f, tolerance (10.0f))
                << "a refused file changes nothing";
        }
    }

    // An empty File, a folder and a path that does not exist are each refused.
    for (const auto& notAFile : { juce::File(), root.getChildFile ("User"), root.getChildFile ("User/Missing.qor") })
        EXPECT_FALSE (store->loadPresetFile (notAFile)) << notAFile.getFullPathName();
}

// A refusal says why, from the same reading that refuses: the clause follows the file's path in a
// message, so a tool can name the file and the fault in one line.
TEST_F (PresetStoreTest, ARefusedFileIsRefusedWithWhy)
{
    // PresetFile::read reports refusals as a clause that follows the file's path, and leaves
    // `values` empty. A repeat differs from the default preset's mix, so it counts as two
    // different values. The size case is a single byte past 1 MiB.
    struct Row
    {
        const char* name;
        juce::String text;
        const char* problem;
    };
    const Row rows[] = {
        { "not XML", "feedback = 70", "is not a preset file: it is not XML" },
        { "empty", "", "is not a preset file: it is empty" },
        { "another root", "<foo/>",
          "is not a preset file: its root element is \"foo\", a preset's is \"VYRParamsV2\"" },
        { "the root in lower case", presetText ({}, "", "vyrparamsv2"),
          "is not a preset file: its root element is \"vyrparamsv2\", a preset's is \"VYRParamsV2\"" },
        { "an unknown entry", presetText ({}, "", "VYRParamsV2", "  <PARAM id=\"nonsense\" value=\"3\"/>\n"),
          "is not a preset file: it sets \"nonsense\", which is not a parameter of the plug-in" },
        { "an element that is no entry", presetText ({}, "", "VYRParamsV2", "  <SLOT/>\n"),
          "is not a preset file: it holds a \"SLOT\" element, where a preset holds only PARAM entries" },
        { "an entry without a value", presetText ({}, "", "VYRParamsV2", "  <PARAM id=\"vyrDelayMix\"/>\n"),
          "is not a preset file: a PARAM entry lacks its id or its value" },
        { "a value with letters", presetText ({ { parameterId (rawDelayFeedback), "12abc" } }),
          "is not a preset file: it gives \"vyrDelayFeedback\" the value \"12abc\", which is not a finite number" },
        { "one parameter set twice", presetText ({}, "", "VYRParamsV2", "  <PARAM id=\"vyrDelayMix\" value=\"3\"/>\n"),
          "is not a preset file: it gives \"vyrDelayMix\" two different values" },
        { "a document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE VYRParamsV2>\n<VYRParamsV2/>\n",
          "is not a preset file: it holds a document type or another declaration" },
        { "far larger than any preset", juce::String::repeatedString (" ", (1 << 20) + 1) + "<VYRParamsV2/>",
          "is not a preset file: it is larger than 1 MB" },
    };

    const auto file = root.getChildFile ("User/Row.qor");
    PresetFile::ParameterValues values;
    for (const auto& row : rows)
    {
        writeText (file, row.text);
        juce::String problem;
        EXPECT_FALSE (PresetFile::read (file, processor.getParameterTree(), values, problem)) << row.name;
        EXPECT_EQ (problem, row.problem) << row.name;
        EXPECT_TRUE (values.empty()) << row.name;
    }

    juce::String problem;
    EXPECT_FALSE (PresetFile::read (root.getChildFile ("User"), processor.getParameterTree(), values, problem));
    EXPECT_EQ (problem, "is a folder, not a preset file");
    EXPECT_FALSE (
        PresetFile::read (root.getChildFile ("User/Missing.qor"), processor.getParameterTree(), values, problem));
    EXPECT_EQ (problem, "does not exist");

    // Neither is opened: a FIFO without a writer would wait for ever, a device never ends.
    const auto fifo = root.getChildFile ("User/Fifo.qor"), device = root.getChildFile ("User/Random.qor");
    // POSIX calls. The symlink is followed, so the type reported is that of its target, a
    // character device.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (symlink ("/dev/urandom", device.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (PresetFile::read (fifo, processor.getParameterTree(), values, problem));
    EXPECT_EQ (problem, "is a FIFO, not a regular file");
    EXPECT_FALSE (PresetFile::read (device, processor.getParameterTree(), values, problem));
    EXPECT_EQ (problem, "is a character device, not a regular file");

    writeText (file, presetText ({ { parameterId (rawDelayFeedback), "70" } }));
    // An accepted read clears `problem` and yields one value per slot parameter.
    EXPECT_TRUE (PresetFile::read (file, processor.getParameterTree(), values, problem));
    EXPECT_EQ (problem, "") << "an accepted file leaves no problem behind";
    EXPECT_EQ (values.size(), static_cast<size_t> (kNumSlotParams));
}
