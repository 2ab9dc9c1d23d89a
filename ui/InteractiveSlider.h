#pragma once

// The slider behind every knob and fader: its own drag distances, a value read-out drawn over it for
// a while after a touch, an optional external value label that cross-fades between its caption and
// the value, and a double-click editor for typing a value. Message thread only.

#include "platform/JuceCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QorUI
{
/** The label a slider opens over itself for typing a value; its editor confirms on Return. */
class InlineEditLabel : public juce::Label
{
public:
    /** A text editor whose Return runs `onConfirm` from a posted message, so that closing the editor
        never happens inside the editor's own key handling. */
    class InlineConfirmTextEditor : public juce::TextEditor
    {
    public:
        std::function<void()> onConfirm;

        void returnPressed() override;
    };

    juce::Colour textColour;
    juce::FontOptions font;

protected:
    juce::TextEditor* createEditorComponent() override;
};

/** Closed inline editors, deleted from the message loop rather than inside their own callbacks. */
class DeferredInlineEditors : public juce::AsyncUpdater
{
public:
    DeferredInlineEditors() = default;
    ~DeferredInlineEditors() override;

    void defer (std::unique_ptr<InlineEditLabel> label);
    void handleAsyncUpdate() override;
    void releasePending();

    std::vector<std::unique_ptr<InlineEditLabel>> pending;
};
} // namespace QorUI

class InteractiveSlider : public juce::Slider, public juce::Timer
{
public:
    using InlineEditLabel = QorUI::InlineEditLabel;

    InteractiveSlider();
    ~InteractiveSlider() override;

    /** Double-click no longer opens the inline editor. */
    void disableInlineEdit();
    /** Removes an open inline editor at once, keeping the current value. */
    void closeInlineEditor();
    void setInlineEditorFontHeight (float height);
    /** Shows the value in `label` while dragging (null detaches it and restores its caption). The
        label must be detached before it is destroyed. */
    void attachValueLabel (juce::Label* label, int fadeMs);
    /** Factor on both drag distances, kept within 0.1 to 5. */
    void setDragSensitivityScale (float scale);
    void useJostForInlineEditor (bool shouldUseJost);
    /** Hides the read-out for good. */
    void resetHoverState();

    /** A typed number: digits with at most one '.' or one ',' (read as the decimal point, never
        both) and an optional leading sign; nothing for anything else. Independent of the locale. */
    static std::optional<double> parseTypedValue (const juce::String& text);

    double getValueFromText (const juce::String& text) override;
    juce::String getTextFromValue (double value) override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void enablementChanged() override;
    void paint (juce::Graphics& g) override;

    void timerCallback() override;

    // Observers, for the editor and for tests.
    float getDragSensitivityScale() const noexcept { return dragSensitivityScale; }
    float getHighlightLevel() const noexcept { return highlightLevel; }
    int getLabelPhase() const noexcept { return labelPhase; }
    bool isInlineEditing() const noexcept { return editing; }
    InlineEditLabel* getInlineEditor() const noexcept { return inlineEditor.getComponent(); }
    juce::FontOptions getReadoutFont() const;

private:
    juce::Component::SafePointer<InlineEditLabel> inlineEditor;
    QorUI::DeferredInlineEditors deferredEditors;
    bool highlightFadeStarted = false;
    juce::int64 highlightFadeStartMs = 0;
    float highlightLevel = 0.0f;
    bool editing = false;
    int dragDistances[2] = { 500, 4000 };
    float dragSensitivityScale = 1.0f;
    float inlineFontHeight = 18.0f;
    double valueAtEditStart = 0.0;
    bool editCommitted = false;
    bool inlineEditEnabled = true;
    bool showValueOverlay = true;
    bool useJostFont = false;
    juce::Label* valueLabel = nullptr;
    juce::String valueLabelText;
    int labelPhase = 0;
    juce::uint32 labelPhaseStartMs = 0;
    int labelFadeMs = 50;
    bool dragging = false;

    // Where the current drag is anchored, so that a change of Shift continues from the value
    // reached instead of re-measuring the whole drag with the new distance.
    bool dragShiftDown = false;
    juce::Point<float> dragStartPosition, lastDragPosition;
    double dragStartProportion = 0.0;
    juce::Point<float> dragOffset;

    void applyDragDistance (bool shiftDown);
    void reanchorDrag (const juce::MouseEvent& e);
    void endFrameworkDrag();
    void startHighlight();
    void startReadoutFadeDelay();
    void advanceReadoutFade();
    void advanceLabelPhase();
    void beginLabelPhase (int phase);
    void showLabelValue();
    juce::String valueText();
    double percentScale() const;
    juce::Rectangle<int> readoutArea() const;
    void confirmInlineEdit (InlineEditLabel& label);
    void dismissInlineEditor (juce::Component::SafePointer<InlineEditLabel> label);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InteractiveSlider)
};
