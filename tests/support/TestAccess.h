#pragma once

#include "processor/BlockRoad.h"
#include "processor/VYRAudioProcessor.h"

/** The one way tests reach the private caches of a processor and of its slot bank, for checks that
    behaviour alone cannot show (a modified mask, a stored slot blob, a pending flag). */
struct VYRTestAccess
{
    static BlockRoad& road (VYRAudioProcessor& p) { return *p.road; }
    static qorSIG::rt::MessageThreadPoller& poller (VYRAudioProcessor& p) { return p.poller; }

    static StateSlot& slot (VYRAudioProcessor& p, int index) { return p.getSlotBank().slots[(size_t)index]; }
    /** Guards every slot's `stateBlob`. */
    static juce::SpinLock& blobLock (VYRAudioProcessor& p) { return p.getSlotBank().blobLock; }
    static juce::RangedAudioParameter* slotParameter (VYRAudioProcessor& p, int index)
    {
        return p.getSlotBank().slotParams[(size_t)index];
    }
    static std::atomic<uint32_t>& dirtySuppressUntilMs (VYRAudioProcessor& p)
    {
        return p.getSlotBank().dirtySuppressUntilMs;
    }
    static std::atomic<bool>& parametersChangedPending (VYRAudioProcessor& p)
    {
        return p.getSlotBank().parametersChangedPending;
    }
    static bool hostStateRestored (VYRAudioProcessor& p) { return p.getSlotBank().hostStateRestored; }
};
