#include "state/SlotBank.h"
#include "state/ParameterTable.h"

SlotBank::SlotBank (juce::AudioProcessorValueTreeState& parameters, PresetStore& store,
                    std::function<void()> requestUpdateCallback) :
    parameterState (parameters),
    presetStore (store), requestMessageThreadRun (std::move (requestUpdateCallback)),
    bypassValue (parameters.getRawParameterValue (parameterId (rawBypassOn)))
{
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        slotParamIds[static_cast<size_t> (i)] = kSlotParameterIds[static_cast<size_t> (i)];
        slotParams[static_cast<size_t> (i)] = parameterState.getParameter (slotParamIds[static_cast<size_t> (i)]);
        // The tree holds every parameter of the table.
        jassert (slotParams[static_cast<size_t> (i)] != nullptr);
        parameterState.addParameterListener (slotParamIds[static_cast<size_t> (i)], this);
    }
    jassert (bypassValue != nullptr);

    // The live parameters (the loaded "Factory/Default") are what both slots start from: a fresh
    // instance tracks its changes and saves the same baselines that a reloaded one does.
    for (int slot = 0; slot < static_cast<int> (slots.size()); ++slot)
        captureSlotBaseline (slot);
    primeOtherSlot();
}

SlotBank::~SlotBank()
{
    stateChangedPending.store (false);
    for (const auto& id : slotParamIds)
        if (id.isNotEmpty())
            parameterState.removeParameterListener (id, this);
}

void SlotBank::primeOtherSlot()
{
    const juce::ScopedLock sl (slotLock);
    if (otherSlotPrimed)
        return;
    const int other = currentSlot.load() == 0 ? 1 : 0;
    bool otherEmpty;
    {
        const juce::SpinLock::ScopedLockType bl (blobLock);
        otherEmpty = slots[static_cast<size_t> (other)].stateBlob.isEmpty();
    }
    if (otherEmpty)
    {
        juce::MemoryBlock blob;
        captureLiveStateBlob (blob);
        const juce::SpinLock::ScopedLockType bl (blobLock);
        slots[static_cast<size_t> (other)].stateBlob = std::move (blob);
    }
    otherSlotPrimed = true;
}

void SlotBank::prepareOnce (float spreadMs)
{
    const juce::ScopedLock sl (slotLock);
    primeOtherSlot();

    if (!hostStateRestored && !defaultSpreadScheduled)
    {
        deferredSpreadMs = spreadMs;
        deferredSpreadPending.store (true);
        requestMessageThreadRun();
        defaultSpreadScheduled = true;
    }
}

bool SlotBank::loadPreset (const juce::String& key)
{
    const juce::ScopedLock sl (slotLock);
    auto k = key.trim();
    if (k.isEmpty())
        k = kDefaultPresetKey;

    auto* bypass = parameterState.getParameter (parameterId (rawBypassOn));
    const float bypassTarget = bypass->getValue() > 0.5f ? 1.0f : 0.0f;
    const int slot = currentSlot.load();
    if (!presetStore.loadPresetFile (presetStore.resolvePresetFile (k)))
        return false;
    spreadWritten.store (true);

    setSlotPresetKey (slot, k);
    if (bypass->getValue() != bypassTarget)
        bypass->setValueNotifyingHost (bypassTarget);
    captureSlotBaseline (slot);
    markStateChanged();
    return true;
}

PresetStoreResult SlotBank::saveUserPreset (const juce::String& typedName, juce::String& savedKey)
{
    const juce::ScopedLock sl (slotLock);
    juce::String savedPath;
    auto result = presetStore.saveUserPreset (typedName, savedKey, savedPath);
    if (result.code == 0)
        loadPreset (savedKey);
    return result;
}

bool SlotBank::deleteUserPreset (const juce::String& key)
{
    const juce::ScopedLock sl (slotLock);
    if (!presetStore.deleteUserPreset (key))
        return false;
    loadPreset (kDefaultPresetKey);
    return true;
}
