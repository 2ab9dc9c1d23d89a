#pragma once

// The output level meter: nine rounded LED segments on a dark plate. Every 16 ms it reads the last
// output peak its level source published, lets the level fall at a fixed rate, lights the segments
// (the one the level is entering glows partly) and eases each brightness to its target. It repaints
// only when a brightness moved visibly. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class LEDBar : public juce::Component, public juce::Timer
{
public:
    static constexpr int numSegments = 9;

    /** What a level source publishes: the last output peak of each channel in dB (a mono source
        gives its one channel twice) and a count that moves with every new peak. */
    struct Reading
    {
        float leftDb = -100.0f, rightDb = -100.0f;
        int updateCount = 0;
    };
    /** Reads the level source; called on the message thread. */
    using LevelSource = std::function<Reading()>;

    /** Without a source (an empty function) the bar stays dark. */
    explicit LEDBar (LevelSource source);
    ~LEDBar() override;

    float getDisplayDb() const noexcept { return displayDb; }
    float getSegmentLevel (int index) const noexcept { return segmentLevels[static_cast<size_t> (index)]; }
    juce::Rectangle<float> getSegmentBounds (int index);

    void paint (juce::Graphics&) override;
    void resized() override;
    /** One 16 ms meter step. */
    void timerCallback() override;

private:
    void reset();
    void computeLayout();
    /** Eases the segments towards level `levelDb`; true when any moved visibly. */
    bool updateSegments (float levelDb);

    LevelSource levelSource;
    juce::Colour lowColour{ 0xFFFFFFFF };
    juce::Colour midColour{ 0xFFF15A29 };
    juce::Colour highColour{ 0xFFBE1E2D };
    std::array<float, numSegments> thresholdsDb{ -50.0f, -40.0f, -30.0f, -24.0f, -18.0f, -12.0f, -7.0f, -3.0f, -0.5f };
    bool layoutValid = false;
    std::array<juce::Rectangle<float>, numSegments> segmentRects;
    std::array<float, numSegments> segmentLevels{};
    int lastMeterCounter = 0;
    int staleTicks = 0;
    float displayDb = -100.0f;
    float decayDbPerTick = 1.3125f;
    float attackCoeff = 0.45f;
    float releaseCoeff = 0.15f;
    float partialOnset = 0.08f;
    float partialMin = 0.1f;
    float partialMax = 0.92f;
    float snapEpsilon = 0.002f;
    float repaintEpsilon = 0.003f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LEDBar)
};
