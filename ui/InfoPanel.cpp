/*
 * Paints the default panel style over the whole bounds with 12-pixel corners.
 */
#include "ui/InfoPanel.h"

#include "ui/PanelPainter.h"

InfoPanel::InfoPanel() = default;

void InfoPanel::paint (juce::Graphics& g)
{
    auto style = makeDefaultPanelStyle();
    style.cornerRadius = 12.0f;
    drawPanel (g, getLocalBounds().toFloat(), style);
}
