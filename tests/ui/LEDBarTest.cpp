#include "ui/LEDBar.h"
#include "ui/support/UiTestSupport.h"

#include "editor/LevelMeterSource.h"
#include "processor/VYRAudioProcessor.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vyrtest::ui;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();

/** A real processor whose output meters the test writes, as its audio thread does after a block. */
class LEDBarTest : public ::testing::Test
{
protected:
    void publish (float leftDb, float rightDb) { VYRTestAccess::publishMeters (processor, leftDb, rightDb); }

    /** Ticks with a fresh block before each tick, long enough for the segments to settle. */
    void settle (LEDBar& bar, float leftDb, float rightDb, int ticks = 80)
    {
        for (int i = 0; i < ticks; ++i)
        {
            publish (leftDb, rightDb);
            bar.timerCallback();
        }
    }

    VYRAudioProcessor processor;
};

std::array<float, LEDBar::numSegments> levelsOf (const LEDBar& bar)
{
    std::array<float, LEDBar::numSegments> levels{};
    for (int i = 0; i < LEDBar::numSegments; ++i)
        levels[static_cast<size_t> (i)] = bar.getSegmentLevel (i);
    return levels;
}
} // namespace

TEST_F (LEDBarTest, SteadyLevelsLightTheirSegments)
{
    struct Case
    {
        const char* name;
        float left, right;
        int outputs;
        std::array<float, 9> segments;
    };
    const float p6 = (0.15625f - 0.08f) / 0.92f * 0.82f + 0.1f; // -6 dB between -7 and -3 dB
    const Case cases[] = {
        { "-6 dB with its partial segment", -6.0f, -6.0f, 2, { 1, 1, 1, 1, 1, 1, 1, p6, 0 } },
        { "-0.5 dB lights all nine", -0.5f, -0.5f, 2, { 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "above full scale", 3.0f, -90.0f, 2, { 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "-50 dB lights the first only", -50.0f, -50.0f, 2, { 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "silence", -100.0f, -100.0f, 2, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "louder right channel", -60.0f, -6.0f, 2, { 1, 1, 1, 1, 1, 1, 1, p6, 0 } },
        { "NaN on the left does not hide the right", notANumber, -6.0f, 2, { 1, 1, 1, 1, 1, 1, 1, p6, 0 } },
        { "NaN on the right does not hide the left", -6.0f, notANumber, 2, { 1, 1, 1, 1, 1, 1, 1, p6, 0 } },
        { "infinity counts as silence", infinite, -50.0f, 2, { 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "NaN on both is silence", notANumber, notANumber, 2, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "mono meters the left only", -6.0f, 0.0f, 1, { 1, 1, 1, 1, 1, 1, 1, p6, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setPlayConfigDetails (c.outputs, c.outputs, 48000.0, 256);
        LEDBar bar (outputLevelsOf (processor));
        bar.stopTimer();
        settle (bar, c.left, c.right);
        const auto levels = levelsOf (bar);
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR (levels[i], c.segments[i], 1e-3f) << "segment " << i;
    }
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
}

TEST_F (LEDBarTest, LevelFallsPerTickAndStaleBlocksDrainTheBar)
{
    LEDBar bar (outputLevelsOf (processor));
    bar.stopTimer();
    settle (bar, -20.0f, -20.0f);
    EXPECT_FLOAT_EQ (bar.getDisplayDb(), -20.0f);

    for (int tick = 1; tick <= 4; ++tick)
    {
        publish (-60.0f, -60.0f);
        bar.timerCallback();
        EXPECT_FLOAT_EQ (bar.getDisplayDb(), -20.0f - 1.3125f * static_cast<float> (tick));
    }

    // The host stops calling the processor: the last level holds for five ticks, then counts as silence.
    settle (bar, -10.0f, -10.0f, 1);
    for (int tick = 1; tick <= 5; ++tick)
    {
        bar.timerCallback();
        EXPECT_FLOAT_EQ (bar.getDisplayDb(), -10.0f) << tick;
    }
    bar.timerCallback();
    EXPECT_FLOAT_EQ (bar.getDisplayDb(), -11.3125f);
    for (int tick = 0; tick < 120; ++tick)
        bar.timerCallback();
    EXPECT_EQ (bar.getDisplayDb(), -100.0f);
    EXPECT_EQ (bar.getSegmentLevel (0), 0.0f);
}

TEST_F (LEDBarTest, RowKeepsItsSizeAndScalesDownWhenNarrow)
{
    struct Case
    {
        int width, height;
        float scale;
    };
    for (const auto& c : { Case{ 330, 40, 1.0f }, Case{ 167, 40, 1.0f }, Case{ 100, 30, 98.0f / 165.0f } })
    {
        SCOPED_TRACE (c.width);
        LEDBar bar (outputLevelsOf (processor));
        bar.setSize (c.width, c.height);
        const float avail = static_cast<float> (c.width) - 2.0f;
        const float cell = 17.0f * c.scale, gap = 1.5f * c.scale;
        const float x0 = (avail - 165.0f * c.scale) / 2.0f + 1.0f;
        const float y =
            (static_cast<float> (c.height) - 2.0f - (2.0f * cell + gap)) / 2.0f + 1.0f + 8.0f + cell - 8.0f * c.scale;
        for (int i = 0; i < LEDBar::numSegments; ++i)
        {
            const auto r = bar.getSegmentBounds (i);
            EXPECT_NEAR (r.getX(), x0 + static_cast<float> (i) * (cell + gap) + 0.5f * c.scale, 1e-4f);
            EXPECT_NEAR (r.getY(), y, 1e-4f);
            EXPECT_NEAR (r.getWidth(), 16.0f * c.scale, 1e-4f);
            EXPECT_NEAR (r.getHeight(), 8.0f * c.scale, 1e-4f);
        }
        EXPECT_NEAR (bar.getSegmentBounds (8).getRight() - bar.getSegmentBounds (0).getX(), 164.0f * c.scale, 1e-3f);
    }
}

TEST_F (LEDBarTest, SteadyLevelCausesNoRepaint)
{
    // Stands in for the bar's image cache, so it sees every repaint the bar asks for, counted per
    // meter tick rather than per painted frame.
    struct RepaintCounter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            ++requests;
            return false;
        }
        bool invalidate (const juce::Rectangle<int>&) override
        {
            ++requests;
            return false;
        }
        void releaseResources() override {}
        int requests = 0;
    };
    LEDBar bar (outputLevelsOf (processor));
    bar.stopTimer();
    bar.setSize (200, 40);
    bar.setVisible (true);
    auto* counter = new RepaintCounter(); // owned by the bar
    bar.setCachedComponentImage (counter);

    settle (bar, -6.0f, -6.0f);
    const int settled = counter->requests;
    EXPECT_GT (settled, 0);
    settle (bar, -6.0f, -6.0f, 20);
    EXPECT_EQ (counter->requests, settled);

    settle (bar, -30.0f, -30.0f, 20);
    EXPECT_GT (counter->requests, settled);
}

TEST_F (LEDBarTest, Screenshots)
{
    struct Scene : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFFD366AC)); }
    } scene;
    scene.setSize (200, 150);
    juce::OwnedArray<LEDBar> bars;
    int y = 5;
    for (float level : { -40.0f, -6.0f, 0.0f })
    {
        auto* bar = bars.add (new LEDBar (outputLevelsOf (processor)));
        bar->stopTimer();
        bar->setBounds (0, y, 200, 46);
        scene.addAndMakeVisible (bar);
        settle (*bar, level, level);
        y += 48;
    }
    EXPECT_TRUE (saveScreenshot (scene, "level-meter", juce::Colours::black,
                                 { { "first segment lit at -40 dB", { 22, 28, 8, 6 }, juce::Colours::white },
                                   { "an orange segment at -6 dB", { 116, 76, 8, 6 }, juce::Colour (0xFFF15A29) },
                                   { "the red top segment at 0 dB", { 170, 124, 8, 6 }, juce::Colour (0xFFBE1E2D) } }));
}
