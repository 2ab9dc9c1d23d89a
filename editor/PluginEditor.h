#pragma once

// The plug-in's window: every knob and toggle bound to its parameter, the displays that follow the
// parameters from any thread, the top bar with presets and A/B compare, the expandable lower panel,
// the hidden settings panel and the dialogs drawn inside the window. Message thread only, except
// `parameterChanged`, which runs on whatever thread changes a parameter.

#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTable.h"
#include "ui/AaxAutomationEditor.h"
#include "ui/BarButton.h"
#include "ui/EphemeralOverlay.h"
#include "ui/Fonts.h"
#include "ui/InfoPanel.h"
#include "ui/InteractiveSlider.h"
#include "editor/LevelMeterSource.h"
#include "ui/LEDBar.h"
#include "ui/PhatLookAndFeel.h"
#include "ui/VyrHorizontalSliderLookAndFeel.h"
#include "ui/VyrModeBackgroundLayer.h"
#include "ui/VyrSvgIcon.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

//==============================================================================
// Tables and text functions of the controls.

/** The note-value knob runs from the shortest note to the longest: entry p is the choice index of
    `vyrDelayNote` that knob position p stands for, and the text it shows. */
inline constexpr std::array<int, 15> noteSliderOrder{ 13, 12, 11, 9, 10, 8, 6, 7, 5, 3, 4, 2, 1, 0, 14 };
inline constexpr std::array<const char*, 15> noteNamesBySliderPosition{ "1/32", "1/16T", "1/16", "1/8T",  "1/16D",
                                                                        "1/8",  "1/4T",  "1/8D", "1/4",   "1/2T",
                                                                        "1/4D", "1/2",   "1/2D", "1 Bar", "2 Bars" };
/** Knob position of the default note value, and of any choice the knob does not know. */
inline constexpr int kDefaultNotePosition = 8;
inline constexpr std::array<const char*, 12> delayTypeNames{ "clean", "digital",  "slap",     "analog",
                                                             "tape",  "old tape", "rich mod", "phasey",
                                                             "bbd",   "lo-fi",    "diffused", "quartz" };

/** Knob position of a choice index of `vyrDelayNote` (kDefaultNotePosition when none). */
int notePositionForChoice (int choiceIndex) noexcept; // any thread

// Value texts of the knobs whose text is not the slider's plain number. any thread
juce::String spreadValueText (double valueMs, float displayDelayMs);
juce::String noteValueText (double position);
juce::String delayTypeValueText (double value);
juce::String highPassValueText (double valueHz);
juce::String lowPassValueText (double valueHz);
juce::String rateValueText (double valueHz);
juce::String decayValueText (double valueSeconds);

/** The logo's flash level (0..1) for a tempo record at time `nowMs`; -1 when the record was being
    written while it was read. */
float tempoBlinkLevelAt (const TempoSnapshot& snapshot, juce::uint32 nowMs) noexcept; // any thread

/** The note knob's binding: knob positions stand for note values in `noteSliderOrder`, so the knob
    runs from short to long whatever the order of the parameter's choices. */
class VyrNoteAttachment : private juce::Slider::Listener
{
public:
    VyrNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& knob); // message thread
    ~VyrNoteAttachment() override;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void setKnobFromChoice (float choiceIndex);

    InteractiveSlider& knob;
    juce::ParameterAttachment attachment;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (VyrNoteAttachment)
};

// Attachment factories. message thread
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
makeSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Slider& knob);
std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>
makeButtonAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Button& button);
std::unique_ptr<VyrNoteAttachment> makeNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& knob);
std::unique_ptr<VyrHorizontalSliderLookAndFeel> makeHorizontalSliderLookAndFeel (juce::Image handle);

//==============================================================================
// Button colours.

struct ButtonColourSet
{
    juce::Colour fill, text, hover;
};
ButtonColourSet pinkToggleColours (bool on);
ButtonColourSet orangeToggleColours (bool on);
ButtonColourSet modeButtonColours (int mode);

/** Current choice index of a parameter, rounded and clamped to 0..highest; `highest` for an unknown id. */
int getChoiceIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int highest);
/** Current clip mode 0..2; 0 for an unknown id. */
int getClipModeIndex (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

//==============================================================================
// Presets.

struct PresetListEntry
{
    juce::String key, name;
};

/** "Factory/Default" when the list holds it (in the list's spelling), else the first key, else
    "Factory/Default". Never empty. */
juce::String defaultPresetKey (const std::vector<PresetListEntry>& list);
bool splitPresetKey (const juce::String& key, juce::String& folder, juce::String& name);
bool isFactoryPresetKey (const juce::String& key);

/** The preset list grouped by folder for the browser. */
struct PresetGroups
{
    std::map<juce::String, std::vector<PresetListEntry>> groups;
    std::vector<PresetListEntry> ungrouped;
};

//==============================================================================
class VYRAudioProcessorEditor : public qorAaxAutomation::Editor,
                                public juce::Button::Listener,
                                public juce::ChangeListener,
                                public juce::ComponentListener,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::AsyncUpdater,
                                public juce::Timer
{
public:
    /** The editor's copy of both slots' modified flags and baselines; index 0 is A, 1 is B. */
    struct AbSlotMirror
    {
        std::array<std::atomic<bool>, 2> dirty{};
        std::array<std::atomic<float>, 2 * kNumSlotParams> baseline{};
        std::array<std::atomic<bool>, 2> hasBaseline{};
    };

    /** The copied slot state every editor of this module shares. */
    struct StateClipboard
    {
        juce::CriticalSection lock;
        juce::MemoryBlock stateBlob;
        juce::String presetKey;
        bool dirty = false;
        bool hasBaseline = false;
        std::vector<float> baseline;
    };

    static constexpr int kWidth = 704;
    static constexpr int kClosedHeight = 304;
    static constexpr int kOpenHeight = 704;

    explicit VYRAudioProcessorEditor (VYRAudioProcessor&); // message thread
    ~VYRAudioProcessorEditor() override;

    // juce::Component
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;
    /** Passes the focus on to the top dialog while one is open. */
    void focusGained (juce::Component::FocusChangeType cause) override;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void parameterChanged (const juce::String& parameterId, float newValue) override; // any thread
    void handleAsyncUpdate() override;
    void timerCallback() override;

    //==============================================================================
    // Layout and panels.
    void setExpanded (bool open);
    void toggleHiddenPanel();
    void raiseOverlays();

    // Value display.
    float tempoBlinkLevel();
    void onModeColourChanged (juce::Colour colour);

    // Mirroring and display refresh.
    void holdOffParameterTracking (int milliseconds); // any thread
    bool isParameterTrackingHeldOff() const;          // any thread
    void captureSlotBaseline (int slot);
    void syncSlotPresetName (int slot);
    /** Copies both slots' keys, flags and baselines and the instance flags from the processor. */
    void mirrorSlotsFromProcessor();
    void updateDelayTypeDisplay (bool animate);
    void updateDelayTypeLabel();
    void updateModModeButton();
    void updateSyncDisplay();
    void updateStyleDisplay();
    void updateInputDependentControls();
    void applyKnobShade (float progress);

    // Buttons, mode toggles and tap tempo.
    void flashButton (juce::Component& component, float peakAlpha);
    void flashSlotButton (int slot);
    void refreshToggleButtons();
    void refreshReverbModeButton();
    void refreshClipModeButton();
    void refreshShortcutsToggle();
    void styleToggleButton (BarButton& button, const ButtonColourSet& colours);
    void cycleStereoStyle();
    void tapTempo (double tapTimeMs);

    // Keyboard shortcuts.
    bool isTextEditorFocused() const;
    std::unique_ptr<juce::KeyListener> makeInfoKeyListener();

    // Preset browser.
    void togglePresetBrowser();
    bool isPresetBrowserClickGuarded() const;
    void armPresetBrowserClickGuard();
    void showPresetBrowser();
    void closePresetBrowser();
    void updateMenuHoverLock();
    void clearButtonHoverStates();
    void rebuildPresetList();
    PresetGroups collectPresetGroups() const;

    // Preset loading and the preset label.
    void loadPreset (const juce::String& key);
    void refreshPresetLabel();
    void stepPreset (int direction);

    // Preset save and delete.
    void promptSavePreset();
    void validatePresetName (int result, const juce::String& name);
    void savePreset (const juce::String& name);
    void confirmDeletePreset();
    /** Deletes `askedKey` only while it is still the current slot's preset. */
    void deletePreset (int result, const juce::String& askedKey);

    // A/B compare and the state menu.
    void showStateMenu (int slot, juce::Component& target);
    void closeStateMenu();
    bool copySlotState (int slot);
    bool pasteSlotState (int slot);
    void refreshSlotFromProcessor (int slot);
    static StateClipboard& stateClipboard();
    /** Ends this editor's callout fades and lets its callouts go, for teardown. */
    void endCalloutAnimations();

    // Dialogs.
    void showConfirmDialog (const juce::String& title, const juce::String& message, const juce::String& confirmLabel,
                            const juce::String& cancelLabel, std::function<void (int)> onResult);
    void showPresetNameDialog (const juce::String& title, const juce::String& prompt, const juce::String& defaultName,
                               std::function<void (int, const juce::String&)> onResult);
    void registerModalComponent (juce::Component* host);
    void unregisterModalComponent (juce::Component* host);

    //==============================================================================
    // Members, in construction order. Other parts of the editor read them directly.
    qorSIG::rt::MessageThreadPoller poller;
    std::array<juce::String, 2> slotPresetNames{ { "Factory/Default", "Factory/Default" } };
    AbSlotMirror slotMirrors;
    std::vector<juce::String> parameterIds;
    std::unordered_map<juce::String, int> trackedParameterIndex;
    std::atomic<juce::uint32> parameterTrackingHoldOffUntil{ 0 };

    VYRAudioProcessor& processor;
    PhatLookAndFeel phatLookAndFeel;
    juce::Image backgroundImage;
    std::array<juce::Colour, 12> delayTypeModeColours{};
    VyrModeBackgroundLayer modeBackground;
    int shadeDelayType = -1;
    float knobShade = 0.0f, knobShadeStart = 0.0f, knobShadeTarget = 0.0f;
    std::unique_ptr<VyrHorizontalSliderLookAndFeel> horizontalSliderLookAndFeel;
    VyrSvgIcon hpfIcon{ 5 };
    VyrSvgIcon lpfIcon{ 5 };
    VyrSvgIcon logoIcon{ 0 };
    double lastTapMs = -1.0;
    juce::int64 lastTapLoadGeneration = 0;
    std::atomic<bool> syncChanged{ false };
    bool expanded = false;
    PresetStore* presetStore = nullptr;
    std::vector<PresetListEntry> presetList;
    bool presetListBuilt = false;
    std::map<juce::String, bool> expandedGroups;

    // Refresh flags raised by `parameterChanged`, cleared by exchange in `handleAsyncUpdate`.
    std::atomic<bool> presetLabelDirty{ false }, bypassDirty{ false }, clipModeDirty{ false }, reverbModeDirty{ false },
        styleDirty{ false }, syncDirty{ false }, modModeDirty{ false }, delayTypeDirty{ false };
    std::atomic<bool> latestBypass{ false }, cachedSync{ false }, cachedModMode{ false };
    std::atomic<int> cachedDelayType{ 4 };

    int modalHostCount = 0;
    juce::Component::SafePointer<juce::Component> topModalHost;
    std::vector<juce::Component::SafePointer<juce::Component>> modalHosts;

    InteractiveSlider tubeKnob, spreadKnob, inputKnob, levelKnob, timeKnob, feedbackKnob, mixKnob, delayTypeKnob,
        toneKnob, noteKnob, hpfKnob, lpfKnob, widthKnob, driveKnob, depthKnob, duckKnob, rateKnob, reverbSendSlider,
        detuneKnob, decayKnob, dampKnob;

    juce::Component::SafePointer<juce::Component> presetBrowserCallout, stateMenuCallout;
    juce::uint32 browserClickGuardDeadline = 0;
    std::unique_ptr<juce::KeyListener> keyListener;
    std::unique_ptr<juce::LookAndFeel> calloutLookAndFeel;
    bool tearingDown = false;

    BarButton presetDisplayButton{ "Default", montserratMediumFontWithFallback (17.0f) };
    BarButton prevPresetButton{ "<", montserratMediumFont (18.0f) },
        nextPresetButton{ ">", montserratMediumFont (18.0f) };
    BarButton slotAButton{ "A", montserratMediumFont (18.0f) }, slotBButton{ "B", montserratMediumFont (18.0f) };
    BarButton expandButton{ "+", montserratMediumFont (29.0f) };
    BarButton bypassButton{ "BYP", montserratMediumFont (18.0f) };
    BarButton syncButton{ "SYNC", montserratMediumFont (13.0f) };
    BarButton styleButton{ "", montserratMediumFont (13.0f) };
    InfoPanel infoPanel, hiddenPanel;
    BarButton manualButton{ "MANUAL", montserratMediumFont (15.0f) };
    BarButton shortcutsButton{ "SHORTCUTS", montserratMediumFont (15.0f) };
    BarButton reverbModeButton{ "VYR", montserratMediumFont (15.0f) };
    BarButton clipModeButton{ "SAFE", montserratMediumFont (15.0f) },
        randomiseButton{ "RANDO", montserratMediumFont (15.0f) }, lockButton{ "LOCK ON", montserratMediumFont (15.0f) };
    BarButton reverbModePrevButton{ "<", montserratMediumFont (15.0f) },
        reverbModeNextButton{ ">", montserratMediumFont (15.0f) };
    BarButton modModeButton{ "CHORUS", montserratMediumFont (15.0f) },
        analogStageButton{ "V3 OFF", montserratMediumFont (15.0f) },
        analogCurveButton{ "TANH27 ON", montserratMediumFont (15.0f) };
    InteractiveSlider analogAmountKnob;
    juce::Label analogAmountLabel;

    using SliderAttachmentPtr = std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>;
    SliderAttachmentPtr inputGainAttachment, outputGainAttachment, tubeMixAttachment, spreadAttachment, timeAttachment,
        feedbackAttachment, mixAttachment, delayTypeAttachment, toneAttachment;
    std::unique_ptr<VyrNoteAttachment> noteAttachment;
    SliderAttachmentPtr wetHpfAttachment, wetLpfAttachment, widthAttachment, driveAttachment, modAttachment,
        duckAttachment, rateAttachment, reverbSendAttachment, detuneAttachment, reverbDecayAttachment,
        reverbDampAttachment;

    juce::Label tubeLabel, spreadLabel, inputLabel, levelLabel, timeLabel, feedbackLabel, mixLabel, delayTypeLabel,
        toneLabel, hpfLabel, lpfLabel, widthLabel, driveLabel, depthLabel, duckLabel, rateLabel, detuneLabel,
        reverbLabel, decayLabel, dampLabel;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, syncAttachment,
        modModeAttachment;
    EphemeralOverlay bypassVeil, presetFlashOverlay, buttonFlashOverlay, stereoOnlyOverlay;
    bool cachedBypass = false;
    LEDBar levelMeter{ outputLevelsOf (processor) };
    juce::Label versionLabel;
    bool hiddenPanelShown = false;

    /** The top-bar control that shows and hides `infoPanel`. */
    BarButton infoButton{ "i", montserratMediumFont (18.0f) };

    /** The bus layout `updateInputDependentControls` last applied (-1 before the first). */
    int appliedInputChannels = -1, appliedOutputChannels = -1;

private:
    // Construction steps.
    void buildKnobs();
    void buildCaptions();
    void buildSyncAndStyleButtons();
    void buildModeButtons();
    void buildPanelContents();
    void buildTopBar();
    void buildOverlays();
    void restoreFromProcessor();
    std::unique_ptr<juce::LookAndFeel> makeCalloutLookAndFeel();

    // Teardown steps.
    void releaseCallbacksAndListeners();
    void releaseAttachments();

    /** Copies a slot's baseline and flags (the modified flag when `includeDirty`) into the mirror. */
    void copySlotMirror (int slot, bool includeDirty);
    /** Real value of a parameter, or `fallback` when the id names none. */
    float parameterValue (const char* parameterId, float fallback) const;
    std::array<InteractiveSlider*, 21> windowKnobs();
    std::array<juce::Component*, 37> lowerPanelComponents();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VYRAudioProcessorEditor)
};
