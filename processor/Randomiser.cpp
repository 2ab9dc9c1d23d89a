#include "processor/VYRAudioProcessor.h"

#include <cmath>

// The randomiser: a fresh delay sound in one action, every change written as a host gesture.
// All draws come from the caller's generator in a fixed order, so a seeded generator reproduces a call.

float VYRAudioProcessor::liveValue (const char* identifier) const
{
    return parameterState.getRawParameterValue (identifier)->load();
}

void VYRAudioProcessor::setParameterWithGesture (const juce::String& identifier, float realValue)
{
    auto* parameter = parameterState.getParameter (identifier);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const float normalised = range.convertTo0to1 (range.snapToLegalValue (realValue));
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void VYRAudioProcessor::randomiseParameter (const juce::String& identifier, juce::Random& random)
{
    auto* parameter = parameterState.getParameter (identifier);
    if (parameter == nullptr)
        return;

    float value;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        value = (float)random.nextInt (choice->choices.size());
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        value = random.nextBool() ? 1.0f : 0.0f;
    else
        value = parameter->convertFrom0to1 (random.nextFloat());

    setParameterWithGesture (identifier, value);
}

void VYRAudioProcessor::randomiseParameters (juce::Random& random)
{
    const bool mixLocked = presetStore->mixLevelLocked.load();

    randomiseParameter ("vyrDelayType", random);

    if (liveValue ("vyrDelaySyncOn") > 0.5f)
    {
        randomiseParameter ("vyrDelayNote", random);
    }
    else
    {
        constexpr int kSlapType = 2;
        if ((int)liveValue ("vyrDelayType") == kSlapType)
            setParameterWithGesture ("vyrDelayTimeMs", (float)(30 + random.nextInt (221)));
        else
            randomiseParameter ("vyrDelayTimeMs", random);
    }

    const int feedbackKind = random.nextInt (10);
    const int feedback = feedbackKind < 7 ? random.nextInt (91) : random.nextInt (111);
    setParameterWithGesture ("vyrDelayFeedback", (float)feedback);

    if (getTotalNumOutputChannels() > 1)
    {
        setParameterWithGesture ("vyrDelayWidth", (float)(10 * random.nextInt (21)));
        const int r = random.nextInt (4);
        setParameterWithGesture ("vyrDelayStyle", (float)(r <= 1 ? 0 : r - 1));
    }

    for (const auto* id :
         { "vyrDelayReverbSend", "vyrDelayTone", "vyrDelayDrive", "vyrDelayRateHz", "vyrDelayMod", "vyrDelaySpreadMs",
           "vyrDelayDetune", "vyrDelayReverbDecay", "vyrDelayReverbDamp", "vyrDelayReverbMode", "vyrDelayModMode" })
        randomiseParameter (id, random);

    if (!mixLocked)
    {
        randomiseParameter ("vyrDelayMix", random);
        randomiseParameter ("vyrDelayDuck", random);
    }

    // Wet filters: log-uniform draws, the low-pass always at least 500 Hz above an active high-pass.
    const int h = random.nextInt (8);
    const int l = random.nextInt (8);
    float highpass = 0.0f;
    float lowestLowpass = 50.0f;
    if (h != 0)
    {
        const float u = random.nextFloat();
        highpass = std::round (std::exp (u * std::log (300.0f) + std::log (10.0f)));
        lowestLowpass = highpass + 500.0f;
    }
    float lowpass = 20001.0f;
    if (l != 0)
    {
        const float u = random.nextFloat();
        lowpass = std::round (std::exp (u * std::log (20000.0f / lowestLowpass) + std::log (lowestLowpass)));
    }

    const float currentLowpass = liveValue ("vyrDelayWetLpf");
    if (currentLowpass - 500.0f >= highpass || currentLowpass > 20000.0f)
    {
        setParameterWithGesture ("vyrDelayWetHpf", highpass);
        setParameterWithGesture ("vyrDelayWetLpf", lowpass);
    }
    else
    {
        setParameterWithGesture ("vyrDelayWetLpf", lowpass);
        setParameterWithGesture ("vyrDelayWetHpf", highpass);
    }
}
