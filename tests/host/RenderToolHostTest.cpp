// The render tool and the preset report's measurements: a preset applied as a host restore, the
// command a musician runs on their own audio, and the loudness, decay and distance figures.
#include "host/HostFixture.h"
#include "host/RenderToolRun.h"
#include "tools/host/AudioMeasures.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/PresetReading.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <unistd.h>

#include <filesystem>

using vyrtest::kTapeEchoKey;
using vyrtest::runRenderTool;
using vyrtest::ScratchFolder;

namespace
{
// Builds a test tone as two channels of floats: a sine of the given frequency and peak, seconds ×
// rate samples long, truncated to whole samples (3 s at 48 kHz gives 144000).
vyrhost::Channels sine (double hz, double amplitude, double seconds, int channels, double rate = 48000.0)
{
    std::vector<float> wave (static_cast<size_t> (seconds * rate));
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<float> (
            amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / rate));
    // Two channels are always returned. Unless channels is 2 the second stays all zeros, which is
    // how the one-channel cases put signal on the first channel only.
    vyrhost::Channels out (2, std::vector<float> (wave.size(), 0.0f));
    out[0] = wave;
    if (channels == 2)
        out[1] = wave;
    return out;
}

/** Removes a folder with everything in it, whatever its names, at the end of the test. */
struct RemovedAtEnd
{
    explicit RemovedAtEnd (const juce::File& folderToRemove) : folder (folderToRemove) {}
    // Removal goes by the full path in the destructor, so the folder goes even when a failed
    // ASSERT ends the test early; build the guard before anything is put into the folder.
    ~RemovedAtEnd() { vyrtest::removeTree (folder.getFullPathName().toStdString()); }
    // Copying is deleted so that two guards never remove the same folder.
    RemovedAtEnd (const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator= (const RemovedAtEnd&) = delete;

    juce::File folder;
};
} // namespace

// Checks integratedLoudness against fixed points. A full-scale sine on both channels reads 0, and
// one tenth of full scale reads 20 dB lower. On one channel the summed power halves, so the
// reading drops by 10·log10(2) ≈ 3.01.
TEST (AudioMeasuresTest, LoudnessFollowsTheStandardsReferencePoints)
{
    struct Case
    {
        const char* name;
        double amplitude;
        int channels;
        double expectedLufs;
    };
    const Case cases[] = {
        { "0 dBFS 1 kHz sine on one channel", 1.0, 1, -3.01 },
        { "0 dBFS 1 kHz sine on both channels", 1.0, 2, 0.0 },
        { "-20 dBFS 1 kHz sine on both channels", 0.1, 2, -20.0 },
    };
    for (const auto& c : cases)
    {
        const auto audio = sine (1000.0, c.amplitude, 3.0, c.channels);
        // The whole buffer is measured: start 0, length the sample count of channel 0 (144000 for
        // 3 s), with a 0.05 tolerance.
        EXPECT_NEAR (vyrhost::integratedLoudness (audio, 48000.0, 0, static_cast<int> (audio[0].size())),
                     c.expectedLufs, 0.05)
            << c.name;
    }
    const vyrhost::Channels silence (2, std::vector<float> (48000 * 2, 0.0f));
    // Pure zeros must give an infinite result, not a finite floor value; here 2 s of stereo
    // silence, 96000 samples.
    EXPECT_TRUE (std::isinf (vyrhost::integratedLoudness (silence, 48000.0, 0, 96000)));
}

TEST (AudioMeasuresTest, FallAndSilenceTimesAreCountedFromTheEndOfTheInput)
{
    // One second of tone, then a tail that decays 20 dB per second for 4 s, then digital silence.
    constexpr double rate = 48000.0;
    // Eight seconds of a 500 Hz tone at half scale. From sample 48000 on it is reshaped, so the
    // tone lasts 1 s, the tail runs from 1 s to 5 s and the last 3 s are zero.
    auto audio = sine (500.0, 0.5, 8.0, 2);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 48000; i < audio[static_cast<size_t> (c)].size(); ++i)
        {
            // t counts seconds since the tail began; i starts at 48000, so the unsigned
            // subtraction never wraps.
            const double t = static_cast<double> (i - 48000) / rate;
            // Scaling by 10^-t lowers the amplitude 20 dB per second, so at t = 4 the tail is 80
            // dB down when it is cut to zero.
            audio[static_cast<size_t> (c)][i] =
                t < 4.0 ? static_cast<float> (audio[static_cast<size_t> (c)][i] * std::pow (10.0, -t)) : 0.0f;
        }
    // The expected 3.0 s equals how long this tail takes to drop 60 dB at 20 dB per second; 0.1 s
    // tolerance.
    EXPECT_NEAR (vyrhost::fallSeconds (audio, rate, 0, 48000, 48000), 3.0, 0.1);
    // Silence begins at sample 240000, 4 s after the input ends at 48000, and 3 s of it follow,
    // enough for a 2 s run.
    EXPECT_NEAR (vyrhost::silenceSeconds (audio, rate, 48000, 2.0), 4.0, 0.01);
    // A 5 s run of silence cannot fit in the 3 s the audio ends with, and a negative result
    // reports that.
    EXPECT_LT (vyrhost::silenceSeconds (audio, rate, 48000, 5.0), 0.0) << "no 5 s of silence within the audio";
}

TEST (AudioMeasuresTest, SpectralDistanceIsTheRmsOfTheBandDifferences)
{
    // A fixed seed makes the noise the same on each run.
    juce::Random random (7);
    vyrhost::Channels a (2, std::vector<float> (48000));
    for (auto& channel : a)
        for (auto& s : channel)
            s = random.nextFloat() - 0.5f;
    // b starts as a copy of a and is then halved, 20·log10(2) ≈ 6.02 dB lower.
    auto b = a;
    for (auto& channel : b)
        for (auto& s : channel)
            s *= 0.5f; // 6.02 dB lower in every band
    const auto bandsA = vyrhost::thirdOctaveFrames (a, 48000.0, 0, 48000);
    const auto bandsB = vyrhost::thirdOctaveFrames (b, 48000.0, 0, 48000);
    // One frame is expected for each whole 1024 samples: 48000 / 1024 = 46, and the remaining 896
    // samples make no frame.
    ASSERT_EQ (bandsA.size(), static_cast<size_t> (48000 / 1024));
    vyrhost::SpectralDistance same, lower;
    same.add (bandsA, bandsA);
    lower.add (bandsA, bandsB);
    // Identical frames differ by nothing in any band, so the distance is exactly zero. Halving
    // puts every band 6.02 dB apart, so the RMS of those differences is also 6.02.
    EXPECT_DOUBLE_EQ (same.value(), 0.0);
    EXPECT_NEAR (lower.value(), 6.02, 0.05);
}

// Loads the built plug-in and applies a factory preset as a host restore would. It then checks the
// parameters, the saved state document, and that keys climbing out of the presets folder resolve
// to no file.
TEST_F (HostTest, APresetAppliedAsAHostRestoreSetsItsValuesAndKey)
{
    vyrhost::RenderSettings settings;
    juce::String error;
    auto plugin = vyrhost::openPreparedInstance (juce::File (VYR_VST3_PATH), settings, error);
    ASSERT_NE (plugin, nullptr) << error;

    const juce::String key = "Classics/01-Studio Tape Echo";
    // resolvePreset and presetKeyFor must round-trip: the file found for the key gives the same
    // key back.
    const auto file = vyrhost::resolvePreset (key);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (vyrhost::presetKeyFor (file), key);
    const vyrhost::PresetReading reading (file);
    ASSERT_EQ (reading.getProblem(), "");
    // presetNotTaken returns an empty string when the instance holds the preset under the given
    // key, and otherwise a reason. Before applying, the reason starts "it holds ".
    EXPECT_TRUE (vyrhost::presetNotTaken (*plugin, reading, key).startsWith ("it holds "))
        << "a fresh instance does not hold the preset";
    ASSERT_TRUE (vyrhost::applyPreset (*plugin, file, key, error)) << error;
    EXPECT_EQ (vyrhost::presetNotTaken (*plugin, reading, key), "");
    // With the values in place but another key asked for, the reason quotes both the key in the
    // slot and the one asked for.
    EXPECT_EQ (vyrhost::presetNotTaken (*plugin, reading, "Factory/Default"),
               "it names \"" + key + "\" in its slot, not \"Factory/Default\"");
    EXPECT_EQ (vyrhost::currentPresetKey (*plugin), key);

    auto* mix = vyrhost::findParameter (*plugin, parameterId (rawDelayMix));
    auto* feedback = vyrhost::findParameter (*plugin, parameterId (rawDelayFeedback));
    // Expected values come from getValueForText, so normalised values are compared without knowing
    // how each parameter maps its range. The preset sets mix to 55 and feedback to 62.
    EXPECT_NEAR (mix->getValue(), mix->getValueForText ("55"), 1.0e-4f);
    EXPECT_NEAR (feedback->getValue(), feedback->getValueForText ("62"), 1.0e-4f);
    const auto state = vyrhost::componentState (*plugin);
    // The component state is read as JUCE binary-wrapped XML; its UI element must carry the key as
    // presetAPath.
    const auto document = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getChildByName ("UI")->getStringAttribute ("presetAPath"), key) << document->toString();

    // A relative climb, an absolute path and a tilde path must not resolve to an existing file.
    for (const auto* escaping : { "../../outside", "/etc/passwd", "~/x" })
        EXPECT_FALSE (vyrhost::resolvePreset (escaping).existsAsFile()) << escaping;
}

TEST (RenderToolTest, RendersAWavFileThroughAPreset)
{
    const ScratchFolder scratch ("render-tool");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    const auto input = folder.getChildFile ("in.wav");
    const auto output = folder.getChildFile ("out.wav");
    // Half a second of 330 Hz at 44.1 kHz, 22050 samples. Only the first channel is written, so
    // the input file is mono.
    const auto burst = sine (330.0, 0.5, 0.5, 1, 44100.0);
    ASSERT_TRUE (vyrhost::writeWav (input, { burst[0] }, 44100.0));

    const auto tool = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--preset",
                                       "Rhythmic/Ping & Pong", "--tail", "1.5", "--output", output.getFullPathName() });
    ASSERT_TRUE (tool.finished);
    EXPECT_EQ (tool.exitCode, 0u) << tool.printed;
    // The tool names the preset it used in what it prints.
    EXPECT_TRUE (tool.printed.contains ("Rhythmic/Ping & Pong")) << tool.printed;

    vyrhost::Channels rendered;
    double rate = 0.0;
    ASSERT_TRUE (vyrhost::readWav (output, rendered, rate));
    // The output keeps the input's rate and has two channels although the input had one.
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.size(), 2u);
    EXPECT_GE (rendered[0].size(), burst[0].size());
    // The length is bounded by the input plus the 1.5 s tail, 22050 + 66150 = 88200 samples, with
    // 512 samples of slack.
    EXPECT_LE (rendered[0].size(), burst[0].size() + static_cast<size_t> (1.5 * 44100) + 512);
    // Energy is summed on the second channel from 4410 samples (0.1 s) past the input's end. After
    // the input ends, only the preset's tail can put energy there, and it must exceed 1e-3.
    const auto echoStart = static_cast<int> (burst[0].size()) + 4410;
    double echoEnergy = 0.0;
    for (size_t i = static_cast<size_t> (echoStart); i < rendered[1].size(); ++i)
        echoEnergy += static_cast<double> (rendered[1][i]) * rendered[1][i];
    EXPECT_GT (echoEnergy, 1.0e-3) << "the preset's echoes ring on after the input";
}

TEST (RenderToolTest, AKeyThatNamesNoPresetIsNamedBackWithWhereTheKeysAre)
{
    const ScratchFolder scratch ("render-preset");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    // The file this returns is not used here.
    vyrtest::installedPreset (kTapeEchoKey);
    const auto user = vyrhost::presetRootFolder().getChildFile ("User");
    // The guard is built before the User bank is created, so the bank is removed even if a later
    // ASSERT stops the test.
    const RemovedAtEnd removed (user);
    ASSERT_TRUE (user.createDirectory().wasOk());
    // makeLink gives each link a relative target: Looping.qor points at itself, and Dangling.qor
    // at a file that is never made.
    ASSERT_TRUE (vyrtest::makeLink (user.getChildFile ("Looping.qor"), "Looping.qor"));
    ASSERT_TRUE (vyrtest::makeLink (user.getChildFile ("Dangling.qor"), "Nowhere.qor"));
    struct Case
    {
        const char* name;
        const char* preset;
        juce::String expected;
    };
    // The cases contrast an absolute path without .qor, which is reported as not a preset, with
    // missing.qor, which is reported as a file that does not exist. Only the first escape case
    // checks the --list-presets hint.
    const Case cases[] = {
        { "a key whose file is a loop of symbolic links", "User/Looping",
          "--preset: \"User/Looping\" names " + user.getChildFile ("Looping.qor").getFullPathName() +
              ", which is a loop of symbolic links" },
        { "a key whose file is a link to nothing", "User/Dangling",
          "--preset: \"User/Dangling\" names " + user.getChildFile ("Dangling.qor").getFullPathName() +
              ", which is a symbolic link to a file that does not exist (Nowhere.qor)" },
        { "a key that leads out of the presets folder", "../../../etc/passwd",
          "--preset: \"../../../etc/passwd\" is not a preset; vyr_render --list-presets prints the keys" },
        { "a key that climbs out below a bank", "Factory/../../../../../../../etc/passwd",
          "--preset: \"Factory/../../../../../../../etc/passwd\" is not a preset" },
        { "an absolute path without .qor", "/etc/passwd", "--preset: \"/etc/passwd\" is not a preset" },
        { "an unknown key", "Classics/No Such Echo", "--preset: \"Classics/No Such Echo\" is not a preset" },
        { "a preset file that does not exist", "missing.qor", "missing.qor does not exist" },
    };
    for (const auto& c : cases)
    {
        const auto output = folder.getChildFile ("out.wav");
        // Only stderr is captured, and every refusal must exit with 1.
        const auto run =
            runRenderTool ({ "--vst3", VYR_VST3_PATH, "--preset", c.preset, "--output", output.getFullPathName() },
                           juce::ChildProcess::wantStdErr);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 1u) << c.name;
        EXPECT_TRUE (run.printed.contains (c.expected)) << c.name << "\n" << run.printed;
        // The scratch folder must stay empty: no refused key may leave an output file.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << c.name << ": nothing written";
    }
}

TEST (RenderToolTest, AnOutputItCannotWriteIsRefusedBeforeThePlugInLoads)
{
    const ScratchFolder scratch ("render-output");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    const auto input = folder.getChildFile ("in.wav");
    // A 60 s stereo input at 48 kHz.
    ASSERT_TRUE (vyrhost::writeWav (input, sine (220.0, 0.5, 60.0, 2), 48000.0));
    ASSERT_TRUE (folder.getChildFile ("a file").replaceWithText ("not a folder"));
    ASSERT_TRUE (folder.getChildFile ("a folder").createDirectory());
    const auto dangling = folder.getChildFile ("dangling.wav"), loop = folder.getChildFile ("loop.wav");
    // POSIX symlink with relative targets: dangling.wav points at a gone.wav that is never
    // created, and loop.wav points at itself.
    ASSERT_EQ (symlink ("gone.wav", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("loop.wav", loop.getFullPathName().toRawUTF8()), 0);
    // 256 letters plus ".wav" make a 260-byte file name.
    const auto longName = folder.getChildFile (juce::String::repeatedString ("n", 256) + ".wav");
    auto longPath = folder;
    // Each step appends a 200-character folder name until the path reaches 5000 characters, past
    // the 4095 bytes the expected message cites. None of these folders is created on disk.
    while (longPath.getFullPathName().length() < 5000)
        longPath = longPath.getChildFile (juce::String::repeatedString ("p", 200));
    struct Case
    {
        const char* name;
        juce::String output;
        juce::String expected;
    };
    const Case cases[] = {
        { "a folder that does not exist", folder.getChildFile ("missing/sub/out.wav").getFullPathName(),
          "--output: the folder " + folder.getChildFile ("missing/sub").getFullPathName() + " does not exist" },
        { "a file where the folder should be", folder.getChildFile ("a file/out.wav").getFullPathName(),
          "--output: the folder " + folder.getChildFile ("a file").getFullPathName() + " is not a folder" },
        { "a folder nobody can write into", "/proc/out.wav", "--output: cannot write into the folder /proc" },
        { "a folder as the output", folder.getChildFile ("a folder").getFullPathName(),
          folder.getChildFile ("a folder").getFullPathName() + " is a folder" },
        { "a name that ends in a slash", folder.getChildFile ("new").getFullPathName() + "/",
          "--output: " + folder.getChildFile ("new").getFullPathName() + "/ ends in a slash, so it names a folder" },
        { "a link to a file that does not exist", dangling.getFullPathName(),
          "--output: " + dangling.getFullPathName() + " is a symbolic link to a file that does not exist (gone.wav)" },
        { "a loop of symbolic links", loop.getFullPathName(),
          "--output: " + loop.getFullPathName() + " is a loop of symbolic links" },
        { "a name longer than the file system allows", longName.getFullPathName(),
          "--output: " + longName.getFullPathName() + " is a longer name than the file system allows" },
        { "a path longer than the system allows", longPath.getChildFile ("out.wav").getFullPathName(),
          "--output: " + longPath.getChildFile ("out.wav").getFullPathName() +
              " is a longer path than the system allows: it takes paths of up to 4095 bytes" },
    };
    for (const auto& c : cases)
    {
        // A bundle that cannot load: the refusal must come before the plug-in is loaded.
        const auto run = runRenderTool ({ "--vst3", folder.getChildFile ("none.vst3").getFullPathName(), "--input",
                                          input.getFullPathName(), "--output", c.output },
                                        juce::ChildProcess::wantStdErr);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 1u) << c.name;
        EXPECT_TRUE (run.printed.contains (c.expected)) << c.name << "\n" << run.printed;
        EXPECT_FALSE (run.printed.contains ("Could not load")) << c.name;
    }
    // Five entries remain: in.wav, "a file", "a folder", dangling.wav and loop.wav. So no case
    // left an output behind, and "a folder" stays empty.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 5) << "nothing written";
    EXPECT_EQ (folder.getChildFile ("a folder").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (RenderToolTest, CommandLineMistakesNameTheirOptionAndHelpExitsCleanly)
{
    constexpr int out = juce::ChildProcess::wantStdOut, err = juce::ChildProcess::wantStdErr;
    struct Case
    {
        const char* name;
        juce::StringArray args;
        juce::uint32 exitCode;
        int stream; // the only stream read: the text must arrive there
        const char* expected;
    };
    // Help exits 0 on stdout, and mistakes exit 2 on stderr. The bounds 20 and 999 for --tempo,
    // and 0 and 600 for --tail, must pass, as help still exits 0 after them. "19.99" and "600.5"
    // fail only on range, so a decimal point is taken. "1e2" is in range yet refused for its form,
    // while "1e3" gets the range message.
    const Case cases[] = {
        { "--help", { "--help" }, 0, out, "usage: vyr_render" },
        { "-h", { "-h" }, 0, out, "--list-presets" },
        { "the rates in the help", { "--help" }, 0, out, "--input FILE     a WAV or AIFF file at 22.05 to 192 kHz" },
        { "the lowest values, then help", { "--tempo", "20", "--tail", "0", "--help" }, 0, out, "usage:" },
        { "the highest values, then help", { "--tempo", "999", "--tail", "600", "-h" }, 0, out, "usage:" },
        { "a word for a number", { "--tempo", "fast" }, 2, err, "--tempo: \"fast\" is not a number from 20 to 999" },
        { "the reference page in the help",
          { "--help" },
          0,
          out,
          "Full rules: docs/render-tool.md in the project's folder." },
        { "a quiet tool in the help",
          { "--help" },
          0,
          out,
          "when both\n                   streams are the output the tool prints nothing" },
        { "an exponent", { "--tempo", "1e3" }, 2, err, "--tempo: \"1e3\" is not a number from 20 to 999" },
        { "an exponent for a number in range",
          { "--tempo", "1e2" },
          2,
          err,
          "--tempo: \"1e2\" is not written in plain digits: give a number from 20 to 999 in digits alone, without a "
          "sign, an exponent or spaces" },
        { "a sign", { "--tail", "+5" }, 2, err, "--tail: \"+5\" is not written in plain digits" },
        { "trailing letters", { "--tempo", "12abc" }, 2, err, "--tempo: \"12abc\" is not a number" },
        { "two points", { "--tempo", "1.2.3" }, 2, err, "--tempo: \"1.2.3\" is not a number" },
        { "below the range", { "--tempo", "19.99" }, 2, err, "--tempo: \"19.99\" is not a number from 20 to 999" },
        { "above the range", { "--tail", "600.5" }, 2, err, "--tail: \"600.5\" is not a number from 0 to 600" },
        { "a negative number", { "--tail", "-1" }, 2, err, "--tail: \"-1\" is not a number from 0 to 600" },
        { "a number option last", { "--tempo" }, 2, err, "--tempo: needs a value" },
        { "a file option last", { "--input", "in.wav", "--output" }, 2, err, "--output: needs a value" },
        { "an unknown option", { "--loud" }, 2, err, "--loud: unknown option" },
        { "an unknown short option", { "-x" }, 2, err, "-x: unknown option" },
        { "the usage after a mistake", { "--loud" }, 2, err, "usage: vyr_render" },
        { "three plain arguments", { "a.vst3", "b.wav", "c.wav" }, 2, err, "\"c.wav\": one argument too many" },
    };
    for (const auto& c : cases)
    {
        // Only the stream named in the case is read, so text sent to the other one fails the
        // contains check.
        const auto run = runRenderTool (c.args, c.stream);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << "\n" << run.printed;
        EXPECT_TRUE (run.printed.contains (c.expected)) << c.name << "\n" << run.printed;
    }
}

TEST (RenderToolTest, AMissingInputAndOneThatIsNotAudioAreToldApart)
{
    const ScratchFolder scratch ("render-input");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a recording"));
    // create() leaves a zero-byte file, which must still count as not audio.
    ASSERT_TRUE (folder.getChildFile ("empty.wav").create());
    // The link targets its own path, a one-link loop; gone.wav points at a file that is never
    // made.
    ASSERT_TRUE (folder.getChildFile ("loop.wav").createSymbolicLink (folder.getChildFile ("loop.wav"), false));
    ASSERT_TRUE (vyrtest::makeLink (folder.getChildFile ("gone.wav"), "nowhere.wav"));
    struct Case
    {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { "missing.wav", "does not exist" },
        { "notes.txt", "is not an audio file" },
        { "empty.wav", "is not an audio file" },
        { "loop.wav", "is a loop of symbolic links" },
        { "gone.wav", "is a symbolic link to a file that does not exist (nowhere.wav)" },
    };
    for (const auto& c : cases)
    {
        const auto input = folder.getChildFile (c.name);
        // No --vst3 is given, so each refusal must come from the input check itself, with exit
        // code 1.
        const auto run = runRenderTool (
            { "--input", input.getFullPathName(), "--output", folder.getChildFile ("out.wav").getFullPathName() },
            juce::ChildProcess::wantStdErr);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 1u) << c.name;
        // The message is "--input: ", then the full path, a space and the reason, which ties each
        // reason to its file.
        EXPECT_TRUE (run.printed.contains ("--input: " + input.getFullPathName() + " " + c.expected)) << c.name << "\n"
                                                                                                      << run.printed;
    }
    // No case may create out.wav.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
}

TEST (RenderToolTest, AnOutputThatIsTheInputFileIsRefusedAndTheInputKept)
{
    const ScratchFolder scratch ("render-same");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    const auto input = folder.getChildFile (juce::String::fromUTF8 ("Aufnahme \xc3\x9c"
                                                                    "bung.wav"));
    ASSERT_TRUE (vyrhost::writeWav (input, { sine (220.0, 0.5, 0.2, 1)[0] }, 48000.0));
    // The input's bytes are kept so each case can show the file unchanged afterwards.
    juce::MemoryBlock recorded;
    ASSERT_TRUE (input.loadFileAsData (recorded));

    // This local hides the POSIX symlink function for the rest of the test; the links below are
    // made through juce::File instead.
    const auto symlink = folder.getChildFile ("link.wav");
    const auto linkedFolder = folder.getChildFile ("linked folder");
    const auto hardLink = folder.getChildFile ("hard.wav");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (input.createSymbolicLink (symlink, false));
    ASSERT_TRUE (folder.createSymbolicLink (linkedFolder, false));
    // POSIX link makes a hard link, a second name for the same file. Its path shares nothing with
    // the input's, so only a check of file identity can match the two.
    ASSERT_EQ (link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        juce::String output;
    };
    // Five ways to name the same file: its plain path, a path through "./sub/..", a symlink to it,
    // a path through a symlink to its folder, and a hard link.
    const Case cases[] = {
        { "the same path", input.getFullPathName() },
        { "a path through its parent", folder.getFullPathName() + "/./sub/../" + input.getFileName() },
        { "a symbolic link to it", symlink.getFullPathName() },
        { "a path through a linked folder", linkedFolder.getChildFile (input.getFileName()).getFullPathName() },
        { "a hard link to it", hardLink.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        const auto run = runRenderTool ({ "--input", input.getFullPathName(), "--output", c.output },
                                        juce::ChildProcess::wantStdErr);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 1u) << c.name;
        EXPECT_TRUE (run.printed.contains ("is the input file")) << c.name << "\n" << run.printed;
        juce::MemoryBlock afterwards;
        // The input's bytes must equal the recording after every case, so no refused run truncated
        // or rewrote it.
        EXPECT_TRUE (input.loadFileAsData (afterwards) && afterwards == recorded) << c.name;
    }
    EXPECT_TRUE (symlink.isSymbolicLink());
    // Five entries: the input, sub, link.wav, "linked folder" and hard.wav.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 5) << "no file left behind";
}

TEST (RenderToolTest, ListsThePresetKeysItAcceptsOnePerLineAndSaysWhyItLeftAnyOut)
{
    const auto user = vyrhost::presetRootFolder().getChildFile ("User");
    const auto tapeEcho = vyrtest::installedPreset (kTapeEchoKey);
    // The guard is built before any file is put into User, so the whole bank goes at the end.
    const RemovedAtEnd removed (user);
    ASSERT_TRUE (tapeEcho.copyFileTo (user.getChildFile ("Listed Echo.qor")));
    // Names as the file system holds them: bytes, which need not be UTF-8 text.
    const auto inUser = [&user] (const std::string& name) { return user.getFullPathName().toStdString() + "/" + name; };
    ASSERT_TRUE (user.getChildFile ("Not A Preset.qor").replaceWithText ("<PRESET/>"));
    // Noise.qor links to /dev/urandom, a character device rather than a regular file.
    ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (user.getChildFile ("Noise.qor"), false));
    ASSERT_TRUE (vyrtest::makeLink (user.getChildFile ("Loop.qor"), "Loop.qor"));
    ASSERT_TRUE (vyrtest::makeLink (user.getChildFile ("Gone.qor"), "Nowhere.qor"));
    ASSERT_TRUE (tapeEcho.copyFileTo (user.getChildFile ("Two\nLines.qor")));
    // This name and the Bank folder below are made with a raw byte, and both must be reported as
    // names that are not UTF-8.
    ASSERT_TRUE (std::filesystem::copy_file (tapeEcho.getFullPathName().toStdString(), inUser ("Caf\xe9.qor")));
    ASSERT_TRUE (std::filesystem::create_directory (inUser ("Bank\xe9")));
    ASSERT_TRUE (std::filesystem::copy_file (tapeEcho.getFullPathName().toStdString(), inUser ("Bank\xe9/In It.qor")));
    // Upper- and mixed-case extensions check that only a lower-case ".qor" counts.
    ASSERT_TRUE (tapeEcho.copyFileTo (user.getChildFile ("UPPER.QOR")));
    ASSERT_TRUE (tapeEcho.copyFileTo (user.getChildFile ("Mixed.Qor")));
    ASSERT_TRUE (user.getChildFile ("notes.txt").replaceWithText ("my presets"));

    struct LeftOut
    {
        const char* name;
        juce::String said; // after "--list-presets: left out "
    };
    const auto path = user.getFullPathName();
    // The shared ending of the two not-UTF-8 messages.
    const juce::String notText = " has a name that is not UTF-8 text, and --preset takes keys only as UTF-8; rename it";
    // The messages escape what they cannot show: the line break as \x0A and the stray byte as
    // \xE9. The folder is reported once, and the preset inside it is never listed.
    const LeftOut leftOut[] = {
        { "a file that is not a preset", "\"User/Not A Preset\": " + path + "/Not A Preset.qor is not a preset file" },
        { "a device", "\"User/Noise\": " + path + "/Noise.qor is a character device, not a regular file" },
        { "a loop of links", "\"User/Loop\": " + path + "/Loop.qor is a loop of symbolic links" },
        { "a link to nothing",
          "\"User/Gone\": " + path + "/Gone.qor is a symbolic link to a file that does not exist (Nowhere.qor)" },
        { "a name that holds a line break",
          "\"User/Two\\x0ALines\": " + path +
              "/Two\\x0ALines.qor has a name that holds a control character (such as a line break), which a list "
              "of one key per line cannot show as it is; rename it" },
        { "a name that is not UTF-8 text", "\"User/Caf\\xE9\": " + path + "/Caf\\xE9.qor" + notText },
        { "a folder whose name is not UTF-8 text", "the folder \"User/Bank\\xE9\": " + path + "/Bank\\xE9" + notText },
        { "a name that ends in .QOR", "\"User/UPPER.QOR\": " + path +
                                          "/UPPER.QOR ends in \".QOR\", and a preset file's name ends in \".qor\" in "
                                          "lower case; rename it to end so" },
        { "a name that ends in .Qor", "\"User/Mixed.Qor\": " + path + "/Mixed.Qor ends in \".Qor\"" },
        { "a name that is not a preset's",
          "\"User/notes.txt\": " + path + "/notes.txt is not a preset file: its name does not end in \".qor\"" },
    };

    // Only stdout is read here, so the keys arrive one per line, apart from the left-out reasons
    // read in the second run.
    const auto run = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" }, juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 0u) << run.printed;
    // trimEnd drops the final line break, so fromLines yields no empty last key.
    const auto keys = juce::StringArray::fromLines (run.printed.trimEnd());
    for (const auto* expected : { "Factory/Default", "Classics/01-Studio Tape Echo", "User/Listed Echo" })
        EXPECT_TRUE (keys.contains (expected)) << expected << "\n" << run.printed;
    for (const auto& key : keys)
    {
        // Each listed key must resolve to a file that reads without a problem, so the list holds
        // only keys that --preset accepts.
        EXPECT_EQ (vyrhost::PresetReading (vyrhost::resolvePreset (key)).getProblem(), juce::String())
            << "not a key --preset accepts: " << key;
        // Of the User entries, only the good copy may appear.
        EXPECT_TRUE (!key.startsWith ("User/") || key == "User/Listed Echo") << "listed: " << key;
    }
    auto sorted = keys;
    // A natural sort orders digit runs by value; the printed list must already be in that order.
    sorted.sortNatural();
    EXPECT_TRUE (keys == sorted) << "in natural order:\n" << run.printed;

    // A second run, reading only stderr, collects one "--list-presets: left out " line for each
    // rejected entry.
    const auto said = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" }, juce::ChildProcess::wantStdErr);
    for (const auto& l : leftOut)
        EXPECT_TRUE (said.printed.contains ("--list-presets: left out " + l.said)) << l.name << "\n" << said.printed;
}

namespace
{
/** A noise burst that dies away, then silence: the same samples on every machine, since the
    generator and the envelope use exact arithmetic only. */
std::vector<float> decayingNoise (int seed, int length, int burstLength)
{
    // The seed fixes the noise, so each seed gives its own repeatable channel.
    juce::Random random (seed);
    std::vector<float> samples (static_cast<size_t> (length), 0.0f);
    // The envelope starts at 0.8 and shrinks by 0.9997 each sample. After 20000 samples it is
    // about 0.8·e^-6 ≈ 0.002.
    float envelope = 0.8f;
    // The burst stops at burstLength or length, whichever is smaller, and the remaining samples
    // stay zero.
    for (int i = 0; i < burstLength && i < length; ++i, envelope *= 0.9997f)
        samples[static_cast<size_t> (i)] = envelope * (2.0f * random.nextFloat() - 1.0f);
    return samples;
}

/** FNV-1a over every byte of the file, as hex. */
juce::String fileDigest (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return "unreadable";
    juce::uint64 digest = 14695981039346656037ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        digest = (digest ^ static_cast<juce::uint8> (bytes[i])) * 1099511628211ull;
    // The cast to int64 keeps the bits for toHexString, and padding to 16 digits keeps leading
    // zeros so the text matches the stored digests.
    return juce::String::toHexString (static_cast<juce::int64> (digest)).paddedLeft ('0', 16);
}
} // namespace

// The digests were taken from the tool's output files and pin its rendering bit for bit: the
// blocks, the transport, the tail, mono played into both channels and the file it writes.
TEST (RenderToolTest, RendersAFixedInputToTheSameFileEveryTime)
{
    struct Case
    {
        const char* name;
        vyrhost::Channels input;
        double rate;
        juce::StringArray args;
        const char* digest;
    };
    // The cases vary rate, channel count, tempo and tail. Lengths such as 57331 and 70001 are not
    // a multiple of any power-of-two block size. In the second case the channels burst for 30000
    // and 9000 samples, so they differ.
    const Case cases[] = {
        { "mono at 44.1 kHz through a tape echo, 2 s of tail",
          { decayingNoise (1, 57331, 20000) },
          44100.0,
          { "--preset", "Classics/01-Studio Tape Echo", "--tail", "2" },
          "0c4959ecbb52c229" },
        { "stereo at 48 kHz through a long reverb at 92 bpm, 1.5 s of tail",
          { decayingNoise (2, 70001, 30000), decayingNoise (3, 70001, 9000) },
          48000.0,
          { "--preset", "Reverbs & Spaces/Ambient Cloud", "--tempo", "92", "--tail", "1.5" },
          "2f2f280519435c45" },
        { "stereo without a tail: the last block is short",
          { decayingNoise (4, 30000, 30000), decayingNoise (5, 30000, 30000) },
          48000.0,
          { "--preset", "Reverbs & Spaces/Ambient Cloud", "--tail", "0" },
          "159f3f7b5cda8d17" },
    };
    const ScratchFolder scratch ("render-digest");
    const auto& folder = scratch.folder;
    ASSERT_TRUE (folder.isDirectory());
    for (const auto& c : cases)
    {
        // Both file names are reused in every case, so each case writes its own input before it
        // runs.
        const auto input = folder.getChildFile ("in.wav"), output = folder.getChildFile ("out.wav");
        ASSERT_TRUE (vyrhost::writeWav (input, c.input, c.rate)) << c.name;
        auto args = c.args;
        // The fixed options are appended after the case's own preset, tempo and tail options.
        args.addArray (
            { "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output", output.getFullPathName() });
        const auto run = runRenderTool (args);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 0u) << c.name << "\n" << run.printed;
        // A change to any byte of out.wav changes the digest.
        EXPECT_EQ (fileDigest (output), c.digest) << c.name;
    }
}

TEST (RenderToolTest, InstallsThePresetsUnderAnAbsoluteXdgConfigHomeOnly)
{
    const ScratchFolder scratchFolder ("render-xdg");
    const auto& scratch = scratchFolder.folder;
    ASSERT_TRUE (scratch.isDirectory());
    // A random hex suffix keeps the relative name from matching a folder already in the working
    // directory, which the final check would otherwise mistake for a tool-made one.
    const auto relative =
        "vyr-relative-config-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    struct Case
    {
        const char* name;
        juce::String configHome;
        juce::String expectedBelowScratch; // where the presets go, relative to the scratch folder
        juce::String notBelowScratch;      // where nothing may go
    };
    // An absolute XDG_CONFIG_HOME must receive the presets. A relative one must be ignored in
    // favour of HOME/.config.
    const Case cases[] = {
        { "absolute", scratch.getChildFile ("config").getFullPathName(), "config", "home/.config" },
        { "relative", relative, "home/.config", "config" },
    };
    for (const auto& c : cases)
    {
        // home is emptied and rebuilt for each case, so presets left by the earlier case cannot
        // satisfy the later case's count.
        scratch.getChildFile ("home").deleteRecursively();
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory());
        // Both variables live until the end of this iteration, covering the tool's run.
        vyrtest::ScopedEnvironmentVariable home ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8());
        vyrtest::ScopedEnvironmentVariable config ("XDG_CONFIG_HOME", c.configHome.toRawUTF8());
        const auto run = runRenderTool ({ "--vst3", VYR_VST3_PATH, "--list-presets" }, juce::ChildProcess::wantStdOut);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.exitCode, 0u) << c.name << "\n" << run.printed;

        const auto presets = scratch.getChildFile (c.expectedBelowScratch).getChildFile ("qorSIG/VYR/Presets");
        const auto installed = presets.findChildFiles (juce::File::findFiles, true, "*.qor");
        // 160 .qor files are expected under qorSIG/VYR/Presets in the chosen folder, searched
        // recursively.
        EXPECT_EQ (installed.size(), 160) << c.name << ": " << presets.getFullPathName();
        // The tool must print one key for each installed file.
        EXPECT_EQ (juce::StringArray::fromLines (run.printed.trimEnd()).size(), installed.size()) << c.name;
        EXPECT_FALSE (scratch.getChildFile (c.notBelowScratch).getChildFile ("qorSIG").exists()) << c.name;
        // A relative setting must not be used against the working directory either.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (relative).exists()) << c.name;
        // config is removed after each case, so the relative case's check that config holds no
        // qorSIG starts clean.
        scratch.getChildFile ("config").deleteRecursively();
    }
}
