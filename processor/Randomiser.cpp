#include "processor/VYRAudioProcessor.h"

#include "dsp/engine/DelayTypes.h"
#include "state/ParameterTable.h"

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
        value = static_cast<float> (random.nextInt (choice->choices.size()));
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        value = random.nextBool() ? 1.0f : 0.0f;
    else
        value = parameter->convertFrom0to1 (random.nextFloat());

    setParameterWithGesture (identifier, value);
}

void VYRAudioProcessor::randomiseParameters (juce::Random& random)
{
    const bool mixLocked = presetStore->mixLevelLocked.load();

    randomiseParameter (parameterId (rawDelayType), random);

    if (liveValue (parameterId (rawDelaySyncOn)) > 0.5f)
    {
        randomiseParameter (parameterId (rawDelayNote), random);
    }
    else
    {
        // "Slap" draws a whole number of ms within its range.
        constexpr int slapMinMs = static_cast<int> (kSlapMinDelayMs);
        constexpr int slapMaxMs = static_cast<int> (kSlapMaxDelayMs);
        if (static_cast<int> (liveValue (parameterId (rawDelayType))) == kDelayTypeSlap)
            setParameterWithGesture (parameterId (rawDelayTimeMs),
                                     static_cast<float> (slapMinMs + random.nextInt (slapMaxMs - slapMinMs + 1)));
        else
            randomiseParameter (parameterId (rawDelayTimeMs), random);
    }

    const int feedbackKind = random.nextInt (10);
    const int feedback = feedbackKind < 7 ? random.nextInt (91) : random.nextInt (111);
    setParameterWithGesture (parameterId (rawDelayFeedback), static_cast<float> (feedback));

    if (getTotalNumOutputChannels() > 1)
    {
        setParameterWithGesture (parameterId (rawDelayWidth), static_cast<float> (10 * random.nextInt (21)));
        const int r = random.nextInt (4);
        setParameterWithGesture (parameterId (rawDelayStyle), static_cast<float> (r <= 1 ? 0 : r - 1));
    }

    for (const RawParam which :
         { rawDelayReverbSend, rawDelayTone, rawDelayDrive, rawDelayRateHz, rawDelayMod, rawDelaySpreadMs,
           rawDelayDetune, rawDelayReverbDecay, rawDelayReverbDamp, rawDelayReverbMode, rawDelayModMode })
        randomiseParameter (parameterId (which), random);

    if (!mixLocked)
    {
        randomiseParameter (parameterId (rawDelayMix), random);
        randomiseParameter (parameterId (rawDelayDuck), random);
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

    const float currentLowpass = liveValue (parameterId (rawDelayWetLpf));
    if (currentLowpass - 500.0f >= highpass || currentLowpass > 20000.0f)
    {
        setParameterWithGesture (parameterId (rawDelayWetHpf), highpass);
        setParameterWithGesture (parameterId (rawDelayWetLpf), lowpass);
    }
    else
    {
        setParameterWithGesture (parameterId (rawDelayWetLpf), lowpass);
        setParameterWithGesture (parameterId (rawDelayWetHpf), highpass);
    }
}
