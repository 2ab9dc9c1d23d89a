// Loads the built VYR.vst3 the way a DAW does and renders audio through it to a WAV file: your own
// recording through any preset, or a short generated test phrase. Prints where the file went, its
// peak and its loudness. `vyr_render --help` prints its options.
#include "platform/PathStatus.h"
#include "platform/ReplacementFile.h"
#include "tools/host/CommandLineText.h"
#include "tools/host/Interruption.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/OutputTarget.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetReading.h"
#include "tools/host/PresetState.h"
#include "tools/host/RecordingReader.h"
#include "tools/host/RenderMeasures.h"
#include "tools/host/RenderProgress.h"
#include "tools/host/StandardStreams.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <iostream>

namespace
{
constexpr double kPhraseSampleRate = 48000.0;
constexpr double kPhraseSeconds = 6.0;
constexpr double kLowestRateHz = 22050.0, kHighestRateHz = 192000.0;
using vyrhost::kDefaultTempoBpm;
using vyrhost::kTempoOption;
constexpr int kFileTailSeconds = 10; // the phrase ends in silence and gets no tail by default
constexpr const char* kDefaultOutputName = "vyr-render.wav";

constexpr int kRunFailed = 1;
// What an interruption says once a finished render waits to go into a device or FIFO.
constexpr const char* kStreamFarewell = "Stopped before the output received the whole render";
constexpr int kUsageError = 2;
constexpr int kSummaryNotPrinted = 3; // the render is in place, but the lines that say so could not be printed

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

constexpr vyrhost::NumberOption kTailOption{ "--tail", 0, 600 };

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
        "usage: vyr_render [options] [--] [bundle.vst3 [output.wav]]",
        "  --input FILE     a WAV or AIFF file at " + rateRangeText() + ", mono or stereo (of more channels,",
        "                   the first two are played), of integer samples of up to 32 bits or 32-bit",
        "                   floating-point ones (other floating-point widths are refused), of any length",
        "                   (read as it is rendered); a file the tool can seek in, not a FIFO or a device;",
        "                   \"-\" is refused (./- names a file named -); default: a generated phrase",
        "  --preset KEY     a preset key such as \"Classics/01-Studio Tape Echo\", or a .qor file",
        "  --output FILE    where the render goes, never a file the tool reads (default: " +
            juce::String (kDefaultOutputName) + ");",
        "                   a file is replaced only by a complete render once it is on the disk, keeping",
        "                   its permissions, owner and group, or refused before the render when it could",
        "                   not keep them (through a symbolic link, the file it leads to); a character",
        "                   device or a FIFO receives the complete render as a stream (/dev/null discards",
        "                   it; a FIFO waits for its reader); /dev/stdout and /dev/stderr are the streams",
        "                   the tool was given, whoever opened them (refused when closed); nothing else goes",
        "                   into the output: with /dev/stdout the report goes to stderr, and when both",
        "                   streams are the output the tool prints nothing; \"-\" is refused (./- names a",
        "                   file named -)",
        "  --tempo BPM      the host's tempo, " + vyrhost::rangeText (kTempoOption) + " (default " + tempoDefault + ")",
        "  --tail SECONDS   rendered after the input at most, " + vyrhost::rangeText (kTailOption) + "; the tail stops",
        "                   after 2 s of digital silence (default " + tailDefault + " for a file, 0 for the phrase)",
        "  --vst3 PATH      the bundle to load (default: the one this build made)",
        "  --list-presets   prints the preset keys --preset accepts, one per line",
        "  -h, --help       prints this text",
        "  --               ends the options: what follows is the bundle and the output file, even when",
        "                   it starts with -",
        "The render is a 24-bit WAV file: samples beyond full scale are clipped, and a warning says how",
        "many. A plug-in module shorter than its headers say is refused before it is loaded.",
        "Exit status: 0 done; 1 failed, saying why (what could not be printed on standard output counts);",
        "2 a command line it does not take; 3 the render was written, but the lines that say so could",
        "not be printed; 128 and the signal's number when a signal ended it.",
        "Full rules: docs/render-tool.md in the project's folder.",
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
    juce::String outputText{ kDefaultOutputName }, inputText; // as typed: a trailing slash names a folder
    juce::String preset;
    double tempo = kDefaultTempoBpm, tail = -1.0;
};

const juce::StringArray valueOptions{
    "--input", "--preset", "--output", kTempoOption.name, kTailOption.name, "--vst3"
};

void setOutput (const juce::String& typed, Options& options)
{
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (typed);
    options.outputText = typed;
}

/** Stores the value of one of `valueOptions`; returns the complaint about a bad value, or "". */
juce::String applyValue (const juce::String& option, const juce::String& value, Options& options)
{
    if (option == kTempoOption.name)
        return vyrhost::parseNumber (kTempoOption, value, options.tempo);
    if (option == kTailOption.name)
        return vyrhost::parseNumber (kTailOption, value, options.tail);
    if (value.isEmpty())
        return option + ": needs a value";
    if (option == "--input" || option == "--output")
        if (const auto dash = vyrhost::dashValueProblem (
                option, value, option == "--input" ? vyrhost::StandardStream::input : vyrhost::StandardStream::output);
            dash.isNotEmpty())
            return dash;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (option == "--input")
    {
        options.input = cwd.getChildFile (value);
        options.inputText = value;
    }
    else if (option == "--output")
        setOutput (value, options);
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
        setOutput (arg, options);
    else
        return "\"" + arg + "\": one argument too many (only the bundle and the output file go without an option)";
    ++positional;
    return {};
}

/** Takes an argument that is no option, after `applyPositional`'s rules; "-" as the output file is
    refused. Returns the complaint, or "". */
juce::String positionalComplaint (const juce::String& arg, Options& options, int& positional)
{
    if (arg == "-" && positional == 1)
        return vyrhost::dashValueProblem ("the output file", arg, vyrhost::StandardStream::output);
    return applyPositional (arg, options, positional);
}

/** Reads the command line into `options`; returns the complaint about the first bad argument, or "".
    --help ends the reading: what follows it is not looked at. After "--" every argument is a file, even
    one that starts with -. */
juce::String parseOptions (const juce::StringArray& args, Options& options)
{
    int positional = 0;
    bool help = false;
    const auto complaint = vyrhost::readArguments (
        args, valueOptions,
        [&options] (const juce::String& option, const juce::String& value)
        { return applyValue (option, value, options); },
        [&options, &positional] (const juce::String& arg, bool optionsEnded)
        {
            if (optionsEnded || !arg.startsWithChar ('-') || (arg == "-" && positional == 1))
                return positionalComplaint (arg, options, positional);
            if (arg != "--list-presets")
                return arg + ": unknown option";
            options.mode = Mode::listPresets;
            return juce::String();
        },
        help);
    if (help)
        options.mode = Mode::help;
    return complaint;
}

juce::String seconds (juce::int64 samples, double sampleRate)
{
    return juce::String (static_cast<double> (samples) / sampleRate, 2) + " s";
}

/** Why the input cannot be opened as a recording, or "": only a regular file this user may read is
    opened, since a FIFO would wait for a writer and a device never ends. `typed` is the name as given:
    one that ends in a slash names a folder, though the file system would find the file. */
juce::String inputFileProblem (const juce::File& input, const juce::String& typed)
{
    if (typed.endsWithChar ('/'))
        return "--input: " + typed + " ends in a slash, so it names a folder; name a file";
    const auto status = platform::pathStatus (input);
    const auto problem = platform::readProblem (input, status);
    if (problem.isEmpty())
        return {};
    const bool special = platform::isSpecialFile (status.kind);
    return "--input: " + input.getFullPathName() + " " + problem +
           (special ? "; the tool reads a recording from a file it can seek in" : "");
}

/** Opens the input file for streaming into `recording`; returns what is wrong with it, or "". The
    checks that need no audio come first, so a refusal is quick. */
juce::String openRecording (const Options& options, std::unique_ptr<vyrhost::RecordingReader>& recording)
{
    const auto path = options.input.getFullPathName();
    if (const auto problem = inputFileProblem (options.input, options.inputText); problem.isNotEmpty())
        return problem;
    recording = std::make_unique<vyrhost::RecordingReader> (options.input);
    if (const auto problem = recording->getProblem(); problem.isNotEmpty())
        return "--input: " + path + " " + problem;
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

/** Why the output is a file this run reads, or "": the input, the preset file or a file of the plug-in
    bundle, which the render would replace. */
juce::String outputClash (const Options& options)
{
    const auto preset = options.preset.isNotEmpty() ? vyrhost::resolvePreset (options.preset) : juce::File();
    return vyrhost::outputClash (
        "--output", options.output,
        { { options.input, "the input file", "the recording" }, { preset, "the preset file", "the preset" } },
        options.bundle);
}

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

void reportLoadFailure (const juce::File& bundle, const juce::String& error)
{
    std::cerr << "Could not load " << bundle.getFullPathName() << ": " << error << "\n";
}

bool isPresetFile (const juce::String& preset)
{
    return preset.endsWithIgnoreCase (".qor");
}

/** Why a preset key cannot be looked up at all, or "": a .qor file needs no presets folder, a key does,
    and a name that ends in a slash names a folder, neither. Known before the plug-in loads. */
juce::String presetKeyProblem (const juce::String& preset)
{
    if (preset.endsWithChar ('/'))
        return "--preset: \"" + preset + "\" ends in a slash, so it names a folder; name a preset key or a .qor file";
    if (preset.isEmpty() || isPresetFile (preset))
        return {};
    if (const auto problem = vyrhost::presetFolderProblem(); problem.isNotEmpty())
        return "--preset: \"" + preset + "\" is a preset key, but " + problem;
    return {};
}

/** Why a key names no preset file, as a clause that follows the key: no presets folder to look in, a
    folder on the way this user may not enter, a file that names nothing (a loop of links, a link to
    nothing, a path too long), or no such preset, perhaps because the plug-in could not write it. */
juce::String missingKeyText (const juce::File& file)
{
    if (const auto problem = vyrhost::installedPresetsProblem(); problem.isNotEmpty())
        return "is a preset key, but " + problem;
    const auto status = platform::pathStatus (file);
    if (status.kind == platform::PathKind::unreachable)
        return "names " + file.getFullPathName() + ", which " + platform::unreachableText (status);
    if (status.kind == platform::PathKind::missing && (status.error != ENOENT || status.linkTarget.isNotEmpty()))
        return "names " + file.getFullPathName() + ", which " + platform::missingText (status);
    if (const auto incomplete = vyrhost::incompleteFactoryPresetsText(); incomplete.isNotEmpty())
        return "is not a preset, and " + incomplete;
    return "is not a preset; vyr_render --list-presets prints the keys it accepts";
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
        std::cerr << "--preset: \"" << preset << "\" " << missingKeyText (file) << "\n";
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

/** Opens the temporary file the render goes into (beside the output, or in the temporary folder for
    a device or FIFO), and names it to `watch` for removal; says why on stderr and gives nullptr when
    the output cannot take a render. Done before the plug-in loads, so a long recording is refused at
    once rather than after its render. */
std::unique_ptr<vyrhost::PendingWavFile> openOutput (vyrhost::OutputTarget& target, double sampleRate,
                                                     vyrhost::InterruptionWatch& watch)
{
    auto output = watch.makePendingFile ([&] { return target.open (sampleRate, 2); });
    if (output == nullptr)
        std::cerr << target.getProblem() << "\n";
    return output;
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
    return key.isEmpty() ? plugin.getName() : plugin.getName() + " (" + vyrhost::shownText (key) + ")";
}

/** What a render measures of itself as it passes: the signal, and what its file holds of it. */
struct OutputMeasures
{
    vyrhost::SignalMeasures signal;
    vyrhost::StoredMeasures stored;
};

/** Streams the input and its tail through `plugin` into `output`, measuring both as the blocks
    pass and showing the progress of a long render on stderr. Stops early when a write fails or the
    render is interrupted; returns false when it stopped on a failed write. */
bool streamRender (juce::AudioPluginInstance& plugin, vyrhost::MeasuredInput& input, juce::int64 expectedLength,
                   const vyrhost::RenderSettings& settings, vyrhost::PendingWavFile& output, OutputMeasures& measures)
{
    const vyrhost::InterruptionWatch::HeldBack pollsForInterruptions;
    vyrhost::RenderProgress progress (std::cerr, isatty (STDERR_FILENO) != 0,
                                      static_cast<double> (expectedLength) / settings.sampleRate);
    bool written = true;
    vyrhost::renderBlocks (
        plugin, input, settings,
        [&] (const juce::AudioBuffer<float>& block)
        {
            measures.signal.add (block, block.getNumSamples());
            measures.stored.add (block, block.getNumSamples());
            written = output.write (block);
            if (input.hasEnded())
                progress.setInputSeconds (static_cast<double> (input.measures().getLength()) / settings.sampleRate);
            progress.update (static_cast<double> (measures.signal.getLength()) / settings.sampleRate);
            return written && !vyrhost::InterruptionWatch::requested();
        });
    progress.finish();
    return written;
}

/** Prints where the render went, its length, the file's peak and the loudness on `report`. */
void reportRender (std::ostream& report, const juce::String& renderedBy, const juce::File& outputFile,
                   const vyrhost::SignalMeasures& input, const OutputMeasures& output, double sampleRate)
{
    report << "Rendered " << seconds (output.signal.getLength(), sampleRate) << " through " << renderedBy << " to "
           << outputFile.getFullPathName() << "\n"
           << "Peak level: " << output.stored.peakText() << "\n"
           << "Loudness: " << output.signal.loudnessText() << " (input " << input.loudnessText() << ")\n";
}

/** What the tool says of a render the file clipped, or "": how many samples, and the peak before. */
juce::String clippingWarning (const OutputMeasures& output)
{
    const auto clipped = output.stored.getClipped();
    if (clipped == 0)
        return {};
    return "Warning: " + juce::String (clipped) + " of " + juce::String (output.stored.getSamples()) +
           " samples lie beyond full scale and were clipped in the " +
           juce::String (vyrhost::PendingWavFile::kBitsPerSample) + "-bit file; before the clip the render peaked at " +
           output.signal.peakText() + ". Lower the preset's Level or set its Limiter Mode to SAFE";
}

/** Where a render goes: its temporary file, whether that goes into a device or FIFO once complete, and
    the stream the lines that report it go to. */
struct RenderOutput
{
    std::unique_ptr<vyrhost::PendingWavFile> file;
    bool intoStream = false;
    const char* reportStream = "standard output";
};

/** What failed, where and with what left: "Could not write out.wav: no space left on the device; the
    output was left as it was". */
juce::String writeFailure (const Options& options, const RenderOutput& output)
{
    const auto& file = *output.file;
    const auto reason = file.getError().isNotEmpty() ? file.getError() : juce::String ("the write failed");
    const auto named = options.output.getFullPathName();
    if (!output.intoStream)
        return "Could not write " + named + ": " + reason + "; the output was left as it was";
    if (!file.hasFailedDelivering())
        return "Could not write the render into the temporary folder " +
               platform::ReplacementFile::folderFor (options.output, platform::ReplacementFile::Delivery::intoStream)
                   .getFullPathName() +
               ": " + reason + "; nothing was written into " + named;
    return "Could not write " + named + ": " + reason + "; " +
           (file.isTargetTouched() ? "it received only part of the render" : "nothing was written into it");
}

/** Why a streamed render must not reach the output, or "". */
juce::String renderProblem (const Options& options, const Input& input, const vyrhost::SignalMeasures& measuredInput,
                            const vyrhost::SignalMeasures& measures, const RenderOutput& output, bool written,
                            double sampleRate)
{
    if (vyrhost::InterruptionWatch::requested())
        return "Stopped before the end; nothing was written";
    if (input.recording != nullptr && input.recording->wasShortened())
        return "--input: " + options.input.getFullPathName() + " was shortened while it was read, after " +
               seconds (measuredInput.getLength(), sampleRate) + " of its " +
               seconds (input.expectedLength, sampleRate) + "; nothing was written";
    if (input.recording != nullptr && input.recording->readFailed())
        return "--input: reading " + options.input.getFullPathName() + " failed after " +
               seconds (measuredInput.getLength(), sampleRate) + " of its " +
               seconds (input.expectedLength, sampleRate) + "; nothing was written";
    if (!written)
        return writeFailure (options, output);
    if (measures.getNonFinite() > 0)
        return "The render holds " + measures.nonFiniteText() + "; nothing was written";
    return {};
}

/** What the tool says of a recording whose length differs from what its header gives, or "". */
juce::String lengthNote (const Options& options, const Input& input, juce::int64 samplesRead, double sampleRate)
{
    const auto named = "--input: " + options.input.getFullPathName();
    if (input.recording != nullptr && input.recording->isLengthUnknown())
        return named +
               " gives no length in its header (as a recording stopped mid-take or written to a stream "
               "leaves it); rendered the " +
               seconds (samplesRead, sampleRate) + " it holds";
    if (input.recording != nullptr && input.recording->isCutOff())
    {
        auto given = seconds (input.expectedLength, sampleRate), held = seconds (samplesRead, sampleRate);
        if (given == held) // a few samples short: the lengths are told apart in sample frames
        {
            given = juce::String (input.expectedLength) + " sample frames (" + given + ")";
            held = juce::String (samplesRead);
        }
        return named + " is cut off: its header gives " + given + ", the file holds " + held +
               "; rendered what it holds";
    }
    return {};
}

/** Hands a complete render to the output and reports it; a render that failed or was interrupted
    leaves the output as it was. */
int finishRender (const Options& options, const Input& input, const vyrhost::SignalMeasures& measuredInput,
                  const OutputMeasures& measures, bool written, RenderOutput& output, vyrhost::InterruptionWatch& watch,
                  const juce::String& renderedBy, double sampleRate)
{
    using vyrhost::InterruptionWatch;
    if (const auto problem =
            renderProblem (options, input, measuredInput, measures.signal, output, written, sampleRate);
        problem.isNotEmpty())
    {
        std::cerr << problem << "\n";
        return InterruptionWatch::requested() ? InterruptionWatch::exitStatus() : kRunFailed;
    }
    if (!watch.deliverPendingFile (*output.file, output.intoStream, kStreamFarewell,
                                   "Stopped after the render was written"))
    {
        std::cerr << writeFailure (options, output) << "\n";
        return kRunFailed;
    }
    if (const auto note = lengthNote (options, input, measuredInput.getLength(), sampleRate); note.isNotEmpty())
        std::cerr << note << "\n";
    reportRender (std::cout, renderedBy, options.output, measuredInput, measures, sampleRate);
    const auto unprinted = vyrhost::closeStandardOutput();
    if (const auto warning = clippingWarning (measures); warning.isNotEmpty())
        std::cerr << warning << "\n";
    if (unprinted.isEmpty())
        return 0;
    std::cerr << "The render was written to " << options.output.getFullPathName()
              << ", but the lines that report it could not be printed on " << output.reportStream << ": " << unprinted
              << "\n";
    return kSummaryNotPrinted;
}

/** Renders the input (or the test phrase) through the chosen preset to the output file. */
int render (const Options& options)
{
    vyrhost::InterruptionWatch watch;
    // Worked out first: where the output is the tool's own standard output or error, nothing else may be
    // printed there, so the streams are set before the first message.
    vyrhost::OutputTarget target ("--output", "the render", options.outputText, options.output);
    const vyrhost::StandardStreams streams (target.getDestination());
    target.deliverThrough (streams.getOutputDescriptor());
    Input input;
    vyrhost::RenderSettings settings;
    settings.bpm = options.tempo;
    for (const auto& problem : { presetKeyProblem (options.preset), outputClash (options) })
        if (problem.isNotEmpty())
        {
            std::cerr << problem << "\n";
            return kRunFailed;
        }
    if (!openInput (options, input, settings))
        return kRunFailed;
    RenderOutput output{ openOutput (target, settings.sampleRate, watch), target.isStream(),
                         streams.getReportStreamName() };
    if (output.file == nullptr)
        return kRunFailed;
    const auto plugin = openPlugin (options, settings);
    if (plugin == nullptr)
        return kRunFailed;

    vyrhost::MeasuredInput measuredInput (*input.source, settings.sampleRate);
    OutputMeasures measures{ { settings.sampleRate, 2 }, vyrhost::StoredMeasures (2) };
    const bool written = streamRender (*plugin, measuredInput, input.expectedLength, settings, *output.file, measures);
    plugin->releaseResources();
    return finishRender (options, input, measuredInput.measures(), measures, written, output, watch,
                         renderedBy (*plugin), settings.sampleRate);
}

/** What --list-presets says of the preset file of `key` when it leaves it out, after "left out", or "":
    a file the plug-in refuses, and a name the list cannot show as it is. */
juce::String leftOutKeyText (const juce::String& key)
{
    const auto file = vyrhost::resolvePreset (key);
    const auto named = "\"" + vyrhost::shownText (key) + "\": " + vyrhost::shownText (file.getFullPathName()) + " ";
    if (vyrhost::shownText (key) != key)
        return named + "has a name that holds a control character (such as a line break), which a list of one key "
                       "per line cannot show as it is; rename it";
    if (const vyrhost::PresetReading reading (file); reading.getProblem().isNotEmpty())
        return named + reading.getProblem();
    return {};
}

/** Why a file of the presets folder whose name does not end in ".qor" is no preset, as a clause that
    follows its path. */
juce::String notPresetNameText (const juce::String& name)
{
    if (isPresetFile (name))
        return "ends in \"" + name.getLastCharacters (4) +
               "\", and a preset file's name ends in \".qor\" in lower case; rename it to end so";
    return "is not a preset file: its name does not end in \".qor\"";
}

/** What --list-presets says of each entry of the presets folder it cannot list, after "left out": the
    folders this user may not look into, the names that are not UTF-8 text and the files whose names do
    not end in ".qor". */
juce::StringArray leftOutEntryTexts (const vyrhost::PresetFolderListing& listing)
{
    juce::StringArray said;
    const auto root = vyrhost::shownText (vyrhost::presetRootFolder().getFullPathName()) + "/";
    const juce::String notText = " has a name that is not UTF-8 text, and --preset takes keys only as UTF-8; rename it";
    for (const auto& folder : listing.closedFolders)
        said.add ("the folder \"" + vyrhost::shownText (vyrhost::presetKeyFor (folder)) +
                  "\": " + vyrhost::shownText (folder.getFullPathName()) + " " + vyrhost::closedFolderText (folder));
    for (const auto& folder : listing.nonUtf8Folders)
        said.add ("the folder \"" + folder + "\": " + root + folder + notText);
    for (const auto& file : listing.nonUtf8Files)
        said.add ("\"" + file + "\": " + root + file + ".qor" + notText);
    for (const auto& file : listing.otherFiles)
        said.add ("\"" + file + "\": " + root + file + " " + notPresetNameText (file));
    return said;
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
    vyrhost::reopenClosedStandardStreams(); // the instance has gone: see there
    // Only the keys --preset takes, each on a line of its own; every entry left out is named on stderr
    // with why. A folder that gives no key is said with why it holds none.
    const auto listing = vyrhost::listPresetFolder();
    if (listing.keys.isEmpty())
        if (const auto problem = vyrhost::installedPresetsProblem(); problem.isNotEmpty())
        {
            std::cerr << "--list-presets: " << problem << "\n";
            return kRunFailed;
        }
    for (const auto& said : leftOutEntryTexts (listing))
        std::cerr << "--list-presets: left out " << said << "\n";
    for (const auto& key : listing.keys)
    {
        if (const auto said = leftOutKeyText (key); said.isEmpty())
            std::cout << key << "\n";
        else
            std::cerr << "--list-presets: left out " << said << "\n";
    }
    if (const auto incomplete = vyrhost::incompleteFactoryPresetsText(); incomplete.isNotEmpty())
        std::cerr << "--list-presets: " << incomplete << "\n";
    return vyrhost::closeStandardOutputSaying ("the preset keys") ? 0 : kRunFailed;
}
} // namespace

int main (int argc, char** argv)
{
    // First, so that no file of the tool's own takes the number of a standard stream it was started
    // without, and messages never go into it.
    vyrhost::openClosedStandardStreams();
    // A reader that goes away (a FIFO's, a pipe's) makes a write fail, which the tool reports,
    // instead of ending it unannounced with its temporary file left behind.
    std::signal (SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f): a write past it fails and is reported.
    std::signal (SIGXFSZ, SIG_IGN);
    vyrhost::checkStandardOutput();
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (const auto complaint = vyrhost::nonUtf8Argument (argc, argv); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n";
        return kUsageError;
    }
    Options options;
    if (const auto complaint = parseOptions (vyrhost::commandLineArguments (argc, argv), options);
        complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n\n" << usageText();
        return kUsageError;
    }
    switch (options.mode)
    {
    case Mode::help:
        std::cout << usageText();
        return vyrhost::closeStandardOutputSaying ("the help") ? 0 : kRunFailed;
    case Mode::listPresets:
        return listPresets (options.bundle);
    case Mode::render:
        break;
    }
    return render (options);
}
