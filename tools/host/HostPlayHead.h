#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vyrhost
{
/** A transport that plays from bar 1 at a fixed tempo in 4/4; `advance` moves it after each block. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    HostPlayHead (double bpmToUse, double sampleRateToUse) : bpm (bpmToUse), sampleRate (sampleRateToUse) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature{ 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (static_cast<double> (samplePosition) / sampleRate);
        info.setPpqPosition (static_cast<double> (samplePosition) / sampleRate * bpm / 60.0);
        return info;
    }

    void advance (int samples) { samplePosition += samples; }

private:
    double bpm, sampleRate;
    juce::int64 samplePosition = 0;
};
} // namespace vyrhost
