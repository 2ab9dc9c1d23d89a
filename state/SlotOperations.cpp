// A/B slot operations: capture the live state as a slot blob, check, store and apply blobs, reset a
// slot to the defaults, copy one slot onto the other and switch the current slot. All run on the
// message thread (prepareToPlay also captures) and hold slotLock throughout; a slot's stateBlob is
// read or written only under blobLock as well.

#include "state/ParameterTreeRules.h"
#include "state/SlotBank.h"
#include "state/StateBlobReader.h"
#include "state/ParameterTable.h"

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
} // namespace

//==============================================================================
/** The shared tail of every load into the live state: migrate, keep the live bypass (and give detune
    a neutral entry when the stored state predates it), then replace the live state. The load counts as
    a write of the spread even when its value is unchanged, so no deferred default undoes it. */
void SlotBank::applyStateTree (juce::ValueTree tree)
{
    presetStore.loadGeneration.fetch_add (1);

    migrateDampDirection (tree);
    migrateFilterOffSentinels (tree);
    stripLegacyStateEntries (tree);

    const auto live = parameterState.copyState();
    backfillParamEntry (live, tree, parameterId (rawDelayDetune), 0.0f);
    copyParamEntry (live, tree, parameterId (rawBypassOn));

    parameterState.replaceState (tree);
    spreadWritten.store (true);
    markStateChanged();
}

/** Stores the live state into the outgoing slot and makes `target` current with its stored state. */
void SlotBank::selectSlot (int target)
{
    const juce::ScopedLock sl (slotLock);
    const int outgoing = currentSlot.load();
    if (outgoing == target)
        return;

    juce::MemoryBlock live;
    captureLiveStateBlob (live);
    juce::MemoryBlock incoming;
    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        slots[static_cast<size_t> (outgoing)].stateBlob = std::move (live);
        incoming = slots[static_cast<size_t> (target)].stateBlob;
    }

    currentSlot.store (target);
    const auto tree = parseStateBlob (incoming, parameterState.state.getType());
    if (!tree.isValid())
    {
        currentSlot.store (outgoing);
        return;
    }

    applyStateTree (tree);
    if (!slots[static_cast<size_t> (target)].hasBaseline.load())
        captureSlotBaseline (target);
    recomputeSlotDirty (target);
    dirtySuppressUntilMs.store (0);
    markStateChanged();
}

//==============================================================================
void SlotBank::captureLiveStateBlob (juce::MemoryBlock& destination)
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

bool SlotBank::isValidStateBlob (const juce::MemoryBlock& blob) const
{
    return parseStateBlob (blob, parameterState.state.getType()).isValid();
}

bool SlotBank::getSlotBlob (int slot, juce::MemoryBlock& out)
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
        out = slots[static_cast<size_t> (s)].stateBlob;
    }
    return isValidStateBlob (out);
}

bool SlotBank::loadSlotFromBlob (int slot, const juce::MemoryBlock& blob)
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
        slots[static_cast<size_t> (s)].stateBlob = stored;
    }

    if (s == currentSlot.load())
    {
        const auto reparsed = parseStateBlob (stored, stateType);
        if (!reparsed.isValid())
            return false;
        applyStateTree (reparsed);
    }
    return true;
}

bool SlotBank::applyStateBlob (const juce::MemoryBlock& blob)
{
    const juce::ScopedLock sl (slotLock);
    const auto tree = parseStateBlob (blob, parameterState.state.getType());
    if (!tree.isValid())
        return false;
    applyStateTree (tree);
    return true;
}

bool SlotBank::resetSlotToDefaults (int slot)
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
        slots[static_cast<size_t> (s)].hasBaseline.store (false);

    setSlotPresetKey (s, kDefaultPresetKey);
    slots[static_cast<size_t> (s)].dirtyMask.store (0);
    slots[static_cast<size_t> (s)].dirty.store (false);
    markStateChanged();
    return true;
}

bool SlotBank::copySlot (int fromSlot, int toSlot)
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

    const auto& source = slots[static_cast<size_t> (from)];
    setSlotMetadata (to, getSlotPresetKey (from), source.dirty.load(), source.hasBaseline.load(), baselineValues);
    return true;
}

void SlotBank::setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                                const std::vector<float>& baselineValues)
{
    const juce::ScopedLock sl (slotLock);
    auto& target = slots[static_cast<size_t> (clampSlotIndex (slot))];

    auto k = key.trim();
    if (k.isEmpty())
        k = kDefaultPresetKey;
    const auto file = presetStore.resolvePresetFile (k);
    if (file == juce::File() || !file.existsAsFile())
        k = kDefaultPresetKey;
    setSlotPresetKey (slot, k);

    target.dirty.store (dirty);
    if (!dirty)
        target.dirtyMask.store (0);
    target.hasBaseline.store (hasBaseline);

    for (size_t i = 0; i < static_cast<size_t> (kNumSlotParams); ++i)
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

void SlotBank::getSlotBaseline (int slot, std::vector<float>& out) const
{
    const juce::ScopedLock sl (slotLock);
    const auto& source = slots[static_cast<size_t> (clampSlotIndex (slot))];
    out.resize (static_cast<size_t> (kNumSlotParams), 0.0f);
    for (size_t i = 0; i < static_cast<size_t> (kNumSlotParams); ++i)
        out[i] = source.baseline[i].load();
}

void SlotBank::selectSlotA()
{
    selectSlot (0);
}

void SlotBank::selectSlotB()
{
    selectSlot (1);
}
