#include "ui/VyrModeBackgroundLayer.h"
#include "ui/support/UiTestSupport.h"

#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vyrtest::ui;

TEST (VyrModeBackgroundLayer, ModeChangeBlendsOver250MsWithItsCallbacks)
{
    ScopedManualClock clock (4294967296.0 - 50.0); // the blend crosses the counter's wrap
    VyrModeBackgroundLayer layer;
    layer.setSize (704, 400);
    std::vector<juce::Colour> colours;
    std::vector<float> progress;
    layer.onColour = [&] (juce::Colour c) { colours.push_back (c); };
    layer.onProgress = [&] (float p) { progress.push_back (p); };

    const juce::Colour from (0xFF000000), to (0xFFFFFFFF);
    layer.showMode (0, from, false);
    ASSERT_EQ (colours.size(), 1u);
    EXPECT_EQ (colours.back(), from);
    EXPECT_EQ (progress.back(), 1.0f);

    layer.showMode (3, to, true);
    EXPECT_EQ (layer.getModeIndex(), 3);
    EXPECT_EQ (layer.getProgress(), 0.0f);
    EXPECT_TRUE (layer.isTimerRunning());
    const struct
    {
        double atMs;
        float progress;
    } steps[] = { { 125.0, 0.5f }, { 200.0, 0.896f }, { 250.0, 1.0f } };
    double now = 0.0;
    for (const auto& step : steps)
    {
        clock.advance (step.atMs - now);
        now = step.atMs;
        layer.timerCallback();
        EXPECT_NEAR (progress.back(), step.progress, 1e-4f) << step.atMs;
        EXPECT_EQ (colours.back(), from.interpolatedWith (to, progress.back()));
    }
    EXPECT_FALSE (layer.isTimerRunning());
    EXPECT_EQ (layer.getCurrentColour(), to);

    const auto calls = colours.size();
    layer.showMode (3, juce::Colours::red, true); // the same mode again
    EXPECT_EQ (colours.size(), calls);
    EXPECT_EQ (layer.getCurrentColour(), to);
}

TEST (VyrModeBackgroundLayer, WithoutASizeAModeChangeIsImmediate)
{
    VyrModeBackgroundLayer layer;
    EXPECT_EQ (layer.getModeIndex(), -1);
    int calls = 0;
    layer.onColour = [&] (juce::Colour c)
    {
        ++calls;
        EXPECT_EQ (c, juce::Colour (0xFF3366CC));
    };
    layer.showMode (1, juce::Colour (0xFF3366CC), true);
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (layer.isTimerRunning());
    EXPECT_EQ (layer.getProgress(), 1.0f);
    EXPECT_EQ (layer.getCurrentColour(), juce::Colour (0xFF3366CC));
}

TEST (VyrModeBackgroundLayer, PaintsColourColumnAndPicture)
{
    VyrModeBackgroundLayer layer;
    layer.setSize (704, 400);
    layer.showMode (0, juce::Colour (0xFF3366CC), false);
    auto image = renderComponent (layer, juce::Colours::black);
    EXPECT_EQ (pixelAt (image, 100, 100).getARGB(), 0xFF3366CCu);
    EXPECT_EQ (pixelAt (image, 350, 200).getARGB(), 0xFF292929u);
    EXPECT_EQ (pixelAt (image, 297, 17).getARGB(), 0xFF3366CCu); // rounded corner of the column

    juce::Image picture (juce::Image::ARGB, 2, 2, true);
    picture.setPixelAt (1, 1, juce::Colours::white);
    layer.setImage (picture);
    image = renderComponent (layer, juce::Colours::black);
    EXPECT_EQ (pixelAt (image, 100, 100).getARGB(), 0xFF3366CCu);
    EXPECT_EQ (pixelAt (image, 690, 390).getARGB(), 0xFFFFFFFFu); // stretched over the whole area
}

TEST (VyrModeBackgroundLayer, Screenshots)
{
    VyrModeBackgroundLayer layer;
    layer.setSize (704, 400);
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource ("VYR_BG_ADVANCED_png", size);
    layer.setImage (juce::ImageCache::getFromMemory (data, size));
    layer.showMode (0, juce::Colour (0xFFD366AC), false);
    EXPECT_TRUE (saveScreenshot (
        layer, "mode-background", juce::Colours::black,
        { { "the mode's dark column", { 340, 140, 20, 20 }, juce::Colour (0xFF292929) },
          { "the picture tinted in the mode colour", { 100, 350, 20, 20 }, juce::Colour (0xFFD670B1) } }));
}
