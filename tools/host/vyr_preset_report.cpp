// Renders every factory preset through the built VYR.vst3 on reference recordings, as a DAW's bounce
// does, and prints one row per preset: loudness against the input, peak, how long the tail takes to
// fall 60 dB and to reach digital silence, and the nearest other preset by spectral distance (third-
// octave spectra of 1024-sample frames, 21 ms at 48 kHz, so that echoes at other times or levels count).
// Exits non-zero when a row is outside the limits the factory set keeps. `vyr_preset_report --help`
// prints its options.
//
// Each preset is applied to a fresh instance at 48 kHz with a playing transport at the tempo given
// before the material (120 bpm unless one is given); the input is followed by its tail until 2 s of
// digital silence or 120 s after the input ends. A preset whose renders differ from one instance to
// the next (two instances render the opening of the first material differently) is marked ~, and so is
// a distance to or from it: those figures change from run to run.
#include "platform/PathStatus.h"
#include "platform/ReplacementFile.h"
#include "state/ParameterTable.h"
#include "tools/host/CommandLineText.h"
#include "tools/host/Interruption.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/OutputTarget.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetState.h"
#include "tools/host/RecordingReader.h"
#include "tools/host/StandardStreams.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <iostream>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <thread>

namespace
{
using namespace vyrhost;

constexpr double kRate = 48000.0;
constexpr double kLoudnessLimitLu = 2.0; // integrated and while playing, against the input
// Other recordings may take a preset further from its input than these do; the set is voiced so that
// they stay within this, a margin of 1 LU beyond the limit.
constexpr double kOtherMaterialLoudnessLu = 3.0;
constexpr double kFallLimitSeconds = 30.0;
constexpr double kSilenceLimitSeconds = 120.0;
constexpr double kNearestLimitDb = 1.5;
constexpr int kMaxJobs = 64; // presets rendered at once, each on an instance and a thread of its own
constexpr NumberOption kJobsOption{ "--jobs", 1, kMaxJobs, true };
constexpr double kSelfOscillationFeedbackPercent = 100.0;
constexpr double kVariationProbeSeconds = 2.0; // of the first material, rendered twice per preset

struct Material
{
    juce::String name;
    double tempoBpm = kDefaultTempoBpm;
    Channels audio;
    double loudness = 0.0;        // whole input followed by 1 s of silence
    double playingLoudness = 0.0; // over the input's own span
};

struct MaterialResult
{
    double integratedLu = 0.0, playingLu = 0.0, peakDb = -100.0, fallSeconds = 0.0, silenceSeconds = 0.0;
    BandFrames bands;
};

struct PresetRow
{
    juce::String key;
    double feedbackPercent = 0.0;
    double loudnessLimit = kLoudnessLimitLu;
    std::vector<MaterialResult> results;
    juce::String nearestKey;
    std::optional<double> nearestDb; // none for a preset rendered alone
    juce::StringArray faults;
    bool varies = false; // two instances render it differently, so its figures change from run to run
    bool nearestVaries = false;
};

double readFeedbackPercent (const juce::File& presetFile)
{
    if (const auto xml = juce::parseXML (presetFile.loadFileAsString()))
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == parameterId (rawDelayFeedback))
                return param->getDoubleAttribute ("value");
    return 0.0;
}

juce::Array<juce::File> factoryPresetFiles (const juce::String& only)
{
    juce::Array<juce::File> files;
    for (const auto& key : presetKeys())
        if (!key.startsWith ("User/") && (only.isEmpty() || key.containsIgnoreCase (only)))
            files.add (resolvePreset (key));
    return files;
}

MaterialResult measure (const Channels& render, const Material& material)
{
    const int inputLength = static_cast<int> (material.audio[0].size());
    const int spectrumEnd = inputLength + static_cast<int> (2.0 * kRate);
    Channels padded = render;
    for (auto& channel : padded)
        if (static_cast<int> (channel.size()) < spectrumEnd)
            channel.resize (static_cast<size_t> (spectrumEnd), 0.0f);

    MaterialResult r;
    r.integratedLu = integratedLoudness (padded, kRate, 0, static_cast<int> (padded[0].size())) - material.loudness;
    r.playingLu = integratedLoudness (padded, kRate, 0, inputLength) - material.playingLoudness;
    r.peakDb = juce::Decibels::gainToDecibels (static_cast<double> (samplePeak (render)), -100.0);
    r.fallSeconds = fallSeconds (padded, kRate, 0, inputLength, inputLength);
    r.silenceSeconds = silenceSeconds (render, kRate, inputLength, 2.0);
    r.bands = thirdOctaveFrames (padded, kRate, 0, spectrumEnd);
    return r;
}

/** Renders one batch of presets on one material, each on a fresh instance and its own thread. */
bool renderBatch (const juce::File& bundle, const juce::Array<juce::File>& files, int first, int count,
                  const Material& material, std::vector<PresetRow>& rows, int materialIndex)
{
    RenderSettings settings;
    settings.sampleRate = kRate;
    settings.bpm = material.tempoBpm;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = first; i < first + count; ++i)
    {
        juce::String error;
        auto plugin = openPreparedInstance (bundle, settings, error);
        if (plugin == nullptr || !applyPreset (*plugin, files[i], rows[static_cast<size_t> (i)].key, error))
        {
            std::cerr << "Could not render " << rows[static_cast<size_t> (i)].key << ": " << error << "\n";
            return false;
        }
        instances.push_back (std::move (plugin));
    }
    pumpMessages (50);

    std::vector<Channels> renders (static_cast<size_t> (count));
    std::vector<std::thread> workers;
    std::atomic<int> running{ count };
    for (int j = 0; j < count; ++j)
        workers.emplace_back (
            [&, j]
            {
                renders[static_cast<size_t> (j)] =
                    renderWithTail (*instances[static_cast<size_t> (j)], material.audio, settings);
                --running;
            });
    while (running.load() > 0)
        pumpMessages (20);
    for (auto& worker : workers)
        worker.join();
    instances.clear();

    for (int j = 0; j < count; ++j)
        rows[static_cast<size_t> (first + j)].results[static_cast<size_t> (materialIndex)] =
            measure (renders[static_cast<size_t> (j)], material);
    return true;
}

/** Renders the opening of `material` through `file` on two fresh instances: true when their samples
    differ, as they do where the sound holds something seeded per instance (the noise of the Lo-Fi
    character), so that the preset's figures change from one run of the report to the next. */
bool rendersDifferPerInstance (const juce::File& bundle, const juce::File& file, const juce::String& key,
                               const Material& material)
{
    RenderSettings settings;
    settings.sampleRate = kRate;
    settings.bpm = material.tempoBpm;
    settings.maxTailSeconds = 0.0;
    const auto probeLength = std::min (material.audio[0].size(), static_cast<size_t> (kVariationProbeSeconds * kRate));
    Channels opening;
    for (const auto& channel : material.audio)
        opening.emplace_back (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (probeLength));

    Channels renders[2];
    for (auto& render : renders)
    {
        juce::String error;
        const auto plugin = openPreparedInstance (bundle, settings, error);
        if (plugin == nullptr || !applyPreset (*plugin, file, key, error))
            return false;
        render = renderWithTail (*plugin, opening, settings);
    }
    return renders[0] != renders[1];
}

void findNearest (std::vector<PresetRow>& rows)
{
    for (size_t a = 0; a < rows.size(); ++a)
        for (size_t b = a + 1; b < rows.size(); ++b)
        {
            SpectralDistance distance;
            for (size_t m = 0; m < rows[a].results.size(); ++m)
                distance.add (rows[a].results[m].bands, rows[b].results[m].bands);
            const double d = distance.value();
            for (auto [self, other] : { std::pair{ a, b }, std::pair{ b, a } })
                if (d < rows[self].nearestDb.value_or (std::numeric_limits<double>::infinity()))
                {
                    rows[self].nearestDb = d;
                    rows[self].nearestKey = rows[other].key;
                    rows[self].nearestVaries = rows[self].varies || rows[other].varies;
                }
        }
}

/** Presets at or below 100 % feedback; above it they are meant to build up and never end. */
bool heldToLoudness (const PresetRow& row)
{
    return row.feedbackPercent <= kSelfOscillationFeedbackPercent;
}

void checkLimits (PresetRow& row)
{
    if (row.nearestDb.has_value() && *row.nearestDb < kNearestLimitDb)
        row.faults.add ("near " + row.nearestKey);
    if (!heldToLoudness (row))
        return;
    for (const auto& r : row.results)
    {
        if (!(std::abs (r.integratedLu) <= row.loudnessLimit) || !(std::abs (r.playingLu) <= row.loudnessLimit))
            row.faults.addIfNotAlreadyThere ("loudness");
        if (r.fallSeconds < 0.0 || r.fallSeconds > kFallLimitSeconds)
            row.faults.addIfNotAlreadyThere ("fall");
        if (r.silenceSeconds < 0.0 || r.silenceSeconds > kSilenceLimitSeconds)
            row.faults.addIfNotAlreadyThere ("silence");
    }
}

juce::String seconds (double s)
{
    return s < 0.0 ? juce::String ("never") : juce::String (s, 1);
}

/** What a figure with nothing to measure shows (the nearest preset of a preset rendered alone): an en
    dash, never a number. */
juce::String nothingMeasured()
{
    return juce::String::fromUTF8 ("\xe2\x80\x93");
}

/** The lowest and highest of the figures added, to one decimal: "-1.8 to 25.2 LU", or nothingMeasured()
    while none has been. */
class Range
{
public:
    void add (double figure)
    {
        low = std::min (low, figure);
        high = std::max (high, figure);
        ++count;
    }

    juce::String text (const char* unit) const
    {
        return count == 0 ? nothingMeasured() : juce::String (low, 1) + " to " + juce::String (high, 1) + unit;
    }

private:
    double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
    int count = 0;
};

/** "Vocal/Soft Doubler (3.11)", with ~ before a distance that changes from run to run. */
juce::String nearestText (const PresetRow& row)
{
    if (!row.nearestDb.has_value())
        return nothingMeasured();
    return row.nearestKey + " (" + (row.nearestVaries ? "~" : "") + juce::String (*row.nearestDb, 2) + ")";
}

juce::String formatTable (const std::vector<PresetRow>& rows, const std::vector<Material>& materials)
{
    juce::String header = "# ~ marks what changes from run to run: the figures of a preset whose renders differ per "
                          "instance, and a distance to or from one\n"
                          "# preset | fb % ";
    for (const auto& m : materials)
        header << "| " << m.name << ": I LU, playing LU, peak dBFS, fall60 s, silence s ";
    header << "| nearest preset (spectral distance dB) | limits\n";

    juce::String text = header;
    for (const auto& row : rows)
    {
        juce::String line = (row.varies ? row.key + " ~" : row.key).paddedRight (' ', 40) + " | " +
                            juce::String (row.feedbackPercent, 0).paddedLeft (' ', 3);
        for (const auto& r : row.results)
            line << " | " << juce::String (r.integratedLu, 1).paddedLeft (' ', 5) << " "
                 << juce::String (r.playingLu, 1).paddedLeft (' ', 5) << " "
                 << juce::String (r.peakDb, 1).paddedLeft (' ', 6) << " " << seconds (r.fallSeconds).paddedLeft (' ', 5)
                 << " " << seconds (r.silenceSeconds).paddedLeft (' ', 5);
        line << " | " << nearestText (row);
        line << " | " << (row.faults.isEmpty() ? juce::String ("ok") : row.faults.joinIntoString (", "));
        if (row.loudnessLimit != kLoudnessLimitLu)
            line << " (loudness within " << juce::String (row.loudnessLimit, 0) << ")";
        text << line << "\n";
    }
    return text;
}

/** Per material, over the presets held to the loudness limit: the range of both loudness figures and
    how many presets sit beyond the limit and beyond the margin on either. */
juce::String loudnessSpread (const std::vector<PresetRow>& rows, const std::vector<Material>& materials)
{
    juce::String text;
    for (size_t m = 0; m < materials.size(); ++m)
    {
        Range integrated, playing;
        int beyondLimit = 0, beyondMargin = 0;
        for (const auto& row : rows)
        {
            if (!heldToLoudness (row))
                continue;
            const auto& r = row.results[m];
            integrated.add (r.integratedLu);
            playing.add (r.playingLu);
            const double worst = std::max (std::abs (r.integratedLu), std::abs (r.playingLu));
            beyondLimit += worst > kLoudnessLimitLu ? 1 : 0;
            beyondMargin += worst > kOtherMaterialLoudnessLu ? 1 : 0;
        }
        text << "# " << materials[m].name << " at " << juce::String (materials[m].tempoBpm, 0)
             << " bpm, presets below self-oscillation: integrated " << integrated.text (" LU") << ", playing "
             << playing.text (" LU") << "; beyond " << juce::String (kLoudnessLimitLu, 0) << " LU " << beyondLimit
             << ", beyond " << juce::String (kOtherMaterialLoudnessLu, 0) << " LU " << beyondMargin << "\n";
    }
    return text;
}

juce::String summary (const std::vector<PresetRow>& rows)
{
    Range integrated;
    double longestFall = 0.0;
    std::optional<double> closest; // none without a pair of presets
    int never = 0, failing = 0;
    for (const auto& row : rows)
    {
        for (const auto& r : row.results)
        {
            integrated.add (r.integratedLu);
            longestFall = std::max (longestFall, r.fallSeconds < 0.0 ? 1e9 : r.fallSeconds);
            never += r.silenceSeconds < 0.0 ? 1 : 0;
        }
        if (row.nearestDb.has_value())
            closest = std::min (*row.nearestDb, closest.value_or (std::numeric_limits<double>::infinity()));
        failing += row.faults.isEmpty() ? 0 : 1;
    }
    return "# integrated loudness against the input " + integrated.text (" LU") + "; longest fall " +
           (longestFall >= 1e9 ? juce::String ("never") : juce::String (longestFall, 1) + " s") +
           "; renders without digital silence " + juce::String (never) + "; closest pair " +
           (closest.has_value() ? juce::String (*closest, 2) + " dB" : nothingMeasured()) +
           "; presets outside the limits " + juce::String (failing) + "\n";
}

constexpr int kUsageError = 2;

/** The usage, printed by --help and after a bad command line. */
juce::String usageText()
{
    const juce::StringArray lines{
        "usage: vyr_preset_report [--tempo BPM] --material FILE [[--tempo BPM] --material FILE ...] [options]",
        "Renders every factory preset on each recording and prints a row per preset on standard output;",
        "exits 1 when a preset is outside the limits, 2 when the report could not be made (standard output",
        "that could not take all of it counts, and --out is then left as it was), 128 and the signal's",
        "number when a signal ended it.",
        "  --material FILE    a recording to render the presets on, a 48 kHz WAV file; one option each",
        "  --tempo BPM        the host's tempo for the recordings after it, " + rangeText (kTempoOption) +
            " (default " + juce::String (kDefaultTempoBpm) + ")",
        "  --only TEXT        only the factory presets whose keys hold TEXT, in any case; a TEXT that",
        "                     matches none, and an empty one, are refused",
        "  --out FILE         also writes the report into FILE, never a file the run reads; a file is",
        "                     replaced only by a complete report once it is on the disk, keeping its",
        "                     permissions, owner and group, or refused before the render when it could not",
        "                     keep them (through a symbolic link, the file it leads to); a character device",
        "                     or a FIFO receives the complete report as a stream (a FIFO waits for its reader)",
        "  --allowances FILE  the presets allowed a wider loudness range, a line each: KEY | LU | reason",
        "  --jobs N           presets rendered at once, " + rangeText (kJobsOption) + " (default: one per",
        "                     processor, at most " + juce::String (kMaxJobs) + ")",
        "  --vst3 PATH        the bundle to load (default: the one this build made)",
        "  -h, --help         prints this text",
        "  --                 ends the options; the report takes no argument after it",
        "No FILE is \"-\": name /dev/stdout or /dev/stdin for a standard stream, ./- for a file named -.",
        "Full rules: docs/preset-report.md in the project's folder.",
    };
    return lines.joinIntoString ("\n") + "\n";
}

struct ReportOptions
{
    bool help = false;
    juce::File bundle{ juce::String (VYR_VST3_PATH) }, out, allowances;
    juce::String outTyped;                                // as typed: a trailing slash names a folder
    std::vector<std::pair<juce::File, double>> materials; // file, tempo
    juce::String only;                                    // "": every factory preset
    int jobs = static_cast<int> (
        std::min (static_cast<unsigned int> (kMaxJobs), std::max (1u, std::thread::hardware_concurrency())));
};

const juce::StringArray valueOptions{ "--material",   kTempoOption.name, "--out", "--only",
                                      "--allowances", kJobsOption.name,  "--vst3" };

/** Stores the value of one of the options that name a file; returns the complaint about a bad value, or
    "". */
juce::String applyFile (const juce::String& option, const juce::String& value, ReportOptions& options, double tempo)
{
    if (value.isEmpty())
        return option + ": needs a value";
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
    if (option == "--vst3")
    {
        options.bundle = file;
        return {};
    }
    const bool isOut = option == "--out";
    if (const auto problem = dashValueProblem (option, value, isOut ? StandardStream::output : StandardStream::input);
        problem.isNotEmpty())
        return problem;
    if (isOut)
    {
        options.out = file;
        options.outTyped = value;
    }
    else if (option == "--material")
        options.materials.emplace_back (file, tempo);
    else
        options.allowances = file;
    return {};
}

/** Stores the value of one of `valueOptions`; `tempo` is the one for the materials that follow. Returns
    the complaint about a bad value, or "". */
juce::String applyValue (const juce::String& option, const juce::String& value, ReportOptions& options, double& tempo)
{
    if (option == kTempoOption.name)
        return parseNumber (kTempoOption, value, tempo);
    if (option == kJobsOption.name)
    {
        double jobs = options.jobs;
        const auto complaint = parseNumber (kJobsOption, value, jobs);
        options.jobs = static_cast<int> (jobs);
        return complaint;
    }
    if (option == "--only")
    {
        options.only = value;
        return value.isEmpty() ? "--only: the filter is empty; leave --only out to report on every factory preset"
                               : juce::String();
    }
    return applyFile (option, value, options, tempo);
}

/** The complaint about an argument that is not one of the options, nor the value of one; after "--",
    one that starts with - is no option either. */
juce::String unknownArgumentText (const juce::String& arg, bool optionsEnded)
{
    if (arg.startsWithChar ('-') && !optionsEnded)
        return arg + ": unknown option";
    return "\"" + arg + "\": an argument without an option; each value follows its option, as in --material FILE";
}

/** Reads the command line into `options`; returns the complaint about the first bad argument, or "".
    --help ends the reading: what follows it is not looked at. "--" ends the options, and the report
    takes no argument after them. */
juce::String parseOptions (const juce::StringArray& args, ReportOptions& options)
{
    double tempo = kDefaultTempoBpm;
    juce::String unusedTempo; // a --tempo no --material has followed yet
    const auto complaint = readArguments (
        args, valueOptions,
        [&] (const juce::String& option, const juce::String& value)
        {
            if (option == kTempoOption.name)
                unusedTempo = value;
            else if (option == "--material")
                unusedTempo.clear();
            return applyValue (option, value, options, tempo);
        },
        unknownArgumentText, options.help);
    if (complaint.isNotEmpty() || options.help)
        return complaint;
    if (options.materials.empty())
        return "--material: no recording given; the presets are rendered on at least one";
    if (unusedTempo.isNotEmpty())
        return juce::String (kTempoOption.name) + ": \"" + unusedTempo +
               "\" follows the last --material, and a tempo applies to the recordings after it; give it before "
               "the --material it is for";
    return {};
}

/** Reads a recording into `audio`; returns why it cannot be reference material, as a line, or "": it
    is not there, may not be read, is a folder or a special file, holds no audio the tool reads, or is
    at another rate than the report renders at. */
juce::String readMaterial (const juce::File& file, Channels& audio)
{
    const auto named = "--material: " + file.getFullPathName() + " ";
    const juce::String wanted = "; reference material is a 48 kHz WAV file";
    if (const auto problem = platform::readProblem (file); problem.isNotEmpty())
        return named + problem;
    RecordingReader recording (file);
    if (const auto problem = recording.getProblem(); problem.isNotEmpty())
        return named + problem;
    if (recording.getSampleRate() != kRate)
        return named + "is at " + juce::String (recording.getSampleRate()) + " Hz" + wanted;
    if (recording.getHeaderLength() > std::numeric_limits<int>::max())
        return named + "is longer than the report takes: at most " +
               juce::String (std::numeric_limits<int>::max() / static_cast<int> (kRate)) + " s";
    audio = recording.readToEnd (1 << 16);
    if (recording.readFailed() || recording.wasShortened())
        return named + "could not be read to its end";
    return {};
}

/** Reads each material and measures its own loudness; says which one it could not read and returns
    false. */
bool loadMaterials (const ReportOptions& options, std::vector<Material>& materials)
{
    for (const auto& [file, bpm] : options.materials)
    {
        Material m;
        m.tempoBpm = bpm;
        if (const auto problem = readMaterial (file, m.audio); problem.isNotEmpty())
        {
            std::cerr << problem << "\n";
            return false;
        }
        m.name = file.getFileNameWithoutExtension();
        const int length = static_cast<int> (m.audio[0].size());
        auto withSilence = m.audio;
        for (auto& channel : withSilence)
            channel.resize (static_cast<size_t> (length) + static_cast<size_t> (kRate), 0.0f);
        if (m.audio.size() == 1)
        {
            m.audio.push_back (m.audio[0]);
            withSilence.push_back (withSilence[0]);
        }
        m.loudness = integratedLoudness (withSilence, kRate, 0, static_cast<int> (withSilence[0].size()));
        m.playingLoudness = integratedLoudness (m.audio, kRate, 0, length);
        materials.push_back (std::move (m));
    }
    return true;
}

/** The loudness limit and reason each preset the allowances file names may have instead of the
    common one. */
std::map<juce::String, std::pair<double, juce::String>> readAllowances (const juce::File& allowances)
{
    std::map<juce::String, std::pair<double, juce::String>> allowed;
    if (!allowances.existsAsFile())
        return allowed;
    juce::StringArray lines;
    allowances.readLines (lines);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "|", "");
        if (fields.size() >= 2 && !line.startsWith ("#"))
            allowed[fields[0].trim()] = { fields[1].trim().getDoubleValue(), fields[2].trim() };
    }
    return allowed;
}

/** Why the report cannot go to --out, or "", as far as the command line tells: the output itself, or a
    file the run reads (a material, the allowances or a file of the bundle), which the report would
    replace. */
juce::String outputProblem (const ReportOptions& options, const OutputTarget& target)
{
    if (target.getProblem().isNotEmpty())
        return target.getProblem();
    std::vector<FileTheRunReads> reads{ { options.allowances, "the allowances file", "the allowances file" } };
    for (const auto& material : options.materials)
        reads.push_back ({ material.first, "the material file", "the recording" });
    return outputClash ("--out", options.out, reads, options.bundle);
}

/** Why the allowances file named cannot be read, or "": without it every preset would be held to the
    common limit unannounced. A FIFO or a character device (/dev/stdin) is read as it comes. */
juce::String allowancesProblem (const juce::File& allowances)
{
    if (allowances == juce::File())
        return {};
    const auto status = platform::pathStatus (allowances);
    const bool stream = status.kind == platform::PathKind::fifo || status.kind == platform::PathKind::characterDevice;
    if (stream && platform::mayRead (allowances))
        return {};
    const auto problem = platform::readProblem (allowances, status);
    return problem.isEmpty() ? juce::String() : "--allowances: " + allowances.getFullPathName() + " " + problem;
}

/** Why the report cannot go to --out once the presets it renders are known: it is one of them. */
juce::String presetFileClash (const ReportOptions& options, const juce::Array<juce::File>& presetFiles)
{
    std::vector<FileTheRunReads> reads;
    for (const auto& file : presetFiles)
        reads.push_back ({ file, "the preset file", "the preset" });
    return outputClash ("--out", options.out, reads, {});
}

/** Why there is no factory preset to render: none is installed, or --only matches none of them. */
juce::String noPresetsProblem (const juce::String& only)
{
    if (const auto problem = installedPresetsProblem(); problem.isNotEmpty())
        return "No factory preset to render: " + problem;
    if (only.isNotEmpty())
        return "--only: \"" + only + "\" matches no factory preset; vyr_render --list-presets prints their keys";
    return "No factory preset to render: the presets folder " + presetRootFolder().getFullPathName() + " holds none";
}

/** Loads the plug-in, whose first instance installs the shipped presets for this user so that they can
    be listed, and picks the factory presets --only names. Says why on stderr and returns false when it
    could not load, there is no preset to render, or --out is one of them. */
bool choosePresets (const ReportOptions& options, bool toFile, juce::Array<juce::File>& files)
{
    juce::String error;
    if (openPreparedInstance (options.bundle, {}, error) == nullptr)
    {
        std::cerr << "Could not load " << options.bundle.getFullPathName() << ": " << error << "\n";
        return false;
    }
    reopenClosedStandardStreams(); // the instance has gone: see there
    files = factoryPresetFiles (options.only);
    if (const auto incomplete = incompleteFactoryPresetsText(); incomplete.isNotEmpty())
        std::cerr << "Warning: " << incomplete << "; the report holds the factory presets there\n";
    const auto problem = files.isEmpty() ? noPresetsProblem (options.only)
                         : toFile        ? presetFileClash (options, files)
                                         : juce::String();
    if (problem.isEmpty())
        return true;
    std::cerr << problem << "\n";
    return false;
}

/** Fills the rows of the presets the report renders, with their feedback and loudness limits. */
std::vector<PresetRow> presetRows (const juce::Array<juce::File>& files, size_t materialCount,
                                   const std::map<juce::String, std::pair<double, juce::String>>& allowed)
{
    std::vector<PresetRow> rows (static_cast<size_t> (files.size()));
    for (int i = 0; i < files.size(); ++i)
    {
        auto& row = rows[static_cast<size_t> (i)];
        row.key = presetKeyFor (files[i]);
        row.feedbackPercent = readFeedbackPercent (files[i]);
        row.results.resize (materialCount);
        if (const auto a = allowed.find (row.key); a != allowed.end())
            row.loudnessLimit = a->second.first;
    }
    return rows;
}

/** Renders every preset on every material, in batches of `jobs`; false when one could not be
    rendered. */
bool renderAll (const ReportOptions& options, const juce::Array<juce::File>& files,
                const std::vector<Material>& materials, std::vector<PresetRow>& rows)
{
    for (int i = 0; i < files.size(); ++i)
        rows[static_cast<size_t> (i)].varies =
            rendersDifferPerInstance (options.bundle, files[i], rows[static_cast<size_t> (i)].key, materials.front());

    // On a terminal one line redrawn per batch; into a log or a pipe, a line per recording.
    const bool terminal = isatty (STDERR_FILENO) != 0;
    for (size_t m = 0; m < materials.size(); ++m)
    {
        for (int first = 0; first < files.size(); first += options.jobs)
        {
            const int count = std::min (options.jobs, files.size() - first);
            if (!renderBatch (options.bundle, files, first, count, materials[m], rows, static_cast<int> (m)))
                return false;
            if (terminal)
                std::cerr << "\r" << materials[m].name << ": " << (first + count) << " / " << files.size()
                          << std::flush;
        }
        std::cerr << (terminal ? juce::String ("\n")
                               : materials[m].name + ": " + juce::String (files.size()) +
                                     (files.size() == 1 ? " preset rendered\n" : " presets rendered\n"));
    }
    return true;
}

/** Finds each preset's nearest and checks every row against the limits; returns how many rows are
    outside them. */
int judge (std::vector<PresetRow>& rows)
{
    findNearest (rows);
    int failing = 0;
    for (auto& row : rows)
    {
        checkLimits (row);
        failing += row.faults.isEmpty() ? 0 : 1;
    }
    return failing;
}

/** Opens the temporary file the report goes into (beside --out, or in the temporary folder for a device
    or FIFO) and names it to `watch` for removal; says why on stderr and gives nullptr when --out cannot
    take the report. Done before the plug-in loads, so that a folder the user may not write into is
    refused at once rather than after every preset's render. */
std::unique_ptr<platform::ReplacementFile> openReportFile (OutputTarget& target, InterruptionWatch& watch)
{
    auto file = watch.makePendingFile ([&] { return target.openFile(); });
    if (file == nullptr)
        std::cerr << target.getProblem() << "\n";
    return file;
}

/** Writes the report into its temporary file with Windows line ends, as it has always been written, and
    hands it to --out. Returns why the report did not reach --out, as a line, or "". */
juce::String deliverReport (platform::ReplacementFile& file, bool intoStream, const juce::File& out,
                            const juce::String& text, InterruptionWatch& watch)
{
    bool written = false;
    {
        const auto stream = file.createOutputStream();
        written = stream != nullptr && stream->writeText (text, false, false, "\r\n");
    }
    if (written && watch.deliverPendingFile (file, intoStream, "Stopped before the output received the whole report",
                                             "Stopped after the report was written"))
        return {};
    return "--out: could not write " + out.getFullPathName() + ": " + file.getError();
}

/** Renders the presets, prints the report and writes it to --out. Everything the command line tells is
    checked, and the report's temporary file made, before the plug-in loads. An interruption ends the
    report at once, leaving --out as it was and no temporary file. */
int report (const ReportOptions& options)
{
    InterruptionWatch watch;
    // Worked out first: where --out is the report's own standard output or error, nothing else may be
    // printed there.
    const bool toFile = options.out != juce::File();
    OutputTarget target ("--out", "the report", options.outTyped, options.out);
    const StandardStreams streams (toFile ? target.getDestination() : juce::File());
    target.deliverThrough (streams.getOutputDescriptor());
    for (const auto& problem :
         { toFile ? outputProblem (options, target) : juce::String(), allowancesProblem (options.allowances) })
        if (problem.isNotEmpty())
        {
            std::cerr << problem << "\n";
            return kUsageError;
        }

    std::vector<Material> materials;
    if (!loadMaterials (options, materials))
        return kUsageError;
    std::unique_ptr<platform::ReplacementFile> file;
    if (toFile && (file = openReportFile (target, watch)) == nullptr)
        return kUsageError;
    juce::Array<juce::File> files;
    if (!choosePresets (options, toFile, files))
        return kUsageError;

    auto rows = presetRows (files, materials.size(), readAllowances (options.allowances));
    if (!renderAll (options, files, materials, rows))
        return kUsageError;
    reopenClosedStandardStreams(); // the last instances have gone: see there
    const int failing = judge (rows);
    const auto text = formatTable (rows, materials) + loudnessSpread (rows, materials) + summary (rows);
    std::cout << text;
    // Checked before --out is replaced: a report that did not reach standard output is not one.
    if (!closeStandardOutputSaying ("the report", streams.getReportStreamName()))
    {
        if (file != nullptr)
            std::cerr << "--out: " << options.out.getFullPathName() << " was left as it was\n";
        return kUsageError;
    }
    if (file != nullptr)
        if (const auto problem = deliverReport (*file, target.isStream(), options.out, text, watch);
            problem.isNotEmpty())
        {
            std::cerr << problem << "\n";
            return kUsageError;
        }
    return failing == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    openClosedStandardStreams();
    // As in the render tool: a reader that goes away and a file size limit make a write fail, which is
    // reported, instead of ending the report unannounced with its temporary file left behind.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
    checkStandardOutput();
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (const auto complaint = nonUtf8Argument (argc, argv); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n";
        return kUsageError;
    }
    ReportOptions options;
    if (const auto complaint = parseOptions (commandLineArguments (argc, argv), options); complaint.isNotEmpty())
    {
        std::cerr << complaint << "\n\n" << usageText();
        return kUsageError;
    }
    if (options.help)
    {
        std::cout << usageText();
        return closeStandardOutputSaying ("the help", "standard output") ? 0 : kUsageError;
    }
    return report (options);
}
