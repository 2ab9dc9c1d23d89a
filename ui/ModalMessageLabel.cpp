/*
 * Lays out and draws the text itself instead of using Label's painting. Each resize builds a
 * TextLayout at the label width minus the right inset and sets the scroll bar's range to the text
 * height plus 4 px. The bar shows only when the text overflows. Paint draws that layout centred
 * vertically, or shifted up by the scroll position. Changes to text or colour rebuild the layout
 * through resized().
 */
#include "ui/ModalMessageLabel.h"

namespace qorSIG::ui
{
ModalMessageLabel::ModalMessageLabel() : juce::Label ({}, {})
{
    setMinimumHorizontalScale (1.0f);
    setEditable (false, false, false);

    scrollBar.setAutoHide (true);
    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x80FFFFFFu));
    scrollBar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
    scrollBar.setSingleStepSize (20.0);
    scrollBar.addListener (this);
    addChildComponent (scrollBar);
}

ModalMessageLabel::~ModalMessageLabel()
{
    scrollBar.removeListener (this);
}

juce::AttributedString ModalMessageLabel::makeAttributedText() const
{
    juce::AttributedString text;
    text.append (getText(), getFont(), findColour (juce::Label::textColourId));
    text.setJustification (juce::Justification::centred);
    text.setWordWrap (juce::AttributedString::byChar);
    return text;
}

int ModalMessageLabel::getTextHeightForWidth (int labelWidth) const
{
    juce::TextLayout measured;
    measured.createLayout (makeAttributedText(), layoutWidthFor (labelWidth));
    return static_cast<int> (std::ceil (measured.getHeight())) + 4;
}

void ModalMessageLabel::resized()
{
    // The huge height limit lays out the whole text, so overflow is scrolled rather than cut off.
    layout.createLayout (makeAttributedText(), layoutWidthFor (getWidth()), 1.0e7f);
    const double textHeight = layout.getHeight();
    const double height = getHeight();

    scrollBar.setBounds (getWidth() - scrollBarWidth, 0, scrollBarWidth, getHeight());
    // The limit is never smaller than the visible size: text of 300 px in a 200 px label gives
    // limits 0 to 304 and a start between 0 and 104.
    scrollBar.setRangeLimits (0.0, juce::jmax (textHeight + 4.0, height));
    // Keeps the start and takes the new visible size; the bar keeps the range within its limits.
    scrollBar.setCurrentRange (scrollBar.getCurrentRangeStart(), height);
    scrollBar.setVisible (textHeight + 4.0 > height);
}

void ModalMessageLabel::paint (juce::Graphics& g)
{
    const float textHeight = layout.getHeight();
    const float y = scrollBar.isVisible() ? static_cast<float> (-scrollBar.getCurrentRangeStart())
                                          : juce::jmax ((static_cast<float> (getHeight()) - textHeight) / 2.0f, 0.0f);

    juce::Graphics::ScopedSaveState saved (g);
    // The right-hand strip where the bar sits is clipped off so text never runs under it.
    g.reduceClipRegion (0, 0, juce::jmax (getWidth() - textInsetRight, 0), getHeight());
    layout.draw (g, { 0.0f, y, layoutWidthFor (getWidth()), textHeight });
}

void ModalMessageLabel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Dropped while everything fits, so a dialog never scrolls what lies under it.
    if (!scrollBar.isVisible())
        return;
    const double pxPerUnit = wheel.isSmooth ? smoothWheelPxPerUnit : notchedWheelPxPerUnit;
    // A positive deltaY scrolls towards the top; a notched deltaY of 0.25 moves 35 px.
    scrollBar.setCurrentRangeStart (scrollBar.getCurrentRangeStart() - static_cast<double> (wheel.deltaY) * pxPerUnit);
}

void ModalMessageLabel::scrollBarMoved (juce::ScrollBar*, double)
{
    repaint();
}

void ModalMessageLabel::textWasChanged()
{
    // New text starts scrolled to the top before the layout is rebuilt.
    scrollBar.setCurrentRange (0.0, scrollBar.getCurrentRangeSize());
    resized();
    repaint();
}

void ModalMessageLabel::colourChanged()
{
    resized();
    repaint();
}
} // namespace qorSIG::ui
