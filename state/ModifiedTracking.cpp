// Slot accessors and the modified tracking of the A/B slots: a lock-free update from the parameter
// listener, a full recomputation on the message thread, baseline capture and the suppression window.

#include "state/DirtyCompare.h"
#include "state/SlotBank.h"
#include "state/ParameterTable.h"

namespace
{
constexpr int kBaselineSuppressMs = 200;
constexpr int kSpreadDefaultSuppressMs = 200;
constexpr int kSpreadSlotIndex = parameterRow (rawDelaySpreadMs).slotIndex;

int clampSlotParamIndex (int index) noexcept
{
    return juce::jlimit (0, kNumSlotParams - 1, index);
}

/** True when a live value differs from its baseline value at the comparison precision. */
bool differsFromBaseline (const juce::RangedAudioParameter* parameter, const juce::String& id, float live,
                          float baseline) noexcept
{
    return !parameterValuesEqual (parameter, id, normaliseForDirtyCompare (parameter, id, live),
                                  normaliseForDirtyCompare (parameter, id, baseline));
}
} // namespace

//==============================================================================
juce::String SlotBank::getSlotPresetKey (int slot) const
{
    const juce::ScopedLock sl (slotLock);
    const juce::ScopedLock kl (presetKeyLock);
    return slots[static_cast<size_t> (clampSlotIndex (slot))].presetKey;
}

void SlotBank::setSlotPresetKey (int slot, const juce::String& key)
{
    const juce::ScopedLock sl (slotLock);
    const juce::ScopedLock kl (presetKeyLock);
    slots[static_cast<size_t> (clampSlotIndex (slot))].presetKey = key;
}

bool SlotBank::isSlotDirty (int slot) const noexcept
{
    return slots[static_cast<size_t> (clampSlotIndex (slot))].dirty.load();
}

bool SlotBank::slotHasBaseline (int slot) const noexcept
{
    return slots[static_cast<size_t> (clampSlotIndex (slot))].hasBaseline.load();
}

float SlotBank::getSlotBaselineValue (int slot, int index) const noexcept
{
    return slots[static_cast<size_t> (clampSlotIndex (slot))]
        .baseline[static_cast<size_t> (clampSlotParamIndex (index))]
        .load();
}

//==============================================================================
void SlotBank::suppressDirtyTracking (int milliseconds) noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    const uint32_t target = milliseconds < 1 ? now : now + static_cast<uint32_t> (milliseconds);
    auto current = dirtySuppressUntilMs.load();
    while (current < target && !dirtySuppressUntilMs.compare_exchange_weak (current, target))
    {
    }
}

void SlotBank::markStateChanged() noexcept
{
    if (!stateChangedPending.exchange (true))
        requestMessageThreadRun();
}

void SlotBank::parameterChanged (const juce::String& parameterId, float)
{
    // The message-thread update is requested on every way out, so a recomputation always follows.
    struct RequestRun
    {
        SlotBank& owner;
        ~RequestRun()
        {
            owner.parametersChangedPending.store (true);
            owner.requestMessageThreadRun();
        }
    } requestRun{ *this };

    int index = -1;
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        if (slotParamIds[static_cast<size_t> (i)] == parameterId)
        {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    // Counted even inside the suppression window: a spread written there is still not the default's to undo.
    if (index == kSpreadSlotIndex)
        spreadWritten.store (true);

    if (juce::Time::getMillisecondCounter() < dirtySuppressUntilMs.load())
        return;

    auto& slot = slots[static_cast<size_t> (clampSlotIndex (currentSlot.load()))];
    if (!slot.hasBaseline.load())
        return;

    const auto* parameter = slotParams[static_cast<size_t> (index)];
    const bool changed = differsFromBaseline (parameter, slotParamIds[static_cast<size_t> (index)],
                                              parameter->getValue(), slot.baseline[static_cast<size_t> (index)].load());

    const uint32_t bit = 1u << index;
    auto mask = slot.dirtyMask.load();
    uint32_t written = 0;
    do
    {
        written = changed ? (mask | bit) : (mask & ~bit);
    } while (!slot.dirtyMask.compare_exchange_weak (mask, written));

    const bool nowDirty = written != 0;
    if (slot.dirty.exchange (nowDirty) != nowDirty)
        markStateChanged();
}

//==============================================================================
void SlotBank::recomputeSlotDirty (int slotIndex)
{
    const juce::ScopedLock sl (slotLock);
    auto& slot = slots[static_cast<size_t> (clampSlotIndex (slotIndex))];
    if (!slot.hasBaseline.load())
    {
        slot.dirtyMask.store (0);
        slot.dirty.store (false);
        return;
    }

    uint32_t mask = 0;
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        const auto* parameter = slotParams[static_cast<size_t> (i)];
        if (differsFromBaseline (parameter, slotParamIds[static_cast<size_t> (i)], parameter->getValue(),
                                 slot.baseline[static_cast<size_t> (i)].load()))
            mask |= 1u << i;
    }
    slot.dirtyMask.store (mask);

    const bool nowDirty = mask != 0;
    if (slot.dirty.load() == nowDirty)
        return;
    slot.dirty.store (nowDirty);
    markStateChanged();
}

void SlotBank::captureSlotBaseline (int slotIndex)
{
    const juce::ScopedLock sl (slotLock);
    auto& slot = slots[static_cast<size_t> (clampSlotIndex (slotIndex))];
    suppressDirtyTracking (kBaselineSuppressMs);

    for (int i = 0; i < kNumSlotParams; ++i)
    {
        const auto* parameter = slotParams[static_cast<size_t> (i)];
        slot.baseline[static_cast<size_t> (i)].store (juce::jlimit (0.0f, 1.0f, parameter->getValue()));
    }
    slot.hasBaseline.store (true);
    slot.dirtyMask.store (0);
    slot.dirty.store (false);
    dirtySuppressUntilMs.store (0);
}

void SlotBank::adoptValueIntoUnmodifiedBaselines (const juce::String& parameterId, float normalised)
{
    const juce::ScopedLock sl (slotLock);
    for (int i = 0; i < kNumSlotParams; ++i)
        if (slotParamIds[static_cast<size_t> (i)] == parameterId)
            for (auto& slot : slots)
                if (slot.hasBaseline.load() && !slot.dirty.load())
                    slot.baseline[static_cast<size_t> (i)].store (normalised);
}

void SlotBank::captureSlotBaselineIfMissing (int slotIndex)
{
    const juce::ScopedLock sl (slotLock);
    if (!slots[static_cast<size_t> (clampSlotIndex (slotIndex))].hasBaseline.load())
        captureSlotBaseline (slotIndex);
}

//==============================================================================
bool SlotBank::handleAsyncUpdate()
{
    const juce::ScopedLock sl (slotLock);

    if (parametersChangedPending.exchange (false))
        recomputeSlotDirty (currentSlot.load());

    if (deferredSpreadPending.exchange (false) && !hostStateRestored && !spreadWritten.load())
    {
        if (auto* spread = parameterState.getParameter (parameterId (rawDelaySpreadMs)))
        {
            const auto& range = spread->getNormalisableRange();
            const float target = range.convertTo0to1 (range.snapToLegalValue (deferredSpreadMs));
            if (!juce::approximatelyEqual (spread->getValue(), target))
            {
                suppressDirtyTracking (kSpreadDefaultSuppressMs);
                spread->setValueNotifyingHost (target);
                adoptValueIntoUnmodifiedBaselines (parameterId (rawDelaySpreadMs), target);
                dirtySuppressUntilMs.store (0);
            }
        }
    }

    return stateChangedPending.exchange (false);
}
