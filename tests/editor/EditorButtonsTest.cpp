// The window's buttons clicked through the window: what each one writes, what it then shows, the
// click flash, the stereo-style cycle, the hidden panel's analog controls, A/B and tap tempo.
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"
#include "editor/support/EditorPresetSupport.h"
#include "platform/DefaultBrowser.h"
#include "support/TestAccess.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <limits>

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using Editor = VYRAudioProcessorEditor;

class EditorButtonsTest : public EditorFixture
{
protected:
    /** Opens the window with the lower panel, and with the info or the hidden panel when `button`
        sits on it, so the button can be clicked. */
    Editor& openShowing (BarButton Editor::*button)
    {
        processor.getSlotBank().setLowerPanelOpen (true);
        auto& e = openEditor();
        EXPECT_TRUE (waitForWindowFocus (e));
        auto* parent = (e.*button).getParentComponent();
        if (parent == &e.infoPanel)
            e.infoPanel.setVisible (true);
        if (parent == &e.hiddenPanel)
            e.toggleHiddenPanel();
        e.raiseOverlays();
        return e;
    }

    /** The button's fill once the mouse has left it and its hover has eased out. */
    juce::Colour restingFill (ScopedManualClock& clock, BarButton& button)
    {
        window->moveMouseAway();
        clock.advance (400.0);
        EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return button.getHoverLevel() < 0.001f; }));
        const auto image = renderComponent (button, juce::Colours::magenta);
        return pixelAt (image, 3, image.getHeight() / 2);
    }

    juce::String hoverOf (BarButton& button)
    {
        return juce::String::toHexString (static_cast<int> (button.getProperties()["hoverARGB"])).toUpperCase();
    }
};

juce::URL lastOpenedAddress;
int openedAddresses = 0;
bool recordAddress (const juce::URL& address)
{
    lastOpenedAddress = address;
    ++openedAddresses;
    return true;
}
} // namespace

TEST_F (EditorButtonsTest, ClicksWriteTheirParameterOrFieldAndShowIt)
{
    struct Case
    {
        const char* name;
        BarButton Editor::*button;
        std::function<void (VYRAudioProcessor&)> before;
        std::function<float (VYRAudioProcessor&)> read;
        float expected;
        BarButton Editor::*textButton; // whose text is checked (the clicked one unless set)
        const char* text;
    };

    const auto parameter = [] (const char* id) { return [id] (VYRAudioProcessor& p) { return realValue (p, id); }; };
    const auto setParameter = [] (const char* id, float value)
    { return [id, value] (VYRAudioProcessor& p) { setRealValue (p, id, value); }; };
    const auto analogOn = [] (VYRAudioProcessor& p) { return p.getAnalogStage().on ? 1.0f : 0.0f; };
    const auto rational = [] (VYRAudioProcessor& p) { return p.getAnalogStage().rationalCurve ? 1.0f : 0.0f; };
    const auto locked = [] (VYRAudioProcessor& p) { return p.getPresetStore()->mixLevelLocked.load() ? 1.0f : 0.0f; };
    const auto shortcuts = [] (VYRAudioProcessor& p) { return p.getSlotBank().areShortcutsEnabled() ? 1.0f : 0.0f; };

    const Case cases[] = {
        { "reverb '<' wraps SMOOTH to VYR", &Editor::reverbModePrevButton,
          setParameter (parameterId (rawDelayReverbMode), 0), parameter (parameterId (rawDelayReverbMode)), 4,
          &Editor::reverbModeButton, "VYR reverb" },
        { "reverb '>' wraps VYR to SMOOTH", &Editor::reverbModeNextButton,
          setParameter (parameterId (rawDelayReverbMode), 4), parameter (parameterId (rawDelayReverbMode)), 0,
          &Editor::reverbModeButton, "SMOOTH reverb" },
        { "reverb name steps on", &Editor::reverbModeButton, setParameter (parameterId (rawDelayReverbMode), 1),
          parameter (parameterId (rawDelayReverbMode)), 2, nullptr, "LARGE reverb" },
        { "reverb name wraps VYR to SMOOTH", &Editor::reverbModeButton,
          setParameter (parameterId (rawDelayReverbMode), 4), parameter (parameterId (rawDelayReverbMode)), 0, nullptr,
          "SMOOTH reverb" },
        { "clip AGGRO to OFF", &Editor::clipModeButton, setParameter (parameterId (rawClipMode), 2),
          parameter (parameterId (rawClipMode)), 0, nullptr, "OFF" },
        { "clip OFF to SAFE", &Editor::clipModeButton, setParameter (parameterId (rawClipMode), 0),
          parameter (parameterId (rawClipMode)), 1, nullptr, "SAFE" },
        { "clip SAFE to AGGRO", &Editor::clipModeButton, setParameter (parameterId (rawClipMode), 1),
          parameter (parameterId (rawClipMode)), 2, nullptr, "AGGRO" },
        { "V3 switches the analog stage on", &Editor::analogStageButton, {}, analogOn, 1, nullptr, "V3 ON" },
        { "TANH27 switches the rational curve off", &Editor::analogCurveButton, {}, rational, 0, nullptr, "TANH27" },
        { "LOCK releases the mix lock", &Editor::lockButton, {}, locked, 0, nullptr, "LOCK OFF" },
        { "SHORTCUTS switches the shortcuts off", &Editor::shortcutsButton, {}, shortcuts, 0, nullptr, "SHORTCUTS" },
        { "BYP toggles bypass once",
          &Editor::bypassButton,
          {},
          parameter (parameterId (rawBypassOn)),
          1,
          nullptr,
          "BYP" },
        { "SYNC toggles sync once",
          &Editor::syncButton,
          {},
          parameter (parameterId (rawDelaySyncOn)),
          1,
          nullptr,
          nullptr },
        { "the modulation button toggles vibrato once", &Editor::modModeButton,
          setParameter (parameterId (rawDelayModMode), 0), parameter (parameterId (rawDelayModMode)), 1, nullptr,
          "VIBRATO" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedManualClock clock;
        setRealValue (processor, parameterId (rawBypassOn), 0.0f);
        setRealValue (processor, parameterId (rawDelaySyncOn), 0.0f);
        if (c.before)
            c.before (processor);
        auto& e = openShowing (c.button);
        auto& button = e.*(c.button);
        ASSERT_TRUE (button.isShowing());

        click (button);
        // Every one but "LOCK" acknowledges the click with a flash over itself.
        if (c.button != &Editor::lockButton)
        {
            EXPECT_TRUE (e.buttonFlashOverlay.isVisible());
            EXPECT_EQ (e.buttonFlashOverlay.getBounds(), button.getBounds());
        }

        poll();
        auto& shown = e.*(c.textButton != nullptr ? c.textButton : c.button);
        EXPECT_TRUE (pollUntil ([&] { return c.text == nullptr || shown.getButtonText() == c.text; }));
        EXPECT_FLOAT_EQ (c.read (processor), c.expected);
        if (c.text != nullptr)
        {
            EXPECT_EQ (shown.getButtonText(), c.text);
        }
        closeEditor();
    }
}

TEST_F (EditorButtonsTest, ModeButtonsShowTheirModesColours)
{
    struct Case
    {
        const char* name;
        float clipMode;
        juce::uint32 fill, hover;
    };
    const Case cases[] = {
        { "OFF is dark", 0, 0xFF2D2D2D,
          juce::Colour (0xFF2D2D2D).interpolatedWith (juce::Colour (0xFFD366AC), 0.2f).getARGB() },
        { "SAFE is light", 1, 0xFFE6E7E8, 0xFF383838 },
        { "AGGRO is light", 2, 0xFFE6E7E8, 0xFF383838 },
    };
    ScopedManualClock clock;
    auto& e = openShowing (&Editor::clipModeButton);
    e.infoPanel.setVisible (true);
    e.toggleHiddenPanel();
    e.raiseOverlays();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setRealValue (processor, parameterId (rawClipMode), c.clipMode);
        // The window's poller may run late on a loaded machine: wait for it to take the mode.
        EXPECT_TRUE (pollUntil (
            [&] {
                return static_cast<int> (e.clipModeButton.getProperties()["modeIndex"]) ==
                       static_cast<int> (c.clipMode);
            }));
        EXPECT_EQ (hoverOf (e.clipModeButton), juce::String::toHexString (static_cast<int> (c.hover)).toUpperCase());
        EXPECT_TRUE (coloursNear (restingFill (clock, e.clipModeButton), juce::Colour (c.fill), 2));
    }

    // The three reverb-style buttons are always light; the toggles follow their on colours.
    for (auto* button : { &e.reverbModePrevButton, &e.reverbModeButton, &e.reverbModeNextButton })
        EXPECT_TRUE (coloursNear (restingFill (clock, *button), juce::Colour (0xFFE6E7E8), 2));
    click (e.analogStageButton);
    EXPECT_TRUE (coloursNear (restingFill (clock, e.analogStageButton), juce::Colour (0xFFEC5A37), 2));
    EXPECT_EQ (hoverOf (e.analogStageButton), "FFF07B5F");
    click (e.shortcutsButton);
    EXPECT_EQ (hoverOf (e.shortcutsButton), "FF4C4C4C");
    click (e.shortcutsButton);
    EXPECT_EQ (hoverOf (e.shortcutsButton), "FFDC91C2");
    EXPECT_TRUE (coloursNear (restingFill (clock, e.shortcutsButton), juce::Colour (0xFFD368AC), 2));
}

TEST_F (EditorButtonsTest, TheFlashTakesTheShapeOfWhatItCovers)
{
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    click (e.prevPresetButton);
    EXPECT_EQ (e.buttonFlashOverlay.getParentComponent(), &e);
    EXPECT_EQ (e.buttonFlashOverlay.getBounds(), e.prevPresetButton.getBounds());
    EXPECT_FLOAT_EQ (e.buttonFlashOverlay.cornerRadius, e.prevPresetButton.getCornerRadius());
    EXPECT_TRUE (e.buttonFlashOverlay.roundTopLeft && e.buttonFlashOverlay.roundBottomLeft);
    EXPECT_FALSE (e.buttonFlashOverlay.roundTopRight || e.buttonFlashOverlay.roundBottomRight);
    EXPECT_FLOAT_EQ (e.buttonFlashOverlay.targetAlpha, 0.4f);
    EXPECT_EQ (e.buttonFlashOverlay.repeatCount, 1);

    // Anything that is not a bar button gets a rounded rectangle; slot flashes play twice.
    e.flashButton (e.logoIcon, 3.0f);
    EXPECT_EQ (e.buttonFlashOverlay.getBounds(), e.logoIcon.getBounds());
    EXPECT_FLOAT_EQ (e.buttonFlashOverlay.cornerRadius, 12.0f);
    EXPECT_TRUE (e.buttonFlashOverlay.roundTopRight && e.buttonFlashOverlay.roundBottomRight);
    EXPECT_FLOAT_EQ (e.buttonFlashOverlay.targetAlpha, 1.0f);
    e.flashSlotButton (7);
    EXPECT_EQ (e.buttonFlashOverlay.getBounds(), e.slotBButton.getBounds());
    EXPECT_EQ (e.buttonFlashOverlay.repeatCount, 2);

    // Over an open dialog the dialog stays in front.
    e.showConfirmDialog ("Title", "Message", "", "", {});
    e.flashButton (e.bypassButton, 0.4f);
    EXPECT_EQ (e.getIndexOfChildComponent (e.topModalHost), e.getNumChildComponents() - 1);
}

TEST_F (EditorButtonsTest, StyleCyclesOnlyWithStereoOutputAndNoDialog)
{
    struct Case
    {
        const char* name;
        int outputs;
        bool dialog;
        float expected;
    };
    const Case cases[] = {
        { "stereo steps on", 2, false, 1 },
        { "mono output does nothing", 1, false, 0 },
        { "an open dialog blocks it", 2, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepareProcessor (processor, c.outputs, c.outputs);
        setRealValue (processor, parameterId (rawDelayStyle), 0);
        auto& e = openEditor();
        ASSERT_TRUE (waitForWindowFocus (e));
        if (c.dialog)
            e.showConfirmDialog ("Title", "Message", "", "", {});
        e.cycleStereoStyle();
        EXPECT_FLOAT_EQ (realValue (processor, parameterId (rawDelayStyle)), c.expected);
        closeEditor();
    }

    // "Normal" -> "Ping Pong Left" -> "Ping Pong Right" -> "Normal", clicked through the window.
    prepareProcessor (processor, 2, 2);
    setRealValue (processor, parameterId (rawDelayStyle), 0);
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    for (const float expected : { 1.0f, 2.0f, 0.0f })
    {
        click (e.styleButton);
        EXPECT_FLOAT_EQ (realValue (processor, parameterId (rawDelayStyle)), expected);
    }
}

TEST_F (EditorButtonsTest, AnalogAmountStaysInRangeAndIgnoresNonFiniteValues)
{
    auto& e = openShowing (&Editor::analogStageButton);
    struct Case
    {
        double typed;
        float expected;
    };
    for (const Case c : { Case{ 2.5, 2.5f }, Case{ 7.0, 5.0f }, Case{ -1.0, 0.0f }, Case{ 3.0, 3.0f },
                          Case{ std::numeric_limits<double>::quiet_NaN(), 3.0f } })
    {
        SCOPED_TRACE (c.typed);
        e.analogAmountKnob.setValue (c.typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor.getAnalogStage().amount, c.expected);
        EXPECT_TRUE (std::isfinite (processor.getAnalogStage().amount));
    }
}

TEST_F (EditorButtonsTest, ManualOpensOneFixedSecureAddress)
{
    const auto previous = platform::setBrowserOpener (&recordAddress);
    openedAddresses = 0;
    auto& e = openShowing (&Editor::manualButton);
    click (e.manualButton);
    click (e.manualButton);
    platform::setBrowserOpener (previous);

    EXPECT_EQ (openedAddresses, 2);
    EXPECT_TRUE (lastOpenedAddress.toString (true).startsWith ("https://"));
    EXPECT_TRUE (lastOpenedAddress.getDomain().isNotEmpty());
}

TEST_F (EditorButtonsTest, SlotHighlightFollowsTheSlotTheProcessorHas)
{
    // A slot without stored state cannot be switched to (a host that opens the window before its
    // first prepare leaves slot B so): "A" stays highlighted.
    {
        const juce::SpinLock::ScopedLockType lock (VYRTestAccess::blobLock (processor));
        VYRTestAccess::slot (processor, 1).stateBlob.reset();
    }
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));
    click (e.slotBButton);
    EXPECT_TRUE (processor.isStateA());
    EXPECT_TRUE (e.slotAButton.isHighlightLocked());
    EXPECT_FALSE (e.slotBButton.isHighlightLocked());
    closeEditor();

    // Once "B" holds state the label follows the slot.
    juce::MemoryBlock live;
    processor.getSlotBank().captureLiveStateBlob (live);
    ASSERT_TRUE (processor.getSlotBank().loadSlotFromBlob (1, live));

    auto& e2 = openEditor();
    useStoredPresetList (e2);
    click (e2.nextPresetButton);
    const auto loadedInA = e2.presetDisplayButton.getButtonText();
    ASSERT_NE (loadedInA, " Default ");

    click (e2.slotBButton);
    EXPECT_FALSE (processor.isStateA());
    EXPECT_TRUE (e2.slotBButton.isHighlightLocked());
    EXPECT_FALSE (e2.slotAButton.isHighlightLocked());
    EXPECT_EQ (e2.presetDisplayButton.getButtonText(), " Default ");

    click (e2.slotAButton);
    EXPECT_TRUE (processor.isStateA());
    EXPECT_TRUE (e2.slotAButton.isHighlightLocked());
    EXPECT_EQ (e2.presetDisplayButton.getButtonText(), loadedInA);
}

TEST_F (EditorButtonsTest, TapTempoSetsTheDelayTimeFromTheInterval)
{
    enum class Between
    {
        nothing,
        syncOnAndOff,
        presetLoad,
        dialogOpen
    };
    struct Case
    {
        const char* name;
        float delayType;
        bool syncOn;
        std::vector<double> taps;
        Between between; // happens before the last tap
        float expectedMs;
    };
    constexpr float untouched = 1234.0f;
    const Case cases[] = {
        { "two taps", 0, false, { 1000, 1400 }, Between::nothing, 400 },
        { "each tap measures against the one before", 0, false, { 1000, 1500, 1800 }, Between::nothing, 300 },
        { "one tap does nothing", 0, false, { 1000 }, Between::nothing, untouched },
        { "Slap limits long intervals to 250 ms", 2, false, { 1000, 1400 }, Between::nothing, 250 },
        { "Slap limits short intervals to 30 ms", 2, false, { 1000, 1010 }, Between::nothing, 30 },
        { "ten seconds apart is too long", 0, false, { 1000, 11000 }, Between::nothing, untouched },
        { "under a millisecond apart is too short", 0, false, { 1000, 1000.5 }, Between::nothing, untouched },
        { "the longest interval counts", 0, false, { 1000, 9000 }, Between::nothing, 8000 },
        { "sync on ignores taps", 0, true, { 1000, 1400 }, Between::nothing, untouched },
        { "a sync change starts over", 0, false, { 1000, 1400 }, Between::syncOnAndOff, untouched },
        { "a preset load starts over", 0, false, { 1000, 1400 }, Between::presetLoad, untouched },
        { "a dialog blocks the tap", 0, false, { 1000, 1400 }, Between::dialogOpen, untouched },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openEditor();
        ASSERT_TRUE (waitForWindowFocus (e));
        setRealValue (processor, parameterId (rawDelayType), c.delayType);
        setRealValue (processor, parameterId (rawDelaySyncOn), c.syncOn ? 1.0f : 0.0f);
        setRealValue (processor, parameterId (rawDelayTimeMs), untouched);
        poll();

        for (size_t i = 0; i < c.taps.size(); ++i)
        {
            if (i + 1 == c.taps.size())
            {
                switch (c.between)
                {
                case Between::nothing:
                    break;
                case Between::syncOnAndOff:
                    setRealValue (processor, parameterId (rawDelaySyncOn), 1.0f);
                    setRealValue (processor, parameterId (rawDelaySyncOn), 0.0f);
                    break;
                case Between::presetLoad:
                    e.loadPreset ("Factory/Default");
                    setRealValue (processor, parameterId (rawDelayTimeMs), untouched);
                    break;
                case Between::dialogOpen:
                    e.showConfirmDialog ("Title", "Message", "", "", {});
                    break;
                }
            }
            e.tapTempo (c.taps[i]);
        }
        EXPECT_NEAR (realValue (processor, parameterId (rawDelayTimeMs)), c.expectedMs, 0.01f);
        closeEditor();
    }
}

TEST_F (EditorButtonsTest, TapsCountAfterTheInterruptionHasPassed)
{
    ScopedManualClock clock;
    setRealValue (processor, parameterId (rawDelayType), 0);
    setRealValue (processor, parameterId (rawDelaySyncOn), 0);
    auto& e = openEditor();
    ASSERT_TRUE (waitForWindowFocus (e));

    e.showConfirmDialog ("Title", "Message", "", "", {});
    e.tapTempo (1000);
    window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (finishDialogTransitions (clock, e));
    e.tapTempo (1500); // the first tap after the dialog only starts the measurement
    e.tapTempo (2100);
    EXPECT_NEAR (realValue (processor, parameterId (rawDelayTimeMs)), 600.0f, 0.01f);
}

TEST_F (EditorButtonsTest, TapsOnTheLogoThroughTheWindow)
{
    ScopedManualClock clock;
    setRealValue (processor, parameterId (rawDelayType), 0);
    setRealValue (processor, parameterId (rawDelaySyncOn), 0);
    auto& e = openEditor();
    poll();
    // The logo is drawn through a transform: its centre on screen is where its own area lands.
    const auto logoCentre = e.getLocalArea (&e.logoIcon, e.logoIcon.getLocalBounds()).toFloat().getCentre();
    window->click (logoCentre);
    clock.advance (480.0);
    window->click (logoCentre);
    EXPECT_NEAR (realValue (processor, parameterId (rawDelayTimeMs)), 480.0f, 0.01f);
}
