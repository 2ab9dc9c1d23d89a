// Loads the built VYR.vst3 the way a DAW does and renders audio through it to a WAV file: your own
// recording through any preset, or a short generated test phrase. Prints where the file went, its
// peak and its loudness. `vyr_render --help` prints its options.
#include "tools/host/OfflineRender.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetState.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace
{
constexpr double kPhraseSampleRate = 48000.0;
constexpr double kPhraseSeconds = 6.0;
constexpr double kLowestRateHz = 22050.0, kHighestRateHz = 192000.0;
constexpr int kDefaultTempoBpm = 120;
constexpr int kFileTailSeconds = 10; // the phrase ends in silence and gets no tail by default
constexpr const char* kDefaultOutputName = "vyr-render.wav";
constexpr const char* kDefaultPresetKey = "Factory/Default";

constexpr int kRunFailed = 1;
constexpr int kUsageError = 2;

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

/** An option that takes a number, and the range it accepts. */
struct NumberOption
{
    const char* name;
    int low, high;
};
constexpr NumberOption kTempoOption{ "--tempo", 20, 999 };
constexpr NumberOption kTailOption{ "--tail", 0, 600 };

juce::String rangeText (const NumberOption& option)
{
    return "a number from " + juce::String (option.low) + " to " + juce::String (option.high);
}

/** The usage, printed by --help and after a bad command line. */
juce::String usageText()
{
    const juce::String tempoDefault (kDefaultTempoBpm), tailDefault (kFileTailSeconds);
    const juce::StringArray lines{
        "usage: vyr_render [options] [bundle.vst3 [output.wav]]",
        "  --input FILE     a WAV file (any rate the plug-in runs at, mono or stereo); default: a phrase",
        "  --preset KEY     a preset key such as \"Classics/01-Studio Tape Echo\", or a .qor file",
        "  --output FILE    where the render goes, never the input file (default: " +
            juce::String (kDefaultOutputName) + ")",
        "  --tempo BPM      the host's tempo, " + rangeText (kTempoOption) + " (default " + tempoDefault + ")",
        "  --tail SECONDS   rendered after the input at most, " + rangeText (kTailOption) + "; the tail stops",
        "                   after 2 s of digital silence (default " + tailDefault + " for a file, 0 for the phrase)",
        "  --vst3 PATH      the bundle to load (default: the one this build made)",
        "  --list-presets   prints the preset keys --preset accepts, one per line",
        "  -h, --help       prints this text",
    };
    return lines.joinIntoString ("\n") + "\n";
}

enum class Mode
{
    render,
    help,
    listPresets
};

struct Options
{
    Mode mode = Mode::render;
    juce::File bundle{ juce::String (VYR_VST3_PATH) };
    juce::File input, output{ juce::File::getCurrentWorkingDirectory().getChildFile (kDefaultOutputName) };
    juce::String preset;
    double tempo = kDefaultTempoBpm, tail = -1.0;
};

const juce::StringArray valueOptions{
    "--input", "--preset", "--output", kTempoOption.name, kTailOption.name, "--vst3"
};

/** Decimal digits with at most one point: no sign, exponent, spaces or other text. */
bool isPlainDecimal (const juce::String& text)
{
    return text.containsAnyOf ("0123456789") && text.containsOnly ("0123456789.") &&
           text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}

/** Reads `text` as the value of a numeric option; returns the complaint about a bad one, or "". */
juce::String parseNumber (const NumberOption& option, const juce::String& text, double& value)
{
    const double parsed = text.getDoubleValue();
    if (!isPlainDecimal (text) || parsed < option.low || parsed > option.high)
        return juce::String (option.name) + ": \"" + text + "\" is not " + rangeText (option);
    value = parsed;
    return {};
}

/** Stores the value of one of `valueOptions`; returns the complaint about a bad value, or "". */
juce::String applyValue (const juce::String& option, const juce::String& value, Options& options)
{
    if (option == kTempoOption.name)
        return parseNumber (kTempoOption, value, options.tempo);
    if (option == kTailOption.name)
        return parseNumber (kTailOption, value, options.tail);
    if (value.isEmpty())
        return option + ": needs a value";

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (option == "--input")
        options.input = cwd.getChildFile (value);
    else if (option == "--output")
        options.output = cwd.getChildFile (value);
    else if (option == "--vst3")
        options.bundle = cwd.getChildFile (value);
    else
        options.preset = value;
    return {};
}

/** Takes an argument without an option: the bundle, then the output file. */
juce::String applyPositional (const juce::String& arg, Options& options, int& positional)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    if (positional == 0)
        options.bundle = file;
    else if (positional == 1)
        options.output = file;
    else
        return "\"" + arg + "\": one argument too many (only the bundle and the output file go without an option)";
    ++positional;
    return {};
}

/** Reads the command line into `options`; returns the complaint about the first bad argument, or "".
    --help ends the reading: what follows it is not looked at. */
juce::String parseOptions (const juce::StringArray& args, Options& options)
{
    int positional = 0;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "-h" || arg == "--help")
        {
            options.mode = Mode::help;
            return {};
        }
        juce::String complaint;
        if (arg == "--list-presets")
            options.mode = Mode::listPresets;
        else if (valueOptions.contains (arg))
            complaint = i + 1 < args.size() ? applyValue (arg, args[++i], options) : arg + ": needs a value";
        else if (arg.startsWithChar ('-'))
            complaint = arg + ": unknown option";
        else
            complaint = applyPositional (arg, options, positional);
        if (complaint.isNotEmpty())
            return complaint;
    }
    return {};
}

/** The arguments after the program's name; file names may hold any UTF-8 text. */
juce::StringArray commandLine (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

/** True when both name one existing file: the same device and inode once links are resolved, so
    another spelling, a symbolic link and a hard link all count. (An output that does not exist yet
    cannot be the input, which does.) */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

/** Reads the input file; returns what is wrong with it, or "". The checks that need no audio come
    first, so a refusal is quick. */
juce::String readInputFile (const Options& options, vyrhost::Channels& input, double& sampleRate)
{
    const auto path = options.input.getFullPathName();
    if (!options.input.exists())
        return "--input: " + path + " does not exist";
    if (isSameFile (options.input, options.output))
        return "--output: " + options.output.getFullPathName() +
               " is the input file; choose another output file, so the recording is kept";
    if (!vyrhost::readWav (options.input, input, sampleRate))
        return "--input: " + path + " is not an audio file the tool can read";
    if (sampleRate < kLowestRateHz || sampleRate > kHighestRateHz)
        return "The plug-in runs at " + juce::String (kLowestRateHz / 1000.0) + " to " +
               juce::String (kHighestRateHz / 1000.0) + " kHz; " + options.input.getFileName() + " is at " +
               juce::String (sampleRate) + " Hz";
    return {};
}

/** Fills `input` and the rate and tail settings from the input file, or with the test phrase when
    there is none. Says why on stderr and returns false when the file cannot be used. */
bool loadInput (const Options& options, vyrhost::Channels& input, vyrhost::RenderSettings& settings)
{
    if (options.input == juce::File())
    {
        input = makeTestPhrase();
        settings.sampleRate = kPhraseSampleRate;
        settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : 0.0;
        return true;
    }
    if (const auto complaint = readInputFile (options, input, settings.sampleRate); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n";
        return false;
    }
    settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : kFileTailSeconds;
    return true;
}

void reportLoadFailure (const juce::File& bundle, const juce::String& error)
{
    std::cerr << "Could not load " << bundle.getFullPathName() << ": " << error << "\n";
}

/** Applies the preset the command line names, if any, and fills the key the plug-in shows for it. */
bool applyChosenPreset (juce::AudioPluginInstance& plugin, const juce::String& preset, juce::String& presetKey)
{
    presetKey = kDefaultPresetKey;
    if (preset.isEmpty())
        return true;

    const auto file = vyrhost::resolvePreset (preset);
    presetKey = vyrhost::presetKeyFor (file);
    juce::String error;
    if (!vyrhost::applyPreset (plugin, file, presetKey, error))
    {
        std::cerr << "Could not apply \"" << preset << "\": " << error << "\n";
        return false;
    }
    vyrhost::pumpMessages (50);
    return true;
}

/** Writes the render through a temporary file beside the output, so an existing output file is only
    ever replaced by a complete render. */
bool writeOutput (const juce::File& output, const vyrhost::Channels& audio, double sampleRate)
{
    const juce::TemporaryFile temporary (output);
    return vyrhost::writeWav (temporary.getFile(), audio, sampleRate) && temporary.overwriteTargetFileWithTemporary();
}

juce::String decibels (double value)
{
    return std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf");
}

/** Prints where the render went, its length, peak and loudness. False when it holds a non-finite sample. */
bool reportRender (const juce::String& renderedBy, const juce::File& outputFile, const vyrhost::Channels& input,
                   const vyrhost::Channels& output, double sampleRate)
{
    const int inputLength = static_cast<int> (input[0].size());
    const auto outputLength = static_cast<int> (output[0].size());
    const float peak = vyrhost::samplePeak (output);
    const double inLufs = vyrhost::integratedLoudness (input, sampleRate, 0, inputLength);
    const double outLufs = vyrhost::integratedLoudness (output, sampleRate, 0, outputLength);
    std::cout << "Rendered " << juce::String (outputLength / sampleRate, 2) << " s through " << renderedBy << " to "
              << outputFile.getFullPathName() << "\n"
              << "Peak level: " << juce::String (juce::Decibels::gainToDecibels (peak, -100.0f), 2) << " dBFS\n"
              << "Loudness: " << decibels (outLufs) << " LUFS (input " << decibels (inLufs) << " LUFS)\n";
    return std::isfinite (peak);
}

/** Renders the input (or the test phrase) through the chosen preset to the output file. */
int render (const Options& options)
{
    vyrhost::Channels input;
    vyrhost::RenderSettings settings;
    settings.bpm = options.tempo;
    if (!loadInput (options, input, settings))
        return kRunFailed;

    juce::String error, presetKey;
    auto plugin = vyrhost::openPreparedInstance (options.bundle, settings, error);
    if (plugin == nullptr)
    {
        reportLoadFailure (options.bundle, error);
        return kRunFailed;
    }
    if (!applyChosenPreset (*plugin, options.preset, presetKey))
        return kRunFailed;

    const auto output = vyrhost::renderWithTail (*plugin, input, settings);
    plugin->releaseResources();
    if (!writeOutput (options.output, output, settings.sampleRate))
    {
        std::cerr << "Could not write " << options.output.getFullPathName() << "\n";
        return kRunFailed;
    }
    const auto renderedBy = plugin->getName() + " (" + presetKey + ")";
    return reportRender (renderedBy, options.output, input, output, settings.sampleRate) ? 0 : kRunFailed;
}

/** Prints the keys --preset accepts, once an instance of the plug-in has installed its factory presets. */
int listPresets (const juce::File& bundle)
{
    const vyrhost::RenderSettings settings;
    juce::String error;
    if (vyrhost::loadVst3 (bundle, settings.sampleRate, settings.blockSize, error) == nullptr)
    {
        reportLoadFailure (bundle, error);
        return kRunFailed;
    }
    for (const auto& key : vyrhost::presetKeys())
        std::cout << key << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    Options options;
    if (const auto complaint = parseOptions (commandLine (argc, argv), options); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n\n" << usageText();
        return kUsageError;
    }
    switch (options.mode)
    {
    case Mode::help:
        std::cout << usageText();
        return 0;
    case Mode::listPresets:
        return listPresets (options.bundle);
    case Mode::render:
        break;
    }
    return render (options);
}
