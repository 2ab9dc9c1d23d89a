/*
 * Lays out the editor's window and keeps the stacking order of its overlays. resized places every
 * control at fixed pixel positions: the top-bar buttons are chained leftward from the window
 * width, and the lower-panel knobs come from a table of member pointers. setExpanded switches the
 * window between its closed and open heights, shows or hides the lower-panel components, then runs
 * resized and raiseOverlays. raiseOverlays sets the final z-order: the mode background at the
 * back, then the visible overlays, any showing callouts, the info panel, and the top dialog host
 * last. Both resized and raiseOverlays read modalHostCount and topModalHost, which the dialog
 * stack keeps up to date.
 */
#include "editor/PluginEditor.h"

#include "ui/QorGlobalLNF.h"

namespace
{
/** The callouts' look: no background, arrow or border of their own, so the content is all that shows. */
class TransparentCalloutLaf_Global : public QorGlobalLNF
{
public:
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override {}
    // A zero border leaves no margin around the content inside the callout.
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override { return 0; }
};

constexpr int kTopBarY = 15;
constexpr int kTopBarHeight = 34;
constexpr int kCaptionHeight = 24;
// The bypass veil starts here, below the top bar that runs from y 15 to 49, so the bar is never
// covered by the veil.
constexpr int kTopBarBottom = 64;

// Only a CallOutBox that is currently showing is raised. A null pointer, another kind of component
// or a hidden callout is left alone.
void bringToFrontWhenShowing (juce::Component::SafePointer<juce::Component>& pointer)
{
    if (auto* callout = dynamic_cast<juce::CallOutBox*> (pointer.getComponent()))
        if (callout->isShowing())
            callout->toFront (true);
}
} // namespace

// The caller owns the returned look-and-feel; JUCE requires it to outlive every callout that uses
// it.
std::unique_ptr<juce::LookAndFeel> VYRAudioProcessorEditor::makeCalloutLookAndFeel()
{
    return std::make_unique<TransparentCalloutLaf_Global>();
}

// The array size must equal the number of entries listed. Too many fails to compile, and too few
// leaves trailing null pointers that setExpanded would dereference.
std::array<juce::Component*, 37> VYRAudioProcessorEditor::lowerPanelComponents()
{
    return { &toneKnob,         &toneLabel,
             &driveKnob,        &driveLabel,
             &hpfKnob,          &hpfLabel,
             &lpfKnob,          &lpfLabel,
             &levelKnob,        &levelLabel,
             &duckKnob,         &duckLabel,
             &tubeKnob,         &tubeLabel,
             &rateKnob,         &rateLabel,
             &depthKnob,        &depthLabel,
             &spreadKnob,       &spreadLabel,
             &detuneKnob,       &detuneLabel,
             &decayKnob,        &decayLabel,
             &dampKnob,         &dampLabel,
             &hpfIcon,          &lpfIcon,
             &levelMeter,       &randomiseButton,
             &lockButton,       &reverbModePrevButton,
             &reverbModeButton, &reverbModeNextButton,
             &clipModeButton,   &modModeButton,
             &versionLabel };
}

//==============================================================================
void VYRAudioProcessorEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // Moves a caption up so that it ends inside the window: with a height of 260, a caption asked
    // for at 244 goes to 236; with a height of 268 or more it stays at 244.
    const auto captionY = [H] (int rowY) { return std::min (H - kCaptionHeight, rowY); };

    // Covers exactly the band between the closed and open heights, whatever the current size is.
    modeBackground.setBounds (0, kClosedHeight, kWidth, kOpenHeight - kClosedHeight);
    modeBackground.toBack();

    // Top bar, laid out from the right edge.
    prevPresetButton.setBounds (172, kTopBarY, 34, kTopBarHeight);
    // For a width of 700: bypass sits at 602, slot B at 556 after a 12 px gap, slot A at 522
    // touching B, and next-preset at 476 after another gap. The preset display then fills from 206
    // to 476, so it is 270 wide.
    bypassButton.setBounds (W - 50 - 48, kTopBarY, 50, kTopBarHeight);
    slotBButton.setBounds (bypassButton.getX() - 34 - 12, kTopBarY, 34, kTopBarHeight);
    slotAButton.setBounds (slotBButton.getX() - 34, kTopBarY, 34, kTopBarHeight);
    nextPresetButton.setBounds (slotAButton.getX() - 34 - 12, kTopBarY, 34, kTopBarHeight);
    presetDisplayButton.setBounds (206, kTopBarY, nextPresetButton.getX() - 206, kTopBarHeight);
    // The info button sits 12 px left of the previous-preset button, at x 126.
    infoButton.setBounds (prevPresetButton.getX() - 12 - 34, kTopBarY, 34, kTopBarHeight);
    // An x of -1 puts the button's left edge one pixel past the window's edge.
    expandButton.setBounds (-1, 271, 34, 34);
    expandButton.setRoundedCorners (false, true, false, false);
    expandButton.repaint();

    // Upper area.
    timeKnob.setBounds (56, 176, 64, 69);
    timeLabel.setBounds (46, captionY (244), 84, kCaptionHeight);
    // The note knob shares the time knob's bounds; updateSyncDisplay shows only one of the two.
    noteKnob.setBounds (timeKnob.getBounds());
    syncButton.setBounds (71, 124, 34, 34);
    feedbackKnob.setBounds (168, 176, 64, 69);
    feedbackLabel.setBounds (158, captionY (244), 84, kCaptionHeight);
    {
        // The logo at 1.2 times its size, centred on the feedback knob's centre line and the sync
        // button's middle.
        constexpr float logoScale = 1.2f;
        logoIcon.setBounds (0, 0, 96, 32);
        // The 96 by 32 logo becomes 115.2 by 38.4. dx = 168 + 32 (the knob's centre) - 57.6 =
        // 142.4, and dy = 124 + 17 - 19.2 = 121.8.
        const float dx = static_cast<float> (feedbackKnob.getX()) + 32.0f - 48.0f * logoScale;
        const float dy = static_cast<float> (syncButton.getY()) + static_cast<float> (syncButton.getHeight()) * 0.5f -
                         16.0f * logoScale;
        logoIcon.setTransform (juce::AffineTransform::scale (logoScale).translated (dx, dy));
    }
    mixKnob.setBounds (280, 96, 144, 149);
    mixLabel.setBounds (280, captionY (244), 144, kCaptionHeight);
    delayTypeKnob.setBounds (472, 176, 64, 69);
    delayTypeLabel.setBounds (446, captionY (244), 116, kCaptionHeight);
    widthKnob.setBounds (584, 176, 64, 69);
    widthLabel.setBounds (574, captionY (244), 84, kCaptionHeight);
    // Centred over the 64 px width knob (584 + 15 = 599) and level with the sync button.
    styleButton.setBounds (widthKnob.getX() + (64 - 34) / 2, syncButton.getY(), 34, 34);
    stereoOnlyOverlay.setBounds (widthKnob.getX(), widthKnob.getY(), widthKnob.getWidth(), 64);
    // A radius of half the 64 px width makes the overlay a circle over the knob face; its height
    // of 64 leaves out the knob's five extra pixels.
    stereoOnlyOverlay.setCornerRadius (static_cast<float> (stereoOnlyOverlay.getWidth()) * 0.5f);
    stereoOnlyOverlay.repaint();
    if (stereoOnlyOverlay.isVisible())
        stereoOnlyOverlay.toFront (false);
    reverbLabel.setBounds (432, 100, 192, kCaptionHeight);
    reverbSendSlider.setBounds (452, 120, 136, 48);

    // Lower panel: each knob starts 4 px above its row line and is 5 px taller than wide; its
    // caption sits below it, 10 px further left and 84 px wide. The left and middle columns keep
    // their captions inside a closed window.
    struct LowerKnob
    {
        // Member pointers let one static table describe every knob without capturing this.
        InteractiveSlider VYRAudioProcessorEditor::*knob;
        juce::Label VYRAudioProcessorEditor::*caption;
        int x, rowLine;
        bool captionInsideWindow;
    };
    using Self = VYRAudioProcessorEditor;
    static constexpr LowerKnob lowerKnobs[] = {
        { &Self::toneKnob, &Self::toneLabel, 56, 340, true },
        { &Self::driveKnob, &Self::driveLabel, 168, 340, true },
        { &Self::hpfKnob, &Self::hpfLabel, 56, 452, true },
        { &Self::lpfKnob, &Self::lpfLabel, 168, 452, true },
        { &Self::levelKnob, &Self::levelLabel, 320, 340, true },
        { &Self::duckKnob, &Self::duckLabel, 320, 452, true },
        { &Self::tubeKnob, &Self::tubeLabel, 320, 564, true },
        { &Self::rateKnob, &Self::rateLabel, 472, 340, false },
        { &Self::depthKnob, &Self::depthLabel, 584, 340, false },
        { &Self::spreadKnob, &Self::spreadLabel, 472, 452, false },
        { &Self::detuneKnob, &Self::detuneLabel, 584, 452, false },
        { &Self::decayKnob, &Self::decayLabel, 472, 564, false },
        { &Self::dampKnob, &Self::dampLabel, 584, 564, false },
    };
    constexpr int knobSize = 64;
    for (const auto& k : lowerKnobs)
    {
        (this->*k.knob).setBounds (k.x, k.rowLine - 4, knobSize, knobSize + 5);
        const int captionTop = k.rowLine + knobSize;
        (this->*k.caption)
            .setBounds (k.x - 10, k.captionInsideWindow ? captionY (captionTop) : captionTop, 84, kCaptionHeight);
    }
    hpfIcon.setBounds (64, 524, 48, 20);
    lpfIcon.setBounds (176, 524, 48, 20);
    // Placed at the origin only; setExpanded always hides both.
    inputKnob.setBounds (0, 0, 64, 64);
    inputLabel.setBounds (0, 0, 84, kCaptionHeight);

    infoPanel.setBounds (8, 72, 240, 224);
    manualButton.setBounds (56, 140, 128, 32);
    shortcutsButton.setBounds (56, 180, 128, 32);
    // Tall enough for the amount knob's caption below it.
    hiddenPanel.setBounds (W - 248, 72, 240, 208);
    analogAmountKnob.setBounds (16, 112, 64, 64);
    analogAmountLabel.setBounds (16, 184, 64, 16);
    analogStageButton.setBounds (56, 24, 128, 32);
    analogCurveButton.setBounds (56, 64, 128, 32);

    reverbModePrevButton.setBounds (44, 576, 32, 32);
    reverbModeButton.setBounds (76, 576, 136, 32);
    reverbModeNextButton.setBounds (212, 576, 32, 32);
    // The three mode buttons form one strip: the outer two round opposite corners and the middle
    // one rounds none.
    reverbModePrevButton.setRoundedCorners (true, false, true, false);
    reverbModeButton.setRoundedCorners (false, false, false, false);
    reverbModeNextButton.setRoundedCorners (false, true, false, true);
    for (auto* button : { &reverbModePrevButton, &reverbModeButton, &reverbModeNextButton })
        button->repaint();
    modModeButton.setBounds (44, 616, 96, 32);
    randomiseButton.setBounds (148, 616, 96, 32);
    lockButton.setBounds (44, 656, 96, 32);
    clipModeButton.setBounds (148, 656, 96, 32);
    versionLabel.setBounds (304, 656, 96, 24);
    levelMeter.setBounds (424, 648, 272, 48);

    // The veil runs from the top bar's bottom to the window's bottom; std::max keeps the height at
    // zero when the window is shorter than 64.
    bypassVeil.setBounds (0, kTopBarBottom, W, std::max (H - kTopBarBottom, 0));

    // Re-sizes the top dialog on every layout, so it still covers the whole window after the
    // window expands or collapses.
    if (modalHostCount > 0)
        if (auto* host = topModalHost.getComponent())
        {
            host->setBounds (0, 0, W, H);
            host->toFront (true);
        }

    // Re-applies the channel-dependent states on every layout pass.
    updateInputDependentControls();
}

void VYRAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The image is stretched only over the closed area; the lower panel is left to
        // modeBackground.
        g.drawImage (
            backgroundImage,
            juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (kWidth), static_cast<float> (kClosedHeight)),
            juce::RectanglePlacement::stretchToFit);
    }
    else
        g.fillAll (juce::Colours::black);
}

void VYRAudioProcessorEditor::setExpanded (bool open)
{
    // Any open preset browser is closed before the window changes size.
    if (presetBrowserCallout != nullptr)
        closePresetBrowser();

    expanded = open;
    // Recording the state in the slot bank lets mirrorSlotsFromProcessor compare it with expanded
    // and follow changes made elsewhere.
    processor.getSlotBank().setLowerPanelOpen (open);

    expandButton.setToggleState (open, juce::dontSendNotification);
    expandButton.setButtonText (open ? "-" : "+");

    for (auto* component : lowerPanelComponents())
        component->setVisible (open);
    // The input knob and its caption stay hidden in either state.
    inputKnob.setVisible (false);
    inputLabel.setVisible (false);

    // Only the height changes. resized is called explicitly because JUCE's setBounds calls it only
    // when the size actually changes.
    setBounds (getX(), getY(), kWidth, open ? kOpenHeight : kClosedHeight);
    resized();
    repaint();
    raiseOverlays();
}

void VYRAudioProcessorEditor::toggleHiddenPanel()
{
    hiddenPanelShown = !hiddenPanelShown;
    hiddenPanel.setVisible (hiddenPanelShown);
    // Raising the panel right away makes it visible before raiseOverlays puts it in its place in
    // the order.
    if (hiddenPanelShown)
        hiddenPanel.toFront (false);
    raiseOverlays();
}

void VYRAudioProcessorEditor::raiseOverlays()
{
    // While any dialog is open the veil is hidden without a fade; because it is then invisible,
    // the loop below skips it.
    if (modalHostCount > 0)
    {
        bypassVeil.stopTimer();
        bypassVeil.setAlpha (0.0f);
        bypassVeil.setVisible (false);
    }

    // Each later toFront lands above the earlier ones, so the order of these calls is the stacking
    // order from bottom to top.
    modeBackground.toBack();

    for (juce::Component* overlay :
         { (juce::Component*)&stereoOnlyOverlay, (juce::Component*)&bypassVeil, (juce::Component*)&hiddenPanel })
        if (overlay->isVisible())
            overlay->toFront (false);

    bringToFrontWhenShowing (presetBrowserCallout);
    bringToFrontWhenShowing (stateMenuCallout);

    if (infoPanel.isVisible())
        infoPanel.toFront (false);

    // The dialog host goes last, with focus, so nothing raised above can cover it.
    if (modalHostCount > 0)
        if (auto* host = topModalHost.getComponent())
            host->toFront (true);
}
