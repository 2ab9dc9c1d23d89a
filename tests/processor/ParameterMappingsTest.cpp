// Value mappings, snapping, texts and typed-text rules of the host parameters, and the wet-filter
// cutoffs the audio road reads.
#include "processor/ParameterMappings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using RangeFunction = float (*) (float, float, float);

struct RangeCase
{
    const char* name;
    RangeFunction function;
    float input;
    float expected;
    float tolerance;
};

TEST (ParameterMappings, RangeFunctionsFollowTheControlTravel)
{
    const RangeCase cases[]{
        // Wet high-pass: off zone, linear lower half, exponential upper half.
        { "hpf p=0.0199 is off", highpassFrom0To1, 0.0199f, 0.0f, 0.0f },
        { "hpf p=0.02 is 10 Hz", highpassFrom0To1, 0.02f, 10.0f, 1.0e-4f },
        { "hpf p=0.51 is 200 Hz", highpassFrom0To1, 0.51f, 200.0f, 1.0e-2f },
        { "hpf p=1 is 20000 Hz", highpassFrom0To1, 1.0f, 20000.0f, 1.0e-2f },
        { "hpf p<0 is off", highpassFrom0To1, -0.5f, 0.0f, 0.0f },
        { "hpf p>1 is 20000 Hz", highpassFrom0To1, 1.5f, 20000.0f, 1.0e-2f },
        { "hpf 0 maps to 0", highpassTo0To1, 0.0f, 0.0f, 0.0f },
        { "hpf 9.4 maps to 0", highpassTo0To1, 9.4f, 0.0f, 0.0f },
        { "hpf 10 maps to 0.02", highpassTo0To1, 10.0f, 0.02f, 1.0e-6f },
        { "hpf 200 maps to 0.51", highpassTo0To1, 200.0f, 0.51f, 1.0e-6f },
        { "hpf 20000 maps to 1", highpassTo0To1, 20000.0f, 1.0f, 1.0e-6f },
        { "hpf 30000 maps to 1", highpassTo0To1, 30000.0f, 1.0f, 1.0e-6f },
        { "hpf snap 9.4 is off", snapHighpassCutoff, 9.4f, 0.0f, 0.0f },
        { "hpf snap 9.5 is 10", snapHighpassCutoff, 9.5f, 10.0f, 0.0f },
        { "hpf snap 250.5 is 251", snapHighpassCutoff, 250.5f, 251.0f, 0.0f },
        { "hpf snap 25000 is 20000", snapHighpassCutoff, 25000.0f, 20000.0f, 0.0f },
        // Wet low-pass: linear lower half, exponential upper half, off zone at the top.
        { "lpf p=0 is 10 Hz", lowpassFrom0To1, 0.0f, 10.0f, 1.0e-4f },
        { "lpf p=0.49 is 2000 Hz", lowpassFrom0To1, 0.49f, 2000.0f, 1.0e-2f },
        { "lpf p=0.98 is 20000 Hz", lowpassFrom0To1, 0.98f, 20000.0f, 1.0e-2f },
        { "lpf p=0.99 is off", lowpassFrom0To1, 0.99f, 20001.0f, 0.0f },
        { "lpf p=1 is off", lowpassFrom0To1, 1.0f, 20001.0f, 0.0f },
        { "lpf 10 maps to 0", lowpassTo0To1, 10.0f, 0.0f, 0.0f },
        { "lpf 5 maps to 0", lowpassTo0To1, 5.0f, 0.0f, 0.0f },
        { "lpf 2000 maps to 0.49", lowpassTo0To1, 2000.0f, 0.49f, 1.0e-6f },
        { "lpf 20000 maps to 0.98", lowpassTo0To1, 20000.0f, 0.98f, 1.0e-6f },
        { "lpf 20001 maps to 1", lowpassTo0To1, 20001.0f, 1.0f, 0.0f },
        { "lpf snap 20000.4 is 20000", snapLowpassCutoff, 20000.4f, 20000.0f, 0.0f },
        { "lpf snap 20000.5 is off", snapLowpassCutoff, 20000.5f, 20001.0f, 0.0f },
        { "lpf snap 5 is 10", snapLowpassCutoff, 5.0f, 10.0f, 0.0f },
        // Delay time: 500 ms at the middle.
        { "time p=0 is 1 ms", delayTimeFrom0To1, 0.0f, 1.0f, 0.0f },
        { "time p=0.25 is 250.5 ms", delayTimeFrom0To1, 0.25f, 250.5f, 1.0e-3f },
        { "time p=0.5 is 500 ms", delayTimeFrom0To1, 0.5f, 500.0f, 1.0e-3f },
        { "time p=1 is 8000 ms", delayTimeFrom0To1, 1.0f, 8000.0f, 1.0e-3f },
        { "time p<0 is 1 ms", delayTimeFrom0To1, -1.0f, 1.0f, 0.0f },
        { "time p>1 is 8000 ms", delayTimeFrom0To1, 2.0f, 8000.0f, 1.0e-3f },
        { "time 250 maps to 0.2494990", delayTimeTo0To1, 250.0f, 0.2494990f, 1.0e-6f },
        { "time 500 maps to 0.5", delayTimeTo0To1, 500.0f, 0.5f, 1.0e-6f },
        { "time 0 maps to 0", delayTimeTo0To1, 0.0f, 0.0f, 0.0f },
        { "time 9000 maps to 1", delayTimeTo0To1, 9000.0f, 1.0f, 1.0e-6f },
        { "time snap 250.5 is 251", snapDelayTime, 250.5f, 251.0f, 0.0f },
        { "time snap 0.2 is 1", snapDelayTime, 0.2f, 1.0f, 0.0f },
        { "time snap 9000 is 8000", snapDelayTime, 9000.0f, 8000.0f, 0.0f },
        // Feedback: 50 at the middle, 150 at the top.
        { "feedback p=0.25 is 25", feedbackFrom0To1, 0.25f, 25.0f, 1.0e-4f },
        { "feedback p=0.5 is 50", feedbackFrom0To1, 0.5f, 50.0f, 1.0e-4f },
        { "feedback p=0.75 is 100", feedbackFrom0To1, 0.75f, 100.0f, 1.0e-4f },
        { "feedback 50 maps to 0.5", feedbackTo0To1, 50.0f, 0.5f, 1.0e-6f },
        { "feedback 150 maps to 1", feedbackTo0To1, 150.0f, 1.0f, 1.0e-6f },
        { "feedback 200 maps to 1", feedbackTo0To1, 200.0f, 1.0f, 1.0e-6f },
        { "feedback -1 maps to 0", feedbackTo0To1, -1.0f, 0.0f, 0.0f },
        { "feedback snap 149.6 is 150", snapFeedback, 149.6f, 150.0f, 0.0f },
        { "feedback snap -3 is 0", snapFeedback, -3.0f, 0.0f, 0.0f },
        // Modulation rate: 0.25 Hz at the middle.
        { "rate p=0 is 0.01 Hz", modulationRateFrom0To1, 0.0f, 0.01f, 1.0e-6f },
        { "rate p=0.5 is 0.25 Hz", modulationRateFrom0To1, 0.5f, 0.25f, 1.0e-6f },
        { "rate p=1 is 5 Hz", modulationRateFrom0To1, 1.0f, 5.0f, 1.0e-5f },
        { "rate 0.25 maps to 0.5", modulationRateTo0To1, 0.25f, 0.5f, 1.0e-6f },
        { "rate 5 maps to 1", modulationRateTo0To1, 5.0f, 1.0f, 1.0e-6f },
        { "rate 0.001 maps to 0", modulationRateTo0To1, 0.001f, 0.0f, 0.0f },
        { "rate snap 1.234 is 1.23", snapModulationRate, 1.234f, 1.23f, 1.0e-6f },
        { "rate snap 0 is 0.01", snapModulationRate, 0.0f, 0.01f, 1.0e-6f },
        { "rate snap 7 is 5", snapModulationRate, 7.0f, 5.0f, 0.0f },
        // A host sending NaN gets the bottom of the travel, never NaN.
        { "time p=NaN is 1 ms", delayTimeFrom0To1, kNaN, 1.0f, 0.0f },
        { "hpf p=NaN is off", highpassFrom0To1, kNaN, 0.0f, 0.0f },
        { "lpf p=NaN is 10 Hz", lowpassFrom0To1, kNaN, 10.0f, 1.0e-4f },
        { "hpf snap NaN is off", snapHighpassCutoff, kNaN, 0.0f, 0.0f },
        { "lpf snap NaN is off", snapLowpassCutoff, kNaN, 20001.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.function (0.0f, 1.0f, c.input), c.expected, c.tolerance) << c.name;
}

struct RoundTripCase
{
    const char* name;
    RangeFunction from0To1;
    RangeFunction to0To1;
    RangeFunction snap;
    int firstStep;
    int lastStep;
    float valuePerStep;
};

// A host stores the normalised value and hands it back: every legal value must come back unchanged.
TEST (ParameterMappings, EveryLegalValueSurvivesTheNormalisedRoundTrip)
{
    const RoundTripCase cases[]{
        { "delay time", delayTimeFrom0To1, delayTimeTo0To1, snapDelayTime, 1, 8000, 1.0f },
        { "feedback", feedbackFrom0To1, feedbackTo0To1, snapFeedback, 0, 150, 1.0f },
        { "modulation rate", modulationRateFrom0To1, modulationRateTo0To1, snapModulationRate, 1, 500, 0.01f },
        { "high-pass", highpassFrom0To1, highpassTo0To1, snapHighpassCutoff, 10, 20000, 1.0f },
        { "high-pass off", highpassFrom0To1, highpassTo0To1, snapHighpassCutoff, 0, 0, 1.0f },
        { "low-pass", lowpassFrom0To1, lowpassTo0To1, snapLowpassCutoff, 10, 20001, 1.0f },
    };

    for (const auto& c : cases)
    {
        int failures = 0;
        for (int step = c.firstStep; step <= c.lastStep && failures < 5; ++step)
        {
            const float value = c.snap (0.0f, 1.0f, static_cast<float> (step) * c.valuePerStep);
            const float back = c.snap (0.0f, 1.0f, c.from0To1 (0.0f, 1.0f, c.to0To1 (0.0f, 1.0f, value)));
            if (back != value)
            {
                ++failures;
                ADD_FAILURE() << c.name << ": " << value << " came back as " << back;
            }
        }
    }
}

TEST (ParameterMappings, FilterControlsRiseMonotonicallyAcrossTheirTravel)
{
    float previousHighpass = highpassFrom0To1 (0, 1, 0.0f);
    float previousLowpass = lowpassFrom0To1 (0, 1, 0.0f);
    for (int i = 1; i <= 10000; ++i)
    {
        const float p = static_cast<float> (i) / 10000.0f;
        const float highpass = highpassFrom0To1 (0, 1, p);
        const float lowpass = lowpassFrom0To1 (0, 1, p);
        ASSERT_GE (highpass, previousHighpass) << "p " << p;
        ASSERT_GE (lowpass, previousLowpass) << "p " << p;
        previousHighpass = highpass;
        previousLowpass = lowpass;
    }
}

TEST (ParameterMappings, CutoffHelpersReadTheOffValuesAndLimits)
{
    struct SwitchCase
    {
        const char* name;
        bool (*function) (float);
        float value;
        bool expected;
    };
    const SwitchCase switches[]{
        { "hpf 0 is off", isHighpassOn, 0.0f, false },          { "hpf 9.4 is off", isHighpassOn, 9.4f, false },
        { "hpf 9.5 is on", isHighpassOn, 9.5f, true },          { "hpf 20000 is on", isHighpassOn, 20000.0f, true },
        { "hpf NaN is off", isHighpassOn, kNaN, false },        { "lpf 20000.4 is on", isLowpassOn, 20000.4f, true },
        { "lpf 20000.5 is off", isLowpassOn, 20000.5f, false }, { "lpf 20001 is off", isLowpassOn, 20001.0f, false },
        { "lpf 10 is on", isLowpassOn, 10.0f, true },           { "lpf NaN is off", isLowpassOn, kNaN, false },
    };
    for (const auto& c : switches)
        EXPECT_EQ (c.function (c.value), c.expected) << c.name;

    struct CutoffCase
    {
        const char* name;
        float value;
        float sampleRate; // 0: the high-pass helper
        float expectedHz;
    };
    const CutoffCase cutoffs[]{
        { "hpf off runs at 10 Hz", 0.0f, 0.0f, 10.0f },
        { "hpf 250.4 runs at 250 Hz", 250.4f, 0.0f, 250.0f },
        { "hpf above range runs at 20000 Hz", 30000.0f, 0.0f, 20000.0f },
        { "hpf NaN runs at 10 Hz", kNaN, 0.0f, 10.0f },
        { "lpf off at 44.1 kHz runs at 20000 Hz", 20001.0f, 44100.0f, 20000.0f },
        { "lpf off at 32 kHz runs at 15680 Hz", 20001.0f, 32000.0f, 15680.0f },
        { "lpf off at 22.05 kHz runs at 10804.5 Hz", 20001.0f, 22050.0f, 10804.5f },
        { "lpf 1000 at 44.1 kHz runs at 1000 Hz", 1000.0f, 44100.0f, 1000.0f },
        { "lpf below range runs at 10 Hz", 5.0f, 44100.0f, 10.0f },
        { "lpf NaN at 48 kHz runs at 20000 Hz", kNaN, 48000.0f, 20000.0f },
    };
    for (const auto& c : cutoffs)
    {
        const float hz =
            c.sampleRate > 0.0f ? limitLowpassCutoff (c.value, c.sampleRate) : effectiveHighpassCutoff (c.value);
        EXPECT_NEAR (hz, c.expectedHz, c.expectedHz * 1.0e-6f) << c.name;
    }
}

//==============================================================================
TEST (ParameterMappings, ParseParameterTextReadsPlainNumbersWithOneUnit)
{
    struct Case
    {
        const char* text;
        float expected;
    };
    const Case cases[]{
        { "  50 % ", 50.0f },
        { "-3.5 dB", -3.5f },
        { "+7", 7.0f },
        { ".5", 0.5f },
        { "250ms", 250.0f },
        { "2 s", 2.0f },
        { "2.5 sec", 2.5f },
        { "3x", 3.0f },
        { "440 Hz", 440.0f },
        { "2khz", 2000.0f },
        { "2 KHZ", 2000.0f },
        { "0.5kHz", 500.0f },
        { "12.3456789kHz", 12345.7f },
        { "1000kHz", 1.0e6f },
        // Anything that is not a plain number gives 0.
        { "1,5", 0.0f },
        { "1e3", 0.0f },
        { "", 0.0f },
        { "abc", 0.0f },
        { "1 000", 0.0f },
        { "1.2.3", 0.0f },
        { "--5", 0.0f },
        { "5-", 0.0f },
        { "-", 0.0f },
        { ".", 0.0f },
        { "%", 0.0f },
        { "50%%", 0.0f },
        { "1,5khz", 0.0f },
        { "khz", 0.0f },
        { "50 ms dB", 0.0f },
        { "nan", 0.0f },
        { "inf", 0.0f },
        { "5\xc2\xb0", 0.0f },
        // Too large for a float: 0, never infinity.
        { "1000000000000000000000000000000000000000000000000", 0.0f },
    };

    for (const auto& c : cases)
    {
        const float value = parseParameterText (juce::String::fromUTF8 (c.text));
        EXPECT_NEAR (value, c.expected, std::abs (c.expected) * 1.0e-6f) << "'" << c.text << "'";
    }
}

TEST (ParameterMappings, TypedTextGoesThroughEachParameterRule)
{
    struct Case
    {
        const char* rule;
        float (*parse) (const juce::String&);
        const char* text;
        float expected;
    };
    const auto percentParse = [] (const juce::String& t) { return clampedIntegerParse (t, 0.0f, 100.0f); };
    const auto widthParse = [] (const juce::String& t) { return clampedIntegerParse (t, 0.0f, 200.0f); };
    const auto feedbackParse = [] (const juce::String& t) { return clampedIntegerParse (t, 0.0f, 150.0f); };
    const auto timeParse = [] (const juce::String& t) { return clampedIntegerParse (t, 1.0f, 8000.0f); };
    const auto spreadParse = [] (const juce::String& t) { return clampedIntegerParse (t, -100.0f, 100.0f); };

    const Case cases[]{
        { "percent", percentParse, "50.5", 50.0f },
        { "percent", percentParse, "51.5", 52.0f },
        { "percent", percentParse, "-5", 0.0f },
        { "percent", percentParse, "150%", 100.0f },
        { "percent", percentParse, "abc", 0.0f },
        { "width", widthParse, "150", 150.0f },
        { "feedback", feedbackParse, "200%", 150.0f },
        { "time", timeParse, "250ms", 250.0f },
        { "time", timeParse, "2 s", 2.0f },
        { "time", timeParse, "0", 1.0f },
        { "time", timeParse, "9000", 8000.0f },
        { "spread", spreadParse, "-150", -100.0f },
        { "spread", spreadParse, "+10ms", 10.0f },
        { "highpass", highpassParse, "OFF", 0.0f },
        { "highpass", highpassParse, " off ", 0.0f },
        { "highpass", highpassParse, "250 Hz", 250.0f },
        { "highpass", highpassParse, "250.5", 251.0f },
        { "highpass", highpassParse, "9.4", 0.0f },
        { "highpass", highpassParse, "25000", 20000.0f },
        { "highpass", highpassParse, "2kHz", 2000.0f },
        { "highpass", highpassParse, "1.5 KHZ", 1500.0f },
        { "highpass", highpassParse, "garbage", 0.0f },
        { "lowpass", lowpassParse, "off", 20001.0f },
        { "lowpass", lowpassParse, "25000", 20001.0f },
        { "lowpass", lowpassParse, "5", 10.0f },
        { "lowpass", lowpassParse, "2000 hz", 2000.0f },
        { "lowpass", lowpassParse, "2kHz", 2000.0f },
        { "lowpass", lowpassParse, "20 kHz", 20000.0f },
        { "lowpass", lowpassParse, "21kHz", 20001.0f },
        { "rate", modulationRateParse, "0.5 Hz", 0.5f },
        { "rate", modulationRateParse, "10", 5.0f },
        { "rate", modulationRateParse, "0", 0.01f },
        { "decay", decayParse, "2.5 sec", 2.5f },
        { "decay", decayParse, "2.5s", 2.5f },
        { "decay", decayParse, "0.1", 0.3f },
        { "decay", decayParse, "30", 20.0f },
        { "decay", decayParse, "500ms", 0.5f },
        { "decay", decayParse, "1500 MS", 1.5f },
        { "decay", decayParse, "abc", 0.3f },
        { "output gain", outputGainParse, "-3.5 dB", -3.5f },
        { "output gain", outputGainParse, "30", 30.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.parse (c.text), c.expected, std::abs (c.expected) * 1.0e-6f) << c.rule << " '" << c.text << "'";
}

TEST (ParameterMappings, SwitchTextsAndTheirParsing)
{
    struct Case
    {
        const char* rule;
        bool (*parse) (const juce::String&);
        const char* text;
        bool expected;
    };
    const Case cases[]{
        { "bypass", onOffParse, "on", true },
        { "bypass", onOffParse, " ON ", true },
        { "bypass", onOffParse, "off", false },
        { "bypass", onOffParse, "1", false },
        { "time mode", syncModeParse, "note", true },
        { "time mode", syncModeParse, " ON ", true },
        { "time mode", syncModeParse, "1", true },
        { "time mode", syncModeParse, "Time", false },
        { "time mode", syncModeParse, "0", false },
        { "time mode", syncModeParse, "yes", false },
        { "modulation", modulationModeParse, "Vibrato", true },
        { "modulation", modulationModeParse, "on", true },
        { "modulation", modulationModeParse, "Chorus", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.parse (c.text), c.expected) << c.rule << " '" << c.text << "'";

    EXPECT_EQ (onOffText (true, 0), "On");
    EXPECT_EQ (onOffText (false, 0), "Off");
    EXPECT_EQ (syncModeText (true, 0), "Note");
    EXPECT_EQ (syncModeText (false, 0), "Time");
    EXPECT_EQ (modulationModeText (true, 0), "Vibrato");
    EXPECT_EQ (modulationModeText (false, 0), "Chorus");
}

TEST (ParameterMappings, UnreadableTextNeverGivesNaNOrInfinity)
{
    const char* hostile[]{ "",
                           " ",
                           "nan",
                           "NaN Hz",
                           "inf",
                           "-inf dB",
                           "1e400",
                           "0x1F",
                           "∞",
                           "½",
                           "+-1",
                           "..",
                           "1..2",
                           "%%",
                           "kHz",
                           "ms",
                           "999999999999999999999999999999999999999999999999999999999999 kHz" };
    float (*rules[]) (const juce::String&){ parseParameterText,  highpassParse, lowpassParse,
                                            modulationRateParse, decayParse,    outputGainParse };

    for (const char* text : hostile)
        for (auto* rule : rules)
            EXPECT_TRUE (std::isfinite (rule (juce::String::fromUTF8 (text)))) << "'" << text << "'";
}

//==============================================================================
TEST (ParameterMappings, ValueTexts)
{
    struct Case
    {
        const char* rule;
        juce::String (*text) (float, int);
        float value;
        const char* expected;
    };
    const Case cases[]{
        { "percent", percentText, 25.0f, "25%" },
        { "percent", percentText, 100.0f, "100%" },
        { "percent", percentText, 50.5f, "50%" },
        { "percent", percentText, 51.5f, "52%" },
        { "percent", percentText, -0.4f, "0%" },
        { "time", delayTimeText, 250.0f, "250" },
        { "time", delayTimeText, 250.5f, "250" },
        { "spread", spreadText, 10.0f, "+10ms" },
        { "spread", spreadText, -5.0f, "-5ms" },
        { "spread", spreadText, 0.0f, "+0ms" },
        { "spread", spreadText, -0.4f, "+0ms" },
        { "spread", spreadText, -0.5f, "+0ms" },
        { "highpass", highpassText, 0.0f, "Off" },
        { "highpass", highpassText, 9.4f, "Off" },
        { "highpass", highpassText, 10.0f, "10 Hz" },
        { "highpass", highpassText, 200.0f, "200 Hz" },
        { "lowpass", lowpassText, 20001.0f, "Off" },
        { "lowpass", lowpassText, 20000.0f, "20000 Hz" },
        { "lowpass", lowpassText, 2000.0f, "2000 Hz" },
        { "rate", modulationRateText, 0.25f, "0.25 Hz" },
        { "rate", modulationRateText, 5.0f, "5.00 Hz" },
        { "decay", decayText, 4.0f, "4.00 s" },
        { "decay", decayText, 0.3f, "0.30 s" },
        { "output gain", outputGainText, 0.0f, "0.00" },
        { "output gain", outputGainText, -0.0f, "0.00" },
        { "output gain", outputGainText, -3.5f, "-3.50" },
        { "output gain", outputGainText, 24.0f, "24.00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.text (c.value, 2), juce::String (c.expected)) << c.rule << " of " << c.value;
}
} // namespace
