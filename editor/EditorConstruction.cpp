/*
 * Builds and tears down the plug-in's editor window. The constructor first zeroes the A/B slot
 * mirrors, binds a few controls and sets up images, icons and the mode background, then runs the
 * build steps in a fixed order: knobs, captions, sync and style buttons, mode buttons, panel
 * contents, top bar and overlays. restoreFromProcessor runs last because it reads the slot bank,
 * registers parameter listeners and starts both timers, and all of these expect every control to
 * exist. The destructor stops the timers first, then removes modal hosts and callouts, callbacks,
 * attachments and listeners, and only then drops the look-and-feels that the children draw with.
 */
#include "editor/PluginEditor.h"

#include "state/EmbeddedResources.h"
#include "state/ProductVersion.h"
#include "state/ParameterTable.h"

namespace
{
// Returns an empty image when the resource is missing or has no bytes. Otherwise it decodes
// through juce::ImageCache, which can hand back an already-decoded image for the same data.
juce::Image loadEmbeddedImage (const char* resourceName)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (resourceName, size);
    // A null pointer or a non-positive size both mean the resource is unavailable. Callers then
    // receive a null juce::Image and never a partly decoded one.
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory (data, size);
}

// Leaves the icon untouched when the resource is missing, so it keeps whatever SVG it had before.
// The flag is passed straight through to VyrSvgIcon::setSvg.
void setEmbeddedSvg (VyrSvgIcon& icon, const char* resourceName, bool splitThirdElement)
{
    int size = 0;
    if (const char* data = EmbeddedResources::getNamedResource (resourceName, size); data != nullptr && size > 0)
        icon.setSvg (data, static_cast<size_t> (size), splitThirdElement);
}

// Packed ARGB values that the constructor copies into delayTypeModeColours in the same order, so
// entry i here becomes colour i there.
constexpr std::array<juce::uint32, 12> kDelayTypeColours{ 0xFF204963, 0xFF35577D, 0xFF755897, 0xFF985795,
                                                          0xFFD366AC, 0xFFC43A61, 0xFFF15A29, 0xFFE9782E,
                                                          0xFFF5C043, 0xFF6E9C3E, 0xFF228340, 0xFF217B70 };

/** One random source per thread, seeded randomly on its first use there. */
juce::Random& threadRandom()
{
    // The fixed seed only serves to construct the object. The first call on each thread replaces
    // it with a random seed, and because both variables are thread_local, threads never share one
    // generator.
    thread_local juce::Random random (1);
    thread_local bool seeded = false;
    // Seeding happens once per thread; later calls return the same generator with its sequence
    // continuing.
    if (!seeded)
    {
        random.setSeedRandomly();
        seeded = true;
    }
    return random;
}
} // namespace

// The processor's editor is this window; defined here so that the processor compiles without it.
juce::AudioProcessorEditor* VYRAudioProcessor::createEditor()
{
    // The caller takes ownership of the returned editor, which holds a reference to this
    // processor.
    return new VYRAudioProcessorEditor (*this);
}

//==============================================================================
VYRAudioProcessorEditor::VYRAudioProcessorEditor (VYRAudioProcessor& p) :
    qorAaxAutomation::Editor (p), poller ([this] { handleAsyncUpdate(); }), processor (p),
    presetStore (p.getPresetStore())
{
    // A scratch buffer holding two slots' worth of slot-parameter baselines. clearSlotBaselines
    // fills it, and the loop below copies it into the atomic mirror.
    float zeros[2 * kNumSlotParams];
    clearSlotBaselines (zeros);
    // Relaxed stores are used here because the timer that reads the mirrors starts only at the end
    // of restoreFromProcessor.
    for (size_t i = 0; i < slotMirrors.baseline.size(); ++i)
        slotMirrors.baseline[i].store (zeros[i], std::memory_order_relaxed);
    // Both slots start clean and without a baseline. restoreFromProcessor then overwrites the
    // dirty flags from the slot bank.
    for (int s = 0; s < 2; ++s)
    {
        slotMirrors.dirty[static_cast<size_t> (s)].store (false, std::memory_order_relaxed);
        slotMirrors.hasBaseline[static_cast<size_t> (s)].store (false, std::memory_order_relaxed);
    }
    // trackedParameterIndex is filled in restoreFromProcessor with one entry per slot parameter
    // id.
    trackedParameterIndex.max_load_factor (1.0f);

    auto& state = processor.getParameterTree();
    // The note knob and the clip button are bound through this call here, apart from the slider
    // and button attachments made in the build steps.
    qorAaxAutomation::attachParameter (noteKnob, state, parameterId (rawDelayNote));
    qorAaxAutomation::attachParameter (clipModeButton, state, parameterId (rawClipMode));
    // The editor's look-and-feel is cleared again at the end of the destructor, before the member
    // that owns it is destroyed.
    setLookAndFeel (&phatLookAndFeel);
    calloutLookAndFeel = makeCalloutLookAndFeel();
    // The destructor removes this change listener before the processor reference can outlive the
    // editor.
    processor.addChangeListener (this);

    backgroundImage = loadEmbeddedImage ("VYR_BG_MAIN_png");
    // Copies the packed colours index for index, converting each into a juce::Colour.
    for (size_t i = 0; i < delayTypeModeColours.size(); ++i)
        delayTypeModeColours[i] = juce::Colour (kDelayTypeColours[i]);

    modeBackground.setImage (loadEmbeddedImage ("VYR_BG_ADVANCED_png"));
    setEmbeddedSvg (logoIcon, "VYR_LOGO_CLEAN_svg", true);
    // The logo's animation level and tap-tempo clicks both come from the editor. The destructor
    // clears both callbacks in releaseCallbacksAndListeners.
    logoIcon.setAnimationCallback ([this] { return tempoBlinkLevel(); });
    logoIcon.onClick = [this] (double timeMs) { tapTempo (timeMs); };
    logoIcon.setInterceptsMouseClicks (true, false);
    addAndMakeVisible (logoIcon);
    addAndMakeVisible (modeBackground);
    // Sends the mode background behind the logo, which was added before it; every child added
    // later sits on top anyway.
    modeBackground.toBack();
    // These callbacks capture this, so the destructor sets both to nullptr before the editor's
    // members are destroyed.
    modeBackground.onColour = [this] (juce::Colour c) { onModeColourChanged (c); };
    modeBackground.onProgress = [this] (float progress) { applyKnobShade (progress); };
    updateDelayTypeDisplay (false);

    buildKnobs();
    buildCaptions();

    setEmbeddedSvg (hpfIcon, "VYR_HPF_svg", false);
    setEmbeddedSvg (lpfIcon, "VYR_LPF_svg", false);
    // The filter icons are added hidden; only addChildComponent is used, so they stay invisible
    // until shown elsewhere.
    addChildComponent (hpfIcon);
    addChildComponent (lpfIcon);

    buildSyncAndStyleButtons();

    // Both panels are non-opaque and start hidden. The info panel is shown by the info button's
    // onClick.
    for (auto* panel : { &hiddenPanel, &infoPanel })
    {
        panel->setOpaque (false);
        addChildComponent (*panel);
    }

    buildModeButtons();
    buildPanelContents();
    buildTopBar();
    buildOverlays();
    // Runs last because it registers listeners and starts the poller and the one-second timer,
    // which touch controls made by the build steps above.
    restoreFromProcessor();
}

VYRAudioProcessorEditor::~VYRAudioProcessorEditor()
{
    // Stops the poller and clears its pending flag before anything else, so handleAsyncUpdate
    // cannot run while members are being released.
    poller.stopTimer();
    poller.pending.store (false);
    // tearingDown is set before the editor's own timer stops.
    tearingDown = true;
    stopTimer();

    // Hosts whose component is already gone return null and are skipped. Live ones lose their
    // look-and-feel first, so nothing they draw afterwards refers to the editor's look-and-feel,
    // and are then detached and deleted.
    for (auto& host : modalHosts)
    {
        if (auto* component = host.getComponent())
        {
            component->setLookAndFeel (nullptr);
            removeChildComponent (component);
            delete component;
        }
    }
    modalHosts.clear();
    modalHostCount = 0;

    // Closes the state menu and ends the callout animations while the callbacks they may use are
    // still in place.
    closeStateMenu();
    endCalloutAnimations();

    // Drops any async update already queued, so it cannot arrive after the editor is gone.
    cancelPendingUpdate();
    modeBackground.onColour = nullptr;
    modeBackground.onProgress = nullptr;

    releaseCallbacksAndListeners();
    releaseAttachments();

    // Detaches reverbLabel from the slider and removes the horizontal-slider look-and-feel before
    // that look-and-feel's owner is destroyed.
    reverbSendSlider.attachValueLabel (nullptr, 0);
    reverbSendSlider.setLookAndFeel (nullptr);

    // Closes any inline value editor still open on one of the 21 window knobs.
    for (auto* knob : windowKnobs())
        knob->closeInlineEditor();

    processor.removeChangeListener (this);
    auto& state = processor.getParameterTree();
    // Removes the same set of listeners that restoreFromProcessor registered: every slot parameter
    // id plus the bypass parameter.
    for (const auto& id : parameterIds)
        state.removeParameterListener (id, this);
    state.removeParameterListener (parameterId (rawBypassOn), this);

    // The key listener was added in restoreFromProcessor only when makeInfoKeyListener returned
    // one.
    if (keyListener != nullptr)
    {
        removeKeyListener (keyListener.get());
        keyListener.reset();
    }

    // A browser callout that is still open stops notifying the editor and loses the callout
    // look-and-feel before it is closed. The state menu pointer is then simply cleared.
    if (auto* callout = presetBrowserCallout.getComponent())
    {
        callout->removeComponentListener (this);
        callout->setLookAndFeel (nullptr);
        closePresetBrowser();
    }
    stateMenuCallout = nullptr;

    // The callout look-and-feel is released before the editor's own look-and-feel is unset.
    calloutLookAndFeel.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================
void VYRAudioProcessorEditor::buildKnobs()
{
    using Self = VYRAudioProcessorEditor;
    // The display kind becomes two slider properties: percent sets both integerDisplay and
    // percentDisplay, integer sets only integerDisplay, and twoDecimals and plain set neither.
    enum class Display
    {
        percent,     // 0 decimals, "%", integer and percent text
        twoDecimals, // 2 decimals, no suffix
        integer,     // 0 decimals, integer text
        plain,       // the given decimals and suffix, neither property
    };
    // Rows hold pointers to members, so the one static table serves any editor instance. A null
    // parameterId skips the slider attachment, and a null text function leaves the property-based
    // text.
    struct KnobRow
    {
        InteractiveSlider Self::*knob;
        const char* parameterId; // null: bound by its own attachment
        SliderAttachmentPtr Self::*attachment;
        const char* knobType;
        bool darkText;
        Display display;
        int decimals;
        const char* suffix;
        juce::String (*text) (double); // null: the slider's property-based text
    };
    // clang-format off
    static const KnobRow rows[] = {
        { &Self::tubeKnob,         parameterId (rawTubeMix),             &Self::tubeMixAttachment,     "blackSmall", false, Display::percent,     0, "%",   nullptr },
        { &Self::spreadKnob,       parameterId (rawDelaySpreadMs),    &Self::spreadAttachment,      "white",      true,  Display::integer,     0, " ms", nullptr },
        { &Self::inputKnob,        parameterId (rawInputGain),           &Self::inputGainAttachment,   "blackSmall", false, Display::twoDecimals, 2, "",    nullptr },
        { &Self::levelKnob,        parameterId (rawOutputGain),          &Self::outputGainAttachment,  "blackSmall", false, Display::twoDecimals, 2, "",    nullptr },
        { &Self::timeKnob,         parameterId (rawDelayTimeMs),      &Self::timeAttachment,        "blackSmall", false, Display::integer,     0, "",    nullptr },
        { &Self::noteKnob,         nullptr,               nullptr,                        "blackSmall", false, Display::plain,       0, "",    noteValueText },
        { &Self::feedbackKnob,     parameterId (rawDelayFeedback),    &Self::feedbackAttachment,    "blackSmall", false, Display::percent,     0, "%",   nullptr },
        { &Self::mixKnob,          parameterId (rawDelayMix),         &Self::mixAttachment,         "blackBig",   false, Display::percent,     0, "%",   nullptr },
        { &Self::delayTypeKnob,    parameterId (rawDelayType),        &Self::delayTypeAttachment,   "blackSmall", false, Display::plain,       0, "",    delayTypeValueText },
        { &Self::hpfKnob,          parameterId (rawDelayWetHpf),      &Self::wetHpfAttachment,      "white",      true,  Display::plain,       0, "",    highPassValueText },
        { &Self::lpfKnob,          parameterId (rawDelayWetLpf),      &Self::wetLpfAttachment,      "white",      true,  Display::plain,       0, "",    lowPassValueText },
        { &Self::toneKnob,         parameterId (rawDelayTone),        &Self::toneAttachment,        "white",      true,  Display::percent,     0, "%",   nullptr },
        { &Self::widthKnob,        parameterId (rawDelayWidth),       &Self::widthAttachment,       "blackSmall", false, Display::percent,     0, "%",   nullptr },
        { &Self::driveKnob,        parameterId (rawDelayDrive),       &Self::driveAttachment,       "white",      true,  Display::percent,     0, "%",   nullptr },
        { &Self::depthKnob,        parameterId (rawDelayMod),         &Self::modAttachment,         "white",      true,  Display::percent,     0, "%",   nullptr },
        { &Self::duckKnob,         parameterId (rawDelayDuck),        &Self::duckAttachment,        "blackSmall", false, Display::percent,     0, "%",   nullptr },
        { &Self::rateKnob,         parameterId (rawDelayRateHz),      &Self::rateAttachment,        "white",      true,  Display::plain,       2, " Hz", rateValueText },
        { &Self::detuneKnob,       parameterId (rawDelayDetune),      &Self::detuneAttachment,      "white",      true,  Display::percent,     0, "%",   nullptr },
        { &Self::reverbSendSlider, parameterId (rawDelayReverbSend),  &Self::reverbSendAttachment,  "white",      true,  Display::percent,     0, "%",   nullptr },
        { &Self::decayKnob,        parameterId (rawDelayReverbDecay), &Self::reverbDecayAttachment, "white",      true,  Display::plain,       2, " s",  decayValueText },
        { &Self::dampKnob,         parameterId (rawDelayReverbDamp),  &Self::reverbDampAttachment,  "white",      true,  Display::percent,     0, "%",   nullptr },
    };
    // clang-format on

    auto& state = processor.getParameterTree();
    // Each row is styled the same way in table order. The per-knob branches at the end can then
    // override the shared setup, for example the reverb send's slider style.
    for (const auto& row : rows)
    {
        auto& knob = this->*row.knob;
        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.getProperties().set ("knob_type", row.knobType);
        // Only the mix knob gets the large 32 px inline editor font; every other knob gets 14 px.
        knob.setInlineEditorFontHeight (&knob == &mixKnob ? 32.0f : 14.0f);
        knob.setColour (juce::Slider::textBoxTextColourId, row.darkText ? juce::Colours::black : juce::Colours::white);
        knob.setNumDecimalPlacesToDisplay (row.decimals);
        knob.setTextValueSuffix (row.suffix);
        knob.getProperties().set ("integerDisplay", row.display == Display::percent || row.display == Display::integer);
        knob.getProperties().set ("percentDisplay", row.display == Display::percent);

        // The attachment installs its own text functions when it is made, so the knob's own text
        // function (or none, for the property-based text) goes in after it.
        if (row.parameterId != nullptr)
            this->*row.attachment = makeSliderAttachment (state, row.parameterId, knob);
        // Assigning nullptr on purpose removes whatever text function the attachment installed, so
        // rows without their own function fall back to the property-based text.
        if (row.text != nullptr)
            knob.textFromValueFunction = row.text;
        else
            knob.textFromValueFunction = nullptr;

        // The note row has no slider attachment. It gets a note attachment only if the note
        // parameter exists, and it stays hidden with inline editing turned off.
        if (&knob == &noteKnob)
        {
            if (auto* note = state.getParameter (parameterId (rawDelayNote)))
                noteAttachment = makeNoteAttachment (*note, noteKnob);
            noteKnob.disableInlineEdit();
            noteKnob.setVisible (false);
        }
        else if (&knob == &spreadKnob)
        {
            // Replaces the row's null text function, so the spread text is built from the knob
            // value together with the processor's current display delay.
            spreadKnob.textFromValueFunction = [this] (double v)
            { return spreadValueText (v, processor.getDisplayDelayMs()); };
        }
        else if (&knob == &mixKnob)
        {
            mixKnob.useJostForInlineEditor (true);
        }
        else if (&knob == &delayTypeKnob)
        {
            delayTypeKnob.resetHoverState();
        }
        else if (&knob == &widthKnob)
        {
            // The stereo-only overlay is created alongside the width knob. It starts hidden, fully
            // transparent and grey.
            stereoOnlyOverlay.setFillColour (juce::Colour (0xFF808080));
            stereoOnlyOverlay.setAlpha (0.0f);
            addChildComponent (stereoOnlyOverlay);
        }
        else if (&knob == &reverbSendSlider)
        {
            // The 80 px handle drawn 40 px wide stays sharp at twice the scale.
            horizontalSliderLookAndFeel =
                makeHorizontalSliderLookAndFeel (loadEmbeddedImage ("TALVE_SLIDER_WHITE_png"));
            // Overrides the rotary style set by the shared loop. The look-and-feel set here is
            // removed in the destructor before horizontalSliderLookAndFeel is destroyed.
            reverbSendSlider.setSliderStyle (juce::Slider::LinearHorizontal);
            reverbSendSlider.setLookAndFeel (horizontalSliderLookAndFeel.get());
            reverbSendSlider.setSliderSnapsToMousePosition (false);
            reverbSendSlider.setWantsKeyboardFocus (false);
            reverbSendSlider.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
            reverbSendSlider.setDragSensitivityScale (0.5f);
            reverbSendSlider.attachValueLabel (&reverbLabel, 50);
        }
    }
}

// Sets up the sync button as a toggle bound to the sync parameter, and the style button as a plain
// click that cycles the stereo style.
void VYRAudioProcessorEditor::buildSyncAndStyleButtons()
{
    syncButton.addListener (this);
    syncButton.setClickingTogglesState (true);
    syncButton.setOutlined (false);
    syncButton.setTextAlwaysWhite (false);
    syncButton.useTintedStyle (true);
    syncButton.setCornerRadius (12.0f);
    syncButton.setRoundedCorners (true, true, true, true);
    syncButton.setButtonText ({});
    syncButton.getProperties().set ("role", "syncIcon");
    syncButton.getProperties().set ("hoverARGB", static_cast<int> (0xFF383838));
    syncButton.getProperties().set ("whiteTextOnHover", true);
    {
        int size = 0;
        if (const char* svg = EmbeddedResources::getNamedResource ("VYR_NOTE_CLEAN_svg", size); svg != nullptr)
            syncButton.setIconSvg (svg, static_cast<size_t> (size));
    }
    addAndMakeVisible (syncButton);
    auto& state = processor.getParameterTree();
    syncAttachment = makeButtonAttachment (state, parameterId (rawDelaySyncOn), syncButton);
    // Read after the attachment is made, so the cached value follows whatever toggle state that
    // attachment gave the button.
    cachedSync.store (syncButton.getToggleState());
    updateSyncDisplay();

    styleButton.setOutlined (false);
    styleButton.setTextAlwaysWhite (false);
    styleButton.useTintedStyle (true);
    styleButton.setCornerRadius (12.0f);
    styleButton.setRoundedCorners (true, true, true, true);
    styleButton.getProperties().set ("role", "styleIcon");
    styleButton.getProperties().set ("hoverARGB", static_cast<int> (0xFF383838));
    styleButton.getProperties().set ("whiteTextOnHover", true);
    qorAaxAutomation::attachParameter (styleButton, state, parameterId (rawDelayStyle));
    // The style button does not toggle on click; each click advances the stereo style through
    // cycleStereoStyle.
    styleButton.onClick = [this] { cycleStereoStyle(); };
    addAndMakeVisible (styleButton);
    updateStyleDisplay();
}

void VYRAudioProcessorEditor::buildCaptions()
{
    // Every caption is centred, dark, 18 px medium, and lets clicks through to the knob
    // underneath.
    const auto setupKnobLabel = [this] (juce::Label& label, const char* text)
    {
        addAndMakeVisible (label);
        label.setText (text, juce::dontSendNotification);
        label.setFont (montserratMediumFont (18.0f));
        label.setColour (juce::Label::textColourId, juce::Colour (0xFF1C1C1C));
        label.setJustificationType (juce::Justification::centred);
        label.setInterceptsMouseClicks (false, false);
    };

    setupKnobLabel (tubeLabel, "tube");
    setupKnobLabel (spreadLabel, "spread");
    setupKnobLabel (inputLabel, "IN");
    setupKnobLabel (levelLabel, "level");
    setupKnobLabel (timeLabel, "time");
    setupKnobLabel (feedbackLabel, "feedback");
    setupKnobLabel (mixLabel, "MIX");
    // Replaces the font the shared setup just applied, so the mix caption alone uses the larger
    // black font.
    mixLabel.setFont (jostBlackFont (24.0f));
    setupKnobLabel (delayTypeLabel, "tape");
    setupKnobLabel (hpfLabel, "");
    setupKnobLabel (lpfLabel, "");
    setupKnobLabel (toneLabel, "tone");
    setupKnobLabel (widthLabel, "width");
    setupKnobLabel (driveLabel, "drive");
    setupKnobLabel (depthLabel, "depth");
    setupKnobLabel (duckLabel, "duck");
    setupKnobLabel (rateLabel, "rate");
    setupKnobLabel (detuneLabel, "detune");
    setupKnobLabel (reverbLabel, "reverb");
    setupKnobLabel (decayLabel, "decay");
    setupKnobLabel (dampLabel, "damp");

    // These three captions change from the shared dark colour to white.
    for (auto* label : { &levelLabel, &duckLabel, &tubeLabel })
        label->setColour (juce::Label::textColourId, juce::Colours::white);
}

void VYRAudioProcessorEditor::buildModeButtons()
{
    auto& state = processor.getParameterTree();

    // The previous, current and next reverb-mode buttons are all bound to the same reverb mode
    // parameter and start hidden.
    for (auto* button : { &reverbModePrevButton, &reverbModeButton, &reverbModeNextButton })
    {
        button->addListener (this);
        button->setOutlined (false);
        button->setTextAlwaysWhite (false);
        button->getProperties().set ("role", "reverbMode");
        button->getProperties().set ("whiteTextOnHover", true);
        qorAaxAutomation::attachParameter (*button, state, parameterId (rawDelayReverbMode));
        addChildComponent (*button);
    }

    clipModeButton.addListener (this);
    clipModeButton.setTextAlwaysWhite (false);
    clipModeButton.getProperties().set ("role", "clip");
    addChildComponent (clipModeButton);

    modModeButton.addListener (this);
    modModeButton.setClickingTogglesState (true);
    modModeButton.setTextAlwaysWhite (false);
    modModeButton.getProperties().set ("role", "chorusMode");
    addChildComponent (modModeButton);
    modModeAttachment = makeButtonAttachment (state, parameterId (rawDelayModMode), modModeButton);
    // Seeded from the toggle state that the attachment has just set.
    cachedModMode.store (modModeButton.getToggleState());

    randomiseButton.setTextAlwaysWhite (false);
    // Each click flashes the button and randomises parameters using the calling thread's own
    // generator.
    randomiseButton.onClick = [this]
    {
        flashButton (randomiseButton, 0.4f);
        processor.randomiseParameters (threadRandom());
    };
    addChildComponent (randomiseButton);

    lockButton.setTextAlwaysWhite (false);
    lockButton.setClickingTogglesState (true);
    // The lock state is written to the preset store only when the editor has one. The toggle
    // buttons are refreshed either way.
    lockButton.onClick = [this]
    {
        if (presetStore != nullptr)
            presetStore->mixLevelLocked = lockButton.getToggleState();
        refreshToggleButtons();
    };
    addChildComponent (lockButton);

    refreshToggleButtons();
    refreshReverbModeButton();
    updateModModeButton();
}

// Fills the info panel with the manual and shortcut buttons, and the hidden panel with an analog
// stage editor that is not bound to any parameter.
void VYRAudioProcessorEditor::buildPanelContents()
{
    for (auto* button : { &manualButton, &shortcutsButton })
    {
        button->addListener (this);
        button->setTextAlwaysWhite (false);
        infoPanel.addAndMakeVisible (*button);
    }
    manualButton.getProperties().set ("role", "manual");
    shortcutsButton.getProperties().set ("role", "shortcut");

    versionLabel.setText (juce::String ("VYR v") + kPluginVersion, juce::dontSendNotification);
    versionLabel.setFont (montserratBoldFont (16.0f));
    versionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    versionLabel.setJustificationType (juce::Justification::centred);
    versionLabel.setInterceptsMouseClicks (false, false);
    // The version label is a child of the editor, not of the info panel, and starts hidden.
    addChildComponent (versionLabel);

    {
        hiddenPanel.addAndMakeVisible (analogAmountKnob);
        analogAmountKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        analogAmountKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        analogAmountKnob.getProperties().set ("knob_type", "white");
        analogAmountKnob.setInlineEditorFontHeight (14.0f);
        analogAmountKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
        // Range 0 to 5 in steps of 0.01; an Alt double-click returns the knob to 1.0.
        analogAmountKnob.setRange (0.0, 5.0, 0.01);
        analogAmountKnob.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
        // dontSendNotification keeps this initial read from writing the same value back through
        // onValueChange.
        analogAmountKnob.setValue (processor.getAnalogStage().amount, juce::dontSendNotification);
        analogAmountKnob.onValueChange = [this]
        {
            const auto v = static_cast<float> (analogAmountKnob.getValue());
            // Non-finite values are ignored. Any other value is clamped to 0..5 and written back
            // as a copy of the stage with only the amount changed, for example 7.3 becomes 5.0.
            if (!std::isfinite (v))
                return;
            auto stage = processor.getAnalogStage();
            stage.amount = juce::jlimit (0.0f, 5.0f, v);
            processor.setAnalogStage (stage);
        };
    }

    for (auto* button : { &analogStageButton, &analogCurveButton })
    {
        button->addListener (this);
        button->setWantsKeyboardFocus (false);
        hiddenPanel.addAndMakeVisible (*button);
    }

    analogAmountLabel.setText ("v3 amt", juce::dontSendNotification);
    analogAmountLabel.setFont (montserratMediumFont (16.0f));
    analogAmountLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    analogAmountLabel.setJustificationType (juce::Justification::centred);
    analogAmountLabel.setInterceptsMouseClicks (false, false);
    hiddenPanel.addAndMakeVisible (analogAmountLabel);
}

void VYRAudioProcessorEditor::buildTopBar()
{
    auto& state = processor.getParameterTree();

    for (auto* button : { &prevPresetButton, &nextPresetButton })
    {
        button->addListener (this);
        button->setTextAlwaysWhite (true);
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    presetDisplayButton.addListener (this);
    presetDisplayButton.setJustification (juce::Justification::centred);
    presetDisplayButton.setTextAlwaysWhite (true);
    presetDisplayButton.setTriggeredOnMouseDown (true);
    presetDisplayButton.getProperties().set ("isPresetDisplay", true);
    addAndMakeVisible (presetDisplayButton);

    slotAButton.addListener (this);
    slotBButton.addListener (this);
    // Exactly one slot button is highlighted: A when the processor is in state A, otherwise B.
    slotAButton.setHighlightLocked (processor.isStateA());
    slotBButton.setHighlightLocked (!processor.isStateA());
    // A right-click opens the state menu for slot index 0 or 1, anchored on the button that was
    // clicked.
    slotAButton.onRightClick = [this] (const juce::MouseEvent&) { showStateMenu (0, slotAButton); };
    slotBButton.onRightClick = [this] (const juce::MouseEvent&) { showStateMenu (1, slotBButton); };
    addAndMakeVisible (slotAButton);
    addAndMakeVisible (slotBButton);

    expandButton.addListener (this);
    expandButton.setClickingTogglesState (true);
    expandButton.onClick = [this]
    {
        // Toggles from the editor's own expanded flag rather than the button's toggle state, then
        // raises the overlays above the panels.
        setExpanded (!expanded);
        raiseOverlays();
    };
    addAndMakeVisible (expandButton);

    bypassButton.addListener (this);
    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);

    infoButton.setClickingTogglesState (true);
    infoButton.setWantsKeyboardFocus (false);
    infoButton.onClick = [this]
    {
        infoPanel.setVisible (infoButton.getToggleState());
        raiseOverlays();
    };
    addAndMakeVisible (infoButton);

    for (auto* button : { &prevPresetButton, &nextPresetButton, &presetDisplayButton, &slotAButton, &slotBButton,
                          &expandButton, &bypassButton, &infoButton })
    {
        button->setOutlined (false);
        button->useTintedStyle (true);
        button->setCornerRadius (12.0f);
        button->setRoundedCorners (true, true, true, true);
    }
    // The previous and next buttons get complementary corner patterns, and so do A and B, while
    // the display button between them has square corners.
    prevPresetButton.setRoundedCorners (true, false, true, false);
    nextPresetButton.setRoundedCorners (false, true, false, true);
    presetDisplayButton.setCornerRadius (0.0f);
    presetDisplayButton.setRoundedCorners (false, false, false, false);
    slotAButton.setRoundedCorners (true, false, true, false);
    slotBButton.setRoundedCorners (false, true, false, true);
    for (auto* button :
         { &prevPresetButton, &nextPresetButton, &slotAButton, &slotBButton, &bypassButton, &infoButton })
        button->setFont (montserratMediumFont (18.0f));
    expandButton.setFont (montserratMediumFont (29.0f));

    // The panel buttons use the dark style, while the top-bar buttons above use the tinted one.
    for (auto* button :
         { &randomiseButton, &lockButton, &reverbModePrevButton, &reverbModeButton, &reverbModeNextButton,
           &clipModeButton, &modModeButton, &analogStageButton, &analogCurveButton, &manualButton, &shortcutsButton })
    {
        button->setOutlined (false);
        button->useDarkStyle (true);
        button->setCornerRadius (12.0f);
        button->setRoundedCorners (true, true, true, true);
    }
    for (auto* button : { &manualButton, &shortcutsButton })
    {
        button->setColours (juce::Colour (0xFF2D2D2D), juce::Colour (0xFFFFFFFF));
        button->getProperties().set ("hoverARGB", static_cast<int> (0xFF4C4C4C));
    }
    refreshShortcutsToggle();

    // Bypass is bound last, after the shared top-bar styling.
    bypassAttachment = makeButtonAttachment (state, parameterId (rawBypassOn), bypassButton);
}

void VYRAudioProcessorEditor::buildOverlays()
{
    // The veil lets clicks through and starts hidden. restoreFromProcessor sets its alpha and
    // visibility from the bypass state.
    bypassVeil.setInterceptsMouseClicks (false, false);
    bypassVeil.setWantsKeyboardFocus (true);
    bypassVeil.setFillColour (juce::Colours::black);
    bypassVeil.setCornerRadius (0.0f);
    addChildComponent (bypassVeil);

    presetFlashOverlay.setFillColour (juce::Colours::white);
    presetFlashOverlay.setCornerRadius (0.0f);
    presetFlashOverlay.setRoundedCorners (false, false, false, false);
    addChildComponent (presetFlashOverlay);

    levelMeter.setOpaque (false);
    addChildComponent (levelMeter);
}

// Loads the slot bank state into the editor, fills in missing slot preset names, registers
// listeners and starts the timers.
void VYRAudioProcessorEditor::restoreFromProcessor()
{
    auto& bank = processor.getSlotBank();
    auto& state = processor.getParameterTree();

    if (!presetListBuilt)
        rebuildPresetList();

    for (int s = 0; s < 2; ++s)
        slotPresetNames[static_cast<size_t> (s)] = bank.getSlotPresetKey (s).trim();
    // When either name is missing, both names are written back to the bank. For example, "Warm "
    // and "" become "Warm" and the default preset key.
    if (slotPresetNames[0].isEmpty() || slotPresetNames[1].isEmpty())
    {
        const auto fallback = defaultPresetKey (presetList);
        for (auto& name : slotPresetNames)
            if (name.isEmpty())
                name = fallback;
        for (int s = 0; s < 2; ++s)
            bank.setSlotPresetKey (s, slotPresetNames[static_cast<size_t> (s)]);
    }
    for (int s = 0; s < 2; ++s)
        slotMirrors.dirty[static_cast<size_t> (s)].store (bank.isSlotDirty (s), std::memory_order_relaxed);

    // parameterIds lists every slot parameter id; the listener loop and the index map below both
    // come from it.
    parameterIds.clear();
    for (const char* id : kSlotParameterIds)
        parameterIds.emplace_back (id);

    refreshPresetLabel();

    // Bypass counts as on above 0.5. If the parameter is missing, the previous cached value is
    // kept.
    if (auto* bypass = state.getParameter (parameterId (rawBypassOn)))
        cachedBypass = bypass->getValue() > 0.5f;
    latestBypass.store (cachedBypass);
    bypassVeil.stopTimer();
    // When bypassed, the veil shows at once at 0.8 alpha without a fade; otherwise it is hidden at
    // alpha 0.
    bypassVeil.setAlpha (cachedBypass ? 0.8f : 0.0f);
    bypassVeil.setVisible (cachedBypass);

    applyKnobShade (1.0f);
    refreshClipModeButton();
    refreshToggleButtons();
    updateDelayTypeLabel();
    updateInputDependentControls();

    keyListener = makeInfoKeyListener();
    if (keyListener != nullptr)
        addKeyListener (keyListener.get());

    // Maps each id to its position in parameterIds, so the first id maps to 0, the next to 1, and
    // so on.
    trackedParameterIndex.clear();
    for (size_t i = 0; i < parameterIds.size(); ++i)
        trackedParameterIndex[parameterIds[i]] = static_cast<int> (i);

    for (int s = 0; s < 2; ++s)
        copySlotMirror (s, true);

    // Only the current slot may take a missing baseline from the live parameters; the other slot's
    // values are not live, so a baseline taken now would mark it modified when it is next selected.
    const int current = processor.isStateA() ? 0 : 1;
    for (int s = 0; s < 2; ++s)
    {
        if (s == current)
            syncSlotPresetName (s);
        else
            refreshPresetLabel();
    }

    // Listeners are added only for parameters that exist in the tree.
    for (const auto& id : parameterIds)
        if (state.getParameter (id) != nullptr)
            state.addParameterListener (id, this);
    if (state.getParameter (parameterId (rawBypassOn)) != nullptr)
        state.addParameterListener (parameterId (rawBypassOn), this);

    // The lower panel opens or closes as the bank remembers.
    setExpanded (bank.isLowerPanelOpen());

    // The poller ticks every 16 ms and drives handleAsyncUpdate; the editor's own timer ticks once
    // per second.
    poller.startTimer (16);
    startTimer (1000);
}

//==============================================================================
void VYRAudioProcessorEditor::releaseCallbacksAndListeners()
{
    // Clears the lambdas listed here that capture this and removes the editor as a button
    // listener, so no click reaches a half-destroyed editor.
    analogAmountKnob.onValueChange = nullptr;
    slotAButton.onRightClick = nullptr;
    slotBButton.onRightClick = nullptr;
    expandButton.onClick = nullptr;
    infoButton.onClick = nullptr;
    styleButton.onClick = nullptr;
    logoIcon.onClick = nullptr;
    logoIcon.setAnimationCallback (nullptr);

    for (auto* button :
         { &presetDisplayButton, &prevPresetButton, &nextPresetButton, &slotAButton, &slotBButton, &expandButton,
           &bypassButton, &syncButton, &manualButton, &shortcutsButton, &reverbModeButton, &reverbModePrevButton,
           &reverbModeNextButton, &clipModeButton, &modModeButton, &analogStageButton, &analogCurveButton })
        button->removeListener (this);
}

void VYRAudioProcessorEditor::releaseAttachments()
{
    // Resetting each attachment here in the destructor body detaches it while both its control and
    // the parameter tree still exist.
    inputGainAttachment.reset();
    outputGainAttachment.reset();
    tubeMixAttachment.reset();
    spreadAttachment.reset();
    timeAttachment.reset();
    noteAttachment.reset();
    feedbackAttachment.reset();
    mixAttachment.reset();
    delayTypeAttachment.reset();
    wetHpfAttachment.reset();
    wetLpfAttachment.reset();
    toneAttachment.reset();
    widthAttachment.reset();
    driveAttachment.reset();
    modAttachment.reset();
    detuneAttachment.reset();
    duckAttachment.reset();
    rateAttachment.reset();
    reverbSendAttachment.reset();
    reverbDecayAttachment.reset();
    reverbDampAttachment.reset();
    bypassAttachment.reset();
    syncAttachment.reset();
    modModeAttachment.reset();
}

// The 21 window knobs, including the hidden note knob and the reverb send slider. The destructor
// uses this list to close inline editors.
std::array<InteractiveSlider*, 21> VYRAudioProcessorEditor::windowKnobs()
{
    return { &tubeKnob,      &spreadKnob, &inputKnob, &levelKnob,        &timeKnob,   &feedbackKnob, &mixKnob,
             &delayTypeKnob, &toneKnob,   &noteKnob,  &hpfKnob,          &lpfKnob,    &widthKnob,    &driveKnob,
             &depthKnob,     &duckKnob,   &rateKnob,  &reverbSendSlider, &detuneKnob, &decayKnob,    &dampKnob };
}

float VYRAudioProcessorEditor::parameterValue (const char* parameterId, float fallback) const
{
    // Reads the parameter's raw atomic value directly. An unknown id returns the fallback, for
    // example parameterValue("x", 0.5f) gives 0.5.
    if (auto* value = processor.getParameterTree().getRawParameterValue (parameterId))
        return value->load();
    return fallback;
}
