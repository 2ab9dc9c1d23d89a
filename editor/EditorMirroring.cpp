/*
 * Keeps the editor's display in step with the parameters and with the processor's slot bank.
 * parameterChanged only stores values and dirty flags in atomics and calls poller.request();
 * handleAsyncUpdate then clears each flag with exchange(false) and refreshes the matching control.
 * A hold-off, stored as a deadline on a wrapping millisecond counter, pauses slot dirty tracking
 * for a short time. The update functions read each parameter through parameterValue, passing the
 * cached atomic as the second argument, and store the result back. timerCallback and
 * changeListenerCallback run them again when the channel counts or the processor's state change.
 */
#include "editor/PluginEditor.h"

#include "ui/UiClock.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
juce::uint32 nowMs() noexcept
{
    return qorSIG::ui::UiClock::getMillisecondCounter();
}

/** A hold-off is never longer than this, so a deadline further ahead than this on the wrapping
    millisecond counter is one that has passed, however long ago. */
constexpr juce::uint32 kLongestHoldOffMs = 10000;

/** Milliseconds left of the hold-off that ends at `deadline`; 0 once it has passed. */
juce::uint32 holdOffRemaining (juce::uint32 deadline, juce::uint32 now) noexcept
{
    return qorSIG::ui::UiClock::remainingMs (deadline, now, kLongestHoldOffMs);
}

// A NaN or infinite value gives 0. Clamping to plus or minus 1e6 before rounding keeps the int
// cast in range. Then 2.5 rounds to 2 (halves go to even), and 11.7 rounds to 12, which is clamped
// to 11.
int roundedIndex (float value, int highest) noexcept
{
    if (!std::isfinite (value))
        return 0;
    return juce::jlimit (0, highest, static_cast<int> (std::nearbyint (juce::jlimit (-1.0e6f, 1.0e6f, value))));
}

const juce::Colour kCaptionDark (0xFF1C1C1C);
const juce::Colour kWhiteKnobText (0xFF2D2D2D);
constexpr float kBypassVeilAlpha = 0.8f;
constexpr float kMonoDimAlpha = 0.35f;
constexpr float kStereoOnlyOverlayAlpha = 0.4f;
constexpr int kLastLightShadeType = 3; // "Clean" to "Analog" show white captions
} // namespace

//==============================================================================
void VYRAudioProcessorEditor::parameterChanged (const juce::String& changedId, float newValue)
{
    // Bypass returns early, so a bypass change never marks a slot dirty.
    if (changedId == parameterId (rawBypassOn))
    {
        latestBypass.store (newValue > 0.5f);
        bypassDirty.store (true);
        poller.request();
        return;
    }

    if (changedId == parameterId (rawClipMode))
        clipModeDirty.store (true);
    else if (changedId == parameterId (rawDelayReverbMode))
        reverbModeDirty.store (true);
    else if (changedId == parameterId (rawDelayStyle))
        styleDirty.store (true);
    else if (changedId == parameterId (rawDelaySyncOn))
    {
        syncChanged.store (true);
        cachedSync.store (newValue > 0.5f);
        syncDirty.store (true);
    }
    else if (changedId == parameterId (rawDelayModMode))
    {
        cachedModMode.store (newValue > 0.5f);
        modModeDirty.store (true);
    }
    else if (changedId == parameterId (rawDelayType))
    {
        // 11 is the highest of the twelve delay type indices.
        cachedDelayType.store (roundedIndex (newValue, 11));
        delayTypeDirty.store (true);
    }
    poller.request();

    // The display flags above are still set while the hold-off runs; only slot dirty tracking is
    // skipped.
    if (isParameterTrackingHeldOff())
        return;
    if (trackedParameterIndex.find (changedId) == trackedParameterIndex.end())
        return;

    // Without a baseline there is nothing to compare against, so the slot's dirty state is not
    // tracked.
    const int slot = processor.isStateA() ? 0 : 1;
    if (!slotMirrors.hasBaseline[static_cast<size_t> (slot)].load())
        return;

    const bool dirty = processor.getSlotBank().isSlotDirty (slot);
    // exchange returns the old marker, so the preset label is refreshed only when the dirty state
    // flips.
    if (slotMirrors.dirty[static_cast<size_t> (slot)].exchange (dirty) != dirty)
    {
        presetLabelDirty.store (true);
        poller.request();
    }
}

void VYRAudioProcessorEditor::handleAsyncUpdate()
{
    // Nothing is refreshed once teardown has begun, even if flags are still set.
    if (tearingDown)
        return;

    // Each flag is cleared before its refresh, so a change that arrives during the refresh sets it
    // again and gets its own update.
    if (bypassDirty.exchange (false))
    {
        const bool bypassed = latestBypass.load();
        // Comparing with cachedBypass means a repeated value does not restart a fade.
        // raiseOverlays still runs, so the veil's stacking order is reapplied.
        if (bypassed != cachedBypass)
        {
            cachedBypass = bypassed;
            if (bypassed)
                bypassVeil.fadeIn (kBypassVeilAlpha);
            else
                bypassVeil.fadeOut();
        }
        raiseOverlays();
    }
    if (clipModeDirty.exchange (false))
        refreshClipModeButton();
    if (reverbModeDirty.exchange (false))
        refreshReverbModeButton();
    if (styleDirty.exchange (false))
        updateStyleDisplay();
    if (syncDirty.exchange (false))
        updateSyncDisplay();
    if (modModeDirty.exchange (false))
        updateModModeButton();
    if (delayTypeDirty.exchange (false))
    {
        updateDelayTypeLabel();
        updateDelayTypeDisplay (true);
    }
    if (presetLabelDirty.exchange (false))
        refreshPresetLabel();
}

//==============================================================================
void VYRAudioProcessorEditor::holdOffParameterTracking (int milliseconds)
{
    // The length is clamped to between 1 and 10000 ms. If the current deadline already has at
    // least that long left it is kept; otherwise it becomes now + length.
    const auto now = nowMs();
    const auto length =
        static_cast<juce::uint32> (juce::jlimit (1, static_cast<int> (kLongestHoldOffMs), milliseconds));
    auto current = parameterTrackingHoldOffUntil.load();
    for (;;)
    {
        // Only ever extends a hold-off that is still running.
        if (holdOffRemaining (current, now) >= length)
            return;
        // On failure compare_exchange_weak reloads current, so the loop checks the remaining time
        // again against another thread's deadline; spurious failures just go round again.
        if (parameterTrackingHoldOffUntil.compare_exchange_weak (current, now + length))
            return;
    }
}

bool VYRAudioProcessorEditor::isParameterTrackingHeldOff() const
{
    return holdOffRemaining (parameterTrackingHoldOffUntil.load(), nowMs()) > 0;
}

// Slot and parameter share one flat array: slot 1, parameter 3 is entry kNumSlotParams + 3. With
// includeDirty false, the dirty marker keeps its old value.
void VYRAudioProcessorEditor::copySlotMirror (int slot, bool includeDirty)
{
    const auto& bank = processor.getSlotBank();
    for (int k = 0; k < kNumSlotParams; ++k)
        slotMirrors.baseline[static_cast<size_t> (slot * kNumSlotParams + k)].store (
            bank.getSlotBaselineValue (slot, k));
    slotMirrors.hasBaseline[static_cast<size_t> (slot)].store (bank.slotHasBaseline (slot));
    if (includeDirty)
        slotMirrors.dirty[static_cast<size_t> (slot)].store (bank.isSlotDirty (slot));
}

void VYRAudioProcessorEditor::captureSlotBaseline (int slot)
{
    // Slots other than 0 and 1 are ignored.
    if (slot != 0 && slot != 1)
        return;
    auto& bank = processor.getSlotBank();
    bank.captureSlotBaseline (slot);
    copySlotMirror (slot, true);
    presetLabelDirty.store (true);
    poller.request();
}

void VYRAudioProcessorEditor::syncSlotPresetName (int slot)
{
    if (slot != 0 && slot != 1)
        return;
    // A slot that already has a baseline only needs its label refreshed.
    if (slotMirrors.hasBaseline[static_cast<size_t> (slot)].load())
    {
        refreshPresetLabel();
        return;
    }

    auto& bank = processor.getSlotBank();
    // A slot without a name gets the list's default key, building the list first if it has not
    // been built, and falls back to kDefaultPresetKey when that key is empty.
    if (slotPresetNames[static_cast<size_t> (slot)].isEmpty())
    {
        if (!presetListBuilt)
            rebuildPresetList();
        auto key = defaultPresetKey (presetList);
        if (key.isEmpty())
            key = kDefaultPresetKey;
        slotPresetNames[static_cast<size_t> (slot)] = key;
        bank.setSlotPresetKey (slot, key);
    }
    // Captures a baseline only if the slot still lacks one, so existing edits are not reset.
    bank.captureSlotBaselineIfMissing (slot);
    copySlotMirror (slot, true);
    refreshPresetLabel();
}

void VYRAudioProcessorEditor::mirrorSlotsFromProcessor()
{
    auto& bank = processor.getSlotBank();
    const int current = processor.isStateA() ? 0 : 1;
    const bool heldOff = isParameterTrackingHeldOff();

    for (int s = 0; s < 2; ++s)
    {
        // Only a non-empty trimmed key replaces the name shown; an empty one keeps the previous
        // name.
        if (const auto key = bank.getSlotPresetKey (s).trim(); key.isNotEmpty())
            slotPresetNames[static_cast<size_t> (s)] = key;
        // Within the hold-off the current slot's marker keeps what it showed, as the listener does.
        copySlotMirror (s, s != current || !heldOff);
    }

    slotAButton.setHighlightLocked (current == 0);
    slotBButton.setHighlightLocked (current == 1);
    slotAButton.repaint();
    slotBButton.repaint();
    refreshShortcutsToggle();
    // Follows a change to the panel state stored in the bank, which setExpanded itself records.
    if (bank.isLowerPanelOpen() != expanded)
        setExpanded (bank.isLowerPanelOpen());
    refreshPresetLabel();
}

//==============================================================================
void VYRAudioProcessorEditor::updateDelayTypeDisplay (bool animate)
{
    const int t =
        roundedIndex (parameterValue (parameterId (rawDelayType), static_cast<float> (cachedDelayType.load())), 11);
    cachedDelayType.store (t);

    // The shade target is 1 for types 0 to 3 and 0 for the rest. Starting from the current
    // knobShade lets a new change begin from wherever a running transition has reached.
    if (t != shadeDelayType)
    {
        shadeDelayType = t;
        knobShadeStart = knobShade;
        knobShadeTarget = t <= kLastLightShadeType ? 1.0f : 0.0f;
    }

    // showMode runs only when the index changes, but the background is sent to the back on every
    // call.
    if (t != modeBackground.getModeIndex())
        modeBackground.showMode (t, delayTypeModeColours[static_cast<size_t> (t)], animate);
    modeBackground.toBack();
}

void VYRAudioProcessorEditor::applyKnobShade (float progress)
{
    // A linear blend: with a start of 0, a target of 1 and progress 0.25, the shade is 0.25. Shade
    // 0 gives dark captions and shade 1 gives white ones.
    knobShade = knobShadeStart + (knobShadeTarget - knobShadeStart) * progress;
    const auto captionColour = kCaptionDark.interpolatedWith (juce::Colours::white, knobShade);

    for (auto* knob : { &toneKnob, &driveKnob, &hpfKnob, &lpfKnob, &rateKnob, &depthKnob, &spreadKnob, &detuneKnob,
                        &decayKnob, &dampKnob })
    {
        // The knobs' value text keeps one fixed colour; only the captions and the filter icons
        // follow the shade.
        knob->setColour (juce::Slider::textBoxTextColourId, kWhiteKnobText);
        if (auto* editor = knob->getInlineEditor())
        {
            editor->textColour = kWhiteKnobText;
            editor->setColour (juce::Label::textColourId, kWhiteKnobText);
            // An open inline text editor is recoloured too, including text that is already typed.
            if (auto* text = editor->getCurrentTextEditor())
            {
                text->setColour (juce::TextEditor::textColourId, kWhiteKnobText);
                text->setColour (juce::TextEditor::highlightedTextColourId, kWhiteKnobText);
                text->setColour (juce::CaretComponent::caretColourId, kWhiteKnobText);
                text->applyColourToAllText (kWhiteKnobText);
            }
        }
        knob->repaint();
    }

    for (auto* label : { &toneLabel, &driveLabel, &hpfLabel, &lpfLabel, &rateLabel, &depthLabel, &spreadLabel,
                         &detuneLabel, &decayLabel, &dampLabel })
        label->setColour (juce::Label::textColourId, captionColour);
    hpfIcon.setTint (captionColour);
    lpfIcon.setTint (captionColour);
}

void VYRAudioProcessorEditor::updateDelayTypeLabel()
{
    const int t =
        roundedIndex (parameterValue (parameterId (rawDelayType), static_cast<float> (cachedDelayType.load())), 11);
    delayTypeLabel.setText (delayTypeNames[static_cast<size_t> (t)], juce::dontSendNotification);
    delayTypeLabel.toFront (false);
}

void VYRAudioProcessorEditor::updateModModeButton()
{
    // A value above 0.5 means vibrato; colour set 0 belongs to vibrato and set 1 to chorus.
    const bool vibrato = parameterValue (parameterId (rawDelayModMode), cachedModMode.load() ? 1.0f : 0.0f) > 0.5f;
    cachedModMode.store (vibrato);
    modModeButton.setToggleState (vibrato, juce::dontSendNotification);
    modModeButton.setButtonText (vibrato ? "VIBRATO" : "CHORUS");
    const auto colours = modeButtonColours (vibrato ? 0 : 1);
    modModeButton.setColours (colours.fill, colours.text);
    // The hover colour is stored as an ARGB int in the button's properties under "hoverARGB".
    modModeButton.getProperties().set ("hoverARGB", static_cast<int> (colours.hover.getARGB()));
    modModeButton.repaint();
    modModeButton.toFront (false);
}

void VYRAudioProcessorEditor::updateSyncDisplay()
{
    const bool synced = parameterValue (parameterId (rawDelaySyncOn), cachedSync.load() ? 1.0f : 0.0f) > 0.5f;
    cachedSync.store (synced);
    timeKnob.setVisible (!synced);
    noteKnob.setVisible (synced);
    timeLabel.setText (synced ? "note" : "time", juce::dontSendNotification);
    syncButton.setToggleState (synced, juce::dontSendNotification);
    syncButton.setColours (juce::Colour (0xFF2D2D2D), juce::Colours::white);
    (synced ? (juce::Component&)noteKnob : (juce::Component&)timeKnob).toFront (false);
    timeLabel.toFront (false);
    syncButton.toFront (false);
}

void VYRAudioProcessorEditor::updateStyleDisplay()
{
    const int outs = processor.getTotalNumOutputChannels();
    const int ins = processor.getTotalNumInputChannels();
    // With fewer than two outputs the index is forced to 0; otherwise the style is rounded and
    // clamped to between 0 and 2.
    const int index = outs < 2 ? 0 : roundedIndex (parameterValue (parameterId (rawDelayStyle), 0.0f), 2);

    styleButton.setEnabled (outs > 1);
    styleButton.setAlpha (1.0f);
    styleButton.setColours (juce::Colour (0xFF2D2D2D), juce::Colours::white);
    styleButton.repaint();
    styleButton.getProperties().set ("styleIndex", index);
    // timerCallback reads this property back to decide whether the display is stale.
    styleButton.getProperties().set ("dualInput", outs > 1 && ins > 1);
    styleButton.setTooltip (index == 1 ? "Ping Pong Left" : index == 2 ? "Ping Pong Right" : "Normal");
    styleButton.repaint();
}

void VYRAudioProcessorEditor::updateInputDependentControls()
{
    updateStyleDisplay();
    const int outs = processor.getTotalNumOutputChannels();
    const int ins = processor.getTotalNumInputChannels();
    // Recording the counts lets timerCallback notice when they change.
    appliedInputChannels = ins;
    appliedOutputChannels = outs;

    // Only one input with one output counts as mono; one input with two outputs is still stereo.
    const bool stereo = !(ins == 1 && outs == 1);
    widthKnob.setEnabled (stereo);
    widthKnob.setAlpha (1.0f);
    widthLabel.setAlpha (stereo ? 1.0f : kMonoDimAlpha);
    if (stereo)
        stereoOnlyOverlay.fadeOut();
    else
        stereoOnlyOverlay.fadeIn (kStereoOnlyOverlayAlpha);
    stereoOnlyOverlay.repaint();
    if (stereoOnlyOverlay.isVisible())
        stereoOnlyOverlay.toFront (false);
}

//==============================================================================
void VYRAudioProcessorEditor::timerCallback()
{
    if (tearingDown)
        return;

    const int outs = processor.getTotalNumOutputChannels();
    const int ins = processor.getTotalNumInputChannels();
    // A change in channel counts triggers the full update. Otherwise only the style display is
    // redone, and only when its enabled state or dualInput property no longer matches the counts.
    if (ins != appliedInputChannels || outs != appliedOutputChannels)
    {
        updateInputDependentControls();
        return;
    }
    const bool dualInput = styleButton.getProperties()["dualInput"];
    if (styleButton.isEnabled() != (outs > 1) || dualInput != (outs > 1 && ins > 1))
        updateStyleDisplay();
}

void VYRAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only change messages from the processor itself trigger a full refresh.
    if (tearingDown || source != &processor)
        return;

    mirrorSlotsFromProcessor();
    refreshClipModeButton();
    refreshToggleButtons();
    updateDelayTypeLabel();
    updateStyleDisplay();
    updateDelayTypeDisplay (true);
    repaint();
}

void VYRAudioProcessorEditor::componentBeingDeleted (juce::Component& component)
{
    if (tearingDown)
        return;
    // Clearing the pointers keeps raiseOverlays and setExpanded from using a callout that is being
    // deleted.
    if (&component == presetBrowserCallout.getComponent())
        presetBrowserCallout = nullptr;
    if (&component == stateMenuCallout.getComponent())
        stateMenuCallout = nullptr;
    updateMenuHoverLock();
}

void VYRAudioProcessorEditor::componentVisibilityChanged (juce::Component& component)
{
    // Only callouts matter here. The update is deferred through a timer and guarded by a
    // SafePointer, so it does nothing if the editor is deleted or being torn down before the timer
    // fires.
    if (tearingDown || dynamic_cast<juce::CallOutBox*> (&component) == nullptr)
        return;
    juce::Component::SafePointer<VYRAudioProcessorEditor> safeThis (this);
    juce::Timer::callAfterDelay (1,
                                 [safeThis]
                                 {
                                     if (auto* editor = safeThis.getComponent();
                                         editor != nullptr && !editor->tearingDown)
                                         editor->updateMenuHoverLock();
                                 });
}
