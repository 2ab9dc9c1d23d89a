// Loads the built VYR.vst3 the way a DAW does and renders a short generated test phrase through it
// to a WAV file, printing where the file went and its peak level.
#include "tools/host/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;
constexpr double kPhraseSeconds = 6.0;

/** A plucked phrase: five decaying tones, one every 400 ms, then silence for the echoes. */
juce::AudioBuffer<float> makeTestPhrase()
{
    const int length = (int)(kPhraseSeconds * kSampleRate);
    juce::AudioBuffer<float> phrase (2, length);
    phrase.clear();
    const double notesHz[] = { 220.0, 277.18, 329.63, 440.0, 329.63 };
    for (int n = 0; n < 5; ++n)
    {
        const int start = (int)(n * 0.4 * kSampleRate);
        const int noteLength = (int)(0.35 * kSampleRate);
        for (int i = 0; i < noteLength && start + i < length; ++i)
        {
            const double t = i / kSampleRate;
            const float v =
                (float)(0.5 * std::exp (-t * 9.0) * std::sin (2.0 * juce::MathConstants<double>::pi * notesHz[n] * t));
            phrase.addSample (0, start + i, v);
            phrase.addSample (1, start + i, v);
        }
    }
    return phrase;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    const juce::File bundle (argc > 1 ? juce::String (argv[1]) : juce::String (VYR_VST3_PATH));
    const juce::File output (argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                      : juce::File::getCurrentWorkingDirectory().getChildFile ("vyr-render.wav"));

    juce::String error;
    auto plugin = vyrhost::loadVst3 (bundle, kSampleRate, kBlockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "Could not load " << bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    plugin->setPlayConfigDetails (2, 2, kSampleRate, kBlockSize);
    plugin->prepareToPlay (kSampleRate, kBlockSize);
    vyrhost::pumpMessages (150); // lets the instance finish its first-prepare work on the message thread

    auto phrase = makeTestPhrase();
    juce::MidiBuffer midi;
    for (int start = 0; start < phrase.getNumSamples(); start += kBlockSize)
    {
        const int n = std::min (kBlockSize, phrase.getNumSamples() - start);
        juce::AudioBuffer<float> block (phrase.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (block, midi);
    }
    plugin->releaseResources();

    output.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (output.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kSampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "Could not write " << output.getFullPathName() << "\n";
        return 1;
    }
    stream.release();
    writer->writeFromAudioSampleBuffer (phrase, 0, phrase.getNumSamples());
    writer.reset();

    const float peak = phrase.getMagnitude (0, phrase.getNumSamples());
    std::cout << "Rendered " << kPhraseSeconds << " s through " << plugin->getName() << " to "
              << output.getFullPathName() << "\n"
              << "Peak level: " << juce::String (juce::Decibels::gainToDecibels (peak, -100.0f), 2) << " dBFS\n";
    return std::isfinite (peak) ? 0 : 1;
}
