// The render tool reports only what it did: a preset file the plug-in refuses is named with why and
// never rendered, a render names the preset the instance holds, keys without a presets folder say
// what is missing, the channels an input leaves out are said, and a bundle it cannot read is told.
#include "host/HostFixture.h"
#include "host/RenderToolRun.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/PresetState.h"

using vyrtest::kTapeEchoKey;
using vyrtest::runRenderTool;
using vyrtest::sameBytes;
using vyrtest::ScratchFolder;

namespace
{
/** `channels` channels of noise bursts, the same on every run. */
vyrhost::Channels bursts (int channels, int length)
{
    // The fixed seed makes every call give the same samples, so renders made from this input can
    // be compared byte for byte across runs.
    juce::Random random (7);
    // Every channel starts as `length` zeros. Only the bursts are written below, so the gaps
    // between them stay at exact silence.
    vyrhost::Channels audio (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length)));
    // Samples fall into blocks of 4800, and every third block is noise in ±0.4. For example,
    // samples 0–4799 are noise, 4800–14399 are silent, and 14400 starts noise again. One generator
    // serves all channels in turn, so no two channels hold the same noise.
    for (auto& channel : audio)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = (i / 4800) % 3 == 0 ? 0.4f * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
    return audio;
}
} // namespace

// Each case puts a bad preset (or a folder) in the scratch folder and expects the same outcome:
// exit status 1, an error naming the path and the reason, no "Rendered" line, and nothing new
// beside the presets.
TEST (RenderToolTest, APresetFileThePlugInRefusesIsNamedWithWhyAndNothingIsRendered)
{
    const ScratchFolder scratch ("render-refused");
    struct Case
    {
        const char* file;
        const char* text; // nullptr: a folder of that name
        const char* why;
    };
    // The "lower.qor" case expects a root element in lower case to be refused, so the element name
    // must match exactly, case included.
    const Case cases[] = {
        { "garbage.qor", "<garbage",
          "is not a preset file: its root element is \"garbage\", a preset's is \"VYRParamsV2\"" },
        { "foo.qor", "<foo/>", "is not a preset file: its root element is \"foo\", a preset's is \"VYRParamsV2\"" },
        { "lower.qor", "<vyrparamsv2/>",
          "is not a preset file: its root element is \"vyrparamsv2\", a preset's is \"VYRParamsV2\"" },
        { "empty.qor", "", "is not a preset file: it is empty" },
        { "unknown.qor", "<VYRParamsV2><PARAM id=\"loudness\" value=\"11\"/></VYRParamsV2>",
          "is not a preset file: it sets \"loudness\", which is not a parameter of the plug-in" },
        { "x.qor", nullptr, "is a folder, not a preset file" },
    };
    // All the presets are made before any run, so the child count checked in the loop covers
    // exactly these entries and nothing else.
    for (const auto& c : cases)
        ASSERT_TRUE (c.text == nullptr ? (scratch / c.file).createDirectory().wasOk()
                                       : (scratch / c.file).replaceWithText (c.text))
            << c.file;

    // The output lies inside the scratch folder, so if any refused run writes it, the child count
    // rises and the run is caught.
    const auto output = scratch / "out.wav";
    for (const auto& c : cases)
    {
        const auto preset = scratch / c.file;
        const auto run = runRenderTool (
            { "--vst3", VYR_VST3_PATH, "--preset", preset.getFullPathName(), "--output", output.getFullPathName() });
        ASSERT_TRUE (run.finished) << c.file;
        EXPECT_EQ (run.exitCode, 1u) << c.file << "\n" << run.printed;
        // The error takes the form "--preset: ", then the full path, a space, and the reason from
        // the case.
        EXPECT_TRUE (run.printed.contains ("--preset: " + preset.getFullPathName() + " " + c.why)) << run.printed;
        EXPECT_FALSE (run.printed.contains ("Rendered")) << c.file;
        // Six entries are created, so any output or temporary file left behind makes the count
        // more than six.
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                   static_cast<int> (std::size (cases)))
            << c.file << ": nothing written beside the presets";
    }
}

// One preset is given three ways: by key, by a renamed copy, and not at all. The printed name must
// follow how it was given, and the audio must follow the content.
TEST (RenderToolTest, APresetFileRendersAsItsKeyAndTheRenderNamesThePresetTheInstanceHolds)
{
    const ScratchFolder scratch ("render-copy");
    const auto copy = scratch / "My Tape Echo.qor";
    // `installedPreset` runs the tool once with --list-presets so that the factory presets are
    // installed, then resolves the key to its file.
    ASSERT_TRUE (vyrtest::installedPreset (kTapeEchoKey).copyFileTo (copy));

    struct Case
    {
        juce::String preset;
        const char* output;
        const char* named;
    };
    // A key is shown as itself, and a file as its name without the extension. With no --preset,
    // the instance holds Factory/Default.
    const Case cases[] = {
        { kTapeEchoKey, "key.wav", "through VYR (Classics/01-Studio Tape Echo)" },
        { copy.getFullPathName(), "copy.wav", "through VYR (My Tape Echo)" },
        { {}, "none.wav", "through VYR (Factory/Default)" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args{ "--vst3", VYR_VST3_PATH, "--output", (scratch / c.output).getFullPathName() };
        // An empty preset means --preset is left out entirely, not passed with an empty value.
        if (c.preset.isNotEmpty())
            args.addArray (juce::StringArray{ "--preset", c.preset });
        // Only stdout is read, because the "through VYR (…)" line is checked there.
        const auto run = runRenderTool (args, juce::ChildProcess::wantStdOut);
        ASSERT_TRUE (run.finished) << c.output;
        EXPECT_EQ (run.exitCode, 0u) << c.output << "\n" << run.printed;
        EXPECT_TRUE (run.printed.contains (c.named)) << run.printed;
    }
    // The copy holds the same bytes as the keyed preset, so both renders must match exactly, even
    // though they print different names.
    EXPECT_TRUE (sameBytes (scratch / "key.wav", scratch / "copy.wav")) << "a copy renders as its key";
    // The default render must differ, which proves the preset was actually applied to the audio.
    EXPECT_FALSE (sameBytes (scratch / "key.wav", scratch / "none.wav")) << "the preset was applied";
}

TEST (RenderToolTest, WithoutAPresetsFolderTheListAndAKeySayWhyAndAPresetFileStillRenders)
{
    const ScratchFolder scratch ("render-no-folder");
    const auto copy = scratch / "tape.qor";
    ASSERT_TRUE (vyrtest::installedPreset (kTapeEchoKey).copyFileTo (copy));

    struct Case
    {
        const char* name;
        const char* home;   // nullptr: unset
        const char* config; // XDG_CONFIG_HOME; nullptr: unset
        const char* said;
    };
    // The non-UTF-8 byte in HOME is expected back in the message as the escape \xE9, not as a raw
    // byte.
    const Case cases[] = {
        { "the top of the file system", "/", nullptr, "HOME is \"/\" and XDG_CONFIG_HOME is not set" },
        { "an empty home", "", nullptr, "HOME is empty and XDG_CONFIG_HOME is not set" },
        { "a relative configuration folder", "/", "config", "HOME is \"/\" and XDG_CONFIG_HOME is \"config\"" },
        { "a home named in Latin-1", "/home/caf\xE9", nullptr,
          "HOME is \"/home/caf\\xE9\", which is not UTF-8 text and XDG_CONFIG_HOME is not set" },
    };
    const auto output = scratch / "out.wav";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // For this pass, HOME and XDG_CONFIG_HOME take the case's values, with nullptr meaning
        // unset. The child runs inherit them.
        const vyrtest::ScopedEnvironmentVariable home ("HOME", c.home), config ("XDG_CONFIG_HOME", c.config);

        // Listing presets needs the presets folder, so every case must fail with status 1 and
        // explain which variables left no folder.
        const auto list = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" });
        ASSERT_TRUE (list.finished);
        EXPECT_EQ (list.exitCode, 1u) << list.printed;
        EXPECT_TRUE (list.printed.contains ("--list-presets: there is no presets folder: " + juce::String (c.said)))
            << list.printed;
        EXPECT_TRUE (list.printed.contains ("Set HOME to your home folder, or XDG_CONFIG_HOME to an absolute folder"))
            << list.printed;

        // A preset key also needs the folder. The run fails and must not create the output.
        const auto key = runRenderTool (
            { "--vst3", VYR_VST3_PATH, "--preset", "Factory/Default", "--output", output.getFullPathName() });
        ASSERT_TRUE (key.finished);
        EXPECT_EQ (key.exitCode, 1u) << key.printed;
        EXPECT_TRUE (key.printed.contains ("--preset: \"Factory/Default\" is a preset key, but there is no presets "
                                           "folder: " +
                                           juce::String (c.said)))
            << key.printed;
        EXPECT_FALSE (output.exists());

        // A preset given as a file path needs no folder. It renders, and its name comes from the
        // file, "tape".
        const auto file = runRenderTool (
            { "--vst3", VYR_VST3_PATH, "--preset", copy.getFullPathName(), "--output", output.getFullPathName() });
        ASSERT_TRUE (file.finished);
        EXPECT_EQ (file.exitCode, 0u) << file.printed;
        EXPECT_TRUE (file.printed.contains ("through VYR (tape)")) << file.printed;
        // Deleting the output both proves it was written and clears it, so the next case's
        // `exists` check starts false.
        EXPECT_TRUE (output.deleteFile());
    }
}

TEST (RenderToolTest, AnAiffFileAndAFileOfMoreChannelsRenderAsTheirStereoWav)
{
    const ScratchFolder scratch ("render-formats");
    // Four channels of 36000 samples, which at the 48 kHz used below is 0.75 s.
    const auto audio = bursts (4, 36000);
    // The first two channels alone are the stereo reference that every case must render to.
    const vyrhost::Channels stereo (audio.begin(), audio.begin() + 2);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    // A 24-bit 48 kHz WAV, written by the framework's writer as another program would write it.
    ASSERT_TRUE (vyrtest::writeRecording (wav, scratch / "stereo.wav", stereo, 48000.0, 24));

    struct Case
    {
        const char* file;
        // These references point at the two format objects above, which outlive the cases.
        juce::AudioFormat& format;
        vyrhost::Channels audio;
        const char* note; // on stderr; nullptr: none
    };
    const Case cases[] = {
        { "stereo.aiff", aiff, stereo, nullptr },
        { "four.wav", wav, audio, "has 4 channels; the first two are rendered and the other 2 left out" },
    };
    // Every render uses a one-second tail. Only stderr is captured, because that is where the
    // channel note appears.
    const auto render = [&scratch] (const char* input, const char* output)
    {
        return runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", (scratch / input).getFullPathName(), "--tail", "1",
                                "--output", (scratch / output).getFullPathName() },
                              juce::ChildProcess::wantStdErr);
    };
    // This reference output is what every case's out.wav is compared against.
    const auto reference = render ("stereo.wav", "stereo-out.wav");
    ASSERT_EQ (reference.exitCode, 0u) << reference.printed;
    // A plain stereo WAV must give no channel note at all.
    EXPECT_FALSE (reference.printed.contains ("channels")) << reference.printed;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (vyrtest::writeRecording (c.format, scratch / c.file, c.audio, 48000.0, 24)) << c.file;
        const auto run = render (c.file, "out.wav");
        ASSERT_TRUE (run.finished) << c.file;
        EXPECT_EQ (run.exitCode, 0u) << c.file << "\n" << run.printed;
        // The word "channels" appears exactly when the case expects a note, so no stray note is
        // accepted either.
        EXPECT_EQ (run.printed.contains ("channels"), c.note != nullptr) << run.printed;
        if (c.note != nullptr)
        {
            EXPECT_TRUE (run.printed.contains ("--input: " + (scratch / c.file).getFullPathName() + " " + c.note))
                << run.printed;
        }
        // AIFF input and four-channel input must both render byte for byte like the stereo WAV.
        // For four channels, this proves the first two were the ones used.
        EXPECT_TRUE (sameBytes (scratch / "out.wav", scratch / "stereo-out.wav")) << c.file;
    }
    // The help text must name AIFF as an accepted input.
    EXPECT_TRUE (runRenderTool ({ "--help" }).printed.contains ("a WAV or AIFF file"));
}

TEST (RenderToolTest, DigitalSilenceHasNoLevel)
{
    const ScratchFolder scratch ("render-silence");
    // Two channels of 48000 zeros, one second at 48 kHz.
    ASSERT_TRUE (
        vyrhost::writeWav (scratch / "silence.wav", vyrhost::Channels (2, std::vector<float> (48000)), 48000.0));
    const auto run = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", (scratch / "silence.wav").getFullPathName(),
                                      "--output", (scratch / "out.wav").getFullPathName() },
                                    juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 0u) << run.printed;
    // Both the peak and the loudness lines, input included, must print -inf when there is no
    // signal.
    EXPECT_TRUE (run.printed.contains ("Peak level: -inf dBFS\nLoudness: -inf LUFS (input -inf LUFS)")) << run.printed;
}

// Run as an ordinary user: root reads every file whatever its mode.
TEST (RenderToolTest, ABundleItCannotReadIsToldApartFromOneWithoutAPlugIn)
{
    const ScratchFolder scratch ("render-unreadable");
    // The tool and bundle are copied into the scratch folder so that a non-root user can reach
    // them, since permission denials prove nothing for root.
    const vyrtest::OrdinaryUserTool user (scratch.folder);
    ASSERT_TRUE (user.isReady());
    const auto outputs = scratch / "out";
    // The output folder is made writable by all, so a run as "nobody" could write there. This
    // makes the final "nothing written" check meaningful.
    ASSERT_TRUE (vyrtest::makeSharedFolder (outputs));
    const auto closed = scratch / "closed";
    // This copy lies inside "closed", whose own permissions are taken away in one case to test a
    // folder the tool cannot enter.
    ASSERT_TRUE (user.bundle.copyDirectoryTo (closed.getChildFile ("VYR.vst3")));

    const auto bundle = user.bundle;
    // The module sits in the bundle under the bundle's name, in the x86_64-linux folder.
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/VYR.so");
    ASSERT_TRUE (module.existsAsFile());
    // A bundle renamed without its module: a host looks for the module by the bundle's name.
    const auto renamed = scratch / "Renamed.vst3";
    // The renamed copy still holds VYR.so, so no Renamed.so exists in it.
    ASSERT_TRUE (bundle.copyDirectoryTo (renamed));
    struct Case
    {
        const char* name;
        juce::File bundle, locked; // `locked` gets no permissions at all
        juce::String said;
    };
    const Case cases[] = {
        { "a module nobody may read", bundle, module,
          bundle.getFullPathName() + " cannot be read: no permission to read " + module.getFullPathName() },
        { "a bundle nobody may open", bundle, bundle,
          bundle.getFullPathName() + " cannot be read: no permission to read " + bundle.getFullPathName() },
        { "a bundle in a folder nobody may enter", closed.getChildFile ("VYR.vst3"), closed,
          closed.getChildFile ("VYR.vst3").getFullPathName() + " cannot be reached: no permission to enter " +
              closed.getFullPathName() },
        { "a bundle that is not there",
          scratch / "Other.vst3",
          {},
          (scratch / "Other.vst3").getFullPathName() + " does not exist" },
        { "a file that holds no plug-in", user.tool, {}, "no plug-in found in " + user.tool.getFullPathName() },
        { "a bundle whose module does not carry its name",
          renamed,
          {},
          "no plug-in found in " + renamed.getFullPathName() +
              ": a host loads the plug-in of a bundle named Renamed.vst3 from Contents/x86_64-linux/Renamed.so, and " +
              renamed.getChildFile ("Contents/x86_64-linux/Renamed.so").getFullPathName() + " does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // `run` is declared outside the block so the result survives the lock being lifted.
        vyrtest::ToolRun run;
        {
            // `LockedItem` sets the item's mode to 0 for this block and restores the old mode when
            // the block ends. That lets the next case and the scratch cleanup reach it again.
            const vyrtest::LockedItem lock (c.locked);
            // An empty File cannot be locked, and the cases without one rely on that being
            // allowed.
            ASSERT_TRUE (c.locked == juce::File() || lock.isLocked());
            // The scratch folder serves as HOME for this run.
            run = user.run (scratch.folder.getFullPathName(),
                            { "--output", outputs.getChildFile ("out.wav").getFullPathName(), "--vst3",
                              c.bundle.getFullPathName() });
        }
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << run.printed;
        // Every case must open with "Could not load", then the bundle path, then the case's own
        // reason.
        EXPECT_TRUE (run.printed.contains ("Could not load " + c.bundle.getFullPathName() + ": " + c.said))
            << run.printed;
    }
    // No case, not even the missing or foreign bundle, may leave anything in the shared output
    // folder.
    EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing written";
}

// A bundle copied onto a disk that filled holds a module cut short: its loadable segments would be
// mapped past the end of the file and the first touch of one would end the tool with a bus error.
// Each tool refuses it before it is loaded, naming the module, at any cut.
TEST (RenderToolTest, APlugInModuleCutShortIsRefusedBeforeItIsLoadedByEachTool)
{
    const ScratchFolder scratch ("render-cut-module");
    // The whole built module is read once, and every cut writes a prefix of these bytes.
    const auto whole = juce::File (VYR_VST3_PATH).getChildFile ("Contents/x86_64-linux/VYR.so");
    juce::MemoryBlock moduleBytes;
    ASSERT_TRUE (whole.loadFileAsData (moduleBytes));
    const auto bundle = scratch / "Cut.vst3", material = scratch / "material.wav";
    // The module carries the bundle's name, Cut.so in Cut.vst3, so the name lookup succeeds and
    // only its length is wrong.
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/Cut.so");
    ASSERT_TRUE (module.getParentDirectory().createDirectory().wasOk());
    // One second of stereo silence serves as the material the preset report needs.
    ASSERT_TRUE (vyrhost::writeWav (material, vyrhost::Channels (2, std::vector<float> (48000)), 48000.0));
    // The full length in bytes, used for the cut that is one byte short.
    const auto size = static_cast<juce::int64> (moduleBytes.getSize());

    struct Cut
    {
        const char* name;
        juce::int64 bytes;
    };
    const Cut cuts[] = {
        { "the identification bytes only", 16 },
        { "part of the file header", 40 },
        { "100 bytes", 100 },
        { "100000 bytes", 100000 },
        { "one byte short", size - 1 },
    };
    struct Tool
    {
        const char* name;
        juce::StringArray command;
        juce::uint32 exitCode;
    };
    // The render and the list expect status 1 on this failure, and the preset report expects 2.
    const Tool tools[] = {
        { "a render",
          { VYR_RENDER_PATH, "--vst3", bundle.getFullPathName(), "--output", (scratch / "out.wav").getFullPathName() },
          1 },
        { "the list of presets", { VYR_RENDER_PATH, "--vst3", bundle.getFullPathName(), "--list-presets" }, 1 },
        { "the preset report",
          { VYR_PRESET_REPORT_PATH, "--vst3", bundle.getFullPathName(), "--material", material.getFullPathName(),
            "--only", "Factory/Default" },
          2 },
    };
    for (const auto& cut : cuts)
    {
        // Each cut overwrites the module with its first `cut.bytes` bytes, replacing the previous
        // cut.
        ASSERT_TRUE (module.replaceWithData (moduleBytes.getData(), static_cast<size_t> (cut.bytes)));
        for (const auto& tool : tools)
        {
            SCOPED_TRACE (juce::String (cut.name) + ", " + tool.name);
            const auto run = vyrtest::runCommand (tool.command);
            ASSERT_TRUE (run.finished);
            EXPECT_EQ (run.exitCode, tool.exitCode) << run.printed;
            // The size the headers give depends on the built module, so only the fixed text before
            // it is matched here.
            EXPECT_TRUE (run.printed.contains ("Could not load " + bundle.getFullPathName() + ": " +
                                               module.getFullPathName() + " is cut short: its headers give "))
                << run.printed;
            // The count the file holds is the cut's own number, so it is matched exactly.
            EXPECT_TRUE (run.printed.contains (" bytes, the file holds " + juce::String (cut.bytes) + " "))
                << run.printed;
        }
    }
    // No cut may leave a rendered file behind.
    EXPECT_FALSE ((scratch / "out.wav").exists());

    // Whole, the same module under the bundle's name loads.
    ASSERT_TRUE (module.replaceWithData (moduleBytes.getData(), moduleBytes.getSize()));
    // With the full bytes restored, listing presets succeeds. This shows each refusal came from
    // the length alone.
    const auto listed = vyrtest::runCommand (tools[1].command);
    EXPECT_EQ (listed.exitCode, 0u) << listed.printed;
}

namespace
{
/** What a 24-bit WAV file holds: its peak as a fraction of full scale, and how many of its samples sit
    at full scale, read as the integers it stores. */
struct StoredFigures
{
    // `peak` is the largest stored magnitude divided by 2^23.
    double peak = 0.0;
    // `atFullScale` counts samples at either end of the 24-bit range, and `samples` counts every
    // sample read from both channels.
    juce::int64 atFullScale = 0, samples = 0;
};

StoredFigures storedFigures (const juce::File& file)
{
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    StoredFigures figures;
    // An unreadable file or one that is not 24-bit gives all zeros. The caller's check that
    // samples is above zero then fails.
    if (reader == nullptr || reader->bitsPerSample != 24)
        return figures;
    const auto length = static_cast<int> (reader->lengthInSamples);
    std::vector<int> left (static_cast<size_t> (length)), right (static_cast<size_t> (length));
    int* channels[] = { left.data(), right.data() };
    reader->read (channels, 2, 0, length, false); // left-aligned in 32 bits
    for (const auto* channel : { &left, &right })
        for (const int value : *channel)
        {
            // Shifting right by 8 recovers the stored 24-bit integer with its sign. For example,
            // 0x7FFFFF00 becomes 8388607.
            const auto sample = value >> 8;
            // Dividing by 8388608 gives 1.0 for -8388608 and just under 1.0 for 8388607.
            figures.peak = std::max (figures.peak, std::abs (static_cast<double> (sample)) / 8388608.0);
            // Only the two extreme 24-bit values count as full scale.
            figures.atFullScale += sample == 8388607 || sample == -8388608 ? 1 : 0;
            ++figures.samples;
        }
    return figures;
}
} // namespace

// A user's preset may turn the limiter off and raise the level: the 24-bit file then holds the
// render clipped at full scale, and the peak printed is the file's own, with a warning that says how
// many samples were clipped and how far the render went before the clip. The status stays 0: the
// level is what the user asked for.
TEST (RenderToolTest, ThePeakPrintedIsTheFilesOwnAndARenderTheFileClipsIsSaidWithTheCount)
{
    const ScratchFolder scratch ("render-clipped");
    const auto hot = scratch / "Hot.qor";
    // The factory text is the base the hot preset is made from.
    const auto factory = vyrtest::installedPreset ("Factory/Default").loadFileAsString();
    // This requires both exact attributes to be present, so the replacements below cannot silently
    // change nothing.
    ASSERT_TRUE (factory.contains ("id=\"outputGain\" value=\"0.0\"") &&
                 factory.contains ("id=\"clipMode\" value=\"1.0\""));
    // The hot preset is the factory one with outputGain raised from 0.0 to 24.0 and clipMode
    // lowered from 1.0 to 0.0.
    ASSERT_TRUE (
        hot.replaceWithText (factory.replace ("id=\"outputGain\" value=\"0.0\"", "id=\"outputGain\" value=\"24.0\"")
                                 .replace ("id=\"clipMode\" value=\"1.0\"", "id=\"clipMode\" value=\"0.0\"")));
    struct Case
    {
        const char* name;
        juce::String preset;
        bool clipped;
    };
    const Case cases[] = {
        { "the limiter off and the level at +24 dB", hot.getFullPathName(), true },
        { "the default preset", "Factory/Default", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both cases write the same file, and the second overwrites the first.
        const auto output = scratch / "out.wav";
        const auto run =
            runRenderTool ({ "--vst3", VYR_VST3_PATH, "--preset", c.preset, "--output", output.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        // The figures are read back from the written file, independently of what the tool prints.
        const auto held = storedFigures (output);
        ASSERT_GT (held.samples, 0);
        // The printed peak must be the file's stored peak in dB to two decimals. The -1000 dB
        // floor stands in only for a zero peak; a peak of 1.0 prints "0.00 dBFS".
        EXPECT_TRUE (run.printed.contains (
            "Peak level: " + juce::String (juce::Decibels::gainToDecibels (held.peak, -1000.0), 2) + " dBFS\n"))
            << run.printed;
        // Clipping shows in the file as samples at full scale, and only the hot case may have any.
        EXPECT_EQ (held.atFullScale > 0, c.clipped);
        // The warning must quote the file's own clipped count and total sample count.
        const auto warning = "Warning: " + juce::String (held.atFullScale) + " of " + juce::String (held.samples) +
                             " samples lie beyond full scale and were clipped in the 24-bit file; before the clip the "
                             "render peaked at ";
        EXPECT_EQ (run.printed.contains (warning), c.clipped) << run.printed;
        // Apart from the clip warning, no warning may appear in either case.
        EXPECT_EQ (run.printed.contains ("Warning:"), c.clipped) << run.printed;
        if (c.clipped)
        {
            // The number right after the warning's fixed text, the peak before the clip, must
            // exceed 12.
            EXPECT_GT (run.printed.fromFirstOccurrenceOf (warning, false, false).getDoubleValue(), 12.0)
                << "the peak before the clip, far above full scale: " << run.printed;
        }
    }
}
