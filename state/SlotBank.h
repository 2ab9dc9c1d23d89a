#pragma once

#include "state/PresetStore.h"
#include "state/StateSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

struct VYRTestAccess;

/** The two A/B compare slots of one instance with everything that keeps them consistent: the
    modified tracking (a lock-free update from the parameter listener and a full recomputation on the
    message thread), baselines and the suppression window, the slot operations, the host state
    document and the instance flags it carries.

    Every public function takes the locks it needs itself. Lock order: slotLock, then presetKeyLock,
    blobLock or the parameter state's own lock. Slot arguments below 0 mean A, above 1 mean B;
    baseline indexes are clamped to the slot parameter order.

    The bank knows the live parameters and the preset store; it asks its owner for one run of
    `handleAsyncUpdate` on the message thread through `requestMessageThreadRun`, which must not block. */
class SlotBank : private juce::AudioProcessorValueTreeState::Listener
{
public:
    SlotBank (juce::AudioProcessorValueTreeState& parameters, PresetStore& presetStore,
              std::function<void()> requestRun); // message thread
    ~SlotBank() override;                        // message thread

    juce::String getSlotPresetKey (int slot) const;                    // message thread
    void setSlotPresetKey (int slot, const juce::String& key);         // message thread
    bool isSlotDirty (int slot) const noexcept;                        // any thread
    bool slotHasBaseline (int slot) const noexcept;                    // any thread
    float getSlotBaselineValue (int slot, int index) const noexcept;   // any thread
    bool isStateA() const noexcept { return currentSlot.load() == 0; } // any thread

    /** Takes the live parameters as the slot's new baseline; the slot becomes unmodified. */
    void captureSlotBaseline (int slot);          // message thread
    void captureSlotBaselineIfMissing (int slot); // message thread
    /** A value the instance sets for itself (a default it applies late) becomes part of the baseline
        of every slot that is not modified. */
    void adoptValueIntoUnmodifiedBaselines (const juce::String& parameterId, float normalised); // message thread
    /** Rebuilds the slot's modified mask and flag from all slot parameters. */
    void recomputeSlotDirty (int slot); // message thread
    /** Keeps the parameter listener from marking anything modified for `milliseconds` (never shortens). */
    void suppressDirtyTracking (int milliseconds) noexcept; // any thread
    /** Asks for a change message at the next update. */
    void markStateChanged() noexcept; // any thread

    /** Fills `destination` with the live parameter state as a slot blob. */
    void captureLiveStateBlob (juce::MemoryBlock& destination); // message thread or prepare
    /** The slot that is not current starts as a copy of the live state when it holds none. */
    void primeOtherSlot();                                       // message thread or prepare
    bool getSlotBlob (int slot, juce::MemoryBlock& out);         // message thread
    bool isValidStateBlob (const juce::MemoryBlock& blob) const; // message thread
    /** Stores a blob into a slot; for the current slot the live parameters take it too. */
    bool loadSlotFromBlob (int slot, const juce::MemoryBlock& blob); // message thread
    /** Applies a blob to the live parameters, keeping the live bypass; slots are not touched. */
    bool applyStateBlob (const juce::MemoryBlock& blob); // message thread
    bool resetSlotToDefaults (int slot);                 // message thread
    bool copySlot (int fromSlot, int toSlot);            // message thread
    void setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                          const std::vector<float>& baselineValues); // message thread
    void getSlotBaseline (int slot, std::vector<float>& out) const;  // message thread
    void selectSlotA();                                              // message thread
    void selectSlotB();                                              // message thread

    /** Loads the preset `key` (trimmed; empty means "Factory/Default") into the current slot: the
        live parameters take it with the live bypass kept, the slot records the key and takes the
        loaded values as its baseline. False, with nothing changed, when the preset cannot be loaded. */
    bool loadPreset (const juce::String& key); // message thread
    /** Saves the live parameters as a user preset and, on success, loads it as the current slot's
        preset; `savedKey` gets its key. */
    PresetStoreResult saveUserPreset (const juce::String& typedName, juce::String& savedKey); // message thread
    /** Deletes a user preset and, on success, loads "Factory/Default" into the current slot. */
    bool deleteUserPreset (const juce::String& key); // message thread

    /** The slot's baseline as the host state stores it: 26 values with nine decimals, joined by ",". */
    juce::String formatSlotBaseline (int slot) const; // message thread

    /** The host state document; both hold slotLock and never wait for the audio thread. */
    void getStateInformation (juce::MemoryBlock& destData);       // message thread
    void setStateInformation (const void* data, int sizeInBytes); // message thread

    /** The one-time steps of a prepare: fills an empty non-current slot with the live state (when
        the constructor has not done so already), and unless a host state was restored schedules the
        spread default `spreadMs` for the next update. The update applies it only while nothing has
        written the spread since construction (a host, the user, a preset, slot or state load). */
    void prepareOnce (float spreadMs); // message thread or prepare
    /** True while the spread default waits for its update. */
    bool isDeferredSpreadPending() const noexcept { return deferredSpreadPending.load(); } // any thread

    /** Runs the pending message-thread work (the modified recomputation and the spread default);
        true when a change message is due. */
    bool handleAsyncUpdate(); // message thread
    /** Drops every pending request, for teardown and release. */
    void cancelPendingChangeMessage() noexcept { stateChangedPending.store (false); } // any thread

    // Instance flags the host state carries.
    bool areShortcutsEnabled() const noexcept { return uiShortcutsEnabled.load(); }          // any thread
    void setShortcutsEnabled (bool enabled) noexcept { uiShortcutsEnabled.store (enabled); } // any thread
    bool isLowerPanelOpen() const noexcept { return lowerPanelOpen.load(); }                 // any thread
    void setLowerPanelOpen (bool open) noexcept { lowerPanelOpen.store (open); }             // any thread

private:
    friend struct VYRTestAccess;

    void parameterChanged (const juce::String& parameterId, float newValue) override; // any thread
    void selectSlot (int target);
    void applyStateTree (juce::ValueTree tree);

    juce::AudioProcessorValueTreeState& parameterState;
    PresetStore& presetStore;
    std::function<void()> requestMessageThreadRun;
    std::atomic<float>* bypassValue = nullptr;

    std::atomic<bool> parametersChangedPending{ false };
    std::array<StateSlot, 2> slots;
    juce::SpinLock blobLock;
    juce::CriticalSection slotLock;
    juce::CriticalSection presetKeyLock;
    std::atomic<int> currentSlot{ 0 };
    std::atomic<bool> uiShortcutsEnabled{ true };
    std::atomic<bool> lowerPanelOpen{ false };
    bool otherSlotPrimed = false;
    bool hostStateRestored = false;
    bool defaultSpreadScheduled = false;
    std::atomic<bool> deferredSpreadPending{ false };
    float deferredSpreadMs = 0.0f;
    // Set by the first write of the spread after construction: by the listener for a changed value
    // (any thread), and by every load into the live state, which writes it even when unchanged. The
    // constructor's "Factory/Default" load comes before the listener is registered and does not count.
    std::atomic<bool> spreadWritten{ false };

    std::array<juce::String, kNumSlotParams> slotParamIds;
    std::array<juce::RangedAudioParameter*, kNumSlotParams> slotParams{};
    std::atomic<uint32_t> dirtySuppressUntilMs{ 0 };
    std::atomic<bool> stateChangedPending{ false };

    JUCE_DECLARE_NON_COPYABLE (SlotBank)
};
