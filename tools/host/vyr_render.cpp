// Loads the built VYR.vst3 the way a DAW does and renders audio through it to a WAV file: your own
// recording through any preset, or a short generated test phrase. Prints where the file went, its
// peak and its loudness. `vyr_render --help` prints its options.
#include "tools/host/OfflineRender.h"
#include "tools/host/PendingWavFile.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetState.h"
#include "tools/host/RecordingReader.h"
#include "tools/host/RenderProgress.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>

namespace
{
constexpr double kPhraseSampleRate = 48000.0;
constexpr double kPhraseSeconds = 6.0;
constexpr double kLowestRateHz = 22050.0, kHighestRateHz = 192000.0;
constexpr int kDefaultTempoBpm = 120;
constexpr int kFileTailSeconds = 10; // the phrase ends in silence and gets no tail by default
constexpr const char* kDefaultOutputName = "vyr-render.wav";

constexpr int kRunFailed = 1;
constexpr int kUsageError = 2;
constexpr int kInterrupted = 130; // as a shell reports a program stopped by Ctrl-C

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

/** "22.05 to 192 kHz". */
juce::String rateRangeText()
{
    const auto kiloHertz = [] (double hz)
    { return juce::String (hz / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); };
    return kiloHertz (kLowestRateHz) + " to " + kiloHertz (kHighestRateHz) + " kHz";
}

/** The usage, printed by --help and after a bad command line. */
juce::String usageText()
{
    const juce::String tempoDefault (kDefaultTempoBpm), tailDefault (kFileTailSeconds);
    const juce::StringArray lines{
        "usage: vyr_render [options] [bundle.vst3 [output.wav]]",
        "  --input FILE     a WAV or AIFF file at " + rateRangeText() + ", mono or stereo (of more channels,",
        "                   the first two are played), of any length (read as it is rendered); default: a",
        "                   generated phrase",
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

juce::String seconds (juce::int64 samples, double sampleRate)
{
    return juce::String (static_cast<double> (samples) / sampleRate, 2) + " s";
}

/** Opens the input file for streaming into `recording`; returns what is wrong with it, or "". The
    checks that need no audio come first, so a refusal is quick. */
juce::String openRecording (const Options& options, std::unique_ptr<vyrhost::RecordingReader>& recording)
{
    const auto path = options.input.getFullPathName();
    if (!options.input.exists())
        return "--input: " + path + " does not exist";
    if (isSameFile (options.input, options.output))
        return "--output: " + options.output.getFullPathName() +
               " is the input file; choose another output file, so the recording is kept";
    recording = std::make_unique<vyrhost::RecordingReader> (options.input);
    if (!recording->isOpen())
        return "--input: " + path + " is not an audio file the tool can read";
    const double rate = recording->getSampleRate();
    if (rate < kLowestRateHz || rate > kHighestRateHz)
        return "The plug-in runs at " + rateRangeText() + "; " + options.input.getFileName() + " is at " +
               juce::String (rate) + " Hz";
    return {};
}

/** What a render reads: the recording streamed from its file, or the test phrase held in memory. */
struct Input
{
    vyrhost::Channels phrase;                            // the test phrase, when no file is given
    std::unique_ptr<vyrhost::BlockSource> source;        // reads the recording or the phrase
    const vyrhost::RecordingReader* recording = nullptr; // the recording's reader, when a file is given
    // Samples; a recording cut off short of its header holds fewer.
    juce::int64 expectedLength = 0;
};

/** Opens the input file, or makes the test phrase when there is none, and fills the rate and tail
    settings. Says why on stderr and returns false when the file cannot be used. */
bool openInput (const Options& options, Input& input, vyrhost::RenderSettings& settings)
{
    if (options.input == juce::File())
    {
        input.phrase = makeTestPhrase();
        input.source = std::make_unique<vyrhost::ChannelsSource> (input.phrase);
        input.expectedLength = static_cast<juce::int64> (input.phrase[0].size());
        settings.sampleRate = kPhraseSampleRate;
        settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : 0.0;
        return true;
    }
    std::unique_ptr<vyrhost::RecordingReader> recording;
    if (const auto complaint = openRecording (options, recording); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n";
        return false;
    }
    if (const int leftOut = recording->getNumFileChannels() - recording->getNumChannels(); leftOut > 0)
        std::cerr << "--input: " << options.input.getFullPathName() << " has " << recording->getNumFileChannels()
                  << " channels; the first two are rendered and the other " << leftOut << " left out\n";
    input.expectedLength = recording->getHeaderLength();
    settings.sampleRate = recording->getSampleRate();
    input.recording = recording.get();
    input.source = std::move (recording);
    settings.maxTailSeconds = options.tail >= 0.0 ? options.tail : kFileTailSeconds;
    return true;
}

/** What keeps the output file from being written into its folder, or "". */
juce::String outputFolderProblem (const juce::File& output)
{
    const auto folder = output.getParentDirectory();
    if (output.isDirectory())
        return "--output: " + output.getFullPathName() + " is a folder; name a file in it";
    if (!folder.isDirectory())
        return "--output: the folder " + folder.getFullPathName() +
               (folder.exists() ? " is not a folder" : " does not exist");
    return {};
}

void reportLoadFailure (const juce::File& bundle, const juce::String& error)
{
    std::cerr << "Could not load " << bundle.getFullPathName() << ": " << error << "\n";
}

bool isPresetFile (const juce::String& preset)
{
    return preset.endsWithIgnoreCase (".qor");
}

/** Why a preset key cannot be looked up at all, or "": a .qor file needs no presets folder, a key does.
    Known before the plug-in loads. */
juce::String presetKeyProblem (const juce::String& preset)
{
    if (preset.isEmpty() || isPresetFile (preset))
        return {};
    if (const auto problem = vyrhost::presetFolderProblem(); problem.isNotEmpty())
        return "--preset: \"" + preset + "\" is a preset key, but " + problem;
    return {};
}

/** Applies the preset the command line names, if any: a key must name a file in the presets folder,
    and the plug-in must take the file. Says why on stderr and returns false otherwise. */
bool applyChosenPreset (juce::AudioPluginInstance& plugin, const juce::String& preset)
{
    if (preset.isEmpty())
        return true;

    const auto file = vyrhost::resolvePreset (preset);
    if (!isPresetFile (preset) && !file.exists())
    {
        std::cerr << "--preset: \"" << preset << "\" is not a preset; vyr_render --list-presets prints the keys it "
                  << "accepts\n";
        return false;
    }
    juce::String error;
    if (!vyrhost::applyPreset (plugin, file, vyrhost::presetKeyFor (file), error))
    {
        std::cerr << "--preset: " << error << "\n";
        return false;
    }
    vyrhost::pumpMessages (50);
    return true;
}

/** Set by Ctrl-C (or a polite kill) while a render runs: the render stops and writes nothing. */
volatile std::sig_atomic_t interrupted = 0;

void noteInterruption (int)
{
    interrupted = 1;
}

/** Catches Ctrl-C and SIGTERM for its lifetime, so that an interrupted render ends in order and
    removes its temporary file. */
struct InterruptionWatch
{
    InterruptionWatch()
    {
        interrupted = 0;
        previousInt = std::signal (SIGINT, noteInterruption);
        previousTerm = std::signal (SIGTERM, noteInterruption);
    }
    ~InterruptionWatch()
    {
        std::signal (SIGINT, previousInt);
        std::signal (SIGTERM, previousTerm);
    }

    void (*previousInt) (int) = nullptr;
    void (*previousTerm) (int) = nullptr;
};

/** Opens the temporary file the render goes into, beside the output; says why on stderr and gives
    nullptr when the output's folder cannot take it. Done before the plug-in loads, so a long
    recording is refused at once rather than after its render. */
std::unique_ptr<vyrhost::PendingWavFile> openOutput (const juce::File& outputFile, double sampleRate)
{
    if (const auto problem = outputFolderProblem (outputFile); problem.isNotEmpty())
    {
        std::cerr << problem << "\n";
        return nullptr;
    }
    auto output = std::make_unique<vyrhost::PendingWavFile> (outputFile, sampleRate, 2);
    if (output->isOpen())
        return output;
    std::cerr << "--output: cannot write into the folder " << outputFile.getParentDirectory().getFullPathName() << "\n";
    return nullptr;
}

/** Loads and prepares the plug-in and applies the chosen preset; says why on stderr and gives nullptr
    when either fails. */
std::unique_ptr<juce::AudioPluginInstance> openPlugin (const Options& options, const vyrhost::RenderSettings& settings)
{
    juce::String error;
    auto plugin = vyrhost::openPreparedInstance (options.bundle, settings, error);
    if (plugin == nullptr)
        reportLoadFailure (options.bundle, error);
    else if (!applyChosenPreset (*plugin, options.preset))
        plugin.reset();
    return plugin;
}

/** "VYR (Classics/01-Studio Tape Echo)": the plug-in and the preset its state names, as read back from
    the instance, so the report never names a preset the instance does not hold. */
juce::String renderedBy (juce::AudioPluginInstance& plugin)
{
    const auto key = vyrhost::currentPresetKey (plugin);
    return key.isEmpty() ? plugin.getName() : plugin.getName() + " (" + key + ")";
}

/** Passes the input's blocks on, measuring its loudness from its own channels as they pass. */
class MeasuredInput : public vyrhost::BlockSource
{
public:
    MeasuredInput (vyrhost::BlockSource& sourceToRead, double sampleRate) :
        source (sourceToRead), loudness (sampleRate, sourceToRead.getNumChannels())
    {
    }

    int getNumChannels() const override { return source.getNumChannels(); }

    int read (juce::AudioBuffer<float>& block, int count) override
    {
        const int got = source.read (block, count);
        loudness.add (block.getArrayOfReadPointers(), got);
        samplesRead += got;
        ended = ended || got < count;
        return got;
    }

    vyrhost::BlockSource& source;
    vyrhost::LoudnessMeter loudness;
    juce::int64 samplesRead = 0;
    bool ended = false;
};

/** What the output's blocks measured as they passed. */
struct OutputMeasures
{
    explicit OutputMeasures (double sampleRate) : loudness (sampleRate, 2) {}

    void add (const juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float sample = block.getSample (c, i);
                peak = std::max (peak, std::abs (sample));
                finite = finite && std::isfinite (sample);
            }
        loudness.add (block.getArrayOfReadPointers(), block.getNumSamples());
        length += block.getNumSamples();
    }

    vyrhost::LoudnessMeter loudness;
    float peak = 0.0f;
    bool finite = true;
    juce::int64 length = 0;
};

/** Streams the input and its tail through `plugin` into `output`, measuring both as the blocks
    pass and showing the progress of a long render on stderr. Stops early when a write fails or the
    render is interrupted; returns false when it stopped on a failed write. */
bool streamRender (juce::AudioPluginInstance& plugin, MeasuredInput& input, juce::int64 expectedLength,
                   const vyrhost::RenderSettings& settings, vyrhost::PendingWavFile& output, OutputMeasures& measures)
{
    vyrhost::RenderProgress progress (std::cerr, isatty (STDERR_FILENO) != 0,
                                      static_cast<double> (expectedLength) / settings.sampleRate);
    bool written = true;
    vyrhost::renderBlocks (plugin, input, settings,
                           [&] (const juce::AudioBuffer<float>& block)
                           {
                               measures.add (block);
                               written = output.write (block);
                               if (input.ended)
                                   progress.setInputSeconds (static_cast<double> (input.samplesRead) /
                                                             settings.sampleRate);
                               progress.update (static_cast<double> (measures.length) / settings.sampleRate);
                               return written && interrupted == 0;
                           });
    progress.finish();
    return written;
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

/** Two decimals, or "-inf" for the level of digital silence. */
juce::String decibels (double value)
{
    return std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf");
}

/** Prints where the render went, its length, peak and loudness. */
void reportRender (const juce::String& renderedBy, const juce::File& outputFile, const MeasuredInput& input,
                   const OutputMeasures& output, double sampleRate)
{
    std::cout << "Rendered " << juce::String (static_cast<double> (output.length) / sampleRate, 2) << " s through "
              << renderedBy << " to " << outputFile.getFullPathName() << "\n"
              << "Peak level: " << decibels (juce::Decibels::gainToDecibels (output.peak, -kInfinity)) << " dBFS\n"
              << "Loudness: " << decibels (output.loudness.integrated()) << " LUFS (input "
              << decibels (input.loudness.integrated()) << " LUFS)\n";
}

/** Why a streamed render must not replace the output, or "". */
juce::String renderProblem (const Options& options, const Input& input, const MeasuredInput& measured, bool written,
                            double sampleRate)
{
    if (interrupted != 0)
        return "Stopped before the end; nothing was written";
    if (input.recording != nullptr && input.recording->readFailed())
        return "--input: reading " + options.input.getFullPathName() + " failed after " +
               seconds (measured.samplesRead, sampleRate) + " of its " + seconds (input.expectedLength, sampleRate) +
               "; nothing was written";
    if (!written)
        return "Could not write " + options.output.getFullPathName();
    return {};
}

/** Moves a complete render over the output file and reports it; a render that failed or was
    interrupted leaves the output as it was. */
int finishRender (const Options& options, const Input& input, const MeasuredInput& measuredInput,
                  const OutputMeasures& measures, bool written, vyrhost::PendingWavFile& output,
                  const juce::String& renderedBy, double sampleRate)
{
    if (const auto problem = renderProblem (options, input, measuredInput, written, sampleRate); problem.isNotEmpty())
    {
        std::cerr << problem << "\n";
        return interrupted != 0 ? kInterrupted : kRunFailed;
    }
    if (!output.commit())
    {
        std::cerr << "Could not write " << options.output.getFullPathName() << "\n";
        return kRunFailed;
    }
    if (input.recording != nullptr && input.recording->isCutOff())
        std::cerr << "--input: " << options.input.getFullPathName() << " is cut off: its header gives "
                  << seconds (input.expectedLength, sampleRate) << ", the file holds "
                  << seconds (measuredInput.samplesRead, sampleRate) << "; rendered what it holds\n";
    reportRender (renderedBy, options.output, measuredInput, measures, sampleRate);
    return measures.finite ? 0 : kRunFailed;
}

/** Renders the input (or the test phrase) through the chosen preset to the output file. */
int render (const Options& options)
{
    const InterruptionWatch watch;
    Input input;
    vyrhost::RenderSettings settings;
    settings.bpm = options.tempo;
    if (const auto problem = presetKeyProblem (options.preset); problem.isNotEmpty())
    {
        std::cerr << problem << "\n";
        return kRunFailed;
    }
    if (!openInput (options, input, settings))
        return kRunFailed;
    const auto output = openOutput (options.output, settings.sampleRate);
    if (output == nullptr)
        return kRunFailed;
    const auto plugin = openPlugin (options, settings);
    if (plugin == nullptr)
        return kRunFailed;

    MeasuredInput measuredInput (*input.source, settings.sampleRate);
    OutputMeasures measures (settings.sampleRate);
    const bool written = streamRender (*plugin, measuredInput, input.expectedLength, settings, *output, measures);
    plugin->releaseResources();
    return finishRender (options, input, measuredInput, measures, written, *output, renderedBy (*plugin),
                         settings.sampleRate);
}

/** Prints the keys --preset accepts, once an instance of the plug-in has installed its factory presets. */
int listPresets (const juce::File& bundle)
{
    if (const auto problem = vyrhost::presetFolderProblem(); problem.isNotEmpty())
    {
        std::cerr << "--list-presets: " << problem << "\n";
        return kRunFailed;
    }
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
