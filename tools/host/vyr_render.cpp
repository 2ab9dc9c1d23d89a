// Loads the built VYR.vst3 the way a DAW does and renders audio through it to a WAV file: your own
// recording through any preset, or a short generated test phrase. Prints where the file went, its
// peak and its loudness.
//
//   vyr_render [options] [bundle.vst3 [output.wav]]
//     --input FILE     a WAV file (any rate the plug-in runs at, mono or stereo); default: a phrase
//     --preset KEY     a preset key such as "Classics/01-Studio Tape Echo", or a .qor file
//     --output FILE    where the render goes (default: vyr-render.wav)
//     --tempo BPM      the host's tempo (default 120)
//     --tail SECONDS   rendered after the input at most; the tail stops after 2 s of digital
//                      silence (default 10 for a file, 0 for the phrase, which ends in silence)
//     --vst3 PATH      the bundle to load (default: the one this build made)
#include "tools/host/OfflineRender.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetState.h"

#include <cmath>
#include <iostream>

namespace
{
constexpr double kPhraseSampleRate = 48000.0;
constexpr double kPhraseSeconds = 6.0;

/** A plucked phrase: five decaying tones, one every 400 ms, then silence for the echoes. */
vyrhost::Channels makeTestPhrase()
{
    const int length = static_cast<int> (kPhraseSeconds * kPhraseSampleRate);
    std::vector<float> phrase (static_cast<size_t> (length), 0.0f);
    const double notesHz[] = { 220.0, 277.18, 329.63, 440.0, 329.63 };
    for (int n = 0; n < 5; ++n)
    {
        const int start = static_cast<int> (n * 0.4 * kPhraseSampleRate);
        const int noteLength = static_cast<int> (0.35 * kPhraseSampleRate);
        for (int i = 0; i < noteLength && start + i < length; ++i)
        {
            const double t = i / kPhraseSampleRate;
            phrase[static_cast<size_t> (start + i)] += static_cast<float> (
                0.5 * std::exp (-t * 9.0) * std::sin (2.0 * juce::MathConstants<double>::pi * notesHz[n] * t));
        }
    }
    return { phrase, phrase };
}

struct Options
{
    juce::File bundle{ juce::String (VYR_VST3_PATH) };
    juce::File input, output{ juce::File::getCurrentWorkingDirectory().getChildFile ("vyr-render.wav") };
    juce::String preset;
    double tempo = 120.0, tail = -1.0;
};

bool parseNumber (const juce::String& text, double low, double high, double& value)
{
    if (!text.containsOnly ("0123456789.") || text.isEmpty())
        return false;
    value = text.getDoubleValue();
    return value >= low && value <= high;
}

bool parseOptions (int argc, char** argv, Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    int positional = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--input" && hasValue)
            options.input = cwd.getChildFile (argv[++i]);
        else if (arg == "--output" && hasValue)
            options.output = cwd.getChildFile (argv[++i]);
        else if (arg == "--preset" && hasValue)
            options.preset = argv[++i];
        else if (arg == "--vst3" && hasValue)
            options.bundle = cwd.getChildFile (argv[++i]);
        else if (arg == "--tempo" && hasValue)
        {
            if (!parseNumber (argv[++i], 20.0, 999.0, options.tempo))
                return false;
        }
        else if (arg == "--tail" && hasValue)
        {
            if (!parseNumber (argv[++i], 0.0, 600.0, options.tail))
                return false;
        }
        else if (!arg.startsWith ("--") && positional == 0)
        {
            options.bundle = cwd.getChildFile (arg);
            ++positional;
        }
        else if (!arg.startsWith ("--") && positional == 1)
        {
            options.output = cwd.getChildFile (arg);
            ++positional;
        }
        else
            return false;
    }
    return true;
}

juce::String decibels (double value)
{
    return std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf");
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    Options options;
    if (!parseOptions (argc, argv, options))
    {
        std::cerr << "usage: vyr_render [--input FILE] [--preset KEY|FILE.qor] [--output FILE] [--tempo BPM] "
                     "[--tail SECONDS] [--vst3 PATH] [bundle.vst3 [output.wav]]\n";
        return 2;
    }

    vyrhost::Channels input;
    vyrhost::RenderSettings settings;
    settings.sampleRate = kPhraseSampleRate;
    settings.bpm = options.tempo;
    if (options.input != juce::File())
    {
        if (!vyrhost::readWav (options.input, input, settings.sampleRate))
        {
            std::cerr << "Could not read " << options.input.getFullPathName() << " as audio\n";
            return 1;
        }
        if (settings.sampleRate < 22050.0 || settings.sampleRate > 192000.0)
        {
            std::cerr << "The plug-in runs at 22.05 to 192 kHz; " << options.input.getFileName() << " is at "
                      << settings.sampleRate << " Hz\n";
            return 1;
        }
        settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : 10.0;
    }
    else
    {
        input = makeTestPhrase();
        settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : 0.0;
    }

    juce::String error;
    auto plugin = vyrhost::openPreparedInstance (options.bundle, settings, error);
    if (plugin == nullptr)
    {
        std::cerr << "Could not load " << options.bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    juce::String presetKey = "Factory/Default";
    if (options.preset.isNotEmpty())
    {
        const auto file = vyrhost::resolvePreset (options.preset);
        presetKey = vyrhost::presetKeyFor (file);
        if (!vyrhost::applyPreset (*plugin, file, presetKey, error))
        {
            std::cerr << "Could not apply \"" << options.preset << "\": " << error << "\n";
            return 1;
        }
        vyrhost::pumpMessages (50);
    }

    const auto output = vyrhost::renderWithTail (*plugin, input, settings);
    plugin->releaseResources();
    if (!vyrhost::writeWav (options.output, output, settings.sampleRate))
    {
        std::cerr << "Could not write " << options.output.getFullPathName() << "\n";
        return 1;
    }

    const int inputLength = static_cast<int> (input[0].size());
    const auto outputLength = static_cast<int> (output[0].size());
    const float peak = vyrhost::samplePeak (output);
    const double inLufs = vyrhost::integratedLoudness (input, settings.sampleRate, 0, inputLength);
    const double outLufs = vyrhost::integratedLoudness (output, settings.sampleRate, 0, outputLength);
    std::cout << "Rendered " << juce::String (outputLength / settings.sampleRate, 2) << " s through "
              << plugin->getName() << " (" << presetKey << ") to " << options.output.getFullPathName() << "\n"
              << "Peak level: " << juce::String (juce::Decibels::gainToDecibels (peak, -100.0f), 2) << " dBFS\n"
              << "Loudness: " << decibels (outLufs) << " LUFS (input " << decibels (inLufs) << " LUFS)\n";
    return std::isfinite (peak) ? 0 : 1;
}
