// A/B slot operations: capture the live state as a slot blob, check, store and apply blobs, reset a
// slot to the defaults, copy one slot onto the other and switch the current slot. All run on the
// message thread (prepareToPlay also captures) and hold slotLock throughout; a slot's stateBlob is
// read or written only under blobLock as well.

#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTreeRules.h"
#include "state/StateBlobReader.h"

namespace
{
/** The tree of a blob when it is one of exactly the state type, else an invalid tree. */
juce::ValueTree parseStateBlob (const juce::MemoryBlock& blob, const juce::Identifier& stateType)
{
    if (blob.isEmpty())
        return {};
    const auto xml = readXmlFromBinary (blob.getData(), blob.getSize());
    if (xml == nullptr)
        return {};
    auto tree = juce::ValueTree::fromXml (*xml);
    return tree.isValid() && tree.getType() == stateType ? tree : juce::ValueTree{};
}

/** The shared tail of every load into the live state: migrate, keep the live bypass (and give detune
    a neutral entry when the stored state predates it), then replace the live state. */
void applyStateTree (VYRAudioProcessor& processor, juce::ValueTree tree)
{
    if (processor.presetStore != nullptr)
        processor.presetStore->loadGeneration.fetch_add (1);

    migrateDampDirection (tree);
    migrateFilterOffSentinels (tree);
    stripLegacyStateEntries (tree);

    const auto live = processor.parameterState.copyState();
    backfillParamEntry (live, tree, "vyrDelayDetune", 0.0f);
    copyParamEntry (live, tree, "bypassOn");

    processor.parameterState.replaceState (tree);
    processor.markStateChanged();
}

/** Stores the live state into the outgoing slot and makes `target` current with its stored state. */
void selectSlot (VYRAudioProcessor& processor, int target)
{
    const juce::ScopedLock sl (processor.slotLock);
    const int outgoing = processor.currentSlot.load();
    if (outgoing == target)
        return;

    juce::MemoryBlock live;
    processor.captureLiveStateBlob (live);
    juce::MemoryBlock incoming;
    {
        const juce::SpinLock::ScopedLockType bl (processor.blobLock);
        processor.slots[(size_t)outgoing].stateBlob = std::move (live);
        incoming = processor.slots[(size_t)target].stateBlob;
    }

    processor.currentSlot.store (target);
    const auto tree = parseStateBlob (incoming, processor.parameterState.state.getType());
    if (!tree.isValid())
    {
        processor.currentSlot.store (outgoing);
        return;
    }

    applyStateTree (processor, tree);
    if (!processor.slots[(size_t)target].hasBaseline.load())
        processor.captureSlotBaseline (target);
    processor.recomputeSlotDirty (target);
    processor.dirtySuppressUntilMs.store (0);
    processor.markStateChanged();
}
} // namespace

//==============================================================================
void VYRAudioProcessor::captureLiveStateBlob (juce::MemoryBlock& destination)
{
    const juce::ScopedLock sl (slotLock);
    auto state = parameterState.copyState();
    if (!state.isValid())
    {
        destination.reset();
        return;
    }
    state.setProperty ("vyrDampDirectionVersion", 1, nullptr);
    stripLegacyStateEntries (state);
    replaceNonFiniteValues (state, parameterState);
    serialiseStateTree (state, destination);
}

bool VYRAudioProcessor::isValidStateBlob (const juce::MemoryBlock& blob) const
{
    return parseStateBlob (blob, parameterState.state.getType()).isValid();
}

bool VYRAudioProcessor::getSlotBlob (int slot, juce::MemoryBlock& out)
{
    const juce::ScopedLock sl (slotLock);
    const int s = clampSlotIndex (slot);
    if (s == currentSlot.load())
    {
        auto state = parameterState.copyState();
        stripLegacyStateEntries (state);
        replaceNonFiniteValues (state, parameterState);
        serialiseStateTree (state, out);
        return !out.isEmpty() && isValidStateBlob (out);
    }

    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        out = slots[(size_t)s].stateBlob;
    }
    return isValidStateBlob (out);
}

bool VYRAudioProcessor::loadSlotFromBlob (int slot, const juce::MemoryBlock& blob)
{
    const juce::ScopedLock sl (slotLock);
    const int s = clampSlotIndex (slot);
    const auto stateType = parameterState.state.getType();

    auto tree = parseStateBlob (blob, stateType);
    if (!tree.isValid())
        return false;
    migrateDampDirection (tree);
    stripLegacyStateEntries (tree);

    juce::MemoryBlock stored;
    if (!serialiseStateTree (tree, stored))
        return false;
    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        slots[(size_t)s].stateBlob = stored;
    }

    if (s == currentSlot.load())
    {
        const auto reparsed = parseStateBlob (stored, stateType);
        if (!reparsed.isValid())
            return false;
        applyStateTree (*this, reparsed);
    }
    return true;
}

bool VYRAudioProcessor::applyStateBlob (const juce::MemoryBlock& blob)
{
    const juce::ScopedLock sl (slotLock);
    const auto tree = parseStateBlob (blob, parameterState.state.getType());
    if (!tree.isValid())
        return false;
    applyStateTree (*this, tree);
    return true;
}

bool VYRAudioProcessor::resetSlotToDefaults (int slot)
{
    const juce::ScopedLock sl (slotLock);
    const int s = clampSlotIndex (slot);

    auto defaults = parameterState.copyState();
    resetParamValuesToDefaults (defaults, parameterState);
    stripLegacyStateEntries (defaults);
    juce::MemoryBlock blob;
    if (!serialiseStateTree (defaults, blob) || !loadSlotFromBlob (s, blob))
        return false;

    if (s == currentSlot.load())
        captureSlotBaseline (s);
    else
        slots[(size_t)s].hasBaseline.store (false);

    setSlotPresetKey (s, kDefaultPresetKey);
    slots[(size_t)s].dirtyMask.store (0);
    slots[(size_t)s].dirty.store (false);
    markStateChanged();
    return true;
}

bool VYRAudioProcessor::copySlot (int fromSlot, int toSlot)
{
    const juce::ScopedLock sl (slotLock);
    const int from = clampSlotIndex (fromSlot);
    const int to = clampSlotIndex (toSlot);
    if (from == to)
        return true;

    juce::MemoryBlock blob;
    if (!getSlotBlob (from, blob))
        return false;
    std::vector<float> baselineValues;
    getSlotBaseline (from, baselineValues);
    if (!loadSlotFromBlob (to, blob))
        return false;

    const auto& source = slots[(size_t)from];
    setSlotMetadata (to, getSlotPresetKey (from), source.dirty.load(), source.hasBaseline.load(), baselineValues);
    return true;
}

void VYRAudioProcessor::setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                                         const std::vector<float>& baselineValues)
{
    const juce::ScopedLock sl (slotLock);
    auto& target = slots[(size_t)clampSlotIndex (slot)];

    auto k = key.trim();
    if (k.isEmpty())
        k = kDefaultPresetKey;
    if (presetStore != nullptr)
    {
        const auto file = presetStore->resolvePresetFile (k);
        if (file == juce::File() || !file.existsAsFile())
            k = kDefaultPresetKey;
    }
    setSlotPresetKey (slot, k);

    target.dirty.store (dirty);
    if (!dirty)
        target.dirtyMask.store (0);
    target.hasBaseline.store (hasBaseline);

    for (size_t i = 0; i < (size_t)kNumSlotParams; ++i)
    {
        float value = 0.0f;
        if (i < baselineValues.size())
            value = juce::jlimit (0.0f, 1.0f, baselineValues[i]);
        else if (const auto* parameter = slotParams[i])
            value = parameter->getValue();
        target.baseline[i].store (value);
    }
    markStateChanged();
}

void VYRAudioProcessor::getSlotBaseline (int slot, std::vector<float>& out) const
{
    const juce::ScopedLock sl (slotLock);
    const auto& source = slots[(size_t)clampSlotIndex (slot)];
    out.resize ((size_t)kNumSlotParams, 0.0f);
    for (size_t i = 0; i < (size_t)kNumSlotParams; ++i)
        out[i] = source.baseline[i].load();
}

void VYRAudioProcessor::selectSlotA()
{
    selectSlot (*this, 0);
}

void VYRAudioProcessor::selectSlotB()
{
    selectSlot (*this, 1);
}
