// Slot accessors and the modified tracking of the A/B slots: a lock-free update from the parameter
// listener, a full recomputation on the message thread, baseline capture and the suppression window.

#include "processor/VYRAudioProcessor.h"
#include "state/DirtyCompare.h"

namespace
{
constexpr int kBaselineSuppressMs = 200;
constexpr int kSpreadDefaultSuppressMs = 200;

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
juce::String VYRAudioProcessor::getSlotPresetKey (int slot) const
{
    const juce::ScopedLock sl (slotLock);
    const juce::ScopedLock kl (presetKeyLock);
    return slots[(size_t)clampSlotIndex (slot)].presetKey;
}

void VYRAudioProcessor::setSlotPresetKey (int slot, const juce::String& key)
{
    const juce::ScopedLock sl (slotLock);
    const juce::ScopedLock kl (presetKeyLock);
    slots[(size_t)clampSlotIndex (slot)].presetKey = key;
}

bool VYRAudioProcessor::isSlotDirty (int slot) const noexcept
{
    return slots[(size_t)clampSlotIndex (slot)].dirty.load();
}

bool VYRAudioProcessor::slotHasBaseline (int slot) const noexcept
{
    return slots[(size_t)clampSlotIndex (slot)].hasBaseline.load();
}

float VYRAudioProcessor::getSlotBaselineValue (int slot, int index) const noexcept
{
    return slots[(size_t)clampSlotIndex (slot)].baseline[(size_t)clampSlotParamIndex (index)].load();
}

//==============================================================================
void VYRAudioProcessor::suppressDirtyTracking (int milliseconds) noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    const uint32_t target = milliseconds < 1 ? now : now + (uint32_t)milliseconds;
    auto current = dirtySuppressUntilMs.load();
    while (current < target && !dirtySuppressUntilMs.compare_exchange_weak (current, target))
    {
    }
}

void VYRAudioProcessor::markStateChanged() noexcept
{
    if (!stateChangedPending.exchange (true))
        poller.request();
}

void VYRAudioProcessor::parameterChanged (const juce::String& parameterId, float)
{
    // The message-thread update is requested on every way out, so a recomputation always follows.
    struct RequestUpdate
    {
        VYRAudioProcessor& owner;
        ~RequestUpdate()
        {
            owner.parametersChangedPending.store (true);
            owner.poller.request();
        }
    } requestUpdate{ *this };

    if (juce::Time::getMillisecondCounter() < dirtySuppressUntilMs.load())
        return;

    int index = -1;
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        if (slotParamIds[(size_t)i] == parameterId)
        {
            index = i;
            break;
        }
    }
    if (index < 0 || slotParams[(size_t)index] == nullptr)
        return;

    auto& slot = slots[(size_t)clampSlotIndex (currentSlot.load())];
    if (!slot.hasBaseline.load())
        return;

    const auto* parameter = slotParams[(size_t)index];
    const bool changed = differsFromBaseline (parameter, slotParamIds[(size_t)index], parameter->getValue(),
                                              slot.baseline[(size_t)index].load());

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
void VYRAudioProcessor::recomputeSlotDirty (int slotIndex)
{
    auto& slot = slots[(size_t)clampSlotIndex (slotIndex)];
    if (!slot.hasBaseline.load())
    {
        slot.dirtyMask.store (0);
        slot.dirty.store (false);
        return;
    }

    uint32_t mask = 0;
    for (int i = 0; i < kNumSlotParams; ++i)
    {
        const auto* parameter = slotParams[(size_t)i];
        if (parameter != nullptr && differsFromBaseline (parameter, slotParamIds[(size_t)i], parameter->getValue(),
                                                         slot.baseline[(size_t)i].load()))
            mask |= 1u << i;
    }
    slot.dirtyMask.store (mask);

    const bool nowDirty = mask != 0;
    if (slot.dirty.load() == nowDirty)
        return;
    slot.dirty.store (nowDirty);
    markStateChanged();
}

void VYRAudioProcessor::captureSlotBaseline (int slotIndex)
{
    const juce::ScopedLock sl (slotLock);
    auto& slot = slots[(size_t)clampSlotIndex (slotIndex)];
    suppressDirtyTracking (kBaselineSuppressMs);

    for (int i = 0; i < kNumSlotParams; ++i)
    {
        const auto* parameter = slotParams[(size_t)i];
        slot.baseline[(size_t)i].store (parameter != nullptr ? juce::jlimit (0.0f, 1.0f, parameter->getValue()) : 0.0f);
    }
    slot.hasBaseline.store (true);
    slot.dirtyMask.store (0);
    slot.dirty.store (false);
    dirtySuppressUntilMs.store (0);
}

void VYRAudioProcessor::adoptValueIntoUnmodifiedBaselines (const juce::String& parameterId, float normalised)
{
    const juce::ScopedLock sl (slotLock);
    for (int i = 0; i < kNumSlotParams; ++i)
        if (slotParamIds[(size_t)i] == parameterId)
            for (auto& slot : slots)
                if (slot.hasBaseline.load() && !slot.dirty.load())
                    slot.baseline[(size_t)i].store (normalised);
}

void VYRAudioProcessor::captureSlotBaselineIfMissing (int slotIndex)
{
    const juce::ScopedLock sl (slotLock);
    if (!slots[(size_t)clampSlotIndex (slotIndex)].hasBaseline.load())
        captureSlotBaseline (slotIndex);
}

//==============================================================================
void VYRAudioProcessor::handleAsyncUpdate()
{
    const juce::ScopedLock sl (slotLock);

    if (parametersChangedPending.exchange (false))
        recomputeSlotDirty (currentSlot.load());

    if (deferredSpreadPending.exchange (false) && !hostStateRestored)
    {
        if (auto* spread = parameterState.getParameter ("vyrDelaySpreadMs"))
        {
            const auto& range = spread->getNormalisableRange();
            const float target = range.convertTo0to1 (range.snapToLegalValue (deferredSpreadMs));
            if (!juce::approximatelyEqual (spread->getValue(), target))
            {
                suppressDirtyTracking (kSpreadDefaultSuppressMs);
                spread->setValueNotifyingHost (target);
                adoptValueIntoUnmodifiedBaselines ("vyrDelaySpreadMs", target);
                dirtySuppressUntilMs.store (0);
            }
        }
    }

    if (stateChangedPending.exchange (false))
        sendChangeMessage();
}
