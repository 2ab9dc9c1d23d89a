// The instance state as a DAW stores it in a project: what the saved bytes hold, and how an instance
// restores them, including bad ones.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
// The first four bytes of every JUCE binary XML block, read as a little-endian int; the first test
// checks the plug-in's own state starts with them too.
constexpr uint32_t kBinaryXmlMagic = 0x21324356; // "VC2!"

/** The plug-in's own state bytes: JUCE's VST3 host keeps them base-64 encoded as "IComponent" in its
    wrapper; the plug-in's VST3 wrapper appends its private data after the document. */
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    // An empty block comes back when the host state is not binary XML or has no "IComponent"
    // child, so callers can assert on its size.
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    juce::MemoryBlock bytes;
    if (head != nullptr)
        if (const auto* component = head->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

/** The document part of the plug-in's state: the binary XML wrapper without the trailing private data. */
juce::MemoryBlock documentBytes (const juce::MemoryBlock& component)
{
    // The 8 bytes are the binary XML header: the magic at offset 0 and the document length at
    // offset 4.
    if (component.getSize() < 8)
        return {};
    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    // The length is clamped to the block, so a header declaring more than is present cannot read
    // past it; for example, a declared length of 100 in a 150-byte block keeps 108 bytes and drops
    // the 42 trailing private bytes.
    return { component.getData(), std::min (static_cast<size_t> (length) + 8, component.getSize()) };
}

// Parses only the binary XML document at the front of the block and returns null when the bytes
// are not binary XML.
std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& component)
{
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

/** Hands `bytes` to the plug-in as its state, the way a host restores a project. */
void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
{
    // Rebuilds the wrapper that componentState reads, so the tests can feed the plug-in any bytes,
    // including edited or corrupt documents.
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

// Turns an edited document back into the binary XML form the plug-in's state uses, so it can be
// passed to setComponentState.
juce::MemoryBlock wrap (const juce::XmlElement& document)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (document, block);
    return block;
}

// -1 lies outside the normalised 0..1 range, so a parameter that cannot be found fails any
// comparison with a real value.
float valueOf (juce::AudioPluginInstance& plugin, const char* id)
{
    auto* parameter = vyrhost::findParameter (plugin, id);
    return parameter != nullptr ? parameter->getValue() : -1.0f;
}

bool processesFiniteAudio (juce::AudioPluginInstance& plugin)
{
    // Two channels of 256 samples; the test runs four blocks so that any state carried from block
    // to block is exercised.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        // The input is written again before each block because processBlock works in place and
        // leaves its output in the buffer.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, std::sin (0.05f * static_cast<float> (i)) * 0.5f);
        // An empty MIDI buffer is enough; only the audio output is checked.
        plugin.processBlock (buffer, midi);
        // The check stops at the first NaN or infinity in either channel.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite (buffer.getSample (ch, i)))
                    return false;
    }
    return true;
}
} // namespace

// Each test builds its own instances through load and prepare from the fixture.
class HostStateTest : public HostTest
{
protected:
    /** A prepared instance whose live state (slot A) differs from the state slot B was primed with. */
    std::unique_ptr<juce::AudioPluginInstance> editedInstance()
    {
        // A failed load is handed back as null so the calling test's ASSERT_NE reports it.
        auto plugin = load();
        if (plugin == nullptr)
            return plugin;
        prepare (*plugin, 48000.0, 512);
        vyrhost::setParameterNormalised (*plugin, parameterId (rawDelayMix), 0.6f);
        vyrhost::setParameterNormalised (*plugin, parameterId (rawDelayReverbDamp), 0.3f);
        // 8/11 picks step 8 of the type parameter's twelve steps, since steps 0..11 map to 0,
        // 1/11, ..., 1.
        vyrhost::setParameterNormalised (*plugin, parameterId (rawDelayType), 8.0f / 11.0f);
        // Bypass on is what makes the saved root carry globalBypassOn="1" in the first test.
        vyrhost::setParameterNormalised (*plugin, parameterId (rawBypassOn), 1.0f);
        return plugin;
    }
};

TEST_F (HostStateTest, SavedStateIsTheBinaryXmlDocumentWithItsParts)
{
    auto plugin = editedInstance();
    ASSERT_NE (plugin, nullptr);
    const auto component = componentState (*plugin);
    ASSERT_GT (component.getSize(), 8u);
    // The component state itself opens with the binary XML magic, not only the host's wrapper
    // around it.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (component.getData()), kBinaryXmlMagic);

    const auto root = documentOf (component);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "VYRStateV2");
    const juce::StringArray rootAttributes{ "isStateA", "uiShortcutsEnabled", "globalBypassOn", "pluginVersion",
                                            "vyrDampDirectionVersion" };
    // Both the count and the order of the attributes are fixed, so adding, removing or reordering
    // an attribute fails here.
    ASSERT_EQ (root->getNumAttributes(), rootAttributes.size());
    for (int i = 0; i < rootAttributes.size(); ++i)
        EXPECT_EQ (root->getAttributeName (i), rootAttributes[i]);
    EXPECT_EQ (root->getStringAttribute ("isStateA"), "1");
    EXPECT_EQ (root->getStringAttribute ("uiShortcutsEnabled"), "1");
    EXPECT_EQ (root->getStringAttribute ("globalBypassOn"), "1");
    EXPECT_EQ (root->getStringAttribute ("pluginVersion"), "1.0.0");

    // Children are checked by position: slot A, slot B, then the UI data.
    ASSERT_EQ (root->getNumChildElements(), 3);
    const char* const children[] = { "STATE_A", "STATE_B", "UI" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (root->getChildElement (i)->getTagName(), children[i]);

    // Each slot is a base-64 binary XML parameter tree without bypass.
    for (int i = 0; i < 2; ++i)
    {
        juce::MemoryBlock slot;
        // Each slot's text is a JUCE MemoryBlock base-64 string, which fromBase64Encoding rejects
        // when it is malformed.
        ASSERT_TRUE (slot.fromBase64Encoding (root->getChildElement (i)->getAllSubText()));
        const auto tree = juce::AudioProcessor::getXmlFromBinary (slot.getData(), static_cast<int> (slot.getSize()));
        ASSERT_NE (tree, nullptr);
        EXPECT_EQ (tree->getTagName(), "VYRParamsV2");
        // 26 parameters per slot: bypass is kept only as the root's globalBypassOn and not inside
        // either slot.
        EXPECT_EQ (tree->getNumChildElements(), 26);
        EXPECT_EQ (tree->getChildByAttribute ("id", parameterId (rawBypassOn)), nullptr);
    }

    const auto* ui = root->getChildElement (2);
    const juce::StringArray uiAttributes{ "presetAPath",    "presetBPath",    "presetA",     "presetB",
                                          "lowerPanelOpen", "mixLevelLocked", "dirtyA",      "dirtyB",
                                          "hasBaselineA",   "hasBaselineB",   "baselineA01", "baselineB01" };
    ASSERT_EQ (ui->getNumAttributes(), uiAttributes.size());
    for (int i = 0; i < uiAttributes.size(); ++i)
        EXPECT_EQ (ui->getAttributeName (i), uiAttributes[i]);
    EXPECT_EQ (ui->getStringAttribute ("presetAPath"), "Factory/Default");
    EXPECT_EQ (ui->getStringAttribute ("mixLevelLocked"), "1");

    juce::StringArray baseline;
    // The baseline is one comma-separated list with a value for each of the 26 slot parameters.
    baseline.addTokens (ui->getStringAttribute ("baselineA01"), ",", "");
    ASSERT_EQ (baseline.size(), 26);
    for (const auto& value : baseline)
        EXPECT_TRUE (value.matchesWildcard ("?.?????????", false)) << value;
}

TEST_F (HostStateTest, RestoringIntoAFreshInstanceAndSavingAgainGivesTheSameState)
{
    // A project that has been saved and reopened once: both slots carry baselines from then on.
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepare (*first, 48000.0, 512);
    // Restoring the instance's own state first gives both slots a baseline, like a project that
    // was saved and reopened.
    setComponentState (*first, componentState (*first));
    vyrhost::setParameterNormalised (*first, parameterId (rawDelayMix), 0.6f);
    vyrhost::setParameterNormalised (*first, parameterId (rawDelayType), 8.0f / 11.0f);
    vyrhost::setParameterNormalised (*first, parameterId (rawBypassOn), 1.0f);
    // Runs the fixture's poller so the edits above reach the state before it is saved.
    letThePluginPollerRun();
    const auto saved = componentState (*first);
    const auto savedRoot = documentOf (saved);
    ASSERT_NE (savedRoot, nullptr);
    EXPECT_EQ (savedRoot->getChildByName ("UI")->getStringAttribute ("hasBaselineB"), "1");
    EXPECT_EQ (savedRoot->getChildByName ("UI")->getStringAttribute ("dirtyA"), "1");

    auto second = load();
    ASSERT_NE (second, nullptr);
    // The second instance is restored before prepare, the order a host uses when it opens a
    // project.
    setComponentState (*second, saved);
    prepare (*second, 48000.0, 512);
    const auto again = componentState (*second);

    // Only the document part is compared; the private data the wrapper appends after it is left
    // out.
    EXPECT_EQ (documentBytes (again), documentBytes (saved));
    const auto root = documentOf (again);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("globalBypassOn"), "1");
    // The spread was never edited, so it checks that an untouched value also comes back as the
    // first instance holds it.
    for (const auto* id : { parameterId (rawDelayMix), parameterId (rawDelayType), parameterId (rawBypassOn),
                            parameterId (rawDelaySpreadMs) })
        EXPECT_FLOAT_EQ (valueOf (*second, id), valueOf (*first, id)) << id;

    // The slots really differ (B holds the state before the edits), so the comparison covers both.
    EXPECT_NE (root->getChildByName ("STATE_A")->getAllSubText(), root->getChildByName ("STATE_B")->getAllSubText());
}

// Slot B's text is replaced with something that is not a valid base-64 state, while A stays valid.
TEST_F (HostStateTest, CorruptSlotBRestoresAsACopyOfA)
{
    auto first = editedInstance();
    ASSERT_NE (first, nullptr);
    auto document = documentOf (componentState (*first));
    ASSERT_NE (document, nullptr);
    auto* ui = document->getChildByName ("UI");
    // Distinct preset paths make it visible whether B's path is copied from A when B is restored.
    ui->setAttribute ("presetAPath", "User/Lead");
    ui->setAttribute ("presetBPath", "User/Other");
    auto* stateB = document->getChildByName ("STATE_B");
    stateB->deleteAllTextElements();
    // The "5000." prefix has the size-then-data form of MemoryBlock's base-64 text, but the data
    // after it is not valid base-64.
    stateB->addTextElement ("5000.this is not base64 of a state");

    auto second = load();
    ASSERT_NE (second, nullptr);
    setComponentState (*second, wrap (*document));
    prepare (*second, 48000.0, 512);

    const auto restored = documentOf (componentState (*second));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getChildByName ("STATE_B")->getAllSubText(),
               restored->getChildByName ("STATE_A")->getAllSubText());
    const auto* restoredUi = restored->getChildByName ("UI");
    // A's preset path, A's baseline and A's values take B's place, and the live slot stays A.
    EXPECT_EQ (restoredUi->getStringAttribute ("presetBPath"), "User/Lead");
    EXPECT_EQ (restoredUi->getStringAttribute ("baselineB01"), restoredUi->getStringAttribute ("baselineA01"));
    EXPECT_EQ (restored->getStringAttribute ("isStateA"), "1");
    EXPECT_FLOAT_EQ (valueOf (*second, parameterId (rawDelayMix)), 0.6f);
}

TEST_F (HostStateTest, HostileStateLeavesTheInstanceUnchangedAndTheHostRunning)
{
    // A fixed seed gives the same 5000 bytes on each run, so a failure can be repeated.
    juce::MemoryBlock random (5000);
    juce::Random (1234).fillBitsRandomly (random.getData(), random.getSize());
    juce::MemoryBlock randomWrapper;
    {
        juce::MemoryOutputStream out (randomWrapper, false);
        // JUCE's stream writes ints little-endian, so the magic and a declared length of 4000 pass
        // the header check and only the text after them is random.
        out.writeInt (static_cast<int> (kBinaryXmlMagic));
        out.writeInt (4000);
        out.write (random.getData(), 4000);
    }

    // Keeps the rest of the saved document intact and swaps in the given text for both slot
    // bodies.
    const auto withSlots = [] (const juce::MemoryBlock& model, const char* a, const char* b)
    {
        auto document = documentOf (model);
        for (auto [tag, text] : { std::pair{ "STATE_A", a }, std::pair{ "STATE_B", b } })
        {
            auto* element = document->getChildByName (tag);
            element->deleteAllTextElements();
            element->addTextElement (text);
        }
        return wrap (*document);
    };

    auto plugin = editedInstance();
    ASSERT_NE (plugin, nullptr);
    // Every case below must leave the document part byte-for-byte as it was before the case ran.
    const auto before = documentBytes (componentState (*plugin));

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // The first two cases use MemoryBlock's size-then-data base-64 form with a size of -1 and a
    // size of 2000000000, around two gigabytes.
    const Case cases[] = {
        { "slots declaring a negative size", withSlots (before, "-1.AAAA", "-1.AAAA") },
        { "slots declaring two gigabytes", withSlots (before, "2000000000.x", "2000000000.x") },
        { "random bytes", random },
        { "random text in a binary XML wrapper", randomWrapper },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setComponentState (*plugin, c.bytes);
        letThePluginPollerRun();
        // A rejected state must leave the live state untouched, including the edited mix and the
        // slot contents.
        EXPECT_EQ (documentBytes (componentState (*plugin)), before);
        EXPECT_FLOAT_EQ (valueOf (*plugin, parameterId (rawDelayMix)), 0.6f);
        // The instance must still produce finite audio after each rejected state.
        EXPECT_TRUE (processesFiniteAudio (*plugin));
    }
    plugin->releaseResources();
}

TEST_F (HostStateTest, MonoInstanceStateReopensOnAStereoTrackWhicheverComesFirst)
{
    // Saved on a mono track: the first prepare left the spread at 0 there.
    auto mono = load();
    ASSERT_NE (mono, nullptr);
    // One input and one output channel, the mono track on which the project is saved.
    prepare (*mono, 44100.0, 256, 1, 1);
    ASSERT_EQ (valueOf (*mono, parameterId (rawDelaySpreadMs)), 0.5f); // 0 ms in the -100..100 ms range
    vyrhost::setParameterNormalised (*mono, parameterId (rawDelayMix), 0.6f);
    vyrhost::setParameterNormalised (*mono, parameterId (rawDelayType), 3.0f / 11.0f);
    letThePluginPollerRun();
    const auto saved = componentState (*mono);
    mono->releaseResources();

    // Hosts restore either before or after prepare, so both orders are run on fresh stereo
    // instances.
    for (const bool restoreFirst : { true, false })
    {
        SCOPED_TRACE (restoreFirst ? "restored before prepare" : "restored after prepare");
        auto stereo = load();
        ASSERT_NE (stereo, nullptr);
        if (restoreFirst)
            setComponentState (*stereo, saved);
        prepare (*stereo, 48000.0, 512, 2, 2);
        if (!restoreFirst)
            setComponentState (*stereo, saved);
        letThePluginPollerRun();

        for (const auto* id : { parameterId (rawDelaySpreadMs), parameterId (rawDelayMix), parameterId (rawDelayType) })
            EXPECT_EQ (valueOf (*stereo, id), valueOf (*mono, id)) << id;
        const auto again = documentOf (componentState (*stereo));
        const auto before = documentOf (saved);
        ASSERT_NE (again, nullptr);
        // Both slots come back byte-identical in text, so prepare in stereo rewrites neither of
        // them.
        for (const auto* slot : { "STATE_A", "STATE_B" })
            EXPECT_EQ (again->getChildByName (slot)->getAllSubText(), before->getChildByName (slot)->getAllSubText())
                << slot;
        EXPECT_TRUE (processesFiniteAudio (*stereo));
        stereo->releaseResources();
    }
}
