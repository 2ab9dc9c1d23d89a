// The host state: both A/B slots with their keys, modified flags and baselines, and the instance-level
// flags, as the XML document "VYRStateV2" inside JUCE's binary XML wrapper. Restoring reads and checks
// both slots before anything changes, recovers from one bad slot and changes nothing when neither
// slot can be used. Both calls run on the host's message thread and hold slotLock throughout.

#include "state/ParameterTreeRules.h"
#include "state/ProductVersion.h"
#include "state/SlotBank.h"
#include "state/StateBlobReader.h"
#include "state/ParameterTable.h"

#include <locale>
#include <sstream>

namespace
{
constexpr int kRestoreSuppressMs = 300;
constexpr int kBaselineDecimals = 9;
constexpr const char* kDampId = parameterId (rawDelayReverbDamp);

/** One slot as the reader found it in the document. */
struct ParsedStateSlot
{
    juce::MemoryBlock blob;
    juce::ValueTree tree;
    juce::String presetKey{ kDefaultPresetKey };
    std::vector<float> baseline;
    bool valid = false;
    bool dirty = false;
};

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag)
{
    for (const auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

/** Decodes, validates, migrates and completes one stored slot state into `slot.blob` and `slot.tree`. */
bool readSlotTree (const juce::XmlElement& root, const juce::String& letter,
                   const juce::AudioProcessorValueTreeState& state, ParsedStateSlot& slot)
{
    const auto* element = findChildIgnoringCase (root, "STATE_" + letter);
    if (element == nullptr)
        return false;

    juce::MemoryBlock decoded;
    if (!decodeBase64Block (element->getAllSubText(), decoded, kMaxSlotBlobBytes))
        return false;

    const auto xml = readXmlFromBinary (decoded.getData(), decoded.getSize());
    // Projects saved by older versions still carry the retired "trafoOn" and "toneTilt" entries;
    // they pass here and are dropped by completion and stripping below.
    if (xml == nullptr || !validatePresetXml (*xml, state, { "trafoOn", "toneTilt" }))
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    migrateDampDirection (tree);
    migrateFilterOffSentinels (tree);
    if (!completeParameterTree (tree, state, { parameterId (rawBypassOn) }))
        return false;
    stripLegacyStateEntries (tree);
    if (!serialiseStateTree (tree, slot.blob))
        return false;

    slot.tree = tree;
    return true;
}

/** The stored baseline of a slot, when the document has a complete and readable one. */
bool readStoredBaseline (const juce::XmlElement& root, const juce::XmlElement& ui, const juce::String& letter,
                         const std::array<juce::String, kNumSlotParams>& ids, std::vector<float>& baseline)
{
    if (!ui.getBoolAttribute ("hasBaseline" + letter, false))
        return false;

    juce::StringArray tokens;
    tokens.addTokens (ui.getStringAttribute ("baseline" + letter + "01"), ",", "");
    if (tokens.size() != kNumSlotParams)
        return false;

    std::vector<float> values (static_cast<size_t> (kNumSlotParams), 0.0f);
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        double number = 0.0;
        if (!parseStrictNumber (tokens[i], number))
            return false;
        values[static_cast<size_t> (i)] = static_cast<float> (juce::jlimit (0.0, 1.0, number));
    }

    // Documents from before the damping direction changed stored its baseline mirrored.
    if (root.getIntAttribute ("vyrDampDirectionVersion", 0) < 1)
        for (int i = 0; i < kNumSlotParams; ++i)
            if (ids[static_cast<size_t> (i)] == kDampId)
                values[static_cast<size_t> (i)] = 1.0f - values[static_cast<size_t> (i)];

    baseline = std::move (values);
    return true;
}

/** A baseline taken from the slot's own state, for documents without a usable stored one. */
std::vector<float> deriveBaseline (const juce::ValueTree& tree, const std::array<juce::String, kNumSlotParams>& ids,
                                   const std::array<juce::RangedAudioParameter*, kNumSlotParams>& parameters)
{
    std::vector<float> values (static_cast<size_t> (kNumSlotParams), 0.0f);
    for (size_t i = 0; i < static_cast<size_t> (kNumSlotParams); ++i)
    {
        const auto entry = tree.getChildWithProperty ("id", ids[i]);
        const auto real =
            entry.isValid() ? static_cast<float> (static_cast<double> (entry.getProperty ("value", 0.0))) : 0.0f;
        const auto& range = parameters[i]->getNormalisableRange();
        values[i] = range.convertTo0to1 (range.snapToLegalValue (real));
    }
    return values;
}

juce::String formatBaselineValue (float value)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text.setf (std::ios_base::fixed);
    text.precision (kBaselineDecimals);
    text << static_cast<double> (value);
    return text.str();
}
} // namespace

//==============================================================================
juce::String SlotBank::formatSlotBaseline (int slot) const
{
    const auto& source = slots[static_cast<size_t> (clampSlotIndex (slot))];
    juce::StringArray values;
    for (const auto& value : source.baseline)
        values.add (formatBaselineValue (value.load()));
    return values.joinIntoString (",");
}

void SlotBank::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (slotLock);
    const int current = currentSlot.load();

    juce::XmlElement root ("VYRStateV2");
    root.setAttribute ("isStateA", current == 0 ? 1 : 0);
    root.setAttribute ("uiShortcutsEnabled", uiShortcutsEnabled.load() ? 1 : 0);
    root.setAttribute ("globalBypassOn", bypassValue->load() > 0.5f ? 1 : 0);

    juce::MemoryBlock live;
    captureLiveStateBlob (live);
    juce::String textA, textB;
    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        slots[static_cast<size_t> (current)].stateBlob = std::move (live);
        textA = slots[0].stateBlob.toBase64Encoding();
        textB = slots[1].stateBlob.toBase64Encoding();
    }
    root.createNewChildElement ("STATE_A")->addTextElement (textA);
    root.createNewChildElement ("STATE_B")->addTextElement (textB);

    root.setAttribute ("pluginVersion", kPluginVersion);
    root.setAttribute ("vyrDampDirectionVersion", 1);

    auto* ui = root.createNewChildElement ("UI");
    juce::String keyA, keyB;
    {
        const juce::ScopedLock kl (presetKeyLock);
        keyA = slots[0].presetKey;
        keyB = slots[1].presetKey;
    }
    ui->setAttribute ("presetAPath", keyA);
    ui->setAttribute ("presetBPath", keyB);
    ui->setAttribute ("presetA", keyA);
    ui->setAttribute ("presetB", keyB);
    ui->setAttribute ("lowerPanelOpen", lowerPanelOpen.load() ? 1 : 0);
    ui->setAttribute ("mixLevelLocked", presetStore.mixLevelLocked.load() ? 1 : 0);
    ui->setAttribute ("dirtyA", slots[0].dirty.load() ? 1 : 0);
    ui->setAttribute ("dirtyB", slots[1].dirty.load() ? 1 : 0);
    ui->setAttribute ("hasBaselineA", slots[0].hasBaseline.load() ? 1 : 0);
    ui->setAttribute ("hasBaselineB", slots[1].hasBaseline.load() ? 1 : 0);
    ui->setAttribute ("baselineA01", formatSlotBaseline (0));
    ui->setAttribute ("baselineB01", formatSlotBaseline (1));

    juce::AudioProcessor::copyXmlToBinary (root, destData);
}

void SlotBank::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock sl (slotLock);

    // A project can hold any bytes at all: nothing read from it may throw into the host.
    try
    {
        if (sizeInBytes <= 0)
            return;
        const auto root = readXmlFromBinary (data, static_cast<size_t> (sizeInBytes));
        if (root == nullptr || !root->getTagName().equalsIgnoreCase ("VYRStateV2"))
            return;

        const auto* ui = findChildIgnoringCase (*root, "UI");
        std::array<ParsedStateSlot, 2> records;
        const char* const letters[] = { "A", "B" };

        for (size_t s = 0; s < records.size(); ++s)
        {
            auto& r = records[s];
            const juce::String letter (letters[s]);
            if (!readSlotTree (*root, letter, parameterState, r))
                continue;
            r.valid = true;

            if (ui != nullptr)
            {
                if (ui->hasAttribute ("preset" + letter + "Path"))
                    r.presetKey = ui->getStringAttribute ("preset" + letter + "Path");
                else if (ui->hasAttribute ("preset" + letter))
                    r.presetKey = ui->getStringAttribute ("preset" + letter);
            }

            if (ui != nullptr && readStoredBaseline (*root, *ui, letter, slotParamIds, r.baseline))
            {
                r.dirty = ui->getBoolAttribute ("dirty" + letter, false);
            }
            else
            {
                r.baseline = deriveBaseline (r.tree, slotParamIds, slotParams);
                r.dirty = false;
            }
        }

        if (!records[0].valid && !records[1].valid)
            return;

        int current = root->getBoolAttribute ("isStateA", true) ? 0 : 1;
        if (!records[static_cast<size_t> (current)].valid)
            current = 1 - current;
        for (size_t s = 0; s < records.size(); ++s)
            if (!records[s].valid)
                records[s] = records[1 - s];

        const bool bypass = root->hasAttribute ("globalBypassOn") ? root->getBoolAttribute ("globalBypassOn")
                                                                  : bypassValue->load() >= 0.5f;

        {
            const juce::SpinLock::ScopedLockType bl (blobLock);
            slots[0].stateBlob = records[0].blob;
            slots[1].stateBlob = records[1].blob;
        }

        suppressDirtyTracking (kRestoreSuppressMs);
        currentSlot.store (current);
        uiShortcutsEnabled.store (root->getIntAttribute ("uiShortcutsEnabled", 1) != 0);
        presetStore.mixLevelLocked.store (ui == nullptr || ui->getBoolAttribute ("mixLevelLocked", true));
        if (ui != nullptr)
            lowerPanelOpen.store (ui->getBoolAttribute ("lowerPanelOpen", false));

        applyStateBlob (records[static_cast<size_t> (current)].blob);
        parameterState.getParameter (parameterId (rawBypassOn))->setValueNotifyingHost (bypass ? 1.0f : 0.0f);

        for (size_t s = 0; s < records.size(); ++s)
        {
            auto& slot = slots[s];
            const auto& r = records[s];
            {
                const juce::ScopedLock kl (presetKeyLock);
                slot.presetKey = r.presetKey;
            }
            slot.dirty.store (r.dirty);
            if (!r.dirty)
                slot.dirtyMask.store (0);
            slot.hasBaseline.store (true);
            for (size_t i = 0; i < static_cast<size_t> (kNumSlotParams); ++i)
                slot.baseline[i].store (r.baseline[i]);
        }

        hostStateRestored = true;
        deferredSpreadPending.store (false);
        defaultSpreadScheduled = true;
        otherSlotPrimed = true;

        recomputeSlotDirty (current);
        dirtySuppressUntilMs.store (0);
        markStateChanged();
    }
    catch (...)
    {
        dirtySuppressUntilMs.store (0);
    }
}
