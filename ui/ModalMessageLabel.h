#pragma once

// The message text of a dialog: centred, wrapped at character boundaries to the label's width, and
// scrollable with its own thin scroll bar when it is taller than the label. It shows the label's
// own font, text and text colour; the justification setting is not used. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorSIG::ui
{
class ModalMessageLabel : public juce::Label, public juce::ScrollBar::Listener
{
public:
    static constexpr int scrollBarWidth = 10;
    /** Pixels kept free on the right of the text for the scroll bar. */
    static constexpr int textInsetRight = 14;
    static constexpr double notchedWheelPxPerUnit = 140.0;
    static constexpr double smoothWheelPxPerUnit = 512.0;

    ModalMessageLabel();
    ~ModalMessageLabel() override;

    /** The height the text needs at the given label width, plus a 4 px margin. */
    int getTextHeightForWidth (int labelWidth) const;

    const juce::ScrollBar& getScrollBar() const noexcept { return scrollBar; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

protected:
    void textWasChanged() override;
    void colourChanged() override;

private:
    juce::AttributedString makeAttributedText() const;
    static float layoutWidthFor (int labelWidth) noexcept
    {
        return static_cast<float> (juce::jmax (labelWidth - textInsetRight, 1));
    }

    juce::TextLayout layout;
    juce::ScrollBar scrollBar{ true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalMessageLabel)
};
} // namespace qorSIG::ui
