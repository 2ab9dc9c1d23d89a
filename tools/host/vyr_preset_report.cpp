// Renders every factory preset through the built VYR.vst3 on reference recordings, as a DAW's bounce
// does, and prints one row per preset: loudness against the input, peak, how long the tail takes to
// fall 60 dB and to reach digital silence, and the nearest other preset by spectral distance (third-
// octave spectra of 1024-sample frames, 21 ms at 48 kHz, so that echoes at other times or levels count).
// Exits non-zero when a row is outside the limits the factory set keeps.
//
//   vyr_preset_report [--tempo BPM] --material FILE [[--tempo BPM] --material FILE ...] [--out FILE]
//                     [--jobs N] [--allowances FILE] [--only TEXT] [--vst3 PATH]
//
// Each preset is applied to a fresh instance at 48 kHz with a playing transport at the tempo given
// before the material (120 bpm unless one is given); the input is followed by its tail until 2 s of
// digital silence or 120 s after the input ends. A preset whose renders differ from one instance to
// the next (two instances render the opening of the first material differently) is marked ~, and so is
// a distance to or from it: those figures change from run to run.
#include "tools/host/OfflineRender.h"
#include "state/ParameterTable.h"
#include "tools/host/PluginHost.h"
#include "tools/host/PresetState.h"
#include "tools/host/ReplacementFile.h"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <atomic>
#include <map>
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
constexpr double kDefaultTempoBpm = 120.0;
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
    double nearestDb = 1.0e9;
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
                if (d < rows[self].nearestDb)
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
    if (row.nearestDb < kNearestLimitDb)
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
        line << " | " << row.nearestKey << " (" << (row.nearestVaries ? "~" : "") << juce::String (row.nearestDb, 2)
             << ")";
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
        double lowI = 1e9, highI = -1e9, lowP = 1e9, highP = -1e9;
        int beyondLimit = 0, beyondMargin = 0;
        for (const auto& row : rows)
        {
            if (!heldToLoudness (row))
                continue;
            const auto& r = row.results[m];
            lowI = std::min (lowI, r.integratedLu);
            highI = std::max (highI, r.integratedLu);
            lowP = std::min (lowP, r.playingLu);
            highP = std::max (highP, r.playingLu);
            const double worst = std::max (std::abs (r.integratedLu), std::abs (r.playingLu));
            beyondLimit += worst > kLoudnessLimitLu ? 1 : 0;
            beyondMargin += worst > kOtherMaterialLoudnessLu ? 1 : 0;
        }
        text << "# " << materials[m].name << " at " << juce::String (materials[m].tempoBpm, 0)
             << " bpm, presets below self-oscillation: integrated " << juce::String (lowI, 1) << " to "
             << juce::String (highI, 1) << " LU, playing " << juce::String (lowP, 1) << " to "
             << juce::String (highP, 1) << " LU; beyond " << juce::String (kLoudnessLimitLu, 0) << " LU " << beyondLimit
             << ", beyond " << juce::String (kOtherMaterialLoudnessLu, 0) << " LU " << beyondMargin << "\n";
    }
    return text;
}

juce::String summary (const std::vector<PresetRow>& rows)
{
    double lowI = 1e9, highI = -1e9, longestFall = 0.0, closest = 1e9;
    int never = 0, failing = 0;
    for (const auto& row : rows)
    {
        for (const auto& r : row.results)
        {
            lowI = std::min (lowI, r.integratedLu);
            highI = std::max (highI, r.integratedLu);
            longestFall = std::max (longestFall, r.fallSeconds < 0.0 ? 1e9 : r.fallSeconds);
            never += r.silenceSeconds < 0.0 ? 1 : 0;
        }
        closest = std::min (closest, row.nearestDb);
        failing += row.faults.isEmpty() ? 0 : 1;
    }
    return "# integrated loudness against the input " + juce::String (lowI, 1) + " to " + juce::String (highI, 1) +
           " LU; longest fall " + (longestFall >= 1e9 ? juce::String ("never") : juce::String (longestFall, 1) + " s") +
           "; renders without digital silence " + juce::String (never) + "; closest pair " + juce::String (closest, 2) +
           " dB; presets outside the limits " + juce::String (failing) + "\n";
}

/** Writes the report into `out` with Windows line ends, as it has always been written, through a file
    that replaces `out` only once wholly on the disk; returns the system's reason when it was not, or "". */
juce::String writeReport (const juce::File& out, const juce::String& text)
{
    ReplacementFile file (out);
    {
        const auto stream = file.createOutputStream();
        if (stream == nullptr || !stream->writeText (text, false, false, "\r\n"))
            return file.getError();
    }
    return file.commit() ? juce::String() : file.getError();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File bundle (juce::String (VYR_VST3_PATH)), out, allowances;
    std::vector<std::pair<juce::String, double>> materialPaths; // path, tempo
    double tempo = kDefaultTempoBpm;
    bool validTempo = true;
    juce::String only;
    int jobs = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--material")
            materialPaths.emplace_back (value, tempo);
        else if (option == "--tempo")
        {
            tempo = value.getDoubleValue();
            validTempo = validTempo && tempo >= 20.0 && tempo <= 999.0;
        }
        else if (option == "--out")
            out = cwd.getChildFile (value);
        else if (option == "--jobs")
            jobs = juce::jlimit (1, 64, value.getIntValue());
        else if (option == "--allowances")
            allowances = cwd.getChildFile (value);
        else if (option == "--only")
            only = value;
        else if (option == "--vst3")
            bundle = cwd.getChildFile (value);
    }
    if (materialPaths.empty() || !validTempo || argc % 2 == 0)
    {
        std::cerr << "usage: vyr_preset_report [--tempo BPM] --material FILE [[--tempo BPM] --material FILE ...] "
                     "[--out FILE] [--jobs N] [--allowances FILE] [--only TEXT] [--vst3 PATH]\n";
        return 2;
    }

    std::vector<Material> materials;
    for (const auto& [path, bpm] : materialPaths)
    {
        Material m;
        m.tempoBpm = bpm;
        double rate = 0.0;
        const juce::File file = cwd.getChildFile (path);
        if (!readWav (file, m.audio, rate) || rate != kRate)
        {
            std::cerr << "Reference material must be a 48 kHz WAV file: " << file.getFullPathName() << "\n";
            return 2;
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

    {
        // A first instance installs the shipped presets for this user, so they can be listed.
        juce::String error;
        if (openPreparedInstance (bundle, {}, error) == nullptr)
        {
            std::cerr << "Could not load " << bundle.getFullPathName() << ": " << error << "\n";
            return 2;
        }
    }

    std::map<juce::String, std::pair<double, juce::String>> allowed;
    if (allowances.existsAsFile())
    {
        juce::StringArray lines;
        allowances.readLines (lines);
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "|", "");
            if (fields.size() >= 2 && !line.startsWith ("#"))
                allowed[fields[0].trim()] = { fields[1].trim().getDoubleValue(), fields[2].trim() };
        }
    }

    const auto files = factoryPresetFiles (only);
    std::vector<PresetRow> rows (static_cast<size_t> (files.size()));
    for (int i = 0; i < files.size(); ++i)
    {
        rows[static_cast<size_t> (i)].key = presetKeyFor (files[i]);
        rows[static_cast<size_t> (i)].feedbackPercent = readFeedbackPercent (files[i]);
        rows[static_cast<size_t> (i)].results.resize (materials.size());
        if (const auto a = allowed.find (rows[static_cast<size_t> (i)].key); a != allowed.end())
            rows[static_cast<size_t> (i)].loudnessLimit = a->second.first;
    }

    for (int i = 0; i < files.size(); ++i)
        rows[static_cast<size_t> (i)].varies =
            rendersDifferPerInstance (bundle, files[i], rows[static_cast<size_t> (i)].key, materials.front());

    // On a terminal one line redrawn per batch; into a log or a pipe, a line per recording.
    const bool terminal = isatty (STDERR_FILENO) != 0;
    for (size_t m = 0; m < materials.size(); ++m)
    {
        for (int first = 0; first < files.size(); first += jobs)
        {
            const int count = std::min (jobs, files.size() - first);
            if (!renderBatch (bundle, files, first, count, materials[m], rows, static_cast<int> (m)))
                return 2;
            if (terminal)
                std::cerr << "\r" << materials[m].name << ": " << (first + count) << " / " << files.size()
                          << std::flush;
        }
        std::cerr << (terminal ? "\n" : materials[m].name + ": " + juce::String (files.size()) + " presets rendered\n");
    }

    findNearest (rows);
    int failing = 0;
    for (auto& row : rows)
    {
        checkLimits (row);
        failing += row.faults.isEmpty() ? 0 : 1;
    }

    const auto text = formatTable (rows, materials) + loudnessSpread (rows, materials) + summary (rows);
    std::cout << text;
    if (out != juce::File())
        if (const auto problem = writeReport (out, text); problem.isNotEmpty())
        {
            std::cerr << "--out: could not write " << out.getFullPathName() << ": " << problem << "\n";
            return 2;
        }
    return failing == 0 ? 0 : 1;
}
