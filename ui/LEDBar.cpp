/*
 * Drives the output meter from a timer. Each 16 ms tick reads the level source and counts a
 * non-finite channel as silence. After six ticks with no new update count, it counts both channels
 * as silence. The louder channel becomes the display level, which falls at a fixed rate, and that
 * level is mapped to brightness targets that each segment eases towards. Layout is built lazily
 * from the component size and rebuilt on resize; paint draws the plate, the unlit cells and a lit
 * overlay whose alpha is the segment's brightness.
 */
#include "ui/LEDBar.h"

#include <cmath>
#include <utility>

namespace
{
constexpr int tickIntervalMs = 16;
constexpr float silenceDb = -100.0f;
constexpr int staleTicksForSilence = 6;
constexpr float rowWidth = 165.0f; // nine cells of 17 and eight gaps of 1.5 at scale 1
const juce::Colour plateColour (0xFF292929);
const juce::Colour unlitColour = juce::Colour (0xFF4C4C4C).withAlpha (static_cast<juce::uint8> (0xE6));

float finiteOrSilence (float db)
{
    return std::isfinite (db) ? db : silenceDb;
}
} // namespace

LEDBar::LEDBar (LevelSource source) : levelSource (std::move (source))
{
    reset();
    startTimer (tickIntervalMs);
}

LEDBar::~LEDBar()
{
    stopTimer();
}

void LEDBar::reset()
{
    displayDb = silenceDb;
    segmentLevels.fill (0.0f);
    // The counter seen now becomes the baseline, so a source whose count does not move after a
    // reset goes silent after six ticks; brightness drops to zero at once, with no fade.
    lastMeterCounter = levelSource ? levelSource().updateCount : 0;
    staleTicks = 0;
}

void LEDBar::resized()
{
    layoutValid = false;
    computeLayout();
    // A resize blanks the segments; they light again from the next tick.
    reset();
    repaint();
}

void LEDBar::timerCallback()
{
    if (!levelSource)
        return;

    // A channel that is not a finite number counts as silence before the two are compared, so a
    // NaN on one channel cannot hide the other.
    const auto reading = levelSource();
    float left = finiteOrSilence (reading.leftDb);
    float other = finiteOrSilence (reading.rightDb);

    const int counter = reading.updateCount;
    // An unchanged count keeps the last reading for five ticks; from the sixth (about 96 ms) both
    // channels are forced to -100 dB so a stopped source cannot hold the meter lit.
    if (counter == lastMeterCounter)
    {
        if (++staleTicks >= staleTicksForSilence)
            left = other = silenceDb;
    }
    else
    {
        lastMeterCounter = counter;
        staleTicks = 0;
    }

    const float peak = std::max (left, other);
    // A louder peak is taken at once; a quieter one lowers the level by 1.3125 dB per tick (about
    // 82 dB per second) but never below the peak, e.g. -10 with a peak of -30 gives -11.3125.
    displayDb = peak >= displayDb ? peak : std::max (displayDb - decayDbPerTick, peak);

    if (updateSegments (displayDb))
        repaint();
}

bool LEDBar::updateSegments (float level)
{
    bool changed = false;
    for (size_t i = 0; i < static_cast<size_t> (numSegments); ++i)
    {
        const float threshold = thresholdsDb[i];
        float target = 0.0f;
        if (level >= threshold)
        {
            target = 1.0f;
        }
        else if (i >= 1 && level > thresholdsDb[i - 1])
        {
            const float previous = thresholdsDb[i - 1];
            // Only a segment whose lower neighbour is passed glows partly: t is the linear
            // fraction between the two thresholds, smoothstepped into s; below the onset it stays
            // dark. For level -27 in segment 3 (-30 to -24), t and s are 0.5 and the target is
            // 0.42 / 0.92 * 0.82 + 0.1, about 0.47.
            const float t = juce::jlimit (0.0f, 1.0f, (level - previous) / std::max (threshold - previous, 0.001f));
            const float s = t * t * (3.0f - 2.0f * t);
            if (s >= partialOnset)
                target = std::min (partialMax,
                                   (s - partialOnset) / (1.0f - partialOnset) * (partialMax - partialMin) + partialMin);
        }

        const float old = segmentLevels[i];
        // A one-pole step covering 45% of the gap when rising and 15% when falling; the snap lets
        // it reach the target exactly so the repaint test settles.
        float next = old + (target - old) * (target > old ? attackCoeff : releaseCoeff);
        if (std::abs (next - target) < snapEpsilon)
            next = target;
        next = juce::jlimit (0.0f, 1.0f, next);
        segmentLevels[i] = next;
        changed = changed || std::abs (next - old) > repaintEpsilon;
    }
    return changed;
}

void LEDBar::computeLayout()
{
    // One pixel is kept free at each edge. The scale only shrinks below 165 px and never grows, so
    // a wider bar keeps 17 px cells and is centred by x0; an 84 px bar gives avail 82 and scale
    // about 0.5.
    const float avail = std::max (0.0f, static_cast<float> (getWidth()) - 2.0f);
    const float scale = std::min (avail / rowWidth, 1.0f);
    const float cell = 17.0f * scale;
    const float gap = 1.5f * scale;
    const float pitch = cell + gap;
    const float ledW = 16.0f * scale;
    const float ledH = 8.0f * scale;
    const float inset = (cell - ledW) / 2.0f;
    const float x0 = (avail - (8.0f * gap + 9.0f * cell)) / 2.0f + 1.0f;
    const float y = (std::max (0.0f, static_cast<float> (getHeight()) - 2.0f) - (2.0f * cell + gap)) / 2.0f + 1.0f +
                    8.0f + cell - ledH;
    for (size_t i = 0; i < static_cast<size_t> (numSegments); ++i)
        segmentRects[i] = { x0 + static_cast<float> (i) * pitch + inset, y, ledW, ledH };
    layoutValid = true;
}

juce::Rectangle<float> LEDBar::getSegmentBounds (int index)
{
    if (!layoutValid)
        computeLayout();
    // The index must be within 0 to numSegments - 1.
    return segmentRects[static_cast<size_t> (index)];
}

void LEDBar::paint (juce::Graphics& g)
{
    if (!layoutValid)
        computeLayout();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& first = segmentRects.front();
    const auto& last = segmentRects.back();
    // The plate spans the first and last LED, expanded by 8 px, falling back to whichever of them
    // is not empty.
    auto row = first.isEmpty() ? last : (last.isEmpty() ? first : first.getUnion (last));
    g.setColour (plateColour);
    g.fillRoundedRectangle (row.expanded (8.0f), 12.0f);

    for (size_t i = 0; i < static_cast<size_t> (numSegments); ++i)
    {
        const auto& r = segmentRects[i];
        g.setColour (unlitColour);
        g.fillRoundedRectangle (r, 4.0f);

        const float b = segmentLevels[i];
        if (b > 0.001f)
        {
            // Segments 0 to 4 use the low colour, 5 to 7 the mid colour and 8 the high colour.
            const auto lit = i <= 4 ? lowColour : (i <= 7 ? midColour : highColour);
            const int alpha = b <= 0.0f ? 0 : (b >= 1.0f ? 255 : juce::roundToInt (b * 255.0f));
            g.setColour (lit.withAlpha (static_cast<juce::uint8> (alpha)));
            g.fillRoundedRectangle (r, 4.0f);
        }
    }
}
